// The entries of an Object (ValueMap): the map operations that are not inline,
// then the interned layouts that field access sites compare.
#include <algorithm>
#include <functional>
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
    // The keys in the order of the maps that share it, so that a map of the same keys can take
    // it from a site without asking the table (same_keys).
    std::vector<std::string> keys;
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
        layout->keys.reserve(entries.size());
        for (const auto& entry : entries) layout->keys.push_back(entry.first);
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

ValueMap::ValueMap(const ValueMap& other) : entries_(other.entries_), beside_(other.beside_) {
    if (const TableIndex* index = other.table())
        beside_ = reinterpret_cast<uintptr_t>(new TableIndex(*index)) | kTableMark;
}

ValueMap& ValueMap::operator=(const ValueMap& other) {
    if (this != &other) *this = ValueMap(other);
    return *this;
}

ValueMap& ValueMap::operator=(ValueMap&& other) noexcept {
    if (this != &other) {
        delete table();
        entries_ = std::move(other.entries_);
        beside_ = std::exchange(other.beside_, 0);
    }
    return *this;
}

void ValueMap::become_table() {
    static_assert(alignof(TableIndex) > kTableMark, "the mark needs a free low bit");
    beside_ = reinterpret_cast<uintptr_t>(new TableIndex()) | kTableMark;
}

ValueMap::ValueMap(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) try_emplace(entry.first, entry.second);
}

ValueMap::ValueMap(const ObjectLayout& layout) : beside_(reinterpret_cast<uintptr_t>(&layout)) {
    entries_.reserve(layout.keys.size());
    for (const std::string& key : layout.keys) entries_.emplace_back(key, Value());
}

ValueMap::iterator ValueMap::lower_bound(std::string_view key) {
    put_in_order();
    return entries_.begin() + static_cast<std::ptrdiff_t>(position_of(key));
}

ValueMap::iterator ValueMap::emplace_hint(const_iterator hint, std::string_view key, Value value) {
    const TableIndex* index = table();
    if (hint == end() && (!index || index->ordered == entries_.size()) &&
        (entries_.empty() || KeyOrder()(entries_.back().first, key))) {
        keys_changed();
        entries_.emplace_back(std::string(key), std::move(value));
        took_last();
        return entries_.end() - 1;
    }
    return try_emplace(key, std::move(value)).first;
}

// --- the index of a table --------------------------------------------------------------------

namespace {

size_t home_slot(std::string_view key, size_t mask) {
    const size_t hash = std::hash<std::string_view>{}(key);
    return hash & mask;
}

}  // namespace

size_t ValueMap::indexed_position(std::string_view key) const {
    const std::vector<uint32_t>& slots = table()->slots;
    const size_t mask = slots.size() - 1;
    for (size_t slot = home_slot(key, mask);; slot = (slot + 1) & mask) {
        const uint32_t held = slots[slot];
        if (held == 0) return kNowhere;
        if (held != kErased && entries_[held - 1].first == key) return held - 1;
    }
}

void ValueMap::rebuild_index() const {
    // At most half the slots in use, so that a search meets a free slot soon.
    size_t count = 2 * kIndexedFrom;
    while (count < 4 * entries_.size()) count *= 2;
    std::vector<uint32_t>& slots = table()->slots;
    slots.assign(count, 0);
    const size_t mask = count - 1;
    for (size_t at = 0; at < entries_.size(); ++at) {
        size_t slot = home_slot(entries_[at].first, mask);
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = static_cast<uint32_t>(at + 1);
    }
}

void ValueMap::took_last() {
    const size_t count = entries_.size();
    if (!table()) {
        // A small map takes a key at the end only when it follows every key held.
        if (count <= kIndexedFrom) return;
        become_table();
        table()->ordered = count - 1;
    }
    TableIndex& index = *table();
    if (index.ordered == count - 1 &&
        (count == 1 || KeyOrder()(entries_[count - 2].first, entries_.back().first)))
        index.ordered = count;
    std::vector<uint32_t>& slots = index.slots;
    if (!slots.empty()) {
        // Indexed first, so that closing the holes below sees it held. The slots were at most
        // half in use before it, so one is free.
        const size_t mask = slots.size() - 1;
        size_t slot = home_slot(entries_.back().first, mask);
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = static_cast<uint32_t>(count);
    }
    // Holes count here as entries, so that a table that shrinks and grows in turns closes
    // them when it would grow its index.
    if (2 * count > slots.size()) {
        if (index.holes != 0) close_holes();
        rebuild_index();
    }
}

void ValueMap::close_holes() const {
    TableIndex& index = *table();
    std::vector<bool> held(entries_.size());
    for (const uint32_t position : index.slots)
        if (position != 0 && position != kErased) held[position - 1] = true;
    size_t to = 0, ordered = 0;
    for (size_t from = 0; from < entries_.size(); ++from) {
        if (!held[from]) continue;
        if (from < index.ordered) ++ordered;
        if (to != from) entries_[to] = std::move(entries_[from]);
        ++to;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(to), entries_.end());
    index.ordered = ordered;
    index.holes = 0;
}

void ValueMap::put_in_order_now() const {
    if (table()->holes != 0) close_holes();
    // The keys that came after the ordered ones are sorted as views with their positions and
    // their first bytes, which decide most comparisons without a visit to the entry; then they
    // are merged with the ordered ones into a new array, each entry moved once.
    const size_t ordered = table()->ordered;
    if (ordered == entries_.size()) {
        rebuild_index();
        return;
    }
    struct Added {
        uint64_t first_bytes;  // the key's first eight bytes, big-endian, zeros past its end
        std::string_view key;
        uint32_t at;
    };
    std::vector<Added> added;
    added.reserve(entries_.size() - ordered);
    for (size_t at = ordered; at < entries_.size(); ++at) {
        const std::string_view key = entries_[at].first;
        uint64_t first_bytes = 0;
        for (size_t i = 0; i < sizeof first_bytes; ++i)
            first_bytes =
                first_bytes << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
        added.push_back({first_bytes, key, static_cast<uint32_t>(at)});
    }
    // Equal first bytes leave the order to the whole keys ("ab" and "ab\0" among them).
    std::sort(added.begin(), added.end(), [](const Added& a, const Added& b) {
        return a.first_bytes != b.first_bytes ? a.first_bytes < b.first_bytes
                                              : KeyOrder()(a.key, b.key);
    });
    std::vector<value_type> merged;
    merged.reserve(entries_.size());
    size_t kept = 0;
    for (const auto& [first_bytes, key, at] : added) {
        while (kept < ordered && KeyOrder()(entries_[kept].first, key))
            merged.push_back(std::move(entries_[kept++]));
        merged.push_back(std::move(entries_[at]));
    }
    while (kept < ordered) merged.push_back(std::move(entries_[kept++]));
    entries_ = std::move(merged);
    table()->ordered = entries_.size();
    rebuild_index();
}

// Takes the entry at `at` out of the index, leaving its slot marked so that searches go on past
// it: moving the slots after it back would need each of their keys hashed again.
void ValueMap::unindex(size_t at) {
    std::vector<uint32_t>& slots = table()->slots;
    const size_t mask = slots.size() - 1;
    size_t slot = home_slot(entries_[at].first, mask);
    while (slots[slot] != at + 1) slot = (slot + 1) & mask;
    slots[slot] = kErased;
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

void ValueMap::erase(const_iterator position) {
    keys_changed();
    const size_t at = static_cast<size_t>(position - entries_.cbegin());
    TableIndex* index = table();
    if (!index) {
        entries_.erase(position);
        return;
    }
    unindex(at);
    entries_[at].second = Value();
    ++index->holes;
    // A table erased down to a record's size is a record again, in order and sharing layouts.
    if (size() <= kLayoutMaxKeys) {
        put_in_order();
        delete index;
        beside_ = 0;
    } else if (index->holes * kEntriesPerHoleAtMost > entries_.size()) {
        close_holes();
        rebuild_index();
    }
}

void ValueMap::clear() {
    delete table();
    beside_ = 0;
    entries_.clear();
}

const ObjectLayout* ValueMap::layout() const {
    if (table()) return nullptr;
    const ObjectLayout* layout = held_layout();
    if (!layout) {
        layout = entries_.size() > kLayoutMaxKeys ? &kUnshared : layout_table().intern(entries_);
        beside_ = reinterpret_cast<uintptr_t>(layout);
    }
    return layout == &kUnshared ? nullptr : layout;
}

// Whether the map holds exactly the keys of `layout`, in its order: the layout the table would
// give it, as each key set has one.
bool ValueMap::same_keys(const ObjectLayout& layout) const {
    if (layout.keys.size() != entries_.size() || layout.keys.empty()) return false;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first != layout.keys[i]) return false;
    return true;
}

Value* ValueMap::find_and_remember(std::string_view key, FieldSite& site) {
    // A map that can share a layout is put in order before the search, whose position is
    // remembered; a table is left as it is.
    if (entries_.size() <= kLayoutMaxKeys) put_in_order();
    // A new record read where records of its keys were read before takes their layout from
    // the site, without building its key set's signature for the table.
    if (beside_ == 0 && site.layout && entries_.size() <= kLayoutMaxKeys &&
        same_keys(*static_cast<const ObjectLayout*>(site.layout)))
        beside_ = reinterpret_cast<uintptr_t>(site.layout);
    auto it = find(key);
    if (const ObjectLayout* shared = layout()) {
        site.layout = shared;
        site.slot = it == end() ? kMissing : static_cast<uint32_t>(it - begin());
    }
    return it == end() ? nullptr : &it->second;
}

}  // namespace quorvel
