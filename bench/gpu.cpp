// GPU backend against the CPU backend: a 1024 x 1024 matrix product and an element-wise add of
// 10,000,000 elements, each the best of a few runs, with the largest difference between the two
// results. Under Mesa's CPU Vulkan driver this measures dispatch overhead and correctness at
// size, not the speed of a GPU. Prints "NAME cpu MS gpu MS maxdiff D" lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"

namespace {

using quorvel::Device;
using quorvel::DType;
using quorvel::Tensor;

// Runs per measurement; the best is kept, the first also warms the pipeline cache.
constexpr int kRuns = 3;

double best_ms(const std::function<Tensor()>& f, Tensor& result) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        auto begin = std::chrono::steady_clock::now();
        result = f();
        auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - begin).count());
    }
    return best;
}

Tensor filled(std::vector<int64_t> shape, int salt) {
    Tensor t(shape, DType::Float32, Device::CPU);
    for (size_t i = 0; i < t.numel(); ++i)
        t.set_flat(i, static_cast<double>(static_cast<int>((i * 7 + salt) % 17) - 8) / 16.0);
    return t;
}

double max_difference(const Tensor& a, const Tensor& b) {
    double worst = 0;
    for (size_t i = 0; i < a.numel(); ++i)
        worst = std::max(worst, std::abs(a.get_flat(i) - b.get_flat(i)));
    return worst;
}

void compare(const char* name, const Tensor& a, const Tensor& b,
             const std::function<Tensor(const Tensor&, const Tensor&)>& op) {
    Tensor ga = a.to(Device::GPU), gb = b.to(Device::GPU);
    Tensor cpu_result, gpu_result;
    double cpu = best_ms([&] { return op(a, b); }, cpu_result);
    double gpu = best_ms([&] { return op(ga, gb); }, gpu_result);
    std::printf("%s cpu %.1f ms gpu %.1f ms maxdiff %.3g\n", name, cpu, gpu,
                max_difference(cpu_result, gpu_result));
}

}  // namespace

int main() {
    if (!quorvel::GPUTensorBackend::is_gpu_available()) {
        std::printf("gpu: skipped, no Vulkan device\n");
        return 0;
    }
    std::printf("gpu device: %s\n", quorvel::GPUTensorBackend::get_gpu_name().c_str());
    compare("matmul_1024", filled({1024, 1024}, 1), filled({1024, 1024}, 2),
            [](const Tensor& x, const Tensor& y) { return x.matmul(y); });
    compare("add_10M", filled({10'000'000}, 3), filled({10'000'000}, 4),
            [](const Tensor& x, const Tensor& y) { return x.add(y); });
    return 0;
}
