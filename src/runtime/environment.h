// One scope of variables and its chain of parents. Lookups walk the chain from
// the innermost scope outwards with one hash lookup per scope.
#pragma once

#include <memory>
#include <utility>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/value.h"

namespace quorvel {

struct VariableBinding {
    Value value;
    bool is_mutable = false;
    std::string type_annotation;  // stored, never compared with the value
};

// FNV-1a: variable names are short, and an inline loop beats a library call.
inline size_t hash_name(std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h);
}

// A name with its hash computed once, so that a lookup along the whole chain
// hashes the name once rather than once per scope.
struct HashedName {
    explicit HashedName(std::string_view name) : text(name), hash(hash_name(name)) {}
    std::string_view text;
    size_t hash;
};

// Not noexcept on purpose: the standard library then keeps each key's hash in
// its node and compares hashes before bytes.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return hash_name(s); }
    size_t operator()(const HashedName& n) const noexcept { return n.hash; }
};

struct NameEqual {
    using is_transparent = void;
    static std::string_view text(std::string_view s) { return s; }
    static std::string_view text(const HashedName& n) { return n.text; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
        std::string_view x = text(a), y = text(b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != y[i]) return false;
        return true;
    }
};

// The refusal of an assignment to an immutable binding.
std::string immutable_assignment_message(const std::string& name);

class Environment : public std::enable_shared_from_this<Environment> {
public:
    explicit Environment(std::shared_ptr<Environment> parent = nullptr);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    std::optional<Value> get(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    bool is_mutable(const std::string& name) const;
    void define(const std::string& name, Value value, bool is_mutable,
                std::string type_annotation);
    bool assign(const std::string& name, Value value, std::string& error);
    // The binding that an assignment to `name` stores into: the nearest one, or
    // a new mutable global when no scope binds the name; null (with `error`
    // set) when the nearest one is immutable.
    VariableBinding* assignment_target(const HashedName& name, std::string& error);

    // The nearest binding of `name` along the chain, or null; the interpreter
    // reads and updates through it without copying an optional.
    const VariableBinding* find(const std::string& name) const { return find(HashedName(name)); }
    const VariableBinding* find(const HashedName& name) const;
    VariableBinding* find(const HashedName& name) {
        return const_cast<VariableBinding*>(std::as_const(*this).find(name));
    }

    // Every scope alive in the process, for an owner that must break the
    // cycles between scopes and the functions they hold (see
    // Interpreter::~Interpreter). Scopes are used by one thread at a time.
    template <typename Fn>
    static void for_each_live(Fn&& fn) {
        for (Environment* e = live_head_; e; e = e->live_next_) fn(*e);
    }

    std::shared_ptr<Environment> parent;
    std::unordered_map<std::string, VariableBinding, NameHash, NameEqual> bindings;

private:
    static inline Environment* live_head_ = nullptr;
    Environment* live_prev_ = nullptr;
    Environment* live_next_ = nullptr;
};

}  // namespace quorvel
