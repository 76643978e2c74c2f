// Column kinds, schemas and columns: inference, the schema index, cell
// conversions, statistics, unique, scalings and cast.
#include <gtest/gtest.h>

#include <limits>

#include "data_test_support.h"

namespace quorvel {
namespace {

using namespace testing;

// Builds small columns from literal cells and compares the answers with values worked out by hand.
// Several columns hold cells that do not match their declared kind, which shows that conversions
// go by the kind of the cell and not by that of the column. Unreadable, missing or out-of-range
// input is expected to give a fixed default rather than an exception. The tests share no state, so
// their order does not matter.
TEST(DataKinds, NamesAndInference) {
    EXPECT_EQ(data_kind_to_string(DataKind::Int64), "int64");
    EXPECT_EQ(data_kind_to_string(DataKind::Null), "null");
    EXPECT_EQ(data_kind_to_string(static_cast<DataKind>(9)), "unknown");
    EXPECT_EQ(infer_data_kind(I(1)), DataKind::Int64);
    EXPECT_EQ(infer_data_kind(F(1)), DataKind::Float64);
    EXPECT_EQ(infer_data_kind(S("x")), DataKind::String);
    EXPECT_EQ(infer_data_kind(B(false)), DataKind::Bool);
    EXPECT_EQ(infer_data_kind(N()), DataKind::Null);
    EXPECT_EQ(infer_data_kind(Value::make_array({})), DataKind::Null);
    EXPECT_EQ(infer_data_kind(Value::make_object({})), DataKind::Null);
    EXPECT_EQ((ColumnSchema{"age", DataKind::Int64, true}.to_string()), "age: int64 (nullable)");
    EXPECT_EQ((ColumnSchema{"age", DataKind::Int64, false}.to_string()), "age: int64");
}

TEST(Schema, IndexReachesTheLastColumnOfAName) {
    Schema schema(
        {{"a", DataKind::Int64, true}, {"b", DataKind::String, true}, {"a", DataKind::Bool, true}});
    EXPECT_EQ(schema.columns().size(), 3u);
    // Position 0 also holds an "a"; the later entry at 2 wins, so get_column answers the Bool
    // column and not the Int64 one.
    EXPECT_EQ(schema.get_column_index("a"), 2);
    EXPECT_TRUE(schema.has_column("a"));
    EXPECT_EQ(schema.get_column("a")->kind, DataKind::Bool);
    EXPECT_EQ(schema.get_column_index("z"), -1);
    EXPECT_EQ(schema.get_column("z"), nullptr);
}

TEST(Column, ConversionsOfEveryKindAndPastTheEnd) {
    Column c("c", DataKind::String,
             {S("  2.5e3xyz"), S("abc"), B(true), F(-3.7), S("12.9"), S("42abc"), S("1e999"),
              F(std::nan("")), F(1e300), F(-1e300), S("99999999999999999999"), I(0)});
    // Leading spaces are skipped and reading stops at the first character that cannot belong to
    // the number, so "  2.5e3xyz" gives 2500.
    EXPECT_EQ(c.as_float(0), 2500.0);
    EXPECT_EQ(c.as_float(1), 0.0);
    EXPECT_EQ(c.as_float(2), 0.0);  // a Bool is not a number here
    EXPECT_EQ(c.as_int(2), 0);
    // Truncation goes toward zero: -3.7 gives -3, where rounding down would give -4.
    EXPECT_EQ(c.as_int(3), -3);
    EXPECT_EQ(c.as_int(4), 12);
    EXPECT_EQ(c.as_int(5), 42);
    EXPECT_EQ(c.as_float(6), 0.0);  // range error
    // Floats outside the Int range saturate, NaN gives 0.
    EXPECT_EQ(c.as_int(7), 0);
    EXPECT_EQ(c.as_int(8), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(c.as_int(9), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(c.as_int(10), 0);  // strtoll range error
    EXPECT_FALSE(c.as_bool(11));
    // Truth does not follow the number: "abc" is true although as_float reads it as 0.
    EXPECT_TRUE(c.as_bool(1));
    EXPECT_EQ(c.as_string(3), "-3.7");
    // Position past the end reads as the shared nil.
    const uint64_t past = c.size();
    EXPECT_EQ(c.get(past).kind, Value::Kind::Nil);
    EXPECT_TRUE(c.is_null(past));
    EXPECT_EQ(c.as_float(past), 0.0);
    EXPECT_EQ(c.as_int(past), 0);
    EXPECT_FALSE(c.as_bool(past));
    EXPECT_EQ(c.as_string(past), "nil");
}

struct StatsCase {
    std::vector<Value> cells;
    double sum, mean, min, max, variance;
    uint64_t nulls;
};

TEST(Column, Statistics) {
    const double inf = std::numeric_limits<double>::infinity();
    // Variance divides by the count less one: for 1, 2, 3 the squared deviations sum to 2, and 2 /
    // 2 is 1. Nils are left out of the count, but text without a number counts as 0, so "10", "x",
    // "30" has mean 40 / 3 and minimum 0. A single cell gives 0 instead of 0 / 0.
    const StatsCase cases[] = {
        {{}, 0, 0, 0, 0, 0, 0},
        {{N(), N()}, 0, 0, 0, 0, 0, 2},
        {{I(1), I(2), N(), I(3)}, 6, 2, 1, 3, 1, 1},
        {{I(7)}, 7, 7, 7, 7, 0, 0},
        {{S("10"), S("x"), S("30")}, 40, 40.0 / 3, 0, 30, 700.0 / 3, 0},
    };
    for (const StatsCase& t : cases) {
        Column c("c", DataKind::Int64, t.cells);
        EXPECT_DOUBLE_EQ(c.sum(), t.sum);
        EXPECT_DOUBLE_EQ(c.mean(), t.mean);
        EXPECT_EQ(c.min(), t.min);
        EXPECT_EQ(c.max(), t.max);
        EXPECT_DOUBLE_EQ(c.variance(), t.variance);
        EXPECT_DOUBLE_EQ(c.std_dev(), std::sqrt(t.variance));
        EXPECT_EQ(c.count_nulls(), t.nulls);
    }
    Column nans("n", DataKind::Float64, {F(std::nan("")), F(std::nan(""))});
    // A column of nothing but NaN gives the infinities, unlike the empty and all-nil columns
    // above, which give 0.
    EXPECT_EQ(nans.min(), inf);
    EXPECT_EQ(nans.max(), -inf);
}

TEST(Column, UniqueScalingsAndCast) {
    Column mixed("m", DataKind::Int64, {I(1), F(1.0), S("1"), N(), N()});
    const std::vector<Value> kept = mixed.unique();
    // Int 1 and Float 1.0 count as equal and the first one stays; the text "1" is a value of its
    // own, and the two nils become one.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].kind, Value::Kind::Int);
    EXPECT_EQ(kept[1].kind, Value::Kind::String);
    EXPECT_EQ(kept[2].kind, Value::Kind::Nil);

    auto texts = [](const Column& c) {
        std::string out;
        for (const Value& v : c.values()) out += v.to_string() + " ";
        return out;
    };
    // Equal cells have a range of 0, and a deviation of 0 in the next check; both give 0.0 instead
    // of dividing by zero.
    EXPECT_EQ(texts(Column("k", DataKind::Int64, {I(5), I(5)}).normalize()), "0.0 0.0 ");
    EXPECT_EQ(texts(Column("k", DataKind::Int64, {I(5), I(5)}).standardize()), "0.0 0.0 ");
    const Column scaled = Column("k", DataKind::Int64, {I(0), I(5), I(10), N()}).normalize();
    // With minimum 0 and maximum 10, the cell 5 becomes 5 / 10 = 0.5. The nil takes no part and
    // stays nil.
    EXPECT_EQ(texts(scaled), "0.0 0.5 1.0 nil ");
    EXPECT_EQ(scaled.kind(), DataKind::Float64);
    EXPECT_EQ(texts(Column("k", DataKind::Int64, {I(1), I(2), I(3)}).standardize()),
              "-1.0 0.0 1.0 ");

    const Column source("src", DataKind::String, {S("7 apples"), F(2.9), N(), I(3)});
    const Column ints = source.cast(DataKind::Int64);
    // Each cell converts as as_int would, so 2.9 becomes 2, but nil stays nil instead of turning
    // into 0.
    EXPECT_EQ(texts(ints), "7 2 nil 3 ");
    EXPECT_EQ(ints.name(), "src");
    EXPECT_EQ(ints.values()[0].kind, Value::Kind::Int);
    const Column strings = source.cast(DataKind::String);
    EXPECT_EQ(strings.values()[3].kind, Value::Kind::String);
    EXPECT_EQ(strings.values()[3].string_value(), "3");
    EXPECT_EQ(texts(source.cast(DataKind::Bool)), "true true nil true ");
    EXPECT_EQ(texts(source.cast(DataKind::Null)), "nil nil nil nil ");
    // A kind outside the five leaves every cell as it is.
    const Column odd = source.cast(static_cast<DataKind>(42));
    EXPECT_EQ(odd.values()[0].kind, Value::Kind::String);
    EXPECT_EQ(odd.values()[1].kind, Value::Kind::Float);
    EXPECT_EQ(static_cast<int>(odd.kind()), 42);
}

}  // namespace
}  // namespace quorvel
