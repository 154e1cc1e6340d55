// The main menu's item states (grayed, checked), changed only by the window's own steps;
// the front end draws the menu from them.
#pragma once

#include <map>

namespace uvovez::app {

class MenuState {
 public:
  MenuState();  // every item as the menu resource starts it
  bool IsGrayed(int id) const;
  bool IsChecked(int id) const;
  void SetGrayed(int id, bool grayed);
  void SetChecked(int id, bool checked);

 private:
  struct ItemState {
    bool grayed = false;
    bool checked = false;
  };
  std::map<int, ItemState> items;
};

}  // namespace uvovez::app
