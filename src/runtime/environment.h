// One scope of variables and its chain of parents. Lookups walk the chain from
// the innermost scope outwards with one hash lookup per scope.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/value.h"

namespace quorvel {

struct VariableBinding {
    Value value;
    bool is_mutable = false;
    std::string type_annotation;  // stored, never compared with the value
};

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

    // The nearest binding of `name` along the chain, or null; the interpreter
    // reads through it without copying an optional.
    const VariableBinding* find(const std::string& name) const;

    // Every scope alive in the process, for an owner that must break the
    // cycles between scopes and the functions they hold (see
    // Interpreter::~Interpreter). Scopes are used by one thread at a time.
    template <typename Fn>
    static void for_each_live(Fn&& fn) {
        for (Environment* e = live_head_; e; e = e->live_next_) fn(*e);
    }

    std::shared_ptr<Environment> parent;
    std::unordered_map<std::string, VariableBinding> bindings;

private:
    static inline Environment* live_head_ = nullptr;
    Environment* live_prev_ = nullptr;
    Environment* live_next_ = nullptr;
};

}  // namespace quorvel
