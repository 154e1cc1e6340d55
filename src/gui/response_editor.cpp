/*
 * Turns a response file's bytes into editor text and back, and maps the byte offsets found in them
 * to character positions. OpenFile works out latin1, crlfLines and shownCr from the bytes, and
 * Encode applies them in reverse for saving, colouring and previewing, so they must be set before
 * the editor's text is. An edit recolours at once through TextEdited and starts the debounce
 * timer; when that runs out, Expand renews the reply and the problem list. The request fields only
 * start the timer. Choosing another file, making one and closing the window pass through
 * SettleChanges first; Revert does not.
 */
#include "gui/response_editor.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QSplitter>
#include <QTextBlock>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/json_lines.h"
#include "daemon/preview.h"
#include "gui/fixed_font.h"
#include "gui/qt_desktop.h"
#include "gui/response_highlighter.h"
#include "platform/replace_file.h"
#include "templates/syntax.h"

namespace uvovez::gui {

namespace {

// The lead byte tells the length and each following byte carries six bits: U+20AC gives E2 82 AC.
// A lone surrogate must not come here, as it has no UTF-8 form; Encode replaces it first.
void AppendUtf8(std::string& bytes, char32_t code) {
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The document would take a CR for a line break; in a file whose line ends are not all
// CR LF each CR is shown as this, and saved as the CR it stands for.
constexpr char16_t kShownCr = 0x240D;

// Goes through the UTF-16 text one code point at a time, noting for each byte the index it came
// from. With crlf and UTF-8, "é" and a line break give C3 A9 0D 0A and charAt 0, 0, 1, 1, 2, the
// last being the end. A character Latin-1 lacks adds no byte; only the first such index is kept.
EncodedText Encode(const QString& text, bool latin1, bool crlf, bool shownCr) {
  EncodedText encoded;
  const int size = static_cast<int>(text.size());
  for (int i = 0; i < size;) {
    const QChar c = text[i];
    const bool pair = c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate();
    // The document ends its paragraphs with U+2029 in its raw text.
    char32_t code = pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode();
    if (code == 0x2029) code = '\n';
    // Half a surrogate pair becomes the replacement character, which in a Latin-1 file counts as
    // unencodable.
    if (!pair && c.isSurrogate()) code = 0xFFFD;
    if (shownCr && code == kShownCr) code = '\r';
    const std::size_t before = encoded.bytes.size();
    // OpenFile sets shownCr only when crlfLines is false, so a CR restored above never meets this
    // added one.
    if (code == '\n' && crlf) encoded.bytes += '\r';
    if (!latin1) {
      AppendUtf8(encoded.bytes, code);
    } else if (code <= 0xFF) {
      encoded.bytes += static_cast<char>(code);
    } else if (encoded.unencodable < 0) {
      encoded.unencodable = i;
    }
    // One entry for each byte just added: up to four for a character, two for a CR LF, none for an
    // unencodable one.
    encoded.charAt.insert(encoded.charAt.end(), encoded.bytes.size() - before, i);
    i += pair ? 2 : 1;
  }
  encoded.charAt.push_back(size);
  return encoded;
}

// An offset past the last byte gives the end of the text. charAt must not be empty; Encode gives
// it at least the end entry.
int CharOf(const EncodedText& text, std::size_t byte) {
  return text.charAt[std::min(byte, text.charAt.size() - 1)];
}

// Where a problem's list item keeps its character position, for the jump when it is activated.
constexpr int kPositionRole = Qt::UserRole;

}  // namespace

// The signals are connected after BuildLayout, which makes their senders. ListFiles selects
// nothing here, since no file is open yet, so the first one is opened by name.
ResponseEditor::ResponseEditor(QString directoryName, QWidget* parent)
    : QWidget(parent, Qt::Window), directory(std::move(directoryName)) {
  setWindowTitle(QStringLiteral("Response Files - %1").arg(directory));
  BuildLayout();
  debounce.setSingleShot(true);
  debounce.setInterval(kDebounceMilliseconds);
  connect(&debounce, &QTimer::timeout, this, &ResponseEditor::Expand);
  connect(editor, &QPlainTextEdit::textChanged, this, &ResponseEditor::TextEdited);
  for (QLineEdit* field : {requestField, peerField}) {
    connect(field, &QLineEdit::textChanged, this, [this] { debounce.start(); });
  }
  connect(lineEndBox, &QComboBox::currentIndexChanged, this, [this] { debounce.start(); });
  ListFiles();
  if (files->count() > 0) OpenFile(files->item(0)->text());
}

void ResponseEditor::BuildLayout() {
  files = new QListWidget;
  auto* newButton = new QPushButton(tr("&New..."));
  auto* saveButton = new QPushButton(tr("&Save"));
  auto* revertButton = new QPushButton(tr("Re&vert"));
  saveButton->setShortcut(QKeySequence::Save);
  connect(newButton, &QPushButton::clicked, this, &ResponseEditor::NewFile);
  connect(saveButton, &QPushButton::clicked, this, &ResponseEditor::Save);
  connect(revertButton, &QPushButton::clicked, this, &ResponseEditor::Revert);
  connect(files, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { Choose(item); });
  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->addWidget(new QLabel(directory));
  leftLayout->addWidget(files);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {newButton, saveButton, revertButton}) buttons->addWidget(button);
  leftLayout->addLayout(buttons);

  editor = new QPlainTextEdit;
  editor->setFont(FixedPitchFont());
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tooltip events reach the viewport, not the editor itself, so the filter sits there.
  editor->viewport()->installEventFilter(this);
  highlighter = new ResponseHighlighter(editor->document());
  problems = new QListWidget;
  problems->setMaximumHeight(120);
  connect(problems, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    QTextCursor cursor = editor->textCursor();
    // The position counts characters of the whole document, as ListProblems stored it.
    cursor.setPosition(item->data(kPositionRole).toInt());
    editor->setTextCursor(cursor);
    editor->setFocus();
  });
  auto* middle = new QSplitter(Qt::Vertical);
  middle->addWidget(editor);
  middle->addWidget(problems);

  requestField = new QLineEdit;
  peerField = new QLineEdit(QStringLiteral("127.0.0.1"));
  lineEndBox = new QComboBox;
  // The order matters: Expand takes index 0 for CR LF.
  lineEndBox->addItems({tr("CR LF"), tr("LF")});
  preview = new QPlainTextEdit;
  preview->setReadOnly(true);
  preview->setFont(FixedPitchFont());
  preview->setLineWrapMode(QPlainTextEdit::NoWrap);
  byteCount = new QLabel;
  auto* right = new QWidget;
  auto* form = new QFormLayout(right);
  form->addRow(tr("Re&quest:"), requestField);
  form->addRow(tr("&Peer:"), peerField);
  form->addRow(tr("&Line end:"), lineEndBox);
  form->addRow(preview);
  form->addRow(byteCount);

  auto* panes = new QSplitter;
  panes->addWidget(left);
  panes->addWidget(middle);
  panes->addWidget(right);
  panes->setStretchFactor(1, 3);
  panes->setStretchFactor(2, 2);
  status = new QLabel;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panes);
  layout->addWidget(status);
  resize(1100, 600);
}

// Signals are blocked because clearing and selecting would otherwise reach Choose and could open a
// file or ask about changes. If the open file is gone from the directory, no row is selected and
// its text stays in the editor.
void ResponseEditor::ListFiles() {
  const QSignalBlocker quiet(files);
  files->clear();
  const QStringList names = QDir(directory).entryList({QStringLiteral("*.fng")}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    files->addItem(name);
    if (name == fileName) files->setCurrentRow(files->count() - 1);
  }
}

// When the file cannot be opened, the former name, text and flags all stay as they were.
bool ResponseEditor::OpenFile(const QString& name) {
  QFile file(QDir(directory).filePath(name));
  if (!file.open(QIODevice::ReadOnly)) {
    SetStatus(tr("Cannot read %1: %2").arg(name, file.errorString()), true);
    return false;
  }
  const QByteArray bytes = file.readAll();
  std::string text = bytes.toStdString();
  // Bytes that are no UTF-8 are kept one for one as characters, so a save gives them back.
  latin1 = !app::IsValidUtf8(text);
  const std::size_t lines = std::count(text.begin(), text.end(), '\n');
  std::size_t crlf = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++crlf;
  // Only a file where every LF follows a CR counts. "a\r\nb\n" has two LFs and one CR LF, so it is
  // not one: its CR is shown as a mark and its line ends stay mixed on saving.
  crlfLines = lines > 0 && crlf == lines;
  shownCr = !crlfLines && text.find('\r') != std::string::npos;
  // The editor gets bare line breaks; Encode puts a CR before each again.
  if (crlfLines) {
    std::string stripped;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) stripped += text[i];
    }
    text = std::move(stripped);
  }
  fileName = name;
  {
    const QSignalBlocker quiet(files);
    const QList<QListWidgetItem*> found = files->findItems(name, Qt::MatchExactly);
    if (!found.isEmpty()) files->setCurrentItem(found.front());
  }
  QString shown = latin1 ? QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))
                         : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (shownCr) shown.replace(QLatin1Char('\r'), QChar(kShownCr));
  // This sets off TextEdited at once, which encodes the new text by the flags above; with the
  // former file's flags its bytes would be wrong.
  editor->setPlainText(shown);
  editor->document()->setModified(false);
  SetStatus(tr("%1: %2 bytes%3").arg(name).arg(bytes.size()).arg(latin1 ? tr(", not UTF-8: one character a byte") : ""),
            false);
  // Makes the preview now and stops the timer that the new text has just started.
  Expand();
  return true;
}

// The raw text is used because toPlainText would turn no-break spaces into plain ones and so
// change the file.
EncodedText ResponseEditor::Text() const {
  return Encode(editor->document()->toRawText(), latin1, crlfLines, shownCr);
}

bool ResponseEditor::Save() {
  if (fileName.isEmpty()) return false;
  const EncodedText text = Text();
  // Checked before anything is written, so the file on disk stays whole. The message counts from
  // one: index 4 is character 5.
  if (text.unencodable >= 0) {
    SetStatus(tr("Not saved: %1 holds bytes that are no UTF-8, and character %2 is not one byte")
                  .arg(fileName)
                  .arg(text.unencodable + 1),
              true);
    return false;
  }
  const std::string why = platform::ReplaceFileAtomically(QDir(directory).filePath(fileName).toStdString(), text.bytes);
  if (!why.empty()) {
    SetStatus(tr("Not saved: %1").arg(QString::fromStdString(why)), true);
    return false;
  }
  // Reached only after a successful write; after a failed one the text still counts as modified
  // and SettleChanges asks again.
  editor->document()->setModified(false);
  SetStatus(tr("Saved %1: %2 bytes; the daemon answers with it from its next request").arg(fileName).arg(text.bytes.size()),
            false);
  return true;
}

void ResponseEditor::Revert() {
  if (!fileName.isEmpty()) OpenFile(fileName);
}

// Runs on every change of the text. The syntax is read from the encoded bytes, so both ends of
// each span go through CharOf: a two-byte character inside a span makes it one shorter on screen.
void ResponseEditor::TextEdited() {
  const EncodedText text = Text();
  std::vector<TextSpan> spans;
  for (const templates::SyntaxSpan& span : templates::ReadSyntax(text.bytes)) {
    const int start = CharOf(text, span.start);
    spans.push_back({start, CharOf(text, span.start + span.length) - start, span.kind, QString::fromStdString(span.why)});
  }
  {
    // Colouring changes no text, but the document says it did.
    const QSignalBlocker quiet(editor);
    // Without the blocker, the recolouring would emit textChanged and enter TextEdited again.
    highlighter->SetSpans(std::move(spans));
  }
  debounce.start();
}

void ResponseEditor::Expand() {
  debounce.stop();
  TextEdited();
  // TextEdited has started the timer; left running, it would call Expand again every 250
  // milliseconds without an edit.
  debounce.stop();
  const EncodedText text = Text();
  daemon::PreviewRequest request;
  request.line = requestField->text().toStdString();
  request.peer = peerField->text().toStdString();
  request.crlf = lineEndBox->currentIndex() == 0;
  const templates::TracedReply traced = daemon::PreviewText(text.bytes, request, directory.toStdString());
  ShowReply(traced.reply, traced.cut, traced.limit);
  std::vector<std::pair<std::size_t, QString>> found;
  // The highlighter's spans are already in characters, while the interpreter's notes are in bytes
  // and need CharOf. Syntax problems come first in the list, then the notes, whatever their
  // positions.
  for (const TextSpan& span : highlighter->Spans()) {
    if (span.kind == templates::SpanKind::kInvalid) found.emplace_back(span.start, span.why);
  }
  for (const templates::ExpansionNote& note : traced.notes) {
    found.emplace_back(CharOf(text, note.at), QString::fromStdString(note.what));
  }
  ListProblems(text, found);
  // Counted last, so whoever sees the number change finds the reply and the problems renewed.
  ++expansions;
}

// previewBytes keeps the reply alone; the marks and the cut notice exist only in the view.
void ResponseEditor::ShowReply(const std::string& reply, bool cut, std::size_t limit) {
  previewBytes = reply;
  preview->clear();
  QTextCursor cursor(preview->document());
  QTextCharFormat plain;
  QTextCharFormat mark;
  mark.setForeground(QColor(0x00, 0x60, 0xc0));
  mark.setBackground(QColor(0xe8, 0xf0, 0xff));
  for (const daemon::VisiblePiece& piece : daemon::VisibleReply(reply)) {
    cursor.insertText(QString::fromUtf8(piece.text.data(), static_cast<qsizetype>(piece.text.size())),
                      piece.mark ? mark : plain);
  }
  QString count = reply.size() == 1 ? tr("1 byte") : tr("%1 bytes").arg(reply.size());
  if (cut) {
    QTextCharFormat cutMark;
    cutMark.setForeground(Qt::white);
    cutMark.setBackground(QColor(0xc0, 0x00, 0x00));
    // Puts the notice on a line of its own when the reply was cut in mid-line.
    if (!reply.empty() && reply.back() != '\n') cursor.insertText(QStringLiteral("\n"), plain);
    cursor.insertText(tr("[cut here: MAXRESPONSE is %1 bytes]").arg(limit), cutMark);
    count += tr(", cut at MAXRESPONSE (%1)").arg(limit);
  }
  byteCount->setText(count);
}

void ResponseEditor::ListProblems(const EncodedText&, const std::vector<std::pair<std::size_t, QString>>& found) {
  problems->clear();
  for (const auto& [position, what] : found) {
    const QTextBlock block = editor->document()->findBlock(static_cast<int>(position));
    auto* item = new QListWidgetItem(tr("line %1, column %2: %3")
                                         .arg(block.blockNumber() + 1)
                                         .arg(static_cast<int>(position) - block.position() + 1)
                                         .arg(what));
    item->setData(kPositionRole, static_cast<int>(position));
    problems->addItem(item);
  }
}

void ResponseEditor::Choose(QListWidgetItem* item) {
  if (item == nullptr || item->text() == fileName) return;
  if (!SettleChanges()) {
    // The list has already moved to the new row; listing again puts the selection back on the open
    // file.
    ListFiles();
    return;
  }
  OpenFile(item->text());
}

void ResponseEditor::NewFile() {
  bool given = false;
  QString name = QInputDialog::getText(this, tr("New Response File"), tr("User name, or \"default\":"), QLineEdit::Normal,
                                       {}, &given)
                     .trimmed();
  if (!given || name.isEmpty()) return;
  // "alice" becomes "alice.fng", and a name that has the ending keeps it. A bare ".fng" is refused
  // below for its leading dot.
  if (!name.endsWith(QStringLiteral(".fng"))) name += QStringLiteral(".fng");
  // The daemon never opens a name with a slash, a backslash or a colon.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) ||
      name.startsWith(QLatin1Char('.'))) {
    SetStatus(tr("No request can name %1").arg(name), true);
    return;
  }
  // Asked before the file is made, so a cancel leaves the directory untouched.
  if (!SettleChanges()) return;
  const QString path = QDir(directory).filePath(name);
  // An existing file is not emptied, just opened.
  if (!QFile::exists(path)) {
    const std::string why = platform::ReplaceFileAtomically(path.toStdString(), {});
    if (!why.empty()) {
      SetStatus(tr("Cannot make %1: %2").arg(name, QString::fromStdString(why)), true);
      return;
    }
  }
  // Set before ListFiles, which selects the row that bears this name.
  fileName = name;
  ListFiles();
  OpenFile(name);
}

bool ResponseEditor::SettleChanges() {
  if (!editor->document()->isModified() || fileName.isEmpty()) return true;
  const auto answer = QMessageBox::question(this, kAppName, tr("Save the changes to %1?").arg(fileName),
                                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel) return false;
  // A failed save gives false, so the caller stops and the text is not lost. Discard leaves the
  // document as it is; the caller then replaces it or closes.
  return answer == QMessageBox::Discard || Save();
}

void ResponseEditor::SetStatus(const QString& text, bool problem) {
  status->setText(text);
  status->setStyleSheet(problem ? QStringLiteral("color: #c00000") : QString());
}

bool ResponseEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor->viewport() && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The event's position is in viewport coordinates, as cursorForPosition expects.
    const QString why = highlighter->ProblemAt(editor->cursorForPosition(help->pos()).position());
    if (why.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), why, editor->viewport());
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ResponseEditor::closeEvent(QCloseEvent* event) {
  if (SettleChanges()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace uvovez::gui
