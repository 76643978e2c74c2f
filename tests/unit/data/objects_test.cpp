// The column object, reachable from host code only, and the frame object's
// private copy: members answer for the frame as it was built.
#include <gtest/gtest.h>

#include <new>

#include "data_test_support.h"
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
    EXPECT_EQ(column.object_value()->at("size").native_function_value()->arity, 0);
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
    const Value first = head.native_function_value()->fn({I(1)}, SourceSpan{});
    EXPECT_EQ(first.object_value()->at("rows").inspect(), "[[2]]");
    EXPECT_EQ(DataFrame().to_value().object_value()->count("$type"), 0u);
}

// The rows entry is made on its first reading, once, from the frame as built;
// what the script then does to it stays in the entry.
TEST(FrameObject, RowsAreMadeWhenFirstRead) {
    int made = 0;
    const Value lazy = Value::make_deferred_array([&made] {
        ++made;
        return std::vector<Value>{I(1), I(2)};
    });
    const Value copy = lazy;
    EXPECT_EQ(made, 0);
    EXPECT_EQ(copy.array_value()->size(), 2u);
    lazy.array_value()->push_back(I(3));
    EXPECT_EQ(copy.inspect(), "[1, 2, 3]");
    EXPECT_EQ(made, 1);

    bool fail = true;
    const Value retried = Value::make_deferred_array([&fail] {
        if (fail) throw std::bad_alloc();
        return std::vector<Value>{S("x")};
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

}  // namespace
}  // namespace quorvel
