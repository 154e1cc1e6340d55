// A dialog built from a template in dialog units. Every control goes where the template
// puts it, converted to pixels through the dialog font's metrics, as the old dialog
// manager placed them.
#pragma once

#include <QDialog>
#include <QFont>
#include <map>

#include "resources/dialogs.h"

namespace uvovez::gui {

class TemplateDialog : public QDialog {
  Q_OBJECT

 public:
  TemplateDialog(const resources::DialogTemplate& dialog, QWidget* parent);

  QWidget* Control(int id) const;
  // Dialog units to pixels, through this dialog's font.
  QRect ToPixels(int x, int y, int width, int height) const;
  static QFont DialogFont(const resources::DialogTemplate& dialog);

 signals:
  void ButtonPressed(int id);

 protected:
  // A form of fixed size: a window manager that maximizes it or makes it full screen all
  // the same (openbox makes any dialog full screen when asked) is asked to take that back.
  void changeEvent(QEvent* event) override;

 private:
  QWidget* MakeControl(const resources::ControlTemplate& control);

  int baseX;  // average character width
  int baseY;  // character height
  std::map<int, QWidget*> controls;
};

}  // namespace uvovez::gui
