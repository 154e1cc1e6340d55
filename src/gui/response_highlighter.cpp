/*
 * Holds a list of spans in character positions of the whole document and colours them block by
 * block when Qt asks. SetSpans replaces the list and has every block coloured again through
 * highlightBlock, which clips each span to its block; ProblemAt searches the same list. The
 * positions fit only the text they were made from, so new spans are due after each change.
 */
#include "gui/response_highlighter.h"

#include <QTextBlock>
#include <algorithm>

namespace uvovez::gui {

using templates::SpanKind;

ResponseHighlighter::ResponseHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

void ResponseHighlighter::SetSpans(std::vector<TextSpan> newSpans) {
  spans = std::move(newSpans);
  rehighlight();
}

// The first invalid span over the position answers. Its end is exclusive: start 4 and length 3
// cover 4 to 6.
QString ResponseHighlighter::ProblemAt(int position) const {
  for (const TextSpan& span : spans) {
    if (span.kind == SpanKind::kInvalid && position >= span.start && position < span.start + span.length) return span.why;
  }
  return {};
}

QTextCharFormat ResponseHighlighter::FormatOf(SpanKind kind) const {
  QTextCharFormat format;
  switch (kind) {
    case SpanKind::kEscape:
      format.setForeground(QColor(0x8b, 0x00, 0x8b));
      break;
    case SpanKind::kDirective:
      format.setForeground(QColor(0x00, 0x00, 0xc0));
      format.setFontWeight(QFont::Bold);
      break;
    case SpanKind::kCondition:
      format.setForeground(QColor(0x00, 0x70, 0x00));
      format.setFontWeight(QFont::Bold);
      break;
    case SpanKind::kInclusion:
      format.setForeground(QColor(0xa0, 0x50, 0x00));
      format.setFontUnderline(true);
      break;
    case SpanKind::kPlain:
      format.setForeground(QColor(0x60, 0x60, 0x60));
      format.setFontItalic(true);
      break;
    // Sets no foreground, so merging it keeps the construct's colour.
    case SpanKind::kInvalid:
      format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
      format.setUnderlineColor(Qt::red);
      break;
  }
  return format;
}

void ResponseHighlighter::highlightBlock(const QString& text) {
  const int blockStart = currentBlock().position();
  // The block's line end counts: a span may end with it (a joined line, a lost line end).
  const int blockEnd = blockStart + static_cast<int>(text.size()) + 1;
  for (const TextSpan& span : spans) {
    const int from = std::max(span.start, blockStart);
    const int to = std::min(span.start + span.length, blockEnd);
    if (from >= to) continue;
    // The line end cannot be formatted. In a block at 10 with five characters, a span from 13 to
    // 16 gives length 2, and one over the line end alone gives 0.
    const int length = std::min(to, blockStart + static_cast<int>(text.size())) - from;
    if (length <= 0) continue;
    if (span.kind != SpanKind::kInvalid) {
      setFormat(from - blockStart, length, FormatOf(span.kind));
      continue;
    }
    // Under whatever colour the construct has.
    for (int i = from - blockStart; i < from - blockStart + length; ++i) {
      // Merged one by one, as the characters may differ in format. A construct later in the list
      // would overwrite the underline, since its setFormat replaces the whole format.
      QTextCharFormat merged = format(i);
      merged.merge(FormatOf(span.kind));
      setFormat(i, 1, merged);
    }
  }
}

}  // namespace uvovez::gui
