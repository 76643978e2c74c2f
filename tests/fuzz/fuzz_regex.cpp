// Fuzz target of the regex module: a fuzzed pattern, replacement and text go through test,
// match, find_all and replace. Each call returns or fails with a "regex error: " (the limits
// end every runaway search), and the members agree: test is whether match finds something, the
// match and every found text lie in the text, and replace without a match keeps the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_script_values.h"
#include "stdlib/module.h"

namespace {

using quorvel::RuntimeError;
using quorvel::Value;

const Value& regex_module() {
    static const Value module = quorvel::ModuleManager::create_regex_module();
    return module;
}

// The member's result, or nil when it failed with a regex error; any other failure traps.
Value call_or_nil(const char* member, const std::vector<Value>& args, bool& failed) {
    try {
        return fuzz_values::call(regex_module(), member, args);
    } catch (const RuntimeError& e) {
        if (e.message.rfind("regex error: ", 0) != 0) __builtin_trap();
        failed = true;
        return Value();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string pattern = input.ConsumeRandomLengthString(256);
    const std::string replacement = input.ConsumeRandomLengthString(32);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const Value p = Value::make_string(pattern);
    const Value t = Value::make_string(text);

    bool failed = false;
    const Value tested = call_or_nil("test", {p, t}, failed);
    if (failed) return 0;  // a pattern that does not compile, or a search past the limits
    const Value matched = call_or_nil("match", {p, t}, failed);
    const Value all = call_or_nil("find_all", {p, t}, failed);
    const Value replaced = call_or_nil("replace", {p, Value::make_string(replacement), t}, failed);
    if (failed) return 0;
    if (tested.bool_value != (matched.kind == Value::Kind::Array)) __builtin_trap();
    if (tested.bool_value) {
        const std::string& whole = matched.array_value()->at(0).string_value();
        if (text.find(whole) == std::string::npos) __builtin_trap();
        if (all.array_value()->empty() || all.array_value()->at(0).string_value() != whole)
            __builtin_trap();
    } else {
        if (!all.array_value()->empty() || replaced.string_value() != text) __builtin_trap();
    }
    for (const Value& v : *all.array_value())
        if (text.find(v.string_value()) == std::string::npos) __builtin_trap();
    return 0;
}
