// The entries of an Object (ValueMap): the map operations that are not inline,
// then the interned layouts that field access sites compare.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "runtime/value.h"

namespace quorvel {

// A key set shared by every small object that holds exactly those keys. Its
// address is all a site compares.
struct ObjectLayout {
    size_t key_count = 0;
};

namespace {

// Objects with more keys than this are used as tables, not records: their key
// sets change too often for a shared layout to pay.
constexpr size_t kLayoutMaxKeys = 32;
// Distinct layouts kept at once; past this, new key sets stay uncached, so a
// program that makes endless key sets cannot make the table grow without end.
constexpr size_t kMaxLayouts = 1 << 14;

// Marks a map whose layout was asked for and could not be shared.
const ObjectLayout kUnshared{};

class LayoutTable {
  public:
    const ObjectLayout* intern(const std::vector<ValueMap::value_type>& entries) {
        std::string signature;
        for (const auto& entry : entries) {
            // Length first, so that keys holding any bytes cannot run together.
            const uint32_t length = static_cast<uint32_t>(entry.first.size());
            signature.append(reinterpret_cast<const char*>(&length), sizeof length);
            signature += entry.first;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = layouts_.find(signature);
        if (found != layouts_.end()) return found->second.get();
        if (layouts_.size() >= kMaxLayouts) return &kUnshared;
        auto layout = std::make_unique<ObjectLayout>();
        layout->key_count = entries.size();
        return layouts_.emplace(std::move(signature), std::move(layout)).first->second.get();
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<ObjectLayout>> layouts_;
};

LayoutTable& layout_table() {
    // Never destroyed: maps may still ask for layouts while the process ends.
    static LayoutTable* table = new LayoutTable();
    return *table;
}

}  // namespace

ValueMap::ValueMap(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) try_emplace(entry.first, entry.second);
}

ValueMap::iterator ValueMap::lower_bound(std::string_view key) {
    return entries_.begin() + static_cast<std::ptrdiff_t>(position_of(key));
}

ValueMap::iterator ValueMap::emplace_hint(const_iterator hint, std::string_view key, Value value) {
    if (hint == end() && (entries_.empty() || KeyOrder()(entries_.back().first, key))) {
        layout_ = nullptr;
        entries_.emplace_back(std::string(key), std::move(value));
        return entries_.end() - 1;
    }
    return try_emplace(key, std::move(value)).first;
}

Value& ValueMap::at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ValueMap::at");
    return it->second;
}

const Value& ValueMap::at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ValueMap::at");
    return it->second;
}

size_t ValueMap::erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

ValueMap::iterator ValueMap::erase(const_iterator position) {
    layout_ = nullptr;
    return entries_.erase(position);
}

void ValueMap::clear() {
    layout_ = nullptr;
    entries_.clear();
}

const ObjectLayout* ValueMap::layout() const {
    if (!layout_)
        layout_ = entries_.size() > kLayoutMaxKeys ? &kUnshared : layout_table().intern(entries_);
    return layout_ == &kUnshared ? nullptr : layout_;
}

Value* ValueMap::find_and_remember(std::string_view key, FieldSite& site) {
    auto it = find(key);
    if (const ObjectLayout* shared = layout()) {
        site.layout = shared;
        site.slot = it == end() ? kMissing : static_cast<uint32_t>(it - begin());
    }
    return it == end() ? nullptr : &it->second;
}

}  // namespace quorvel
