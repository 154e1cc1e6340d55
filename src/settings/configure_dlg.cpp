#include "settings/configure_dlg.h"

#include <algorithm>

#include "platform/desktop.h"
#include "settings/keys.h"

namespace uvovez::settings {

// Reads leading blanks, one sign and digits, and stops at the first other character: " 12x" gives
// 12, and text without digits gives 0.
int DialogNumber(const std::string& full) {
  const std::string text = full.substr(0, 49);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at each digit keeps long input from overflowing: "40000" stops at 32768 and ends as
    // 32767, while "-40000" ends as -32768.
    value = std::min(value * 10 + (text[i] - '0'), 32768L);
  }
  // A number past 16 bits is held at the edge rather than wrapped.
  return static_cast<int>(std::clamp(negative ? -value : value, -32768L, 32767L));
}

namespace {

// The controls and the keys they edit, in the order OK writes them. A number box is
// raised to the least of its key's range; nothing holds it from above.
struct NumberBox {
  std::string ConfigureValues::*text;
  const IntKey& key;
};
constexpr NumberBox kNumberBoxes[] = {
    {&ConfigureValues::timeout, kTimeout},
    {&ConfigureValues::totalTimeout, kTotalTimeout},
    {&ConfigureValues::delay, kDelay},
    {&ConfigureValues::maxSocks, kMaxSocks},
};
struct CheckBox {
  bool ConfigureValues::*on;
  const SwitchKey& key;
};
constexpr CheckBox kCheckBoxes[] = {{&ConfigureValues::daemon, kDaemon}, {&ConfigureValues::autoFinger, kAutoFinger}};

}  // namespace

ConfigureValues TConfigureDlg::Fill() const {
  ConfigureValues values;
  for (const NumberBox& box : kNumberBoxes) values.*box.text = std::to_string(ReadInt(box.key));
  values.viewer = ReadText(kViewer);
  for (const CheckBox& box : kCheckBoxes) values.*box.on = ReadSwitch(box.key);
  return values;
}

void TConfigureDlg::Ok(const ConfigureValues& values) const {
  for (const NumberBox& box : kNumberBoxes) {
    WriteInt(box.key, std::max(box.key.range.least, DialogNumber(values.*box.text)));
  }
  WriteText(kViewer, values.viewer.substr(0, kViewer.bufferSize - 1));
  for (const CheckBox& box : kCheckBoxes) WriteSwitch(box.key, values.*box.on);
}

std::optional<std::string> TConfigureDlg::Browse() const {
  platform::FileDialogRequest request;
  request.title = "External Viewer";
  request.filters = {{"Programs", "*", true}, {"All files", "*"}};
  return platform::Desktop().OpenFileDialog(request);
}

}  // namespace uvovez::settings
