#include "platform/desktop.h"

#include "platform/descriptors.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>

namespace uvovez::platform {

namespace {

// Without a front end there is no one to ask: boxes go to standard error, dialogs cancel.
class ConsoleFallback final : public DesktopServices {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    return IDOK;
  }
  std::optional<std::string> OpenFileDialog(const FileDialogRequest&) override { return std::nullopt; }
  std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return std::nullopt; }
};

ConsoleFallback fallback;
DesktopServices* installed = nullptr;

}  // namespace

bool DesktopServices::StartProgram(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return false;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The program is started through an intermediate child that exits at once, so it is
  // reparented and never left as a zombie of ours; a close-on-exec pipe tells us whether
  // the exec itself worked.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd reportReader(ends[0]);
  UniqueFd reportWriter(ends[1]);
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      RestoreDescriptorLimit();
      ::execvp(args[0], args.data());
      const int error = errno;
      (void)!::write(reportWriter.Get(), &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(0);
  }
  // With ours closed, the read below ends when the program's copy of this end goes: at its exec, or its exit.
  reportWriter.Reset();
  ::waitpid(middle, nullptr, 0);
  int error = 0;
  ssize_t got;
  while ((got = ::read(reportReader.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return got == 0;
}

std::uint32_t DesktopServices::TickCount() { return SystemTickCount(); }

std::uint32_t SystemTickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

OsVersion DesktopServices::GetOsVersion() {
  utsname name{};
  OsVersion version;
  if (::uname(&name) == 0) std::sscanf(name.release, "%d.%d", &version.major, &version.minor);
  return version;
}

DesktopServices& Desktop() { return installed != nullptr ? *installed : fallback; }

void SetDesktop(DesktopServices* services) { installed = services; }

}  // namespace uvovez::platform
