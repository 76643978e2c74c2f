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

std::string immutable_assignment_message(const std::string& name) {
    return "cannot reassign to immutable variable '" + name + "' (use 'let mut " + name +
           "' to make it mutable)";
}

const VariableBinding* Environment::find(const HashedName& name) const {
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
    VariableBinding& binding = bindings.try_emplace(name).first->second;
    binding.value = std::move(value);
    binding.is_mutable = is_mutable;
    binding.type_annotation = std::move(type_annotation);
}

bool Environment::assign(const std::string& name, Value value, std::string& error) {
    VariableBinding* binding = assignment_target(HashedName(name), error);
    if (!binding) return false;
    binding->value = std::move(value);
    return true;
}

VariableBinding* Environment::assignment_target(const HashedName& name, std::string& error) {
    Environment* scope = this;
    while (true) {
        auto found = scope->bindings.find(name);
        if (found != scope->bindings.end()) {
            if (found->second.is_mutable) return &found->second;
            error = immutable_assignment_message(std::string(name.text));
            return nullptr;
        }
        if (!scope->parent) break;
        scope = scope->parent.get();
    }
    auto created = scope->bindings.emplace(std::string(name.text), VariableBinding{Value(), true, ""});
    return &created.first->second;
}

}  // namespace quorvel
