// uvovez-cli's completion scripts, as each shell runs them: the options a command's --help
// lists (the built program's, so an option added to a declaration must reach the scripts),
// the commands, and what a value or a word is completed with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sandbox.h"

namespace {

using uvovez::testing::ChildOutcome;
using uvovez::testing::ChildRun;
using uvovez::testing::RunChild;
using uvovez::testing::Sandbox;

constexpr int kBound = 60000;

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

std::string Joined(const std::set<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

std::string Help(const std::vector<std::string>& words) {
  ChildRun run;
  run.argv = {UVOVEZ_CLI_PATH};
  run.argv.insert(run.argv.end(), words.begin(), words.end());
  const ChildOutcome outcome = RunChild(run, kBound);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return outcome.out;
}

// The commands the overview lists.
std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  std::istringstream in(Help({"--help"}));
  bool listing = false;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with("Commands:")) {
      listing = true;
    } else if (listing && line.empty()) {
      break;
    } else if (std::smatch m; listing && std::regex_search(line, m, std::regex("^  ([a-z]+)"))) {
      names.push_back(m[1]);
    }
  }
  return names;
}

// Every option a command's help lists in its table ("  -p PORT ...", "  -h, --help ..."),
// but the "--" that ends the options.
std::set<std::string> HelpOptions(const std::string& command) {
  std::set<std::string> options;
  std::istringstream in(Help({command, "--help"}));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(^  (-[^ ,]+)(, (--[^ ]+))?)"))) continue;
    if (m[1] != "--") options.insert(m[1]);
    if (m[3].matched) options.insert(m[3]);
  }
  return options;
}

struct Shell {
  const char* name;
  const char* program;
  std::vector<std::string> (*arguments)(const std::string& line);
};

void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

const std::string kDir = UVOVEZ_COMPLETIONS_DIR;
const std::string kDrivers = UVOVEZ_DRIVERS_DIR;

const Shell kShells[] = {
    {"bash", "/bin/bash",
     [](const std::string& line) { return std::vector<std::string>{kDrivers + "/complete.bash", kDir + "/uvovez-cli", line}; }},
    {"bash without bash-completion", "/bin/bash",
     [](const std::string& line) {
       return std::vector<std::string>{kDrivers + "/complete.bash", kDir + "/uvovez-cli", line, "plain"};
     }},
    {"zsh", "/usr/bin/zsh",
     [](const std::string& line) { return std::vector<std::string>{"-f", kDrivers + "/complete.zsh", kDir, line}; }},
    {"fish", "/usr/bin/fish",
     [](const std::string& line) {
       return std::vector<std::string>{kDrivers + "/complete.fish", kDir + "/uvovez-cli.fish", line};
     }},
};

class CompletionTest : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (::access(GetParam().program, X_OK) != 0) GTEST_SKIP() << GetParam().program << " is not installed";
    files.WriteFile("queries.txt", "joe@127.0.0.1\n");
    files.WriteFile("responses/default.fng", "hello\n");
  }

  // What the shell offers for the line, with <TAB> at its end: each candidate without its
  // description (fish), the trailing slash of a directory, or the option it follows (--log=).
  std::set<std::string> Complete(const std::string& line) {
    ChildRun run;
    run.argv = {GetParam().program};
    const std::vector<std::string> arguments = GetParam().arguments(line);
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    // The shells keep their history and settings under the home: the sandbox's own.
    run.environment = {{"HOME", home.Path()}, {"XDG_CONFIG_HOME", home.Path()}, {"XDG_DATA_HOME", home.Path()},
                       {"TERM", "dumb"}};
    run.directory = files.Path();
    const ChildOutcome outcome = RunChild(run, kBound);
    EXPECT_TRUE(outcome.ended) << line << ": the shell did not end";
    EXPECT_EQ(outcome.status, 0) << line << "\n" << outcome.err;
    EXPECT_EQ(outcome.err, "") << line;
    const std::string word = line.substr(line.rfind(' ') + 1);
    const std::string option = word.find('=') == std::string::npos ? "" : word.substr(0, word.find('=') + 1);
    std::set<std::string> candidates;
    for (std::string candidate : Lines(outcome.out)) {
      candidate = candidate.substr(0, candidate.find('\t'));
      if (!option.empty() && candidate.starts_with(option)) candidate.erase(0, option.size());
      if (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
      candidates.insert(candidate);
    }
    return candidates;
  }

  Sandbox files;
  Sandbox home;
};

// A script that a new option never reached, or that loses one of a command's options,
// fails here for that command and shell.
TEST_P(CompletionTest, OffersEveryOptionOfEachCommandsHelp) {
  const std::vector<std::string> commands = CommandNames();
  ASSERT_GE(commands.size(), 5u);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::set<std::string> options = HelpOptions(command);
    ASSERT_TRUE(options.count("--help")) << "the help's table was not read";
    std::set<std::string> offered = Complete("uvovez-cli " + command + " -");
    offered.merge(Complete("uvovez-cli " + command + " --"));
    for (const std::string& option : options) EXPECT_TRUE(offered.count(option)) << option << " in " << Joined(offered);
  }
}

// The commands, and each kind of value and word: files, directories, users, or nothing for
// what the user types (a query, a port), and no option after "--".
TEST_P(CompletionTest, CompletesCommandsFilesDirectoriesAndUsers) {
  struct Case {
    const char* line;
    std::set<std::string> offered;  // at least these
    std::set<std::string> never;
  };
  std::set<std::string> everyCommand;
  for (const std::string& command : CommandNames()) everyCommand.insert(command);
  everyCommand.insert("help");
  const Case cases[] = {
      {"uvovez-cli fi", {"finger"}, {"batch"}},
      {"uvovez-cli ", everyCommand, {"queries.txt"}},
      {"uvovez-cli help d", {"daemon", "demo", "dns"}, {"finger"}},
      {"uvovez-cli batch q", {"queries.txt"}, {}},
      {"uvovez-cli batch -p 79 queries.txt ", {"queries.txt", "responses"}, {}},
      {"uvovez-cli daemon -d ", {"responses"}, {"queries.txt"}},
      {"uvovez-cli daemon --log ", {"queries.txt", "responses"}, {}},
      {"uvovez-cli daemon --log=q", {"queries.txt"}, {}},
      {"uvovez-cli daemon --user ro", {"root"}, {"queries.txt"}},
      {"uvovez-cli finger ", {}, {"queries.txt", "responses", "-p"}},
      {"uvovez-cli finger -p ", {}, {"queries.txt", "responses"}},
      {"uvovez-cli batch -- -", {}, {"-p", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::set<std::string> offered = Complete(c.line);
    for (const std::string& word : c.offered) EXPECT_TRUE(offered.count(word)) << word << " in " << Joined(offered);
    for (const std::string& word : c.never) EXPECT_FALSE(offered.count(word)) << word << " in " << Joined(offered);
    if (c.offered.empty()) {
      EXPECT_TRUE(offered.empty()) << Joined(offered);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest, ::testing::ValuesIn(kShells), [](const auto& info) {
  std::string name = info.param.name;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
