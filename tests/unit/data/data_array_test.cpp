// Data arrays: construction, factories and their guards, reductions, the
// element-wise family, rescaling and reshape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_test_support.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

using namespace testing;
using V = std::vector<double>;
using Shape = std::vector<uint64_t>;

// Checks arrays of doubles by comparing their elements and shapes with literal expectations,
// mostly through tables of a computed array and the values wanted. Bad input falls into two groups
// that callers must tell apart: some of it gives a quiet result, such as an empty range or a zero,
// and some throws. Counts and shapes that would ask for too much memory belong to the second
// group. The last test follows arrays and a frame into tensors, whose shapes are signed.
TEST(DataArray, ConstructionAndFactories) {
    EXPECT_EQ(DataArray().shape(), Shape{0});
    // An empty shape stands for one dimension as long as the data. A shape that is given is kept
    // even when it does not match, as with 2 x 2 for three elements below.
    EXPECT_EQ(DataArray({1, 2, 3}, {}).shape(), Shape{3});
    EXPECT_EQ(DataArray({1, 2, 3}, {2, 2}).shape(), (Shape{2, 2}));
    // Numbers are kept and nil is NaN; a value no number stands for is refused by position.
    const DataArray values = DataArray::from_values({I(1), F(2.5), N()});
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values.data()[1], 2.5);
    EXPECT_TRUE(std::isnan(values.data()[2]));
    EXPECT_EQ(values.shape(), Shape{3});
    for (const auto& [cells, message] : std::vector<std::pair<std::vector<Value>, std::string>>{
             {{I(1), S("x")}, "element 1 is a String: a data array holds numbers (nil as NaN)"},
             {{B(true)}, "element 0 is a Bool: a data array holds numbers (nil as NaN)"},
             {{F(1), N(), Value::make_array({I(1)})},
              "element 2 is an Array: a data array holds numbers (nil as NaN)"},
         }) {
        try {
            DataArray::from_values(cells);
            // Reached only when from_values did not throw; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The product over no dimensions is 1, so an empty shape makes one element, reported as shape
    // {1}.
    EXPECT_EQ(DataArray::zeros({}).data(), V{0});
    EXPECT_EQ(DataArray::zeros({}).shape(), Shape{1});
    EXPECT_EQ(DataArray::ones({2, 3}).data(), V(6, 1.0));
    EXPECT_EQ(DataArray::zeros({0}).size(), 0u);
    EXPECT_EQ(DataArray::zeros({3, 0}).shape(), (Shape{3, 0}));
    // A zero dimension wins over a huge one; a huge count is refused before allocating.
    EXPECT_EQ(DataArray::zeros({UINT64_MAX, 0}).size(), 0u);
    EXPECT_THROW(DataArray::zeros({UINT64_MAX}), std::length_error);
    // The product 2^40 fits in 64 bits, so this is refused for its size and not for overflow.
    EXPECT_THROW(DataArray::ones({1u << 20, 1u << 20}), std::length_error);
}

TEST(DataArray, Ranges) {
    struct Case {
        DataArray got;
        V want;
    };
    // The stop of arange is excluded: 5, 3, 1 ends there because -1 would pass 0. A step that is
    // zero, NaN or points away from the stop gives no elements. linspace includes its stop, so
    // five points from 0 to 1 are 1 / 4 apart, and a single point is the start.
    const Case cases[] = {
        {DataArray::arange(0, 5, 1), {0, 1, 2, 3, 4}},
        {DataArray::arange(5, 0, -2), {5, 3, 1}},
        {DataArray::arange(0, 5, 0), {}},
        {DataArray::arange(5, 0, 1), {}},
        {DataArray::arange(0, 5, std::nan("")), {}},
        {DataArray::arange(0, 1, 0.25), {0, 0.25, 0.5, 0.75}},
        {DataArray::linspace(0, 1, 5), {0, 0.25, 0.5, 0.75, 1}},
        {DataArray::linspace(3, 9, 1), {3}},
        {DataArray::linspace(0, 1, 0), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.data(), c.want);
    // Each element is start + i * step, so no error builds up along a range and the count is
    // that of the elements below stop.
    const DataArray tenths = DataArray::arange(0, 1, 0.1);
    // Adding 0.1 ten times gives 0.9999999999999999, which is still below 1 and would let in an
    // eleventh element; 9 * 0.1 is exactly the double 0.9.
    ASSERT_EQ(tenths.size(), 10u);
    EXPECT_EQ(tenths.data().back(), 0.9);
    const DataArray long_range = DataArray::arange(0, 1e5, 0.1);
    ASSERT_EQ(long_range.size(), 1'000'000u);
    EXPECT_NEAR(long_range.data()[999'999], 99999.9, 1e-10);
    EXPECT_EQ(DataArray::arange(1, 0, -0.1).size(), 10u);
    EXPECT_EQ(DataArray::arange(5, 0, 1).shape(), Shape{0});
    EXPECT_EQ(DataArray::linspace(0, 1, 0).shape(), Shape{0});
    // An endless stop and huge counts are refused.
    EXPECT_THROW(DataArray::arange(1e17, 2e17, 1), std::length_error);
    EXPECT_THROW(DataArray::arange(0, std::numeric_limits<double>::infinity(), 1),
                 std::invalid_argument);
    EXPECT_THROW(DataArray::arange(0, 1e9, 1), std::length_error);
    EXPECT_THROW(DataArray::linspace(0, 1, UINT64_MAX), std::length_error);
    // Converting a negative, NaN or oversized double straight to an unsigned integer is undefined
    // in C++, so these inputs have answers of their own.
    EXPECT_EQ(saturating_count(-3), 0u);
    EXPECT_EQ(saturating_count(std::nan("")), 0u);
    EXPECT_EQ(saturating_count(5.9), 5u);
    EXPECT_EQ(saturating_count(1e30), UINT64_MAX);
}

TEST(DataArray, Reductions) {
    const DataArray empty;
    for (double r : {empty.sum(), empty.mean(), empty.min(), empty.max(), empty.variance(),
                     empty.std_dev(), empty.median()}) {
        EXPECT_EQ(r, 0.0);
    }
    EXPECT_EQ(empty.argmax(), 0u);
    const DataArray a({1, 2, 3, 4}, {});
    EXPECT_EQ(a.sum(), 10);
    EXPECT_EQ(a.mean(), 2.5);
    // The squared deviations 2.25, 0.25, 0.25 and 2.25 sum to 5, divided by the count less one: 5
    // / 3.
    EXPECT_EQ(a.variance(), 1.6666666666666667);
    EXPECT_EQ(a.std_dev(), std::sqrt(1.6666666666666667));
    EXPECT_EQ(a.median(), 2.5);
    EXPECT_EQ(DataArray({3, 1, 2}, {}).median(), 2);
    EXPECT_EQ(DataArray({4, 1, 3, 2}, {}).median(), 2.5);
    EXPECT_EQ(DataArray({5}, {}).variance(), 0);
    // Among equal extremes the first position wins: the maximum 5 stands at 1 and 2, and the
    // answer is 1.
    EXPECT_EQ(DataArray({1, 5, 5}, {}).argmax(), 1u);
    EXPECT_EQ(DataArray({2, 0, 0}, {}).argmin(), 1u);
    EXPECT_EQ(DataArray({2, 0, 0}, {}).min(), 0);
    // NaN elements never upset the median's sort.
    EXPECT_EQ(DataArray({std::nan(""), 1, 3}, {}).median(), 3);
}

TEST(DataArray, ElementWise) {
    const double log_floor = -27.631021115928547;
    struct Case {
        DataArray got;
        V want;
    };
    const DataArray three({1, 2, 3}, {});
    // Division by either zero gives 0, and operands of unequal length give the shorter length, so
    // 1, 2, 3 plus 10, 20 is 11, 22. With crossed bounds the upper one wins in clip(2, 1), turning
    // all three elements into 1.
    const Case cases[] = {
        {DataArray({1, 2}, {}).div(DataArray({0, 4}, {})), {0, 0.5}},
        {DataArray({1, 2}, {}).div(DataArray({-0.0, 1}, {})), {0, 2}},
        {three.add(DataArray({10, 20}, {})), {11, 22}},
        {three.sub(three), {0, 0, 0}},
        {three.mul(three), {1, 4, 9}},
        {three.add_scalar(1), {2, 3, 4}},
        {three.mul_scalar(2), {2, 4, 6}},
        {three.pow(2), {1, 4, 9}},
        {DataArray({-0.0, -2}, {}).abs(), {0, 2}},
        {DataArray({0}, {}).exp(), {1}},
        {DataArray({0, -1, 1}, {}).log(), {log_floor, log_floor, 0}},
        {DataArray({-4, 9}, {}).sqrt(), {0, 3}},
        {three.cumsum(), {1, 3, 6}},
        {DataArray({-1, 0.5, 2}, {}).clip(0, 1), {0, 0.5, 1}},
        {DataArray({-1, 0.5, 2}, {}).clip(2, 1), {1, 1, 1}},
        {DataArray({2, 4, 6}, {}).normalize(0, 1), {0, 0.5, 1}},
        {DataArray({2, 4, 6}, {}).normalize(-1, 1), {-1, 0, 1}},
        {DataArray({7, 7}, {}).normalize(0, 1), {0, 0}},
        {three.standardize(), {-1, 0, 1}},
        {DataArray({5}, {}).standardize(), {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.data(), c.want);
    // These need checks of their own, since in the table NaN would equal nothing and -0.0 would
    // equal 0.
    EXPECT_TRUE(std::isnan(DataArray({std::nan("")}, {}).log().data()[0]) == false);
    EXPECT_TRUE(std::isnan(DataArray({-8}, {}).pow(0.5).data()[0]));
    EXPECT_TRUE(std::signbit(DataArray({-0.0}, {}).abs().data()[0]) == false);
    // The result takes the shape of the left operand, though the right one is flat.
    EXPECT_EQ(DataArray({1, 2, 3, 4, 5, 6}, {2, 3}).add(DataArray({1, 1, 1, 1, 1, 1}, {})).shape(),
              (Shape{2, 3}));
}

TEST(DataArray, AccessAndReshape) {
    DataArray a({1, 2, 3, 4, 5, 6}, {});
    EXPECT_EQ(a.get(9), 0);
    // A write past the end is dropped and does not grow the array, which still has the six
    // elements that 3 x 2 needs below.
    a.set(9, 1);
    a.set(0, 7);
    EXPECT_EQ(a.data()[0], 7);
    EXPECT_EQ(a.reshape({3, 2}).shape(), (Shape{3, 2}));
    // A shape whose product differs from the element count falls back to one dimension, and so
    // does a product that overflows on the next line.
    EXPECT_EQ(a.reshape({4}).shape(), Shape{6});
    EXPECT_EQ(a.reshape({UINT64_MAX, 2}).shape(), Shape{6});
    EXPECT_EQ(DataArray({5}, {}).reshape({}).shape(), Shape{1});
}

TEST(DataArray, ToTensor) {
    const Tensor t = DataArray({1, 2, 3, 4, 5, 6}, {2, 3}).to_tensor();
    EXPECT_EQ(t.shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(t.dtype(), DType::Float32);
    EXPECT_EQ(DataArray().to_tensor().shape(), std::vector<int64_t>{0});
    EXPECT_THROW(DataArray({1}, {UINT64_MAX}).to_tensor(), std::invalid_argument);
    EXPECT_THROW(DataArray({1}, {100'000'001}).to_tensor(), std::invalid_argument);
    // An empty name list asks for all columns. The rows hold 2, 1 and 0 cells, yet the tensor is a
    // full 3 x 2.
    const Tensor frame = DataFrame({"a", "b"}, {{I(1), F(2)}, {I(3)}, {}}).to_tensor({});
    EXPECT_EQ(frame.shape(), (std::vector<int64_t>{3, 2}));
}

}  // namespace
}  // namespace quorvel
