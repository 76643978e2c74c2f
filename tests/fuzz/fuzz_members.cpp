// Fuzz target of the members' tables of what their arguments take: a fuzzed call of a member
// of a standard module with arguments of every kind (numbers of every size, NaN and the
// infinities, texts, Bools, nil, Arrays, Objects, nested values). A call the member's table
// refuses must be refused in the one form, "<member>: <argument> must be ..." or the count's
// "<member> takes ...", before the member runs; members of the modules that touch nothing
// outside the process also run with what their tables take, and may fail only with a
// RuntimeError.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"
#include "runtime/native_signature.h"
#include "stdlib/module.h"

namespace {

using quorvel::RuntimeError;
using quorvel::Value;

// The modules whose members touch no file, process, network, clock or terminal.
const std::set<std::string> kRunnable = {"string", "path", "math",   "collections",
                                         "json",   "csv",  "crypto", "regex"};

struct Member {
    std::string module;
    Value fn;
};

const std::vector<Member>& members() {
    static const std::vector<Member> all = [] {
        static quorvel::SourceManager sources;
        static quorvel::DiagnosticEngine engine(sources, false);
        static quorvel::ModuleManager manager(engine);
        std::vector<Member> out;
        for (std::string_view name : quorvel::ModuleManager::builtin_module_names()) {
            const std::optional<Value> module = manager.get_builtin_module(std::string(name));
            if (!module || module->kind != Value::Kind::Object) continue;
            for (const auto& [key, member] : *module->object_value())
                if (member.kind == Value::Kind::NativeFunction &&
                    member.native_function_value()->signature)
                    out.push_back({std::string(name), member});
        }
        return out;
    }();
    return all;
}

Value any_value(FuzzedDataProvider& input, int depth) {
    switch (input.ConsumeIntegralInRange<int>(0, 13)) {
        case 0:
            return Value::make_int(input.ConsumeIntegralInRange<int64_t>(-3, 8));
        case 1:
            return Value::make_int(input.ConsumeIntegral<int64_t>());
        case 2:
            return Value::make_float(input.ConsumeIntegralInRange<int>(-3, 8) * 0.5);
        case 3:
            return Value::make_float(input.ConsumeFloatingPoint<double>());
        case 4:
            return Value::make_float(std::numeric_limits<double>::quiet_NaN());
        case 5:
            return Value::make_float(input.ConsumeBool() ? INFINITY : -INFINITY);
        case 6:
            return Value::make_float(1e30);
        case 7:
            return Value::make_bool(input.ConsumeBool());
        case 8:
            return Value();
        case 9:
        case 10:
            return Value::make_string(input.ConsumeRandomLengthString(24));
        case 11: {
            std::vector<Value> items;
            const int n = depth > 2 ? 0 : input.ConsumeIntegralInRange<int>(0, 3);
            for (int i = 0; i < n; ++i) items.push_back(any_value(input, depth + 1));
            return Value::make_array(std::move(items));
        }
        default: {
            quorvel::ValueMap entries;
            const int n = depth > 2 ? 0 : input.ConsumeIntegralInRange<int>(0, 2);
            for (int i = 0; i < n; ++i)
                entries[input.ConsumeRandomLengthString(6)] = any_value(input, depth + 1);
            return Value::make_object(std::move(entries));
        }
    }
}

bool refused_in_form(const std::string& message, const std::string& member) {
    if (message.rfind(member, 0) != 0) return false;
    const std::string rest = message.substr(member.size());
    return rest.rfind(" takes ", 0) == 0 ||
           (rest.rfind(": ", 0) == 0 && rest.find(" must ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<Member>& all = members();
    if (all.empty()) __builtin_trap();
    const Member& member = all[input.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
    const quorvel::NativeFunctionObject& fn = *member.fn.native_function_value();
    std::vector<Value> args;
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, fn.signature->params.size() + 1);
    for (size_t i = 0; i < count; ++i) args.push_back(any_value(input, 0));

    bool refused = false;
    try {
        quorvel::check_arguments(*fn.signature, args, quorvel::SourceSpan{});
    } catch (const RuntimeError& e) {
        if (!refused_in_form(e.message, fn.signature->member)) __builtin_trap();
        refused = true;
    }
    if (!refused && !kRunnable.contains(member.module)) return 0;
    try {
        fn.call(args, quorvel::SourceSpan{});
        if (refused) __builtin_trap();  // the member ran what its table refuses
    } catch (const RuntimeError& e) {
        if (refused && e.message.rfind(fn.signature->member, 0) != 0) __builtin_trap();
    }
    return 0;
}
