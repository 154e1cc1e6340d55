#include "app/finger_window.h"

#include <algorithm>
#include <new>

#include "batch/results.h"
#include "client/query.h"
#include "net/error_texts.h"
#include "net/winsock.h"
#include "platform/desktop.h"
#include "platform/program_values.h"
#include "resources/main_menu.h"
#include "settings/keys.h"
#include "settings/placement.h"

namespace uvovez::app {

namespace {

constexpr int kStripColumns = 20;

// Rows of the request strip: as many as the slots fill at 20 a row.
int StripRows() { return (client::MaxSocks + kStripColumns - 1) / kStripColumns; }

// The strip's share of the client area: a line a row, but at most half of what the query
// row and the status line leave, so the result view keeps the rest however many slots there
// are (1024 would take 52 lines). Rows that do not fit are scrolled to, never shrunk.
int StripHeight(int lineHeight, int clientHeight) {
  return std::min(StripRows() * lineHeight, std::max(0, clientHeight - 2 * lineHeight) / 2);
}
const std::string kDashes(50, '-');

int RequestPort() {
  const int port = settings::ReadInt(settings::kPort);
  return port >= 1 && port <= 65535 ? port : settings::kPort.defaultValue;
}

}  // namespace

std::string StatusLine(const std::string& text, int code) {
  if (code == 0) return text.substr(0, 499);
  std::string reason;
  if (code == client::kCancelled) {
    reason = "cancelled";
  } else if (code == client::kTimedOut) {
    reason = "timeout";
  } else {
    reason = net::SocketErrorText(static_cast<std::int16_t>(code));
  }
  return (text + ": " + reason).substr(0, 499);
}

std::string TooLongReason(std::size_t most) {
  return "query too long: at most " + std::to_string(most) + " characters";
}

std::string QueryTooLong(const std::string& query, std::size_t most) {
  // Cut where a character begins, not inside one.
  std::size_t cut = std::min<std::size_t>(37, query.size());
  while (cut > 0 && cut < query.size() && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80) --cut;
  const std::string shown = query.size() > 40 ? query.substr(0, cut) + "..." : query;
  return shown + ": " + TooLongReason(most);
}

std::string TrimQuery(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ResultBlock(const std::string& query, const std::string& reply) {
  return kDashes + "\r\n" + query + "\r\n" + kDashes + "\r\n" + reply;
}

TFingerWindow::TFingerWindow(int height) : lineHeight(height) {
  client::MaxSocks = settings::ReadInt(settings::kMaxSocks);
  if (!client::AllocSlotTables()) {
    constructionError = "Terminal Error, oh shit!";
    return;
  }
  try {
    const auto slots = static_cast<std::size_t>(client::MaxSocks);
    requests.resize(slots);
    queries.assign(slots, std::string());
    retryQueue.assign(slots, -1);
    retryQueries.assign(slots, std::string());
    retryLines.assign(slots, 0);
    batchLines.assign(slots, 0);
  } catch (const std::bad_alloc&) {
    constructionError = "Not enough memory";
  }
}

TFingerWindow::~TFingerWindow() {
  Destroy();
  requests.clear();
  client::FreeSlotTables();
}

void TFingerWindow::SetupWindow() {
  menu.SetGrayed(resources::kCmCancel, true);
  menu.SetChecked(resources::kCmVerbose, settings::ReadSwitch(settings::kVerbose));
  NotifyMenu();
  net::WSADATA data;
  const int code = net::WSAStartup(net::kWinsockVersion, &data);
  if (code != 0) {
    ShowStatus("startup", code);
  } else {
    socketsStarted = true;
    ShowStatus("Initialization Successful", 0);
    SetTimer(kTickTimer, kTickMilliseconds);
    if (net::gethostname(platform::LocalHostName, sizeof platform::LocalHostName) != 0) platform::LocalHostName[0] = '\0';
  }
  // Whether or not the sockets started: without them the daemon says why and closes.
  if (settings::ReadSwitch(settings::kDaemon)) {
    daemonWindow = std::make_unique<daemon::TDaemonWindow>(this);
    daemonWindow->SetPlacementKept(placementKept);
    daemonWindow->Configure(daemonSetup);
    daemonWindow->Create();
    daemonWindow->Show();
  }
  if (!placementKept) return;
  if (auto placement = settings::RestoreWindowRect(settings::kMainWindowRect)) {
    MoveWindow(placement->left, placement->top, placement->Width(), placement->Height(), false);
  }
}

void TFingerWindow::CleanupWindow() {
  if (placementKept && !IsIconic()) settings::SaveWindowRect(settings::kMainWindowRect, GetWindowRect());
  KillTimer(kTickTimer);
  daemonWindow.reset();
  dnsDialog.reset();
  // Their sockets close with them; no completion notice is given for them.
  for (auto& request : requests) request.reset();
  net::WSACleanup();
  socketsStarted = false;
}

daemon::TDaemonWindow* TFingerWindow::Daemon() const {
  return daemonWindow != nullptr && daemonWindow->IsCreated() ? daemonWindow.get() : nullptr;
}

client::TDoRequest* TFingerWindow::Request(int slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= requests.size()) return nullptr;
  return requests[static_cast<std::size_t>(slot)].get();
}

LRESULT TFingerWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case client::kRequestDoneMessage:
      RequestDone(static_cast<int>(wParam), static_cast<std::int16_t>(platform::LOWORD(lParam)));
      return 0;
    case kStartQueryMessage:
      if (lParam != 0) StartFingerBack(reinterpret_cast<const char*>(lParam));
      return 1;
    case platform::WM_TIMER:
      if (wParam == kTickTimer) OnTimer();
      return 0;
    case platform::WM_SIZE:
      clientWidth = platform::LOWORD(lParam);
      clientHeight = platform::HIWORD(lParam);
      for (int slot = 0; slot < client::MaxSocks; ++slot) {
        if (Request(slot) != nullptr && client::SlotBusy(slot)) PlaceRequest(slot);
      }
      return 0;
    default:
      return platform::Window::HandleMessage(message, wParam, lParam);
  }
}

// The daemon's finger-back: a remote peer decides when it comes, so a busy window drops it
// with a note instead of a box per request (a script could stack them by the hundred).
void TFingerWindow::StartFingerBack(const std::string& text) {
  if (client::FreeSlotCount() < 1) {
    ShowStatus(text + ": every slot busy, not fingered back", 0);
    return;
  }
  StartQuery(text, -1);
}

int TFingerWindow::StartQuery(const std::string& given, int hint) {
  const bool verbose = settings::ReadSwitch(settings::kVerbose);
  const std::string text = TrimQuery(given);
  // The request text with its "/W" must fit the old 255-byte buffers. A longer query is
  // refused whole: cut, it could name a host (or port) it does not.
  const std::size_t most = verbose ? kMaxQuery - 2 : kMaxQuery;
  if (text.size() > most) {
    ShowStatus(QueryTooLong(text, most), 0);
    QueryRefused(text, TooLongReason(most));
    return -1;
  }
  if (client::FreeSlotCount() < 1) {
    if (batchActive) {
      ShowStatus("Request is lost", 0);
    } else {
      platform::Desktop().MessageBox("Wait until I'm done with the previous requests!", "Please no more!", platform::MB_OK);
    }
    QueryRefused(text, "every slot busy");
    return -1;
  }
  int slot = client::FirstFreeSlot();
  if (hint >= 0 && hint < client::MaxSocks && !client::SlotBusy(hint)) slot = hint;
  const std::string& query = text;
  const auto index = static_cast<std::size_t>(slot);
  queries[index] = query;
  try {
    requests[index] = std::make_unique<client::TDoRequest>(this, query, slot, RequestPort(), verbose, addressFamily);
  } catch (const std::bad_alloc&) {
    ShowStatus("Initialization error, request unavailable", 0);
    QueryRefused(text, "cannot allocate memory");
    return -1;
  }
  requests[index]->Create();
  requests[index]->Show();
  PlaceRequest(slot);
  return slot;
}

void TFingerWindow::RequestDone(int code, int slot) {
  if (slot < 0 || slot >= client::MaxSocks) return;
  const auto index = static_cast<std::size_t>(slot);
  const std::string& query = queries[index];
  QueryOutcome outcome;
  outcome.query = query;
  outcome.code = code;
  if (const client::TDoRequest* request = requests[index].get()) {
    outcome.host = request->Host();
    outcome.port = request->Port();
    outcome.address = request->AddressTried();
    outcome.reply = request->Reply();
    outcome.truncated = request->Truncated();
    outcome.milliseconds = request->ElapsedMilliseconds();
  }
  requests[index].reset();  // which frees the slot
  const std::string& reply = outcome.reply;
  const bool truncated = outcome.truncated;
  if (batchActive) statusBatchLine = batchLines[index];
  if (code != client::kReplyComplete) {
    ShowStatus(query, code);
    // Out of buffers or of descriptors: the query runs again in a while, never lost.
    if ((code == net::WSAENOBUFS || code == net::WSAEMFILE) && batchActive) {
      statusBatchLine = 0;
      QueueRetry(slot);
      pauseTicks += client::SecondsToTicks(settings::ReadInt(settings::kNoBufDelay));
      if (listener != nullptr) listener->RequestCollected(slot, code, query, std::string());
      return;
    }
  }
  if (batchActive) {
    ++(code == client::kReplyComplete && !truncated ? batchProgress.completed : batchProgress.failed);
  }
  if (truncated) {
    ShowStatus(query + ": reply truncated", 0);
    if (listener != nullptr) listener->ReplyTruncated(slot, query);
  }
  statusBatchLine = 0;
  if (listener != nullptr) listener->QueryEnded(outcome);
  if (pauseTicks < 1) pauseTicks = client::SecondsToTicks(settings::ReadInt(settings::kDelay));
  // The view takes the block as a C string: it shows the reply up to its first NUL. The
  // output file of a run takes every byte, also of queries started by hand meanwhile.
  if (!reply.empty()) {
    const std::string block = ResultBlock(query, reply);
    SetResultText(block.substr(0, block.find('\0')), truncated ? reply.size() : 0);
    if (batchActive) WriteResult(batch::OutputBlock(block));
  }
  if (listener != nullptr) listener->RequestCollected(slot, code, query, reply);
  if (batchActive) {
    BatchChanged();
    if (pauseTicks < 1) BatchStep();
  }
}

void TFingerWindow::QueryRefused(const std::string& query, std::string why) {
  if (listener == nullptr) return;
  const client::ParsedQuery parsed = client::ParseQuery(query, settings::ReadSwitch(settings::kVerbose));
  QueryOutcome outcome;
  outcome.query = query;
  outcome.host = parsed.host;
  outcome.port = parsed.port != 0 ? parsed.port : RequestPort();
  outcome.refusal = std::move(why);
  listener->QueryEnded(outcome);
}

void TFingerWindow::OnTimer() {
  ++platform::TimerTicks;
  for (int slot = 0; slot < client::MaxSocks; ++slot) {
    client::TDoRequest* request = Request(slot);
    if (request != nullptr && client::SlotBusy(slot)) request->Tick();
  }
  if (batchActive && --pauseTicks < 1) BatchStep();
}

void TFingerWindow::ShowStatus(const std::string& text, int code) { TellStatus({text, code}); }

void TFingerWindow::ShowFileStatus(const std::string& text, StatusCause::File file, int error) {
  TellStatus({text, 0, file, error});
}

void TFingerWindow::TellStatus(StatusCause cause) {
  statusCause = std::move(cause);
  statusText = StatusLine(statusCause.subject, statusCause.code);
  if (listener != nullptr) listener->StatusCauseChanged(statusCause, statusText);
}

void TFingerWindow::SetResultText(std::string text, std::size_t cutAt) {
  resultText = std::move(text);
  resultCutAt = cutAt;
  if (listener != nullptr) listener->ResultChanged(resultText);
}

void TFingerWindow::PlaceRequest(int slot) {
  client::TDoRequest* request = Request(slot);
  if (request == nullptr || !request->IsCreated()) return;
  const int h = lineHeight;
  const platform::Rect strip = LayoutControls().stripContent;
  if (!batchActive) {
    request->MoveWindow(0, strip.top, strip.Width(), h, true);
    return;
  }
  const int columns = std::min(client::MaxSocks, kStripColumns);
  const int row = slot / columns;
  const int column = slot % columns;
  const int cellWidth = strip.Width() / columns;
  request->MoveWindow(cellWidth * column, strip.top + h * row, cellWidth, h, true);
}

ControlLayout TFingerWindow::LayoutControls() const {
  const int h = lineHeight;
  const int w = clientWidth;
  const int b = clientHeight;
  const int shown = StripHeight(h, b);
  const int stripTop = b - shown;
  // A client area too low for the two lines squeezes the view and then the status line to
  // nothing, never to less, and nothing below the query row reaches up over it.
  const int statusTop = std::max(h, stripTop - h);
  const int allRows = StripRows() * h;
  ControlLayout layout;
  layout.goButton = {0, 0, 50, h};
  layout.queryBox = {50, 0, std::max(50, w), 10 * h};
  layout.resultEdit = {0, h, w, statusTop};
  layout.statusBar = {0, statusTop, w, std::max(statusTop, stripTop)};
  layout.requestStrip = {0, stripTop, w, b};
  const int scrollBar = allRows > shown ? std::min(stripScrollBar, w) : 0;
  layout.stripContent = {0, stripTop, w - scrollBar, stripTop + allRows};
  return layout;
}

void TFingerWindow::QueueRetry(int slot) {
  auto free = std::find(retryQueue.begin(), retryQueue.end(), -1);
  if (free == retryQueue.end() || slot < 0 || slot >= client::MaxSocks) return;
  *free = slot;
  const auto entry = static_cast<std::size_t>(free - retryQueue.begin());
  retryQueries[entry] = queries[static_cast<std::size_t>(slot)];
  retryLines[entry] = batchLines[static_cast<std::size_t>(slot)];
}

int TFingerWindow::TakeRetry(std::string* query, long* line) {
  auto taken = std::find_if(retryQueue.begin(), retryQueue.end(), [](int slot) { return slot != -1; });
  if (taken == retryQueue.end()) return -1;
  const int slot = *taken;
  *taken = -1;
  const auto entry = static_cast<std::size_t>(taken - retryQueue.begin());
  std::string& kept = retryQueries[entry];
  if (query != nullptr) *query = kept;
  if (line != nullptr) *line = retryLines[entry];
  kept.clear();
  return slot;
}

}  // namespace uvovez::app
