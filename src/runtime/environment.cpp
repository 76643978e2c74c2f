// Environment: lookup along the chain, definition in one scope, and assignment
// that stops at the nearest binding or creates a global at the root.
#include "runtime/environment.h"

namespace quorvel {

Environment::Environment(std::shared_ptr<Environment> parent) : parent(std::move(parent)) {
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

const VariableBinding* Environment::find(const std::string& name) const {
    for (const Environment* scope = this; scope; scope = scope->parent.get()) {
        auto found = scope->bindings.find(name);
        if (found != scope->bindings.end()) return &found->second;
    }
    return nullptr;
}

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
    VariableBinding& binding = bindings[name];
    binding.value = std::move(value);
    binding.is_mutable = is_mutable;
    binding.type_annotation = std::move(type_annotation);
}

bool Environment::assign(const std::string& name, Value value, std::string& error) {
    Environment* scope = this;
    while (true) {
        auto found = scope->bindings.find(name);
        if (found != scope->bindings.end()) {
            if (!found->second.is_mutable) {
                error = "cannot reassign to immutable variable '" + name + "' (use 'let mut " +
                        name + "' to make it mutable)";
                return false;
            }
            found->second.value = std::move(value);
            return true;
        }
        if (!scope->parent) break;
        scope = scope->parent.get();
    }
    scope->bindings.emplace(name, VariableBinding{std::move(value), true, ""});
    return true;
}

}  // namespace quorvel
