// The dynamic value of the language and the records it points to.
// Ordered: forward declarations, the native callable, RuntimeError (what native
// code throws), Value, the counted records behind it and their accessors,
// then the two function records that values share.
//
// A Value is 32 bytes: its kind, the scalar members, and a pointer to a
// counted record for the other kinds. Copies share arrays, objects and
// functions; strings are shared too but copied before any change, so they
// behave as values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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
// Object keys in ascending byte order. Keys are mostly a few bytes long, where
// an inline loop beats a call into the C library's memcmp.
struct KeyOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }
};
using ValueMap = std::map<std::string, Value, KeyOrder>;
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

struct ValueCell;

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
    Value(const Value& other) noexcept
        : kind(other.kind),
          bool_value(other.bool_value),
          int_value(other.int_value),
          float_value(other.float_value),
          cell_(other.cell_) {
        retain(cell_);
    }
    Value(Value&& other) noexcept
        : kind(other.kind),
          bool_value(other.bool_value),
          int_value(other.int_value),
          float_value(other.float_value),
          cell_(other.cell_) {
        other.cell_ = nullptr;
    }
    Value& operator=(const Value& other) noexcept {
        // Retain first: `other` may live inside the record this value releases.
        ValueCell* old = cell_;
        retain(other.cell_);
        copy_scalars(other);
        cell_ = other.cell_;
        release(old);
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this == &other) return *this;
        ValueCell* old = cell_;
        copy_scalars(other);
        cell_ = other.cell_;
        other.cell_ = nullptr;
        release(old);
        return *this;
    }
    ~Value() { release(cell_); }

    static Value make_array(std::vector<Value> elements);
    // An Array whose elements `make` builds on the first access to them, for a
    // large entry that most readers never look at; it then is an ordinary Array.
    static Value make_deferred_array(std::function<std::vector<Value>()> make);
    static Value make_object(ValueMap entries);
    static Value make_string(std::string s);
    static Value make_native_fn(std::string name, int arity, NativeFn fn);
    // A value of an existing function record, which may live inside a larger shared record.
    static Value make_native_fn(std::shared_ptr<NativeFunctionObject> fn);
    static Value make_function(std::shared_ptr<FunctionObject> fn);
    static Value make_compiled_function(std::shared_ptr<CompiledFunction> fn);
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

    // The records of the shared kinds; empty (or null) when the value is of
    // another kind. Arrays and objects are shared: changes through the
    // pointer are seen by every copy.
    inline const std::string& string_value() const;
    inline ValueArray* array_value() const;
    inline ValueMap* object_value() const;
    inline const std::shared_ptr<FunctionObject>& function_value() const;
    inline const std::shared_ptr<NativeFunctionObject>& native_function_value() const;
    inline const std::shared_ptr<CompiledFunction>& compiled_function_value() const;
    // The text of a String to change in place; copied first when another
    // value shares it, so strings keep value semantics.
    std::string& mutable_string();
    // True when no other value shares this one's record.
    bool is_unshared() const;
    // True when both hold the same record (the same String, Array, ...).
    bool shares_record_with(const Value& other) const { return cell_ && cell_ == other.cell_; }
    // Becomes the given scalar, releasing any record it held.
    void assign_scalar(Kind k, bool b, int64_t i, double d) noexcept {
        ValueCell* old = cell_;
        cell_ = nullptr;
        kind = k;
        bool_value = b;
        int_value = i;
        float_value = d;
        release(old);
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

    bool operator==(const Value& other) const {
        // The cheap common cases inline: tests against nil and two Ints.
        if (kind == Kind::Nil || other.kind == Kind::Nil) return kind == other.kind;
        if (kind == Kind::Int && other.kind == Kind::Int) return int_value == other.int_value;
        return equals(other);
    }
    bool operator!=(const Value& other) const { return !(*this == other); }
    bool operator<(const Value& other) const;
    bool operator<=(const Value& other) const;
    bool operator>(const Value& other) const;
    bool operator>=(const Value& other) const;

    Kind kind = Kind::Nil;
    bool bool_value = false;
    int64_t int_value = 0;
    double float_value = 0.0;

  private:
    // A value of the kind of `Cell` holding a new record of `payload`.
    template <typename Cell, typename Payload>
    static Value holding(Payload&& payload);
    bool equals(const Value& other) const;
    inline static void retain(ValueCell* cell) noexcept;
    inline static void release(ValueCell* cell) noexcept;
    static void destroy(ValueCell* cell) noexcept;
    void copy_scalars(const Value& other) noexcept {
        kind = other.kind;
        bool_value = other.bool_value;
        int_value = other.int_value;
        float_value = other.float_value;
    }

    ValueCell* cell_ = nullptr;  // the shared record of a non-scalar kind
};

// The shared record behind a String, Array, Object or function value,
// counted by the values that hold it. Values are used by one thread at a
// time, so the count is a plain integer.
struct ValueCell {
    explicit ValueCell(Value::Kind kind) : kind(kind) {}
    uint32_t refs = 1;
    Value::Kind kind;
    bool deferred = false;  // a DeferredArrayCell, whose elements may be unmade yet
};

template <typename Payload, Value::Kind K>
struct PayloadCell : ValueCell {
    static constexpr Value::Kind kKind = K;
    explicit PayloadCell(Payload p) : ValueCell(K), payload(std::move(p)) {}
    Payload payload;
};

using StringCell = PayloadCell<std::string, Value::Kind::String>;
using ArrayCell = PayloadCell<ValueArray, Value::Kind::Array>;
using ObjectCell = PayloadCell<ValueMap, Value::Kind::Object>;
// The record of Value::make_deferred_array.
struct DeferredArrayCell : ArrayCell {
    explicit DeferredArrayCell(std::function<ValueArray()> m) : ArrayCell({}), make(std::move(m)) {
        deferred = true;
    }
    // Builds the elements once; a failure leaves them unmade for the next access.
    void fill() {
        if (!make) return;
        payload = make();
        make = nullptr;
    }
    std::function<ValueArray()> make;
};
using FunctionCell = PayloadCell<std::shared_ptr<FunctionObject>, Value::Kind::Function>;
using NativeFunctionCell =
    PayloadCell<std::shared_ptr<NativeFunctionObject>, Value::Kind::NativeFunction>;
using CompiledFunctionCell =
    PayloadCell<std::shared_ptr<CompiledFunction>, Value::Kind::CompiledFunction>;

namespace value_detail {
inline const std::string kNoString;
inline const std::shared_ptr<FunctionObject> kNoFunction;
inline const std::shared_ptr<NativeFunctionObject> kNoNativeFunction;
inline const std::shared_ptr<CompiledFunction> kNoCompiledFunction;

template <typename CellType>
CellType* cell_as(ValueCell* cell, Value::Kind kind) {
    return cell && cell->kind == kind ? static_cast<CellType*>(cell) : nullptr;
}
}  // namespace value_detail

inline void Value::retain(ValueCell* cell) noexcept {
    if (cell) ++cell->refs;
}

inline void Value::release(ValueCell* cell) noexcept {
    if (cell && --cell->refs == 0) destroy(cell);
}

inline const std::string& Value::string_value() const {
    auto* cell = value_detail::cell_as<StringCell>(cell_, Kind::String);
    return cell ? cell->payload : value_detail::kNoString;
}

inline ValueArray* Value::array_value() const {
    auto* cell = value_detail::cell_as<ArrayCell>(cell_, Kind::Array);
    if (!cell) return nullptr;
    if (cell->deferred) [[unlikely]]
        static_cast<DeferredArrayCell*>(cell)->fill();
    return &cell->payload;
}

inline ValueMap* Value::object_value() const {
    auto* cell = value_detail::cell_as<ObjectCell>(cell_, Kind::Object);
    return cell ? &cell->payload : nullptr;
}

inline const std::shared_ptr<FunctionObject>& Value::function_value() const {
    auto* cell = value_detail::cell_as<FunctionCell>(cell_, Kind::Function);
    return cell ? cell->payload : value_detail::kNoFunction;
}

inline const std::shared_ptr<NativeFunctionObject>& Value::native_function_value() const {
    auto* cell = value_detail::cell_as<NativeFunctionCell>(cell_, Kind::NativeFunction);
    return cell ? cell->payload : value_detail::kNoNativeFunction;
}

inline const std::shared_ptr<CompiledFunction>& Value::compiled_function_value() const {
    auto* cell = value_detail::cell_as<CompiledFunctionCell>(cell_, Kind::CompiledFunction);
    return cell ? cell->payload : value_detail::kNoCompiledFunction;
}

// Called once at the start of a program that runs scripts: growing arrays and
// strings then reuse freed memory instead of mapping fresh pages from the
// system at every growth and handing them back at every release.
void keep_freed_memory();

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
