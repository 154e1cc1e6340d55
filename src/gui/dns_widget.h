// The DNS Lookup dialog on the screen: the template's controls, mirrored from the engine's
// dialog and handed what the user types. Modeless: the main window works on meanwhile.
#pragma once

#include "dns/dns_dialog.h"
#include "gui/outer_placement.h"
#include "gui/template_dialog.h"

namespace uvovez::gui {

class DnsDialogWidget : public TemplateDialog, public dns::DnsDialogListener {
  Q_OBJECT

 public:
  DnsDialogWidget(dns::TDNSDialog& dialog, QWidget* mainWindow);
  ~DnsDialogWidget() override;
  // The engine's window is gone; nothing is told to it any more.
  void Detach();
  OuterPlacement& Placement() { return *placement; }
  // Puts the outer corner where the template does: its position counts from the corner of
  // the owner's client area. A stored position, applied later, takes its place.
  void PlaceAsTemplate(const QPoint& ownerClientCorner);
  QString Text(int id) const;

  // DnsDialogListener
  void BoxChanged(int id) override;

 protected:
  // The title bar's close and Escape are Cancel, so an open file is closed at once.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // The engine stores the outer corner at Cancel; a window manager may have framed the
  // window since it last moved, so it is told where the frame is first.
  void Cancel();

  dns::TDNSDialog* dialog;
  OuterPlacement* placement;
};

}  // namespace uvovez::gui
