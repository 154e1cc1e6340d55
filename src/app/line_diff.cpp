#include "app/line_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace uvovez::app {

namespace {

// The search stops after this many rounds of edits or this many line comparisons: its
// memory grows with the square of the first (about 4 MiB here), its time with the second.
constexpr std::ptrdiff_t kMostEdits = 1000;
constexpr std::int64_t kMostComparisons = 20'000'000;

using Lines = std::vector<std::string_view>;

Lines SplitLines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

enum class Op { kEqual, kRemove, kAdd };

struct Step {
  Op op;
  std::size_t oldLine;  // the old line it is (kEqual, kRemove), or the one before which it goes
  std::size_t newLine;  // likewise for the new text
};

class Search {
 public:
  Search(const Lines& a, const Lines& b, std::size_t aFrom, std::size_t aTo, std::size_t bFrom, std::size_t bTo)
      : a(a), b(b), aFrom(aFrom), bFrom(bFrom), n(static_cast<std::ptrdiff_t>(aTo - aFrom)),
        m(static_cast<std::ptrdiff_t>(bTo - bFrom)) {}

  // The steps from (aFrom, bFrom) to (aTo, bTo) with the fewest removals and additions, or
  // all removals then all additions when the bound is reached first.
  std::vector<Step> Run() {
    std::vector<Step> steps;
    if (Forward()) {
      Backtrack(steps);
    } else {
      for (std::ptrdiff_t x = 0; x < n; ++x) steps.push_back({Op::kRemove, At(aFrom, x), bFrom});
      for (std::ptrdiff_t y = 0; y < m; ++y) steps.push_back({Op::kAdd, aFrom + static_cast<std::size_t>(n), At(bFrom, y)});
    }
    return steps;
  }

 private:
  static std::size_t At(std::size_t from, std::ptrdiff_t offset) { return from + static_cast<std::size_t>(offset); }

  bool Same(std::ptrdiff_t x, std::ptrdiff_t y) {
    ++comparisons;
    return a[At(aFrom, x)] == b[At(bFrom, y)];
  }

  // trace[d][k + d] is the furthest x on diagonal k after d edits.
  std::ptrdiff_t Furthest(std::ptrdiff_t d, std::ptrdiff_t k) const { return trace[static_cast<std::size_t>(d)][static_cast<std::size_t>(k + d)]; }

  bool Forward() {
    const std::ptrdiff_t most = std::min(n + m, kMostEdits);
    for (std::ptrdiff_t d = 0; d <= most; ++d) {
      std::vector<std::ptrdiff_t> row(static_cast<std::size_t>(2 * d + 1));
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        std::ptrdiff_t x = 0;
        if (d > 0) x = FromAbove(d, k) ? Furthest(d - 1, k + 1) : Furthest(d - 1, k - 1) + 1;
        std::ptrdiff_t y = x - k;
        while (x < n && y < m && Same(x, y)) ++x, ++y;
        row[static_cast<std::size_t>(k + d)] = x;
        if (x >= n && y >= m) {
          trace.push_back(std::move(row));
          return true;
        }
      }
      trace.push_back(std::move(row));
      if (comparisons > kMostComparisons) return false;
    }
    return false;
  }

  // Whether the path to diagonal k after d edits comes down from k + 1 (an addition).
  bool FromAbove(std::ptrdiff_t d, std::ptrdiff_t k) const {
    return k == -d || (k != d && Furthest(d - 1, k - 1) < Furthest(d - 1, k + 1));
  }

  void Backtrack(std::vector<Step>& steps) const {
    std::ptrdiff_t x = n, y = m;
    for (auto d = static_cast<std::ptrdiff_t>(trace.size()) - 1; d >= 0; --d) {
      const std::ptrdiff_t k = x - y;
      std::ptrdiff_t fromX = 0, fromY = 0;
      bool added = false;
      if (d > 0) {
        added = FromAbove(d, k);
        const std::ptrdiff_t fromK = added ? k + 1 : k - 1;
        fromX = Furthest(d - 1, fromK);
        fromY = fromX - fromK;
      }
      const std::ptrdiff_t snakeFromX = d > 0 ? (added ? fromX : fromX + 1) : 0;
      while (x > snakeFromX) {
        --x, --y;
        steps.push_back({Op::kEqual, At(aFrom, x), At(bFrom, y)});
      }
      if (d == 0) break;
      if (added) {
        steps.push_back({Op::kAdd, At(aFrom, fromX), At(bFrom, fromY)});
      } else {
        steps.push_back({Op::kRemove, At(aFrom, fromX), At(bFrom, fromY)});
      }
      x = fromX, y = fromY;
    }
    std::reverse(steps.begin(), steps.end());
  }

  const Lines& a;
  const Lines& b;
  std::size_t aFrom, bFrom;
  std::ptrdiff_t n, m;
  std::int64_t comparisons = 0;
  std::vector<std::vector<std::ptrdiff_t>> trace;
};

std::vector<Step> Steps(const Lines& a, const Lines& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<Step> steps;
  for (std::size_t i = 0; i < head; ++i) steps.push_back({Op::kEqual, i, i});
  const std::vector<Step> middle = Search(a, b, head, a.size() - tail, head, b.size() - tail).Run();
  steps.insert(steps.end(), middle.begin(), middle.end());
  for (std::size_t i = tail; i > 0; --i) steps.push_back({Op::kEqual, a.size() - i, b.size() - i});
  return steps;
}

// "1" for a range of one line, "0,0"-style start,count otherwise, as diff writes them: an
// empty range names the line before it.
std::string Range(std::size_t first, std::size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

void AddLine(std::vector<DiffLine>& out, DiffLine::Kind kind, char mark, std::string_view line) {
  const bool ended = !line.empty() && line.back() == '\n';
  if (ended) line.remove_suffix(1);
  out.push_back({kind, mark + std::string(line)});
  if (!ended) out.push_back({DiffLine::Kind::kNoNewline, "\\ No newline at end of file"});
}

void AddHunk(std::vector<DiffLine>& out, const std::vector<Step>& steps, std::size_t from, std::size_t to,
             const Lines& a, const Lines& b) {
  std::size_t oldCount = 0, newCount = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (steps[i].op != Op::kAdd) ++oldCount;
    if (steps[i].op != Op::kRemove) ++newCount;
  }
  out.push_back({DiffLine::Kind::kHunk, "@@ -" + Range(steps[from].oldLine, oldCount) + " +" +
                                            Range(steps[from].newLine, newCount) + " @@"});
  for (std::size_t i = from; i < to; ++i) {
    const Step& step = steps[i];
    switch (step.op) {
      case Op::kEqual: AddLine(out, DiffLine::Kind::kContext, ' ', a[step.oldLine]); break;
      case Op::kRemove: AddLine(out, DiffLine::Kind::kRemoved, '-', a[step.oldLine]); break;
      case Op::kAdd: AddLine(out, DiffLine::Kind::kAdded, '+', b[step.newLine]); break;
    }
  }
}

}  // namespace

std::vector<DiffLine> UnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                                  std::string_view newLabel, int context) {
  if (oldText == newText) return {};
  const Lines a = SplitLines(oldText);
  const Lines b = SplitLines(newText);
  const std::vector<Step> steps = Steps(a, b);
  const auto reach = static_cast<std::size_t>(std::max(context, 0));
  std::vector<DiffLine> out{{DiffLine::Kind::kOldHeader, "--- " + std::string(oldLabel)},
                            {DiffLine::Kind::kNewHeader, "+++ " + std::string(newLabel)}};
  std::size_t i = 0;
  while (i < steps.size()) {
    while (i < steps.size() && steps[i].op == Op::kEqual) ++i;
    if (i == steps.size()) break;
    const std::size_t from = i - std::min(i, reach);
    // The hunk goes on while the next change is within twice the context of the last.
    std::size_t lastChange = i;
    for (std::size_t j = i; j < steps.size() && j - lastChange <= 2 * reach + 1; ++j) {
      if (steps[j].op != Op::kEqual) lastChange = j;
    }
    const std::size_t to = std::min(steps.size(), lastChange + 1 + reach);
    AddHunk(out, steps, from, to, a, b);
    i = to;
  }
  return out;
}

std::string DiffText(const std::vector<DiffLine>& lines) {
  std::string text;
  for (const DiffLine& line : lines) text += line.text + "\n";
  return text;
}

}  // namespace uvovez::app
