// One scope of variables and its chain of parents. Names are interned numbers
// (frontend/symbols.h): a scope keeps its bindings in the order of their first
// definition and finds one by scanning its numbers while it is small, or through
// a table indexed by number once it is big (the globals, a module's top level).
// Lookups walk the chain from the innermost scope outwards.
// Ordered: the binding, the limits, then the scope with its text operations,
// number operations, whole-scope operations and the registry of live scopes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/symbols.h"
#include "runtime/counted_ptr.h"
#include "runtime/value.h"

namespace quorvel {

// A binding carries its name's number, so that a scope is one array that a
// call fills with one store per parameter. The rare annotation text lives
// beside the bindings, in the scope (Environment::annotation_of): five words
// a binding, where a text in each made seven.
struct VariableBinding {
    VariableBinding() = default;
    // Built in place from its parts: a binding put together elsewhere and
    // moved in costs a stall on every call's parameters.
    VariableBinding(Symbol symbol, Value&& value, bool is_mutable)
        : value(std::move(value)), symbol(symbol), is_mutable(is_mutable) {}
    // Copied straight from where the value is held, with no Value between.
    VariableBinding(Symbol symbol, const Value& value, bool is_mutable)
        : value(value), symbol(symbol), is_mutable(is_mutable) {}

    Value value;
    Symbol symbol = kNoSymbol;
    bool is_mutable = false;
};
static_assert(sizeof(VariableBinding) == 40, "every call writes one per parameter: five words");

// The lasting copy of an annotation text, one per distinct text; empty for
// an empty one. Safe from any thread.
std::string_view intern_annotation(std::string_view text);

// Scopes of up to this many names are searched by scanning their numbers: the
// few names of a call or a block are found faster so than through any table.
inline constexpr size_t kScanLimit = 16;

// The refusal of an assignment to an immutable binding.
std::string immutable_assignment_message(const std::string& name);

class Environment {
  public:
    explicit Environment(ScopePtr parent = nullptr);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // By text: the shell, modules, built-ins and tests.
    std::optional<Value> get(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    bool is_mutable(const std::string& name) const;
    void define(const std::string& name, Value value, bool is_mutable,
                std::string type_annotation);
    bool assign(const std::string& name, Value value, std::string& error);
    // The nearest binding of `name` along the chain, or null.
    const VariableBinding* find(const std::string& name) const;
    // The binding of `name` in this scope alone, or null.
    const VariableBinding* find_local(const std::string& name) const;
    // The annotation text of this scope's binding of `name`; empty for none.
    std::string_view annotation_of(const std::string& name) const;

    // By number: the interpreter, whose nodes carry their names' numbers. The
    // pointers stay valid until the next definition in the same scope.
    const VariableBinding* find(Symbol name) const;
    VariableBinding* find(Symbol name) {
        return const_cast<VariableBinding*>(std::as_const(*this).find(name));
    }
    // find(name) for a site that remembers where the name was found last:
    // checked, and used when no nearer scope may bind the name since.
    const VariableBinding* find(Symbol name, NameSite& site) const {
        const Environment* scope = this;
        if (site.fixed) return &fixed_binding(site);
        if (site.hops == NameSite::kUnknown) return find_and_remember(name, site);
        for (uint32_t clear = site.clear; clear > 0; --clear) scope = scope->parent.get();
        for (uint32_t hops = site.hops - site.clear; hops > 0; --hops) {
            if (scope->may_bind(name) || !scope->parent) return find_and_remember(name, site);
            scope = scope->parent.get();
        }
        if (scope->holds_slot(site.slot) && scope->bindings_[site.slot].symbol == name)
            return &scope->bindings_[site.slot];
        return find_and_remember(name, site);
    }
    VariableBinding* find(Symbol name, NameSite& site) {
        return const_cast<VariableBinding*>(std::as_const(*this).find(name, site));
    }
    // The binding of a site that the resolver fixed: always there.
    const VariableBinding& fixed_binding(const NameSite& site) const {
        const Environment* scope = this;
        for (uint32_t hops = site.hops; hops > 0; --hops) scope = scope->parent.get();
        return scope->bindings_[site.slot];
    }
    const VariableBinding* find_local(Symbol name) const;
    VariableBinding* find_local(Symbol name) {
        return const_cast<VariableBinding*>(std::as_const(*this).find_local(name));
    }
    // Binds `name` here, replacing the whole binding of a name already bound here.
    // `type_annotation` is an interned text (intern_annotation).
    [[gnu::always_inline]] void define(Symbol name, Value&& value, bool is_mutable,
                                       std::string_view type_annotation = {}) {
        if (may_bind(name)) [[unlikely]] {
            redefine(name, std::move(value), is_mutable, type_annotation);
            return;
        }
        add(name, std::move(value), is_mutable, type_annotation);
    }
    // The binding that an assignment to `name` stores into: the nearest one, or
    // a new mutable global when no scope binds the name; null (with `error`
    // set) when the nearest one is immutable.
    VariableBinding* assignment_target(Symbol name, std::string& error);
    // define(name, value, true) for a call's parameter, without the copy of
    // a value passed by value.
    [[gnu::always_inline]] void bind_parameter(Symbol name, Value&& value) {
        if (may_bind(name)) [[unlikely]] {
            redefine(name, std::move(value), true, {});
            return;
        }
        add(name, std::move(value), true, {});
    }
    // The same for a site that remembers where the name was found last.
    VariableBinding* assignment_target(Symbol name, NameSite& site, std::string& error);
    // A call's parameters bound straight into this scope while it is empty,
    // for names that are distinct and few enough to scan (takes_parameters):
    // open_parameters with their mask, then add_parameter for each in order.
    static bool takes_parameters(const std::vector<Symbol>& names);
    static uint64_t mask_of(const std::vector<Symbol>& names);
    void open_parameters(uint64_t mask) { names_mask_ = mask; }
    [[gnu::always_inline]] void add_parameter(Symbol name, Value&& value) {
        bindings_.emplace_back(name, std::move(value), true);
    }
    [[gnu::always_inline]] void add_parameter(Symbol name, const Value& value) {
        bindings_.emplace_back(name, value, true);
    }

    size_t binding_count() const { return bindings_.size(); }
    VariableBinding& binding_at(size_t slot) { return bindings_[slot]; }
    // The binding of `name` when it is this scope's only one (a loop's
    // iteration scope, reused), else null.
    VariableBinding* sole_binding(Symbol name) {
        return bindings_.size() == 1 && bindings_[0].symbol == name ? &bindings_[0] : nullptr;
    }
    // Calls fn(name, binding) for every binding of this scope, in the order the
    // shell has always listed them (that of a hash table keyed by the texts,
    // filled in definition order). `fn` must not define in this scope.
    template <typename Fn>
    void for_each_binding(Fn&& fn) const {
        for (size_t slot : listing_order())
            fn(symbol_text(bindings_[slot].symbol), bindings_[slot]);
    }
    // A point in this scope's bindings to come back to. A block or loop body that
    // binds its names here (BlockStmt::shares_scope) drops them at the end of each
    // run, as its own scope would have been emptied; nothing else binds here meanwhile.
    struct Mark {
        size_t count;
        uint64_t mask;
    };
    Mark mark() const { return {bindings_.size(), names_mask_}; }
    void drop_to(const Mark& mark) {
        const size_t count = bindings_.size();
        if (count == mark.count) return;
        if (!slot_of_.empty() || !annotations_.empty()) [[unlikely]]
            unindex_from(mark.count);
        // One name, the common body, costs a pop; the measuring of a resize costs more.
        if (count == mark.count + 1)
            bindings_.pop_back();
        else
            bindings_.erase(bindings_.begin() + static_cast<std::ptrdiff_t>(mark.count),
                            bindings_.end());
        names_mask_ = mark.mask;
    }
    // Drops every binding; the storage is kept for the scope's next use.
    void clear_bindings() {
        bindings_.clear();
        if (!slot_of_.empty()) [[unlikely]]
            slot_of_.clear();
        if (!annotations_.empty()) [[unlikely]]
            annotations_.clear();
        names_mask_ = 0;
    }

    // Every scope alive in the process, for an owner that must break the
    // cycles between scopes and the functions they hold (see
    // Interpreter::~Interpreter). Scopes are used by one thread at a time.
    template <typename Fn>
    static void for_each_live(Fn&& fn) {
        for (Environment* e = live_head_; e; e = e->live_next_) fn(*e);
    }
    // Whether a ScopePtr holds this scope (one made by make_scope).
    bool is_held() const { return holds_ != 0; }
    // The number of ScopePtrs that hold this scope.
    uint32_t hold_count() const { return holds_; }
    // Calls fn(value) for the value of every binding of this scope, in no set order.
    template <typename Fn>
    void for_each_value(Fn&& fn) const {
        for (const VariableBinding& binding : bindings_) fn(binding.value);
    }

    ScopePtr parent;

  private:
    friend class CountedPtr<Environment>;
    uint32_t holds_ = 0;

    [[gnu::always_inline]] VariableBinding& add(Symbol name, Value&& value, bool is_mutable,
                                                std::string_view type_annotation) {
        VariableBinding& binding = bindings_.emplace_back(name, std::move(value), is_mutable);
        names_mask_ |= name_bit(name);
        if (!type_annotation.empty()) [[unlikely]]
            annotate(bindings_.size() - 1, type_annotation);
        if (!slot_of_.empty() || bindings_.size() > kScanLimit) [[unlikely]]
            index_added();
        return binding;
    }
    void redefine(Symbol name, Value&& value, bool is_mutable, std::string_view type_annotation);
    void index_added();
    // Sets (or, with an empty text, drops) the annotation of the binding in `slot`.
    void annotate(size_t slot, std::string_view type_annotation);
    const VariableBinding* find_and_remember(Symbol name, NameSite& site) const;
    static uint64_t name_bit(Symbol name) { return uint64_t{1} << (name & 63); }
    // slot < bindings_.size(), by the slot's address against the end's: the count would
    // take a division by the binding's size on every remembered lookup.
    bool holds_slot(uint32_t slot) const {
        const auto at =
            reinterpret_cast<uintptr_t>(bindings_.data()) + size_t{slot} * sizeof(VariableBinding);
        return at < reinterpret_cast<uintptr_t>(bindings_.data() + bindings_.size());
    }
    // Whether `name` may be bound here: a lookup passes by most scopes of a
    // chain, and this one test lets it skip them without a search.
    bool may_bind(Symbol name) const { return (names_mask_ & name_bit(name)) != 0; }
    void index_slot(size_t slot);
    void unindex_from(size_t count);
    std::vector<size_t> listing_order() const;

    // In definition order.
    std::vector<VariableBinding> bindings_;
    // The slot and text of each annotated binding; empty in nearly every scope.
    std::vector<std::pair<uint32_t, std::string_view>> annotations_;
    // Empty while the scope is small; then slot + 1 by number, 0 where unbound.
    std::vector<uint32_t> slot_of_;
    // One bit per name bound here, chosen by its number's low six bits.
    uint64_t names_mask_ = 0;

    static inline Environment* live_head_ = nullptr;
    Environment* live_prev_ = nullptr;
    Environment* live_next_ = nullptr;
};

// A new scope inside `parent` (none for a root).
inline ScopePtr make_scope(ScopePtr parent = nullptr) {
    return ScopePtr(new Environment(std::move(parent)));
}

}  // namespace quorvel
