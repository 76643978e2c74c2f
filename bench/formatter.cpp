// Formatter throughput: takes the front-end benchmark's generated program, loosens its layout
// (indentation halved, which keeps every body, and the spaces around "=", "+" and "," dropped)
// so that every line has work to do, and reports the MB/s of Formatter::format_source, best of
// several runs.
// Usage: bench_formatter [megabytes (default 10)] [runs (default 5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "program_generator.h"
#include "tools/formatter.h"

namespace {

constexpr double kDefaultMegabytes = 10.0;
constexpr int kDefaultRuns = 5;
constexpr double kBytesPerMegabyte = 1e6;

std::string loosen(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool line_start = true;
    size_t blanks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (line_start && c == ' ') {
            ++blanks;
            continue;
        }
        if (line_start) {
            out.append(blanks / 2, ' ');
            line_start = false;
            blanks = 0;
        }
        const bool spaced_operator = (c == '=' || c == '+') && i > 0 && text[i - 1] == ' ' &&
                                     i + 1 < text.size() && text[i + 1] == ' ';
        if (spaced_operator) {
            out.pop_back();
            out.push_back(c);
            ++i;
            continue;
        }
        out.push_back(c);
        if (c == ',' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
        if (c == '\n') line_start = true;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : kDefaultMegabytes;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : kDefaultRuns);
    const std::string source = loosen(bench_programs::ProgramGenerator().generate(
        static_cast<size_t>(megabytes * kBytesPerMegabyte)));
    double best = 1e300;
    size_t formatted_size = 0;
    for (int run = 0; run < runs; ++run) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string formatted = quorvel::Formatter::format_source(source);
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(end - begin).count());
        formatted_size = formatted.size();
    }
    const double mb = static_cast<double>(source.size()) / kBytesPerMegabyte;
    std::printf("formatter: %.1f MB in, %.1f MB out, best of %d: %.1f ms, %.1f MB/s\n", mb,
                static_cast<double>(formatted_size) / kBytesPerMegabyte, runs, best * 1e3,
                mb / best);
    return 0;
}
