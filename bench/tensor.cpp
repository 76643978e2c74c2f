// Tensor kernels on one thread: add and multiply of 10,000,000 float32 elements, their sum,
// softmax over 1000x1000, and matmul of 256x256 and 1024x1024. Prints "NAME MS" lines, best
// of several runs, in the order of bench/tensor.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "tensor/tensor.h"

namespace {

using quorvel::Tensor;

constexpr int kRuns = 5;

double best_ms(const std::function<void()>& work) {
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto begin = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - begin).count());
    }
    return best;
}

}  // namespace

int main() {
    const Tensor a = Tensor::uniform({10000000});
    const Tensor b = Tensor::uniform({10000000});
    const Tensor s = Tensor::randn({1000, 1000});
    const Tensor m256 = Tensor::uniform({256, 256});
    const Tensor m1024 = Tensor::uniform({1024, 1024});
    volatile double sink = 0;
    std::printf("add %.3f\n", best_ms([&] { sink = a.add(b).get_flat(0); }));
    std::printf("mul %.3f\n", best_ms([&] { sink = a.mul(b).get_flat(0); }));
    std::printf("sum %.3f\n", best_ms([&] { sink = a.sum().item(); }));
    std::printf("softmax %.3f\n", best_ms([&] { sink = s.softmax(-1).get_flat(0); }));
    std::printf("matmul256 %.3f\n", best_ms([&] { sink = m256.matmul(m256).get_flat(0); }));
    std::printf("matmul1024 %.3f\n", best_ms([&] { sink = m1024.matmul(m1024).get_flat(0); }));
    (void)sink;
    return 0;
}
