#include "gui/dns_widget.h"

#include <QCloseEvent>
#include <QLineEdit>

#include "gui/geometry.h"
#include "resources/dialogs.h"

namespace uvovez::gui {

DnsDialogWidget::DnsDialogWidget(dns::TDNSDialog& engineDialog, QWidget* mainWindow)
    : TemplateDialog(resources::DnsDialog(), mainWindow),
      dialog(&engineDialog),
      placement(new OuterPlacement(this, &engineDialog)) {
  setModal(false);
  for (int id = dns::kIdFirstStart; id <= dns::kIdAnswer; ++id) {
    auto* box = qobject_cast<QLineEdit*>(Control(id));
    if (box == nullptr) continue;
    connect(box, &QLineEdit::textEdited, this, [this, id](const QString& text) {
      if (dialog != nullptr) dialog->SetBox(id, text.toLocal8Bit().toStdString());
    });
  }
  connect(this, &TemplateDialog::ButtonPressed, this, [this](int id) {
    if (id == dns::kIdCancel) {
      Cancel();
      return;
    }
    if (dialog != nullptr) dialog->Command(id);
  });
  dialog->SetListener(this);
}

DnsDialogWidget::~DnsDialogWidget() { Detach(); }

void DnsDialogWidget::Detach() {
  if (dialog == nullptr) return;
  // The engine's dialog outlives its window, and would otherwise go on calling a deleted widget. A
  // second call, as from the destructor, returns above.
  dialog->SetListener(nullptr);
  dialog = nullptr;
  placement->Detach();
}

void DnsDialogWidget::EngineMoved(const platform::Window& window) { placement->Apply(ToQRect(window.GetWindowRect())); }

void DnsDialogWidget::EngineShown() {
  show();
  raise();
  activateWindow();
}

void DnsDialogWidget::PlaceAsTemplate(const QPoint& ownerClientCorner) {
  const resources::DialogTemplate& form = resources::DnsDialog();
  placement->Apply(QRect(ownerClientCorner + ToPixels(form.x, form.y, 0, 0).topLeft(), size()));
}

void DnsDialogWidget::Cancel() {
  if (dialog == nullptr) return;
  placement->Sync();
  dialog->Command(dns::kIdCancel);
}

QString DnsDialogWidget::Text(int id) const {
  auto* box = qobject_cast<QLineEdit*>(Control(id));
  return box != nullptr ? box->text() : QString();
}

void DnsDialogWidget::BoxChanged(int id) {
  auto* box = qobject_cast<QLineEdit*>(Control(id));
  if (box != nullptr && dialog != nullptr) box->setText(QString::fromLocal8Bit(dialog->Box(id).c_str()));
}

void DnsDialogWidget::closeEvent(QCloseEvent* event) {
  if (dialog != nullptr) {
    // Cancel destroys the engine's window, which takes this one away.
    event->ignore();
    Cancel();
    return;
  }
  TemplateDialog::closeEvent(event);
}

void DnsDialogWidget::reject() {
  if (dialog != nullptr) {
    Cancel();
    return;
  }
  TemplateDialog::reject();
}

}  // namespace uvovez::gui
