// Value: factories, release of nested containers, truthiness, kind names,
// equality and ordering, and the two text forms (display and inspect).
#include "runtime/value.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

// The compiled-function record is part of the value model: the one named
// crossing from runtime into backends.
#include "backends/chunk.h"

namespace quorvel {

RuntimeError::RuntimeError(RuntimeErrorKind kind, std::string message, SourceSpan span,
                           std::string hint)
    : std::runtime_error(message),
      kind(kind),
      message(std::move(message)),
      span(std::move(span)),
      hint(std::move(hint)) {}

RuntimeError::RuntimeError(std::string message, SourceSpan span, std::string hint)
    : RuntimeError(RuntimeErrorKind::General, std::move(message), std::move(span),
                   std::move(hint)) {}

// --- factories ----------------------------------------------------------------

Value Value::make_array(std::vector<Value> elements) {
    Value v;
    v.kind = Kind::Array;
    v.array_value = std::make_shared<std::vector<Value>>(std::move(elements));
    return v;
}

Value Value::make_object(std::map<std::string, Value> entries) {
    Value v;
    v.kind = Kind::Object;
    v.object_value = std::make_shared<std::map<std::string, Value>>(std::move(entries));
    return v;
}

Value Value::make_string(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.string_value = std::move(s);
    return v;
}

Value Value::make_native_fn(std::string name, int arity, NativeFn fn) {
    Value v;
    v.kind = Kind::NativeFunction;
    v.native_function_value = std::make_shared<NativeFunctionObject>(
        NativeFunctionObject{std::move(name), arity, std::move(fn)});
    return v;
}

// --- release --------------------------------------------------------------------

namespace {

// Containers whose last owner went away while another release was running;
// the outermost release frees them one by one instead of recursing. The queue
// lives on the outermost release's stack.
thread_local std::vector<std::shared_ptr<void>>* release_queue = nullptr;

template <typename T>
void park(std::vector<std::shared_ptr<void>>& queue, std::shared_ptr<T>& ptr) noexcept {
    if (!ptr) return;
    if (ptr.use_count() == 1) {
        try {
            queue.push_back(std::move(ptr));
            return;
        } catch (...) {
            // Out of memory for the queue: fall back to releasing in place.
        }
    }
    ptr.reset();
}

}  // namespace

void Value::release_nested() noexcept {
    if (release_queue) {
        park(*release_queue, array_value);
        park(*release_queue, object_value);
        park(*release_queue, function_value);
        return;
    }
    std::vector<std::shared_ptr<void>> queue;
    release_queue = &queue;
    array_value.reset();
    object_value.reset();
    function_value.reset();
    while (!queue.empty()) {
        std::shared_ptr<void> next = std::move(queue.back());
        queue.pop_back();
        next.reset();
    }
    release_queue = nullptr;
}

// --- queries ------------------------------------------------------------------

bool Value::is_truthy() const {
    switch (kind) {
        case Kind::Nil: return false;
        case Kind::Bool: return bool_value;
        case Kind::Int: return int_value != 0;
        case Kind::Float: return float_value != 0.0;
        case Kind::String: return !string_value.empty();
        case Kind::Array: return array_value && !array_value->empty();
        case Kind::Object: return object_value && !object_value->empty();
        case Kind::Function:
        case Kind::NativeFunction:
        case Kind::CompiledFunction: return true;
    }
    return false;
}

std::string Value::type_name() const {
    switch (kind) {
        case Kind::Nil: return "Nil";
        case Kind::Bool: return "Bool";
        case Kind::Int: return "Int";
        case Kind::Float: return "Float";
        case Kind::String: return "String";
        case Kind::Array: return "Array";
        case Kind::Object: return "Object";
        case Kind::Function: return "Function";
        case Kind::NativeFunction: return "NativeFunction";
        case Kind::CompiledFunction: return "CompiledFunction";
    }
    return "Unknown";
}

// --- equality and ordering -------------------------------------------------------

namespace {

struct ComparePair {
    const void* left;
    const void* right;
};

// Compares containers recursively. Below a small depth no bookkeeping is done;
// beyond it the pairs in progress are remembered so that two cyclic values end
// (a pair met again is assumed equal), and past the nesting limit the answer is false.
class EqualityWalk {
public:
    bool equal(const Value& a, const Value& b, int depth);

private:
    static constexpr int kTrackFromDepth = 32;  // cycles show up only past this depth

    bool equal_containers(const void* left, const void* right, int depth, bool arrays,
                          const Value& a, const Value& b);
    std::vector<ComparePair> in_progress_;
};

bool EqualityWalk::equal(const Value& a, const Value& b, int depth) {
    using Kind = Value::Kind;
    if (a.kind != b.kind) {
        if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
        return false;
    }
    switch (a.kind) {
        case Kind::Nil: return true;
        case Kind::Bool: return a.bool_value == b.bool_value;
        case Kind::Int: return a.int_value == b.int_value;
        case Kind::Float: return a.float_value == b.float_value;
        case Kind::String: return a.string_value == b.string_value;
        case Kind::Array:
            return equal_containers(a.array_value.get(), b.array_value.get(), depth, true, a, b);
        case Kind::Object:
            return equal_containers(a.object_value.get(), b.object_value.get(), depth, false, a,
                                    b);
        case Kind::Function: return a.function_value == b.function_value;
        case Kind::NativeFunction: return a.native_function_value == b.native_function_value;
        case Kind::CompiledFunction:
            return a.compiled_function_value == b.compiled_function_value;
    }
    return false;
}

bool EqualityWalk::equal_containers(const void* left, const void* right, int depth, bool arrays,
                                    const Value& a, const Value& b) {
    if (left == right) return true;
    if (!left || !right) return false;
    if (arrays ? a.array_value->size() != b.array_value->size()
               : a.object_value->size() != b.object_value->size())
        return false;
    if (depth >= kMaxValueNesting) return false;
    bool tracked = depth >= kTrackFromDepth;
    if (tracked) {
        for (const ComparePair& p : in_progress_)
            if (p.left == left && p.right == right) return true;
        in_progress_.push_back({left, right});
    }
    bool result = true;
    if (arrays) {
        const auto& xs = *a.array_value;
        const auto& ys = *b.array_value;
        for (size_t i = 0; result && i < xs.size(); ++i) result = equal(xs[i], ys[i], depth + 1);
    } else {
        const auto& ys = *b.object_value;
        for (const auto& [key, value] : *a.object_value) {
            auto found = ys.find(key);
            if (found == ys.end() || !equal(value, found->second, depth + 1)) {
                result = false;
                break;
            }
        }
    }
    if (tracked) in_progress_.pop_back();
    return result;
}

}  // namespace

bool Value::operator==(const Value& other) const {
    EqualityWalk walk;
    return walk.equal(*this, other, 0);
}

bool Value::operator<(const Value& other) const {
    // Two Ints compare exactly: as doubles, 2^53 and 2^53 + 1 would tie.
    if (kind == Kind::Int && other.kind == Kind::Int) return int_value < other.int_value;
    if (is_number() && other.is_number()) return as_double() < other.as_double();
    if (kind == Kind::String && other.kind == Kind::String) return string_value < other.string_value;
    return false;
}

bool Value::operator<=(const Value& other) const { return *this < other || *this == other; }
bool Value::operator>(const Value& other) const { return !(*this <= other); }
bool Value::operator>=(const Value& other) const { return !(*this < other); }

// --- text forms -------------------------------------------------------------------

namespace {

void append_float(std::string& out, double d) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%g", d);
    if (n < 0) n = 0;
    out.append(buffer, static_cast<size_t>(n));
    if (!std::memchr(buffer, '.', n) && !std::memchr(buffer, 'e', n) && !std::memchr(buffer, 'E', n))
        out += ".0";
}

void append_int(std::string& out, int64_t i) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
    out.append(buffer, result.ptr);
}

void append_quoted(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
}

// Renders a value; containers already being rendered further out (a cycle) and
// containers past the nesting limit show as "[...]" or "{...}".
class Renderer {
public:
    void display(std::string& out, const Value& v);
    void inspect(std::string& out, const Value& v) {
        if (v.kind == Value::Kind::String)
            append_quoted(out, v.string_value);
        else
            display(out, v);
    }

private:
    bool enter(const void* container) {
        if (open_.size() >= static_cast<size_t>(kMaxValueNesting)) return false;
        if (std::find(open_.begin(), open_.end(), container) != open_.end()) return false;
        open_.push_back(container);
        return true;
    }
    std::vector<const void*> open_;
};

std::string function_name(const std::string* name) { return name ? *name : "anonymous"; }

void Renderer::display(std::string& out, const Value& v) {
    using Kind = Value::Kind;
    switch (v.kind) {
        case Kind::Nil: out += "nil"; return;
        case Kind::Bool: out += v.bool_value ? "true" : "false"; return;
        case Kind::Int: append_int(out, v.int_value); return;
        case Kind::Float: append_float(out, v.float_value); return;
        case Kind::String: out += v.string_value; return;
        case Kind::Array: {
            if (!v.array_value || v.array_value->empty()) {
                out += "[]";
                return;
            }
            if (!enter(v.array_value.get())) {
                out += "[...]";
                return;
            }
            out += '[';
            bool first = true;
            for (const Value& element : *v.array_value) {
                if (!first) out += ", ";
                first = false;
                inspect(out, element);
            }
            out += ']';
            open_.pop_back();
            return;
        }
        case Kind::Object: {
            if (!v.object_value || v.object_value->empty()) {
                out += "{}";
                return;
            }
            if (!enter(v.object_value.get())) {
                out += "{...}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, value] : *v.object_value) {
                if (!first) out += ", ";
                first = false;
                out += '"';
                out += key;
                out += "\": ";
                inspect(out, value);
            }
            out += '}';
            open_.pop_back();
            return;
        }
        case Kind::Function:
            out += "<fn " + function_name(v.function_value ? &v.function_value->name : nullptr) +
                   ">";
            return;
        case Kind::NativeFunction:
            out += "<native fn " +
                   function_name(v.native_function_value ? &v.native_function_value->name
                                                         : nullptr) +
                   ">";
            return;
        case Kind::CompiledFunction:
            out += "<compiled fn " +
                   function_name(v.compiled_function_value ? &v.compiled_function_value->name
                                                           : nullptr) +
                   ">";
            return;
    }
    out += "nil";
}

}  // namespace

std::string Value::to_string() const {
    switch (kind) {
        case Kind::String: return string_value;
        case Kind::Int: {
            std::string out;
            append_int(out, int_value);
            return out;
        }
        default: {
            std::string out;
            Renderer().display(out, *this);
            return out;
        }
    }
}

std::string Value::inspect() const {
    std::string out;
    Renderer().inspect(out, *this);
    return out;
}

}  // namespace quorvel
