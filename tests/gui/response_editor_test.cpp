#include "gui/response_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "daemon/preview.h"
#include "gui/main_window_fixture.h"
#include "gui/response_highlighter.h"
#include "platform/replace_file.h"
#include "support/child_process.h"

namespace uvovez::gui {
namespace {

using namespace testing_support;
using namespace std::string_literals;

// The editor works in the directory the daemon answers from: the working one.
class ResponseEditorTest : public MainWindowTest {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    before = here;
    ASSERT_EQ(::chdir(files.Path().c_str()), 0);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ASSERT_EQ(::chdir(before.c_str()), 0);
  }
  ResponseEditor* OpenEditor() {
    Open();
    window->MenuAction(resources::kCmResponseFiles)->trigger();
    ResponseEditor* editor = window->ResponseFilesView();
    EXPECT_NE(editor, nullptr);
    return editor;
  }
  // Types at the end of the text, then waits out the debounce for the expansion it makes.
  void TypeAtEnd(ResponseEditor& editor, const QString& text) {
    editor.Editor()->moveCursor(QTextCursor::End);
    const int expansions = editor.Expansions();
    QTest::keyClicks(editor.Editor(), text);
    EXPECT_EQ(editor.Expansions(), expansions) << "expanded before the typing paused";
    ASSERT_TRUE(WaitFor([&] { return editor.Expansions() > expansions; })) << "no expansion after the edit";
  }
  std::string Expanded(const std::string& file, const std::vector<std::string>& options) {
    testing::ChildRun run;
    run.argv = {UVOVEZ_CLI_PATH, "expand", file};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    const testing::ChildOutcome outcome = testing::RunChild(run, 20000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  }
  static QString Visible(const std::string& reply) {
    std::string text;
    for (const daemon::VisiblePiece& piece : daemon::VisibleReply(reply)) text += piece.text;
    return QString::fromStdString(text);
  }

  testing::Sandbox files;
  std::string before;
};

// The menu item opens the editor on the daemon's files; an edit shows, once the typing
// pauses, the bytes expand gives for the text once saved, control bytes made visible; the
// saved file is what the running daemon answers with at its next request.
TEST_F(ResponseEditorTest, AnEditPreviewsWhatExpandAndTheDaemonGive) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nDAEMON=1\nDAEMONPORT=0\nDAEMONADDR=127.0.0.1\n");
  files.WriteFile("joe.fng", "Hello %r\n");
  files.WriteFile("head.fng", "[head of %e]\\a");
  files.WriteFile("notes.txt", "no response file");
  ResponseEditor* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(window->MenuAction(resources::kCmResponseFiles)->text(), "&Response Files...");
  QStringList listed;
  for (int i = 0; i < editor->FileList()->count(); ++i) listed << editor->FileList()->item(i)->text();
  EXPECT_EQ(listed, QStringList({"head.fng", "joe.fng"}));

  ASSERT_TRUE(editor->OpenFile("joe.fng"));
  editor->RequestField()->setText("/W joe");
  TypeAtEnd(*editor, "\\ihead.fng!\\t%?VERBOSE:long:short:\\000");
  // The text is not saved yet: what expand gives for it comes from a copy.
  ASSERT_EQ(platform::ReplaceFileAtomically(files.PathOf("copy.fng"), editor->Text().bytes), "");
  const std::string expected = Expanded("copy.fng", {"--request", "/W joe", "--crlf"});
  EXPECT_EQ(expected, "Hello joe\r\n[head of /W joe]\a\tlong\0"s);
  EXPECT_EQ(editor->PreviewBytes(), expected);
  EXPECT_EQ(editor->Preview()->toPlainText().toStdString(), Visible(expected).toStdString());
  EXPECT_EQ(editor->ByteCount()->text().toStdString(), std::to_string(expected.size()) + " bytes");

  editor->LineEndBox()->setCurrentIndex(1);
  ASSERT_TRUE(WaitFor([&] { return editor->PreviewBytes() == Expanded("copy.fng", {"--request", "/W joe"}); }));

  ASSERT_TRUE(editor->Save());
  EXPECT_EQ(files.ReadFile("joe.fng"), files.ReadFile("copy.fng"));
  ASSERT_NE(window->Engine().Daemon(), nullptr);
  window->RunQuery("joe@127.0.0.1:" + std::to_string(window->Engine().Daemon()->Port()));
  EXPECT_TRUE(WaitFor([&] { return window->ResultView()->toPlainText().contains("Hello joe\n[head of joe]^G\tshort"); }))
      << window->ResultView()->toPlainText().toStdString() << "|" << window->StatusText()->text().toStdString();
}

// What the interpreter takes otherwise than meant is marked where it stands, with a tool
// tip saying what becomes of it, and listed with what the expansion passed over.
TEST_F(ResponseEditorTest, InvalidConstructsAreMarkedAndListed) {
  files.WriteFile("joe.fng", "C:\\WINDOWS\n\\imissing.fng!\n");
  ResponseEditor* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->OpenFile("joe.fng"));
  const int backslash = 2;
  EXPECT_NE(editor->Highlighter()->ProblemAt(backslash).indexOf("byte 0"), -1);
  EXPECT_TRUE(editor->Highlighter()->ProblemAt(0).isEmpty());
  const QTextBlock first = editor->Editor()->document()->firstBlock();
  bool underlined = false;
  for (const QTextLayout::FormatRange& range : first.layout()->formats()) {
    underlined |= range.start <= backslash && backslash < range.start + range.length &&
                  range.format.underlineStyle() == QTextCharFormat::WaveUnderline;
  }
  EXPECT_TRUE(underlined);
  ASSERT_EQ(editor->Problems()->count(), 2);
  EXPECT_TRUE(editor->Problems()->item(0)->text().startsWith("line 1, column 3: "));
  EXPECT_EQ(editor->Problems()->item(1)->text().toStdString(), "line 2, column 15: missing.fng cannot be read: nothing included");
}

// A reply that reaches MAXRESPONSE shows where it was cut, as the daemon cuts it.
TEST_F(ResponseEditorTest, ACutReplyIsMarked) {
  config.WriteFile("DIZOVODA.INI", "[SETUP]\nMAXRESPONSE=16\n");
  files.WriteFile("joe.fng", "0123456789");
  ResponseEditor* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->OpenFile("joe.fng"));
  EXPECT_EQ(editor->ByteCount()->text().toStdString(), "10 bytes");
  TypeAtEnd(*editor, "abcdefghij");
  EXPECT_EQ(editor->PreviewBytes(), "0123456789abcdef");
  ASSERT_TRUE(editor->Save());
  EXPECT_EQ(Expanded("joe.fng", {"--crlf"}), editor->PreviewBytes());
  EXPECT_EQ(editor->Preview()->toPlainText().toStdString(), "0123456789abcdef\n[cut here: MAXRESPONSE is 16 bytes]");
  EXPECT_EQ(editor->ByteCount()->text().toStdString(), "16 bytes, cut at MAXRESPONSE (16)");
}

// Opening and saving gives the file's bytes back, whatever its line ends and encoding, and
// the preview reads the bytes the file holds.
TEST_F(ResponseEditorTest, SavingUnchangedGivesTheSameBytes) {
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"lf", "one\ntwo\n"},
      {"crlf", "one\r\ntwo\r\n%?CRLF:a:b:\r\n"},
      {"mixed", "one\r\ntwo\nthree\rfour\n"},
      {"latin1", "gr\xFC\xDF \xA0 \xFF\n"},
      {"utf8", "gr\xC3\xBC\xC3\x9F\xC2\xA0 \xE2\x80\xA8 \xF0\x9F\x98\x80\n"},
      {"no line end", "\\065%r"},
  };
  for (const auto& row : rows) files.WriteFile(std::string(row.name) + ".fng", row.bytes);
  ResponseEditor* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(editor->OpenFile(QString(row.name) + ".fng"));
    EXPECT_EQ(editor->Text().bytes, row.bytes);
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(files.ReadFile(std::string(row.name) + ".fng"), row.bytes);
    EXPECT_EQ(editor->PreviewBytes(), Expanded(std::string(row.name) + ".fng", {"--crlf"}));
  }
}

}  // namespace
}  // namespace uvovez::gui
