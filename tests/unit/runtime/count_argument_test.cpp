// The count reading the bindings share: Ints as they are, whole Floats as int() reads them,
// fractions and (where refused) negatives failing with the argument's name, other kinds left
// to the caller.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/count_argument.h"

namespace quorvel {
namespace {

TEST(CountArgument, ReadsIntsAndWholeFloats) {
    struct Case {
        Value value;
        Negatives negatives;
        std::optional<int64_t> want;
    };
    const std::vector<Case> cases = {
        {Value::make_int(3), Negatives::Refused, 3},
        {Value::make_float(2.0), Negatives::Refused, 2},
        {Value::make_float(-0.0), Negatives::Refused, 0},
        {Value::make_int(-1), Negatives::Allowed, -1},
        {Value::make_float(-2.0), Negatives::Allowed, -2},
        // Past the Int range a whole Float saturates, as int() does.
        {Value::make_float(1e300), Negatives::Refused, std::numeric_limits<int64_t>::max()},
        {Value(), Negatives::Refused, std::nullopt},
        {Value::make_bool(true), Negatives::Refused, std::nullopt},
        {Value::make_string("2"), Negatives::Refused, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_argument(c.value, "n", c.negatives), c.want) << c.value.to_string();
    }
}

TEST(CountArgument, RefusesFractionsAndNegativeCountsNamingTheArgument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value::make_float(2.5), "shape[1] must be a whole number (got 2.5)"},
        {Value::make_float(nan), "shape[1] must be a whole number (got nan.0)"},
        {Value::make_float(inf), "shape[1] must be a whole number (got inf.0)"},
        {Value::make_int(-3), "shape[1] must not be negative (got -3)"},
        {Value::make_float(-2.0), "shape[1] must not be negative (got -2.0)"},
    };
    for (const auto& [value, message] : cases) {
        try {
            count_argument(value, "shape[1]", Negatives::Refused);
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_THROW(count_argument(Value::make_float(-0.5), "dim", Negatives::Allowed),
                 std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
