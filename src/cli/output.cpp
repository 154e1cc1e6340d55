#include "cli/output.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/terminal_text.h"
#include "settings/profile.h"

namespace uvovez::cli {

void PrintResult(const std::string& query, const std::string& reply) {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const std::string block = app::ResultBlock(query, reply) + "\r\n";
  const std::string shown = terminal ? EscapeForTerminal(block) : block;
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

std::optional<int> ParseNumber(const char* text, int most) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 9) return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  const int value = settings::LeadingDecimal(text);
  if (value > most) return std::nullopt;
  return value;
}

bool StartHeadless(app::TFingerWindow& window, app::FingerWindowListener& listener) {
  if (!window.ConstructionError().empty()) {
    std::fprintf(stderr, "uvovez-cli: %s\n", window.ConstructionError().c_str());
    return false;
  }
  window.SetPlacementKept(false);
  window.Create();
  if (!window.SocketsStarted()) {
    std::fprintf(stderr, "%s\n", window.StatusText().c_str());
    return false;
  }
  window.SetListener(&listener);
  return true;
}

}  // namespace uvovez::cli
