#include "app/menu_state.h"

#include "resources/main_menu.h"

namespace uvovez::app {

MenuState::MenuState() {
  for (const resources::MenuEntry& entry : resources::MainMenu()) {
    if (entry.id != 0) items[entry.id].grayed = entry.grayedAtStart;
  }
}

bool MenuState::IsGrayed(int id) const {
  auto found = items.find(id);
  return found != items.end() && found->second.grayed;
}

bool MenuState::IsChecked(int id) const {
  auto found = items.find(id);
  return found != items.end() && found->second.checked;
}

void MenuState::SetGrayed(int id, bool grayed) {
  // Items the resource does not have cannot be changed, as with a menu by command.
  auto found = items.find(id);
  if (found != items.end()) found->second.grayed = grayed;
}

void MenuState::SetChecked(int id, bool checked) {
  auto found = items.find(id);
  if (found != items.end()) found->second.checked = checked;
}

}  // namespace uvovez::app
