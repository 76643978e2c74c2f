// The entries of an Object (ValueMap): the map operations that are not inline,
// then the interned layouts that field access sites compare.
#include <algorithm>
#include <cstring>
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

uint64_t load_bytes(const char* at, size_t count) {
    uint64_t word = 0;
    std::memcpy(&word, at, count);
    return word;
}

// A hash of the key's bytes, read eight at a time, in line: the library's, out of line and a
// byte loop at its end, took a fifth of a table's removal. Its spread is all it is kept for.
inline __attribute__((always_inline)) uint64_t key_hash(std::string_view key) {
    const char* bytes = key.data();
    size_t left = key.size();
    uint64_t hash = 0x9e3779b97f4a7c15ULL ^ left;
    for (; left >= 8; bytes += 8, left -= 8) {
        hash = (hash ^ load_bytes(bytes, 8)) * 0xbf58476d1ce4e5b9ULL;
        hash ^= hash >> 31;
    }
    if (left >= 4) {
        // The first four bytes left and the last four, which may overlap.
        hash ^= load_bytes(bytes, 4) | load_bytes(bytes + left - 4, 4) << 32;
    } else if (left > 0) {
        hash ^= static_cast<unsigned char>(bytes[0]) |
                static_cast<uint64_t>(static_cast<unsigned char>(bytes[left / 2])) << 8 |
                static_cast<uint64_t>(static_cast<unsigned char>(bytes[left - 1])) << 16;
    }
    hash = (hash ^ hash >> 30) * 0xbf58476d1ce4e5b9ULL;
    hash = (hash ^ hash >> 27) * 0x94d049bb133111ebULL;
    return hash ^ hash >> 31;
}

// Where a search for a key starts, and what its slot holds beside the entry's position: the
// hash's bits above those of the mask, which a search compares before it visits the entry.
struct SlotAim {
    size_t home;
    uint32_t tag;
};

inline __attribute__((always_inline)) SlotAim aim_at(std::string_view key, size_t mask) {
    const uint64_t hash = key_hash(key);
    return {hash & mask, static_cast<uint32_t>(hash >> 32) & ~static_cast<uint32_t>(mask)};
}

}  // namespace

size_t ValueMap::indexed_position(std::string_view key) const {
    TableIndex& index = *table();
    const std::vector<uint32_t>& slots = index.slots;
    const size_t mask = slots.size() - 1;
    const auto [home, tag] = aim_at(key, mask);
    for (size_t slot = home;; slot = (slot + 1) & mask) {
        const uint32_t held = slots[slot];
        if (held == 0) return kNowhere;
        if ((held & ~mask) == tag && held != kErased) {
            const size_t at = (held & mask) - 1;
            if (entries_[at].first == key) {
                index.found_slot = slot;
                return at;
            }
        }
    }
}

void ValueMap::rebuild_index() const {
    // At most half the slots in use, so that a search meets a free slot soon; at most twice
    // as many as the entries, so that the index of a large table stays in the caches.
    size_t count = 2 * kIndexedFrom;
    while (count < 2 * entries_.size()) count *= 2;
    std::vector<uint32_t>& slots = table()->slots;
    slots.assign(count, 0);
    const size_t mask = count - 1;
    for (size_t at = 0; at < entries_.size(); ++at) {
        const auto [home, tag] = aim_at(entries_[at].first, mask);
        size_t slot = home;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = tag | static_cast<uint32_t>(at + 1);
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
        // The slots were at most half in use before it, so one is free.
        const size_t mask = slots.size() - 1;
        const auto [home, tag] = aim_at(entries_.back().first, mask);
        size_t slot = home;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = tag | static_cast<uint32_t>(count);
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
    const std::vector<uint64_t>& erased = index.erased;
    const auto is_hole = [&erased](size_t at) {
        return at / 64 < erased.size() && (erased[at / 64] >> (at % 64) & 1) != 0;
    };
    // Nothing moves before the first hole.
    size_t to = 0;
    while (to < entries_.size() && !is_hole(to)) ++to;
    size_t ordered = std::min(to, index.ordered);
    for (size_t from = to; from < entries_.size(); ++from) {
        if (is_hole(from)) continue;
        if (from < index.ordered) ++ordered;
        entries_[to++] = std::move(entries_[from]);
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(to), entries_.end());
    index.ordered = ordered;
    index.holes = 0;
    index.erased.clear();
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
// it: moving the slots after it back would need each of their keys hashed again. The entry is
// mostly the one found last (erase after find), whose slot needs no search.
void ValueMap::unindex(size_t at) {
    TableIndex& index = *table();
    std::vector<uint32_t>& slots = index.slots;
    const size_t mask = slots.size() - 1;
    // An erased slot's position bits are the mask, never a position + 1.
    size_t slot = index.found_slot;
    if (slot >= slots.size() || (slots[slot] & mask) != at + 1) {
        slot = aim_at(entries_[at].first, mask).home;
        while ((slots[slot] & mask) != at + 1) slot = (slot + 1) & mask;
    }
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
    if (at / 64 >= index->erased.size()) index->erased.resize(entries_.size() / 64 + 1);
    index->erased[at / 64] |= uint64_t{1} << (at % 64);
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
