// The compute operations on a Vulkan device against references computed on the host, over the
// element counts around a workgroup (0, 1, 255, 256, 257) and one beyond a single row of
// workgroups; the matrix product, reductions and transpose; the optimizer kernels against the
// worked examples; and the host path of element types other than float32.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gpu_test_support.h"

namespace quorvel {
namespace {

using gpu_test::backend;
using gpu_test::DeviceArray;
using gpu_test::expect_close;

// More elements than one row of 65535 workgroups of 256 holds, so the grid has rows.
constexpr size_t kLargeCount = 65535 * 256 + 1000;
// The 1000 elements past a full row take four more workgroups, so the large count needs 65539
// groups and a second, mostly empty row. The small counts cover no group, a partly filled one,
// exactly one, and one with a single element spilling into the next.
const size_t kCounts[] = {0, 1, 255, 256, 257, kLargeCount};

// Repeatable input from -4.125 to 4.125 in steps of 0.375, all exact in float. With salt 1,
// element 0 is (1 - 11) * 0.375 = -3.75 and element 1 is (9 - 11) * 0.375 = -0.75. The remainder
// is cast to int before 11 is taken off, since the unsigned subtraction would wrap. The period of
// 23 does not divide 256, so each workgroup starts at a different phase than its neighbour.
std::vector<float> pattern(size_t n, int salt) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(static_cast<int>((i * (7 + salt) + salt) % 23) - 11) * 0.375f;
    return v;
}

using Binary = void (VulkanGPUTensorBackend::*)(void*, const void*, const void*, size_t, DType);
using Unary = void (VulkanGPUTensorBackend::*)(void*, const void*, size_t, DType);

TEST(GpuKernels, BinaryElementwiseAgreesWithTheHost) {
    QUORVEL_REQUIRE_GPU();
    struct Case {
        const char* name;
        Binary op;
        std::function<double(double, double)> f;
    };
    // The references work in double and are rounded to float afterwards. Division has its own
    // rule, that a zero divisor gives 0 and not infinity or NaN; the pattern contains zeros, so
    // the larger counts exercise it.
    const Case cases[] = {
        {"add", &VulkanGPUTensorBackend::add, [](double x, double y) { return x + y; }},
        {"sub", &VulkanGPUTensorBackend::sub, [](double x, double y) { return x - y; }},
        {"mul", &VulkanGPUTensorBackend::mul, [](double x, double y) { return x * y; }},
        {"div", &VulkanGPUTensorBackend::div,
         [](double x, double y) { return y == 0.0 ? 0.0 : x / y; }},
    };
    for (size_t count : kCounts) {
        // Different salts keep the operands from being equal, so a kernel that read one input
        // twice, or swapped the operands of sub or div, would show.
        std::vector<float> a = pattern(count, 1), b = pattern(count, 2);
        DeviceArray da = DeviceArray::of(a), db = DeviceArray::of(b);
        for (const Case& c : cases) {
            // No result of these operations on the pattern comes near -99: sums stay within 8.25,
            // products within about 17 and quotients within 11. An element the kernel skips
            // therefore fails the comparison. The inputs are uploaded once per count and shared by
            // the cases, so an operation that changed them would spoil the next.
            DeviceArray out = DeviceArray::of(std::vector<float>(count, -99.0f));
            (backend().*c.op)(out.data(), da.data(), db.data(), count, DType::Float32);
            std::vector<float> want(count);
            for (size_t i = 0; i < count; ++i) want[i] = static_cast<float>(c.f(a[i], b[i]));
            expect_close(out.read(), want, std::string(c.name) + " of " + std::to_string(count));
        }
    }
}

TEST(GpuKernels, UnaryElementwiseAgreesWithTheHost) {
    QUORVEL_REQUIRE_GPU();
    struct Case {
        const char* name;
        Unary op;
        std::function<double(double)> f;
    };
    // As in the binary test, each reference takes the float input widened to double, and only its
    // result is rounded back.
    const Case cases[] = {
        {"relu", &VulkanGPUTensorBackend::relu, [](double x) { return x > 0 ? x : 0.0; }},
        {"sigmoid", &VulkanGPUTensorBackend::sigmoid,
         [](double x) { return 1.0 / (std::exp(-x) + 1.0); }},
        {"tanh", &VulkanGPUTensorBackend::tanh_act, [](double x) { return std::tanh(x); }},
        {"exp", &VulkanGPUTensorBackend::exp_act, [](double x) { return std::exp(x); }},
        {"neg", &VulkanGPUTensorBackend::neg_act, [](double x) { return -x; }},
        {"abs", &VulkanGPUTensorBackend::abs_act, [](double x) { return std::fabs(x); }},
    };
    for (size_t count : kCounts) {
        std::vector<float> a = pattern(count, 3);
        DeviceArray da = DeviceArray::of(a);
        for (const Case& c : cases) {
            // The largest magnitude expected here is exp(4.125), about 62, so the filler again
            // marks elements that were never written.
            DeviceArray out = DeviceArray::of(std::vector<float>(count, -99.0f));
            (backend().*c.op)(out.data(), da.data(), count, DType::Float32);
            std::vector<float> want(count);
            for (size_t i = 0; i < count; ++i) want[i] = static_cast<float>(c.f(a[i]));
            expect_close(out.read(), want, std::string(c.name) + " of " + std::to_string(count));
        }
        // These three take a constant besides the input, so they do not fit the Unary signature
        // and run outside the table. They share one output buffer, and each call must overwrite
        // what the one before it left.
        DeviceArray out(count, 4);
        std::vector<float> want(count);
        backend().log_act(out.data(), da.data(), 1e-12, count, DType::Float32);
        // About half of the pattern is zero or negative, so both the plain logarithm and the floor
        // are reached. The choice is made in double, the type of the 1e-12 constant.
        for (size_t i = 0; i < count; ++i) want[i] = std::log(a[i] > 1e-12 ? a[i] : 1e-12);
        expect_close(out.read(), want, "log of " + std::to_string(count));
        backend().scalar_add(out.data(), da.data(), 0.5, count, DType::Float32);
        for (size_t i = 0; i < count; ++i) want[i] = a[i] + 0.5f;
        expect_close(out.read(), want, "scalar_add of " + std::to_string(count));
        backend().scalar_mul(out.data(), da.data(), -3.0, count, DType::Float32);
        for (size_t i = 0; i < count; ++i) want[i] = a[i] * -3.0f;
        expect_close(out.read(), want, "scalar_mul of " + std::to_string(count));
    }
}

TEST(GpuKernels, EdgeValuesOfTheMaps) {
    QUORVEL_REQUIRE_GPU();
    DeviceArray zero = DeviceArray::of(std::vector<float>{0, 3, -2, 0});
    DeviceArray x = DeviceArray::of(std::vector<float>{1, 6, 0, -3});
    DeviceArray out(4, 4);
    backend().div(out.data(), x.data(), zero.data(), 4, DType::Float32);
    // Element by element: 1/0 and -3/0 give 0 by the zero divisor rule, 6/3 gives 2, and 0/-2
    // gives a negative zero. The vectors compare with ==, under which either sign of zero matches.
    EXPECT_EQ(out.read(), (std::vector<float>{0, 2, -0.0f, 0}));

    DeviceArray logs = DeviceArray::of(std::vector<float>{0, -5, 1, 1e-20f});
    backend().log_act(out.data(), logs.data(), 1e-12, 4, DType::Float32);
    // The inputs 0, -5 and 1e-20 all lie below the floor and give ln(1e-12), about -27.631; the
    // input 1 lies above it and gives 0.
    expect_close(out.read(), {-27.631021f, -27.631021f, 0, -27.631021f}, "log floor");

    backend().sigmoid(out.data(), x.data(), 4, DType::Float32);
    // Element 2 of x is 0, and 1 / (1 + 1) is 0.5.
    EXPECT_FLOAT_EQ(out.read()[2], 0.5f);
    backend().relu(out.data(), x.data(), 4, DType::Float32);
    EXPECT_EQ(out.read(), (std::vector<float>{1, 6, 0, 0}));

    // Large magnitudes give exactly +-1, never NaN.
    DeviceArray big = DeviceArray::of(std::vector<float>{100, -100, 3e38f, -3e38f});
    // A tanh built from e^x and e^-x in float would overflow here, as e^x leaves the float range
    // just above 88.7, and infinity over infinity is NaN. The inputs 100 and 3e38 both lie past
    // that point.
    backend().tanh_act(out.data(), big.data(), 4, DType::Float32);
    EXPECT_EQ(out.read(), (std::vector<float>{1, -1, 1, -1}));
}

TEST(GpuKernels, MatrixProductOfManyShapes) {
    QUORVEL_REQUIRE_GPU();
    struct Shape {
        int64_t M, K, N;
    };
    // The last needs 65,537 column tiles, past a device limit of 65,535: the host computes it.
    const Shape shapes[] = {{1, 1, 1},   {17, 3, 1},  {1, 3, 17},  {2, 3, 4},      {16, 16, 16},
                            {33, 17, 5}, {5, 40, 31}, {64, 1, 70}, {1, 2, 1048577}};
    for (const Shape& s : shapes) {
        // Matrices are stored row by row: a is M x K and b is K x N. The shapes surround a tile
        // width of 16, with sides of exactly 16, one past a multiple (17 and 33) and far below it,
        // and include K = 1, where the product has a single term per element.
        std::vector<float> a = pattern(s.M * s.K, 4), b = pattern(s.K * s.N, 5);
        DeviceArray da = DeviceArray::of(a), db = DeviceArray::of(b);
        // One element past the result stays untouched: padded tiles write nothing.
        DeviceArray out = DeviceArray::of(std::vector<float>(s.M * s.N + 1, -7.0f));
        backend().matmul(out.data(), da.data(), db.data(), s.M, s.K, s.N, DType::Float32);
        // The extra last element keeps the filler value, so the one comparison checks both the
        // product and the element behind it.
        std::vector<float> want(s.M * s.N + 1, -7.0f);
        for (int64_t i = 0; i < s.M; ++i)
            for (int64_t l = 0; l < s.N; ++l) {
                double total = 0;
                // The sum runs along row i of a and column l of b. For the 2x3x4 shape, element
                // (1, 2) adds a[3]*b[2], a[4]*b[6] and a[5]*b[10] and lands in want[6]. Widening
                // the first factor makes the whole product and the sum double.
                for (int64_t j = 0; j < s.K; ++j) total += double(a[i * s.K + j]) * b[j * s.N + l];
                want[i * s.N + l] = static_cast<float>(total);
            }
        expect_close(out.read(), want,
                     "matmul " + std::to_string(s.M) + "x" + std::to_string(s.K) + "x" +
                         std::to_string(s.N));
    }
}

TEST(GpuKernels, SumMinMaxAndTranspose) {
    QUORVEL_REQUIRE_GPU();
    // Zero is not in this list because the host references dereference max_element and
    // min_element, which needs at least one element. The empty input is checked separately below.
    for (size_t count : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{100000}}) {
        std::vector<float> a = pattern(count, 6);
        DeviceArray da = DeviceArray::of(a);
        DeviceArray out = DeviceArray::of(std::vector<float>{-1});
        backend().sum(out.data(), da.data(), count, DType::Float32);
        double total = 0;
        for (float v : a) total += v;
        // Float sums depend on the order of addition, so the result gets a tolerance. The absolute
        // part is needed because one period of the pattern sums to zero: the total can be near 0,
        // where a relative bound alone would allow almost nothing.
        EXPECT_NEAR(out.read()[0], total, 1e-3 + 1e-5 * std::abs(total)) << count;
        backend().max_val(out.data(), da.data(), count, DType::Float32);
        // Unlike a sum, the maximum is one of the inputs unchanged, so it must match exactly.
        EXPECT_EQ(out.read()[0], *std::max_element(a.begin(), a.end())) << count;
        backend().min_val(out.data(), da.data(), count, DType::Float32);
        EXPECT_EQ(out.read()[0], *std::min_element(a.begin(), a.end())) << count;
    }
    // The minimum of nothing has no value, so the 5 must survive; a sum has the neutral value 0
    // and does write. The order matters: the sum overwrites the 5 that the first check relies on.
    DeviceArray none(0, 4);
    DeviceArray out = DeviceArray::of(std::vector<float>{5});
    backend().min_val(out.data(), none.data(), 0, DType::Float32);
    EXPECT_EQ(out.read()[0], 5.0f);  // empty input writes nothing
    backend().sum(out.data(), none.data(), 0, DType::Float32);
    EXPECT_EQ(out.read()[0], 0.0f);  // empty sum writes one zero
    // The smallest value occurs twice, and the duplicate must not change the result.
    DeviceArray m = DeviceArray::of(std::vector<float>{3, 1, 1, 2});
    backend().min_val(out.data(), m.data(), 4, DType::Float32);
    EXPECT_EQ(out.read()[0], 1.0f);

    DeviceArray rows = DeviceArray::of(std::vector<float>{1, 2, 3, 4, 5, 6});
    DeviceArray t(6, 4);
    // The 2x3 matrix becomes 3x2: element (i, j) moves from i*3 + j to j*2 + i, so the 4 at index
    // 3 lands at index 1.
    backend().transpose(t.data(), rows.data(), 2, 3, DType::Float32);
    EXPECT_EQ(t.read(), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(GpuKernels, OptimizerStepsFollowTheWorkedExamples) {
    QUORVEL_REQUIRE_GPU();
    // SGD without decay: p - lr * g; with decay 0.1, p 1, g 0, lr 0.5: 0.95.
    DeviceArray p = DeviceArray::of(std::vector<float>{1, 2, 1});
    DeviceArray g = DeviceArray::of(std::vector<float>{0.5f, -1, 0});
    backend().sgd_step(p.data(), g.data(), 3, 0.5f, 0.0f);
    // The steps are 1 - 0.5*0.5, 2 + 0.5*1 and, with a zero gradient, no change.
    expect_close(p.read(), {0.75f, 2.5f, 1}, "sgd");
    DeviceArray p2 = DeviceArray::of(std::vector<float>{1});
    DeviceArray g2 = DeviceArray::of(std::vector<float>{0});
    backend().sgd_step(p2.data(), g2.data(), 1, 0.5f, 0.1f);
    // Decay is scaled by the learning rate like a gradient: 1 - 0.5 * (0 + 0.1*1) = 0.95.
    expect_close(p2.read(), {0.95f}, "sgd with decay");

    // Momentum: buf = beta * v + g, twice.
    DeviceArray mp = DeviceArray::of(std::vector<float>{1});
    DeviceArray mg = DeviceArray::of(std::vector<float>{1});
    DeviceArray vel = DeviceArray::of(std::vector<float>{0});
    // The velocity must persist between the two calls. The first makes it 1 and the parameter 0.9;
    // the second makes it 0.9*1 + 1 = 1.9 and takes off 0.1*1.9, which leaves 0.71.
    backend().momentum_step(mp.data(), mg.data(), vel.data(), 1, 0.1f, 0.9f, 0.0f);
    backend().momentum_step(mp.data(), mg.data(), vel.data(), 1, 0.1f, 0.9f, 0.0f);
    expect_close(vel.read(), {1.9f}, "momentum velocity");
    expect_close(mp.read(), {1 - 0.1f - 0.19f}, "momentum parameter");

    // Adam at step 1, zero moments, g = 1: m 0.1, v 0.001, p falls by lr / (1 + eps).
    const float lr = 0.01f, eps = 1e-8f;
    // The weight decay passed here is 0, the setting in which both variants must give the same
    // moments and parameters, so one set of expectations serves the two.
    for (bool decoupled : {false, true}) {
        DeviceArray ap = DeviceArray::of(std::vector<float>{2, 2});
        DeviceArray ag = DeviceArray::of(std::vector<float>{1, 1});
        DeviceArray m = DeviceArray::of(std::vector<float>{0, 0});
        DeviceArray v = DeviceArray::of(std::vector<float>{0, 0});
        auto step =
            decoupled ? &VulkanGPUTensorBackend::adamw_step : &VulkanGPUTensorBackend::adam_step;
        (backend().*step)(ap.data(), ag.data(), m.data(), v.data(), 2, lr, 0.9f, 0.999f, eps, 0.0f,
                          1);
        expect_close(m.read(), {0.1f, 0.1f}, "adam m");
        expect_close(v.read(), {0.001f, 0.001f}, "adam v");
        // The last argument, step 1, sets the bias correction: 0.1 / (1 - 0.9) and 0.001 / (1 -
        // 0.999) are both 1, so the step is lr * 1 / (1 + eps), about 0.01 from the starting 2.
        expect_close(ap.read(), {2 - lr / (1 + eps), 2 - lr / (1 + eps)}, "adam p");
    }
    // AdamW decays the parameter itself; Adam folds the decay into the gradient.
    DeviceArray wp = DeviceArray::of(std::vector<float>{1});
    DeviceArray wg = DeviceArray::of(std::vector<float>{0});
    DeviceArray wm = DeviceArray::of(std::vector<float>{0});
    DeviceArray wv = DeviceArray::of(std::vector<float>{0});
    backend().adamw_step(wp.data(), wg.data(), wm.data(), wv.data(), 1, 0.1f, 0.9f, 0.999f, eps,
                         0.5f, 1);
    // The zero gradient leaves both moments at 0, so only the decay acts: 1 - 0.1*0.5 = 0.95.
    // Folded into the gradient instead, it would have been normalised to a step of about lr,
    // giving 0.9; the value tells the two rules apart.
    expect_close(wp.read(), {0.95f}, "adamw decay with zero gradient");

    // A large parameter vector: every element updated, none beyond.
    std::vector<float> big = pattern(kLargeCount, 7);
    DeviceArray bp = DeviceArray::of(big), bg = DeviceArray::of(pattern(kLargeCount, 8));
    // A host copy of the gradients held in bg, from the same count and salt, so the expected
    // values need no read from the device.
    std::vector<float> grads = pattern(kLargeCount, 8);
    backend().sgd_step(bp.data(), bg.data(), kLargeCount, 0.25f, 0.0f);
    for (size_t i = 0; i < kLargeCount; ++i) big[i] = big[i] - 0.25f * grads[i];
    expect_close(bp.read(), big, "large sgd");
}

TEST(GpuKernels, AnOperationNeverReachesPastABuffer) {
    QUORVEL_REQUIRE_GPU();
    // Four float32 elements are half of what four int64 elements take.
    DeviceArray small = DeviceArray::of(std::vector<float>{1, 2, 3, 4});
    DeviceArray wide = DeviceArray::of(std::vector<int64_t>{1, 2, 3, 4});
    DeviceArray out(4, 8);
    // True only for an invalid_argument with exactly this text. A call that returns normally gives
    // false, and an exception of another type passes through and fails the test.
    auto refused = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what()) == "GPU operation reaches past the end of a buffer";
        }
        return false;
    };
    // The element type counts as well as the number: four int64 elements need 32 bytes, and the
    // second operand has 16. The first operand and the output are large enough, so each buffer has
    // to be checked, not just one.
    EXPECT_TRUE(
        refused([&] { backend().add(out.data(), wide.data(), small.data(), 4, DType::Int64); }));
    // Five floats need 20 bytes of an input that holds 16.
    EXPECT_TRUE(refused([&] { backend().exp_act(out.data(), small.data(), 5, DType::Float32); }));
    EXPECT_TRUE(
        refused([&] { backend().log_act(out.data(), small.data(), 1e-12, 4, DType::Int64); }));
    // A 2x3 operand needs six floats, 24 bytes. The 2x2 result would fit, so the refusal comes
    // from the inputs.
    EXPECT_TRUE(refused([&] {
        backend().matmul(out.data(), small.data(), small.data(), 2, 3, 2, DType::Float32);
    }));
    // The output needs one element only; it is the input that falls short, with 24 bytes asked of
    // 16.
    EXPECT_TRUE(refused([&] { backend().sum(out.data(), small.data(), 3, DType::Float64); }));
    // Here the gradients fit, 20 bytes of 32, and the parameters, which the step would write, do
    // not.
    EXPECT_TRUE(refused([&] { backend().sgd_step(small.data(), wide.data(), 5, 0.1f, 0.0f); }));
    // What fits still runs.
    backend().add(out.data(), wide.data(), wide.data(), 4, DType::Int64);
    // Four int64 elements fill the 32-byte buffers to the last byte, so the limit itself is
    // allowed.
    EXPECT_EQ(out.read<int64_t>(), (std::vector<int64_t>{2, 4, 6, 8}));
}

TEST(GpuKernels, OtherElementTypesTakeTheHostPath) {
    QUORVEL_REQUIRE_GPU();
    DeviceArray a = DeviceArray::of(std::vector<int32_t>{7, -7, 5, 1});
    DeviceArray b = DeviceArray::of(std::vector<int32_t>{2, 2, 0, 3});
    DeviceArray out(4, 4);
    backend().div(out.data(), a.data(), b.data(), 4, DType::Int32);
    // Integer division truncates toward zero, so -7/2 is -3 and not -4. The zero divisor gives 0
    // as it does for floats, where a plain integer division would be undefined.
    EXPECT_EQ(out.read<int32_t>(), (std::vector<int32_t>{3, -3, 0, 0}));
    backend().add(out.data(), a.data(), b.data(), 4, DType::Int32);
    EXPECT_EQ(out.read<int32_t>(), (std::vector<int32_t>{9, -5, 5, 4}));
    backend().scalar_mul(out.data(), a.data(), 0.5, 4, DType::Int32);
    // The factor stays fractional and the product is truncated: 3.5, -3.5, 2.5 and 0.5 become 3,
    // -3, 2 and 0. Converting 0.5 to an integer first would make each result 0.
    EXPECT_EQ(out.read<int32_t>(), (std::vector<int32_t>{3, -3, 2, 0}));
    backend().relu(out.data(), a.data(), 4, DType::Int32);
    EXPECT_EQ(out.read<int32_t>(), (std::vector<int32_t>{7, 0, 5, 1}));

    DeviceArray d = DeviceArray::of(std::vector<double>{1.5, 2.25, 3, 4, 5, 6.125});
    DeviceArray dt(6, 8);
    backend().transpose(dt.data(), d.data(), 2, 3, DType::Float64);
    EXPECT_EQ(dt.read<double>(), (std::vector<double>{1.5, 4, 2.25, 5, 3, 6.125}));
    DeviceArray total(1, 8);
    backend().sum(total.data(), d.data(), 6, DType::Float64);
    // The six values and their partial sums are exact in binary, so no tolerance is needed.
    EXPECT_EQ(total.read<double>()[0], 21.875);
    backend().max_val(total.data(), d.data(), 6, DType::Float64);
    EXPECT_EQ(total.read<double>()[0], 6.125);

    DeviceArray ma = DeviceArray::of(std::vector<int64_t>{1, 2, 3, 4});
    DeviceArray mb = DeviceArray::of(std::vector<int64_t>{5, 6, 7, 8});
    DeviceArray mc(4, 8);
    backend().matmul(mc.data(), ma.data(), mb.data(), 2, 2, 2, DType::Int64);
    // Rows times columns: 1*5 + 2*7 = 19, 1*6 + 2*8 = 22, 3*5 + 4*7 = 43 and 3*6 + 4*8 = 50.
    EXPECT_EQ(mc.read<int64_t>(), (std::vector<int64_t>{19, 22, 43, 50}));
}

}  // namespace
}  // namespace quorvel
