// Speed of the response-file interpreter on three kinds of file, each beside memcpy of the
// same number of bytes: plain text (the interpreter's floor cost per byte), a file dense
// with directives and escapes, and a chain of inclusions sixteen deep read from disk.
// Bytes per second count the input bytes the interpreter reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "templates/context.h"
#include "templates/expand.h"

namespace uvovez::bench {
namespace {

// Every fact fixed, so every iteration does the same work.
class BenchFacts : public templates::SystemFacts {
 public:
  std::uint32_t TickCount() override { return 3700000; }
  std::uint32_t StartTicks() override { return 1000; }
  std::uint32_t TimerTicks() override { return 42; }
  std::string LocalHostName() override { return "bench.test"; }
  bool ScreenSaverActive() override { return false; }
  long ScreenSaverTimeout() override { return 600; }
  int OsMajor() override { return 6; }
  int OsMinor() override { return 1; }
  std::string BootEntry(const char*) override { return "None"; }
  std::time_t Now() override { return 1783242303; }
  // The fixed moment is broken down as UTC by gmtime_r, so the result does not depend on the time
  // zone of the machine.
  bool LocalTime(std::time_t moment, std::tm& out) override { return ::gmtime_r(&moment, &out) != nullptr; }
  int Random15() override {
    // Unsigned arithmetic may wrap here without harm. From the starting state 1 the new state is
    // 1103527590, and dividing by 65536 gives 16838 as the first draw. Each BenchFacts starts
    // again at 1, so each call of a benchmark function sees the same sequence.
    state = state * 1103515245 + 12345;
    return static_cast<int>((state / 65536) % 32768);
  }
  // 64 MiB, about a thousand times the largest input built here.
  std::size_t MaxResponse() override { return 64 << 20; }

 private:
  unsigned long state = 1;
};

// The accessors return references into this object, so it must outlive the expansion. Mode gives a
// writable reference, and one request serves all iterations: a change made through it carries into
// the next one.
class BenchRequest : public templates::ExpansionContext {
 public:
  const std::string& Request() const override { return request; }
  const std::string& UserName() const override { return user; }
  bool Verbose() const override { return true; }
  const std::string& LineEnd() const override { return lineEnd; }
  std::string PeerAddress() const override { return "127.0.0.1"; }
  templates::ExpansionMode& Mode() override { return mode; }
  void SetResponse(std::string reply) override { response = std::move(reply); }

  std::string request = "/W joe", user = "joe", lineEnd = "\r\n", response;
  templates::ExpansionMode mode = templates::ExpansionMode::kActive;
};

// An upper limit, not the exact size: only whole lines are added. At 77 bytes a line, 851 fit and
// the text is 65527 bytes.
constexpr std::size_t kPlainBytes = 64 * 1024;

std::string PlainText() {
  const std::string line = "Plan: finish the quarterly report, then water the plants on the third floor.\n";
  std::string text;
  while (text.size() + line.size() <= kPlainBytes) text += line;
  return text;
}

// The doubled backslashes are C++ escapes: the text holds \065 as four characters, left for the
// interpreter to decode. Whole lines of 144 bytes are repeated while they fit in 16 KiB, so 113
// lines make 16272 bytes.
std::string DirectiveText() {
  const std::string line =
      "[%-8r] [%+4dm] [%|11r] [%*r] %e %h %i %l %v %Ds %Ml %y %+2ch:%+2cm:%+2cs %fh:%fm "
      "%?VERBOSE:long:short: %?CRLF:\"crlf\"lf\" \\065\\066\\067 \\t\\\\ 100%%\n";
  std::string text;
  while (text.size() + line.size() <= 16 * 1024) text += line;
  return text;
}

// Sixteen files, each including the next halfway through, in a directory of their own.
struct Chain {
  std::string directory, top;
  // Sum over all the files, inclusion directives counted, as one expansion of the top file reads
  // the whole chain.
  std::size_t inputBytes = 0;
};

Chain WriteChain() {
  Chain chain;
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/uvovez-bench-templates-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  chain.directory = pattern;
  // 2048 bytes of plain text, then 1024 of directives. The second cut falls after seven whole
  // lines and 16 bytes, just past a "[", so no directive is split.
  const std::string body = PlainText().substr(0, 2048) + DirectiveText().substr(0, 1024);
  for (int depth = 0; depth < templates::kMaxIncludeDepth; ++depth) {
    const std::string name = "level" + std::to_string(depth) + ".fng";
    // The last file includes nothing, which ends the chain at the depth limit.
    const std::string next = depth + 1 < templates::kMaxIncludeDepth ? "\\ilevel" + std::to_string(depth + 1) + ".fng!" : "";
    // Half of 3072 is 1536, inside the plain part, so the inclusion never lands in the middle of
    // another directive.
    const std::string text = body.substr(0, body.size() / 2) + next + body.substr(body.size() / 2);
    // The temporary stream closes at the end of the statement, so each file is flushed before the
    // benchmarks read it.
    std::ofstream(chain.directory + "/" + name, std::ios::binary) << text;
    chain.inputBytes += text.size();
  }
  chain.top = chain.directory + "/level0.fng";
  return chain;
}

void ExpandInMemory(benchmark::State& state, const std::string& text) {
  BenchFacts facts;
  BenchRequest request;
  std::size_t out = 0;
  for (auto _ : state) {
    std::string reply = templates::ExpandText(request, facts, text);
    out = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["output_bytes"] = static_cast<double>(out);
}

void ExpandChain(benchmark::State& state, const Chain& chain) {
  BenchFacts facts;
  BenchRequest request;
  // Included names are found from the daemon's directory, which is the working one.
  if (::chdir(chain.directory.c_str()) != 0) std::abort();
  for (auto _ : state) {
    if (!templates::ExpandFile(request, facts, "level0.fng")) state.SkipWithError("level0.fng did not expand");
    benchmark::DoNotOptimize(request.response.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chain.inputBytes));
  // SetResponse replaces the reply on each call, so this is the size of one reply, not a total.
  state.counters["output_bytes"] = static_cast<double>(request.response.size());
}

void Memcpy(benchmark::State& state, std::size_t bytes) {
  // Filling both buffers first touches their pages outside the timed loop.
  std::vector<char> from(bytes, 'x'), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace
}  // namespace uvovez::bench

int main(int argc, char** argv) {
  using namespace uvovez::bench;
  static const std::string plain = PlainText();
  static const std::string directives = DirectiveText();
  // Built once, before registration, because the memcpy partner needs inputBytes as its size.
  static const Chain chain = WriteChain();
  benchmark::RegisterBenchmark("expand/plain_text", ExpandInMemory, plain);
  benchmark::RegisterBenchmark("memcpy/plain_text", Memcpy, plain.size());
  benchmark::RegisterBenchmark("expand/directives", ExpandInMemory, directives);
  benchmark::RegisterBenchmark("memcpy/directives", Memcpy, directives.size());
  benchmark::RegisterBenchmark("expand/nested_inclusion", ExpandChain, chain);
  benchmark::RegisterBenchmark("memcpy/nested_inclusion", Memcpy, chain.inputBytes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The same bound and names as in WriteChain. The files go first, since rmdir removes only an
  // empty directory, and the absolute paths still hold after ExpandChain has changed the working
  // directory.
  for (int depth = 0; depth < uvovez::templates::kMaxIncludeDepth; ++depth)
    ::unlink((chain.directory + "/level" + std::to_string(depth) + ".fng").c_str());
  ::rmdir(chain.directory.c_str());
  return 0;
}
