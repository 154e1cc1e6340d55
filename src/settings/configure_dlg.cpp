/*
 * Moves the configuration between the stored settings and the dialog's text boxes and switches.
 * Fill reads the settings into strings; Ok parses the edited strings and raises low numbers to
 * their minimum before writing them back.
 */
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

ConfigureValues TConfigureDlg::Fill() const {
  ConfigureValues values;
  values.timeout = std::to_string(ReadInt(kTimeout));
  values.totalTimeout = std::to_string(ReadInt(kTotalTimeout));
  values.maxSocks = std::to_string(ReadInt(kMaxSocks));
  values.delay = std::to_string(ReadInt(kDelay));
  values.viewer = ReadText(kViewer);
  values.daemon = ReadSwitch(kDaemon);
  values.autoFinger = ReadSwitch(kAutoFinger);
  return values;
}

// An empty or negative box is stored as 1, or as 0 for the delay.
void TConfigureDlg::Ok(const ConfigureValues& values) const {
  WriteInt(kTimeout, std::max(1, DialogNumber(values.timeout)));
  WriteInt(kTotalTimeout, std::max(1, DialogNumber(values.totalTimeout)));
  WriteInt(kDelay, std::max(0, DialogNumber(values.delay)));
  WriteInt(kMaxSocks, std::max(1, DialogNumber(values.maxSocks)));
  WriteText(kViewer, values.viewer.substr(0, 254));
  WriteSwitch(kDaemon, values.daemon);
  WriteSwitch(kAutoFinger, values.autoFinger);
}

std::optional<std::string> TConfigureDlg::Browse() const {
  platform::FileDialogRequest request;
  request.title = "External Viewer";
  request.filters = {{"Programs", "*", true}, {"All files", "*"}};
  return platform::Desktop().OpenFileDialog(request);
}

}  // namespace uvovez::settings
