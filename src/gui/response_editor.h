// The response file editor: the daemon's .fng files, one of them in an editor coloured by
// the language's constructs, and beside it the reply the daemon would send for a request
// the user sets, expanded again shortly after every edit by the daemon's own interpreter.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

namespace uvovez::gui {

class ResponseHighlighter;

// An editor's text as the file's bytes, and for each byte the character it came from.
struct EncodedText {
  std::string bytes;
  std::vector<int> charAt;  // one a byte, and one for the end
  int unencodable = -1;     // the first character the file's encoding cannot hold
};

class ResponseEditor : public QWidget {
  Q_OBJECT

 public:
  // Quiet time after an edit before the preview is made again.
  static constexpr int kDebounceMilliseconds = 250;

  // directory: the daemon's, whose files the requests name.
  explicit ResponseEditor(QString directory, QWidget* parent = nullptr);

  // Lists the directory's response files again, keeping the one open.
  void ListFiles();
  // Opens a file of the directory by name, leaving unsaved changes behind unasked.
  bool OpenFile(const QString& name);
  // Writes the text over the file as a whole; false, with the reason shown, when it cannot.
  bool Save();
  void Revert();
  // The file's bytes as the editor holds them now.
  EncodedText Text() const;

  const QString& Directory() const { return directory; }
  const QString& FileName() const { return fileName; }
  QListWidget* FileList() const { return files; }
  QPlainTextEdit* Editor() const { return editor; }
  QPlainTextEdit* Preview() const { return preview; }
  QLineEdit* RequestField() const { return requestField; }
  QLineEdit* PeerField() const { return peerField; }
  QComboBox* LineEndBox() const { return lineEndBox; }
  QLabel* ByteCount() const { return byteCount; }
  QLabel* StatusLine() const { return status; }
  QListWidget* Problems() const { return problems; }
  ResponseHighlighter* Highlighter() const { return highlighter; }
  // The reply the preview shows, byte for byte.
  const std::string& PreviewBytes() const { return previewBytes; }
  // Made once for each expansion, so a test can wait for the next.
  int Expansions() const { return expansions; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void TextEdited();
  void Expand();
  void ShowReply(const std::string& reply, bool cut, std::size_t limit);
  void ListProblems(const EncodedText& text, const std::vector<std::pair<std::size_t, QString>>& found);
  void Choose(QListWidgetItem* item);
  void NewFile();
  // True when there is nothing unsaved, or the user chose what becomes of it.
  bool SettleChanges();
  void SetStatus(const QString& text, bool problem);

  QString directory;
  QString fileName;
  bool latin1 = false;     // the file's bytes are not UTF-8: each is a character
  bool crlfLines = false;  // its lines end in CR LF, which the editor shows as line breaks
  bool shownCr = false;    // it holds CRs that end no CR LF line: each is shown as a mark
  std::string previewBytes;
  int expansions = 0;

  QListWidget* files = nullptr;
  QPlainTextEdit* editor = nullptr;
  ResponseHighlighter* highlighter = nullptr;
  QListWidget* problems = nullptr;
  QLineEdit* requestField = nullptr;
  QLineEdit* peerField = nullptr;
  QComboBox* lineEndBox = nullptr;
  QPlainTextEdit* preview = nullptr;
  QLabel* byteCount = nullptr;
  QLabel* status = nullptr;
  QTimer debounce;
};

}  // namespace uvovez::gui
