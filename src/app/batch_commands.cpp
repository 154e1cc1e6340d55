// The main window's batch run and its result files: Batch, the run's steps and its end,
// Save to File, View Results and External.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/finger_window.h"
#include "batch/results.h"
#include "platform/descriptors.h"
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

// Each request holds a socket; these stay free for lookups, the files and the rest.
constexpr int kSpareDescriptors = 32;

// As many requests as the descriptors left allow, at least one.
int RequestsDescriptorsAllow() {
  const long limit = platform::DescriptorLimit();
  const int open = platform::OpenDescriptorCount();
  if (limit <= 0 || open < 0) return client::kMaxSlots;
  return static_cast<int>(std::clamp<long>(limit - open - kSpareDescriptors, 1, client::kMaxSlots));
}

}  // namespace

std::string Utf16Text(const std::string& batchFileName) {
  return batchFileName + ": the batch file is UTF-16 text; save it as UTF-8 and run it again";
}

// The batch file is opened before the output file is asked for, so a batch file that
// cannot be read is said at once.
void TFingerWindow::CmBatch() {
  if (batchActive) {
    platform::Desktop().MessageBox("One Batch request at a time please!", "", platform::MB_OK);
    return;
  }
  const auto input = platform::Desktop().OpenFileDialog(FileRequest("Batch File", BatchFilters()));
  if (!input) return;
  batch::BatchFile probe;
  switch (probe.Open(*input)) {
    case batch::BatchFile::OpenStatus::kOpen:
      break;
    case batch::BatchFile::OpenStatus::kFailed:
      ShowStatus("Error opening input file", 0);
      return;
    case batch::BatchFile::OpenStatus::kUtf16:
      platform::Desktop().MessageBox(Utf16Text(*input), "", platform::MB_OK);
      return;
  }
  probe.Close();
  const auto output = platform::Desktop().SaveFileDialog(FileRequest("Output File", TextFilters()));
  if (!output) return;
  StartBatch(*input, *output);
}

bool TFingerWindow::StartBatch(const std::string& batchFileName, const std::string& outputFileName) {
  const bool inputIsStandard = standardStreams && batchFileName == "-";
  const bool outputIsStandard = standardStreams && outputFileName == "-";
  // Creating the output would empty the very file the queries come from.
  if (!inputIsStandard && !outputIsStandard && batch::SameFile(batchFileName, outputFileName)) {
    platform::Desktop().MessageBox(kSameFileText, "", platform::MB_OK);
    return false;
  }
  // Read only: asking to write would refuse a read-only file that the run never writes.
  if (inputIsStandard) {
    batchFile.OpenStandardInput();
  } else {
    switch (batchFile.Open(batchFileName)) {
      case batch::BatchFile::OpenStatus::kOpen:
        break;
      case batch::BatchFile::OpenStatus::kFailed:
        ShowFileStatus("Error opening input file", StatusCause::File::kOpenInput, errno);
        return false;
      case batch::BatchFile::OpenStatus::kUtf16:
        platform::Desktop().MessageBox(Utf16Text(batchFileName), "", platform::MB_OK);
        return false;
    }
  }
  resultsNowhere = outputIsStandard && standardOutputTaken;
  if (!resultsNowhere && !(outputIsStandard ? resultFile.UseStandardOutput() : resultFile.Create(outputFileName))) {
    const int error = errno;
    batchFile.Close();
    ShowFileStatus("Error creating output file", StatusCause::File::kCreateOutput, error);
    return false;
  }
  menu.SetGrayed(resources::kCmCancel, false);
  menu.SetGrayed(resources::kCmBatch, true);
  NotifyMenu();
  // The whole name: View Results and External must find the file that was written.
  resultFileName = outputIsStandard ? std::string() : outputFileName;
  batchInputName = batchFileName;
  batchMostAtOnce = RequestsDescriptorsAllow();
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
  // No more requests at once than descriptors allow: the rest wait for a slot, not fail.
  while (client::FreeSlotCount() > 0 && client::MaxSocks - client::FreeSlotCount() < batchMostAtOnce && !budgetUsed) {
    std::string query;
    long lineNumber = 0;
    int hint = TakeRetry(&query, &lineNumber);
    if (hint < 0) {
      const std::optional<batch::BatchLine> line = batchFile.Next();
      // A pipe whose writer has not sent the rest yet: again at the next step.
      if (!line && batchFile.Waiting()) return;
      if (!line && batchFile.Utf16()) {
        ShowStatus(Utf16Text(batchInputName), 0);
        EndBatch(BatchOutcome::kInputFailed, nullptr);
        return;
      }
      if (!line) {
        if (client::FreeSlotCount() == client::MaxSocks) EndBatch(BatchOutcome::kComplete, "\r\nProcess Complete\r\n");
        return;
      }
      lineNumber = line->number;
      // Cut, it could name a host the line does not: the line is passed by.
      if (line->tooLong) {
        statusBatchLine = lineNumber;
        ShowStatus(QueryTooLong(line->query, batch::kMaxLine), 0);
        QueryRefused(line->query, TooLongReason(batch::kMaxLine));
        statusBatchLine = 0;
        ++batchProgress.failed;
        BatchChanged();
        continue;
      }
      query = line->query;
    }
    queryText = query;
    if (listener != nullptr) listener->QueryTextChanged(query);
    statusBatchLine = lineNumber;
    const int slot = StartQuery(query, hint);
    statusBatchLine = 0;
    if (slot >= 0) {
      batchLines[static_cast<std::size_t>(slot)] = lineNumber;
      // A retry is the same query started again, not one more.
      if (hint < 0) ++batchProgress.started;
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
  if (resultsNowhere || resultFile.Write(bytes)) return true;
  const int error = errno;
  ShowFileStatus(std::string("Error writing output file: ") + std::strerror(error), StatusCause::File::kWriteOutput,
                 error);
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
