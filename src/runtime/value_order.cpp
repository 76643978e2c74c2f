// The total order of values: kind ranks first, then numbers by exact value
// with NaN last, strings by bytes, booleans false before true.
#include "runtime/value_order.h"

#include <cmath>
#include <cstdint>

namespace quorvel {

namespace {

// Int and Float share one rank so that mixed numbers interleave by value.
int kind_rank(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Nil: return 0;
        case Value::Kind::Bool: return 1;
        case Value::Kind::Int:
        case Value::Kind::Float: return 2;
        case Value::Kind::String: return 3;
        case Value::Kind::Array: return 4;
        case Value::Kind::Object: return 5;
        case Value::Kind::Function: return 6;
        case Value::Kind::NativeFunction: return 7;
        case Value::Kind::CompiledFunction: return 8;
    }
    return 9;
}

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact comparison of an Int with a non-NaN double: converting the Int to a
// double would round and make distinct Ints tie with one Float but not with
// each other, which breaks the transitivity that sorting relies on.
int compare_int_double(int64_t i, double d) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (d >= kTwoTo63) return -1;
    if (d < -kTwoTo63) return 1;
    const double whole = std::trunc(d);
    const int64_t whole_int = static_cast<int64_t>(whole);
    if (i != whole_int) return three_way(i, whole_int);
    const double fraction = d - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

int compare_numbers(const Value& a, const Value& b) {
    const bool a_int = a.kind == Value::Kind::Int;
    const bool b_int = b.kind == Value::Kind::Int;
    if (a_int && b_int) return three_way(a.int_value, b.int_value);
    const bool a_nan = !a_int && std::isnan(a.float_value);
    const bool b_nan = !b_int && std::isnan(b.float_value);
    if (a_nan || b_nan) return three_way(int{a_nan}, int{b_nan});
    if (a_int) return compare_int_double(a.int_value, b.float_value);
    if (b_int) return -compare_int_double(b.int_value, a.float_value);
    return three_way(a.float_value, b.float_value);
}

}  // namespace

int compare_values(const Value& a, const Value& b) {
    const int rank_a = kind_rank(a.kind);
    const int rank_b = kind_rank(b.kind);
    if (rank_a != rank_b) return three_way(rank_a, rank_b);
    switch (a.kind) {
        case Value::Kind::Bool: return three_way(int{a.bool_value}, int{b.bool_value});
        case Value::Kind::Int:
        case Value::Kind::Float: return compare_numbers(a, b);
        case Value::Kind::String: {
            const int c = a.string_value().compare(b.string_value());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default: return 0;
    }
}

}  // namespace quorvel
