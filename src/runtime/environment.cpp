// Environment: lookup along the chain, definition in one scope, assignment
// that stops at the nearest binding or creates a global at the root, and the
// shell's listing order. Ordered: construction, text operations, number
// operations, whole-scope operations.
#include "runtime/environment.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace {

// The hash table that scopes were once kept in fixed the order in which the
// shell lists bindings; the listing rebuilds it with the same hash and the
// same insertions to keep that order.
size_t hash_name(std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h);
}

// Not noexcept, as before: the table then keeps each key's hash in its node.
struct NameHash {
    size_t operator()(const std::string& s) const { return hash_name(s); }
};

}  // namespace

Environment::Environment(ScopePtr parent) : parent(std::move(parent)) {
    live_next_ = live_head_;
    if (live_head_) live_head_->live_prev_ = this;
    live_head_ = this;
}

Environment::~Environment() {
    if (live_prev_)
        live_prev_->live_next_ = live_next_;
    else
        live_head_ = live_next_;
    if (live_next_) live_next_->live_prev_ = live_prev_;
}

std::string_view intern_annotation(std::string_view text) {
    if (text.empty()) return {};
    // Node-based, so a text once kept never moves; bounded by the distinct
    // annotations written in the programs run.
    static std::mutex lock;
    static std::unordered_set<std::string> texts;
    std::lock_guard<std::mutex> hold(lock);
    return *texts.emplace(text).first;
}

std::string immutable_assignment_message(const std::string& name) {
    return "cannot reassign to immutable variable '" + name + "' (use 'let mut " + name +
           "' to make it mutable)";
}

// --- by text ---------------------------------------------------------------------------

std::optional<Value> Environment::get(const std::string& name) const {
    if (const VariableBinding* binding = find(name)) return binding->value;
    return std::nullopt;
}

bool Environment::is_mutable(const std::string& name) const {
    const VariableBinding* binding = find(name);
    return binding && binding->is_mutable;
}

void Environment::define(const std::string& name, Value value, bool is_mutable,
                         std::string type_annotation) {
    define(intern_symbol(name), std::move(value), is_mutable, intern_annotation(type_annotation));
}

bool Environment::assign(const std::string& name, Value value, std::string& error) {
    VariableBinding* binding = assignment_target(intern_symbol(name), error);
    if (!binding) return false;
    binding->value = std::move(value);
    return true;
}

// A text never interned is bound nowhere, and looking it up interns nothing.
const VariableBinding* Environment::find(const std::string& name) const {
    return find(existing_symbol(name));
}

const VariableBinding* Environment::find_local(const std::string& name) const {
    return find_local(existing_symbol(name));
}

std::string_view Environment::annotation_of(const std::string& name) const {
    const VariableBinding* binding = find_local(name);
    if (!binding) return {};
    const auto slot = static_cast<uint32_t>(binding - bindings_.data());
    for (const auto& [annotated, text] : annotations_)
        if (annotated == slot) return text;
    return {};
}

// --- by number -------------------------------------------------------------------------

const VariableBinding* Environment::find(Symbol name) const {
    for (const Environment* scope = this; scope; scope = scope->parent.get()) {
        if (!scope->may_bind(name)) continue;
        if (const VariableBinding* binding = scope->find_local(name)) return binding;
    }
    return nullptr;
}

const VariableBinding* Environment::find_and_remember(Symbol name, NameSite& site) const {
    uint32_t hops = 0;
    for (const Environment* scope = this; scope; scope = scope->parent.get(), ++hops) {
        if (const VariableBinding* binding = scope->find_local(name)) {
            // Never nearer than the scopes that bind no such name; the guard keeps
            // the site usable if a chain ever differs from the resolver's model.
            if (hops < site.clear) site.clear = 0;
            site.hops = hops;
            site.slot = static_cast<uint32_t>(binding - scope->bindings_.data());
            return binding;
        }
    }
    return nullptr;
}

const VariableBinding* Environment::find_local(Symbol name) const {
    if (!may_bind(name)) return nullptr;
    if (slot_of_.empty()) {
        for (const VariableBinding& binding : bindings_)
            if (binding.symbol == name) return &binding;
        return nullptr;
    }
    uint32_t slot = name < slot_of_.size() ? slot_of_[name] : 0;
    return slot ? &bindings_[slot - 1] : nullptr;
}

void Environment::redefine(Symbol name, Value&& value, bool is_mutable,
                           std::string_view type_annotation) {
    VariableBinding* binding = find_local(name);
    if (!binding) {
        add(name, std::move(value), is_mutable, type_annotation);
        return;
    }
    binding->value = std::move(value);
    binding->is_mutable = is_mutable;
    if (!type_annotation.empty() || !annotations_.empty())
        annotate(static_cast<size_t>(binding - bindings_.data()), type_annotation);
}

void Environment::annotate(size_t slot, std::string_view type_annotation) {
    const auto at = static_cast<uint32_t>(slot);
    for (auto entry = annotations_.begin(); entry != annotations_.end(); ++entry) {
        if (entry->first != at) continue;
        if (type_annotation.empty())
            annotations_.erase(entry);
        else
            entry->second = type_annotation;
        return;
    }
    if (!type_annotation.empty()) annotations_.emplace_back(at, type_annotation);
}

VariableBinding* Environment::assignment_target(Symbol name, std::string& error) {
    Environment* scope = this;
    while (true) {
        if (VariableBinding* binding = scope->find_local(name)) {
            if (binding->is_mutable) return binding;
            error = immutable_assignment_message(symbol_text(name));
            return nullptr;
        }
        if (!scope->parent) break;
        scope = scope->parent.get();
    }
    return &scope->add(name, Value(), true, {});
}

VariableBinding* Environment::assignment_target(Symbol name, NameSite& site, std::string& error) {
    VariableBinding* binding = find(name, site);
    if (!binding) return assignment_target(name, error);
    if (binding->is_mutable) return binding;
    error = immutable_assignment_message(symbol_text(name));
    return nullptr;
}

bool Environment::takes_parameters(const std::vector<Symbol>& names) {
    if (names.size() > kScanLimit) return false;
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (names[i] == names[j]) return false;
    return true;
}

uint64_t Environment::mask_of(const std::vector<Symbol>& names) {
    uint64_t mask = 0;
    for (Symbol name : names) mask |= name_bit(name);
    return mask;
}

// After an addition that leaves the scope too big to scan: the new slot, or
// all of them when the table is first built.
void Environment::index_added() {
    if (!slot_of_.empty()) {
        index_slot(bindings_.size() - 1);
        return;
    }
    for (size_t slot = 0; slot < bindings_.size(); ++slot) index_slot(slot);
}

void Environment::index_slot(size_t slot) {
    Symbol name = bindings_[slot].symbol;
    if (name >= slot_of_.size()) slot_of_.resize(size_t{name} + 1, 0);
    slot_of_[name] = static_cast<uint32_t>(slot + 1);
}

// Forgets the table entries and annotations of the slots from `count` on, before they go.
void Environment::unindex_from(size_t count) {
    for (size_t slot = count; slot < bindings_.size() && !slot_of_.empty(); ++slot)
        slot_of_[bindings_[slot].symbol] = 0;
    std::erase_if(annotations_, [&](const auto& entry) { return entry.first >= count; });
}

// --- whole scope -----------------------------------------------------------------------

std::vector<size_t> Environment::listing_order() const {
    std::unordered_map<std::string, size_t, NameHash> table;
    for (size_t slot = 0; slot < bindings_.size(); ++slot)
        table.try_emplace(symbol_text(bindings_[slot].symbol), slot);
    std::vector<size_t> order;
    order.reserve(table.size());
    for (const auto& entry : table) order.push_back(entry.second);
    return order;
}

}  // namespace quorvel
