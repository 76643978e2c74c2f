// The dynamic value of the language and the records it points to.
// Ordered: forward declarations, the native callable, RuntimeError (what native
// code throws), Value, then the two function records that values share.
//
// A Value holds every member at once (it is not a union); only the member of its
// kind is meaningful and every other one stays empty. Copies share arrays,
// objects and functions; strings are copied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"

namespace quorvel {

class Value;
class Environment;
struct FnDeclStmt;
struct LambdaExpr;
struct FunctionObject;
struct NativeFunctionObject;
struct CompiledFunction;  // backends/chunk.h

using ValueArray = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;  // keys in ascending byte order
using NativeFn = std::function<Value(const std::vector<Value>& args, const SourceSpan& span)>;

enum class RuntimeErrorKind {
    TypeError = 0,
    NameError = 1,
    DivisionByZero = 2,
    MutabilityError = 3,
    IndexError = 4,
    General = 6,
};

// The exception of every run-time failure. Native functions throw the
// three-argument form with the span of their call.
class RuntimeError : public std::runtime_error {
public:
    RuntimeError(RuntimeErrorKind kind, std::string message, SourceSpan span, std::string hint);
    RuntimeError(std::string message, SourceSpan span, std::string hint = "");

    RuntimeErrorKind kind;
    std::string message;
    SourceSpan span;
    std::string hint;
    // Set by the interpreter's error operations, which record the diagnostic
    // themselves, so that the top level does not record it a second time.
    bool recorded = false;
};

class Value {
public:
    enum class Kind : uint8_t {
        Nil = 0,
        Bool = 1,
        Int = 2,
        Float = 3,
        String = 4,
        Array = 5,
        Object = 6,
        Function = 7,
        NativeFunction = 8,
        CompiledFunction = 9,
    };

    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // Releases deeply nested containers without recursing on the native stack.
    ~Value() {
        if (array_value || object_value || function_value) release_nested();
    }

    static Value make_array(std::vector<Value> elements);
    static Value make_object(std::map<std::string, Value> entries);
    static Value make_string(std::string s);
    static Value make_native_fn(std::string name, int arity, NativeFn fn);
    // Shorthands for the scalar kinds, which may also be built by setting
    // `kind` and the member directly.
    static Value make_bool(bool b) {
        Value v;
        v.kind = Kind::Bool;
        v.bool_value = b;
        return v;
    }
    static Value make_int(int64_t i) {
        Value v;
        v.kind = Kind::Int;
        v.int_value = i;
        return v;
    }
    static Value make_float(double d) {
        Value v;
        v.kind = Kind::Float;
        v.float_value = d;
        return v;
    }
    static Value make_function(std::shared_ptr<FunctionObject> fn) {
        Value v;
        v.kind = Kind::Function;
        v.function_value = std::move(fn);
        return v;
    }

    bool is_truthy() const;
    std::string type_name() const;
    std::string to_string() const;
    std::string inspect() const;

    bool is_number() const { return kind == Kind::Int || kind == Kind::Float; }
    // An Int or Float as a double; 0.0 for every other kind.
    double as_double() const {
        return kind == Kind::Int ? static_cast<double>(int_value)
                                 : (kind == Kind::Float ? float_value : 0.0);
    }

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    bool operator<(const Value& other) const;
    bool operator<=(const Value& other) const;
    bool operator>(const Value& other) const;
    bool operator>=(const Value& other) const;

    Kind kind = Kind::Nil;
    bool bool_value = false;
    int64_t int_value = 0;
    double float_value = 0.0;
    std::string string_value;
    std::shared_ptr<std::vector<Value>> array_value;
    std::shared_ptr<std::map<std::string, Value>> object_value;
    std::shared_ptr<FunctionObject> function_value;
    std::shared_ptr<NativeFunctionObject> native_function_value;
    std::shared_ptr<CompiledFunction> compiled_function_value;

private:
    void release_nested() noexcept;
};

struct NativeFunctionObject {
    std::string name;
    int arity = -1;  // exact argument count, -1 for any
    NativeFn fn;
};

// A function declared in a script or a lambda. The syntax node is not owned:
// whoever owns the tree keeps it alive while the interpreter lives.
struct FunctionObject {
    std::string name;  // "anonymous" for a lambda
    std::vector<std::string> params;
    std::vector<std::string> param_types;  // one per parameter of a declaration; empty for a lambda
    std::string return_type;
    const FnDeclStmt* declaration = nullptr;
    const LambdaExpr* lambda = nullptr;
    std::shared_ptr<Environment> closure;
};

}  // namespace quorvel
