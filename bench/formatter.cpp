// Formatter throughput: generates a deterministic source text of realistic code in loose
// spacing (brace and colon bodies, else chains, calls, lists, strings, comments, numbers) in
// memory and reports the MB/s of Formatter::format_source, best of several runs.
// Usage: bench_formatter [megabytes (default 10)] [runs (default 5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tools/formatter.h"

namespace {

// Fixed seed: every run formats the same text, so figures compare across builds.
constexpr unsigned kSeed = 42;
constexpr double kDefaultMegabytes = 10.0;
constexpr int kDefaultRuns = 5;
constexpr double kBytesPerMegabyte = 1e6;

// Words are drawn by index modulo the list size, so adding, removing or reordering one changes the
// generated text, and figures from before and after no longer compare.
const std::vector<std::string> kWords = {
    "total", "count", "items",   "value",      "index", "result", "buffer", "limit",
    "data",  "node",  "weights", "batch_size", "row",   "x",      "i",      "acc"};

class SourceGenerator {
  public:
    // Appends whole functions until the target is reached, so the text can exceed it by part of
    // one function; the 4096 spare bytes leave room for that overshoot without a reallocation. A
    // target of 0 gives an empty string.
    std::string generate(size_t target_bytes) {
        std::string out;
        out.reserve(target_bytes + 4096);
        for (size_t fn = 0; out.size() < target_bytes; ++fn) append_function(out, fn);
        return out;
    }

  private:
    const std::string& word() { return kWords[rng_() % kWords.size()]; }
    // Picks one of four forms with equal chance. The hex form glues "0x" to a decimal number from
    // 1000 to 9999, so its digits are valid hex but the letters a to f do not occur.
    std::string number() {
        switch (rng_() % 4) {
            case 0:
                return std::to_string(rng_() % 100);
            case 1:
                return std::to_string(rng_() % 1000) + "." + std::to_string(rng_() % 100);
            case 2:
                return "1e-" + std::to_string(rng_() % 9);
            default:
                return "0x" + std::to_string(rng_() % 9000 + 1000);
        }
    }
    // Joins two to four operands, the first of them a word. Some operators carry their own spaces
    // and others do not, so spacing is uneven within a line, as in count*12 - row.
    std::string expression() {
        static const char* const kOps[] = {
            "+", " - ", "*", " / ", "%", "==", " != ", "<", ">=", " and ", " or ", "|>", "**"};
        std::string e = word();
        const int terms = 1 + static_cast<int>(rng_() % 3);
        for (int t = 0; t < terms; ++t) {
            e += kOps[rng_() % (sizeof(kOps) / sizeof(kOps[0]))];
            e += (rng_() % 2) ? word() : number();
        }
        return e;
    }

    // The outer body uses braces and the nested ones use colons with indentation, so each function
    // exercises both kinds. The number fn ends the function name and keeps the names distinct.
    void append_function(std::string& out, size_t fn) {
        out += "// " + word() + " of the " + word() + " for step " + std::to_string(fn) + "\n";
        out += "fn " + word() + "_" + std::to_string(fn) + "(" + word() + "," + word() + "){\n";
        out += "  let mut " + word() + "=" + number() + "\n";
        out += "  for " + word() + " in " + word() + " .. " + number() + ":\n";
        out += "      if " + expression() + ":\n";
        out += "          " + word() + "+=" + expression() + "   // step\n";
        out += "      elif " + word() + "[" + word() + "]==nil: continue\n";
        out += "      else:\n          " + word() + "=-" + word() + "\n\n\n";
        out += "  /* " + word() + " " + word() + " */\n";
        // The doubled backslashes write escape sequences into the generated literal; a real line
        // break here would split the string over two lines.
        out += "  let " + word() + "=\"" + word() + ": \\n\\t, " + word() + "\"\n";
        out += "  let " + word() + "=[ " + number() + " , " + number() + " ,-" + number() + "]\n";
        out += "  print(" + word() + "." + word() + "(" + expression() + "),'" + word() + "')\n";
        out += "  return " + expression() + "\n}\n\n";
    }

    std::mt19937 rng_{kSeed};
};

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : kDefaultMegabytes;
    // At least one run is forced, so that best and formatted_size below hold measured values.
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : kDefaultRuns);
    const std::string source =
        SourceGenerator().generate(static_cast<size_t>(megabytes * kBytesPerMegabyte));
    double best = 1e300;
    size_t formatted_size = 0;
    for (int run = 0; run < runs; ++run) {
        const auto begin = std::chrono::steady_clock::now();
        // The result lives until the end of the iteration, after the clock has stopped, so freeing
        // it is not part of the time.
        const std::string formatted = quorvel::Formatter::format_source(source);
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(end - begin).count());
        formatted_size = formatted.size();
    }
    // The rate uses the real input size, not the requested one: 10 MB in 0.05 s prints as 50.0 ms
    // and 200.0 MB/s.
    const double mb = static_cast<double>(source.size()) / kBytesPerMegabyte;
    std::printf("formatter: %.1f MB in, %.1f MB out, best of %d: %.1f ms, %.1f MB/s\n", mb,
                static_cast<double>(formatted_size) / kBytesPerMegabyte, runs, best * 1e3,
                mb / best);
    return 0;
}
