// The table of what the global built-ins' arguments take, and the conversions the engines
// share; see the header.
#include "runtime/builtin_arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "runtime/argument_readers.h"

namespace quorvel {

namespace {

using namespace takes;

constexpr ArgumentRule whole_int(std::string_view name) {
    return kinds_of(name, kTakesInt, "an Int");
}
constexpr KindSet kConvertible = kTakesNumber | kTakesBool | kTakesString;

// In the order of the built-in table.
const std::map<std::string_view, ArgumentList>& table() {
    static const std::map<std::string_view, ArgumentList> rows = {
        {"print", repeated({any_value("values")})},
        {"println", repeated({any_value("values")})},
        {"print_raw", repeated({any_value("values")})},
        {"typeof", {any_value("value")}},
        {"clock", ArgumentList()},
        {"assert", {any_value("condition"), any_value("message").or_absent()}},
        {"str", {any_value("value")}},
        {"int", {kinds_of("value", kConvertible, "a number, a Bool or a String")}},
        {"float", {kinds_of("value", kConvertible, "a number, a Bool or a String")}},
        {"abs", {number("x")}},
        {"sqrt", {number("x")}},
        {"pow", {number("base"), number("exponent")}},
        {"min", {number("a"), number("b")}},
        {"max", {number("a"), number("b")}},
        {"input", {any_value("prompt").or_absent()}},
        {"len",
         {kinds_of("value", kTakesString | kTakesArray | kTakesObject,
                   "a String, an Array or an Object")}},
        {"range",
         {whole_int("bound"), whole_int("end").or_absent(), whole_int("step").or_absent()}},
        {"push", {list("array"), any_value("value")}},
        {"append", {list("array"), any_value("value")}},
        {"insert", {list("array"), whole_int("index"), any_value("value")}},
        {"pop", {list("array"), whole_int("index").or_absent()}},
        {"remove",
         {kinds_of("container", kTakesArray | kTakesObject, "an Array or an Object"),
          any_value("item")}},
        {"keys", {object("object")}},
        {"values", {object("object")}},
        {"entries", {object("object")}},
        {"contains",
         {kinds_of("container", kTakesArray | kTakesObject | kTakesString,
                   "an Array, an Object or a String"),
          any_value("item")}},
        {"has",
         {kinds_of("container", kTakesArray | kTakesObject, "an Array or an Object"),
          any_value("item")}},
        {"join", {list("items"), text("separator").or_absent()}},
        {"reverse", {kinds_of("value", kTakesArray | kTakesString, "an Array or a String")}},
        {"sort", {list("items")}},
        {"map", {list("items"), function("callback")}},
        {"filter", {list("items"), function("callback")}},
        {"reduce", {list("items"), function("callback"), any_value("initial").or_absent()}},
    };
    return rows;
}

// One past the largest Int.
constexpr double kIntCeiling = 0x1p63;

[[noreturn]] void refuse(const Value& v, std::string_view takes, const SourceSpan& span) {
    try {
        refuse_argument(v, {"int", "value"}, takes);
    } catch (const std::invalid_argument& refusal) {
        throw RuntimeError(refusal.what(), span);
    }
}

}  // namespace

const ArgumentList& builtin_arguments(std::string_view name) {
    return table().at(name);
}

Value make_builtin(std::string_view name, NativeFn body) {
    return make_checked_native(std::string(name), std::string(name), builtin_arguments(name),
                               std::move(body));
}

Value int_conversion(const Value& v, const SourceSpan& span) {
    switch (v.kind) {
        case Value::Kind::Int:
            return v;
        case Value::Kind::Float: {
            const double d = v.float_value;
            if (!std::isfinite(d)) refuse(v, "a finite number", span);
            if (d >= kIntCeiling || d < -kIntCeiling) {
                const std::string bound =
                    d > 0 ? "at most 9223372036854775807" : "at least -9223372036854775808";
                throw RuntimeError(
                    "int: value must be " + bound + " (got " + shown_argument(v) + ")", span);
            }
            return Value::make_int(static_cast<int64_t>(d));
        }
        case Value::Kind::Bool:
            return Value::make_int(v.bool_value ? 1 : 0);
        case Value::Kind::String: {
            const char* text = v.string_value().c_str();
            char* end = nullptr;
            errno = 0;
            const long long parsed = std::strtoll(text, &end, 10);
            if (end == text || errno == ERANGE)
                throw RuntimeError("cannot convert string '" + v.string_value() + "' to Int", span);
            return Value::make_int(parsed);
        }
        default:
            throw RuntimeError("cannot convert " + v.type_name() + " to Int", span);
    }
}

Value float_conversion(const Value& v, const SourceSpan& span) {
    switch (v.kind) {
        case Value::Kind::Float:
            return v;
        case Value::Kind::Int:
            return Value::make_float(static_cast<double>(v.int_value));
        case Value::Kind::Bool:
            return Value::make_float(v.bool_value ? 1.0 : 0.0);
        case Value::Kind::String: {
            const char* text = v.string_value().c_str();
            char* end = nullptr;
            errno = 0;
            const double parsed = std::strtod(text, &end);
            if (end == text || errno == ERANGE)
                throw RuntimeError("cannot convert string '" + v.string_value() + "' to Float",
                                   span);
            return Value::make_float(parsed);
        }
        default:
            throw RuntimeError("cannot convert " + v.type_name() + " to Float", span);
    }
}

}  // namespace quorvel
