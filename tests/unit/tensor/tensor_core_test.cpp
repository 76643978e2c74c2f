// Tensor core: construction limits, element access, text form, broadcasting, reductions,
// softmax, shape operations, the matrix product and the conversions into each element type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tensor/autograd.h"
#include "tensor/cpu_kernels.h"
#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

using Shape = std::vector<int64_t>;
using Values = std::vector<double>;

// Fixes the device to CPU, so no test depends on device choice. With the default Float32 the
// values are rounded to float on the way in, so tests that expect exact decimals or library
// results ask for Float64.
Tensor make(const Shape& shape, const Values& values, DType dtype = DType::Float32) {
    return Tensor(shape, values, dtype, Device::CPU);
}

// The message of the exception that `f` throws, or "" when it throws none.
template <typename F>
std::string message_of(F f) {
    // Only exceptions derived from std::exception are turned into text; anything else escapes and
    // fails the calling test. Tables use the empty string to mean "must succeed", so one
    // comparison covers both accepted and refused input.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Compares in steps: a wrong shape is reported and the check goes on, but a wrong count returns at
// once, because the loop indexes by the expected values. That return leaves this helper, not the
// calling test. The comparison allows a few units in the last place, takes 0.0 and -0.0 as equal
// and never accepts NaN, so tests check NaN and zero signs separately.
void expect_values(const Tensor& t, const Shape& shape, const Values& values) {
    EXPECT_EQ(t.shape(), shape);
    ASSERT_EQ(t.numel(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(t.get_flat(i), values[i]) << i;
}

// These texts are compared whole with what(), so a change of wording in the tensor code must be
// made here too.
constexpr const char* kTooMany = "Tensor shape exceeds maximum allowed elements (100,000,000)";
constexpr const char* kNegative = "Negative dimension size in Tensor";
constexpr const char* kMismatch = "Tensor shape mismatch in binary operation";

TEST(TensorConstruction, SizeLimitsAndTheirOrder) {
    struct Case {
        Shape shape;
        std::string error;
    };
    // The first two rows lie just over the limit: 10001 * 10000 is 100,010,000. A leading 0 makes
    // the product 0 but must not hide the oversized 200000000 after it. The row with the largest
    // int64 would overflow if multiplied by 2, so the limit has to be applied without a wrapped
    // product. The last two rows are the valid extremes, no elements and rank 0.
    const Case cases[] = {
        {{100000001}, kTooMany},
        {{10001, 10000}, kTooMany},
        {{0, 200000000}, kTooMany},
        {{2, -1}, kNegative},
        {{-1, 200000000}, kNegative},  // sizes are walked from the first
        {{200000000, -1}, kTooMany},
        {{std::numeric_limits<int64_t>::max(), 2}, kTooMany},
        {{0, 5}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of([&] { Tensor t(c.shape); }), c.error);
    }
    // The device test comes before every size test.
    EXPECT_EQ(message_of([] { Tensor t({-1}, DType::Float32, Device::GPU); }),
              "GPU unavailable: No compatible GPU/Vulkan compute device found. Use device: "
              "'auto' or device: 'cpu'.");
}

TEST(TensorConstruction, LayoutAndFromValues) {
    // A stride is the product of the sizes after its axis, so the leading 0 does not affect them:
    // axis 0 steps over 5. With no elements there is no storage, hence the null data pointer, and
    // a read gives 0.0 instead of touching it.
    Tensor empty({0, 5});
    EXPECT_EQ(empty.numel(), 0u);
    EXPECT_EQ(empty.strides(), (Shape{5, 1}));
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.get_flat(0), 0.0);
    EXPECT_EQ(Tensor({2, 3, 4}).strides(), (Shape{12, 4, 1}));
    // Rank 0 is an empty product of sizes, which is 1, so this tensor holds one element. The
    // default constructor below differs: its shape is {0}, which holds none.
    EXPECT_EQ(Tensor(Shape{}).numel(), 1u);
    Tensor scalar_default;
    EXPECT_EQ(scalar_default.shape(), Shape{0});

    // Conversion to an integer type truncates toward zero, so -2.7 becomes -2 and not -3. A value
    // list shorter than the shape leaves the rest at 0.
    expect_values(make({3}, {1.5, -2.7}, DType::Int32), {3}, {1, -2, 0});
    // Surplus values are dropped; the shape decides the count.
    expect_values(make({3}, {1, 2, 3, 4}, DType::Int32), {3}, {1, 2, 3});
    // Auto is resolved during construction, so the tensor reports a real device. With the drivers
    // hidden that is the CPU.
    EXPECT_EQ(Tensor({2}, DType::Float32, Device::Auto).device(), Device::CPU);
}

TEST(TensorAccess, OutOfRangeAndOverflowingOffsets) {
    Tensor t = make({2, 3}, {0, 1, 2, 3, 4, 5});
    // The bound applies to the flat offset, not to each axis: 0 * 3 + 5 is 5, inside the six
    // elements, so column 5 of row 0 reads the last element of row 1.
    EXPECT_EQ(t.get({0, 5}), 5.0);
    EXPECT_EQ(t.get({1, 2, 9}), 5.0);  // extra index components are ignored
    EXPECT_EQ(t.get({1}), 3.0);        // missing ones count as 0
    // Index 6 is one past the end. The write is dropped without an exception and the read below
    // gives 0.0.
    t.set_flat(6, 9.0);
    EXPECT_EQ(t.get_flat(6), 0.0);
    EXPECT_EQ(t.get({-1, 0}), 0.0);
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // The row stride is 3, so huge * 3 does not fit in int64. The offset is reported as -1 instead
    // of wrapping to a value that might look like a valid position.
    EXPECT_EQ(t.compute_offset({huge, 0}), -1);
    EXPECT_EQ(t.get({huge, huge}), 0.0);
    // A write through an overflowing index must change nothing. The comparison that follows covers
    // this write and the earlier one at index 6.
    t.set({huge, 1}, 7.0);
    expect_values(t, {2, 3}, {0, 1, 2, 3, 4, 5});
}

TEST(TensorAccess, CopiesShareClonesDoNot) {
    Tensor source = make({2}, {1, 2});
    // Copying a Tensor copies the handle, so the write through the copy shows in the source.
    // clone() below copies the elements, so its write does not.
    Tensor copy = source;
    copy.set_flat(0, 5);
    EXPECT_EQ(source.get_flat(0), 5.0);
    Tensor deep = source.clone();
    deep.set_flat(0, 9);
    EXPECT_EQ(source.get_flat(0), 5.0);
    // A clone carries its own gradient record, as a leaf that does not require gradients. The
    // ASSERT guards the two dereferences after it.
    ASSERT_TRUE(deep.autograd_meta());
    EXPECT_FALSE(deep.autograd_meta()->requires_grad);
    EXPECT_TRUE(deep.autograd_meta()->is_leaf);

    // The record has to exist before the flag can be set through the pointer. The flag is what the
    // conversions below must carry along.
    source.ensure_autograd_meta();
    source.autograd_meta()->requires_grad = true;
    // Asking for the device the tensor is already on gives back the same storage and the same
    // gradient record, with no copy.
    Tensor same = source.to(Device::CPU);
    EXPECT_EQ(same.data(), source.data());
    EXPECT_EQ(same.autograd_meta(), source.autograd_meta());
    // A different device tag gives new storage and a new record, so later writes are independent,
    // while the values and requires_grad are carried over. Unlike Device::GPU below, this request
    // does not throw on a machine without a device.
    Tensor moved = source.to(Device::CUDA);
    EXPECT_NE(moved.data(), source.data());
    EXPECT_NE(moved.autograd_meta(), source.autograd_meta());
    EXPECT_TRUE(moved.autograd_meta()->requires_grad);
    expect_values(moved, {2}, {5, 2});
    // Auto resolves to the CPU here, which is where the source already is, so again nothing is
    // copied.
    EXPECT_EQ(source.to(Device::Auto).data(), source.data());
    EXPECT_EQ(message_of([&] { source.to(Device::GPU); }),
              "GPU unavailable: No compatible GPU or Vulkan compute device found on this system. "
              "Check available devices with tensor.device_count() or use device: 'auto'.");
}

TEST(TensorText, Forms) {
    struct Case {
        Tensor tensor;
        std::string text;
    };
    // One- and two-dimensional tensors print their elements with four decimals, integer types
    // included; other ranks print a count instead. Ten elements print in full, while eleven print
    // the first eight and then an ellipsis. The {0, 5} row still opens and closes the matrix form
    // with no rows between.
    const Case cases[] = {
        {Tensor::ones({2, 2}),
         "tensor([\n  [1.0000, 1.0000],\n  [1.0000, 1.0000]\n], shape=[2, 2], dtype=float32, "
         "device=cpu)"},
        {Tensor(Shape{}), "tensor([data=1 elements], shape=[], dtype=float32, device=cpu)"},
        {Tensor({0}, DType::Int64), "tensor([], shape=[0], dtype=int64, device=cpu)"},
        {Tensor({0, 5}), "tensor([\n], shape=[0, 5], dtype=float32, device=cpu)"},
        {make({2}, {-0.25, 3.14159}, DType::Float64),
         "tensor([-0.2500, 3.1416], shape=[2], dtype=float64, device=cpu)"},
        {Tensor::full({11}, 2),
         "tensor([2.0000, 2.0000, 2.0000, 2.0000, 2.0000, 2.0000, 2.0000, 2.0000, ...], "
         "shape=[11], dtype=float32, device=cpu)"},
        {Tensor::full({10}, 1, DType::Int32),
         "tensor([1.0000, 1.0000, 1.0000, 1.0000, 1.0000, 1.0000, 1.0000, 1.0000, 1.0000, "
         "1.0000], shape=[10], dtype=int32, device=cpu)"},
        {Tensor({2, 2, 2}),
         "tensor([data=8 elements], shape=[2, 2, 2], dtype=float32, device=cpu)"},
        {make({2}, {INFINITY, NAN}, DType::Float64),
         "tensor([inf, nan], shape=[2], dtype=float64, device=cpu)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tensor.to_string(), c.text);

    // A matrix past the print limits shows six columns and six rows. Each shown row ends in an
    // ellipsis and a comma, and one more line with an ellipsis stands for the remaining rows.
    const std::string row = "  [0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, ...],\n";
    std::string nine = "tensor([\n";
    for (int i = 0; i < 6; ++i) nine += row;
    nine += "  ...\n], shape=[9, 9], dtype=float32, device=cpu)";
    EXPECT_EQ(Tensor({9, 9}).to_string(), nine);
}

TEST(TensorFactories, RandomAndFull) {
    Tensor a = Tensor::randn({1000});
    Tensor b = Tensor::randn({1000});
    EXPECT_EQ(a.dtype(), DType::Float32);
    // Two draws in a row must differ, which shows that the generator's state moves on between
    // calls.
    EXPECT_NE(a.to_vector(), b.to_vector());
    // The mean of 1000 draws of unit variance has a standard deviation of about 0.032, so the
    // bound of 0.2 lies more than six deviations out and an unseeded run practically never fails.
    double mean = a.sum().item() / 1000.0;
    EXPECT_LT(std::fabs(mean), 0.2);
    // Equal bounds are valid and give that value for each element.
    expect_values(Tensor::uniform({3}, 2, 2), {3}, {2, 2, 2});
    Tensor u = Tensor::uniform({1000}, -1, 1);
    // The range is half open: the lower bound may be drawn, the upper may not, hence GE here and
    // LT below.
    EXPECT_GE(u.min().item(), -1.0);
    EXPECT_LT(u.max().item(), 1.0);
}

TEST(TensorElementwise, BroadcastCases) {
    struct Case {
        const char* name;
        Tensor a, b;
        Shape shape;
        Values sum;
        Values difference;
    };
    const Tensor m23 = make({2, 3}, {1, 2, 3, 4, 5, 6});
    // Each mixed shape appears on both sides, because subtraction reveals swapped operands: 1 - 10
    // is -9, while 10 - 1 is 9. A row vector repeats down the rows (4 + 10 = 14) and a column
    // repeats across them (4 + 2 = 6). A single element takes the shape of the larger operand, and
    // {1} with {1, 1} gives {1, 1}.
    const Case cases[] = {
        {"equal", m23, m23, {2, 3}, {2, 4, 6, 8, 10, 12}, {0, 0, 0, 0, 0, 0}},
        {"row vector right",
         m23,
         make({3}, {10, 20, 30}),
         {2, 3},
         {11, 22, 33, 14, 25, 36},
         {-9, -18, -27, -6, -15, -24}},
        {"row vector left",
         make({3}, {10, 20, 30}),
         m23,
         {2, 3},
         {11, 22, 33, 14, 25, 36},
         {9, 18, 27, 6, 15, 24}},
        {"column right", m23, make({2, 1}, {1, 2}), {2, 3}, {2, 3, 4, 6, 7, 8}, {0, 1, 2, 2, 3, 4}},
        {"column left",
         make({2, 1}, {1, 2}),
         m23,
         {2, 3},
         {2, 3, 4, 6, 7, 8},
         {0, -1, -2, -2, -3, -4}},
        {"one element left",
         make({1}, {10}),
         make({4}, {1, 2, 3, 4}),
         {4},
         {11, 12, 13, 14},
         {9, 8, 7, 6}},
        {"one element right",
         make({4}, {1, 2, 3, 4}),
         make({1, 1}, {10}),
         {4},
         {11, 12, 13, 14},
         {-9, -8, -7, -6}},
        {"one element pair", make({1}, {3}), make({1, 1}, {1}), {1, 1}, {4}, {2}},
        {"empty pair", Tensor({0}), Tensor({0}), {0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_values(c.a.add(c.b), c.shape, c.sum);
        expect_values(c.a.sub(c.b), c.shape, c.difference);
    }
    // Broadcasting takes a limited set of shapes. A row must be written {3}, since {1, 3} against
    // {2, 3} is refused; {2} against {2, 3} matches the rows but not the columns; and an empty
    // tensor does not pair with a filled one.
    const std::pair<Shape, Shape> mismatches[] = {
        {{1, 3}, {2, 3}}, {{2, 3}, {3, 2}}, {{2, 2, 2}, {2, 2}}, {{0}, {3}}, {{2, 3}, {2}}};
    for (const auto& pair : mismatches) {
        // Uses mul, where the cases above use add and sub, so the shape rule is checked on a third
        // operation.
        EXPECT_EQ(message_of([&] { Tensor(pair.first).mul(Tensor(pair.second)); }), kMismatch);
    }
}

TEST(TensorElementwise, TypesAndDivision) {
    // The result takes the element type of the left operand. Here 1 + 0.5 and 2 + 0.5 are cut to 1
    // and 2; with the operands exchanged the result is Float64 and keeps 1.5 and 2.5.
    Tensor ints = make({2}, {1, 2}, DType::Int32);
    Tensor halves = make({2}, {0.5, 0.5}, DType::Float64);
    Tensor left = ints.add(halves);
    EXPECT_EQ(left.dtype(), DType::Int32);
    expect_values(left, {2}, {1, 2});
    Tensor right = halves.add(ints);
    EXPECT_EQ(right.dtype(), DType::Float64);
    expect_values(right, {2}, {1.5, 2.5});

    // Tensor division gives 0 where the divisor is 0, not infinity, and -0.0 counts as 0 too.
    expect_values(make({2}, {1, 2}).div(make({2}, {0, 2})), {2}, {0, 1});
    expect_values(make({3}, {1, -2, 3}).div(make({1}, {-0.0})), {3}, {0, 0, 0});
    // Dividing by the number 0 through the constant operation follows IEEE arithmetic.
    Tensor by_zero = make({2}, {1, -1}, DType::Float64).scalar_mul(1.0 / 0.0);
    EXPECT_EQ(by_zero.get_flat(0), INFINITY);
    EXPECT_EQ(by_zero.get_flat(1), -INFINITY);
}

TEST(TensorElementwise, Maps) {
    const double half_log = std::log(0.5);
    struct Case {
        const char* name;
        Tensor result;
        Values expected;
    };
    // Float64 keeps the library results in the table comparable in double; a Float32 result of exp
    // would miss them by more than the comparison allows.
    const Tensor x = make({3}, {-1, 0, 2}, DType::Float64);
    // With crossed bounds the upper one wins: -1, 0 and 2 are raised to at least 2 and then cut to
    // 1. The argument of log is a floor on the input, not a base, so 0 and NaN both become 0.5
    // before the logarithm, while 1 gives 0.
    const Case cases[] = {
        {"relu", x.relu(), {0, 0, 2}},
        {"clamp", make({3}, {-1, 0.5, 2}).clamp(0, 1), {0, 0.5, 1}},
        {"clamp crossed", x.clamp(2, 1), {1, 1, 1}},
        {"log floor", make({3}, {0, 1, NAN}, DType::Float64).log(0.5), {half_log, 0, half_log}},
        {"scalar add", x.scalar_add(1.5), {0.5, 1.5, 3.5}},
        {"neg", x.neg(), {1, -0.0, -2}},
        {"pow", x.pow(2), {1, 0, 4}},
        {"abs", x.abs(), {1, 0, 2}},
        {"exp", x.exp(), {std::exp(-1.0), 1, std::exp(2.0)}},
        {"sigmoid", x.sigmoid(), {1 / (std::exp(1.0) + 1), 0.5, 1 / (std::exp(-2.0) + 1)}},
        {"tanh", x.tanh(), {std::tanh(-1.0), 0, std::tanh(2.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_values(c.result, {3}, c.expected);
    }
    // clamp passes NaN through, unlike the floor of log above. The next line expects NaN from a
    // fractional power of a negative base, as std::pow gives.
    EXPECT_TRUE(std::isnan(make({1}, {NAN}).clamp(0, 1).get_flat(0)));
    EXPECT_TRUE(std::isnan(make({1}, {-2}).pow(0.5).get_flat(0)));
}

TEST(TensorConversion, SaturatesIntoIntegerTypes) {
    struct Case {
        DType dtype;
        double in;
        double out;
    };
    const double big = 1e300;
    // Converting an out-of-range double to an integer is undefined in C++, so the limits must be
    // applied first; NaN becomes 0. The largest int64 has no exact double: the literal
    // 9223372036854775807.0 rounds to 2^63, and so does the saturated element when read back, so
    // the two compare equal.
    const Case cases[] = {
        {DType::Int32, NAN, 0},
        {DType::Int32, big, 2147483647.0},
        {DType::Int32, -big, -2147483648.0},
        {DType::Int32, INFINITY, 2147483647.0},
        {DType::Int32, -2.9, -2},
        {DType::Int32, 2147483647.9, 2147483647.0},
        {DType::Int64, NAN, 0},
        {DType::Int64, big, 9223372036854775807.0},
        {DType::Int64, -INFINITY, -9223372036854775808.0},
        {DType::Int64, 9223372036854775808.0, 9223372036854775807.0},
        {DType::Int64, -3.5, -3},
        {DType::Float32, 2.7, static_cast<double>(2.7f)},
    };
    for (const Case& c : cases) {
        Tensor t({1}, c.dtype);
        // The same value enters by three routes, set_flat, full and the value-list constructor,
        // and all three must convert it alike.
        t.set_flat(0, c.in);
        EXPECT_EQ(t.get_flat(0), c.out) << dtype_to_string(c.dtype) << " " << c.in;
        EXPECT_EQ(Tensor::full({2}, c.in, c.dtype).get_flat(1), c.out);
        EXPECT_EQ(make({1}, {c.in}, c.dtype).get_flat(0), c.out);
    }
    // Saturation happens twice. make stores 3e9 as 2147483647, and adding 3e9 exceeds the range
    // again, so the Int32 result stays at the limit.
    EXPECT_EQ(make({1}, {3e9}, DType::Int32).add(make({1}, {3e9})).get_flat(0), 2147483647.0);
}

TEST(TensorReduce, SumsAndMeans) {
    const Tensor m = make({2, 3}, {1, 2, 3, 4, 5, 6});
    struct Case {
        int64_t dim;
        bool keepdim;
        Shape shape;
        Values sums;
    };
    // A dim of -1 means all elements, not the last axis: 1 + ... + 6 is 21, in shape {1}. -2 still
    // counts from the end and names axis 0 of a matrix, whose column sums are 1 + 4, 2 + 5 and 3 +
    // 6.
    const Case cases[] = {
        {-1, false, {1}, {21}},        {-1, true, {1, 1}, {21}},   {0, false, {3}, {5, 7, 9}},
        {-2, true, {1, 3}, {5, 7, 9}}, {1, true, {2, 1}, {6, 15}}, {1, false, {2}, {6, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dim);
        expect_values(m.sum(c.dim, c.keepdim), c.shape, c.sums);
    }
    // keepdim gives one axis of size 1 per input axis, so a rank 0 input keeps rank 0.
    EXPECT_EQ(Tensor(Shape{}).sum(-1, true).shape(), Shape{});
    // For rank 3 a single axis is refused whether it exists (0, 2) or not (3).
    for (int64_t dim : {0, 2, 3}) {
        EXPECT_EQ(message_of([&] {
                      Tensor({2, 2, 2}).sum(dim);
                  }),
                  "Unsupported sum dimension reduction");
    }
    EXPECT_EQ(message_of([&] { Tensor({4}).mean(0); }), "Unsupported sum dimension reduction");
    expect_values(make({4}, {1, 2, 3, 4}).mean(), {1}, {2.5});
    expect_values(m.mean(0), {3}, {2.5, 3.5, 4.5});
    expect_values(m.mean(-1), {1}, {3.5});
    // No elements: the sum is 0 and the mean NaN, over everything and over an empty axis.
    expect_values(Tensor({0}).sum(), {1}, {0});
    // The mean divides the sum 0 by the count 0, which gives NaN rather than an exception.
    EXPECT_TRUE(std::isnan(Tensor({0}).mean().item()));
    // Reducing the empty axis leaves three columns with no elements each, so the shape is {3} and
    // each entry is its own 0 / 0.
    const Tensor column_means = Tensor({0, 3}).mean(0);
    EXPECT_EQ(column_means.shape(), (Shape{3}));
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(column_means.get_flat(i))) << i;
    // A long sum in double keeps what float accumulation would lose.
    EXPECT_EQ(Tensor::ones({20000000}).sum().item(), 20000000.0);
}

TEST(TensorReduce, ExtremesAndArgmax) {
    const Tensor v = make({4}, {3, 7, 7, 1});
    expect_values(v.max(), {1}, {7});
    expect_values(v.min(-1, true), {1}, {1});
    Tensor index = v.argmax();
    EXPECT_EQ(index.dtype(), DType::Int64);
    // The largest value 7 stands at 1 and 2, and the first position wins the tie.
    expect_values(index, {1}, {1});
    // With dim 1 the index counts within each row: 5 is at 1 of its row and 9 at 0. Without it the
    // index is flat, so 9 is at 2.
    expect_values(make({2, 2}, {1, 5, 9, 2}).argmax(1), {2}, {1, 0});
    expect_values(make({2, 2}, {1, 5, 9, 2}).argmax(), {1}, {2});
    // An empty tensor, or an empty row, has no extreme to give.
    EXPECT_EQ(message_of([] { Tensor({2, 0}).argmax(1); }), "argmax of an empty tensor");
    for (bool keepdim : {false, true}) {
        EXPECT_EQ(message_of([&] { Tensor({0, 4}).max(-1, keepdim); }), "max of an empty tensor");
    }
    EXPECT_EQ(message_of([] { Tensor({0}).min(); }), "min of an empty tensor");
    EXPECT_EQ(message_of([] { Tensor({0}).argmax(); }), "argmax of an empty tensor");
    // Having no rows differs from having empty rows: there is nothing to answer for, so the result
    // is empty and nothing is thrown.
    expect_values(Tensor({0, 2}).argmax(1), {0}, {});
    // The running value starts at the first element and gives way only to a greater one. A
    // comparison with NaN is false, so a leading NaN stays to the end, while a later one is
    // skipped, as in the next line.
    EXPECT_TRUE(std::isnan(make({2}, {NAN, 1}).max().item()));
    expect_values(make({3}, {1, NAN, 2}).max(), {1}, {2});
    // A dimension the operation does not take is named with the member.
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { v.argmax(0); }, "argmax: dim must be -1, or 1 of a matrix (got 0)"},
        {[&] {
             make({3}, {1, 2, 3}).argmax(1);
         },
         "argmax: dim must be -1, or 1 of a matrix (got 1)"},
        {[&] { v.max(0); }, "max: dim must be -1 (got 0)"},
        {[&] { v.min(1); }, "min: dim must be -1 (got 1)"},
        {[&] { v.max(-2); }, "max: dim must be -1 (got -2)"},
    };
    for (const auto& [call, expected] : refusals) EXPECT_EQ(message_of(call), expected);
}

TEST(TensorElementwise, FloatMapsRoundAsTheLibraryValuesDo) {
    // Floats across the whole working range, the tiny ones, the saturating ones and the
    // non-finite ones.
    Values inputs;
    // The range reaches past both ends of float's exp, which overflows above about 88.72 and
    // underflows to 0 below about -104. The cast makes each input a value that a Float32 tensor
    // stores exactly.
    for (double x = -110.0; x <= 110.0; x += 0.0137) inputs.push_back(static_cast<float>(x));
    // Steps by a factor instead of a sum, to reach magnitudes near 0 that the even steps above
    // jump over. Both signs are added.
    for (double x = 1e-30; x < 2.0; x *= 1.37) {
        inputs.push_back(static_cast<float>(x));
        inputs.push_back(static_cast<float>(-x));
    }
    // 88.7 and 89.0 lie on either side of float overflow in exp. 709.0 and -745.0 lie just inside
    // the range where exp in double is still finite and nonzero, and -800.0 lies beyond it.
    for (double x : {0.0, -0.0, 0.5, -0.5, 0.50001, 20.0, 20.5, 88.7, 89.0, 700.0, 709.0, -745.0,
                     -800.0, 1e30, -1e30}) {
        inputs.push_back(x);
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {inf, -inf, std::nan("")}) inputs.push_back(x);
    // Pairs a member function with its reference in double. The reference gets the stored float
    // input and is rounded to float once, so the operation must give that same rounded result.
    struct Map {
        const char* name;
        Tensor (Tensor::*op)() const;
        double (*reference)(double);
    };
    const Map maps[] = {
        {"exp", &Tensor::exp, [](double x) { return std::exp(x); }},
        {"sigmoid", &Tensor::sigmoid, [](double x) { return 1.0 / (std::exp(-x) + 1.0); }},
        {"tanh", &Tensor::tanh, [](double x) { return std::tanh(x); }},
    };
    const Tensor t = make({static_cast<int64_t>(inputs.size())}, inputs);
    for (const Map& m : maps) {
        const Tensor out = (t.*m.op)();
        // Stops after five mismatches per operation, so a broken kernel does not flood the log
        // with thousands of lines.
        size_t mismatches = 0;
        for (size_t i = 0; i < inputs.size() && mismatches < 5; ++i) {
            const float want = static_cast<float>(m.reference(t.get_flat(i)));
            const float got = static_cast<float>(out.get_flat(i));
            // Comparing bytes also tells -0.0 from 0.0, which == would not. NaNs may differ in
            // their bits, so two NaNs of whatever pattern count as a match.
            if (std::memcmp(&want, &got, sizeof want) != 0 &&
                !(std::isnan(want) && std::isnan(got))) {
                ADD_FAILURE() << m.name << "(" << t.get_flat(i) << "): " << got << " for " << want;
                ++mismatches;
            }
        }
    }
}

TEST(TensorReduce, ExtremesFollowTheRunningRuleAtEveryLength) {
    const double nan = std::nan("");
    struct Case {
        Values values;
        double max, min;
    };
    // Long inputs take the lane walk; the answers must be those of the running rule.
    Values ramp(100);
    // 37 shares no factor with 100, so the ramp holds each integer from -50 to 49 once, out of
    // order: index 1 gives 37 - 50 = -13.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>((i * 37) % 100) - 50;
    Values late_nan = ramp;
    // Index 70 held 40, which is neither extreme, so the expected answers stay 49 and -50 when the
    // NaN is skipped.
    late_nan[70] = nan;
    Values zeros(64, 0.0);
    // The two zeros compare equal, so a later 0.0 does not replace the leading -0.0 and both
    // extremes keep the negative sign.
    zeros[0] = -0.0;
    Values negatives(80, -3.0);
    negatives[79] = 0.0;
    // The -0.0 at 41 comes before the 0.0 at 79, so it is the largest value met first and must be
    // the answer. Combining parallel lanes out of order could return the other zero.
    negatives[41] = -0.0;
    const Case cases[] = {
        {ramp, 49, -50}, {late_nan, 49, -50}, {zeros, -0.0, -0.0}, {negatives, -0.0, -3.0}};
    for (const Case& c : cases) {
        for (DType dtype : {DType::Float32, DType::Float64}) {
            const Tensor t = make({static_cast<int64_t>(c.values.size())}, c.values, dtype);
            const double max = t.max().item(), min = t.min().item();
            EXPECT_EQ(max, c.max);
            // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign needs its own check.
            EXPECT_EQ(std::signbit(max), std::signbit(c.max)) << "sign of the largest zero";
            EXPECT_EQ(min, c.min);
            EXPECT_EQ(std::signbit(min), std::signbit(c.min)) << "sign of the smallest zero";
        }
    }
    Values first_nan = ramp;
    first_nan[0] = nan;
    EXPECT_TRUE(std::isnan(make({100}, first_nan).max().item()));
}

TEST(TensorReduce, Softmax) {
    expect_values(make({2}, {1, 1}).softmax(), {2}, {0.5, 0.5});
    // exp(1000) overflows a double, so the largest input has to be subtracted first: the terms
    // become exp(0) = 1 and exp(-1000), which underflows to 0.
    expect_values(make({2}, {1000, 0}, DType::Float64).softmax(), {2}, {1, std::exp(-1000.0)});
    // Each row is normalized by itself, so the 1000 in the first row leaves the second at 0.5 and
    // 0.5.
    Tensor rows = make({2, 2}, {1000, 0, 0, 0}, DType::Float64).softmax(1);
    expect_values(rows, {2, 2}, {1, 0, 0.5, 0.5});
    expect_values(Tensor({0}).softmax(), {0}, {});
    expect_values(Tensor({2, 0}).softmax(), {2, 0}, {});
    // A 0-D tensor holds one element, whose share of the whole is all of it.
    for (double x : {0.0, -3.5, 1000.0}) {
        for (DType dtype : {DType::Float32, DType::Float64}) {
            expect_values(make({}, {x}, dtype).softmax(), {}, {1.0});
        }
    }
    // -1 and 1 both name the last dimension; the others are refused.
    for (int64_t dim : {0, -2, 2}) {
        EXPECT_EQ(message_of([&] {
                      Tensor({2, 2}).softmax(dim);
                  }),
                  "softmax: dim must be -1 or 1 (got " + std::to_string(dim) + ")");
    }
    expect_values(make({2, 2}, {1, 1, 1000, 0}).softmax(1), {2, 2}, {0.5, 0.5, 1, 0});
    // A vector accepts dim 1 as well, although its one axis is axis 0.
    expect_values(make({2}, {1, 1}).softmax(1), {2}, {0.5, 0.5});
    EXPECT_EQ(message_of([] {
                  Tensor({2, 2, 2}).softmax();
              }),
              "softmax supports one- and two-dimensional tensors");
}

TEST(TensorShape, Reshape) {
    const Tensor six = make({6}, {1, 2, 3, 4, 5, 6});
    // The unknown size is the element count divided by the known sizes: 6 / 2 = 3.
    EXPECT_EQ(six.reshape({-1, 2}).shape(), (Shape{3, 2}));
    EXPECT_EQ(six.flatten().shape(), Shape{6});
    // With a known size of 0 there is nothing to divide by, so the unknown size becomes 0.
    EXPECT_EQ(Tensor({0}).reshape({0, -1}).shape(), (Shape{0, 0}));
    // Products of this size wrap in 64 bits: big * big is 2^64, which wraps to 0. A wrapped
    // product must neither pass as a matching count nor serve as the divisor for -1.
    const int64_t big = int64_t{1} << 32;
    // {-2, -3} multiplies to the right count of 6, so the sign of each size has to be checked and
    // not just the product.
    const std::pair<Shape, std::string> errors[] = {
        {{-1, -1}, "Can only specify one unknown dimension (-1)"},
        {{4}, "Total size of new array must be unchanged in reshape"},
        {{-2, -3}, "Negative dimension size in Tensor"},
        {{-1, -3}, "Negative dimension size in Tensor"},
        {{big, big, big, 6}, "Total size of new array must be unchanged in reshape"},
        {{big, big, -1}, "Total size of new array must be unchanged in reshape"},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(message_of([&] { six.reshape(c.first); }), c.second);
    }
    // reshape shares the storage, so the write through the view shows in the source; the strides
    // belong to the view and follow its own shape.
    Tensor view = six.reshape({2, 3});
    view.set_flat(0, 42);
    EXPECT_EQ(six.get_flat(0), 42.0);
    EXPECT_EQ(view.strides(), (Shape{3, 1}));
}

TEST(TensorShape, Transpose) {
    const Tensor m = make({2, 3}, {1, 2, 3, 4, 5, 6});
    expect_values(m.T(), {3, 2}, {1, 4, 2, 5, 3, 6});
    expect_values(m.transpose(0, 0), {3, 2}, {1, 4, 2, 5, 3, 6});
    EXPECT_EQ(message_of([] { Tensor({3}).T(); }), "T() requires a 2D tensor");
    EXPECT_EQ(message_of([] { Tensor({3}).transpose(0, 1); }),
              "transpose currently supports 2D tensors");
    // Large enough to cross the tiles.
    Tensor big = Tensor::randn({70, 45});
    Tensor t = big.T();
    for (int64_t i = 0; i < 70; ++i) {
        for (int64_t j = 0; j < 45; ++j) ASSERT_EQ(t.get({j, i}), big.get({i, j}));
    }
}

// Reference product in the loop order i, j, l over doubles.
Values reference_product(const Tensor& a, const Tensor& b, int64_t m, int64_t k, int64_t n) {
    // Starts at zero, so k = 0 gives a matrix of zeros. Both operands are read as row-major: a(i,
    // j) is at i * k + j and b(j, l) at j * n + l. Integer elements are also summed in double.
    Values out(static_cast<size_t>(m * n), 0.0);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < k; ++j)
            for (int64_t l = 0; l < n; ++l)
                out[i * n + l] += a.get_flat(i * k + j) * b.get_flat(j * n + l);
    return out;
}

TEST(TensorMatmul, RankPairsAndErrors) {
    const Tensor a = make({2, 3}, {1, 2, 3, 4, 5, 6});
    // The identity with a column of ones beside it, so the product repeats each row of a and
    // appends its sum: 1, 2, 3, 6 and 4, 5, 6, 15.
    const Tensor b = make({3, 4}, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});
    expect_values(a.matmul(b), {2, 4}, {1, 2, 3, 6, 4, 5, 6, 15});
    // A vector on the right acts as a 3x1 matrix and one on the left as 1x3; the added axis is
    // dropped from the result. The mismatch messages below show the widened shapes, such as [4,
    // 1].
    expect_values(a.matmul(make({3}, {1, 1, 1})), {2}, {6, 15});
    expect_values(make({3}, {1, 1, 1}).matmul(b), {4}, {1, 1, 1, 3});
    // Two vectors together are refused although each rank is allowed, so there is no inner product
    // through matmul.
    EXPECT_EQ(message_of([] { Tensor({3}).matmul(Tensor({3})); }),
              "matmul supports 1D and 2D tensors");
    EXPECT_EQ(message_of([] {
                  Tensor({2, 3, 1}).matmul(Tensor({3, 1}));
              }),
              "matmul supports 1D and 2D tensors");
    EXPECT_EQ(message_of([] {
                  Tensor({2, 3}).matmul(Tensor({4, 5}));
              }),
              "Matrix multiplication dimension mismatch: [2, 3] @ [4, 5]");
    EXPECT_EQ(message_of([] {
                  Tensor({2, 3}).matmul(Tensor({4}));
              }),
              "Matrix multiplication dimension mismatch: [2, 3] @ [4, 1]");
    EXPECT_EQ(message_of([] {
                  Tensor({3}).matmul(Tensor({4, 5}));
              }),
              "Matrix multiplication dimension mismatch: [1, 3] @ [4, 5]");
    // An inner size of 0 is valid: each entry is a sum of no terms, so the result is full of zeros
    // rather than empty.
    expect_values(Tensor({2, 0}).matmul(Tensor({0, 3})), {2, 3}, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.matmul(b).dtype(), DType::Float32);
}

// Small integers keep every partial sum exact, so any order of accumulation gives the same
// value and the results compare exactly.
Values small_integers(size_t count, int salt) {
    Values v(count);
    // Values run from -5 to 5. With salt 3 the first two are 3 - 5 = -2 and 10 - 5 = 5. A product
    // is at most 25 in size, so 700 terms stay within 17500, far below the 2^24 up to which float
    // holds each integer.
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<double>((i * 7 + salt) % 11) - 5.0;
    return v;
}

TEST(TensorShape, TransposeOfEveryShapeMovesEachElement) {
    struct Case {
        int64_t rows, cols;
    };
    // Whole register blocks, tiles, and the corners beside them.
    const Case cases[] = {{1, 1}, {7, 9}, {8, 8}, {16, 24}, {33, 17}, {64, 40}, {3, 100}, {100, 3}};
    for (const Case& c : cases) {
        // Covers both element widths, four and eight bytes, in floating and integer types.
        for (DType dtype : {DType::Float32, DType::Int32, DType::Float64, DType::Int64}) {
            const Tensor t = make({c.rows, c.cols},
                                  small_integers(static_cast<size_t>(c.rows * c.cols), 3), dtype);
            const Tensor tt = t.T();
            // Checked before the loop, which indexes the result by the exchanged sizes.
            ASSERT_EQ(tt.shape(), (Shape{c.cols, c.rows}));
            ASSERT_EQ(tt.dtype(), dtype);
            for (int64_t i = 0; i < c.rows; ++i) {
                for (int64_t j = 0; j < c.cols; ++j) {
                    ASSERT_EQ(tt.get({j, i}), t.get({i, j}))
                        << c.rows << "x" << c.cols << " at " << i << ", " << j;
                }
            }
        }
    }
}

// The sizes and element type of one product.
struct ProductCase {
    // The product of an m x k matrix and a k x n matrix, giving m x n.
    int64_t m, k, n;
    DType dtype;
};

TEST(TensorMatmul, BlockedProductMatchesReference) {
    // Sizes off the register tile and across the cache blocks, in each element type.
    const ProductCase cases[] = {{1, 1, 1, DType::Float32},     {7, 5, 9, DType::Float64},
                                 {97, 300, 20, DType::Float64}, {13, 17, 2100, DType::Float64},
                                 {6, 8, 8, DType::Int32},       {5, 3, 4, DType::Int64}};
    for (const ProductCase& c : cases) {
        // The integer cases scale one operand by 10, because values within -2 and 2 would truncate
        // to just -1, 0 and 1.
        Tensor a = Tensor::uniform({c.m, c.k}, -2, 2).scalar_mul(c.dtype == DType::Int32 ? 10 : 1);
        Tensor b = Tensor::uniform({c.k, c.n}, -2, 2).scalar_mul(c.dtype == DType::Int64 ? 10 : 1);
        Tensor at = make({c.m, c.k}, a.to_vector(), c.dtype);
        Tensor bt = make({c.k, c.n}, b.to_vector(), c.dtype);
        // Computed from the converted operands, so rounding or truncation on conversion affects
        // both sides equally.
        const Values expected = reference_product(at, bt, c.m, c.k, c.n);
        Tensor product = at.matmul(bt);
        ASSERT_EQ(product.dtype(), c.dtype);
        for (size_t i = 0; i < expected.size(); ++i) {
            // Sends the expected double through the case's element type, so it is rounded as the
            // stored product is.
            const double want = make({1}, {expected[i]}, c.dtype).get_flat(0);
            // Blocking changes the order of the additions and so the last bits. The tolerance is
            // relative for large values and stays at 1e-9 near 0, where a purely relative one
            // would vanish.
            ASSERT_NEAR(product.get_flat(i), want, 1e-9 * (1 + std::fabs(want)))
                << c.m << "x" << c.k << "x" << c.n << " at " << i;
        }
    }
}

TEST(TensorMatmul, EveryElementTypeAndBlockingIsExactOnIntegers) {
    // One pass over k (up to 256) writes C in its own type; longer k adds passes in double.
    const ProductCase cases[] = {{97, 300, 20, DType::Float32}, {33, 600, 50, DType::Float32},
                                 {9, 256, 25, DType::Float32},  {10, 257, 3, DType::Int32},
                                 {4, 513, 30, DType::Int64},    {50, 700, 2017, DType::Float64},
                                 {10000, 8, 8, DType::Float32}, {3, 0, 2, DType::Float32}};
    // The inner sizes sit around the pass length: 256 fills one pass, 257 needs a second and 513 a
    // third. The case with k = 0 has no terms and must give zeros.
    for (const ProductCase& c : cases) {
        const Tensor a =
            make({c.m, c.k}, small_integers(static_cast<size_t>(c.m * c.k), 1), c.dtype);
        const Tensor b =
            make({c.k, c.n}, small_integers(static_cast<size_t>(c.k * c.n), 4), c.dtype);
        const Values expected = reference_product(a, b, c.m, c.k, c.n);
        const Tensor product = a.matmul(b);
        ASSERT_EQ(product.dtype(), c.dtype);
        ASSERT_EQ(product.numel(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(product.get_flat(i), expected[i])
                << c.m << "x" << c.k << "x" << c.n << " at " << i;
        }
        // A transposed operand read in place through its strides gives the same product.
        const Tensor stored = b.T();
        const size_t m = static_cast<size_t>(c.m), k = static_cast<size_t>(c.k),
                     n = static_cast<size_t>(c.n);
        // Filled with -1 so that leftover content shows: gemm must overwrite its output, also when
        // k is 0, and not add to it.
        Values through_strides(m * n, -1.0);
        // Works on raw pointers, so a and stored must outlive the call. The output is Float64
        // whatever the operand type, which also exercises results written in another type than the
        // inputs.
        cpu_kernels::gemm(m, k, n, {a.host_data(), c.dtype, k, 1},
                          {stored.host_data(), c.dtype, 1, k}, through_strides.data(),
                          DType::Float64);
        EXPECT_EQ(through_strides, expected) << c.m << "x" << c.k << "x" << c.n;
    }
}

// These answers hold on a machine with a GPU too, because its drivers are hidden before the first
// test runs. The instance still exists without a device: queries return placeholder values, and
// allocation throws.
TEST(GpuStandIn, ReportsNoDevice) {
    EXPECT_FALSE(GPUTensorBackend::is_gpu_available());
    EXPECT_EQ(GPUTensorBackend::get_gpu_name(), "Unknown GPU");
    GPUTensorBackend* gpu = GPUTensorBackend::instance();
    EXPECT_EQ(gpu->device_count(), 0);
    EXPECT_EQ(gpu->vendor_name(), "Unknown Vendor");
    EXPECT_EQ(gpu->driver_version(), "1.0.0");
    EXPECT_EQ(gpu->total_memory(), 0u);
    EXPECT_EQ(message_of([&] { gpu->allocate(4); }),
              "GPU unavailable: No compatible GPU/Vulkan compute device initialized");
    // The refused call must leave the previous default in place, which the check after it
    // confirms.
    EXPECT_EQ(message_of([] { GPUTensorBackend::set_default_device(Device::GPU); }),
              "GPU unavailable: Cannot set default device to 'gpu' because no supported "
              "Vulkan/GPU compute device was found");
    EXPECT_EQ(GPUTensorBackend::get_default_device(), Device::CPU);
    // Auto is accepted and reads back as the CPU, the device it resolves to here.
    GPUTensorBackend::set_default_device(Device::Auto);
    EXPECT_EQ(GPUTensorBackend::get_default_device(), Device::CPU);
    // The default is shared by the whole process, so it is set back to the CPU before other tests
    // run.
    GPUTensorBackend::set_default_device(Device::CPU);
}

}  // namespace
}  // namespace quorvel
