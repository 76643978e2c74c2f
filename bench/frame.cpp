// The frame CSV reader and the sort on the benchmark CSV: best of N runs, in
// milliseconds, one "NAME MS" line per operation, like frame.py.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "data/data_subsystem.h"

namespace {

constexpr int kRuns = 5;

template <typename Fn>
double best_ms(Fn fn) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_frame CSV_FILE\n");
        return 1;
    }
    quorvel::DataFrame frame;
    const double read = best_ms([&] { frame = quorvel::DataFrame::load(argv[1]); });
    size_t rows = 0;
    const double sort = best_ms([&] { rows = frame.sort("price", true).num_rows(); });
    if (rows != frame.num_rows()) return 1;
    std::printf("read_csv %.1f\nsort %.1f\n", read, sort);
    return 0;
}
