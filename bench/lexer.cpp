// Lexer throughput: generates a deterministic source text of realistic code (identifiers,
// keywords, numbers, strings, operators, comments) in memory and reports the MB/s of
// Lexer::tokenize, best of several runs.
// Usage: bench_lexer [megabytes (default 10)] [runs (default 5)]
#include <malloc.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"
#include "frontend/lexer.h"

namespace {

using quorvel::DiagnosticEngine;
using quorvel::Lexer;
using quorvel::SourceManager;

// Fixed seed: every run lexes the same text, so figures compare across builds.
constexpr unsigned kSeed = 42;
constexpr double kDefaultMegabytes = 10.0;
constexpr int kDefaultRuns = 5;
constexpr double kBytesPerMegabyte = 1e6;
// Above any token vector of the benchmark, so the allocator hands freed memory back unchanged.
constexpr int kKeepFreedBytes = 1 << 30;

// The order and number of words matter: word() indexes by a random number modulo the size, so an
// edit here changes the whole generated text and its token count.
const std::vector<std::string> kWords = {"total",
                                         "count",
                                         "items",
                                         "value",
                                         "index",
                                         "result",
                                         "buffer",
                                         "name",
                                         "limit",
                                         "data",
                                         "left",
                                         "right",
                                         "node",
                                         "weights",
                                         "batch_size",
                                         "learning_rate",
                                         "matrix",
                                         "row",
                                         "col",
                                         "config",
                                         "parse_header",
                                         "compute_loss",
                                         "x",
                                         "y",
                                         "i",
                                         "n",
                                         "acc",
                                         "tmp"};

class SourceGenerator {
  public:
    // Stops after the first function that reaches the target, so the text ends on a complete
    // function and may be slightly longer than asked. The extra 4096 bytes of capacity are there
    // for that last function.
    std::string generate(size_t target_bytes) {
        std::string out;
        out.reserve(target_bytes + 4096);
        for (size_t fn = 0; out.size() < target_bytes; ++fn) append_function(out, fn);
        return out;
    }

  private:
    const std::string& word() { return kWords[rng_() % kWords.size()]; }
    // Six cases cover the spellings of a number: short and long integers, fractions, digit
    // separators, hex and exponents. Case 2 gives for example 0x4821_FF and case 3 gives
    // 1_000_537.
    std::string number() {
        switch (rng_() % 6) {
            case 0:
                return std::to_string(rng_() % 100);
            case 1:
                return std::to_string(rng_() % 100000) + "." + std::to_string(rng_() % 1000);
            case 2:
                return "0x" + std::to_string(rng_() % 9000 + 1000) + "_FF";
            case 3:
                return "1_000_" + std::to_string(rng_() % 900 + 100);
            case 4:
                return "2.5e" + std::to_string(rng_() % 10);
            default:
                return std::to_string(rng_() % 10);
        }
    }
    // Produces a word followed by one to three operator and operand pairs, for example total + 42
    // >= row. Each operator has spaces on both sides, so tokens here do not touch.
    std::string expression() {
        static const char* const kOps[] = {" + ", " - ",  " * ",   " / ",  " % ",  " == ", " != ",
                                           " < ", " >= ", " and ", " or ", " |> ", " ** "};
        std::string e = word();
        const int terms = 1 + static_cast<int>(rng_() % 3);
        for (int t = 0; t < terms; ++t) {
            e += kOps[rng_() % (sizeof(kOps) / sizeof(kOps[0]))];
            e += (rng_() % 2) ? word() : number();
        }
        return e;
    }

    // Only the tokens matter, since the text is lexed and not parsed or run. Names are drawn
    // independently, so both parameters may get the same word; what has to hold is that strings
    // and comments are closed, because main fails on a lexical error.
    void append_function(std::string& out, size_t fn) {
        out += "// " + word() + " of the " + word() + " for step " + std::to_string(fn) + "\n";
        out += "fn " + word() + "_" + std::to_string(fn) + "(" + word() + ", " + word() + ") {\n";
        out += "    let mut " + word() + " = " + number() + "\n";
        out += "    for " + word() + " in " + word() + "..=" + number() + " {\n";
        out += "        if " + expression() + " {\n";
        out += "            " + word() + " += " + expression() + "\n";
        out += "        } elif " + word() + "[" + word() + "] == nil { continue }\n";
        out += "    }\n";
        out += "    /* " + word() + " " + word() + " */\n";
        // The backslashes are doubled so that the generated string holds escape sequences for the
        // lexer to handle instead of a raw line break.
        out += "    let " + word() + " = \"" + word() + ": \\n\\t" + word() + "\"\n";
        out += "    let " + word() + " = [" + number() + ", " + number() + ", " + number() + "]\n";
        out += "    print(" + word() + "." + word() + "(" + expression() + "), '" + word() + "')\n";
        out += "    return " + expression() + "\n}\n\n";
    }

    // One engine feeds all the draws of an instance, so an added or removed draw shifts everything
    // generated after it. A second generate call on the same object continues the sequence and
    // gives different text.
    std::mt19937 rng_{kSeed};
};

// The time is the minimum over the runs, while tokens and errors are overwritten by each run and
// hold the last one's values.
struct Measurement {
    double best_seconds = 1e300;
    size_t tokens = 0;
    uint64_t errors = 0;
};

// Each run builds its own source manager, diagnostic engine and lexer, so the error count covers a
// single pass over the text. All three are set up before the clock starts, which leaves only
// tokenize in the time.
Measurement measure(const std::string& source, int runs) {
    Measurement m;
    for (int run = 0; run < runs; ++run) {
        SourceManager sources;
        DiagnosticEngine engine(sources, false);
        Lexer lexer(source, "bench.qv", engine, false);
        const auto begin = std::chrono::steady_clock::now();
        // The vector is freed at the end of the iteration, outside the timed span. Its memory then
        // goes back to the allocator, and what the allocator does with it is the difference
        // between the cold and warm figures.
        const auto tokens = lexer.tokenize();
        const auto end = std::chrono::steady_clock::now();
        m.best_seconds =
            std::min(m.best_seconds, std::chrono::duration<double>(end - begin).count());
        m.tokens = tokens.size();
        m.errors = engine.error_count;
    }
    return m;
}

// Divides by the best time, so 10 MB in 0.04 s is reported as 40.0 ms and 250.0 MB/s.
void report(const char* label, const std::string& source, int runs, const Measurement& m) {
    const double mb = static_cast<double>(source.size()) / kBytesPerMegabyte;
    std::printf("lexer %s: %.1f MB, %zu tokens, best of %d: %.1f ms, %.1f MB/s\n", label, mb,
                m.tokens, runs, m.best_seconds * 1e3, mb / m.best_seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : kDefaultMegabytes;
    // A run count of 0, a negative one or text that is not a number becomes 1, which keeps the
    // division in report away from the 1e300 start value.
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : kDefaultRuns);
    const std::string source =
        SourceGenerator().generate(static_cast<size_t>(megabytes * kBytesPerMegabyte));

    // Cold: the token vector lands in memory fresh from the kernel, as in a one-shot command.
    const Measurement cold = measure(source, runs);
    // The cold figure has to come first: the mallopt settings below apply to the whole process and
    // would affect it too.
    report("cold", source, runs, cold);
    // Warm: the allocator keeps freed memory, so the figure is the lexing work alone.
    mallopt(M_MMAP_MAX, 0);
    // Both settings are needed. Without mmap, large blocks come from the heap instead of being
    // unmapped when freed; the high trim threshold then stops the heap from shrinking when free
    // space gathers at its top.
    mallopt(M_TRIM_THRESHOLD, kKeepFreedBytes);
    // One run more than asked, because the first still has to grow the heap; taking the minimum
    // lets the later runs decide the figure.
    const Measurement warm = measure(source, runs + 1);
    report("warm", source, runs + 1, warm);
    // Checked after both reports, so the figures are printed even when the exit status is 1.
    if (cold.errors + warm.errors != 0) {
        std::printf("lexer: unexpected lexical errors in the generated source\n");
        return 1;
    }
    return 0;
}
