// A small builder for the entry map of a module object (or of any script
// object made of native functions): functions with what their arguments take,
// aliases running the target's body under their own name, and data members; the safe
// argument read and the check of texts bound for the operating system.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/argument_readers.h"
#include "runtime/native_signature.h"
#include "runtime/value.h"

namespace quorvel {

// Argument i, or Nil when the call passed fewer: a caller that skipped the
// arity check still reads neutral values instead of past the vector.
inline const Value& arg(const std::vector<Value>& args, size_t i) {
    static const Value nil;
    return i < args.size() ? args[i] : nil;
}

// The operating system reads paths, commands and variable names as C strings, which end at
// the first NUL byte: such a text would name something other than what the script wrote.
inline bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The text of `v` (empty for a non-String) for the operating system; a text holding a NUL
// byte fails with "<member>: <what> holds a NUL byte" before anything is touched.
inline const std::string& system_text(const Value& v, std::string_view member,
                                      std::string_view what, const SourceSpan& span) {
    const std::string& text = v.string_value();
    if (holds_nul(text))
        throw refusal_at(std::string(member) + ": " + std::string(what) + " holds a NUL byte",
                         span);
    return text;
}

class ModuleBuilder {
  public:
    // `module` names the members in their refusals: "string" gives "string.split: ...".
    explicit ModuleBuilder(std::string module = "") : module_(std::move(module)) {}

    // A member and what each of its argument positions takes; the positions are checked
    // before `callable` runs.
    ModuleBuilder& fn(const std::string& name, ArgumentList params, NativeFn callable) {
        const std::string member = module_.empty() ? name : module_ + "." + name;
        entries_[name] = make_checked_native(name, member, std::move(params), std::move(callable));
        return *this;
    }
    // A second key for the target's function: the same body under the target's name, whose
    // refusals name the key as the script called it ("tensor.tensor: shape must ...").
    ModuleBuilder& alias(const std::string& key, const std::string& target) {
        // Made first: adding the key may move the entry it copies.
        Value same = make_alias_native(entries_.at(target), key);
        entries_[key] = std::move(same);
        return *this;
    }
    ModuleBuilder& data(const std::string& key, Value value) {
        entries_[key] = std::move(value);
        return *this;
    }
    Value build() { return Value::make_object(std::move(entries_)); }

  private:
    std::string module_;
    ValueMap entries_;
};

}  // namespace quorvel
