/*
 * Reads the command line into one action with its text, supplies the help text, and judges from a
 * platform list and two display settings whether a window can open. The functions share no state
 * and print nothing: each hands its outcome back, and an empty problem string means there is none.
 */
#include "gui/program_line.h"

#include <algorithm>

namespace uvovez::gui {

std::string Usage() {
  return "usage: uvovez [QUERY]\n"
         "       uvovez --help | --version\n"
         "\n"
         "The finger client for the desktop. With a QUERY, the window opens and runs it\n"
         "at once, as if it had been typed into the query box.\n"
         "\n"
         "  QUERY       user@host, @host, host, host:port, or a finger:// URL\n"
         "              (finger://host/user, finger://user@host:port), as a browser\n"
         "              passes a finger link\n"
         "  -h, --help  show this help\n"
         "  --version   show the version\n"
         "  --          what follows is the QUERY, even when it starts with '-'\n"
         "\n"
         "Qt's own options (-platform, -display, -style, ...) are taken too. Without a\n"
         "display (DISPLAY and WAYLAND_DISPLAY unset) the program says so and exits;\n"
         "uvovez-cli works without one.\n"
         "\n"
         "Exit status: 0 when the window was closed, 1 when it could not be opened, 2 for\n"
         "a usage error.\n";
}

ProgramLine ReadProgramLine(const std::vector<std::string>& words) {
  // --help, then --version, come before any other problem, so they are answered before Qt
  // has taken its options out of the line too.
  bool options = true;
  bool version = false;
  std::string problem;
  std::vector<std::string> queries;
  for (const std::string& word : words) {
    if (options && word == "--") {
      options = false;
    } else if (options && (word == "-h" || word == "--help")) {
      // Returns at once, so it wins over a --version or an unknown option already read.
      return {ProgramLine::Action::kHelp, "", ""};
    } else if (options && word == "--version") {
      // Only noted, since a --help further on still wins.
      version = true;
    } else if (options && word.size() > 1 && word[0] == '-') {
      // The first unknown option is the one reported, without its value: "--foo=1" gives "unknown
      // option --foo".
      if (problem.empty()) problem = "unknown option " + word.substr(0, word.find('='));
    } else {
      // A lone "-" and an empty word count as queries too.
      queries.push_back(word);
    }
  }
  if (version) return {ProgramLine::Action::kVersion, "", ""};
  if (problem.empty() && queries.size() > 1) problem = "one QUERY at most, not also '" + queries[1] + "'";
  if (!problem.empty()) return {ProgramLine::Action::kUsageError, "", problem};
  return {ProgramLine::Action::kRun, queries.empty() ? "" : queries.front(), ""};
}

namespace {

// A variable that is present but empty counts as unset.
bool Set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string DisplayProblem(const char* platform, const char* display, const char* wayland) {
  const std::string names = platform != nullptr ? platform : "";
  // Qt chooses between the X and Wayland platforms when none is named.
  bool needsX = names.empty();
  // Stays true only when no platform is named; the loop below can only turn needsX on.
  bool needsWayland = names.empty();
  for (std::size_t start = 0; start <= names.size();) {
    const std::size_t end = std::min(names.find(';', start), names.size());
    // The name ends at its first ':' or at the entry's end. "xcb:a=b;vnc" yields "xcb" (start 0,
    // end 7), then "vnc" from 8, which returns no problem.
    const std::string name = names.substr(start, std::min(names.find(':', start), end) - start);
    start = end + 1;
    if (name.empty()) continue;
    // A platform but these two draws without a display (offscreen, minimal, vnc, linuxfb...),
    // and Wayland's own library finds its default socket without WAYLAND_DISPLAY.
    if (name != "xcb") return "";
    needsX = true;
  }
  if (needsX && Set(display)) return "";
  if (needsWayland && Set(wayland)) return "";
  const std::string unset = needsWayland ? "DISPLAY and WAYLAND_DISPLAY are unset" : "DISPLAY is unset";
  return "uvovez: no display (" + unset + "); uvovez-cli works without one";
}

}  // namespace uvovez::gui
