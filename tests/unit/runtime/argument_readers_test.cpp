// The argument readers the bindings share: first the count reading (Ints as they are, whole
// Floats as int() reads them, fractions and refused negatives failing with the argument's
// name), then every reader given every kind of value, then the limits and axis checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/argument_readers.h"
#include "runtime/value.h"

namespace quorvel {
namespace {

// An empty optional is the answer for a value that is not a number at all, so the caller can word
// that refusal itself, while a number that cannot be a count throws instead. Here each case must
// return; a throw would fail the test.
TEST(CountArgument, ReadsIntsAndWholeFloats) {
    struct Case {
        Value value;
        Negatives negatives;
        std::optional<int64_t> want;
    };
    // Negative zero passes even where negatives are refused, because -0.0 is not less than zero
    // and reads as 0. The string "2" is not parsed and true is not taken as 1: both give the empty
    // optional. Near the top of the Int range doubles are 1024 apart, so 9223372036854774784 is
    // 2^63 - 1024.
    const std::vector<Case> cases = {
        {Value::make_int(3), Negatives::Refused, 3},
        {Value::make_float(2.0), Negatives::Refused, 2},
        {Value::make_float(-0.0), Negatives::Refused, 0},
        {Value::make_int(-1), Negatives::Allowed, -1},
        {Value::make_float(-2.0), Negatives::Allowed, -2},
        // The largest whole Float inside the Int range.
        {Value::make_float(9223372036854774784.0), Negatives::Refused, 9223372036854774784},
        {Value(), Negatives::Refused, std::nullopt},
        {Value::make_bool(true), Negatives::Refused, std::nullopt},
        {Value::make_string("2"), Negatives::Refused, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_argument(c.value, "n", c.negatives), c.want) << c.value.to_string();
    }
}

// The whole message is compared, so the argument's name, the reason and the printed value are all
// fixed by these cases. The name is passed through as given, which lets a caller point at one
// element, as with "shape[1]".
TEST(CountArgument, RefusesFractionsAndNegativeCountsNamingTheArgument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The double 9223372036854775808.0 is 2^63, one more than the largest Int. Converting that
    // largest Int to double also rounds to 2^63, so a plain "greater than" check against it would
    // let this value through; the case holds that edge. The printed value keeps six significant
    // digits, hence 9.22337e+18.
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value::make_float(2.5), "shape[1] must be a whole number (got 2.5)"},
        {Value::make_float(nan), "shape[1] must be a whole number (got nan.0)"},
        {Value::make_float(inf), "shape[1] must be a whole number (got inf.0)"},
        {Value::make_int(-3), "shape[1] must not be negative (got -3)"},
        {Value::make_float(-2.0), "shape[1] must not be negative (got -2.0)"},
        // Past the Int range a whole Float is refused, never read as the range's end.
        {Value::make_float(1e300), "shape[1] must be at most 9223372036854775807 (got 1e+300)"},
        {Value::make_float(9223372036854775808.0),
         "shape[1] must be at most 9223372036854775807 (got 9.22337e+18)"},
    };
    for (const auto& [value, message] : cases) {
        try {
            count_argument(value, "shape[1]", Negatives::Refused);
            // Reached only when nothing was thrown. It records the failure without ending the
            // test, so the remaining cases still run.
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Allowing negatives does not allow fractions: cutting -0.5 down to 0 would hide the mistake.
    EXPECT_THROW(count_argument(Value::make_float(-0.5), "dim", Negatives::Allowed),
                 std::invalid_argument);
    // A whole number, but below the lowest Int, about -9.22e18, so the range check has to hold at
    // the lower end too.
    EXPECT_THROW(count_argument(Value::make_float(-1e30), "dim", Negatives::Allowed),
                 std::invalid_argument);
}

// One value of each kind a script can pass.
struct Kinded {
    const char* label;
    Value value;
};

// The order is a contract with the table of expected outcomes, which is matched by position. A
// kind added here needs an outcome at the same place in every row. The Array holds Int 2, so
// readers that accept lists get one element to read or refuse.
std::vector<Kinded> every_kind() {
    return {
        {"Int", Value::make_int(2)},
        {"whole Float", Value::make_float(2.0)},
        {"fractional Float", Value::make_float(2.5)},
        {"NaN", Value::make_float(std::numeric_limits<double>::quiet_NaN())},
        {"String", Value::make_string("2")},
        {"Bool", Value::make_bool(true)},
        {"nil", Value()},
        {"Array", Value::make_array({Value::make_int(2)})},
        {"Object", Value::make_object({{"n", Value::make_int(2)}})},
    };
}

// What a reader answers for one value: its result as text, or the message that refused it.
template <typename Read>
std::string outcome(Read read) {
    try {
        // The "ok " prefix keeps a result apart from a refusal's message, so one string comparison
        // covers both. Exceptions other than std::invalid_argument are not caught and fail the
        // test.
        return "ok " + read();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

TEST(ArgumentReaders, EveryKindToEveryReader) {
    using Reader = std::string (*)(const Value&);
    struct Row {
        const char* reader;
        // A plain function pointer, so the lambdas in the rows must capture nothing; the value
        // reaches them only as the parameter.
        Reader read;
        // One expected outcome per kind, in the order of every_kind().
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"count",
         [](const Value& v) {
             return outcome([&] { return std::to_string(read_count(v, {"m", "a"})); });
         },
         {"ok 2", "ok 2", "m: a must be a whole number (got 2.5)",
          "m: a must be a whole number (got nan.0)", "m: a must be a count (got String \"2\")",
          "m: a must be a count (got Bool true)", "m: a must be a count (got nil)",
          "m: a must be a count (got Array)", "m: a must be a count (got Object)"}},
        {"count or 7",
         [](const Value& v) {
             // Only nil takes the fallback of 7; the other wrong kinds are refused just as by the
             // reader without a fallback.
             return outcome([&] { return std::to_string(read_count_or(v, {"m", "a"}, 7)); });
         },
         {"ok 2", "ok 2", "m: a must be a whole number (got 2.5)",
          "m: a must be a whole number (got nan.0)", "m: a must be a count (got String \"2\")",
          "m: a must be a count (got Bool true)", "ok 7", "m: a must be a count (got Array)",
          "m: a must be a count (got Object)"}},
        {"dimensions",
         [](const Value& v) {
             // A single size and a list of one size come out alike: Int 2 and the Array holding 2
             // both give "2;".
             return outcome([&] {
                 std::string out;
                 for (int64_t d : read_dimensions(v, {"m", "a"}, Negatives::Allowed))
                     out += std::to_string(d) + ";";
                 return out;
             });
         },
         {"ok 2;", "ok 2;", "m: a must be a whole number (got 2.5)",
          "m: a must be a whole number (got nan.0)",
          "m: a must be a list of sizes or a size (got String \"2\")",
          "m: a must be a list of sizes or a size (got Bool true)",
          "m: a must be a list of sizes or a size (got nil)", "ok 2;",
          "m: a must be a list of sizes or a size (got Object)"}},
        {"index on an axis of 3",
         [](const Value& v) {
             return outcome([&] {
                 // With axis 0 of size 3, index 2 is the last one accepted.
                 return std::to_string(read_element_index(v, {"m", "a"}, 0, 3));
             });
         },
         {"ok 2", "ok 2", "m: a must be a whole number (got 2.5)",
          "m: a must be a whole number (got nan.0)", "m: a must be an index (got String \"2\")",
          "m: a must be an index (got Bool true)", "m: a must be an index (got nil)",
          "m: a must be an index (got Array)", "m: a must be an index (got Object)"}},
        {"number or 0.5",
         [](const Value& v) {
             return outcome([&] {
                 // Comparing the text form makes NaN testable, since a NaN never equals itself.
                 // Unlike the count readers, this one accepts fractions and NaN.
                 return Value::make_float(read_number_or(v, {"m", "a"}, 0.5)).to_string();
             });
         },
         {"ok 2.0", "ok 2.0", "ok 2.5", "ok nan.0", "m: a must be a number (got String \"2\")",
          "m: a must be a number (got Bool true)", "ok 0.5", "m: a must be a number (got Array)",
          "m: a must be a number (got Object)"}},
        {"flag or true",
         [](const Value& v) {
             return outcome([&] {
                 // Numbers are not read by truthiness, so Int 2 is refused; nil takes the
                 // fallback.
                 return std::string(read_flag_or(v, {"m", "a"}, true) ? "true" : "false");
             });
         },
         {"m: a must be true or false (got 2)", "m: a must be true or false (got 2.0)",
          "m: a must be true or false (got 2.5)", "m: a must be true or false (got nan.0)",
          "m: a must be true or false (got String \"2\")", "ok true", "ok true",
          "m: a must be true or false (got Array)", "m: a must be true or false (got Object)"}},
        {"column names",
         [](const Value& v) {
             return outcome([&] {
                 std::string out;
                 // A lone string counts as a list of one name. In an Array the refusal names the
                 // element, "a[0]", rather than the whole argument.
                 for (const std::string& s : read_column_names(v, {"m", "a"})) out += s + ";";
                 return out;
             });
         },
         {"m: a must be a column name or a list of them (got 2)",
          "m: a must be a column name or a list of them (got 2.0)",
          "m: a must be a column name or a list of them (got 2.5)",
          "m: a must be a column name or a list of them (got nan.0)", "ok 2;",
          "m: a must be a column name or a list of them (got Bool true)",
          "m: a must be a column name or a list of them (got nil)",
          "m: a[0] must be a column name (got 2)",
          "m: a must be a column name or a list of them (got Object)"}},
    };
    const std::vector<Kinded> kinds = every_kind();
    for (const Row& row : rows) {
        // Must be fatal: the loop below indexes the row's outcomes by kind, and a row that is too
        // short would be read past its end.
        ASSERT_EQ(row.want.size(), kinds.size()) << row.reader;
        for (size_t k = 0; k < kinds.size(); ++k) {
            EXPECT_EQ(row.read(kinds[k].value), row.want[k])
                << row.reader << " of " << kinds[k].label;
        }
    }
}

// Limits are inclusive while axis sizes are exclusive: 2147483647 passes as a count under that
// same limit, but index 2 on an axis of size 2 is refused.
TEST(ArgumentReaders, CountsPastTheirLimitAndIndicesPastTheirAxisAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {outcome([] {
             return std::to_string(
                 read_count(Value::make_int(4294967298), {"fit", "epochs"}, 2147483647));
         }),
         "fit: epochs must be at most 2147483647 (got 4294967298)"},
        {outcome([] {
             return std::to_string(
                 read_count(Value::make_float(1e12), {"fit", "epochs"}, 2147483647));
         }),
         "fit: epochs must be at most 2147483647 (got 1e+12)"},
        {outcome([] {
             return std::to_string(
                 read_count(Value::make_int(2147483647), {"fit", "epochs"}, 2147483647));
         }),
         "ok 2147483647"},
        {outcome([] {
             return std::to_string(
                 read_element_index(Value::make_int(2), {"get", "index 2"}, 1, 2));
         }),
         "get: index 2 is 2, outside axis 1 of size 2"},
        {outcome([] {
             return std::to_string(
                 read_element_index(Value::make_int(-1), {"get", "index 1"}, 0, 2));
         }),
         "get: index 1 must not be negative (got -1)"},
        {outcome([] {
             return std::to_string(
                 read_element_index(Value::make_int(0), {"get", "index 1"}, 0, 0));
         }),
         "get: index 1 is 0, outside axis 0 of size 0"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// A required argument the call left out is said to be missing, not refused as a nil it never
// was; a nil the call passed is refused as nil.
TEST(ArgumentReaders, ALeftOutArgumentIsMissing) {
    // Position 0 is a nil that was passed, position 1 holds a value, and position 2 lies past the
    // end, which is what makes an argument missing.
    const std::vector<Value> args = {Value(), Value::make_int(3)};
    EXPECT_EQ(outcome([&] { return required_argument(args, 1, {"m", "b"}).to_string(); }), "ok 3");
    EXPECT_EQ(outcome([&] {
                  // The throw comes from the lookup itself, so inspect() is not reached.
                  return required_argument(args, 2, {"tensor.zeros", "shape"}).inspect();
              }),
              "tensor.zeros: shape is missing");
    EXPECT_EQ(
        outcome([&] {
            // The lookup hands the passed nil on, and the refusal comes from the count reader.
            return std::to_string(read_count(required_argument(args, 0, {"m", "a"}), {"m", "a"}));
        }),
        "m: a must be a count (got nil)");
}

}  // namespace
}  // namespace quorvel
