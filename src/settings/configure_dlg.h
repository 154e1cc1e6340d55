// The configuration dialog's behaviour without its widgets: what it shows when it opens,
// what OK writes, and Browse. A front end builds the controls from the "DlgConfigure"
// template and hands their contents over.
#pragma once

#include <optional>
#include <string>

namespace uvovez::settings {

struct ConfigureValues {
  std::string timeout;       // box 101
  std::string totalTimeout;  // box 102
  std::string maxSocks;      // box 103
  std::string delay;         // box 104
  std::string viewer;        // box 105
  bool daemon = false;       // check box 107
  bool autoFinger = false;   // check box 108
};

class TConfigureDlg {
 public:
  // The seven values as stored now (each opening reads the file afresh).
  ConfigureValues Fill() const;
  // Writes all seven, numbers raised to their lower bounds; nothing else is touched.
  void Ok(const ConfigureValues& values) const;
  // The viewer chosen in a file dialog, or nullopt when the user cancelled.
  std::optional<std::string> Browse() const;
};

// The number a dialog box holds: leading blanks, one sign, then digits up to the first
// other character, at most 49 characters read; no digits give 0. Held to 16 bits.
int DialogNumber(const std::string& text);

}  // namespace uvovez::settings
