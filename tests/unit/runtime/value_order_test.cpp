// The sort order: it must agree with `<` where `<` decides and be a strict
// weak ordering on everything, or std::sort would be undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/value_order.h"

namespace quorvel {
namespace {

std::vector<Value> tricky_values() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t big = int64_t{1} << 53;
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    return {
        Value(),
        Value::make_bool(false),
        Value::make_bool(true),
        Value::make_int(0),
        Value::make_int(1),
        Value::make_int(-1),
        Value::make_int(big),
        Value::make_int(big + 1),
        Value::make_int(max),
        Value::make_int(max - 1),
        Value::make_int(min),
        Value::make_float(0.0),
        Value::make_float(-0.0),
        Value::make_float(1.0),
        Value::make_float(0.5),
        Value::make_float(static_cast<double>(big)),
        Value::make_float(9223372036854775808.0),
        Value::make_float(-9223372036854775808.0),
        Value::make_float(inf),
        Value::make_float(-inf),
        Value::make_float(nan),
        Value::make_float(-nan),
        Value::make_string(""),
        Value::make_string("a"),
        Value::make_string("B"),
        Value::make_string("\xff"),
        Value::make_string("ab"),
        Value::make_array({}),
        Value::make_array({Value::make_int(1)}),
        Value::make_object({}),
        Value::make_native_fn("f", 0, [](const std::vector<Value>&, const SourceSpan&) { return Value(); }),
    };
}

TEST(ValueOrder, AgreesWithLessWhereLessDecides) {
    const auto values = tricky_values();
    for (const Value& a : values)
        for (const Value& b : values)
            if (a < b) {
                EXPECT_TRUE(value_less(a, b)) << a.inspect() << " < " << b.inspect();
            }
}

TEST(ValueOrder, IsAStrictWeakOrdering) {
    const auto values = tricky_values();
    const auto tie = [](const Value& a, const Value& b) { return !value_less(a, b) && !value_less(b, a); };
    for (const Value& a : values) {
        EXPECT_FALSE(value_less(a, a)) << a.inspect();
        for (const Value& b : values) {
            EXPECT_EQ(compare_values(a, b), -compare_values(b, a)) << a.inspect() << " vs " << b.inspect();
            for (const Value& c : values) {
                if (value_less(a, b) && value_less(b, c)) {
                    EXPECT_TRUE(value_less(a, c)) << a.inspect() << b.inspect() << c.inspect();
                }
                if (tie(a, b) && tie(b, c)) {
                    EXPECT_TRUE(tie(a, c)) << a.inspect() << b.inspect() << c.inspect();
                }
            }
        }
    }
}

TEST(ValueOrder, FixedPlacesOfUnorderedPairs) {
    const Value nan = Value::make_float(std::nan(""));
    EXPECT_TRUE(value_less(Value::make_float(1e308), nan));
    EXPECT_TRUE(value_less(Value::make_int(std::numeric_limits<int64_t>::max()), nan));
    EXPECT_TRUE(value_less(nan, Value::make_string("")));
    EXPECT_TRUE(value_less(Value(), Value::make_bool(false)));
    EXPECT_TRUE(value_less(Value::make_bool(false), Value::make_bool(true)));
    EXPECT_TRUE(value_less(Value::make_bool(true), Value::make_int(-5)));
    EXPECT_TRUE(value_less(Value::make_string("z"), Value::make_array({})));
    EXPECT_TRUE(value_less(Value::make_array({}), Value::make_object({})));
    // Int 1 and Float 1.0 tie; Ints a double cannot tell apart still order exactly.
    EXPECT_EQ(compare_values(Value::make_int(1), Value::make_float(1.0)), 0);
    const int64_t big = int64_t{1} << 53;
    EXPECT_TRUE(value_less(Value::make_int(big), Value::make_int(big + 1)));
    EXPECT_TRUE(value_less(Value::make_float(static_cast<double>(big)), Value::make_int(big + 1)));
}

}  // namespace
}  // namespace quorvel
