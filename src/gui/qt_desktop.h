// The desktop services as the desktop program gives them: real message boxes and file
// dialogs. A box without a caption of its own is captioned with the program's name.
#pragma once

#include <QWidget>

#include "platform/desktop.h"

namespace uvovez::gui {

extern const char* const kAppName;

class QtDesktop : public platform::DesktopServices {
 public:
  // Dialogs are parented to the window the function gives at the moment of asking.
  void SetDialogParent(QWidget* parent) { dialogParent = parent; }

  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  std::optional<std::string> OpenFileDialog(const platform::FileDialogRequest& request) override;
  std::optional<std::string> SaveFileDialog(const platform::FileDialogRequest& request) override;

 private:
  QWidget* Parent() const;
  QWidget* dialogParent = nullptr;
};

}  // namespace uvovez::gui
