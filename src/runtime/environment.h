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
    explicit Environment(std::shared_ptr<Environment> parent = nullptr)
        : parent(std::move(parent)) {}

    std::optional<Value> get(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    bool is_mutable(const std::string& name) const;
    void define(const std::string& name, Value value, bool is_mutable,
                std::string type_annotation);
    bool assign(const std::string& name, Value value, std::string& error);

    // The nearest binding of `name` along the chain, or null; the interpreter
    // reads through it without copying an optional.
    const VariableBinding* find(const std::string& name) const;

    std::shared_ptr<Environment> parent;
    std::unordered_map<std::string, VariableBinding> bindings;
};

}  // namespace quorvel
