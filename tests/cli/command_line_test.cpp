// Every command reads its arguments the same way: help, --, unknown options, missing
// values and numbers out of range are answered alike, on the streams and with the status
// the help promises.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/commands.h"
#include "settings/keys.h"
#include "support/finger_peer.h"

namespace uvovez::cli {
namespace {

using namespace testing_support;

const char* const kCommands[] = {"finger", "batch", "dns", "demo", "daemon", "expand"};

// A command whose help is missing or goes to the wrong stream, or differs between --help,
// -h and help COMMAND, fails here.
TEST_F(FingerCliTest, EveryCommandHasOneHelp) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const Outcome help = Run({"--help"}, false, command);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with(std::string("usage: uvovez-cli ") + command)) << help.out;
    EXPECT_NE(help.out.find("Exit status: "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
    EXPECT_EQ(Run({"-h"}, false, command).out, help.out);
    EXPECT_EQ(Run({command}, false, "help").out, help.out);
    // Help comes first, whatever else is wrong with the line.
    EXPECT_EQ(Run({"--no-such-option", "--help"}, false, command).out, help.out);
  }
  // But an option's value is a value, even "-h".
  {
    const Outcome outcome = Run({"--request", "-h", config.PathOf("none.fng")}, false, "expand");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 1) << outcome.err;
  }
  const Outcome overview = Run({}, false, "help");
  EXPECT_EQ(overview.status, 0);
  for (const char* command : kCommands) {
    EXPECT_NE(overview.out.find(std::string("\n  ") + command), std::string::npos) << command << "\n" << overview.out;
  }
  EXPECT_EQ(Run({}, false, "--help").out, overview.out);
  const Outcome version = Run({}, false, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "uvovez-cli " UVOVEZ_VERSION "\n");
}

// Each usage error is one line on standard error that names what was wrong and points at
// the help, with status 2, before the command does anything.
TEST_F(FingerCliTest, UsageErrorsAreToldAlikeInEveryCommand) {
  struct Row {
    const char* command;
    std::vector<std::string> args;
    const char* problem;
  };
  const Row rows[] = {
      {"finger", {"-p", "70000", "x"}, "-p: 70000 is not a port from 1 to 65535"},
      {"finger", {"-p", "0", "x"}, "-p: 0 is not a port from 1 to 65535"},
      {"finger", {"-p", "0x10", "x"}, "-p: 0x10 is not a port from 1 to 65535"},
      {"finger", {"-t", "soon", "x"}, "-t: soon is not a number of seconds from 1 to 100000000"},
      {"finger", {"x", "-t"}, "-t: no SECONDS given"},
      {"finger", {"-p", "-v", "x"}, "-p: -v is not a port from 1 to 65535"},
      {"finger", {"-vx", "q"}, "unknown option -x"},
      {"finger", {"-v=1", "q"}, "-v takes no value"},
      {"finger", {"--bogus=3", "x"}, "unknown option --bogus"},
      {"finger", {}, "no QUERY given"},
      {"batch", {"-p", "65536", "in", "out"}, "-p: 65536 is not a port from 1 to 65535"},
      {"batch", {"-p"}, "-p: no PORT given"},
      {"batch", {"in", "out", "more"}, "wants an INPUT and an OUTPUT file"},
      {"dns", {"--parallel", "129", "127.0.1.0/30", "out"}, "--parallel: 129 is not a number of lookups from 1 to 128"},
      {"dns",
       {"--parallel", "", "127.0.1.0/30", "out"},
       "--parallel: an empty value is not a number of lookups from 1 to 128"},
      {"dns", {"127.0.1.0/30", "out", "--server"}, "--server: no HOST:PORT given"},
      {"dns", {"-x", "127.0.1.0/30", "out"}, "unknown option -x"},
      {"dns",
       {"--server", "127.0.0.1:99999", "127.0.1.0/30", "out"},
       "--server: 127.0.0.1:99999 is not a server address such as 127.0.0.1:5353 (ports 1 to 65535)"},
      {"dns",
       {"--server", "", "127.0.1.0/30", "out"},
       "--server: an empty value is not a server address such as 127.0.0.1:5353 (ports 1 to 65535)"},
      {"demo", {"extra"}, "unexpected argument 'extra'"},
      {"demo", {"--", "extra"}, "unexpected argument 'extra'"},
      {"daemon", {"-p", "65536"}, "-p: 65536 is not a port from 0 to 65535"},
      {"daemon", {"--workers", "0"}, "--workers: 0 is not a number of workers from 1 to 64"},
      {"daemon", {"--workers", "65"}, "--workers: 65 is not a number of workers from 1 to 64"},
      {"daemon", {"-d"}, "-d: no DIR given"},
      {"daemon", {"-b", "1.2.3.999"}, "-b: 1.2.3.999 is not an IP address such as 127.0.0.1 or ::1"},
      {"daemon", {"-b", ""}, "-b: an empty value is not an IP address such as 127.0.0.1 or ::1"},
      {"daemon", {"--user", "no-such-user-here", "-p", "0"}, "--user: no user named no-such-user-here"},
      {"daemon", {"stray"}, "unexpected argument 'stray'"},
      {"expand", {"--peer"}, "--peer: no ADDR given"},
      {"expand", {"--peer", "localhost", "a.fng"}, "--peer: localhost is not an IP address such as 127.0.0.1 or ::1"},
      {"expand", {"a.fng", "b.fng"}, "one FILE only"},
      {"expand", {}, "no FILE given"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + (row.args.empty() ? "" : row.args.front()));
    const Outcome outcome = Run(row.args, false, row.command);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    const std::string name = std::string("uvovez-cli ") + row.command;
    EXPECT_EQ(outcome.err, name + ": " + row.problem + "; see '" + name + " --help'\n");
  }
  struct TopRow {
    std::vector<std::string> args;
    const char* message;
  };
  const TopRow topRows[] = {
      {{"nosuch"}, "uvovez-cli: no command named 'nosuch'; see 'uvovez-cli help' for the commands\n"},
      {{"-x"}, "uvovez-cli: unknown option '-x'; see 'uvovez-cli help' for the commands\n"},
      {{"help", "nosuch"}, "uvovez-cli help: no command named 'nosuch'; see 'uvovez-cli help' for the commands\n"},
      {{"help", "finger", "batch"},
       "uvovez-cli help: one COMMAND only, not 'batch'; see 'uvovez-cli help' for the commands\n"},
  };
  for (const TopRow& row : topRows) {
    std::vector<std::string> args(row.args.begin() + 1, row.args.end());
    const Outcome outcome = Run(args, false, row.args.front().c_str());
    EXPECT_EQ(outcome.status, 2) << row.message;
    EXPECT_EQ(outcome.err, row.message);
  }
}

// After "--" a word that starts with '-' is a query, not an option; before it, it is not.
TEST_F(FingerCliTest, DoubleDashEndsTheOptions) {
  testing::FingerPeer peer({"ok\r\n"});
  const std::string port = std::to_string(peer.Port());
  // The last -p counts (port 1 on loopback would refuse), and a leading 0 is no octal.
  const Outcome outcome = Run({"-p", "1", "-p", "0" + port, "--", "-joe@127.0.0.1"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_EQ(peer.Requests().size(), 1u) << outcome.err;
  EXPECT_EQ(peer.Requests()[0], "-joe\r\n");
  EXPECT_NE(outcome.out.find("\n-joe@127.0.0.1\n"), std::string::npos) << outcome.out;
  EXPECT_EQ(Run({"-joe@127.0.0.1"}).status, 2);
}

// An option's help and manual entry say which setting it stands in for and that setting's
// default ("default: PORT setting, 79"): a default changed in keys.h alone would leave
// them saying the old one.
TEST(CommandDeclarations, TheDefaultsTheyNameAreTheSettingsOwn) {
  static const std::regex named(R"(default: (?:the\s+)?(?:\.B\s+)?([A-Z]+)\s+setting, (\d+))");
  int checked = 0;
  for (const Command* command : Commands()) {
    for (const Option* option : command->options) {
      for (const char* text : {option->help, option->manual}) {
        if (text == nullptr) continue;
        const std::string words = text;
        for (auto it = std::sregex_iterator(words.begin(), words.end(), named); it != std::sregex_iterator(); ++it) {
          SCOPED_TRACE(std::string(command->name) + " " + option->names + ": " + (*it)[0].str());
          const settings::IntKey* key = nullptr;
          for (const settings::AnyKey& any : settings::kAllKeys) {
            const auto* number = std::get_if<const settings::IntKey*>(&any);
            if (number != nullptr && (*it)[1] == (*number)->name) key = *number;
          }
          ASSERT_NE(key, nullptr) << "no such number setting";
          EXPECT_EQ(std::stoi((*it)[2]), key->defaultValue);
          ++checked;
        }
      }
    }
  }
  EXPECT_GE(checked, 10);
}

}  // namespace
}  // namespace uvovez::cli
