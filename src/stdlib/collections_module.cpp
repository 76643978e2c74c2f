// The collections module: new Arrays and Objects built from existing ones.
// Inputs are never changed; nested containers are shared with the input.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "runtime/value_order.h"
#include "stdlib/json.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// The elements of an Array argument (the signatures let no other kind through), or of an
// Array element.
const std::vector<Value>& elements(const Value& v) {
    // One shared empty vector backs each fallback, so the returned reference outlives the call; a
    // local one would dangle.
    static const std::vector<Value> none;
    // An Array whose record is null counts as empty, so callers can loop over the result without a
    // test of their own.
    return v.kind == Value::Kind::Array && v.array_value() ? *v.array_value() : none;
}

// Null covers both a value of another kind and an Object without its record, so callers make a
// single pointer test before they walk the map.
const ValueMap* entries(const Value& v) {
    return v.kind == Value::Kind::Object && v.object_value() ? v.object_value() : nullptr;
}

// The largest chunk size: an Array holds no more elements.
constexpr double kMostChunkElements = static_cast<double>(kMaxArrayElements);

Value chunk(const Args& args, const SourceSpan&) {
    const auto& items = elements(arg(args, 0));
    // The loop below advances by this size, so 0 would never end it. The signature in
    // create_collections_module keeps it from 1 to kMostChunkElements, which also keeps the cast
    // from double in range.
    const size_t size = static_cast<size_t>(arg(args, 1).as_double());
    std::vector<Value> chunks;
    for (size_t i = 0; i < items.size(); i += size) {
        // The last chunk takes what is left: 7 items with size 3 give chunks of 3, 3 and 1. No
        // items give no chunks.
        const size_t n = std::min(size, items.size() - i);
        chunks.push_back(Value::make_array(
            std::vector<Value>(items.begin() + static_cast<ptrdiff_t>(i),
                               items.begin() + static_cast<ptrdiff_t>(i + n))));
    }
    return Value::make_array(std::move(chunks));
}

Value flatten(const Args& args, const SourceSpan&) {
    // Exactly one level is opened: [1, [2, [3]]] becomes [1, 2, [3]], and an empty inner Array
    // adds nothing.
    std::vector<Value> out;
    for (const Value& item : elements(arg(args, 0))) {
        if (item.kind == Value::Kind::Array) {
            const auto& inner = elements(item);
            out.insert(out.end(), inner.begin(), inner.end());
        } else {
            out.push_back(item);
        }
    }
    return Value::make_array(std::move(out));
}

// What unique compares: a finite Float the text that reads back the same number,
// so distinct Floats that display alike stay apart; anything else its display text.
std::string unique_key(const Value& item) {
    // NaN and the infinities have no JSON number form, so they take the display text too. The kind
    // is not part of the key: values of different kinds whose texts are equal count as duplicates.
    if (item.kind != Value::Kind::Float || !std::isfinite(item.float_value))
        return item.to_string();
    std::string key;
    append_json_float(key, item.float_value);
    return key;
}

Value unique(const Args& args, const SourceSpan&) {
    std::unordered_set<std::string> seen;
    std::vector<Value> out;
    for (const Value& item : elements(arg(args, 0))) {
        // insert reports true just for a key not seen before, so the first of equal items stays
        // and the input order is kept.
        if (seen.insert(unique_key(item)).second) out.push_back(item);
    }
    return Value::make_array(std::move(out));
}

Value reverse(const Args& args, const SourceSpan&) {
    const auto& items = elements(arg(args, 0));
    return Value::make_array(std::vector<Value>(items.rbegin(), items.rend()));
}

Value sort(const Args& args, const SourceSpan&) {
    // sort_values works in place, so it gets a copy and the argument stays as it was. Ties keep
    // their order: [2, 1.0, 1] gives [1.0, 1, 2].
    std::vector<Value> out = elements(arg(args, 0));
    sort_values(out);
    return Value::make_array(std::move(out));
}

Value zip(const Args& args, const SourceSpan&) {
    const auto& left = elements(arg(args, 0));
    const auto& right = elements(arg(args, 1));
    // Pairs stop at the shorter side, so lengths 3 and 2 give two pairs and the third left item is
    // dropped.
    const size_t n = std::min(left.size(), right.size());
    std::vector<Value> pairs;
    pairs.reserve(n);
    for (size_t i = 0; i < n; ++i) pairs.push_back(Value::make_array({left[i], right[i]}));
    return Value::make_array(std::move(pairs));
}

Value merge(const Args& args, const SourceSpan&) {
    ValueMap out;
    if (const ValueMap* base = entries(arg(args, 0))) out = *base;
    if (const ValueMap* overrides = entries(arg(args, 1))) {
        // The override must win on a shared key, where a plain insert would keep the base value:
        // {a: 1, b: 2} with {b: 3, c: 4} gives {a: 1, b: 3, c: 4}. Nested Objects are replaced
        // whole, not merged.
        for (const auto& [key, value] : *overrides) out.insert_or_assign(key, value);
    }
    return Value::make_object(std::move(out));
}

Value keys(const Args& args, const SourceSpan&) {
    std::vector<Value> out;
    if (const ValueMap* map = entries(arg(args, 0))) {
        out.reserve(map->size());
        for (const auto& entry : *map) out.push_back(Value::make_string(entry.first));
    }
    return Value::make_array(std::move(out));
}

// Walks the map in the same order as keys, so for an unchanged Object the two results match
// position by position.
Value values(const Args& args, const SourceSpan&) {
    std::vector<Value> out;
    if (const ValueMap* map = entries(arg(args, 0))) {
        out.reserve(map->size());
        for (const auto& entry : *map) out.push_back(entry.second);
    }
    return Value::make_array(std::move(out));
}

}  // namespace

Value ModuleManager::create_collections_module() {
    using namespace takes;
    const ArgumentList items{list("items")};
    const ArgumentList map{object("map")};
    return ModuleBuilder("collections")
        .fn("chunk", {list("items"), count("size", kMostChunkElements).at_least(1)}, chunk)
        .fn("flatten", items, flatten)
        .fn("unique", items, unique)
        .fn("reverse", items, reverse)
        .fn("sort", items, sort)
        .fn("zip", {list("left"), list("right")}, zip)
        .fn("merge", {object("base"), object("overrides")}, merge)
        .fn("keys", map, keys)
        .fn("values", map, values)
        .build();
}

}  // namespace quorvel
