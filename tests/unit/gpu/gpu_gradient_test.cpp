// Gradients of tensors on the GPU device: abs, clamp, max, min and log with its floor give the
// CPU's gradients exactly, ties, clamp ends and floored elements included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "tensor/autograd.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

std::vector<double> gradient_on(Device device, const std::vector<double>& values,
                                const std::function<Tensor(const Tensor&)>& f) {
    Tensor x = Tensor({static_cast<int64_t>(values.size())}, values, DType::Float32, device);
    x.set_requires_grad(true);
    f(x).sum().backward();
    if (!x.grad()) return {};
    EXPECT_EQ(x.grad()->device(), device);
    return x.grad()->to_vector();
}

TEST(GpuGradient, AbsClampMaxMinAndLogFloorGiveTheCpuGradients) {
    QUORVEL_REQUIRE_GPU();
    const std::vector<double> x = {-2, -0.5, 0, 0.25, 0.5, 1, 3, 3};
    const std::pair<const char*, std::function<Tensor(const Tensor&)>> cases[] = {
        {"abs", [](const Tensor& t) { return t.abs(); }},
        {"clamp", [](const Tensor& t) { return t.clamp(-0.5, 1); }},
        {"max", [](const Tensor& t) { return t.max(); }},
        {"min", [](const Tensor& t) { return t.min(); }},
        {"log floor", [](const Tensor& t) { return t.log(0.5); }},
    };
    for (const auto& [name, f] : cases) {
        const std::vector<double> cpu = gradient_on(Device::CPU, x, f);
        ASSERT_EQ(cpu.size(), x.size()) << name;
        EXPECT_EQ(gradient_on(Device::GPU, x, f), cpu) << name;
    }
    // The four elements below the floor get nothing, on this device as on the CPU.
    const std::vector<double> floored = gradient_on(Device::GPU, x, cases[4].second);
    ASSERT_EQ(floored.size(), x.size());
    EXPECT_EQ(std::vector<double>(floored.begin(), floored.begin() + 4),
              std::vector<double>(4, 0.0));
}

}  // namespace
}  // namespace quorvel
