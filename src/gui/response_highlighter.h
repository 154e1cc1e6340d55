// Colours a response file in the editor from the engine's reading of its language: escapes,
// directives, conditions, inclusions, plain text, and a wavy line under what the
// interpreter takes otherwise than the writer likely meant.
#pragma once

#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

#include "templates/syntax.h"

namespace uvovez::gui {

// A span of the engine's, in the document's character positions.
struct TextSpan {
  int start = 0;
  int length = 0;
  templates::SpanKind kind = templates::SpanKind::kEscape;
  QString why;
};

class ResponseHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit ResponseHighlighter(QTextDocument* document);
  // Takes the spans of the whole text and colours it again: a change in one line (a
  // condition opened) can change every line after it.
  void SetSpans(std::vector<TextSpan> spans);
  const std::vector<TextSpan>& Spans() const { return spans; }
  // What the interpreter does with the construct at a position; empty where nothing is amiss.
  QString ProblemAt(int position) const;

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QTextCharFormat FormatOf(templates::SpanKind kind) const;

  std::vector<TextSpan> spans;
};

}  // namespace uvovez::gui
