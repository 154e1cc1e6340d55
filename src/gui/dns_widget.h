// The DNS Lookup dialog on the screen: the template's controls, mirrored from the engine's
// dialog and handed what the user types. Modeless: the main window works on meanwhile.
#pragma once

#include "dns/dns_dialog.h"
#include "gui/outer_placement.h"
#include "gui/template_dialog.h"
#include "gui/window_view.h"

namespace uvovez::gui {

class DnsDialogWidget : public TemplateDialog, public dns::DnsDialogListener, public WindowView {
  Q_OBJECT

 public:
  DnsDialogWidget(dns::TDNSDialog& dialog, QWidget* mainWindow);
  ~DnsDialogWidget() override;
  OuterPlacement& Placement() { return *placement; }
  // Puts the outer corner where the template does: its position counts from the corner of
  // the owner's client area. A stored position, applied later, takes its place.
  void PlaceAsTemplate(const QPoint& ownerClientCorner);
  QString Text(int id) const;

  // DnsDialogListener
  void BoxChanged(int id) override;

  // WindowView
  QWidget& Widget() override { return *this; }
  void Detach() override;
  void EngineMoved(const platform::Window& window) override;
  // The DNS Lookup command on a dialog that is open brings it forward.
  void EngineShown() override;
  void SyncPlacement() override { placement->Sync(); }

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
