// The desktop services the engine asks of its surroundings: message boxes, file dialogs,
// starting a program, and a few facts about the system. The Qt program answers with real
// dialogs, the command-line tool on the console, tests with a scripted double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uvovez::platform {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_ICONEXCLAMATION = 0x0030;

struct FileFilter {
  std::string description;  // "Text files"
  std::string pattern;      // "*.txt"; "*" for every file
  // Only files the user may run: programs here carry no extension to match.
  bool executableOnly = false;
};

struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string initialPath;
  // Added to a name given without one ("results" becomes "results.txt").
  std::string defaultExtension;
  // An open dialog that takes a name of a file that does not exist (the caller reports it).
  bool mayNameMissingFile = false;
};

struct OsVersion {
  int major = 0;
  int minor = 0;
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // An empty caption means the box has none of its own; the front end supplies one.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
  // nullopt when the user cancels.
  virtual std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) = 0;
  virtual std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) = 0;
  // Starts the program without waiting and without a shell; false when it cannot start.
  virtual bool StartProgram(const std::vector<std::string>& argv);

  // Milliseconds since the system started, wrapping at 32 bits.
  virtual std::uint32_t TickCount();
  virtual bool ScreenSaverActive() { return false; }
  virtual int ScreenSaverTimeoutSeconds() { return 0; }
  // The running kernel's version.
  virtual OsVersion GetOsVersion();
};

// Milliseconds since the system started (its uptime), wrapping at 32 bits.
std::uint32_t SystemTickCount();

// The services in force; a console fallback until a front end installs its own.
DesktopServices& Desktop();
// Installs the services (not owned); nullptr restores the console fallback.
void SetDesktop(DesktopServices* services);

}  // namespace uvovez::platform
