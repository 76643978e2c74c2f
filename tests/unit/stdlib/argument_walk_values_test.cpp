// The walk over the members of the values that the tensor, ai and data modules make: a tensor,
// a layer, a model handle and a model's own object, a dataset, a loader, a frame, a column and a
// data array, one of each. Every member must carry its table of what its arguments take, and
// every argument position gets every kind of value: one it does not take is refused in the one
// form "<member>: <argument> must be ...", one it takes is answered without a crash (and a
// refusal the body adds names the member too). Members that write files or train get only the
// values they refuse, which the check turns away before the body runs.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ai/ai_dataset.h"
#include "ai/ai_model.h"
#include "data/column.h"
#include "data/data_array.h"
#include "data/data_frame.h"
#include "runtime/native_signature.h"
#include "stdlib/module.h"
#include "stdlib/module_call.h"

namespace quorvel {
namespace {

using testing::arr;
using testing::call_member;
using testing::num;

// Members that write files or train when they run: walked with refusals only.
const std::set<std::string> kWithEffects = {"save", "fit"};

// Positions that take every kind: a model object's add, kept as a no-op.
const std::set<std::string> kAnythingPositions = {"add layer"};

std::vector<Value> every_kind() {
    const double inf = std::numeric_limits<double>::infinity();
    return {
        Value::make_int(2),
        Value::make_float(2.0),
        Value::make_float(2.5),
        Value::make_float(std::numeric_limits<double>::quiet_NaN()),
        Value::make_float(inf),
        Value::make_int(-3),
        Value::make_float(1e30),
        Value::make_string("2"),
        Value::make_string(""),
        Value::make_bool(true),
        Value(),
        Value::make_array({Value::make_int(1)}),
        Value::make_object({}),
    };
}

bool takes(const ArgumentRule& rule, const Value& v) {
    try {
        check_arguments(NativeSignature{"m", {rule}}, {v}, SourceSpan{});
    } catch (const RuntimeError&) {
        return false;
    }
    return true;
}

// A value the position takes, for the positions before the one walked.
Value taken_value(const ArgumentRule& rule) {
    for (const Value& v : every_kind())
        if (takes(rule, v)) return v;
    ADD_FAILURE() << "no sample is taken by " << rule.name;
    return Value();
}

std::string message_of(const NativeFunctionObject& fn, const std::vector<Value>& args) {
    try {
        fn.fn(args, SourceSpan{});
    } catch (const RuntimeError& e) {
        return e.message;
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Walks every member of `object`, `shown` naming it in the test's messages; returns the count of
// positions walked.
size_t walk_members(const std::string& shown, const Value& object) {
    size_t positions = 0;
    EXPECT_EQ(object.kind, Value::Kind::Object) << shown;
    if (object.kind != Value::Kind::Object) return 0;
    for (const auto& [key, member] : *object.object_value()) {
        if (member.kind != Value::Kind::NativeFunction) continue;
        const NativeFunctionObject& fn = *member.native_function_value();
        const std::string who = shown + "." + key;
        if (!fn.signature) {
            ADD_FAILURE() << who << " has no table of what its arguments take";
            continue;
        }
        const NativeSignature& signature = *fn.signature;
        for (size_t i = 0; i < signature.params.size(); ++i) {
            const ArgumentRule& rule = signature.params[i];
            const std::string position = signature.member + " " + std::string(rule.name);
            if (rule.kinds == kTakesAnything) {
                EXPECT_TRUE(kAnythingPositions.contains(position)) << who << " takes anything";
                continue;
            }
            ++positions;
            for (const Value& sample : every_kind()) {
                const bool taken = takes(rule, sample);
                if (taken && kWithEffects.contains(key)) continue;
                std::vector<Value> args;
                for (size_t j = 0; j < i; ++j) args.push_back(taken_value(signature.params[j]));
                args.push_back(sample);
                for (size_t j = i + 1; j < signature.required(); ++j)
                    args.push_back(taken_value(signature.params[j]));
                const std::string message = message_of(fn, args);
                const std::string form = signature.member + ": " + std::string(rule.name);
                if (taken) {
                    if (message.find(" must ") != std::string::npos) {
                        EXPECT_EQ(message.rfind(signature.member + ": ", 0), 0u)
                            << who << " given " << sample.inspect() << ": " << message;
                    }
                } else {
                    // A repeated position names its element: "get: index[0] must be".
                    const bool in_form = message.rfind(form, 0) == 0 &&
                                         (message.substr(form.size()).starts_with(" must be ") ||
                                          (message.substr(form.size()).starts_with("[") &&
                                           message.find("] must be ") != std::string::npos));
                    EXPECT_TRUE(in_form) << who << " " << rule.name << " given " << sample.inspect()
                                         << ": " << (message.empty() ? "taken" : message);
                }
            }
        }
    }
    return positions;
}

TEST(ArgumentWalkValues, EveryMemberOfEveryValueTheModulesMake) {
    const Value tensor_module = ModuleManager::create_tensor_module();
    const Value ai_module = ModuleManager::create_ai_module();
    const Value data_module = ModuleManager::create_data_module();
    const Value dataset =
        Dataset::from_rows({"x", "y"}, {{num(1), num(2)}, {num(3), num(4)}}).to_value();
    Sequential model_object;
    const std::pair<std::string, Value> values[] = {
        {"tensor", call_member(tensor_module, "create",
                               {arr({arr({num(1), num(2)}), arr({num(3), num(4)})})})},
        {"layer", call_member(ai_module, "Dense", {num(2), num(2)})},
        {"model", call_member(ai_module, "linear", {num(1), num(1)})},
        {"model object", model_object.to_value()},
        {"dataset", dataset},
        {"loader", call_member(data_module, "dataloader", {dataset, num(1)})},
        {"frame", DataFrame({"x", "y"}, {{num(1), num(2)}, {num(3), num(4)}}).to_value()},
        {"column", Column("x", DataKind::Int64, {num(1), num(2)}).to_value()},
        {"data array", call_member(data_module, "array", {arr({num(1), num(2)})})},
    };
    size_t positions = 0;
    for (const auto& [shown, value] : values) {
        const size_t before = positions;
        positions += walk_members(shown, value);
        // Each value has members; the tensor, the model and the frame have arguments to walk.
        if (shown == "tensor" || shown == "model" || shown == "frame")
            EXPECT_GT(positions, before) << shown;
    }
    EXPECT_GT(positions, 30u);
}

}  // namespace
}  // namespace quorvel
