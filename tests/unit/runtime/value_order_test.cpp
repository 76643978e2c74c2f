// The sort order: it must agree with `<` where `<` decides and be a strict
// weak ordering on everything, or std::sort would be undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/value_order.h"

namespace quorvel {
namespace {

// Checks value_less, compare_values and sort_values in two ways: by general laws over a pool of
// awkward values, and by exact answers for hand-picked pairs. The small helpers build Values, and
// tricky_values gathers them into the pool, which the first two tests walk in pairs and triples.
// The remaining tests pin the order of kinds, element-by-element comparison, great depth and the
// order of ties. Copies of an Array share its elements, so self-holding Arrays are kept in a
// Values container that empties them when the test ends.
Value arr(std::vector<Value> elements) {
    return Value::make_array(std::move(elements));
}
Value num(int64_t i) {
    return Value::make_int(i);
}
Value str(const char* s) {
    return Value::make_string(s);
}
Value obj(std::initializer_list<ValueMap::value_type> entries) {
    return Value::make_object(ValueMap(entries));
}

// An Array that holds itself, as `a.push(a)` makes it.
Value self_holding() {
    // The pushed copy shares its elements with a, so the vector ends up holding a reference to
    // itself: [1, itself].
    Value a = arr({num(1)});
    a.array_value()->push_back(a);
    return a;
}

// The values of a test. A self-holding Array is never released, so the Arrays are emptied at
// the end, which breaks every cycle and keeps a leak-checking build quiet.
struct Values : std::vector<Value> {
    using std::vector<Value>::vector;
    // This body runs before the base vector destroys its elements, so each Array can still be
    // reached. Since copies share Arrays, destroying a copied Values also empties the Arrays of
    // the original.
    ~Values() {
        for (Value& v : *this)
            if (v.kind == Value::Kind::Array && v.array_value()) v.array_value()->clear();
    }
};

Values tricky_values() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^53 is where doubles stop telling neighbouring integers apart: big + 1 has no double of its
    // own and rounds back to big.
    const int64_t big = int64_t{1} << 53;
    // As a double, max rounds up to 9223372036854775808.0, which is in the pool and does not fit
    // an int64_t. min equals -9223372036854775808.0 exactly.
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // Near-collisions matter most here: both zeros, NaN of either sign, [1, "a"] beside [1.0,
    // "a"], and two separate self-holding Arrays that must be compared with each other.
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
        arr({num(1), num(2)}),
        arr({num(1), str("a")}),
        arr({Value::make_float(1.0), str("a")}),
        arr({num(2)}),
        arr({arr({num(1)})}),
        arr({Value()}),
        arr({Value::make_float(nan)}),
        self_holding(),
        self_holding(),
        Value::make_object({}),
        obj({{"a", num(1)}}),
        obj({{"a", num(2)}}),
        obj({{"a", num(1)}, {"b", num(0)}}),
        obj({{"b", num(0)}}),
        Value::make_native_fn("f", 0,
                              [](const std::vector<Value>&, const SourceSpan&) { return Value(); }),
    };
}

// The implication runs one way only. A pair that `<` leaves undecided, such as NaN and a number,
// is not constrained here.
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
    // Two values tie when neither sorts before the other, which need not mean that they are
    // identical: Int 1 ties with Float 1.0.
    const auto tie = [](const Value& a, const Value& b) { return !value_less(a, b) && !value_less(b, a); };
    for (const Value& a : values) {
        // Nothing sorts before itself, and that includes NaN and an Array that holds itself.
        EXPECT_FALSE(value_less(a, a)) << a.inspect();
        for (const Value& b : values) {
            // Swapping the arguments must negate the result exactly, so answering 1 one way and -2
            // the other would fail even though the signs agree.
            EXPECT_EQ(compare_values(a, b), -compare_values(b, a)) << a.inspect() << " vs " << b.inspect();
            for (const Value& c : values) {
                if (value_less(a, b) && value_less(b, c)) {
                    EXPECT_TRUE(value_less(a, c)) << a.inspect() << b.inspect() << c.inspect();
                }
                // Ties must carry over. If Float 2^53 tied with both Int 2^53 and Int 2^53 + 1
                // through rounding, those two Ints would have to tie as well, yet they differ.
                if (tie(a, b) && tie(b, c)) {
                    EXPECT_TRUE(tie(a, c)) << a.inspect() << b.inspect() << c.inspect();
                }
            }
        }
    }
}

// Read together, the checks fix one ranking: numbers, NaN, Bool, String, Array, Object, nil. The
// extreme member of a kind is used where it makes the check harder, such as "z" before an empty
// Array.
TEST(ValueOrder, FixedPlacesOfUnorderedPairs) {
    const Value nan = Value::make_float(std::nan(""));
    EXPECT_TRUE(value_less(Value::make_float(1e308), nan));
    EXPECT_TRUE(value_less(Value::make_int(std::numeric_limits<int64_t>::max()), nan));
    EXPECT_TRUE(value_less(nan, Value::make_bool(false)));
    EXPECT_TRUE(value_less(Value::make_bool(false), Value::make_bool(true)));
    EXPECT_TRUE(value_less(Value::make_bool(true), Value::make_string("")));
    EXPECT_TRUE(value_less(Value::make_string("z"), Value::make_array({})));
    EXPECT_TRUE(value_less(Value::make_array({}), Value::make_object({})));
    EXPECT_TRUE(value_less(Value::make_object({}), Value()));
    EXPECT_TRUE(value_less(Value::make_int(-5), Value::make_bool(false)));
    // Int 1 and Float 1.0 tie; Ints a double cannot tell apart still order exactly.
    EXPECT_EQ(compare_values(Value::make_int(1), Value::make_float(1.0)), 0);
    const int64_t big = int64_t{1} << 53;
    EXPECT_TRUE(value_less(Value::make_int(big), Value::make_int(big + 1)));
    EXPECT_TRUE(value_less(Value::make_float(static_cast<double>(big)), Value::make_int(big + 1)));
}

// Each pair sorts first before second, and not the other way round.
TEST(ValueOrder, ArraysAndObjectsCompareElementByElement) {
    const struct {
        Value first, second;
    } cases[] = {
        {arr({num(1), str("b")}), arr({num(2), str("a")})},  // the first difference decides
        {arr({num(2), str("a")}), arr({num(2), str("b")})},
        {arr({num(1)}), arr({num(1), num(0)})},  // a shorter prefix first
        {arr({}), arr({Value()})},
        {arr({num(3)}), arr({str("3")})},  // elements by the order of kinds
        {arr({arr({num(1)})}), arr({arr({num(1), num(1)})})},
        {arr({Value::make_float(2.5)}), arr({num(3)})},
        {obj({{"a", num(1)}}), obj({{"b", num(0)}})},  // keys first
        {obj({{"a", num(1)}}), obj({{"a", num(2)}})},  // then values
        {obj({{"a", num(1)}}), obj({{"a", num(1)}, {"b", num(0)}})},
        {obj({{"a", num(1)}, {"b", num(9)}}), obj({{"a", num(2)}})},
    };
    for (const auto& c : cases) {
        // Only the sign is required, and asking both ways catches a comparison that answers "less"
        // whatever the order of its arguments.
        EXPECT_LT(compare_values(c.first, c.second), 0)
            << c.first.inspect() << " " << c.second.inspect();
        EXPECT_GT(compare_values(c.second, c.first), 0)
            << c.first.inspect() << " " << c.second.inspect();
    }
    EXPECT_EQ(compare_values(arr({num(1), str("a")}), arr({Value::make_float(1.0), str("a")})), 0);
    // Neither Array has an end to reach, so the comparison has to notice that it is back in
    // containers it is already walking.
    const Values cyclic = {self_holding(), self_holding()};
    EXPECT_EQ(compare_values(cyclic[0], cyclic[1]), 0);
}

TEST(ValueOrder, DeepValuesCompareWithoutRecursion) {
    const auto nest = [](int depth, int64_t innermost) {
        Value v = num(innermost);
        for (int i = 0; i < depth; ++i) v = arr({v});
        return v;
    };
    // The two differ only in the innermost number, so the answer is known only after all 200000
    // levels.
    const Value low = nest(200000, 1);
    const Value high = nest(200000, 2);
    EXPECT_LT(compare_values(low, high), 0);
    // The right side is built afresh, so the outer Arrays are different containers and the tie has
    // to be found by walking them.
    EXPECT_EQ(compare_values(low, nest(200000, 1)), 0);
}

TEST(ValueOrder, SortKeepsTiesInTheirOrder) {
    std::vector<Value> values = {
        Value::make_float(1.0),       num(0), num(1), arr({num(1)}), Value::make_float(0.0),
        arr({Value::make_float(1.0)})};
    sort_values(values);
    // inspect tells 1 from 1.0 where the order does not, which makes tie order visible: 0 came
    // before 0.0, 1.0 before 1 and [1] before [1.0] in the input, and they stay so.
    EXPECT_EQ(arr(values).inspect(), "[0, 0.0, 1.0, 1, [1], [1.0]]");
}

}  // namespace
}  // namespace quorvel
