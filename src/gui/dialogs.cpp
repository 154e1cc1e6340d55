/*
 * Fills the configuration dialog's controls from the settings when it is built, and hands what
 * they hold to the settings logic on OK. Button presses of both dialogs arrive as control ids
 * through ButtonPressed. The About box only waits for its OK.
 */
#include "gui/dialogs.h"

#include <QCheckBox>
#include <QLineEdit>

namespace uvovez::gui {

using namespace resources;

ConfigureDialog::ConfigureDialog(QWidget* parent) : TemplateDialog(resources::ConfigureDialog(), parent) {
  const settings::ConfigureValues values = logic.Fill();
  SetText(kIdTimeout, QString::fromStdString(values.timeout));
  SetText(kIdTotalTimeout, QString::fromStdString(values.totalTimeout));
  SetText(kIdMaxSocks, QString::fromStdString(values.maxSocks));
  SetText(kIdDelay, QString::fromStdString(values.delay));
  // The viewer alone crosses in the local 8-bit encoding, the other texts as UTF-8. Values() must
  // convert each the same way back, or a name with accents would change on a plain OK.
  SetText(kIdViewer, QString::fromLocal8Bit(values.viewer.c_str()));
  SetChecked(kIdDaemon, values.daemon);
  SetChecked(kIdAutoFinger, values.autoFinger);
  connect(this, &TemplateDialog::ButtonPressed, this, &ConfigureDialog::OnButton);
}

QString ConfigureDialog::Text(int id) const {
  auto* edit = qobject_cast<QLineEdit*>(Control(id));
  // An id whose control is no line edit reads as empty, just like an empty box.
  return edit != nullptr ? edit->text() : QString();
}

void ConfigureDialog::SetText(int id, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) edit->setText(text);
}

bool ConfigureDialog::Checked(int id) const {
  auto* box = qobject_cast<QCheckBox*>(Control(id));
  return box != nullptr && box->isChecked();
}

void ConfigureDialog::SetChecked(int id, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(Control(id))) box->setChecked(checked);
}

settings::ConfigureValues ConfigureDialog::Values() const {
  settings::ConfigureValues values;
  values.timeout = Text(kIdTimeout).toStdString();
  values.totalTimeout = Text(kIdTotalTimeout).toStdString();
  values.maxSocks = Text(kIdMaxSocks).toStdString();
  values.delay = Text(kIdDelay).toStdString();
  values.viewer = Text(kIdViewer).toLocal8Bit().toStdString();
  values.daemon = Checked(kIdDaemon);
  values.autoFinger = Checked(kIdAutoFinger);
  return values;
}

void ConfigureDialog::OnButton(int id) {
  switch (id) {
    case kIdOk:
      // The texts go over as typed; nothing is checked here. Cancel hands nothing over.
      logic.Ok(Values());
      accept();
      return;
    case kIdCancel:
      reject();
      return;
    case kIdBrowse:
      // With no file chosen the box keeps its text. A chosen one only fills the box, and goes to
      // the logic with the rest on OK.
      if (auto chosen = logic.Browse()) SetText(kIdViewer, QString::fromLocal8Bit(chosen->c_str()));
      return;
    default:
      return;
  }
}

AboutDialog::AboutDialog(QWidget* parent) : TemplateDialog(resources::AboutDialog(), parent) {
  connect(this, &TemplateDialog::ButtonPressed, this, [this](int id) {
    if (id == kIdOk) accept();
  });
}

}  // namespace uvovez::gui
