// The timing rule the native benchmarks share: the best of a few runs, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>

namespace quorvel::bench {

inline constexpr int kRuns = 5;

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

}  // namespace quorvel::bench
