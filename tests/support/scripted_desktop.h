// The desktop services double: records what was asked, answers from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace uvovez::testing {

// Passes itself to platform::SetDesktop for its whole lifetime. Keep one alive at a time: the
// destructor passes nullptr and does not bring back an earlier double.
class ScriptedDesktop : public platform::DesktopServices {
 public:
  ScriptedDesktop() { platform::SetDesktop(this); }
  ~ScriptedDesktop() override { platform::SetDesktop(nullptr); }

  struct Box {
    std::string text;
    std::string caption;
  };

  int MessageBox(const std::string& text, const std::string& caption, unsigned) override {
    boxes.push_back({text, caption});
    return platform::IDOK;
  }
  std::optional<std::string> OpenFileDialog(const platform::FileDialogRequest& request) override {
    return Answer(request);
  }
  std::optional<std::string> SaveFileDialog(const platform::FileDialogRequest& request) override {
    return Answer(request);
  }
  bool StartProgram(const std::vector<std::string>& argv) override {
    // Recorded before the outcome is chosen, so refused starts are listed as well. realStarts
    // takes precedence over startSucceeds.
    started.push_back(argv);
    if (realStarts) return DesktopServices::StartProgram(argv);
    return startSucceeds;
  }

  std::vector<Box> boxes;
  std::vector<platform::FileDialogRequest> dialogs;
  // nullopt answers a dialog with Cancel.
  std::deque<std::optional<std::string>> dialogAnswers;
  std::vector<std::vector<std::string>> started;
  bool startSucceeds = true;
  // Start the programs for real, as the desktop program does.
  bool realStarts = false;

 private:
  // Open and save dialogs share one queue, used up in call order. With answers "a" and nullopt,
  // the first dialog gets "a", the second is cancelled, and so is every later one because the
  // queue is empty.
  std::optional<std::string> Answer(const platform::FileDialogRequest& request) {
    dialogs.push_back(request);
    if (dialogAnswers.empty()) return std::nullopt;
    auto answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
  }
};

}  // namespace uvovez::testing
