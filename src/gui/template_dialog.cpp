/*
 * Turns a dialog template into a fixed-size Qt dialog. The constructor sets the font first,
 * because its metrics give baseX and baseY, which ToPixels needs for the window's size and every
 * control's place. MakeControl chooses a widget by the control's kind, and the constructor files
 * it under its id for Control to find. Clicks on the push buttons all leave through ButtonPressed
 * with the button's id, so the owner decides what they do.
 */
#include "gui/template_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "gui/icons.h"

namespace uvovez::gui {

using resources::ControlKind;

namespace {
constexpr Qt::WindowStates kLarger = Qt::WindowMaximized | Qt::WindowFullScreen;
}  // namespace

QFont TemplateDialog::DialogFont(const resources::DialogTemplate& dialog) {
  // The template's face is a Windows font; its look is the desktop's plain sans serif.
  QFont font(QStringLiteral("Sans Serif"), dialog.fontPoints);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

TemplateDialog::TemplateDialog(const resources::DialogTemplate& dialog, QWidget* parent) : QDialog(parent) {
  setFont(DialogFont(dialog));
  const QFontMetrics metrics(font());
  // The average width the dialog manager takes: the alphabet in both cases, halved.
  const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Rounds the average to the nearest pixel: a width of 364 gives 14, then 15 / 2 = 7, and 390
  // gives 15, then 16 / 2 = 8.
  baseX = (alphabet / 26 + 1) / 2;
  baseY = metrics.height();
  setWindowTitle(QString::fromUtf8(dialog.caption));
  setModal(true);
  const QRect size = ToPixels(dialog.x, dialog.y, dialog.width, dialog.height);
  setFixedSize(size.size());
  for (const resources::ControlTemplate& control : dialog.controls) {
    QWidget* widget = MakeControl(control);
    widget->setGeometry(ToPixels(control.x, control.y, control.width, control.height));
    // A control with a negative id is shown but cannot be looked up.
    if (control.id >= 0) controls[control.id] = widget;
  }
}

void TemplateDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Clearing the two states brings another state change here, which this test lets go, so the
  // exchange ends.
  if (event->type() != QEvent::WindowStateChange || (windowState() & kLarger) == 0) return;
  // Not from inside the change it reports.
  QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~kLarger); });
}

QRect TemplateDialog::ToPixels(int x, int y, int width, int height) const {
  // Multiplies before dividing, to lose less to whole numbers: with baseX 7, a width of 50 is 350
  // / 4 = 87 pixels.
  return QRect(x * baseX / 4, y * baseY / 8, width * baseX / 4, height * baseY / 8);
}

QWidget* TemplateDialog::Control(int id) const {
  auto found = controls.find(id);
  return found == controls.end() ? nullptr : found->second;
}

QWidget* TemplateDialog::MakeControl(const resources::ControlTemplate& control) {
  const QString text = QString::fromUtf8(control.text);
  switch (control.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton: {
      auto* button = new QPushButton(text, this);
      button->setDefault(control.kind == ControlKind::DefPushButton);
      // Otherwise Qt lets the focused button of a dialog take Enter in place of the template's
      // default one.
      button->setAutoDefault(false);
      // Copied, because the click comes long after the reference to the template's control has
      // gone out of scope.
      const int id = control.id;
      connect(button, &QPushButton::clicked, this, [this, id] { emit ButtonPressed(id); });
      return button;
    }
    case ControlKind::LeftText:
      return new QLabel(text, this);
    case ControlKind::CentredText: {
      auto* label = new QLabel(text, this);
      label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      return label;
    }
    case ControlKind::Edit:
      return new QLineEdit(text, this);
    case ControlKind::Icon: {
      auto* label = new QLabel(this);
      label->setPixmap(IconByName(control.text));
      label->setScaledContents(true);
      return label;
    }
    case ControlKind::AutoCheckBox:
      return new QCheckBox(text, this);
    case ControlKind::GroupBox:
      return new QGroupBox(text, this);
  }
  // A kind outside the cases still gets an empty widget, as the constructor places the result
  // without a null check.
  return new QWidget(this);
}

}  // namespace uvovez::gui
