// The column object, reachable from host code only, and the frame object's
// private copy: members answer for the frame as it was built.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "data_test_support.h"
#include "runtime/native_signature.h"
#include "support/bounded_child.h"
#include "support/member_call.h"

namespace quorvel {
namespace {

using namespace testing;

using testing::call;

TEST(ColumnObject, EntriesAndMembers) {
    const Value column = Column("c", DataKind::Int64, {I(1), N(), I(3)}).to_value();
    EXPECT_EQ(column.object_value()->at("name").string_value(), "c");
    EXPECT_EQ(column.object_value()->at("type").string_value(), "int64");
    EXPECT_EQ(column.object_value()->at("values").array_value()->size(), 3u);
    EXPECT_EQ(call(column, "size").int_value, 3);
    EXPECT_EQ(call(column, "sum").float_value, 4.0);
    EXPECT_EQ(call(column, "mean").float_value, 2.0);
    EXPECT_EQ(call(column, "min").float_value, 1.0);
    EXPECT_EQ(call(column, "max").float_value, 3.0);
    EXPECT_TRUE(
        column.object_value()->at("size").native_function_value()->signature->params.empty());
    const Value empty = Column("e", DataKind::Float64, {}).to_value();
    EXPECT_EQ(call(empty, "size").int_value, 0);
    for (const char* member : {"sum", "mean", "min", "max"})
        EXPECT_EQ(call(empty, member).float_value, 0.0);
}

TEST(FrameObject, MembersKeepTheFrameAsBuilt) {
    Value frame = DataFrame({"x"}, {{I(2)}, {I(1)}}).to_value();
    frame.object_value()->at("rows").array_value()->push_back(Value::make_array({I(9)}));
    const Value sorted = call(frame, "sort", {S("x")});
    EXPECT_EQ(sorted.object_value()->at("num_rows").int_value, 2);
    EXPECT_EQ(call(frame, "to_csv").string_value(), "x\n2\n1\n");
    // A member taken out of the object keeps the copy alive.
    const Value head = frame.object_value()->at("head");
    frame = Value();
    const Value first = head.native_function_value()->call({I(1)}, SourceSpan{});
    EXPECT_EQ(first.object_value()->at("rows").inspect(), "[[2]]");
    EXPECT_EQ(DataFrame().to_value().object_value()->count("$type"), 0u);
}

// The rows entry is made on its first reading, once, from the frame as built;
// what the script then does to it stays in the entry.
TEST(FrameObject, RowsAreMadeWhenFirstRead) {
    int made = 0;
    const Value lazy = Value::make_lazy_array(2, [&made](size_t i) {
        ++made;
        return I(static_cast<int64_t>(i) + 1);
    });
    const Value copy = lazy;
    EXPECT_EQ(made, 0);
    EXPECT_EQ(copy.array_value()->size(), 2u);
    lazy.array_value()->push_back(I(3));
    EXPECT_EQ(copy.inspect(), "[1, 2, 3]");
    EXPECT_EQ(made, 2);

    bool fail = true;
    const Value retried = Value::make_lazy_array(1, [&fail](size_t) {
        if (fail) throw std::bad_alloc();
        return S("x");
    });
    EXPECT_THROW(retried.array_value(), std::bad_alloc);
    fail = false;
    EXPECT_EQ(retried.inspect(), "[\"x\"]");

    Value frame =
        DataFrame({"x", "y"}, {{I(2), S("a")}, {N()}, {F(0.5), B(true), I(7)}}).to_value();
    const Value sorted = call(frame, "sort", {S("x")});
    EXPECT_EQ(frame.object_value()->at("rows").inspect(), "[[2, \"a\"], [nil], [0.5, true, 7]]");
    EXPECT_EQ(sorted.object_value()->at("rows").inspect(), "[[0.5, true, 7], [2, \"a\"], [nil]]");
    (*frame.object_value()->at("rows").array_value())[0] = I(0);
    EXPECT_EQ(frame.object_value()->at("rows").inspect(), "[0, [nil], [0.5, true, 7]]");
    EXPECT_EQ(call(frame, "to_csv").string_value(), "x,y\n2,\"a\"\n,\n0.5,true,7\n");
}

// A lazy array makes an element when it is read alone, keeps it, and makes the
// others only when the array is used whole, around the elements already read.
TEST(FrameObject, RowsAreMadeOneByOne) {
    std::vector<size_t> made;
    const Value rows = Value::make_lazy_array(4, [&made](size_t i) {
        made.push_back(i);
        return Value::make_array({I(static_cast<int64_t>(i))});
    });
    EXPECT_EQ(rows.array_size(), 4u);
    EXPECT_EQ(rows.array_element(4), nullptr);
    EXPECT_EQ(rows.array_element(2)->inspect(), "[2]");
    rows.array_element(2)->array_value()->push_back(I(7));
    EXPECT_EQ(rows.array_element(2)->inspect(), "[2, 7]");
    EXPECT_EQ(made, (std::vector<size_t>{2}));
    EXPECT_EQ(rows.inspect(), "[[0], [1], [2, 7], [3]]");
    EXPECT_EQ(made, (std::vector<size_t>{2, 0, 1, 3}));
    rows.array_value()->pop_back();
    EXPECT_EQ(rows.array_size(), 3u);
    EXPECT_EQ(rows.array_element(3), nullptr);

    // The frame's rows read alone are the rows as stored, ragged ones included.
    const Value frame =
        DataFrame({"x", "y"}, {{I(1), S("a")}, {N()}, {I(3), S("c"), B(true)}}).to_value();
    const Value& entry = frame.object_value()->at("rows");
    EXPECT_EQ(entry.array_size(), 3u);
    EXPECT_EQ(entry.array_element(2)->inspect(), "[3, \"c\", true]");
    EXPECT_EQ(entry.array_element(1)->inspect(), "[nil]");
    EXPECT_EQ(entry.inspect(), "[[1, \"a\"], [nil], [3, \"c\", true]]");
}

// Reading one row, the length, a few rows in a loop that stops early and the
// rows of a head allocates for what is read, not for every row of the frame:
// under an address-space bound far below the size of all the rows, it runs.
TEST(FrameObject, ReadingOneRowCostsTheRow) {
    if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves beyond any bound";
    // A million rows of four Ints: about 200 MB as row arrays, 32 MB as the frame.
    constexpr int64_t kRows = 1'000'000;
    constexpr size_t kHeadroomBytes = size_t{24} << 20;
    const std::string stopped =
        testing::run_in_bounded_child(kHeadroomBytes, [](const std::function<void()>& bound) {
            std::string text = "a,b,c,d\n";
            for (int64_t i = 0; i < kRows; ++i) {
                const std::string n = std::to_string(i);
                text += n + "," + n + "," + n + "," + n + "\n";
            }
            const Value frame = DataFrame::from_csv(text, true, ',').to_value();
            std::string().swap(text);
            bound();
            const Value& rows = frame.object_value()->at("rows");
            if (rows.array_size() != static_cast<size_t>(kRows)) throw std::logic_error("size");
            if (rows.array_element(kRows - 1)->inspect() != "[999999, 999999, 999999, 999999]")
                throw std::logic_error("last row");
            int64_t total = 0;
            for (size_t i = 0; i < rows.array_size() && i < 3; ++i)
                total += (*rows.array_element(i)->array_value())[0].int_value;
            if (total != 3) throw std::logic_error("loop");
            const Value head = call(frame, "head", {I(5)});
            if (head.object_value()->at("rows").array_value()->size() != 5)
                throw std::logic_error("head");
        });
    EXPECT_EQ(stopped, "");
}

}  // namespace
}  // namespace quorvel
