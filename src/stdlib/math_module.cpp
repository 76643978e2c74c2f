// The math module: the C library's elementary functions on doubles, rounding
// to Int, min, max, clamp, angle conversion and four constants. Every argument
// is a number (the table at the end); a rounding refuses what no Int holds.
#include <cmath>
#include <limits>

#include "runtime/numeric.h"
#include "stdlib/module.h"
#include "runtime/module_builder.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;
// Pi / 180, and below it 180 / pi, each rounded to a double; deg2rad and rad2deg multiply by them.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// An Int as a double or a Float's value; the signature let no other kind through.
double num(const Args& args, size_t i) {
    const Value& v = arg(args, i);
    return v.as_double();
}

bool is_int(const Args& args, size_t i) { return arg(args, i).kind == Value::Kind::Int; }

// The function is a template argument, so each instance is an ordinary function with the signature
// that the table takes. The result is a Float even for an Int argument: sqrt of 4 gives 2.0.
template <double (*F)(double)>
Value unary(const Args& args, const SourceSpan&) {
    return Value::make_float(F(num(args, 0)));
}

template <double (*F)(double, double)>
Value binary(const Args& args, const SourceSpan&) {
    return Value::make_float(F(num(args, 0), num(args, 1)));
}

// An Int is whole already and comes back as it is, exact past 2^53 where a double is not.
template <double (*F)(double)>
Value rounding(const Args& args, const SourceSpan&) {
    if (is_int(args, 0)) return arg(args, 0);
    // F rounds while the value is still a double, and only the whole result is converted. For -2.5
    // floor gives -3, while ceil and trunc give -2.
    return Value::make_int(saturating_float_to_int(F(num(args, 0))));
}

// The library's overloads need a fixed signature to be taken as template arguments.
double c_sqrt(double x) { return std::sqrt(x); }
double c_cbrt(double x) { return std::cbrt(x); }
double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tan(double x) { return std::tan(x); }
// Outside -1 to 1 the result is NaN, as for acos; unary passes it on as a Float and raises no
// error.
double c_asin(double x) { return std::asin(x); }
double c_acos(double x) { return std::acos(x); }
double c_atan(double x) { return std::atan(x); }
double c_sinh(double x) { return std::sinh(x); }
double c_cosh(double x) { return std::cosh(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_exp(double x) { return std::exp(x); }
// The logarithm of 0 is minus infinity and that of a negative number NaN; both reach the script as
// Floats. The same holds for log2 and log10.
double c_log(double x) { return std::log(x); }
double c_log2(double x) { return std::log2(x); }
double c_log10(double x) { return std::log10(x); }
double c_floor(double x) { return std::floor(x); }
double c_ceil(double x) { return std::ceil(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double c_round(double x) { return std::round(x); }
double c_trunc(double x) { return std::trunc(x); }
// y comes first, as in the table. The signs of both arguments pick the quadrant: y = 1, x = -1
// gives three quarters of pi, where atan(-1) gives minus one quarter.
double c_atan2(double y, double x) { return std::atan2(y, x); }
double c_pow(double a, double b) { return std::pow(a, b); }
double deg2rad(double x) { return x * kDegToRad; }
double rad2deg(double x) { return x * kRadToDeg; }

Value abs_value(const Args& args, const SourceSpan&) {
    // Ints are handled apart so that values past 2^53 keep every digit; the path through double
    // would round them.
    if (is_int(args, 0)) {
        const int64_t i = args[0].int_value;
        return Value::make_int(i < 0 ? wrap_neg(i) : i);  // the smallest Int wraps to itself
    }
    return Value::make_float(std::fabs(num(args, 0)));
}

Value min_value(const Args& args, const SourceSpan&) {
    // Two Ints are compared exactly and give an Int. If either is a Float, both become doubles and
    // so does the result: the smaller of 1 and 2.5 is the Float 1.0.
    if (is_int(args, 0) && is_int(args, 1)) {
        return Value::make_int(std::min(args[0].int_value, args[1].int_value));
    }
    const double a = num(args, 0), b = num(args, 1);
    // Every comparison with NaN is false, so a is returned then: NaN and 1 give NaN, but 1 and NaN
    // give 1. max_value behaves the same way.
    return Value::make_float(b < a ? b : a);
}

Value max_value(const Args& args, const SourceSpan&) {
    if (is_int(args, 0) && is_int(args, 1)) {
        return Value::make_int(std::max(args[0].int_value, args[1].int_value));
    }
    const double a = num(args, 0), b = num(args, 1);
    return Value::make_float(a < b ? b : a);
}

// Returns a Float even for three Ints. The lower bound is applied first and the upper one last, so
// hi wins if the bounds are crossed: x = 5, low = 10, high = 1 gives 10, then 1. A NaN x fails
// both comparisons and comes back as NaN.
Value clamp(const Args& args, const SourceSpan&) {
    const double x = num(args, 0), lo = num(args, 1), hi = num(args, 2);
    const double m = lo > x ? lo : x;
    return Value::make_float(m > hi ? hi : m);
}

}  // namespace

Value ModuleManager::create_math_module() {
    using namespace takes;
    const ArgumentList x{number("x")};
    // The four rounding functions use this narrower signature because their result must be an Int;
    // the others take any number.
    const ArgumentList rounded{int_ranged_number("x")};
    return ModuleBuilder("math")
        .fn("sqrt", x, unary<c_sqrt>)
        .fn("cbrt", x, unary<c_cbrt>)
        .fn("sin", x, unary<c_sin>)
        .fn("cos", x, unary<c_cos>)
        .fn("tan", x, unary<c_tan>)
        .fn("asin", x, unary<c_asin>)
        .fn("acos", x, unary<c_acos>)
        .fn("atan", x, unary<c_atan>)
        .fn("atan2", {number("y"), number("x")}, binary<c_atan2>)
        .fn("sinh", x, unary<c_sinh>)
        .fn("cosh", x, unary<c_cosh>)
        .fn("tanh", x, unary<c_tanh>)
        .fn("pow", {number("base"), number("exponent")}, binary<c_pow>)
        .fn("exp", x, unary<c_exp>)
        .fn("log", x, unary<c_log>)
        .fn("log2", x, unary<c_log2>)
        .fn("log10", x, unary<c_log10>)
        .fn("abs", x, abs_value)
        .fn("floor", rounded, rounding<c_floor>)
        .fn("ceil", rounded, rounding<c_ceil>)
        .fn("round", rounded, rounding<c_round>)
        .fn("trunc", rounded, rounding<c_trunc>)
        .fn("min", {number("a"), number("b")}, min_value)
        .fn("max", {number("a"), number("b")}, max_value)
        .fn("clamp", {number("x"), number("low"), number("high")}, clamp)
        .fn("deg2rad", x, unary<deg2rad>)
        .fn("rad2deg", x, unary<rad2deg>)
        .data("pi", Value::make_float(kPi))
        .data("e", Value::make_float(kE))
        .data("inf", Value::make_float(std::numeric_limits<double>::infinity()))
        .data("nan", Value::make_float(std::numeric_limits<double>::quiet_NaN()))
        .build();
}

}  // namespace quorvel
