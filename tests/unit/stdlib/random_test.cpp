// The random module against the standard 64-bit Mersenne Twister and the
// standard library's unbiased integer and shuffle algorithms, which use the
// same multiply-and-reject and paired-swap methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "module_call.h"
#include "stdlib/module.h"

namespace quorvel {
namespace {

using testing::arr;
using testing::call_member;
using testing::flt;
using testing::num;
using testing::str;

// Checks the random module by drawing from it and from a standard std::mt19937_64 in step. All
// draws go through one module object that is built on first use and kept, so a seed set in one
// test can carry over into later draws; tests that compare exact sequences therefore seed first.
// Both generators must consume the same number of outputs for each draw, or the comparisons after
// it fail too.
const Value& rnd() {
    static const Value module = ModuleManager::create_random_module();
    return module;
}

Value draw(const char* member, std::vector<Value> args = {}) {
    return call_member(rnd(), member, std::move(args));
}

// A range wider than the largest double still gives values between its ends, spread over it.
TEST(Random, UniformOverTheWholeDoubleRange) {
    draw("seed", {num(11)});
    const double max = std::numeric_limits<double>::max();
    // From -1e308 to 1e308 is 2e308, above the largest double of about 1.8e308, so high - low
    // computed directly would be infinite. The second range has its ends reversed.
    const std::pair<double, double> ranges[] = {{-1e308, 1e308}, {max, -max}, {-max, max}};
    for (const auto& [a, b] : ranges) {
        int below_zero = 0;
        for (int i = 0; i < 200; ++i) {
            const double x = draw("uniform", {flt(a), flt(b)}).float_value;
            ASSERT_TRUE(std::isfinite(x)) << a << " " << b;
            ASSERT_GE(x, std::min(a, b));
            ASSERT_LE(x, std::max(a, b));
            below_zero += x < 0;
        }
        EXPECT_GT(below_zero, 50);
        EXPECT_LT(below_zero, 150);
    }
}

TEST(Random, SeededDrawsMatchTheReferenceEngine) {
    // -1 becomes 2^64 - 1 in the reference engine, so the module has to use the bits of a negative
    // seed as they are.
    for (int64_t seed : {int64_t{42}, int64_t{0}, int64_t{-1}}) {
        draw("seed", {num(seed)});
        std::mt19937_64 ref(static_cast<uint64_t>(seed));
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(draw("random").float_value, static_cast<double>(ref()) * 0x1p-64);
            ASSERT_EQ(draw("randint", {num(6), num(1)}).int_value,
                      std::uniform_int_distribution<int64_t>(1, 6)(ref));
            // This range has 2^64 values, a count that wraps to 0 in 64 bits and so needs a case
            // of its own.
            ASSERT_EQ(draw("randint", {num(INT64_MIN), num(INT64_MAX)}).int_value,
                      std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(ref));
            ASSERT_EQ(draw("randint", {num(-1000000000000), num(7)}).int_value,
                      std::uniform_int_distribution<int64_t>(-1000000000000, 7)(ref));
            const double u = static_cast<double>(ref()) * 0x1p-64;
            // The ends are reversed, so low is 1 and the width is 1. fma rounds u * 1 + 1 once,
            // and the comparison is exact.
            ASSERT_EQ(draw("uniform", {num(2), flt(1.0)}).float_value, std::fma(u, 1.0, 1.0));
        }
        // A shuffle of n items takes n - 1 swaps; done in pairs, one is left over when n is even,
        // so even and odd lengths take different paths. 0 and 1 need no swap.
        for (size_t n : {0, 1, 2, 5, 6, 100, 101}) {
            std::vector<Value> items;
            std::vector<int64_t> expected;
            for (size_t i = 0; i < n; ++i) {
                items.push_back(num(static_cast<int64_t>(i)));
                expected.push_back(static_cast<int64_t>(i));
            }
            const Value list = arr(items);
            const Value shuffled = draw("shuffle", {list});
            std::shuffle(expected.begin(), expected.end(), ref);
            ASSERT_EQ(shuffled.array_value()->size(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ((*shuffled.array_value())[i].int_value, expected[i]);
            EXPECT_TRUE(list == arr(items)) << "the argument is left unchanged";
            // For an empty list n - 1 would wrap to the largest size_t, and choice refuses such a
            // list anyway.
            if (n > 0) {
                const size_t index = std::uniform_int_distribution<uint64_t>(0, n - 1)(ref);
                ASSERT_EQ(draw("choice", {list}).int_value, static_cast<int64_t>(index));
            }
        }
    }
}

TEST(Random, ReseedingRepeatsTheSequence) {
    auto sequence = [] {
        draw("seed", {num(42)});
        std::string out;
        for (int i = 0; i < 5; ++i) {
            // C++ does not fix the order in which these operands are evaluated, so the text is fit
            // only for comparison with another run of this lambda, not with a stored string.
            out += draw("random").to_string() + draw("randint", {num(1), num(100)}).to_string() +
                   draw("uniform", {num(0), num(10)}).to_string() +
                   draw("choice", {arr({str("a"), str("b"), str("c")})}).to_string() +
                   draw("shuffle", {arr({num(1), num(2), num(3), num(4)})}).to_string();
        }
        return out;
    };
    EXPECT_EQ(sequence(), sequence());
}

TEST(Random, ArgumentsAndFailures) {
    EXPECT_EQ(draw("randint", {num(5), num(5)}).int_value, 5);
    // A whole Float bound counts as its integer value.
    EXPECT_EQ(draw("randint", {flt(6.0), flt(6.0)}).int_value, 6);
    EXPECT_EQ(draw("randint", {flt(-2.0), flt(-2.0)}).int_value, -2);
    std::set<int64_t> faces;
    // The odds of missing a face are about 6 x (5/6)^300, below 1e-20, so the check holds although
    // this test has set no seed yet.
    for (int i = 0; i < 300; ++i) faces.insert(draw("randint", {num(1), flt(6.0)}).int_value);
    EXPECT_EQ(faces, (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 200; ++i) {
        const double u = draw("uniform", {num(2), num(1)}).float_value;
        EXPECT_TRUE(u >= 1.0 && u <= 2.0) << u;
        const double r = draw("random").float_value;
        EXPECT_TRUE(r >= 0.0 && r < 1.0) << r;
    }
    EXPECT_EQ(draw("choice", {arr({num(7)})}).int_value, 7);
    EXPECT_EQ(testing::call_error(rnd(), "choice", {arr({})}), "random.choice requires non-empty list");
    // Bounds, seeds and lists of another kind are refused, never read as 0 or [].
    const std::pair<const char*, std::vector<Value>> refused[] = {
        {"random.randint: high must be at most 9223372036854775807 (got 1e+30)",
         {num(1), flt(1e30)}},
        {"random.randint: low must be a whole number (got String \"9\")", {str("9"), num(0)}},
        {"random.randint: low must be a whole number (got 1.5)", {flt(1.5), flt(3.0)}},
        {"random.uniform: high must be a finite number (got nan.0)", {num(0), flt(NAN)}},
        {"random.choice: items must be an Array (got String \"abc\")", {str("abc")}},
        {"random.shuffle: items must be an Array (got 5)", {num(5)}},
        {"random.seed: seed must be a whole number (got 2.5)", {flt(2.5)}},
        {"random.seed: seed must be a whole number (got String \"2\")", {str("2")}},
    };
    // Runs parallel to refused by index; a row added there needs its member here at the same
    // place.
    const char* const members[] = {"randint", "randint", "randint", "uniform",
                                   "choice",  "shuffle", "seed",    "seed"};
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(testing::call_error(rnd(), members[i], refused[i].second), refused[i].first);
    draw("seed", {num(0)});
    std::mt19937_64 zero(0);
    EXPECT_EQ(draw("random").float_value, static_cast<double>(zero()) * 0x1p-64);
}

}  // namespace
}  // namespace quorvel
