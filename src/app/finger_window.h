// The main window's engine: the request slots, the 250 ms timer, collecting finished
// requests into result blocks, and the status line. It knows no toolkit; the desktop
// program and the command-line tool render and drive it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/menu_state.h"
#include "batch/batch_file.h"
#include "platform/output_file.h"
#include "client/finger_w.h"
#include "daemon/daemon_window.h"
#include "dns/dns_dialog.h"
#include "platform/window.h"

namespace uvovez::app {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// Message 0x434: lParam points to a query text to start (the daemon's Auto Finger).
constexpr UINT kStartQueryMessage = daemon::kAutoFingerMessage;
constexpr UINT kTickTimer = 1;
// Bytes of a query at most: the request text fits the old 255-byte buffers with its NUL.
constexpr std::size_t kMaxQuery = 254;
constexpr int kTickMilliseconds = 250;

// What a status line speaks of, for a front end that words it its own way (the
// command-line tool on standard error).
struct StatusCause {
  // The text before the reason: a query; the whole line when code is 0.
  std::string subject;
  // The completion code whose reason follows the subject; 0 for none.
  int code = 0;
  // A batch file that could not be opened, created or written, and the errno of that.
  enum class File { kNone, kOpenInput, kCreateOutput, kWriteOutput } file = File::kNone;
  int fileError = 0;
};

// A query at its end, for a front end that gives each one as a record of its own (the
// command line's --json).
struct QueryOutcome {
  std::string query;  // as started, without the blanks around it
  std::string host;   // as the query names it
  int port = 0;
  // Connected to, or the last one tried; nullopt when none was.
  std::optional<net::Endpoint> address;
  // The completion code (client::kReplyComplete, or the failure), or 0 for a query refused
  // before it ran, which refusal then words ("query too long: at most 254 characters").
  int code = 0;
  std::string refusal;
  std::string reply;
  bool truncated = false;
  std::int64_t milliseconds = 0;
};

// What a front end hears from the main window.
class FingerWindowListener {
 public:
  virtual ~FingerWindowListener() = default;
  virtual void StatusChanged(const std::string& /*line*/) {}
  // The same change with what the line speaks of, for a front end that words it its own
  // way; by default the line as the window shows it.
  virtual void StatusCauseChanged(const StatusCause& /*cause*/, const std::string& line) { StatusChanged(line); }
  virtual void ResultChanged(const std::string& /*viewText*/) {}
  // Every finished request, after it has been collected. reply holds every byte.
  virtual void RequestCollected(int /*slot*/, int /*code*/, const std::string& /*query*/, const std::string& /*reply*/) {}
  // Before RequestCollected, for a reply cut at MAXREPLY.
  virtual void ReplyTruncated(int /*slot*/, const std::string& /*query*/) {}
  // Once for every query: at the end of its request (not one put back to run again), or
  // when it is refused before it runs. Before RequestCollected.
  virtual void QueryEnded(const QueryOutcome& /*outcome*/) {}
  // The query box shows this text now (a batch run shows each query it starts).
  virtual void QueryTextChanged(const std::string& /*text*/) {}
  // A batch run moved on (BatchProgress) or ended (BatchActive() is false then).
  virtual void BatchChanged() {}
  virtual void MenuChanged() {}
  virtual void HistoryChanged() {}
  // Commands whose dialogs or window belong to the front end.
  virtual void ShowAbout() {}
  virtual void ShowConfigure() {}
  virtual void ShowWatch() {}
  virtual void ShowResponseFiles() {}
  virtual void CloseRequested() {}
};

// How far a batch run has come. Failed counts the lines not run (too long, or lost for
// want of a slot) and the queries that ended without their whole reply.
struct BatchProgress {
  long started = 0;
  long completed = 0;
  long failed = 0;
};

// How the last batch run ended.
enum class BatchOutcome { kNone, kRunning, kComplete, kAborted, kOutputFailed, kInputFailed };

// Said, as a message box, when a batch run would write over the file it reads.
inline constexpr const char* kSameFileText = "input and output are the same file";
// Said for a batch file of UTF-16 text, which no line of it could be run from.
std::string Utf16Text(const std::string& batchFileName);

// Where the controls go for a client area, in client coordinates. requestStrip is the part
// of the window the strip shows; stripContent holds all its rows, a line high each, and
// reaches below the window when they do not fit: the front end scrolls it in the strip.
struct ControlLayout {
  platform::Rect goButton, queryBox, resultEdit, statusBar, requestStrip, stripContent;
};

class TFingerWindow : public platform::Window {
 public:
  // lineHeight: the height of the screen's default font plus 12, measured by the front end.
  explicit TFingerWindow(int lineHeight = 28);
  ~TFingerWindow() override;

  // Empty when construction succeeded; else the message that ends the program.
  const std::string& ConstructionError() const { return constructionError; }

  void SetListener(FingerWindowListener* newListener) { listener = newListener; }
  // A window nobody sees (the command-line tool's) has no placement to remember.
  void SetPlacementKept(bool kept) { placementKept = kept; }
  // Before Create: how the daemon is to run, where it is not the desktop's (a socket to
  // serve, its log and directory).
  void SetDaemonSetup(daemon::DaemonSetup setup) { daemonSetup = std::move(setup); }

  // The slot the query runs in, or -1 when it was dropped. Blanks and tabs around the
  // text are no part of the query.
  int StartQuery(const std::string& text, int hint);
  // The one address family the queries started from now on may use (AF_INET, AF_INET6),
  // or AF_UNSPEC (the default) for both: a choice for a run, which no setting keeps.
  void SetAddressFamily(int family) { addressFamily = family; }
  void ShowStatus(const std::string& text, int code);
  void PlaceRequest(int slot);
  // A retry keeps its own copy of the slot's query, so a query started by hand in the slot
  // before the retry runs cannot replace it.
  void QueueRetry(int slot);
  int TakeRetry(std::string* query = nullptr, long* line = nullptr);
  ControlLayout LayoutControls() const;
  // The width of the front end's scroll bar, which the strip gives up while its rows do
  // not all show; 0 (the default) for a front end that does not scroll.
  void SetStripScrollBarWidth(int width) { stripScrollBar = std::max(0, width); }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // A menu command, accelerator or button (the command numbers of resources/main_menu.h).
  void Command(int id);
  const MenuState& Menu() const { return menu; }
  // The query box: its text (kept by the front end as the user types) and its history.
  void SetQueryText(const std::string& text) { queryText = text; }
  const std::string& QueryText() const { return queryText; }
  const std::vector<std::string>& History() const { return history; }

  int LineHeight() const { return lineHeight; }
  int ClientWidth() const { return clientWidth; }
  int ClientHeight() const { return clientHeight; }
  const std::string& StatusText() const { return statusText; }
  const std::string& ResultText() const { return resultText; }
  // The bytes the shown reply was cut to at MAXREPLY, or 0 when the view shows it whole;
  // the view says so where the status line is soon replaced. It is no part of the text.
  std::size_t ResultCutAt() const { return resultCutAt; }
  client::TDoRequest* Request(int slot) const;
  bool BatchActive() const { return batchActive; }
  void SetBatchActive(bool active) { batchActive = active; }
  std::int64_t PauseTicks() const { return pauseTicks; }
  // The Batch command once its two files are chosen: false, with the reason on the status
  // line, when either cannot be opened, or in a message box when they are one file. With
  // standard streams on (the command-line tool), "-" names standard input or output.
  bool StartBatch(const std::string& batchFileName, const std::string& outputFileName);
  void SetStandardStreams(bool on) { standardStreams = on; }
  // Standard output carries the front end's own records: a batch output of "-" is then
  // written nowhere, and the run goes on as if it were.
  void SetStandardOutputTaken(bool taken) { standardOutputTaken = taken; }
  // The batch file's line the status line speaks of (a failed query, a line too long); 0
  // when it speaks of none. Valid while the status change is being told.
  long StatusBatchLine() const { return statusBatchLine; }
  // What the status line speaks of.
  const StatusCause& LastStatusCause() const { return statusCause; }
  void BatchStep();
  void AbortBatch();
  const std::string& ResultFileName() const { return resultFileName; }
  const BatchProgress& Progress() const { return batchProgress; }
  BatchOutcome LastBatchOutcome() const { return batchOutcome; }
  bool SocketsStarted() const { return socketsStarted; }
  // The daemon window, when DAEMON was on at start-up and it still listens; else null.
  daemon::TDaemonWindow* Daemon() const;
  // The DNS Lookup dialog once the command has made it; its window may be closed.
  dns::TDNSDialog* DnsDialog() const { return dnsDialog.get(); }

 protected:
  void SetupWindow() override;
  void CleanupWindow() override;

 private:
  void RequestDone(int code, int slot);
  void QueryRefused(const std::string& query, std::string why);
  void ShowFileStatus(const std::string& text, StatusCause::File file, int error);
  void TellStatus(StatusCause cause);
  void StartFingerBack(const std::string& text);
  void OnTimer();
  void SetResultText(std::string text, std::size_t cutAt = 0);
  void CmGo();
  void CmVerbose();
  void CmBatch();
  void CmSaveToFile();
  void CmViewResults();
  void CmExternal();
  void CmDnsLookup();
  void SetIdle();
  void EndBatch(BatchOutcome outcome, const char* lastWords);
  bool WriteResult(const std::string& bytes);
  void BatchChanged();
  void NotifyMenu();

  FingerWindowListener* listener = nullptr;
  std::string constructionError;
  int lineHeight;
  int clientWidth = 0;
  int clientHeight = 0;
  int stripScrollBar = 0;
  bool batchActive = false;
  bool socketsStarted = false;
  bool placementKept = true;
  int addressFamily = AF_UNSPEC;
  daemon::DaemonSetup daemonSetup;
  std::int64_t pauseTicks = 0;
  std::vector<std::unique_ptr<client::TDoRequest>> requests;
  std::unique_ptr<daemon::TDaemonWindow> daemonWindow;
  std::unique_ptr<dns::TDNSDialog> dnsDialog;
  std::vector<std::string> queries;
  std::vector<int> retryQueue;
  std::vector<std::string> retryQueries;  // beside retryQueue, entry for entry
  std::vector<long> retryLines;           // likewise: the batch file's line of each
  std::vector<long> batchLines;           // the batch file's line of each slot's query
  long statusBatchLine = 0;
  StatusCause statusCause;
  bool standardStreams = false;
  bool standardOutputTaken = false;
  bool resultsNowhere = false;  // this run's output is "-" while standard output is taken
  // Requests a batch run keeps going at once: each takes a descriptor.
  int batchMostAtOnce = 1;
  std::string batchInputName;
  batch::BatchFile batchFile;
  platform::OutputFile resultFile;
  std::string resultFileName;
  BatchProgress batchProgress;
  BatchOutcome batchOutcome = BatchOutcome::kNone;
  std::string statusText;
  std::string resultText;
  std::size_t resultCutAt = 0;
  std::string queryText;
  std::vector<std::string> history;
  MenuState menu;
};

// The text the status line shows for a label and a completion code.
std::string StatusLine(const std::string& text, int code);
// Why a query longer than most characters is refused, and the status line that says so.
std::string TooLongReason(std::size_t most);
std::string QueryTooLong(const std::string& query, std::size_t most);
// A query as typed or pasted, without the blanks and tabs around it.
std::string TrimQuery(const std::string& text);
// The block a finished reply is shown and saved as.
std::string ResultBlock(const std::string& query, const std::string& reply);

}  // namespace uvovez::app
