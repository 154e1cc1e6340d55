// The configuration dialog and the About box.
#pragma once

#include "gui/template_dialog.h"
#include "settings/configure_dlg.h"

namespace uvovez::gui {

class ConfigureDialog : public TemplateDialog {
  Q_OBJECT

 public:
  // Filled from the settings file as it is now.
  explicit ConfigureDialog(QWidget* parent);
  QString Text(int id) const;
  void SetText(int id, const QString& text);
  bool Checked(int id) const;
  void SetChecked(int id, bool checked);

 private:
  void OnButton(int id);
  settings::ConfigureValues Values() const;

  settings::TConfigureDlg logic;
};

class AboutDialog : public TemplateDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent);
};

}  // namespace uvovez::gui
