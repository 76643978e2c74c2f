// Tensors on the GPU device: every operation with a GPU path agrees with the same operation on
// the CPU, for element types with and without kernels; without a device every GPU request gives
// its "GPU unavailable" text while the CPU results stay as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gpu_test_support.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

using gpu_test::gpu_environment;

// Made before main, so destroyed after the GPU backend's teardown at exit, like the tensor
// registry of the script objects.
std::vector<Tensor> g_kept_until_exit;

// Comes to 16,777,960, a little above 2^24 = 16,777,216, so a test of this size also passes the
// point where float can no longer hold every whole number.
constexpr size_t kLargeCount = 65535 * 256 + 1000;

// Repeatable test values from -4.5 to 4.5 in steps of 0.5. The remainder is cast to int before 9
// is taken off, because in size_t the difference would wrap round. With salt 1, element 0 is (1 -
// 9) * 0.5 = -4 and element 1 is (7 - 9) * 0.5 = -1. With salt 2, element 1 is (9 - 9) * 0.5 = 0,
// so a sample used as divisor brings zeros with it.
Tensor sample(size_t n, int salt, DType dtype = DType::Float32) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<double>(static_cast<int>((i * (5 + salt) + salt) % 19) - 9) * 0.5;
    return Tensor({static_cast<int64_t>(n)}, v, dtype, Device::CPU);
}

// Checks that the result stayed on the GPU with the CPU result's shape and type, then compares
// element by element. The count is asserted because the loop reads both tensors by the CPU's
// count. A failed assertion leaves this helper alone, and the calling test goes on. After five
// differing elements the loop stops, so a broken kernel does not print millions of lines.
void expect_agrees(const Tensor& gpu, const Tensor& cpu, const std::string& what) {
    EXPECT_EQ(gpu.device(), Device::GPU) << what;
    EXPECT_EQ(gpu.shape(), cpu.shape()) << what;
    EXPECT_EQ(gpu.dtype(), cpu.dtype()) << what;
    ASSERT_EQ(gpu.numel(), cpu.numel()) << what;
    size_t failures = 0;
    for (size_t i = 0; i < cpu.numel() && failures < 5; ++i) {
        double want = cpu.get_flat(i), got = gpu.get_flat(i);
        if (std::isnan(got) && std::isnan(want)) continue;  // the mean of no elements
        // The tolerance is relative above 1 and absolute below it: 1e-5 for a wanted 0.5, 0.002
        // for a wanted 200. The test is written as a negated <= because a comparison with NaN is
        // false, so a NaN on one side alone counts as a failure.
        if (!(std::abs(got - want) <= 1e-5 * std::max(1.0, std::abs(want)))) {
            ADD_FAILURE() << what << " at " << i << ": gpu " << got << ", cpu " << want;
            ++failures;
        }
    }
}

using Map = std::function<Tensor(const Tensor&)>;
using Pair = std::function<Tensor(const Tensor&, const Tensor&)>;

// One-operand operations by name. An entry runs on whichever device its argument lives on, so
// calling it with a tensor and with its GPU copy gives the two results to compare. The names serve
// the messages and also pick out sum and mean in the large case, so renaming those two changes
// what is skipped.
const std::vector<std::pair<const char*, Map>>& maps() {
    static const std::vector<std::pair<const char*, Map>> table = {
        {"scalar_add", [](const Tensor& t) { return t.scalar_add(1.25); }},
        {"scalar_mul", [](const Tensor& t) { return t.scalar_mul(-2.0); }},
        {"neg", [](const Tensor& t) { return t.neg(); }},
        {"exp", [](const Tensor& t) { return t.exp(); }},
        {"log", [](const Tensor& t) { return t.log(); }},
        {"relu", [](const Tensor& t) { return t.relu(); }},
        {"sigmoid", [](const Tensor& t) { return t.sigmoid(); }},
        {"tanh", [](const Tensor& t) { return t.tanh(); }},
        {"abs", [](const Tensor& t) { return t.abs(); }},
        {"sum", [](const Tensor& t) { return t.sum(); }},
        {"mean", [](const Tensor& t) { return t.mean(); }},
    };
    return table;
}

// Two-operand operations by name. The operands are passed on in the order given, which matters for
// sub and div.
const std::vector<std::pair<const char*, Pair>>& pairs() {
    static const std::vector<std::pair<const char*, Pair>> table = {
        {"add", [](const Tensor& a, const Tensor& b) { return a.add(b); }},
        {"sub", [](const Tensor& a, const Tensor& b) { return a.sub(b); }},
        {"mul", [](const Tensor& a, const Tensor& b) { return a.mul(b); }},
        {"div", [](const Tensor& a, const Tensor& b) { return a.div(b); }},
    };
    return table;
}

TEST(GpuTensor, ElementwiseAndReductionsAgreeWithTheCpu) {
    // Has to stand in the test body itself and before any GPU tensor is made: the macro skips or
    // fails by returning from the function it is written in.
    QUORVEL_REQUIRE_GPU();
    for (size_t count :
         {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, kLargeCount}) {
        // Different salts make the operands differ, so swapped operands would show in sub and div.
        // From 255 elements up, b also holds zeros, and div covers a zero divisor.
        Tensor a = sample(count, 1), b = sample(count, 2);
        Tensor ga = a.to(Device::GPU), gb = b.to(Device::GPU);
        const std::string n = " of " + std::to_string(count);
        for (const auto& [name, f] : pairs()) expect_agrees(f(ga, gb), f(a, b), name + n);
        for (const auto& [name, f] : maps()) {
            // The large sum adds in float on the host; compare it loosely below.
            if (count == kLargeCount && (std::string(name) == "sum" || std::string(name) == "mean"))
                continue;
            expect_agrees(f(ga), f(a), name + n);
        }
        if (count > 0) {
            // Compared exactly, because a maximum or minimum is one of the elements and the
            // samples are multiples of 0.5, which float holds without rounding.
            EXPECT_EQ(ga.max().item(), a.max().item()) << n;
            EXPECT_EQ(ga.min().item(), a.min().item()) << n;
        }
    }
    // Any 19 neighbouring samples add up to 0, so of the 16,777,960 elements just the last 10
    // count and the exact total is -2. A tolerance relative to so small a total would leave no
    // room for rounding on the way, hence one that grows with the number of elements.
    Tensor big = sample(kLargeCount, 3);
    double cpu_total = big.sum().item();
    EXPECT_NEAR(big.to(Device::GPU).sum().item(), cpu_total, 1e-4 * kLargeCount);
}

TEST(GpuTensor, LongSumsAndMeansAreExactToFloatRounding) {
    QUORVEL_REQUIRE_GPU();
    struct Case {
        int64_t count;
        double value;
    };
    // Past 2^24 a float running total stops growing by one.
    for (const Case& c :
         {Case{(int64_t{1} << 24) + 3, 1.0}, Case{20'000'000, 1.0}, Case{20'000'000, 0.5}}) {
        const Tensor t = Tensor::full({c.count}, c.value, DType::Float32, Device::GPU);
        // Worked out in double, where the product is exact, and rounded to float once for the
        // comparison. For 16,777,219 ones the nearest floats are 16,777,218 and 16,777,220, and
        // the tie goes to the latter. A float running total would stay at 16,777,216. With halves
        // it would stay at 8,388,608 instead of reaching 10,000,000.
        const double want = static_cast<double>(c.count) * c.value;
        const std::string what = std::to_string(c.count) + " of " + std::to_string(c.value);
        EXPECT_EQ(t.sum().item(), static_cast<double>(static_cast<float>(want))) << what;
        EXPECT_NEAR(t.mean().item(), c.value, c.value * 1e-6) << what;
    }
}

TEST(GpuTensor, DivisionByZeroAndLogOfZero) {
    QUORVEL_REQUIRE_GPU();
    Tensor x = Tensor({3}, {1, 2, -3}, DType::Float32, Device::GPU);
    Tensor z = Tensor({3}, {0, 2, 0}, DType::Float32, Device::GPU);
    // A zero divisor gives 0, not infinity: 1/0 and -3/0 both become 0, while 2/2 is 1.
    EXPECT_EQ(x.div(z).to_vector(), (std::vector<double>{0, 1, 0}));
    // Without an argument the floor is 1e-12, so 0 and -1 both give log(1e-12), about -27.63,
    // rather than minus infinity and NaN.
    Tensor logs = Tensor({2}, {0, -1}, DType::Float32, Device::GPU).log();
    EXPECT_NEAR(logs.get_flat(0), std::log(1e-12), 1e-4);
    EXPECT_NEAR(logs.get_flat(1), std::log(1e-12), 1e-4);
}

TEST(GpuTensor, MatrixProductAndTransposeAgreeWithTheCpu) {
    QUORVEL_REQUIRE_GPU();
    struct Shape {
        int64_t m, k, n;
    };
    // An m by k matrix times a k by n one. No case is square, so a mix-up of rows and columns
    // shows in the shape as well as in the values; 31x64 times 64x7, for instance, must give 31x7.
    for (const Shape& s :
         {Shape{17, 3, 1}, Shape{1, 3, 17}, Shape{2, 3, 4}, Shape{31, 64, 7}, Shape{128, 9, 33}}) {
        Tensor a = sample(s.m * s.k, 4).reshape({s.m, s.k});
        Tensor b = sample(s.k * s.n, 5).reshape({s.k, s.n});
        const std::string what =
            std::to_string(s.m) + "x" + std::to_string(s.k) + "x" + std::to_string(s.n);
        expect_agrees(a.to(Device::GPU).matmul(b.to(Device::GPU)), a.matmul(b), "matmul " + what);
        expect_agrees(a.to(Device::GPU).T(), a.T(), "T " + what);
    }
    // Matrix by vector goes through the same kernel.
    Tensor m = sample(12, 6).reshape({4, 3});
    // Stays one-dimensional on purpose: the shape of the product must match what the CPU gives for
    // a vector, not for a 3 by 1 matrix.
    Tensor v = sample(3, 7);
    expect_agrees(m.to(Device::GPU).matmul(v.to(Device::GPU)), m.matmul(v), "matrix-vector");
}

TEST(GpuTensor, OtherElementTypesGiveTheCpuResults) {
    QUORVEL_REQUIRE_GPU();
    for (DType dtype : {DType::Float64, DType::Int32, DType::Int64}) {
        const std::string type = dtype_to_string(dtype);
        // 300 elements so that the same data reshapes to 20x15 and 15x20 for the product below. b
        // has zeros in the integer types too, so integer division by zero must end in the CPU's
        // answer.
        Tensor a = sample(300, 1, dtype), b = sample(300, 2, dtype);
        Tensor ga = a.to(Device::GPU), gb = b.to(Device::GPU);
        for (const auto& [name, f] : pairs())
            expect_agrees(f(ga, gb), f(a, b), std::string(name) + " " + type);
        for (const auto& [name, f] : maps())
            expect_agrees(f(ga), f(a), std::string(name) + " " + type);
        Tensor m = a.reshape({20, 15}), n = b.reshape({15, 20});
        expect_agrees(m.to(Device::GPU).matmul(n.to(Device::GPU)), m.matmul(n), "matmul " + type);
        expect_agrees(m.to(Device::GPU).T(), m.T(), "T " + type);
        EXPECT_EQ(ga.max().item(), a.max().item()) << type;
    }
}

TEST(GpuTensor, OperandsOfTwoElementTypesGiveTheCpuResults) {
    QUORVEL_REQUIRE_GPU();
    // argmax's int64 indices beside float32 scores: the pair the kernels read as one type.
    const Tensor scores = Tensor({3, 4}, {1, 7, 2, 0, 9, 3, 4, 1, 0, 2, 8, 8}, DType::Float32);
    // The first two rows pick columns 1 and 0; the third ties between 2 and 3, and either will do,
    // since both devices receive the same indices. The 0 becomes a zero divisor when weights are
    // divided by picked.
    const Tensor picked = scores.argmax(1);
    ASSERT_EQ(picked.dtype(), DType::Int64);
    const Tensor weights = Tensor({3}, {0.5, -1.25, 2.75}, DType::Float32);
    std::vector<std::pair<Tensor, Tensor>> operands = {{picked, weights}, {weights, picked}};
    // Twelve ordered pairs of unlike types join the two above. Both orders are needed because the
    // left operand decides the type of a matrix product.
    for (DType left : {DType::Float32, DType::Float64, DType::Int32, DType::Int64})
        for (DType right : {DType::Float32, DType::Float64, DType::Int32, DType::Int64})
            if (left != right) operands.push_back({sample(300, 1, left), sample(300, 2, right)});
    for (const auto& [a, b] : operands) {
        const std::string types =
            std::string(dtype_to_string(a.dtype())) + " with " + dtype_to_string(b.dtype());
        for (const auto& [name, f] : pairs()) {
            const Tensor want = f(a, b), got = f(a.to(Device::GPU), b.to(Device::GPU));
            EXPECT_EQ(got.device(), Device::GPU) << name << " " << types;
            EXPECT_EQ(got.dtype(), want.dtype()) << name << " " << types;
            // Exact equality, without the tolerance of expect_agrees: for mixed types the GPU
            // request must give the very same numbers.
            EXPECT_EQ(got.to_vector(), want.to_vector()) << name << " " << types;
        }
        // A column times a row: 300x1 by 1x300 gives 300x300. An element of it is a single product
        // with nothing to add up, so the order of additions cannot excuse a difference.
        const Tensor m = a.reshape({-1, 1}), n = b.reshape({1, -1});
        const Tensor product = m.to(Device::GPU).matmul(n.to(Device::GPU));
        EXPECT_EQ(product.dtype(), a.dtype()) << "matmul " << types;
        EXPECT_EQ(product.to_vector(), m.matmul(n).to_vector()) << "matmul " << types;
    }
}

TEST(GpuTensor, LogTakesTheFloorAskedFor) {
    QUORVEL_REQUIRE_GPU();
    const Tensor x = Tensor({6}, {0, 1, std::nan(""), 0.25, 2, -3}, DType::Float32);
    // The floor 0.5 lifts 0.25 and leaves 1 and 2 alone; 3.0 lies above every number in x.
    // EXPECT_FLOAT_EQ fails on NaN, so the NaN element must come out as a number on both devices.
    for (double floor : {0.5, 1e-12, 1e-3, 3.0}) {
        const Tensor want = x.log(floor), got = x.to(Device::GPU).log(floor);
        for (size_t i = 0; i < x.numel(); ++i)
            EXPECT_FLOAT_EQ(got.get_flat(i), want.get_flat(i))
                << "log(" << floor << ") of " << x.get_flat(i);
    }
    EXPECT_EQ(x.to(Device::GPU).log(0.5).to_vector()[1], 0.0);
    EXPECT_FLOAT_EQ(x.to(Device::GPU).log(0.5).get_flat(0), std::log(0.5));
}

TEST(GpuTensor, EmptyTensorsOfEveryTypeGiveTheCpuResults) {
    QUORVEL_REQUIRE_GPU();
    // An empty GPU tensor still owns a small buffer; the sanitizer build holds these to it.
    for (DType dtype : {DType::Float32, DType::Float64, DType::Int32, DType::Int64}) {
        const Tensor empty({0, 3}, dtype, Device::CPU);
        const Tensor gpu = empty.to(Device::GPU);
        const std::string type = dtype_to_string(dtype);
        // Summing over dimension 0 leaves three columns with nothing to add, over dimension 1 no
        // rows at all. The shape is compared as well, since the values of an empty result say
        // little.
        for (int64_t dim : {0, 1}) {
            EXPECT_EQ(gpu.sum(dim).to_vector(), empty.sum(dim).to_vector()) << type << dim;
            EXPECT_EQ(gpu.sum(dim).shape(), empty.sum(dim).shape()) << type << dim;
        }
        EXPECT_EQ(gpu.add(gpu).numel(), 0u) << type;
        EXPECT_EQ(gpu.exp().numel(), 0u) << type;
        // 0x3 times 3x2 is a valid product with no rows, so the column count 2 must survive in the
        // shape.
        EXPECT_EQ(gpu.matmul(Tensor({3, 2}, dtype, Device::GPU)).shape(),
                  (std::vector<int64_t>{0, 2}))
            << type;
    }
}

TEST(GpuTensor, MovesAndCopiesKeepTheValues) {
    QUORVEL_REQUIRE_GPU();
    Tensor cpu = Tensor({2, 2}, {1.5, -2, 3, 4}, DType::Float32, Device::CPU);
    Tensor gpu = cpu.to(Device::GPU);
    EXPECT_EQ(gpu.device(), Device::GPU);
    EXPECT_EQ(gpu.to(Device::CPU).to_vector(), cpu.to_vector());
    EXPECT_EQ(gpu.clone().to_vector(), cpu.to_vector());
    EXPECT_EQ(Tensor::full({3}, 2.5, DType::Float32, Device::GPU).to_vector(),
              (std::vector<double>{2.5, 2.5, 2.5}));
    // With a device present Auto resolves to the GPU; the last test in this file expects the CPU
    // without one.
    EXPECT_EQ(Tensor({2}, DType::Float32, Device::Auto).device(), Device::GPU);
    EXPECT_NE(gpu.to_string().find("device=gpu"), std::string::npos);
}

TEST(GpuTensor, ExitWithLiveTensorsInAProcessWideTable) {
    QUORVEL_REQUIRE_GPU();
    // A fresh process: the driver's threads do not survive a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so the parent's table stays empty. std::exit destroys the table
    // but not the local t, so the kept tensors go during process exit. A wrong value exits with 3
    // and a crash in the teardown ends in a signal; neither passes as exit code 0.
    EXPECT_EXIT(
        {
            Tensor t = Tensor({300}, DType::Float32, Device::GPU).scalar_add(2.0);
            g_kept_until_exit.push_back(t);
            g_kept_until_exit.push_back(t.matmul(Tensor({300, 2}, DType::Float32, Device::GPU)));
            std::exit(t.get_flat(299) == 2.0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(GpuTensor, WithoutADeviceEveryRequestSaysGpuUnavailable) {
    // In the "none" environment the test never skips: a device turning up there fails the
    // expectations below instead of hiding behind a skip.
    if (gpu_environment() != "none" && GPUTensorBackend::is_gpu_available())
        GTEST_SKIP() << "a device is present";
    // Turns a throw into its text, and a call that wrongly succeeds into a marker that matches
    // none of the expected messages.
    auto message_of = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no exception)";
    };
    EXPECT_EQ(message_of([] { Tensor({2}, DType::Float32, Device::GPU); }),
              "GPU unavailable: No compatible GPU/Vulkan compute device found. Use device: "
              "'auto' or device: 'cpu'.");
    Tensor cpu = sample(257, 1);
    EXPECT_EQ(message_of([&] { cpu.to(Device::GPU); }),
              "GPU unavailable: No compatible GPU or Vulkan compute device found on this system. "
              "Check available devices with tensor.device_count() or use device: 'auto'.");
    EXPECT_EQ(message_of([] { GPUTensorBackend::set_default_device(Device::GPU); }),
              "GPU unavailable: Cannot set default device to 'gpu' because no supported "
              "Vulkan/GPU compute device was found");
    // The automatic device means the CPU, and the CPU computes as ever.
    Tensor automatic = Tensor({3}, {1, 2, 3}, DType::Float32, Device::Auto);
    // Comes after the refused set_default_device call, so it also shows that the refusal left the
    // automatic choice on the CPU.
    EXPECT_EQ(automatic.device(), Device::CPU);
    EXPECT_EQ(automatic.to(Device::Auto).device(), Device::CPU);
    EXPECT_EQ(automatic.add(automatic).to_vector(), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(automatic.sum().item(), 6.0);
    // The CPU keeps the same rule as the kernels: 2/0 is 0, not infinity.
    EXPECT_EQ(Tensor({2}, {1, 0}).div(Tensor({2}, {0, 4})).to_vector(),
              (std::vector<double>{0, 0}));
}

}  // namespace
}  // namespace quorvel
