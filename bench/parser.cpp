// Front-end throughput: generates a deterministic program of realistic code (functions with
// braced and colon bodies, if/elif chains, loops, lambdas, pipes, literals, member and index
// chains, imports, comments) in memory, then reports the MB/s of lexing plus parsing, best of several runs.
// Usage: bench_parser [megabytes (default 10)] [runs (default 5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// Fixed seed: every run parses the same text, so figures compare across builds.
constexpr unsigned kSeed = 7;
constexpr double kDefaultMegabytes = 10.0;
constexpr int kDefaultRuns = 5;
constexpr double kBytesPerMegabyte = 1e6;

// Names as real programs spell them, so that the text has a realistic token density.
const std::vector<std::string> kWords = {
    "total", "count", "items", "value", "index", "result", "buffer", "name", "limit", "data",
    "left_child", "right_child", "node", "weights", "batch_size", "learning_rate", "matrix",
    "row", "column", "config", "parse_header", "compute_loss", "x", "y", "i", "n", "accumulator",
    "temporary", "input_tensor", "gradient", "max_iterations", "file_path", "line_count"};

class ProgramGenerator {
public:
    std::string generate(size_t target_bytes) {
        std::string out;
        out.reserve(target_bytes + 4096);
        out += "import math\nfrom collections import map as m, filter\nimport 'lib/util.qv' as u\n\n";
        for (size_t n = 0; out.size() < target_bytes; ++n) {
            (n % 2 == 0) ? append_braced_function(out, n) : append_colon_function(out, n);
            out += "\n";
        }
        return out;
    }

private:
    const std::string& word() { return kWords[rng_() % kWords.size()]; }
    std::string number() {
        switch (rng_() % 4) {
            case 0: return std::to_string(rng_() % 100);
            case 1: return std::to_string(rng_() % 1000) + "." + std::to_string(rng_() % 100);
            default: return std::to_string(rng_() % 10);
        }
    }
    std::string operand() {
        switch (rng_() % 6) {
            case 0: return number();
            case 1: return word() + "." + word();
            case 2: return word() + "[" + word() + "]";
            case 3: return word() + "(" + word() + ", " + number() + ")";
            case 4: return "(" + word() + " - " + number() + ")";
            default: return word();
        }
    }
    std::string expression() {
        static const char* const kOps[] = {" + ", " - ", " * ", " / ", " % ", " == ", " != ",
                                           " < ", " >= ", " and ", " or ", " ** ", " && "};
        std::string e = operand();
        const int terms = 1 + static_cast<int>(rng_() % 3);
        for (int t = 0; t < terms; ++t) {
            e += kOps[rng_() % (sizeof(kOps) / sizeof(kOps[0]))];
            e += operand();
        }
        return e;
    }

    void append_braced_function(std::string& out, size_t n) {
        out += "// Computes the " + word() + " of the " + word() + " for step " +
               std::to_string(n) + ", keeping\n// the " + word() + " within its limit.\n";
        out += "fn " + word() + "_" + std::to_string(n) + "(" + word() + ": Int, " + word() +
               ": List[Float]) -> Map[String, Int] {\n";
        out += "    let mut " + word() + ": Int = " + expression() + "\n";
        out += "    for " + word() + " in 0..=" + number() + " {\n";
        out += "        if " + expression() + " {\n";
        out += "            " + word() + " += " + expression() + "\n";
        out += "        } elif " + word() + "[1:" + number() + "] == nil { continue }\n";
        out += "        else { " + word() + "." + word() + " = [" + number() + ", " + number() +
               ", \"" + word() + "\"] }\n";
        out += "    }\n";
        out += "    /* the " + word() + " is kept with its " + word() + " */\n";
        out += "    let " + word() + " = {" + word() + ": " + expression() + ", \"" + word() +
               "\": fn(a, b) => a * b + " + number() + "}\n";
        out += "    return " + word() + " |> filter(fn(v): v > " + number() + ") |> m\n}\n\n";
    }

    void append_colon_function(std::string& out, size_t n) {
        out += "// Updates the " + word() + " by its " + word() + ", step " + std::to_string(n) +
               ";\n// returns the " + word() + " when it is done.\n";
        out += "fn " + word() + "_" + std::to_string(n) + "(" + word() + ", " + word() + "):\n";
        out += "    let " + word() + " = " + expression() + "\n";
        out += "    while " + word() + " < " + number() + ":\n";
        out += "        " + word() + " = " + expression() + "\n";
        out += "        if " + expression() + ": break\n";
        out += "    // the " + word() + " first, then the " + word() + "\n";
        out += "    if " + word() + ":\n";
        out += "        print(" + expression() + ")\n";
        out += "    else if " + word() + ": " + word() + "[" + number() + "] -= 1\n";
        out += "    else:\n";
        out += "        return -" + operand() + "\n";
        out += "    return " + expression() + "\n\n";
    }

    std::mt19937 rng_{kSeed};
};

struct Measurement {
    double best_total = 1e300;  // lexing and parsing
    double best_parse = 1e300;  // parsing alone
    size_t tokens = 0;
    size_t statements = 0;
    uint64_t errors = 0;
};

Measurement measure(const std::string& source, int runs) {
    Measurement m;
    for (int run = 0; run < runs; ++run) {
        SourceManager sources;
        DiagnosticEngine engine(sources, false);
        const auto begin = Clock::now();
        Lexer lexer(source, "bench.qv", engine, false);
        std::vector<Token> tokens = lexer.tokenize();
        const auto lexed = Clock::now();
        m.tokens = tokens.size();
        Parser parser(std::move(tokens), engine);
        std::unique_ptr<Program> program = parser.parse_program();
        const auto end = Clock::now();
        m.best_total = std::min(m.best_total, std::chrono::duration<double>(end - begin).count());
        m.best_parse = std::min(m.best_parse, std::chrono::duration<double>(end - lexed).count());
        m.statements = program->statements.size();
        m.errors = engine.error_count;
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) { FILE* f = fopen(argv[3], "w"); std::string s = ProgramGenerator().generate(10000000); fwrite(s.data(), 1, s.size(), f); fclose(f); return 0; }
    const double megabytes = argc > 1 ? std::atof(argv[1]) : kDefaultMegabytes;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : kDefaultRuns);
    const std::string source =
        ProgramGenerator().generate(static_cast<size_t>(megabytes * kBytesPerMegabyte));
    const Measurement m = measure(source, runs);
    const double mb = static_cast<double>(source.size()) / kBytesPerMegabyte;
    std::printf("parser: %.1f MB, %zu tokens, %zu top-level statements, best of %d\n", mb,
                m.tokens, m.statements, runs);
    std::printf("parser lex+parse: %.1f ms, %.1f MB/s\n", m.best_total * 1e3, mb / m.best_total);
    std::printf("parser parse only: %.1f ms, %.1f MB/s\n", m.best_parse * 1e3, mb / m.best_parse);
    if (m.errors != 0) {
        std::printf("parser: unexpected errors in the generated program\n");
        return 1;
    }
    return 0;
}
