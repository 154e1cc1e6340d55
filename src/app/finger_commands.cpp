// The main window's commands: Go, Verbose, Cancel, Exit, DNS Lookup, the batch and result
// commands (batch_commands.cpp), and the hand-over of About, Configure, Watch and Response
// Files to the front end's windows.
#include <algorithm>
#include <exception>

#include "app/finger_window.h"
#include "platform/desktop.h"
#include "resources/main_menu.h"
#include "settings/keys.h"

namespace uvovez::app {

void TFingerWindow::Command(int id) {
  switch (id) {
    case resources::kCmGoButton:
    case resources::kCmGo:
      CmGo();
      return;
    case resources::kCmVerbose:
      CmVerbose();
      return;
    case resources::kCmCancel:
      if (batchActive) AbortBatch();
      SetIdle();
      return;
    case resources::kCmBatch:
      CmBatch();
      return;
    case resources::kCmSaveToFile:
      CmSaveToFile();
      return;
    case resources::kCmViewResults:
      CmViewResults();
      return;
    case resources::kCmExternal:
      CmExternal();
      return;
    case resources::kCmDnsLookup:
      CmDnsLookup();
      return;
    case resources::kCmExit:
      SetIdle();
      if (listener != nullptr) listener->CloseRequested();
      return;
    case resources::kCmAbout:
      if (listener != nullptr) listener->ShowAbout();
      return;
    case resources::kCmConfigure:
      if (listener != nullptr) listener->ShowConfigure();
      return;
    case resources::kCmWatch:
      if (listener != nullptr) listener->ShowWatch();
      return;
    case resources::kCmResponseFiles:
      if (listener != nullptr) listener->ShowResponseFiles();
      return;
    default:
      return;
  }
}

void TFingerWindow::CmGo() {
  // The box holds at most a query's length; a longer text (set from elsewhere) is refused
  // by StartQuery, never cut.
  const std::string text = TrimQuery(queryText);
  // The history compares whole entries: a query run twice is listed once. Nothing, or a
  // query too long to run, is not worth listing.
  const bool listable = !text.empty() && text.size() <= kMaxQuery;
  if (listable && std::find(history.begin(), history.end(), text) == history.end()) {
    history.push_back(text);
    if (listener != nullptr) listener->HistoryChanged();
  }
  try {
    StartQuery(text, -1);
  } catch (const std::exception&) {
    platform::Desktop().MessageBox("Finger request resulted in an exception", "", platform::MB_OK);
  }
}

void TFingerWindow::CmVerbose() {
  platform::Desktop().MessageBox("Doh!", "", platform::MB_OK);
  settings::ToggleSwitch(settings::kVerbose);
  menu.SetChecked(resources::kCmVerbose, settings::ReadSwitch(settings::kVerbose));
  NotifyMenu();
}

void TFingerWindow::SetIdle() {
  menu.SetGrayed(resources::kCmCancel, true);
  menu.SetGrayed(resources::kCmBatch, false);
  NotifyMenu();
}

// One dialog at most: a second command brings it forward, or gives it its window again.
void TFingerWindow::CmDnsLookup() {
  if (dnsDialog == nullptr) dnsDialog = std::make_unique<dns::TDNSDialog>(this);
  if (!dnsDialog->IsCreated()) dnsDialog->Create();
  dnsDialog->Show();
}

void TFingerWindow::NotifyMenu() {
  if (listener != nullptr) listener->MenuChanged();
}

}  // namespace uvovez::app
