// Interpreter: the global built-in functions for output and input, the clock,
// assertions, names and text of values, conversions and maths. The collection
// built-ins are registered by init_collection_builtins (collection_builtins.cpp).
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "runtime/builtin_arguments.h"
#include "runtime/interpreter.h"
#include "runtime/numeric.h"
#include "runtime/output_failure.h"
#include "runtime/string_ops.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;
using Kind = Value::Kind;

std::string joined_text(const Args& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        line += args[i].to_string();
    }
    return line;
}

Value print(const Args& args, const SourceSpan&) {
    std::string line = joined_text(args);
    line += '\n';
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    end_if_output_failed(std::cout);
    return Value();
}

Value print_raw(const Args& args, const SourceSpan&) {
    std::string text = joined_text(args);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    end_if_output_failed(std::cout);
    return Value();
}

Value input(const Args& args, const SourceSpan&) {
    if (!args.empty()) {
        std::cout << args[0].to_string();
        std::cout.flush();
    }
    auto line = read_text_line(std::cin);
    return line ? Value::make_string(std::move(*line)) : Value();
}

Value clock(const Args&, const SourceSpan&) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return Value::make_float(static_cast<double>(ns) / 1e9);
}

Value assert_fn(const Args& args, const SourceSpan& span) {
    if (args[0].is_truthy()) return Value::make_bool(true);
    throw RuntimeError(args.size() == 2 ? args[1].to_string() : "assertion failed", span);
}

Value type_of(const Args& args, const SourceSpan&) {
    return Value::make_string(args[0].type_name());
}

// A String is its own text: the result shares it, as any copy of a String does.
// What str gives: a String as it is, any other value as print shows it.
Value text_of_value(const Value& value) {
    if (value.kind == Kind::String) return value;
    return Value::make_string(value.to_string());
}

Value str(const Args& args, const SourceSpan&) {
    return text_of_value(args[0]);
}

Value to_int(const Args& args, const SourceSpan& span) {
    return int_conversion(args[0], span);
}

Value to_float(const Args& args, const SourceSpan& span) {
    return float_conversion(args[0], span);
}

Value abs_fn(const Args& args, const SourceSpan& span) {
    const Value& v = args[0];
    if (v.kind == Kind::Int)
        return Value::make_int(v.int_value < 0 ? wrap_neg(v.int_value)
                                               : static_cast<int64_t>(v.int_value));
    if (v.kind == Kind::Float) return Value::make_float(std::fabs(v.float_value));
    throw RuntimeError("abs() requires a number, got " + v.type_name(), span);
}

Value sqrt_fn(const Args& args, const SourceSpan& span) {
    if (!args[0].is_number()) throw RuntimeError("sqrt() requires a number", span);
    double d = args[0].as_double();
    if (d < 0) throw RuntimeError("cannot take sqrt of negative number", span);
    return Value::make_float(std::sqrt(d));
}

Value pow_fn(const Args& args, const SourceSpan& span) {
    const Value& base = args[0];
    const Value& exponent = args[1];
    if (!base.is_number() || !exponent.is_number())
        throw RuntimeError("pow() requires two numbers", span);
    if (base.kind == Kind::Int && exponent.kind == Kind::Int && exponent.int_value >= 0)
        return Value::make_int(int_power(base.int_value, exponent.int_value));
    return Value::make_float(std::pow(base.as_double(), exponent.as_double()));
}

Value max_fn(const Args& args, const SourceSpan& span) {
    if (!args[0].is_number() || !args[1].is_number()) throw RuntimeError("max() requires numbers", span);
    return args[0] > args[1] ? args[0] : args[1];
}

Value min_fn(const Args& args, const SourceSpan& span) {
    if (!args[0].is_number() || !args[1].is_number()) throw RuntimeError("min() requires numbers", span);
    return args[0] < args[1] ? args[0] : args[1];
}

}  // namespace

// str(x) without an argument vector or a call through the function value (CallForm::Str):
// the argument is read where it is held, or worked out where it is when it is arithmetic over
// names and numbers, and the call is counted as any call of a native is. An argument that the
// signature does not take at a glance goes through the function value's checked call.
void Interpreter::str_in_place(const CallExpr& node, const NativeFunctionObject& native) {
    const Expr& argument = *node.arguments[0];
    Value computed;
    const Value* shown = nullptr;
    if (node_kind(argument) == NodeKind::Binary) {
        const Number number = number_of_operation(static_cast<const BinaryExpr&>(argument));
        if (number.kind != Kind::Nil) {
            computed = value_of_number(number);
            shown = &computed;
        }
    }
    if (!shown) shown = &peek(argument);
    enter_call(node.span);
    CallGuard depth(*this);
    if (!plainly_taken(*native.signature, shown, 1)) [[unlikely]]
        return call_checked_with(node, native, *shown);
    last_value_ = text_of_value(*shown);
}

void Interpreter::init_builtins() {
    define_builtins(
        {
            {"print", print},
            {"println", print},
            {"print_raw", print_raw},
            {"typeof", type_of},
            {"clock", clock},
            {"assert", assert_fn},
            {"str", str},
            {"int", to_int},
            {"float", to_float},
            {"abs", abs_fn},
            {"sqrt", sqrt_fn},
            {"pow", pow_fn},
            {"min", min_fn},
            {"max", max_fn},
            {"input", input},
        },
        [this](const std::string& name, Value function) {
            globals_->define(name, std::move(function), false, "");
        });
    init_collection_builtins();
}

}  // namespace quorvel
