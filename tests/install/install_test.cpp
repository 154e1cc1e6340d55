// The installed tree and the Debian package, as a user or a packager meets them: this
// build is installed into a temporary prefix once and looked at file by file; the package
// is made from the same build and unpacked.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/keys.h"
#include "support/sandbox.h"

namespace uvovez {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

struct Output {
  int status = -1;
  std::string text;
};

// Through the shell, so a caller can say where standard error goes; bounded by timeout(1).
Output Shell(const std::string& command) {
  Output output;
  const std::string quoted = std::regex_replace(command, std::regex("'"), "'\\''");
  FILE* pipe = ::popen(("timeout 120 sh -c '" + quoted + "'").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, n);
  const int status = ::pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

bool HaveProgram(const std::string& name) { return Shell("command -v " + name + " >/dev/null").status == 0; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Regular files and links under root, relative to it, with their permission bits.
std::map<std::string, unsigned> FileModes(const fs::path& root) {
  std::map<std::string, unsigned> modes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    modes[fs::relative(entry.path(), root).string()] = info.st_mode & 07777;
  }
  return modes;
}

constexpr const char* kCliPackage = "uvovez-cli";
constexpr const char* kDesktopPackage = "uvovez";

// The files of one package, with their modes: the headless tool's, or the desktop program's.
std::map<std::string, unsigned> PackageFiles(const std::string& package) {
  if (package == kDesktopPackage) {
    return {
        {"bin/uvovez", 0755},
        {"share/applications/uvovez.desktop", 0644},
        {"share/icons/hicolor/32x32/apps/uvovez.png", 0644},
        {"share/icons/hicolor/64x64/apps/uvovez.png", 0644},
        {"share/icons/hicolor/256x256/apps/uvovez.png", 0644},
        {"share/icons/hicolor/scalable/apps/uvovez.svg", 0644},
        {"share/man/man1/uvovez.1.gz", 0644},
        {"share/doc/uvovez/copyright", 0644},
        {"share/doc/uvovez/changelog.gz", 0644},
    };
  }
  return {
      {"bin/uvovez-cli", 0755},
      {"lib/systemd/system/uvovez-fingerd.socket", 0644},
      {"lib/systemd/system/uvovez-fingerd.service", 0644},
      {"lib/systemd/system/uvovez-fingerd@.socket", 0644},
      {"lib/systemd/system/uvovez-fingerd@.service", 0644},
      {"etc/logrotate.d/uvovez-fingerd", 0644},
      {"share/man/man1/uvovez-cli.1.gz", 0644},
      {"share/man/man5/uvovez-fng.5.gz", 0644},
      {"share/uvovez/fng/default.fng", 0644},
      {"share/uvovez/fng/joe.fng", 0644},
      {"share/uvovez/fng/badreq.fng", 0644},
      {"share/uvovez/fng/banner.txt", 0644},
      {"share/doc/uvovez-cli/README.md", 0644},
      {"share/doc/uvovez-cli/ARCHITECTURE.md", 0644},
      {"share/doc/uvovez-cli/TEMPLATES.md", 0644},
      {"share/doc/uvovez-cli/copyright", 0644},
      {"share/doc/uvovez-cli/changelog.gz", 0644},
      {"share/lintian/overrides/uvovez-cli", 0644},
      {"share/bash-completion/completions/uvovez-cli", 0644},
      {"share/zsh/vendor-completions/_uvovez-cli", 0644},
      {"share/fish/vendor_completions.d/uvovez-cli.fish", 0644},
  };
}

std::vector<std::string> Packages() {
#ifdef UVOVEZ_WITH_GUI
  return {kCliPackage, kDesktopPackage};
#else
  return {kCliPackage};
#endif
}

// make install installs both packages' files; under a prefix other than /usr the zsh
// completion goes where zsh looks there.
std::map<std::string, unsigned> ExpectedFiles() {
  std::map<std::string, unsigned> files;
  for (const std::string& package : Packages()) files.merge(PackageFiles(package));
  auto zsh = files.extract("share/zsh/vendor-completions/_uvovez-cli");
  zsh.key() = "share/zsh/site-functions/_uvovez-cli";
  files.insert(std::move(zsh));
  return files;
}

// Both directions at once, so one run names every missing and every stray file.
void ExpectSameFiles(const std::map<std::string, unsigned>& expected, const std::map<std::string, unsigned>& actual) {
  for (const auto& [path, mode] : expected) {
    SCOPED_TRACE(path);
    const auto found = actual.find(path);
    if (found == actual.end()) {
      ADD_FAILURE() << "missing";
      continue;
    }
    EXPECT_EQ(found->second, mode) << std::oct << "mode " << found->second;
  }
  for (const auto& [path, mode] : actual) EXPECT_TRUE(expected.count(path)) << "not expected: " << path;
}

// The manual page as text with roff's own spellings undone (\-, font changes, break points), so an
// option reads as the help text writes it.
std::string ManualSource(const fs::path& gzipped) {
  std::string text = Shell("zcat " + gzipped.string()).text;
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP]|\\:)"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

class InstallTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox = std::make_unique<Sandbox>();
    prefix = sandbox->PathOf("prefix");
    install = Shell("env -u DESTDIR " CMAKE_COMMAND " --install " UVOVEZ_BUILD_DIR " --prefix " + prefix + " 2>&1");
  }
  static void TearDownTestSuite() { sandbox.reset(); }
  void SetUp() override { ASSERT_EQ(install.status, 0) << install.text; }

  static fs::path Installed(const std::string& relative) { return fs::path(prefix) / relative; }

  static inline std::unique_ptr<Sandbox> sandbox;
  static inline std::string prefix;
  static inline Output install;
};

TEST_F(InstallTree, HoldsEveryFileWithItsModeAndNothingElse) {
  ExpectSameFiles(ExpectedFiles(), FileModes(prefix));
}

// A unit or a page made for another prefix would send systemd or the reader elsewhere.
TEST_F(InstallTree, UnitsAndManualPagesNameThisPrefix) {
  const std::string service = ReadText(Installed("lib/systemd/system/uvovez-fingerd.service"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(service, m, std::regex(R"(\nExecStart=(\S+) daemon )")));
  EXPECT_EQ(m[1].str(), Installed("bin/uvovez-cli").string());
  ASSERT_TRUE(std::regex_search(service, m,
                                std::regex(R"(\nExecStartPre=\S+ -n --preserve=mode ([^\n]*) %E/uvovez-fingerd/\n)")));
  std::istringstream samples(m[1].str());
  for (std::string sample; samples >> sample;) EXPECT_TRUE(fs::exists(sample)) << sample;
  EXPECT_NE(ReadText(Installed("lib/systemd/system/uvovez-fingerd.socket")).find("\nListenStream=79\nBindIPv6Only=both\n"),
            std::string::npos);

  for (const auto& [page, mode] : FileModes(Installed("share/man"))) {
    SCOPED_TRACE(page);
    const std::string source = ManualSource(Installed("share/man/" + page));
    EXPECT_FALSE(std::regex_search(source, std::regex("@[A-Z_]+@"))) << "a placeholder left";
    EXPECT_NE(source.find(Installed("share/uvovez/fng").string()), std::string::npos);
  }
  EXPECT_NE(ManualSource(Installed("share/man/man1/uvovez-cli.1.gz"))
                .find(Installed("lib/systemd/system").string() + "/uvovez-fingerd.socket"),
            std::string::npos)
      << "the manual names where the units are";
}

TEST_F(InstallTree, UnitsPassSystemdVerification) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string units = Installed("lib/systemd/system").string();
  const Output verify = Shell("systemd-analyze verify --man=no " + units + "/uvovez-fingerd.socket " + units +
                              "/uvovez-fingerd.service 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.text;
  EXPECT_EQ(verify.text, "");
  // The templates as instances of them (systemd's own names for the service's hold colons,
  // which systemd-analyze takes for something else).
  Sandbox instances;
  fs::copy_file(units + "/uvovez-fingerd@.socket", instances.PathOf("uvovez-fingerd@79.socket"));
  fs::copy_file(units + "/uvovez-fingerd@.service", instances.PathOf("uvovez-fingerd@0.service"));
  // The socket's check looks for the template the connections' services come from.
  fs::copy_file(units + "/uvovez-fingerd@.service", instances.PathOf("uvovez-fingerd@.service"));
  const Output instance = Shell("cd " + instances.Path() + " && systemd-analyze verify --man=no \"$PWD/uvovez-fingerd@79.socket\" " +
                                "\"$PWD/uvovez-fingerd@0.service\" 2>&1");
  EXPECT_EQ(instance.status, 0) << instance.text;
  EXPECT_EQ(instance.text, "");
}

#ifdef UVOVEZ_WITH_GUI
// The size a PNG says it has, from its header.
std::pair<int, int> PngSize(const fs::path& path) {
  const std::string bytes = ReadText(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto word = [&](size_t at) {
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return {word(16), word(20)};
}

TEST_F(InstallTree, DesktopEntryStartsTheInstalledProgramWithItsIcon) {
  const fs::path entry = Installed("share/applications/uvovez.desktop");
  const std::string text = ReadText(entry);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\nExec=([^ \n]+))")));
  EXPECT_EQ(::access(Installed("bin/" + m[1].str()).c_str(), X_OK), 0) << m[1];
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\nIcon=([^\n]+))")));
  const std::string icon = m[1];
  for (int size : {32, 64, 256}) {
    SCOPED_TRACE(size);
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(PngSize(Installed("share/icons/hicolor/" + dir + "/apps/" + icon + ".png")), std::make_pair(size, size));
  }
  EXPECT_NE(ReadText(Installed("share/icons/hicolor/scalable/apps/" + icon + ".svg")).find("<svg"), std::string::npos);

  if (!HaveProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  const Output validate = Shell("desktop-file-validate " + entry.string() + " 2>&1");
  EXPECT_EQ(validate.status, 0) << validate.text;
  EXPECT_EQ(validate.text, "");
}
#endif

TEST_F(InstallTree, ManualPagesRenderWithoutWarnings) {
  if (!HaveProgram("groff")) GTEST_SKIP() << "groff is not installed";
  for (const auto& [path, mode] : FileModes(Installed("share/man"))) {
    SCOPED_TRACE(path);
    const Output render = Shell("zcat " + Installed("share/man/" + path).string() +
                                " | groff -man -Tutf8 -ww -z 2>&1; echo status $?");
    EXPECT_EQ(render.text, "status 0\n");
  }
}

// What the generator writes from docs/TEMPLATES.md: every heading, every row of every table
// and every line of every example block, so a form of Markdown it drops shows up here.
TEST_F(InstallTree, ResponseFileManualCarriesAllOfTemplatesMd) {
  if (!HaveProgram("groff")) GTEST_SKIP() << "groff is not installed";
  const std::string page = Installed("share/man/man5/uvovez-fng.5.gz").string();
  std::string rendered = Shell("zcat " + page + " | groff -man -Tascii -P-cbou 2>/dev/null").text;
  std::ifstream markdown(UVOVEZ_SOURCE_DIR "/docs/TEMPLATES.md");
  ASSERT_TRUE(markdown);
  bool inBlock = false;
  int checked = 0;
  for (std::string line; std::getline(markdown, line);) {
    SCOPED_TRACE(line);
    std::string wanted;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
    } else if (inBlock) {
      wanted = line;
    } else if (line.rfind("## ", 0) == 0) {
      wanted = line.substr(3);
      for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (line.rfind("| ", 0) == 0 && line.find("---") == std::string::npos) {
      wanted = std::regex_replace(line.substr(2, line.find(" | ", 1) - 2), std::regex("`"), "");
    }
    if (wanted.empty() || wanted == "escape" || wanted == "code" || wanted == "name") continue;
    ++checked;
    EXPECT_NE(rendered.find(wanted), std::string::npos);
  }
  EXPECT_GT(checked, 40);
}

// Option tokens as a usage text writes them: -p, --workers, --auto-finger.
std::set<std::string> OptionsIn(const std::string& help) {
  std::set<std::string> options;
  static const std::regex option(R"((^|[\s\[(|,])(--?[A-Za-z][A-Za-z0-9-]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2]);
  }
  return options;
}

bool MentionsOption(const std::string& text, const std::string& option) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9-])" + option + "([^A-Za-z0-9-]|$)"));
}

// The item tags (the line after .TP or .TQ) of a part of uvovez-cli(1): a command's
// sections (from each .SS heading to the next heading), or a whole .SH section. A synopsis
// naming an option does not count as describing it.
std::string OptionTags(const std::string& manual, const std::string& heading) {
  std::string tags;
  for (size_t start = manual.find("\n" + heading); start != std::string::npos;
       start = manual.find("\n" + heading, start + 1)) {
    const size_t end = manual.find("\n.S", start + 1);
    std::istringstream section(manual.substr(start, end == std::string::npos ? std::string::npos : end - start));
    bool tagNext = false;
    for (std::string line; std::getline(section, line);) {
      if (tagNext) tags += line + "\n";
      tagNext = line == ".TP" || line == ".TQ";
    }
  }
  return tags;
}

// Parsed from the help texts, not listed here, so a new option or command is caught too.
TEST_F(InstallTree, CommandLineManualNamesEveryCommandAndOptionOfTheHelp) {
  const std::string cli = Installed("bin/uvovez-cli").string();
  const std::string manual = ManualSource(Installed("share/man/man1/uvovez-cli.1.gz"));
  const Output help = Shell(cli + " --help 2>&1");
  std::set<std::string> commands;
  // A command's line is indented two blanks; its wrapped description, further.
  static const std::regex commandLine(R"(\n {2}([a-z][a-z-]*)\s)");
  const size_t listed = help.text.find("ommands");
  ASSERT_NE(listed, std::string::npos) << help.text;
  const std::string list = help.text.substr(listed, help.text.find("\n\n", listed) - listed);
  for (auto it = std::sregex_iterator(list.begin(), list.end(), commandLine); it != std::sregex_iterator(); ++it) {
    commands.insert((*it)[1]);
  }
  ASSERT_GE(commands.size(), 6u) << help.text;
  const std::string generalTags = OptionTags(manual, ".SH OPTIONS");
  for (const std::string& option : OptionsIn(help.text)) {
    EXPECT_TRUE(MentionsOption(generalTags, option)) << "uvovez-cli " << option;
  }
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_NE(manual.find("\n.SS \"" + command), std::string::npos) << "no section for the command";
    const std::string tags = OptionTags(manual, ".SS \"" + command);
    const Output usage = Shell(cli + " " + command + " --help 2>&1 </dev/null");
    if (usage.text.find("sage") == std::string::npos) continue;  // demo takes no options
    for (const std::string& option : OptionsIn(usage.text)) {
      if (option == "--help" || option == "-h") continue;
      EXPECT_TRUE(MentionsOption(tags, option)) << command << " " << option;
    }
  }
}

// Both pages list the settings from the program's table of keys: a key missing there, or a
// page that lost its list, would leave a setting undocumented.
TEST_F(InstallTree, BothManualsListEverySettingUnderItsSection) {
  for (const auto& [page, mode] : FileModes(Installed("share/man/man1"))) {
    SCOPED_TRACE(page);
    const std::string manual = ManualSource(Installed("share/man/man1/" + page));
    const size_t start = manual.find("\n.SH SETTINGS\n");
    ASSERT_NE(start, std::string::npos);
    const std::string settings = manual.substr(start, manual.find("\n.SH ", start + 1) - start);
    for (const settings::AnyKey& key : settings::kAllKeys) {
      const auto [section, name] = std::visit([](auto* k) { return std::pair{k->section, k->name}; }, key);
      SCOPED_TRACE(std::string(section) + " " + name);
      const size_t heading = settings.find(std::string("section [") + section + "]");
      ASSERT_NE(heading, std::string::npos);
      EXPECT_NE(settings.find(std::string("\n.TP\n.B \"") + name + "\"\n", heading), std::string::npos);
    }
  }
}

// The packages: made by CPack from this build, once, and unpacked as dpkg would.
class DebianPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox = std::make_unique<Sandbox>();
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"}) {
      if (!HaveProgram(tool)) missingTool = tool;
    }
    if (!missingTool.empty()) return;
    make = Shell("env -u DESTDIR " CPACK_COMMAND " -G DEB --config " UVOVEZ_BUILD_DIR "/CPackConfig.cmake -B " +
                 sandbox->Path() + " 2>&1");
    for (const std::string& package : Packages()) {
      Shell("dpkg-deb -x " + Deb(package).string() + " " + Root(package));
    }
  }
  static void TearDownTestSuite() { sandbox.reset(); }
  void SetUp() override {
    if (!missingTool.empty()) GTEST_SKIP() << missingTool << " is not installed (dpkg-dev)";
    ASSERT_EQ(make.status, 0) << make.text;
    for (const std::string& package : Packages()) ASSERT_TRUE(fs::exists(Deb(package))) << package << make.text;
  }

  static fs::path Deb(const std::string& package) {
    static const std::string architecture = Shell("dpkg --print-architecture").text;
    return sandbox->PathOf(package + "_" UVOVEZ_VERSION "_" + architecture.substr(0, architecture.find('\n')) + ".deb");
  }
  static std::string Root(const std::string& package) { return sandbox->PathOf("root-" + package); }
  static std::string Field(const std::string& package, const std::string& field) {
    const std::string value = Shell("dpkg-deb -f " + Deb(package).string() + " " + field).text;
    return value.substr(0, value.find_last_not_of('\n') + 1);
  }

  static inline std::unique_ptr<Sandbox> sandbox;
  static inline std::string missingTool;
  static inline Output make;
};

// Each package holds its own files, under /usr but for the configuration in /etc, which
// dpkg keeps as the administrator's: none of the desktop program's in the headless one.
TEST_F(DebianPackages, EachHoldsItsOwnFilesAndNoOther) {
  for (const std::string& package : Packages()) {
    SCOPED_TRACE(package);
    std::map<std::string, unsigned> expected;
    for (const auto& [path, mode] : PackageFiles(package)) {
      expected[path.starts_with("etc/") ? path : "usr/" + path] = mode;
    }
    ExpectSameFiles(expected, FileModes(Root(package)));
  }
  EXPECT_EQ(Shell("dpkg-deb -I " + Deb(kCliPackage).string() + " conffiles").text, "/etc/logrotate.d/uvovez-fingerd\n");
  EXPECT_NE(ReadText(Root(kCliPackage) + "/usr/lib/systemd/system/uvovez-fingerd.service")
                .find("\nExecStart=/usr/bin/uvovez-cli daemon "),
            std::string::npos);
  // The daemon's maintainer scripts go with its units.
  for (const std::string& package : Packages()) {
    EXPECT_EQ(Shell("dpkg-deb --ctrl-tarfile " + Deb(package).string() + " | tar -t | sort | tr '\\n' ' '").text,
              package == kCliPackage ? "./conffiles ./control ./md5sums ./postinst ./postrm ./prerm "
                                     : "./control ./md5sums ")
        << package;
  }
}

// A server installs uvovez-cli without Qt; the desktop program brings exactly its own tool.
// Only one finger server at a time (port 79), and an upgrade from the single package of
// 0.98 hands its files over.
TEST_F(DebianPackages, DeclareTheirDependenciesAndTheFingerServer) {
  const std::string depends = Field(kCliPackage, "Depends");
  for (const char* library : {"libc6 ", "libc-ares2 ", "libstdc++6 "}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << depends;
  }
  EXPECT_FALSE(std::regex_search(depends, std::regex("libqt|libx|libgl|uvovez"))) << depends;
  EXPECT_EQ(Field(kCliPackage, "Provides"), "finger-server");
  EXPECT_NE((", " + Field(kCliPackage, "Conflicts") + ",").find(", finger-server,"), std::string::npos);
  for (const char* field : {"Replaces", "Breaks"}) {
    SCOPED_TRACE(field);
    std::smatch bound;
    const std::string value = Field(kCliPackage, field);
    ASSERT_TRUE(std::regex_match(value, bound, std::regex(R"(uvovez \(<< ([0-9.]+)\))"))) << value;
    EXPECT_EQ(Shell("dpkg --compare-versions " + bound[1].str() + " gt 0.98 && dpkg --compare-versions " +
                    bound[1].str() + " le " UVOVEZ_VERSION).status,
              0)
        << "the bound must take in 0.98 and leave out this version";
  }
  for (const std::string& package : Packages()) {
    EXPECT_EQ(Field(package, "Section"), "net") << package;
    EXPECT_EQ(Field(package, "Source"), "uvovez") << package;
  }
#ifdef UVOVEZ_WITH_GUI
  const std::string desktop = Field(kDesktopPackage, "Depends");
  EXPECT_TRUE(desktop.starts_with("uvovez-cli (= " UVOVEZ_VERSION "), ")) << desktop;
  EXPECT_NE(desktop.find("libqt6widgets6 "), std::string::npos) << desktop;
  EXPECT_EQ(Field(kDesktopPackage, "Conflicts"), "");
#endif
}

// The licence paragraph of a machine-readable copyright file, as plain text again.
std::string LicenceText(const std::string& copyright, const std::string& name) {
  const size_t start = copyright.find("\n\nLicense: " + name + "\n");
  if (start == std::string::npos) return "";
  std::string text;
  std::istringstream lines(copyright.substr(start + 2));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with(" ")) text += (line == " ." ? "" : line.substr(1)) + "\n";
  return text;
}

// A gzip header that names no file and no time, as Debian wants (gzip -n).
bool GzipWithoutNameOrTime(const fs::path& path) {
  const std::string bytes = ReadText(path);
  return bytes.size() > 10 && bytes.compare(0, 2, "\x1f\x8b") == 0 && (bytes[3] & 0x08) == 0 &&
         bytes.compare(4, 4, std::string(4, '\0')) == 0;
}

// Each package's copyright file carries LICENSE itself, and the headless one the notice of the
// parser built into it; the changelog is this version's, in Debian's form, and in NEWS.md.
TEST_F(DebianPackages, CarryCopyrightAndChangelogOfThisVersion) {
  const std::string licence = ReadText(UVOVEZ_SOURCE_DIR "/LICENSE");
  const size_t body = licence.find("\n\nPermission");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(licence.starts_with("MIT License\n\nCopyright (c) 2026 the uvovez authors\n\n"));
  for (const std::string& package : Packages()) {
    SCOPED_TRACE(package);
    const std::string doc = Root(package) + "/usr/share/doc/" + package;
    const std::string copyright = ReadText(doc + "/copyright");
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_NE(copyright.find("\n\nFiles: *\nCopyright: 2026 the uvovez authors\nLicense: Expat\n"), std::string::npos);
    EXPECT_EQ(LicenceText(copyright, "Expat"), licence.substr(body + 2));
    EXPECT_EQ(copyright.find("CLI11") != std::string::npos, package == kCliPackage);

    EXPECT_TRUE(GzipWithoutNameOrTime(doc + "/changelog.gz"));
    const Output version = Shell("zcat " + doc + "/changelog.gz | dpkg-parsechangelog -l - -S Version 2>&1");
    EXPECT_EQ(version.text, UVOVEZ_VERSION "\n");
  }
  EXPECT_NE(ReadText(UVOVEZ_SOURCE_DIR "/NEWS.md").find("\n## " UVOVEZ_VERSION "\n"), std::string::npos);
}

// What a Debian maintainer runs on a package; what it reports by design is overridden in
// the package, with the reason, so anything it still says is new.
TEST_F(DebianPackages, PassLintian) {
  if (!HaveProgram("lintian")) GTEST_SKIP() << "lintian is not installed";
  std::string debs;
  for (const std::string& package : Packages()) debs += " " + Deb(package).string();
  const std::string report = sandbox->PathOf("lintian.txt");
  const Output lint = Shell("lintian --fail-on error,warning" + debs + " >" + report + " 2>&1; status=$?; " +
                            "grep -v '^running with root privileges' " + report + "; exit $status");
  EXPECT_EQ(lint.status, 0) << lint.text;
  EXPECT_FALSE(std::regex_search(lint.text, std::regex("(^|\n)[EW]: "))) << lint.text;
}

}  // namespace
}  // namespace uvovez
