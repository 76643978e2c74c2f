// The collections module: new Arrays and Objects built from existing ones.
// Inputs are never changed; nested containers are shared with the input.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "runtime/module_builder.h"
#include "runtime/value_order.h"
#include "stdlib/json.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// The elements of an Array argument, or an empty list for any other kind.
const std::vector<Value>& elements(const Value& v) {
    static const std::vector<Value> none;
    return v.kind == Value::Kind::Array && v.array_value() ? *v.array_value() : none;
}

const ValueMap* entries(const Value& v) {
    return v.kind == Value::Kind::Object && v.object_value() ? v.object_value() : nullptr;
}

Value chunk(const Args& args, const SourceSpan&) {
    const auto& items = elements(arg(args, 0));
    const Value& size_arg = arg(args, 1);
    const size_t size = size_arg.kind == Value::Kind::Int && size_arg.int_value > 0
                            ? static_cast<size_t>(size_arg.int_value)
                            : 1;
    std::vector<Value> chunks;
    for (size_t i = 0; i < items.size(); i += size) {
        const size_t n = std::min(size, items.size() - i);
        chunks.push_back(Value::make_array(
            std::vector<Value>(items.begin() + static_cast<ptrdiff_t>(i),
                               items.begin() + static_cast<ptrdiff_t>(i + n))));
    }
    return Value::make_array(std::move(chunks));
}

Value flatten(const Args& args, const SourceSpan&) {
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
        if (seen.insert(unique_key(item)).second) out.push_back(item);
    }
    return Value::make_array(std::move(out));
}

Value reverse(const Args& args, const SourceSpan&) {
    const auto& items = elements(arg(args, 0));
    return Value::make_array(std::vector<Value>(items.rbegin(), items.rend()));
}

Value sort(const Args& args, const SourceSpan&) {
    std::vector<Value> out = elements(arg(args, 0));
    sort_values(out);
    return Value::make_array(std::move(out));
}

Value zip(const Args& args, const SourceSpan&) {
    const auto& left = elements(arg(args, 0));
    const auto& right = elements(arg(args, 1));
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
    return ModuleBuilder()
        .fn("chunk", 2, chunk)
        .fn("flatten", 1, flatten)
        .fn("unique", 1, unique)
        .fn("reverse", 1, reverse)
        .fn("sort", 1, sort)
        .fn("zip", 2, zip)
        .fn("merge", 2, merge)
        .fn("keys", 1, keys)
        .fn("values", 1, values)
        .build();
}

}  // namespace quorvel
