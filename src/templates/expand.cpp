#include "templates/expand.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "templates/values.h"

namespace uvovez::templates {

namespace {

enum class Justify { Right, Left, Centre };
// What the * and & flags make of a field's letters.
enum class LetterCase { kAsIs, kUpper, kLower };

// Counts every byte a stream's reader takes against the expansion's one read bound,
// wherever the reader is in the language (a condition's name and parts, an inclusion's
// name, a directive's letters): at the bound the input ends.
class CountedInput : public Input {
 public:
  CountedInput(Input& input, std::size_t& budget) : input(input), budget(budget) {}
  int Next() override {
    if (budget == 0) return -1;
    --budget;
    return input.Next();
  }
  std::string_view Buffered() override { return input.Buffered().substr(0, budget); }
  void Consume(std::size_t count) override {
    budget -= count;
    input.Consume(count);
  }

 private:
  Input& input;
  std::size_t& budget;
};

// After a backslash: escapes, inclusions, or a three-byte decimal number.
void Escape(Expansion& expansion, Output& output, Input& input, int byte) {
  switch (byte) {
    case '\n':
      return;
    case '\r':
      input.Next();  // the LF of a CR LF pair
      return;
    case '\\':
      output.Append('\\');
      return;
    case 'a':
      output.Append('\a');
      return;
    case 'e':
      output.Append('\x1b');
      return;
    case 'f':
      output.Append('\f');
      return;
    case 'n':
      output.Append('\n');
      return;
    case 'r':
      output.Append('\r');
      return;
    case 't':
      output.Append('\t');
      return;
    case 'i':
    case 'u': {
      std::string name;
      bool tooLong = false;
      int next;
      while ((next = input.Next()) >= 0 && next != '!') {
        if (name.size() < kMaxIncludeName) {
          name += static_cast<char>(next);
        } else {
          tooLong = true;
        }
      }
      // A name cut off by the end of the input, or too long, names nothing.
      if (next == '!' && !tooLong) IncludeFile(expansion, output, name, byte == 'i');
      return;
    }
    default: {
      std::string digits(1, static_cast<char>(byte));
      for (int k = 0; k < 2; ++k) {
        const int more = input.Next();
        if (more < 0) break;
        digits += static_cast<char>(more);
      }
      output.Append(static_cast<char>(LeadingNumber(digits) & 0xFF));
      return;
    }
  }
}

// The field goes straight into the reply, its padding beside it: most fields are short
// and unpadded, and a copy would cost more than making them.
void AppendPadded(Output& output, std::string_view value, std::size_t width, Justify justify, char fill) {
  if (width <= value.size()) {
    output.Append(value);
    return;
  }
  const std::size_t padding = width - value.size();
  switch (justify) {
    case Justify::Left:
      output.Append(value);
      output.Append(padding, fill);
      return;
    case Justify::Centre: {
      const std::size_t before = width / 2 - value.size() / 2;
      output.Append(before, ' ');
      output.Append(value);
      output.Append(padding - before, ' ');
      return;
    }
    case Justify::Right:
      output.Append(padding, fill);
      output.Append(value);
      return;
  }
}

// Reads a part of a conditional up to its terminator (consumed) or the end of the input.
std::string ReadPart(Input& input, int terminator, std::string part = {}) {
  for (;;) {
    // What is buffered is searched at once; a byte at a time only where a block ends.
    const std::string_view buffered = input.Buffered();
    if (const std::size_t end = buffered.find(static_cast<char>(terminator)); end != std::string_view::npos) {
      part.append(buffered.substr(0, end));
      input.Consume(end + 1);
      return part;
    }
    part.append(buffered);
    input.Consume(buffered.size());
    const int byte = input.Next();
    if (byte < 0 || byte == terminator) return part;
    part += static_cast<char>(byte);
  }
}

void Conditional(Expansion& expansion, Output& output, Input& input) {
  const std::string name = ReadPart(input, ':');
  const int first = input.Next();
  const bool quoted = first == '"';
  const int terminator = quoted ? '"' : ':';
  std::string thenPart;
  std::string elsePart;
  if (first >= 0) {
    // Unquoted, the byte after the name's colon always belongs to the then-part.
    thenPart = ReadPart(input, terminator, quoted ? std::string() : std::string(1, static_cast<char>(first)));
    elsePart = ReadPart(input, terminator);
  }
  const std::string& chosen = TestCondition(expansion.context, expansion.facts, name) ? thenPart : elsePart;
  TextInput branch(chosen);
  ExpandStream(expansion, output, branch);
}

void Directive(Expansion& expansion, Output& output, Input& input, int current) {
  if (current == '?') {
    Conditional(expansion, output, input);
    return;
  }
  LetterCase letterCase = LetterCase::kAsIs;
  Justify justify = Justify::Right;
  char fill = ' ';
  // Each flag once, in this order; one out of order is taken as the code.
  const auto flag = [&](int wanted) {
    if (current != wanted) return true;
    current = input.Next();
    return current >= 0;
  };
  if (current == '*') letterCase = LetterCase::kUpper;
  if (!flag('*')) return;
  if (current == '&') letterCase = LetterCase::kLower;
  if (!flag('&')) return;
  if (current == '-') justify = Justify::Left;
  if (!flag('-')) return;
  if (current == '+') {
    justify = Justify::Right;
    fill = '0';
  }
  if (!flag('+')) return;
  if (current == '|') {
    justify = Justify::Centre;
    fill = ' ';
  }
  if (!flag('|')) return;
  std::size_t width = 0;
  while (current >= '0' && current <= '9') {
    width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(current - '0'), kMaxField);
    current = input.Next();
    if (current < 0) return;  // the input ended inside the width: nothing
  }
  std::string value = DirectiveValue(expansion.context, expansion.facts, current, input);
  // Before the padding, which has no letters to change.
  if (letterCase != LetterCase::kAsIs) {
    for (char& c : value) {
      if (letterCase == LetterCase::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (letterCase == LetterCase::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  AppendPadded(output, value, width, justify, fill);
}

void Percent(Expansion& expansion, Output& output, Input& input, ExpansionMode& mode) {
  const int next = input.Next();
  if (next < 0) return;
  if (mode == ExpansionMode::kPlain) {
    if (next == 'X') {
      mode = ExpansionMode::kActive;
      return;
    }
    output.Append('%');
    output.Append(static_cast<char>(next));
    return;
  }
  if (mode == ExpansionMode::kRaw) {
    output.Append('%');
    output.Append(static_cast<char>(next));
    return;
  }
  if (next == '%') {
    output.Append('%');
  } else if (next == 'X') {
    mode = ExpansionMode::kActive;
  } else if (next == 'x') {
    mode = ExpansionMode::kPlain;
  } else {
    Directive(expansion, output, input, next);
  }
}

}  // namespace


namespace {

// The bytes that are more than themselves: a directive, an escape (not in plain mode), and
// the line ends, which take the request's. An LF answered with LF is text like any other,
// so plain text to such a request goes over a block at a time, not a line.
struct Specials {
  bool special[256] = {};
  constexpr Specials(bool escapes, bool lineFeeds) {
    special[static_cast<unsigned char>('%')] = true;
    special[static_cast<unsigned char>('\r')] = true;
    special[static_cast<unsigned char>('\n')] = lineFeeds;
    special[static_cast<unsigned char>('\\')] = escapes;
  }
};
constexpr Specials kWithEscapes(true, true);
constexpr Specials kPlainSpecials(false, true);
constexpr Specials kWithEscapesToLf(true, false);
constexpr Specials kPlainToLf(false, false);

// Sixteen bytes at a time where the processor compares them at once, else eight: the
// classic test for a zero byte, applied to the word XORed with each special byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr bool HasByte(std::uint64_t word, unsigned char value) {
  const std::uint64_t x = word ^ (kOnes * value);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

std::size_t OrdinaryRun(std::string_view bytes, const Specials& specials) {
  std::size_t n = 0;
  const bool escapes = specials.special[static_cast<unsigned char>('\\')];
  const bool lineFeeds = specials.special[static_cast<unsigned char>('\n')];
#ifdef __SSE2__
  // Where LF or the backslash is no special byte, its compare looks for a percent sign again.
  const __m128i percent = _mm_set1_epi8('%'), lf = _mm_set1_epi8(lineFeeds ? '\n' : '%'), cr = _mm_set1_epi8('\r');
  const __m128i backslash = _mm_set1_epi8(escapes ? '\\' : '%');
  for (; n + 16 <= bytes.size(); n += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + n));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, percent), _mm_cmpeq_epi8(block, lf)),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, backslash)));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return n + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (std::uint64_t word; n + 8 <= bytes.size(); n += 8) {
    std::memcpy(&word, bytes.data() + n, 8);
    if (HasByte(word, '%') || (lineFeeds && HasByte(word, '\n')) || HasByte(word, '\r') ||
        (escapes && HasByte(word, '\\'))) {
      break;
    }
  }
  while (n < bytes.size() && !specials.special[static_cast<unsigned char>(bytes[n])]) ++n;
  return n;
}

// Takes ordinary runs and line ends from what the input holds now, without a call per line;
// returns how many bytes it took. Stops at a directive or an escape, or when the output is full.
std::size_t TakeText(std::string_view buffered, const Specials& specials, const std::string& lineEnd, Output& output) {
  std::size_t used = 0;
  while (used < buffered.size() && !output.Full()) {
    const std::size_t run = std::min(OrdinaryRun(buffered.substr(used), specials), output.Room());
    output.Append(buffered.substr(used, run));
    used += run;
    if (used == buffered.size() || output.Full()) break;
    if (buffered[used] == '\n') {
      output.Append(lineEnd);
    } else if (buffered[used] != '\r') {
      break;
    }
    ++used;
  }
  return used;
}

}  // namespace

void ExpandStream(Expansion& expansion, Output& output, Input& source) {
  CountedInput input(source, expansion.readBudget);
  // Asked once: the connection keeps both for its life, and a line of directives has
  // dozens of runs of text.
  ExpansionMode& mode = expansion.context.Mode();
  const std::string& lineEnd = expansion.context.LineEnd();
  const bool toLf = lineEnd == "\n";
  int byte;
  while (!output.Full()) {
    // Runs of ordinary bytes go over whole: most of a response file is text.
    const Specials& specials = mode == ExpansionMode::kPlain ? (toLf ? kPlainToLf : kPlainSpecials)
                                                             : (toLf ? kWithEscapesToLf : kWithEscapes);
    const std::string_view buffered = input.Buffered();
    const std::size_t used = TakeText(buffered, specials, lineEnd, output);
    if (used == buffered.size() || output.Full()) {
      input.Consume(used);
      if (used > 0) continue;
      if ((byte = input.Next()) < 0) break;
    } else {
      // The text stopped at a directive or an escape, taken with it.
      byte = static_cast<unsigned char>(buffered[used]);
      input.Consume(used + 1);
    }
    if (byte == '%') {
      Percent(expansion, output, input, mode);
    } else if (byte == '\\' && mode != ExpansionMode::kPlain) {
      const int next = input.Next();
      if (next >= 0) Escape(expansion, output, input, next);
    } else if (byte == '\r') {
      continue;
    } else if (byte == '\n') {
      output.Append(lineEnd);
    } else {
      output.Append(static_cast<char>(byte));
    }
  }
}

void ExpandDirective(Expansion& expansion, Output& output, Input& source, int first) {
  if (first == 0) {
    ExpandStream(expansion, output, source);
    return;
  }
  CountedInput input(source, expansion.readBudget);
  if (first > 0) Directive(expansion, output, input, first);
}

namespace {

void Note(Expansion& expansion, std::string what) {
  if (expansion.notes == nullptr) return;
  expansion.notes->push_back({expansion.top != nullptr ? expansion.top->Position() : 0, std::move(what)});
}

}  // namespace

void IncludeFile(Expansion& expansion, Output& output, const std::string& fileName, bool active) {
  if (expansion.includeDepth >= kMaxIncludeDepth) {
    Note(expansion, fileName + " not included: inclusions nest " + std::to_string(kMaxIncludeDepth) + " deep at most");
    return;
  }
  if (expansion.includes >= kMaxIncludes) {
    Note(expansion, fileName + " not included: one reply takes " + std::to_string(kMaxIncludes) + " inclusions at most");
    return;
  }
  ++expansion.includes;
  const std::unique_ptr<Input> file = expansion.facts.OpenFile(fileName);
  if (file == nullptr) {
    Note(expansion, (fileName.empty() ? std::string("a file with no name") : fileName) +
                        " cannot be read: nothing included");
    return;
  }
  ExpansionMode& mode = expansion.context.Mode();
  const ExpansionMode saved = mode;
  mode = active ? ExpansionMode::kActive : ExpansionMode::kRaw;
  ++expansion.includeDepth;
  ExpandStream(expansion, output, *file);
  --expansion.includeDepth;
  mode = saved;
}

namespace {

Expansion Begin(ExpansionContext& context, SystemFacts& facts, std::size_t bound) {
  Expansion expansion{context, facts};
  expansion.readBudget = std::max<std::size_t>(bound, 4096) * kReadPerOutputByte;
  context.Mode() = ExpansionMode::kActive;
  return expansion;
}

}  // namespace

bool Output::Flush() {
  if (refused) return false;
  if (sink == nullptr || bytes.empty()) return true;
  if (!sink->Write(bytes)) {
    refused = true;
    bytes.clear();
    return false;
  }
  limit -= bytes.size();
  bytes.clear();
  return true;
}

bool IsLiteral(std::string_view bytes) {
  return std::memchr(bytes.data(), '%', bytes.size()) == nullptr && std::memchr(bytes.data(), '\\', bytes.size()) == nullptr;
}

bool ExpandFile(ExpansionContext& context, SystemFacts& facts, const std::string& fileName) {
  const std::size_t bound = facts.MaxResponse();
  Expansion expansion = Begin(context, facts, bound);
  Output output(bound);
  const std::unique_ptr<Input> file = facts.OpenFile(fileName);
  if (file != nullptr) {
    // Most replies are about as long as their file: room for that at once, rather than
    // growing to it a doubling at a time.
    const std::size_t size = file->Buffered().size();
    output.Reserve(std::min(bound, size + size / 8 + 64));
    ExpandStream(expansion, output, *file);
  }
  context.SetResponse(output.Take());
  return file != nullptr;
}

StreamOutcome ExpandFileTo(ExpansionContext& context, SystemFacts& facts, const std::string& fileName,
                           ReplySink& sink, std::size_t piece) {
  const std::size_t bound = facts.MaxResponse();
  Expansion expansion = Begin(context, facts, bound);
  Output output(bound, sink, piece);
  const std::unique_ptr<Input> file = facts.OpenFile(fileName);
  if (file == nullptr) return StreamOutcome::kUnreadable;
  ExpandStream(expansion, output, *file);
  return output.Flush() ? StreamOutcome::kWritten : StreamOutcome::kNotTaken;
}

std::string ExpandText(ExpansionContext& context, SystemFacts& facts, std::string_view text) {
  const std::size_t bound = facts.MaxResponse();
  Expansion expansion = Begin(context, facts, bound);
  Output output(bound);
  TextInput input(text);
  ExpandStream(expansion, output, input);
  return output.Take();
}

TracedReply ExpandTextTraced(ExpansionContext& context, SystemFacts& facts, std::string_view text) {
  TracedReply traced;
  traced.limit = facts.MaxResponse();
  Expansion expansion = Begin(context, facts, traced.limit);
  Output output(traced.limit);
  TextInput input(text);
  expansion.notes = &traced.notes;
  expansion.top = &input;
  ExpandStream(expansion, output, input);
  if (expansion.readBudget == 0) Note(expansion, "reading stopped: one reply reads " +
                                                     std::to_string(kReadPerOutputByte) + " times MAXRESPONSE at most");
  traced.cut = output.Full();
  if (traced.cut) Note(expansion, "the reply reached MAXRESPONSE (" + std::to_string(traced.limit) +
                                      " bytes) here: the daemon sends no more");
  traced.reply = output.Take();
  return traced;
}

}  // namespace uvovez::templates
