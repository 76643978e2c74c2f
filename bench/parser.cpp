// Front-end throughput: generates a deterministic program of realistic code (functions with
// braced and colon bodies, if/elif chains, loops, lambdas, pipes, literals, member and index
// chains, imports, comments) in memory, then reports the MB/s of lexing plus parsing, best of
// several runs. Usage: bench_parser [megabytes (default 10)] [runs (default 5)]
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
#include "program_generator.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

using bench_programs::ProgramGenerator;

constexpr double kDefaultMegabytes = 10.0;
constexpr int kDefaultRuns = 5;
constexpr double kBytesPerMegabyte = 1e6;

// The two best times are minimised separately and may come from different runs, so their
// difference is not exactly the time of lexing.
struct Measurement {
    double best_total = 1e300;  // lexing and parsing
    double best_parse = 1e300;  // parsing alone
    size_t tokens = 0;
    size_t statements = 0;
    uint64_t errors = 0;
};

// Lexes and parses the same text from scratch in each run, with a shared engine counting the
// errors of both stages. Counts are kept from the last run, times from the fastest.
Measurement measure(const std::string& source, int runs) {
    Measurement m;
    for (int run = 0; run < runs; ++run) {
        SourceManager sources;
        DiagnosticEngine engine(sources, false);
        const auto begin = Clock::now();
        Lexer lexer(source, "bench.qv", engine, false);
        std::vector<Token> tokens = lexer.tokenize();
        const auto lexed = Clock::now();
        // The count has to be taken before the vector is moved into the parser on the next line.
        m.tokens = tokens.size();
        Parser parser(std::move(tokens), engine);
        std::unique_ptr<Program> program = parser.parse_program();
        // The clock stops while the program and the parser are still alive, so destroying them is
        // not measured.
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
    // A third argument switches to another mode: the generated program, at least 10,000,000 bytes,
    // is written to the file of that name and nothing is measured. The first two arguments are
    // then ignored.
    if (argc > 3) {
        FILE* f = fopen(argv[3], "w");
        std::string s = ProgramGenerator().generate(10000000);
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
        return 0;
    }
    const double megabytes = argc > 1 ? std::atof(argv[1]) : kDefaultMegabytes;
    // At least one run, so that measure fills in its times and counts.
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : kDefaultRuns);
    const std::string source =
        ProgramGenerator().generate(static_cast<size_t>(megabytes * kBytesPerMegabyte));
    const Measurement m = measure(source, runs);
    const double mb = static_cast<double>(source.size()) / kBytesPerMegabyte;
    std::printf("parser: %.1f MB, %zu tokens, %zu top-level statements, best of %d\n", mb, m.tokens,
                m.statements, runs);
    // Both rates divide the same source size by their own time. For 10 MB, 100 ms in total and 60
    // ms of parsing give 100.0 and 166.7 MB/s.
    std::printf("parser lex+parse: %.1f ms, %.1f MB/s\n", m.best_total * 1e3, mb / m.best_total);
    std::printf("parser parse only: %.1f ms, %.1f MB/s\n", m.best_parse * 1e3, mb / m.best_parse);
    // The generated program is expected to parse without errors, so a nonzero count means that the
    // generator and the front end disagree on the syntax; the exit status reports it.
    if (m.errors != 0) {
        std::printf("parser: unexpected errors in the generated program\n");
        return 1;
    }
    return 0;
}
