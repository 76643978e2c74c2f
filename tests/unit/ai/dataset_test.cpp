// Dataset: column matching, tensors of chosen columns, select, head, describe, clean, and the
// seeded shuffle and split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/ai_dataset.h"
#include "support/member_call.h"

namespace quorvel {
namespace {

using Row = Dataset::Row;

// These makers fix the kind of a cell as well as its number: i(3) is an Int and f(3) a Float, a
// difference that the checks on kind and printed form depend on.
Value i(int64_t v) {
    return Value::make_int(v);
}
Value f(double v) {
    return Value::make_float(v);
}
Value s(const char* v) {
    return Value::make_string(v);
}

// Ten rows of ids 0..9 in column "id".
Dataset ten_rows() {
    std::vector<Row> rows;
    // Each id equals the row's starting position, so a changed order, a lost row or a repeated one
    // shows in the ids alone.
    for (int k = 0; k < 10; ++k) rows.push_back({i(k)});
    return Dataset({"id"}, rows);
}

// Reads the first cell of each row as an Int without looking at its kind, so it fits only datasets
// whose rows begin with an Int cell.
std::vector<int64_t> ids(const Dataset& d) {
    std::vector<int64_t> out;
    for (const auto& row : d.rows) out.push_back(row[0].int_value);
    return out;
}

TEST(Dataset, ColumnsAndTensors) {
    // Without columns and rows the tensor still has two dimensions, both zero.
    const Dataset empty = Dataset::from_rows({}, {});
    EXPECT_EQ(empty.to_tensor({}).shape(), (std::vector<int64_t>{0, 0}));
    EXPECT_TRUE(empty.describe().empty());

    // The name "a" stands twice and the kinds differ within each column, so the checks below meet
    // both the lookup of repeated names and every cell conversion.
    const Dataset d({"a", "b", "a"},
                    {{i(3), Value::make_bool(true), s("x")}, {f(1.5), Value(), i(2)}});
    EXPECT_EQ(d.get_column_index("a"), 0);
    EXPECT_EQ(d.get_column_index("zz"), -1);
    // A missing cell is NaN, a Bool 1 or 0, text 0; compared as printed, since NaN equals
    // nothing.
    const auto printed = [](const Tensor& t) {
        // std::to_string writes six decimals and a space follows each value, the last one too; the
        // expected strings must keep that form.
        std::string out;
        for (double d : t.to_vector()) out += std::to_string(d) + " ";
        return out;
    };
    // An empty name list takes every column by position, so the second "a" brings its own cells:
    // text x as 0 in the first row and 2 in the second.
    const Tensor all = d.to_tensor({});
    EXPECT_EQ(all.shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(printed(all), "3.000000 1.000000 0.000000 1.500000 nan 2.000000 ");
    // Named columns come in the order asked, "zz" is left out, and "a" means the first column of
    // that name. The rows are therefore true and 3, then a missing cell and 1.5.
    EXPECT_EQ(printed(d.to_tensor({"b", "zz", "a"})), "1.000000 3.000000 nan 1.500000 ");

    // A name asked for twice gives two columns with the same cells, while the unknown "zz" gives
    // none.
    const Dataset picked = Dataset({"a", "b"}, {{i(1), i(2)}}).select({"b", "zz", "b"});
    EXPECT_EQ(picked.columns, (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(picked.rows[0][1].int_value, 2);
    // An empty list means no columns here, whereas to_tensor takes it as all of them. The rows
    // remain, each without cells.
    EXPECT_TRUE(d.select({}).rows[1].empty());
    // A row shorter than its columns reads Nil in the missing cells.
    EXPECT_EQ(printed(Dataset({"a", "b"}, {{i(7)}}).to_tensor({})), "7.000000 nan ");

    // Taking no rows keeps the column names, and a count above the ten rows is cut to what is
    // there.
    EXPECT_EQ(ten_rows().head(0).rows.size(), 0u);
    EXPECT_EQ(ten_rows().head(0).columns.size(), 1u);
    EXPECT_EQ(ten_rows().head(99).rows.size(), 10u);
}

TEST(Dataset, DescribeAndClean) {
    const Dataset d({"n", "t"}, {{i(1), s("x")}, {f(2.5), s("y")}, {Value(), s("z")}});
    const auto stats = d.describe();
    // The text column "t" gets no entry. This is an ASSERT because the lookup of "n" below needs
    // the entry to exist.
    ASSERT_EQ(stats.size(), 1u);
    const auto& n = stats.at("n");
    // The missing cell is not counted. From 1 and 2.5 the mean is 1.75 and both deviations are
    // 0.75; dividing by the count of 2 gives a deviation of 0.75, where dividing by 1 would give
    // about 1.06.
    EXPECT_EQ(n.at("count"), 2);
    EXPECT_EQ(n.at("mean"), 1.75);
    EXPECT_EQ(n.at("std"), 0.75);
    EXPECT_EQ(n.at("min"), 1);
    EXPECT_EQ(n.at("max"), 2.5);
    // Bounds come from the column itself, also beyond ±1e18.
    const auto big = Dataset({"big"}, {{f(2e18)}, {f(3e18)}}).describe().at("big");
    EXPECT_EQ(big.at("min"), 2e18);
    EXPECT_EQ(big.at("max"), 3e18);
    // In a column of negative numbers the maximum is the one nearest zero; a search that started
    // from 0 would answer 0.
    EXPECT_EQ(Dataset({"low"}, {{f(-4e18)}, {f(-5e18)}}).describe().at("low").at("max"), -4e18);

    // Column "b" holds no value at all, so each row has a hole and dropping incomplete rows leaves
    // none.
    const Dataset holes({"a", "b"}, {{i(1), Value()}, {i(2), Value()}, {Value(), Value()}});
    EXPECT_EQ(holes.clean(true, "mean").rows.size(), 0u);
    // With false the rows stay and holes are filled. In "a" the fill is (1 + 2) / 2 = 1.5, stored
    // as a Float, while the Ints already there keep their kind. Column "b" has nothing to average
    // and gets 0.0.
    const Dataset mean = holes.clean(false, "mean");
    EXPECT_EQ(mean.rows[2][0].kind, Value::Kind::Float);
    EXPECT_EQ(mean.rows[2][0].float_value, 1.5);
    EXPECT_EQ(mean.rows[0][1].float_value, 0.0);
    EXPECT_EQ(mean.rows[0][0].kind, Value::Kind::Int);
    // The fill depends on the strategy name: "median" puts 0.0 into the hole that "mean" fills
    // with 1.5.
    EXPECT_EQ(holes.clean(false, "median").rows[2][0].float_value, 0.0);
    // The row has one cell more than there are columns, and a Nil in that extra cell is enough to
    // drop it.
    EXPECT_EQ(Dataset({"a"}, {{i(1), Value()}}).clean(true, "").rows.size(), 0u);
}

TEST(Dataset, ShuffleAndSplit) {
    const Dataset d = ten_rows();
    // The seed alone decides the order, so equal seeds agree. The next check also needs a seed
    // that really moves rows, which matters if 7 is ever changed.
    EXPECT_EQ(ids(d.shuffle(7)), ids(d.shuffle(7)));
    EXPECT_NE(ids(d.shuffle(7)), ids(d));
    EXPECT_TRUE(Dataset({"id"}, {}).shuffle(3).rows.empty());
    struct Case {
        double ratio;
        size_t first;
    };
    // The first part gets the ratio times ten, rounded down: 0.75 gives 7.5 and so 7 rows. Ratios
    // above 1 take everything, and negative ones and NaN take nothing.
    for (const Case& c : {Case{0.8, 8}, Case{0.75, 7}, Case{1.5, 10}, Case{-1, 0}, Case{NAN, 0}}) {
        const auto [a, b] = d.split(c.ratio, 42);
        EXPECT_EQ(a.rows.size(), c.first) << c.ratio;
        EXPECT_EQ(b.rows.size(), 10 - c.first) << c.ratio;
        // The two sizes add up to ten, so ten distinct ids mean that no row was lost or put into
        // both parts.
        std::set<int64_t> seen;
        for (int64_t id : ids(a)) seen.insert(id);
        for (int64_t id : ids(b)) seen.insert(id);
        EXPECT_EQ(seen.size(), 10u);
    }
}

// Kind and text form of every cell, for compact comparisons.
std::vector<std::string> describe_row(const Row& row) {
    // The prefix keeps apart kinds that would print alike: an Int 3 is I:3, the text 3 is S:3.
    std::vector<std::string> out;
    for (const Value& v : row) {
        switch (v.kind) {
            case Value::Kind::Nil:
                out.push_back("nil");
                break;
            case Value::Kind::Bool:
                out.push_back(v.bool_value ? "B:true" : "B:false");
                break;
            case Value::Kind::Int:
                out.push_back("I:" + std::to_string(v.int_value));
                break;
            case Value::Kind::Float:
                out.push_back("F:" + std::to_string(v.float_value));
                break;
            case Value::Kind::String:
                out.push_back("S:" + v.string_value());
                break;
            // No expected row contains this mark, so a cell of another kind fails the comparison.
            default:
                out.push_back("?");
        }
    }
    return out;
}

TEST(DatasetCsv, LinesCellsAndTypes) {
    using Cells = std::vector<std::string>;
    struct Case {
        const char* text;
        Cells columns;
        std::vector<Cells> rows;
    };
    // Quotes are stripped but do not hold a comma together: "1,5" becomes two cells, and a row may
    // end up longer than the header. Short rows are filled with Nil, and blank lines are skipped.
    // Spelling matters for missing values: NaN and null are Nil, nan is a Float and NULL is text.
    // An integer too big for 64 bits becomes a Float, while 1e400, too big for a double, stays
    // text. A trailing comma in the header adds no column, but a leading one adds an unnamed
    // column.
    const Case cases[] = {
        {"a,b\n1,2", {"a", "b"}, {{"I:1", "I:2"}}},
        {"a,b\r\n1,2\r\n", {"a", "b"}, {{"I:1", "I:2"}}},
        {"a,b\n\"hello\",\"1,5\",2", {"a", "b"}, {{"S:hello", "I:1", "I:5", "I:2"}}},
        {"a,b,c\n1", {"a", "b", "c"}, {{"I:1", "nil", "nil"}}},
        {"a,b\n1,\n\n \t\r\n3,,4", {"a", "b"}, {{"I:1", "nil"}, {"I:3", "nil", "I:4"}}},
        {"a,b,c,d,e,f\nNaN,NA,None,null,nil,",
         {"a", "b", "c", "d", "e", "f"},
         {{"nil", "nil", "nil", "nil", "nil", "nil"}}},
        {"a,b,c,d\nnan,NULL,none,True",
         {"a", "b", "c", "d"},
         {{"F:nan", "S:NULL", "S:none", "B:true"}}},
        {"a,b,c,d,e,f\n007,+3,-0,3.0,1e400,99999999999999999999",
         {"a", "b", "c", "d", "e", "f"},
         {{"I:7", "I:3", "I:0", "F:3.000000", "S:1e400", "F:100000000000000000000.000000"}}},
        {"a,b,", {"a", "b"}, {}},
        {",b", {"", "b"}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        const Dataset d = Dataset::from_csv(c.text);
        EXPECT_EQ(d.columns, c.columns) << c.text;
        // The loop below indexes the expected rows by the parsed count, so a mismatch has to end
        // the test here.
        ASSERT_EQ(d.rows.size(), c.rows.size()) << c.text;
        for (size_t r = 0; r < d.rows.size(); ++r)
            EXPECT_EQ(describe_row(d.rows[r]), c.rows[r]) << c.text;
    }
    // A file that cannot be opened is an error that names the path, unlike empty text, which
    // parses to an empty dataset.
    try {
        Dataset::load("/nonexistent/data.csv");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not open dataset file: /nonexistent/data.csv");
    }
}

TEST(DataLoader, BatchCounts) {
    struct Case {
        size_t batch;
        bool drop_last;
        std::vector<size_t> sizes;
    };
    // Ten rows in threes leave a last batch of 1, which drop_last removes; with 25 the only batch
    // is short, so dropping it leaves none. Size 0 acts as 1. SIZE_MAX guards the count against
    // overflow: rounding up by 10 + SIZE_MAX - 1 would wrap to 8 and give no batch.
    const Case cases[] = {
        {3, false, {3, 3, 3, 1}}, {3, true, {3, 3, 3}}, {0, false, std::vector<size_t>(10, 1)},
        {25, false, {10}},        {25, true, {}},       {SIZE_MAX, false, {10}},
    };
    for (const Case& c : cases) {
        const DataLoader loader(ten_rows(), c.batch, false, c.drop_last);
        std::vector<size_t> sizes;
        for (const Dataset& b : loader.batches()) {
            sizes.push_back(b.rows.size());
            EXPECT_EQ(b.columns, (std::vector<std::string>{"id"}));
        }
        EXPECT_EQ(sizes, c.sizes) << c.batch;
        // The count is computed apart from the batches themselves and must agree with them.
        EXPECT_EQ(loader.num_batches(), c.sizes.size()) << c.batch;
    }
    EXPECT_EQ(DataLoader(Dataset(), 4, true, false).num_batches(), 0u);
    const DataLoader shuffled(ten_rows(), 4, true, false);
    // The multiset counts repeats and the set does not; both reaching ten means each id came
    // exactly once.
    std::multiset<int64_t> seen;
    for (const Dataset& b : shuffled.batches())
        for (int64_t id : ids(b)) seen.insert(id);
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 10u);
    // Asking for the batches again must not draw a new order.
    EXPECT_EQ(ids(shuffled.batches()[0]), ids(shuffled.batches()[0]));
}

// Calls member `name` of a script object with `args`.
using testing::call;

TEST(DatasetObject, EntriesAndMembers) {
    const Dataset d({"a", "b"}, {{i(1), Value()}, {i(2), f(3)}, {i(3), f(4)}});
    const Value o = d.to_value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : *o.object_value()) keys.push_back(key);
    // The comparison includes the order in which the object yields its entries, sorted here with
    // "$" before the letters, so a new member belongs at its sorted place.
    EXPECT_EQ(keys, (std::vector<std::string>{"$type", "clean", "cols", "column_names", "columns",
                                              "head", "num_cols", "num_rows", "rows", "select",
                                              "shuffle", "split", "to_string", "to_tensor"}));
    EXPECT_EQ(call(o, "to_string").string_value(), "Dataset(rows=3, cols=2, columns=[a, b])");
    EXPECT_EQ(call(Dataset().to_value(), "to_string").string_value(),
              "Dataset(rows=0, cols=0, columns=[])");
    // These are pointers, not contents: each call builds a new list, so a script that changes one
    // does not alter the next.
    EXPECT_NE(call(o, "column_names").array_value(), call(o, "column_names").array_value());
    // Without an argument clean drops incomplete rows, here the first; false keeps all three.
    EXPECT_EQ(call(o, "clean").object_value()->at("num_rows").int_value, 2);
    EXPECT_EQ(call(o, "clean", {Value::make_bool(false)}).object_value()->at("num_rows").int_value,
              3);
    // A flag is a Bool: 1 is refused, not read as false.
    EXPECT_THROW(call(o, "clean", {i(1)}), RuntimeError);
    // A whole Float counts as its value; a fraction or a negative count is refused.
    EXPECT_EQ(call(o, "head", {f(2.0)}).object_value()->at("num_rows").int_value, 2);
    EXPECT_THROW(call(o, "head", {i(-1)}), RuntimeError);
    EXPECT_THROW(call(o, "head", {f(1.5)}), RuntimeError);
    EXPECT_EQ(call(o, "select", {s("b")}).object_value()->at("num_cols").int_value, 1);
    // An empty list selects no columns, as in the C++ call.
    EXPECT_EQ(call(o, "select", {Value::make_array({})}).object_value()->at("num_cols").int_value,
              0);
    // An Int is accepted as the ratio, and 1 puts all three rows into the first part.
    const Value parts = call(o, "split", {i(1)});
    EXPECT_EQ(parts.array_value()->at(0).object_value()->at("num_rows").int_value, 3);
    const Value t = call(o, "to_tensor", {Value::make_array({s("a")})});
    EXPECT_EQ(t.object_value()->at("shape").array_value()->size(), 2u);
    // The shape is rows by columns, so entry 1 is the number of columns chosen.
    EXPECT_EQ(t.object_value()->at("shape").array_value()->at(1).int_value, 1);
    // A String names one column, as a one-name list does.
    const Value one = call(o, "to_tensor", {s("a")});
    EXPECT_EQ(one.object_value()->at("shape").array_value()->at(1).int_value, 1);
    const Value all = call(o, "to_tensor", {Value()});
    EXPECT_EQ(all.object_value()->at("shape").array_value()->at(1).int_value, 2);
    // The script call refuses an unknown name, which the C++ to_tensor leaves out silently.
    EXPECT_THROW(call(o, "to_tensor", {s("nope")}), RuntimeError);
    // nil is the left-out count, five rows.
    EXPECT_EQ(call(o, "head", {Value()}).object_value()->at("num_rows").int_value, 3);

    // The size of 0 is already corrected in what the object reports: batches of one, hence three
    // for three rows.
    const Value loader = DataLoader(d, 0, false, false).to_value();
    EXPECT_EQ(loader.object_value()->at("batch_size").int_value, 1);
    EXPECT_EQ(loader.object_value()->at("num_batches").int_value, 3);
    EXPECT_EQ(call(loader, "batches").array_value()->size(), 3u);
}

}  // namespace
}  // namespace quorvel
