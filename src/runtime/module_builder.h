// A small builder for the entry map of a module object (or of any script
// object made of native functions): functions, aliases sharing the target's
// function object, and data members; and the safe argument read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// Argument i, or Nil when the call passed fewer: a caller that skipped the
// arity check still reads neutral values instead of past the vector.
inline const Value& arg(const std::vector<Value>& args, size_t i) {
    static const Value nil;
    return i < args.size() ? args[i] : nil;
}

class ModuleBuilder {
  public:
    ModuleBuilder& fn(const std::string& name, int arity, NativeFn callable) {
        entries_[name] = Value::make_native_fn(name, arity, std::move(callable));
        return *this;
    }
    // A second key holding a copy of the target's value: one function object, one name.
    ModuleBuilder& alias(const std::string& key, const std::string& target) {
        // Copied first: adding the key may move the entry it copies.
        Value same = entries_.at(target);
        entries_[key] = std::move(same);
        return *this;
    }
    ModuleBuilder& data(const std::string& key, Value value) {
        entries_[key] = std::move(value);
        return *this;
    }
    Value build() { return Value::make_object(std::move(entries_)); }

  private:
    ValueMap entries_;
};

}  // namespace quorvel
