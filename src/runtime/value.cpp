// Value: factories, release of nested containers, truthiness, kind names,
// equality and ordering, and the two text forms (display and inspect).
#include "runtime/value.h"

#include <malloc.h>
#include <algorithm>
#include <bitset>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "runtime/open_pairs.h"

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

template <typename Cell, typename Payload>
Value Value::holding(Payload&& payload) {
    Value v;
    v.set_scalars(Cell::kKind, false, 0, 0.0);
    v.cell_ = new Cell(std::forward<Payload>(payload));
    return v;
}

Value Value::make_array(std::vector<Value> elements) {
    return holding<ArrayCell>(std::move(elements));
}

Value Value::make_lazy_array(size_t count, std::function<Value(size_t)> element) {
    Value v;
    v.set_scalars(Kind::Array, false, 0, 0.0);
    v.cell_ = new DeferredArrayCell(count, std::move(element));
    return v;
}

Value Value::make_object(ValueMap entries) {
    return holding<ObjectCell>(std::move(entries));
}

Value Value::make_string(std::string s) {
    return holding<StringCell>(std::move(s));
}

Value Value::make_byte_string(char byte) {
    return byte_string(byte);
}

// Made once, by byte_string's own static. Never destroyed: values that share these records may
// be released as the process ends.
Value* Value::byte_strings() {
    return new Value[256];
}

void Value::make_byte_slot(Value& slot, char byte) {
    slot = make_string(std::string(1, byte));
}

Value Value::make_native_fn(std::string name, int arity, NativeFn fn) {
    return holding<NativeFunctionCell>(std::make_shared<NativeFunctionObject>(
        NativeFunctionObject{std::move(name), arity, std::move(fn)}));
}

Value Value::make_native_fn(std::shared_ptr<NativeFunctionObject> fn) {
    return holding<NativeFunctionCell>(std::move(fn));
}

Value Value::make_native_fn(EmbeddedNativeFunctionCell& cell,
                            std::shared_ptr<NativeFunctionObject> fn) {
    cell.payload = std::move(fn);
    cell.refs = 1;
    Value v;
    v.set_scalars(Kind::NativeFunction, false, 0, 0.0);
    v.cell_ = &cell;
    return v;
}

Value Value::make_function(std::shared_ptr<FunctionObject> fn) {
    return holding<FunctionCell>(std::move(fn));
}

Value Value::make_compiled_function(std::shared_ptr<CompiledFunction> fn) {
    return holding<CompiledFunctionCell>(std::move(fn));
}

std::string& Value::own_string() {
    auto* cell = value_detail::cell_as<StringCell>(cell_, Kind::String);
    auto* own = new StringCell(cell ? cell->payload : std::string());
    release(cell_);
    cell_ = own;
    kind = Kind::String;
    return own->payload;
}

// --- lazy arrays -------------------------------------------------------------------

// The elements of a lazy array read one by one, in chunks of slots made room
// for when the first of them is read: a read costs its element and one chunk,
// a loop over every element about what the whole array would, and a slot keeps
// its address while other elements are made.
struct LazyElements {
    // Slots made room for at a time.
    static constexpr size_t kChunk = 1024;
    struct Chunk {
        Value slots[kChunk];
        std::bitset<kChunk> made;
    };
    size_t count;
    std::function<Value(size_t)> make;
    std::vector<std::unique_ptr<Chunk>> chunks;  // one for every kChunk elements, null until read
};

DeferredArrayCell::DeferredArrayCell(size_t count, std::function<Value(size_t)> element)
    : ArrayCell({}), lazy(new LazyElements{count, std::move(element), {}}) {
    lazy->chunks.resize((count + LazyElements::kChunk - 1) / LazyElements::kChunk);
    deferred = true;
}

DeferredArrayCell::~DeferredArrayCell() = default;

void DeferredArrayCell::fill_now() {
    // Elements already read are kept as they are (a script may have changed
    // them), copied so that a failure part way leaves the array as it was.
    ValueArray elements;
    elements.reserve(lazy->count);
    for (size_t i = 0; i < lazy->count; ++i) {
        LazyElements::Chunk* chunk = lazy->chunks[i / LazyElements::kChunk].get();
        const size_t slot = i % LazyElements::kChunk;
        elements.push_back(chunk && chunk->made[slot] ? chunk->slots[slot] : lazy->make(i));
    }
    payload = std::move(elements);
    // The slots read stay as they are: a reader may still hold one of them
    // (a peeked element compared with the whole array, say).
    lazy->make = nullptr;
    unmade = false;
}

size_t DeferredArrayCell::size() {
    if (unmade) return lazy->count;
    fill();
    return payload.size();
}

Value* DeferredArrayCell::element(size_t i) {
    if (unmade) {
        if (i >= lazy->count) return nullptr;
        std::unique_ptr<LazyElements::Chunk>& chunk = lazy->chunks[i / LazyElements::kChunk];
        if (!chunk) chunk = std::make_unique<LazyElements::Chunk>();
        const size_t slot = i % LazyElements::kChunk;
        if (!chunk->made[slot]) {
            chunk->slots[slot] = lazy->make(i);
            chunk->made[slot] = true;
        }
        return &chunk->slots[slot];
    }
    fill();
    return i < payload.size() ? &payload[i] : nullptr;
}

// --- release --------------------------------------------------------------------

namespace {

// Records whose last owner went away while another record was being freed;
// the outermost release frees them one by one instead of recursing, so any
// depth of nesting is released. The queue lives on the outermost release's
// stack, the first kInlineCells of it in place, so that releasing an ordinary
// object allocates nothing. Last in, first out.
class ReleaseQueue {
  public:
    void push(ValueCell* cell) {
        if (inline_count_ < kInlineCells) {
            inline_[inline_count_++] = cell;
        } else {
            more_.push_back(cell);
        }
    }
    ValueCell* pop() {
        if (!more_.empty()) {
            ValueCell* cell = more_.back();
            more_.pop_back();
            return cell;
        }
        return inline_count_ > 0 ? inline_[--inline_count_] : nullptr;
    }

  private:
    // Records queued without an allocation: an object of a few dozen entries.
    static constexpr size_t kInlineCells = 64;
    ValueCell* inline_[kInlineCells];
    size_t inline_count_ = 0;
    std::vector<ValueCell*> more_;
};
thread_local ReleaseQueue* release_queue = nullptr;

void free_cell(ValueCell* cell) noexcept {
    switch (cell->kind) {
        case Value::Kind::String:
            delete static_cast<StringCell*>(cell);
            return;
        case Value::Kind::Array:
            if (cell->deferred) {
                delete static_cast<DeferredArrayCell*>(cell);
            } else {
                delete static_cast<ArrayCell*>(cell);
            }
            return;
        case Value::Kind::Object:
            delete static_cast<ObjectCell*>(cell);
            return;
        case Value::Kind::Function:
            delete static_cast<FunctionCell*>(cell);
            return;
        case Value::Kind::NativeFunction:
            if (cell->embedded) {
                // The payload's share may be the last of the record around the cell: nothing
                // touches the cell once it is let go.
                std::shared_ptr<NativeFunctionObject> share =
                    std::move(static_cast<NativeFunctionCell*>(cell)->payload);
                return;
            }
            delete static_cast<NativeFunctionCell*>(cell);
            return;
        case Value::Kind::CompiledFunction:
            delete static_cast<CompiledFunctionCell*>(cell);
            return;
        default:
            return;
    }
}

}  // namespace

void Value::destroy(ValueCell* cell) noexcept {
    // A string holds no values: nothing can nest under it.
    if (cell->kind == Kind::String) {
        free_cell(cell);
        return;
    }
    if (release_queue) {
        try {
            release_queue->push(cell);
            return;
        } catch (...) {
            // Out of memory for the queue: fall back to releasing in place.
        }
        free_cell(cell);
        return;
    }
    ReleaseQueue queue;
    release_queue = &queue;
    free_cell(cell);
    while (ValueCell* next = queue.pop()) free_cell(next);
    release_queue = nullptr;
}

// --- the heap -------------------------------------------------------------------

namespace {
// Blocks below this come from the reusable heap, not from their own mapping:
// the largest threshold the C library accepts.
constexpr int kMapThresholdBytes = 32 << 20;
// Free memory at the top of the heap is handed back only past this much.
constexpr int kTrimThresholdBytes = 128 << 20;
}  // namespace

void keep_freed_memory() {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

// --- queries ------------------------------------------------------------------

bool Value::is_truthy_other() const {
    switch (kind) {
        case Kind::Nil: return false;
        case Kind::Bool: return bool_value;
        case Kind::Int: return int_value != 0;
        case Kind::Float: return float_value != 0.0;
        case Kind::String:
            return !string_value().empty();
        case Kind::Array:
            return array_value() && !array_value()->empty();
        case Kind::Object:
            return object_value() && !object_value()->empty();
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

// Compares two values with an explicit stack of container pairs, so any depth that fits in
// memory is answered. A pair met again while it is still being compared (two cyclic values) is
// taken as equal, which makes the walk end.
class EqualityWalk {
public:
    bool equal(const Value& a, const Value& b);
    // The answer for two values that are not both Arrays or both Objects.
    static bool equal_shallow(const Value& a, const Value& b) {
        return compare_shallow(a, b) == Shallow::Equal;
    }

private:
    enum class Shallow { Equal, Unequal, Descend };

    static Shallow compare_shallow(const Value& a, const Value& b);

    OpenPairs open_;
};

EqualityWalk::Shallow EqualityWalk::compare_shallow(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    auto answer = [](bool same) { return same ? Shallow::Equal : Shallow::Unequal; };
    if (a.kind != b.kind)
        return answer(a.is_number() && b.is_number() && a.as_double() == b.as_double());
    switch (a.kind) {
        case Kind::Nil: return Shallow::Equal;
        case Kind::Bool: return answer(a.bool_value == b.bool_value);
        case Kind::Int: return answer(a.int_value == b.int_value);
        case Kind::Float: return answer(a.float_value == b.float_value);
        case Kind::String:
            return answer(a.string_value() == b.string_value());
        case Kind::Array:
        case Kind::Object: {
            const void* left = container_of(a);
            const void* right = container_of(b);
            if (left == right) return Shallow::Equal;
            if (!left || !right) return Shallow::Unequal;
            bool arrays = a.kind == Kind::Array;
            size_t size = arrays ? a.array_value()->size() : a.object_value()->size();
            if (size != (arrays ? b.array_value()->size() : b.object_value()->size()))
                return Shallow::Unequal;
            return size == 0 ? Shallow::Equal : Shallow::Descend;
        }
        case Kind::Function:
            return answer(a.function_value() == b.function_value());
        case Kind::NativeFunction:
            return answer(
                a.native_function_value() == b.native_function_value() ||
                (a.native_function_value() && b.native_function_value() &&
                 a.native_function_value()->identity() == b.native_function_value()->identity()));
        case Kind::CompiledFunction:
            return answer(a.compiled_function_value() == b.compiled_function_value());
    }
    return Shallow::Unequal;
}

bool EqualityWalk::equal(const Value& a, const Value& b) {
    Shallow first = compare_shallow(a, b);
    if (first != Shallow::Descend) return first == Shallow::Equal;
    open_.open(a, b);
    while (!open_.empty()) {
        OpenPairs::Frame& frame = open_.top();
        const Value* x;
        const Value* y;
        if (frame.left->kind == Value::Kind::Array) {
            if (frame.index == frame.left->array_value()->size()) {
                open_.close();
                continue;
            }
            x = &(*frame.left->array_value())[frame.index];
            y = &(*frame.right->array_value())[frame.index];
            ++frame.index;
        } else {
            // Both maps hold as many keys in the same order, so equal maps match key by key.
            if (frame.at_left == frame.left->object_value()->end()) {
                open_.close();
                continue;
            }
            if (frame.at_left->first != frame.at_right->first) return false;
            x = &frame.at_left->second;
            y = &frame.at_right->second;
            ++frame.at_left;
            ++frame.at_right;
        }
        switch (compare_shallow(*x, *y)) {
            case Shallow::Equal: break;
            case Shallow::Unequal: return false;
            case Shallow::Descend:
                if (!open_.is_open(*x, *y)) open_.open(*x, *y);
                break;
        }
    }
    return true;
}

}  // namespace

bool Value::equals(const Value& other) const {
    // Two Strings, the commonest test past Ints and nil (`c == " "`), compare their bytes
    // at once; one shared text is equal to itself.
    if (kind == Kind::String && other.kind == Kind::String)
        return cell_ == other.cell_ || string_value() == other.string_value();
    // Scalars, strings and functions need no walk (nor its tables).
    if (kind != other.kind || (kind != Kind::Array && kind != Kind::Object))
        return EqualityWalk::equal_shallow(*this, other);
    EqualityWalk walk;
    return walk.equal(*this, other);
}

bool Value::operator<(const Value& other) const {
    // Two Ints compare exactly: as doubles, 2^53 and 2^53 + 1 would tie.
    if (kind == Kind::Int && other.kind == Kind::Int) return int_value < other.int_value;
    if (is_number() && other.is_number()) return as_double() < other.as_double();
    if (kind == Kind::String && other.kind == Kind::String)
        return string_value() < other.string_value();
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

// Renders a value with an explicit stack of open containers, so any depth that fits in memory
// prints whole; a container already open further out (a cycle) shows as "[...]" or "{...}".
class Renderer {
public:
    void display(std::string& out, const Value& v) { render(out, v, false); }
    void inspect(std::string& out, const Value& v) { render(out, v, true); }

private:
    struct Frame {
        const Value* container;
        size_t index = 0;                // Arrays
        ValueMap::const_iterator entry;  // Objects
    };

    void render(std::string& out, const Value& v, bool quote_strings);
    // Writes a scalar, an empty container or a cycle marker whole, or opens the container.
    void begin(std::string& out, const Value& v, bool quote_strings);
    bool is_open(const void* container) const;
    void close(std::string& out);

    std::vector<Frame> stack_;
    std::unordered_set<const void*> deep_open_;
};

std::string function_name(const std::string* name) { return name ? *name : "anonymous"; }

bool Renderer::is_open(const void* container) const {
    size_t shallow = std::min(stack_.size(), kHashFromDepth);
    for (size_t i = 0; i < shallow; ++i)
        if (container_of(*stack_[i].container) == container) return true;
    return stack_.size() > kHashFromDepth && deep_open_.count(container);
}

void Renderer::close(std::string& out) {
    const Value& v = *stack_.back().container;
    out += v.kind == Value::Kind::Array ? ']' : '}';
    if (stack_.size() > kHashFromDepth) deep_open_.erase(container_of(v));
    stack_.pop_back();
}

void Renderer::begin(std::string& out, const Value& v, bool quote_strings) {
    using Kind = Value::Kind;
    switch (v.kind) {
        case Kind::Nil: out += "nil"; return;
        case Kind::Bool: out += v.bool_value ? "true" : "false"; return;
        case Kind::Int: append_int(out, v.int_value); return;
        case Kind::Float: append_float(out, v.float_value); return;
        case Kind::String:
            if (quote_strings)
                append_quoted(out, v.string_value());
            else
                out += v.string_value();
            return;
        case Kind::Array:
        case Kind::Object: {
            bool array = v.kind == Kind::Array;
            bool empty = array ? !v.array_value() || v.array_value()->empty()
                               : !v.object_value() || v.object_value()->empty();
            if (empty) {
                out += array ? "[]" : "{}";
                return;
            }
            if (is_open(container_of(v))) {
                out += array ? "[...]" : "{...}";
                return;
            }
            out += array ? '[' : '{';
            Frame frame;
            frame.container = &v;
            if (!array) frame.entry = v.object_value()->begin();
            if (stack_.size() >= kHashFromDepth) deep_open_.insert(container_of(v));
            stack_.push_back(frame);
            return;
        }
        case Kind::Function:
            out += "<fn " +
                   function_name(v.function_value() ? &v.function_value()->name : nullptr) + ">";
            return;
        case Kind::NativeFunction:
            out += "<native fn " +
                   function_name(v.native_function_value() ? &v.native_function_value()->name
                                                           : nullptr) +
                   ">";
            return;
        case Kind::CompiledFunction:
            out += "<compiled fn " +
                   function_name(v.compiled_function_value() ? &v.compiled_function_value()->name
                                                             : nullptr) +
                   ">";
            return;
    }
    out += "nil";
}

void Renderer::render(std::string& out, const Value& v, bool quote_strings) {
    begin(out, v, quote_strings);
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        const Value* next;
        if (frame.container->kind == Value::Kind::Array) {
            const ValueArray& elements = *frame.container->array_value();
            if (frame.index == elements.size()) {
                close(out);
                continue;
            }
            if (frame.index > 0) out += ", ";
            next = &elements[frame.index++];
        } else {
            const ValueMap& entries = *frame.container->object_value();
            if (frame.entry == entries.end()) {
                close(out);
                continue;
            }
            if (frame.entry != entries.begin()) out += ", ";
            append_quoted(out, frame.entry->first);  // a key shows as a String value does
            out += ": ";
            next = &frame.entry->second;
            ++frame.entry;
        }
        begin(out, *next, true);
    }
}

}  // namespace

std::string Value::to_string() const {
    if (kind == Kind::String) return string_value();
    std::string out;
    append_text_to(out);
    return out;
}

void Value::append_text_to(std::string& out) const {
    switch (kind) {
        case Kind::String:
            out += string_value();
            return;
        case Kind::Int:
            append_int(out, int_value);
            return;
        default:
            Renderer().display(out, *this);
            return;
    }
}

std::string Value::inspect() const {
    std::string out;
    Renderer().inspect(out, *this);
    return out;
}

}  // namespace quorvel
