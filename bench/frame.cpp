// The frame CSV reader and the sort on the benchmark CSV: best of N runs, in
// milliseconds, one "NAME MS" line per operation, like frame.py.
#include <cstdio>

#include "best_of.h"
#include "data/data_subsystem.h"

using quorvel::bench::best_ms;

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
