// The main window's batch run and its result files: Batch, the run's steps and its end,
// Save to File, View Results and External.
#include <cerrno>
#include <cstring>

#include "app/finger_window.h"
#include "batch/results.h"
#include "platform/desktop.h"
#include "resources/main_menu.h"
#include "settings/keys.h"

namespace uvovez::app {

namespace {

using platform::FileFilter;

const std::vector<FileFilter>& BatchFilters() {
  static const std::vector<FileFilter> filters = {{"Finger Batch", "*.txt"}, {"All Files", "*"}};
  return filters;
}

const std::vector<FileFilter>& TextFilters() {
  static const std::vector<FileFilter> filters = {{"Text Files", "*.txt"}, {"All Files", "*"}};
  return filters;
}

// "txt" added to a bare name, the current directory to start in; a name that does not
// exist may be typed (the batch file's is then reported as not opening).
platform::FileDialogRequest FileRequest(const char* title, const std::vector<FileFilter>& filters) {
  platform::FileDialogRequest request;
  request.title = title;
  request.filters = filters;
  request.defaultExtension = "txt";
  request.mayNameMissingFile = true;
  return request;
}

}  // namespace

void TFingerWindow::CmBatch() {
  if (batchActive) {
    platform::Desktop().MessageBox("One Batch request at a time please!", "", platform::MB_OK);
    return;
  }
  const auto input = platform::Desktop().OpenFileDialog(FileRequest("Batch File", BatchFilters()));
  if (!input) return;
  const auto output = platform::Desktop().SaveFileDialog(FileRequest("Output File", TextFilters()));
  if (!output) return;
  StartBatch(*input, *output);
}

bool TFingerWindow::StartBatch(const std::string& batchFileName, const std::string& outputFileName) {
  // Read only: asking to write would refuse a read-only file that the run never writes.
  if (!batchFile.Open(batchFileName)) {
    ShowStatus("Error opening input file", 0);
    return false;
  }
  if (!resultFile.Create(outputFileName)) {
    batchFile.Close();
    ShowStatus("Error creating output file", 0);
    return false;
  }
  menu.SetGrayed(resources::kCmCancel, false);
  menu.SetGrayed(resources::kCmBatch, true);
  NotifyMenu();
  resultFileName = outputFileName.substr(0, 254);
  batchActive = true;
  batchProgress = {};
  batchOutcome = BatchOutcome::kRunning;
  SetResultText("");
  BatchStep();
  return true;
}

void TFingerWindow::BatchStep() {
  batchActive = true;
  const int stagger = settings::ReadInt(settings::kStagger);
  bool budgetUsed = false;
  while (client::FreeSlotCount() > 0 && !budgetUsed) {
    std::string query;
    int hint = TakeRetry(&query);
    if (hint < 0) {
      const std::optional<batch::BatchLine> line = batchFile.Next();
      if (!line) {
        if (client::FreeSlotCount() == client::MaxSocks) EndBatch(BatchOutcome::kComplete, "\r\nProcess Complete\r\n");
        return;
      }
      // Cut, it could name a host the line does not: the line is passed by.
      if (line->tooLong) {
        ShowStatus(QueryTooLong(line->query, batch::kMaxLine), 0);
        ++batchProgress.failed;
        BatchChanged();
        continue;
      }
      query = line->query;
    }
    queryText = query;
    if (listener != nullptr) listener->QueryTextChanged(query);
    if (StartQuery(query, hint) >= 0) {
      ++batchProgress.started;
    } else {
      ++batchProgress.failed;
    }
    BatchChanged();
    if (!batchActive) return;  // the start ended the run (its output failed)
    budgetUsed = stagger != 0;
  }
  if (pauseTicks == 0) pauseTicks = settings::ReadInt(settings::kStagger);
}

void TFingerWindow::AbortBatch() {
  std::fill(retryQueue.begin(), retryQueue.end(), -1);
  EndBatch(BatchOutcome::kAborted, "\r\nProcess Aborted!\r\n");
}

void TFingerWindow::EndBatch(BatchOutcome outcome, const char* lastWords) {
  batchActive = false;
  batchFile.Close();
  if (lastWords != nullptr && !WriteResult(lastWords)) outcome = BatchOutcome::kOutputFailed;
  resultFile.Close();
  batchOutcome = outcome;
  SetIdle();
  BatchChanged();
}

// A block that cannot be written ends the run: going on would lose every reply after it,
// and "Process Complete" would be a lie.
bool TFingerWindow::WriteResult(const std::string& bytes) {
  if (resultFile.Write(bytes)) return true;
  ShowStatus(std::string("Error writing output file: ") + std::strerror(errno), 0);
  if (batchActive) EndBatch(BatchOutcome::kOutputFailed, nullptr);
  return false;
}

void TFingerWindow::BatchChanged() {
  if (listener != nullptr) listener->BatchChanged();
}

void TFingerWindow::CmSaveToFile() {
  const auto chosen = platform::Desktop().SaveFileDialog(FileRequest("Save Results", TextFilters()));
  if (!chosen) return;
  if (!batch::SaveText(*chosen, resultText)) ShowStatus("Error creating output file", 0);
}

void TFingerWindow::CmViewResults() {
  if (auto bytes = batch::LoadForViewing(resultFileName)) SetResultText(std::move(*bytes));
}

// Started without a shell and not waited for; an empty VIEWER starts nothing.
void TFingerWindow::CmExternal() {
  const std::vector<std::string> command = batch::ViewerCommand(settings::ReadText(settings::kViewer), resultFileName);
  if (!command.empty()) platform::Desktop().StartProgram(command);
}

}  // namespace uvovez::app
