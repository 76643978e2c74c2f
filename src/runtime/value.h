// The dynamic value of the language and the records it points to.
// Ordered: forward declarations, the native callable, RuntimeError (what native
// code throws), Value, the counted records behind it and their accessors,
// then the two function records that values share.
//
// A Value is 32 bytes: its kind, the scalar members, and a pointer to a
// counted record for the other kinds. The kind and scalars are read as plain
// members and set only through the factories and assign_scalar. Copies share arrays, objects and
// functions; strings are shared too but copied before any change, so they
// behave as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frontend/access_sites.h"
#include "frontend/diagnostic.h"
#include "frontend/symbols.h"
#include "runtime/counted_ptr.h"

namespace quorvel {

class Value;
class Environment;
using ScopePtr = CountedPtr<Environment>;
struct FnDeclStmt;
struct LambdaExpr;
struct BlockStmt;
struct Expr;
struct FunctionObject;
struct NativeFunctionObject;
struct NativeSignature;   // runtime/native_signature.h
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
class ValueMap;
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
    // The registry code of the diagnostic where the failure has one of its own (a refused
    // argument's QV1004); null for the general code.
    const char* code = nullptr;
};

struct ValueCell;
struct EmbeddedNativeFunctionCell;
struct ObjectLayout;  // value_map.cpp

// A scalar member of Value (its kind, Bool, Int and Float): read by everyone
// as its plain type, written only by Value itself, through its factories and
// assign_scalar, which keep the record and the kind in step.
struct UnsetScalar {};
template <typename T>
class ValueScalar {
  public:
    ValueScalar() noexcept : value_{} {}
    ValueScalar(const ValueScalar&) = default;
    constexpr operator T() const noexcept { return value_; }

  private:
    friend class Value;
    // Never defined: with a conversion each way, a conditional that mixes a
    // scalar with another type is ambiguous instead of silently narrowing
    // (`c ? v.int_value : 0` would otherwise be an int).
    ValueScalar(T v) noexcept;
    // Left unset, for a copy that copy_scalars fills at once: the zeros stored first were
    // not dropped by the compiler, and every copy of a Value paid for them.
    explicit ValueScalar(UnsetScalar) noexcept {}
    ValueScalar& operator=(const ValueScalar&) = default;
    ValueScalar& operator=(T v) noexcept {
        value_ = v;
        return *this;
    }

    T value_;  // Nil, false, 0, 0.0 unless left unset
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
    Value(const Value& other) noexcept
        : kind(UnsetScalar{}),
          bool_value(UnsetScalar{}),
          int_value(UnsetScalar{}),
          float_value(UnsetScalar{}),
          cell_(other.cell_) {
        copy_scalars(other);
        retain(cell_);
    }
    Value(Value&& other) noexcept
        : kind(UnsetScalar{}),
          bool_value(UnsetScalar{}),
          int_value(UnsetScalar{}),
          float_value(UnsetScalar{}),
          cell_(other.cell_) {
        copy_scalars(other);
        other.cell_ = nullptr;
    }
    Value& operator=(const Value& other) noexcept {
        if (this == &other) return *this;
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
    // An Array of `count` elements of which `element(i)` makes element i when it
    // is first read alone (array_element), and every element not yet made when
    // the array is used whole (array_value); it then is an ordinary Array.
    static Value make_lazy_array(size_t count, std::function<Value(size_t)> element);
    static Value make_object(ValueMap entries);
    static Value make_string(std::string s);
    // A String of one byte. Each byte's record is made once and shared, so that walking a
    // String makes no record per character.
    static Value make_byte_string(char byte);
    // The shared value that make_byte_string copies, which lives as long as the process.
    // In line: every read of a byte of a String (`text[i]`) passes here.
    static const Value& byte_string(char byte) {
        static Value* const table = byte_strings();
        Value& slot = table[static_cast<unsigned char>(byte)];
        if (slot.kind != Kind::String) [[unlikely]]
            make_byte_slot(slot, byte);
        return slot;
    }
    static Value make_native_fn(std::string name, int arity, NativeFn fn);
    // A value of an existing function record, which may live inside a larger shared record.
    static Value make_native_fn(std::shared_ptr<NativeFunctionObject> fn);
    // The same in a cell of that larger record, not in use, instead of a cell of its own.
    static Value make_native_fn(EmbeddedNativeFunctionCell& cell,
                                std::shared_ptr<NativeFunctionObject> fn);
    static Value make_function(std::shared_ptr<FunctionObject> fn);
    static Value make_compiled_function(std::shared_ptr<CompiledFunction> fn);
    // The scalar kinds.
    static Value make_bool(bool b) {
        Value v;
        v.set_scalars(Kind::Bool, b, 0, 0.0);
        return v;
    }
    static Value make_int(int64_t i) {
        Value v;
        v.set_scalars(Kind::Int, false, i, 0.0);
        return v;
    }
    static Value make_float(double d) {
        Value v;
        v.set_scalars(Kind::Float, false, 0, d);
        return v;
    }

    // The records of the shared kinds; empty (or null) when the value is of
    // another kind. Arrays and objects are shared: changes through the
    // pointer are seen by every copy.
    inline const std::string& string_value() const;
    inline ValueArray* array_value() const;
    // An Array's length and its element i (null past the end), without making
    // the elements of a lazy array that are not read; 0 and null for other kinds.
    // The element's address holds until the array changes.
    inline size_t array_size() const;
    inline Value* array_element(size_t i) const;
    // array_element of an Array whose elements are all made, without a call (for a caller that
    // then needs no frame); null for one whose elements may be unmade yet.
    inline Value* made_array_element(size_t i) const;
    // array_value of an Array whose elements are all made; null for one whose may be unmade yet.
    inline ValueArray* made_array_value() const;
    inline ValueMap* object_value() const;
    inline const std::shared_ptr<FunctionObject>& function_value() const;
    // The function of a value whose kind is Function, whose record is then always one.
    inline const FunctionObject& known_function() const;
    inline const std::shared_ptr<NativeFunctionObject>& native_function_value() const;
    inline const std::shared_ptr<CompiledFunction>& compiled_function_value() const;
    // The text of a String to change in place; copied first when another
    // value shares it, so strings keep value semantics.
    inline std::string& mutable_string();
    // True when no other value shares this one's record.
    inline bool is_unshared() const;
    // True when both hold the same record (the same String, Array, ...).
    bool shares_record_with(const Value& other) const { return cell_ && cell_ == other.cell_; }
    // The address of the record, for caches that compare records without
    // holding them; null for the scalar kinds.
    const void* record_identity() const noexcept { return cell_; }
    // The record itself, for a walk that counts who holds what (scope_cycles.cpp).
    inline const ValueCell* record() const noexcept;
    // Becomes the given scalar, releasing any record it held.
    void assign_scalar(Kind k, bool b, int64_t i, double d) noexcept {
        ValueCell* old = cell_;
        cell_ = nullptr;
        set_scalars(k, b, i, d);
        release(old);
    }

    // A Bool, as a condition mostly is, without a call.
    bool is_truthy() const {
        if (kind == Kind::Bool) return bool_value;
        return is_truthy_other();
    }
    std::string type_name() const;
    std::string to_string() const;
    // Appends the text of to_string to `out`, without making it apart first.
    void append_text_to(std::string& out) const;
    std::string inspect() const;

    bool is_number() const { return kind == Kind::Int || kind == Kind::Float; }
    bool is_callable() const {
        return kind == Kind::Function || kind == Kind::NativeFunction ||
               kind == Kind::CompiledFunction;
    }
    // An Int or Float as a double; 0.0 for every other kind.
    double as_double() const {
        return kind == Kind::Int ? static_cast<double>(int_value)
                                 : (kind == Kind::Float ? static_cast<double>(float_value) : 0.0);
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

    ValueScalar<Kind> kind;
    ValueScalar<bool> bool_value;
    ValueScalar<int64_t> int_value;
    ValueScalar<double> float_value;

  private:
    // The 256 values of byte_string, made as each byte is first asked for.
    static Value* byte_strings();
    [[gnu::noinline]] static void make_byte_slot(Value& slot, char byte);
    bool is_truthy_other() const;
    // mutable_string of a String another value shares, or of another kind: its own copy made.
    [[gnu::noinline]] std::string& own_string();
    // A value of the kind of `Cell` holding a new record of `payload`.
    template <typename Cell, typename Payload>
    static Value holding(Payload&& payload);
    bool equals(const Value& other) const;
    inline static void retain(ValueCell* cell) noexcept;
    inline static void release(ValueCell* cell) noexcept;
    static void destroy(ValueCell* cell) noexcept;
    // The kind and the scalars, which lie before the record pointer, copied
    // as one block: values are copied everywhere, and member by member that
    // is four loads and four stores instead of two of each. Never a value
    // onto itself (the assignments test for that).
    void copy_scalars(const Value& other) noexcept {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(this),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(&other)));
        std::memcpy(reinterpret_cast<char*>(this) + kHeadBytes,
                    reinterpret_cast<const char*>(&other) + kHeadBytes, kScalarBytes - kHeadBytes);
#else
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), kScalarBytes);
#endif
    }
    // Sets the scalars in the widths that copy_scalars reads them: the kind,
    // the Bool and the Int in one 16-byte store, the Float in one of 8. A load
    // that spans several smaller stores not yet done waits until they all are,
    // which a literal written and then passed straight on met at every call.
    void set_scalars(Kind k, bool b, int64_t i, double d) noexcept {
#if defined(__SSE2__)
        const uint64_t head =
            static_cast<uint64_t>(static_cast<uint8_t>(k)) | static_cast<uint64_t>(b) << 8;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(this),
                         _mm_set_epi64x(static_cast<long long>(i), static_cast<long long>(head)));
        std::memcpy(reinterpret_cast<char*>(this) + kHeadBytes, &d, sizeof d);
#else
        kind = k;
        bool_value = b;
        int_value = i;
        float_value = d;
#endif
    }
    static constexpr size_t kScalarBytes = 24;
    // The kind, the Bool and the Int, which set_scalars writes at once.
    static constexpr size_t kHeadBytes = 16;

    ValueCell* cell_ = nullptr;  // the shared record of a non-scalar kind
};

static_assert(sizeof(Value) == 32, "a Value is copied everywhere: it stays four words");

inline const ValueCell* Value::record() const noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(Value, cell_) == kScalarBytes, "the scalars come first");
    static_assert(offsetof(Value, kind) == 0 && offsetof(Value, bool_value) == 1 &&
                      offsetof(Value, int_value) == 8 && offsetof(Value, float_value) == kHeadBytes,
                  "set_scalars writes the scalars where they lie");
#pragma GCC diagnostic pop
    return cell_;
}

// The entries of an Object: pairs kept in one array in ascending byte order
// of their keys, with the map operations the rest of the system uses. Small
// objects with the same keys share one interned layout, whatever the order
// their keys were added in; a field access site remembers the layout it last
// saw and where its key sits in it (FieldSite), so that objects of one layout
// are read without a search. Adding or removing a key forgets the layout.
// Unlike a node-based map, an insertion or removal moves the entries: no
// reference to an entry may be held across one. A map of many keys (a table)
// finds keys through a hash index and takes a new key at the end, where it waits
// to be put in order until an order is asked for (begin, lower_bound); a key it
// removes leaves a hole, closed at that point too or once holes are a share of the
// table: building or emptying a table key by key then moves no other entry. No
// iterator (end included) is therefore held across a begin of the same map either.
class ValueMap {
  public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<std::string, Value>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    // The slot of a site whose key the layout does not hold.
    static constexpr uint32_t kMissing = UINT32_MAX;

    ValueMap() = default;
    // Of two equal keys the first is kept.
    ValueMap(std::initializer_list<value_type> entries);
    // The keys of `layout`, each holding Nil, in a map that shares it from the start.
    explicit ValueMap(const ObjectLayout& layout);
    ValueMap(const ValueMap& other);
    ValueMap(ValueMap&& other) noexcept
        : entries_(std::move(other.entries_)), beside_(std::exchange(other.beside_, 0)) {}
    ValueMap& operator=(const ValueMap& other);
    ValueMap& operator=(ValueMap&& other) noexcept;
    ~ValueMap() { delete table(); }

    iterator begin() {
        put_in_order();
        return entries_.begin();
    }
    iterator end() { return entries_.end(); }
    const_iterator begin() const {
        put_in_order();
        return entries_.begin();
    }
    const_iterator end() const { return entries_.end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return entries_.end(); }
    std::vector<value_type>::const_reverse_iterator rbegin() const {
        put_in_order();
        return entries_.rbegin();
    }
    std::vector<value_type>::const_reverse_iterator rend() const { return entries_.rend(); }
    size_t size() const {
        const TableIndex* index = table();
        return entries_.size() - (index ? index->holes : 0);
    }
    bool empty() const { return size() == 0; }
    void reserve(size_t count) { entries_.reserve(count); }

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    iterator lower_bound(std::string_view key);
    size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }
    // std::out_of_range when the key is absent.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;

    // The value under `key`, a Nil inserted first when it is absent.
    Value& operator[](std::string_view key) { return try_emplace(key).first->second; }
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args);
    std::pair<iterator, bool> emplace(std::string_view key, Value value) {
        return try_emplace(key, std::move(value));
    }
    std::pair<iterator, bool> insert(value_type entry) {
        return try_emplace(entry.first, std::move(entry.second));
    }
    // Appends at once when `hint` is the end and the key follows every key held.
    iterator emplace_hint(const_iterator hint, std::string_view key, Value value);
    template <typename V>
    std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& value);
    size_t erase(std::string_view key);
    // `position` is from find or try_emplace. A table leaves a hole where the entry was, so no
    // entry after it moves: the next in key order is not at hand, and nothing is given back.
    void erase(const_iterator position);
    void clear();

    // The value under `key` for the site `site`; null when absent.
    Value* find_at(std::string_view key, FieldSite& site) {
        if (remembers(site)) return site.slot == kMissing ? nullptr : &entries_[site.slot].second;
        return find_and_remember(key, site);
    }
    // What find_at finds without a search or a call, for a reader that then needs no frame:
    // null when it would search, and when the site remembers the key as missing.
    Value* remembered_at(const FieldSite& site) {
        return remembers(site) && site.slot != kMissing ? &entries_[site.slot].second : nullptr;
    }
    // This map's interned layout; null for a map too big to share one.
    const ObjectLayout* layout() const;
    // The value at `slot` in key order (a position in its layout), for a map that shares one.
    Value& value_in_slot(size_t slot) { return entries_[slot].second; }

  private:
    // Maps of more keys than this are tables: a search by halves and the move of the entries
    // after a new key cost more than a hash and an append, while records stay below it.
    static constexpr size_t kIndexedFrom = 64;
    static constexpr size_t kNowhere = SIZE_MAX;

    Value* find_and_remember(std::string_view key, FieldSite& site);
    // Whether `site` last saw this map's layout, so knows where its key sits.
    bool remembers(const FieldSite& site) const {
        return beside_ != 0 && beside_ == reinterpret_cast<uintptr_t>(site.layout);
    }
    bool same_keys(const ObjectLayout& layout) const;
    // Where `key` is or would go; the map is in order.
    size_t position_of(std::string_view key) const;
    // Where `key` is, or kNowhere.
    size_t position_held(std::string_view key) const {
        if (!table()) {
            const size_t at = position_of(key);
            return at < entries_.size() && entries_[at].first == key ? at : kNowhere;
        }
        return indexed_position(key);
    }
    size_t indexed_position(std::string_view key) const;
    // Adds entries_.back(), a key not held.
    void took_last();
    void put_in_order() const {
        if (const TableIndex* index = table();
            index && (index->ordered < entries_.size() || index->holes != 0))
            put_in_order_now();
    }
    void put_in_order_now() const;
    // Indexes every entry; the table has no holes.
    void rebuild_index() const;
    void unindex(size_t at);
    // Moves a table's entries over its holes, keeping their order; the index is rebuilt after.
    void close_holes() const;

    // What a table has beside its entries: a record apart, so that a record (a small map)
    // costs no more for it.
    struct TableIndex {
        // entries_[0, ordered) are in key order, the rest in the order they were added. A hole
        // keeps its key until it is closed, so it keeps its place in that order.
        size_t ordered = 0;
        // Open addressing over entries_, a power of two of slots, at least twice the entries:
        // position + 1 per slot in the bits of the mask (slots - 1), the key's hash bits above
        // them in the rest (a tag, so that a search visits few entries that do not match), 0 for
        // a free one, kErased for one whose entry was erased (a hole's), whose position bits
        // (all ones) hold no position + 1. Each hole has its slot until it is closed, so the
        // load counts every entry, holes too.
        std::vector<uint32_t> slots;
        // Entries erased but not yet closed over (close_holes): their values are released,
        // and no position of a later entry changed when they went.
        size_t holes = 0;
        // A bit per hole, by position (bit at % 64 of word at / 64); positions past its words
        // are no holes. Empty while there are none.
        std::vector<uint64_t> erased;
        // The slot of the entry found last, which an erase of it then takes without a search
        // when the slot still holds it.
        size_t found_slot = 0;
    };
    // A table's holes are closed once they are more than one in this many of its entries: the
    // entries then take at most twice the room of what they hold, and each closing, a pass
    // over the entries, is paid for by at least half as many removals.
    static constexpr size_t kEntriesPerHoleAtMost = 2;
    // The slot of an erased entry, which a search passes over.
    static constexpr uint32_t kErased = UINT32_MAX;
    // Marks beside_ as holding a table's index.
    static constexpr uintptr_t kTableMark = 1;

    // Null while the map is small, which then is always in order.
    TableIndex* table() const {
        return beside_ & kTableMark ? reinterpret_cast<TableIndex*>(beside_ - kTableMark) : nullptr;
    }
    void become_table();
    // The interned layout asked for last; null for a table, which never shares one.
    const ObjectLayout* held_layout() const {
        return beside_ & kTableMark ? nullptr : reinterpret_cast<const ObjectLayout*>(beside_);
    }
    // The keys changed: a small map's layout is asked for again.
    void keys_changed() {
        if (!(beside_ & kTableMark)) beside_ = 0;
    }

    // Reordered by put_in_order, which changes no content.
    mutable std::vector<value_type> entries_;
    // One word for what a map keeps beside its entries, so that an Object stays within its
    // allocation size: a small map's layout (null until asked for), or a table's index
    // (owned, marked by kTableMark). A table, having too many keys, shares no layout.
    mutable uintptr_t beside_ = 0;
};

// The shared record behind a String, Array, Object or function value,
// counted by the values that hold it. Values are used by one thread at a
// time, so the count is a plain integer.
struct ValueCell {
    explicit ValueCell(Value::Kind kind) : kind(kind) {}
    uint32_t refs = 1;
    Value::Kind kind;
    bool deferred = false;  // a DeferredArrayCell, whose elements may be unmade yet
    bool embedded = false;  // an EmbeddedNativeFunctionCell, never freed on its own
};

template <typename Payload, Value::Kind K>
struct PayloadCell : ValueCell {
    static constexpr Value::Kind kKind = K;
    // A payload moved in once, not moved into a parameter first: a short String's bytes are
    // copied at each move.
    explicit PayloadCell(Payload&& p) : ValueCell(K), payload(std::move(p)) {}
    explicit PayloadCell(const Payload& p) : ValueCell(K), payload(p) {}
    Payload payload;
};

using StringCell = PayloadCell<std::string, Value::Kind::String>;
using ArrayCell = PayloadCell<ValueArray, Value::Kind::Array>;
using ObjectCell = PayloadCell<ValueMap, Value::Kind::Object>;
struct LazyElements;  // value.cpp
// The record of Value::make_lazy_array.
struct DeferredArrayCell : ArrayCell {
    DeferredArrayCell(size_t count, std::function<Value(size_t)> element);
    ~DeferredArrayCell();
    // Builds the elements once; a failure leaves them unmade for the next access.
    void fill() {
        if (unmade) fill_now();
    }
    size_t size();
    Value* element(size_t i);

  private:
    void fill_now();

    bool unmade = true;
    // The count, the maker of one element and those read so far, which stay
    // once the array is whole.
    std::unique_ptr<LazyElements> lazy;
};
using FunctionCell = PayloadCell<std::shared_ptr<FunctionObject>, Value::Kind::Function>;
using NativeFunctionCell =
    PayloadCell<std::shared_ptr<NativeFunctionObject>, Value::Kind::NativeFunction>;
using CompiledFunctionCell =
    PayloadCell<std::shared_ptr<CompiledFunction>, Value::Kind::CompiledFunction>;
// A function cell inside a larger record that holds many (one per member of an object, say),
// so that they cost no allocation each. While in use its payload shares the record; its last
// release drops the payload, and with it that share, instead of freeing the cell.
struct EmbeddedNativeFunctionCell : NativeFunctionCell {
    EmbeddedNativeFunctionCell() : NativeFunctionCell(nullptr) {
        refs = 0;
        embedded = true;
    }
};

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

// In line: every sum and append that may grow its operand in place asks it first.
inline bool Value::is_unshared() const {
    return !cell_ || cell_->refs == 1;
}

// In line: every append to a String that nothing else holds passes here.
inline std::string& Value::mutable_string() {
    auto* cell = value_detail::cell_as<StringCell>(cell_, Kind::String);
    if (!cell || cell->refs > 1) [[unlikely]]
        return own_string();
    return cell->payload;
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

inline size_t Value::array_size() const {
    auto* cell = value_detail::cell_as<ArrayCell>(cell_, Kind::Array);
    if (!cell) return 0;
    if (cell->deferred) [[unlikely]]
        return static_cast<DeferredArrayCell*>(cell)->size();
    return cell->payload.size();
}

inline Value* Value::array_element(size_t i) const {
    auto* cell = value_detail::cell_as<ArrayCell>(cell_, Kind::Array);
    if (!cell) return nullptr;
    if (cell->deferred) [[unlikely]]
        return static_cast<DeferredArrayCell*>(cell)->element(i);
    return i < cell->payload.size() ? &cell->payload[i] : nullptr;
}

inline Value* Value::made_array_element(size_t i) const {
    auto* cell = value_detail::cell_as<ArrayCell>(cell_, Kind::Array);
    if (!cell || cell->deferred) return nullptr;
    return i < cell->payload.size() ? &cell->payload[i] : nullptr;
}

inline ValueArray* Value::made_array_value() const {
    auto* cell = value_detail::cell_as<ArrayCell>(cell_, Kind::Array);
    return cell && !cell->deferred ? &cell->payload : nullptr;
}

inline ValueMap* Value::object_value() const {
    auto* cell = value_detail::cell_as<ObjectCell>(cell_, Kind::Object);
    return cell ? &cell->payload : nullptr;
}

inline const std::shared_ptr<FunctionObject>& Value::function_value() const {
    auto* cell = value_detail::cell_as<FunctionCell>(cell_, Kind::Function);
    return cell ? cell->payload : value_detail::kNoFunction;
}

inline const FunctionObject& Value::known_function() const {
    return *static_cast<const FunctionCell*>(cell_)->payload;
}

inline const std::shared_ptr<NativeFunctionObject>& Value::native_function_value() const {
    auto* cell = value_detail::cell_as<NativeFunctionCell>(cell_, Kind::NativeFunction);
    return cell ? cell->payload : value_detail::kNoNativeFunction;
}

inline const std::shared_ptr<CompiledFunction>& Value::compiled_function_value() const {
    auto* cell = value_detail::cell_as<CompiledFunctionCell>(cell_, Kind::CompiledFunction);
    return cell ? cell->payload : value_detail::kNoCompiledFunction;
}

inline size_t ValueMap::position_of(std::string_view key) const {
    size_t low = 0, high = entries_.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (KeyOrder()(entries_[middle].first, key))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

inline ValueMap::iterator ValueMap::find(std::string_view key) {
    const size_t at = position_held(key);
    return at == kNowhere ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
}

inline ValueMap::const_iterator ValueMap::find(std::string_view key) const {
    const size_t at = position_held(key);
    return at == kNowhere ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
}

template <typename... Args>
std::pair<ValueMap::iterator, bool> ValueMap::try_emplace(std::string_view key, Args&&... args) {
    if (!table() && entries_.size() < kIndexedFrom) {
        size_t at = position_of(key);
        if (at < entries_.size() && entries_[at].first == key)
            return {entries_.begin() + static_cast<std::ptrdiff_t>(at), false};
        keys_changed();
        auto it = entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                                   std::piecewise_construct, std::forward_as_tuple(key),
                                   std::forward_as_tuple(std::forward<Args>(args)...));
        return {it, true};
    }
    if (const size_t at = position_held(key); at != kNowhere)
        return {entries_.begin() + static_cast<std::ptrdiff_t>(at), false};
    keys_changed();
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    took_last();
    return {entries_.end() - 1, true};
}

template <typename V>
std::pair<ValueMap::iterator, bool> ValueMap::insert_or_assign(std::string_view key, V&& value) {
    auto [it, inserted] = try_emplace(key);
    it->second = std::forward<V>(value);
    return {it, inserted};
}

// Called once at the start of a program that runs scripts: growing arrays and
// strings then reuse freed memory instead of mapping fresh pages from the
// system at every growth and handing them back at every release.
void keep_freed_memory();

// Called through `call` (or checked_call of runtime/native_signature.h, its form in line for
// the engines), which checks the arguments against `signature` before `body` runs: the one
// check that every caller passes.
struct NativeFunctionObject {
    std::string name;
    int arity = -1;  // exact argument count, -1 for any
    NativeFn body;
    // What its arguments take; null for a member still to be given one.
    std::shared_ptr<const NativeSignature> signature = nullptr;
    // For an alias (a second name that refuses under its own name): the function it names, so
    // that the two stay one function to `==`.
    std::shared_ptr<const NativeFunctionObject> alias_of = nullptr;

    Value call(const std::vector<Value>& args, const SourceSpan& span) const;
    // The function this one is: itself, or the one it is an alias of.
    const NativeFunctionObject* identity() const { return alias_of ? alias_of.get() : this; }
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
    ScopePtr closure;
    // What a call needs of the node, worked out when the function value is made.
    const BlockStmt* body_block = nullptr;
    const Expr* body_expr = nullptr;
    const std::vector<Symbol>* param_symbols = nullptr;  // null: intern `params`
    bool checks_params = false;                          // some parameter has an annotation
    // Parameters that a call binds straight into its fresh scope
    // (Environment::takes_parameters), and the mask of their names.
    bool binds_params_directly = false;
    uint64_t param_mask = 0;
    // The argument count of a call that may run in place (binding its parameters directly,
    // with no return type to check); kNoCallInPlace for none. One test per call.
    static constexpr size_t kNoCallInPlace = ~size_t{0};
    size_t in_place_arity = kNoCallInPlace;
};

// The key an Object is searched by for `key` (remove, has, contains): a String's own bytes,
// with no copy, and any other value's display text, spelled into `spelled`.
inline std::string_view object_key_text(const Value& key, std::string& spelled) {
    if (key.kind == Value::Kind::String) return key.string_value();
    spelled = key.to_string();
    return spelled;
}

}  // namespace quorvel
