// Layer and model handles and the module registry: a handle keeps its object findable by id
// through its members, an id whose handles are all gone answers as unknown, and models built
// and dropped in a loop stay within a bounded address space; the Dense builder takes every
// known activation name and refuses any other.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai/ai_module.h"
#include "support/bounded_child.h"
#include "support/member_call.h"

namespace quorvel {
namespace {

using testing::call;

int64_t params_of(const Value& handle) {
    return handle.object_value()->at("params_count").int_value;
}

// The parameters of a model built from a handle that holds only the given id; -1 when
// Sequential refuses the handle, as it does one whose layer is gone.
int64_t params_through_id(const Value& ai, const Value& id) {
    const Value bare = Value::make_object({{"__module_id__", id}});
    try {
        return params_of(call(ai, "Sequential", {Value::make_array({bare})}));
    } catch (const RuntimeError&) {
        return -1;
    }
}

TEST(ModuleHandles, AnIdNamesItsLayerWhileAHandleHoldsIt) {
    const Value ai = create_ai_subsystem_module();
    Value layer = wrap_module(std::make_shared<Dense>(2, 3, true, ""));
    const Value id = layer.object_value()->at("__module_id__");
    Value copy = layer;
    layer = Value();
    EXPECT_EQ(params_through_id(ai, id), 9) << "a copy of the handle holds the layer";
    Value model = call(ai, "Sequential", {Value::make_array({copy})});
    copy = Value();
    EXPECT_EQ(params_through_id(ai, id), 9) << "a model holds its layers";
    model = Value();
    EXPECT_EQ(params_through_id(ai, id), -1) << "with every holder gone the id is unknown";
}

TEST(ModuleHandles, ModelsDroppedInALoopRunInBoundedAddressSpace) {
    if (testing::kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    }
    // 300 layers of 4 MB each: 1.2 GB if every one were kept, far beyond the bound.
    constexpr int kRounds = 300;
    constexpr size_t kHeadroomBytes = size_t{256} << 20;
    const std::string stopped = testing::run_in_bounded_child(kHeadroomBytes, [](const std::
                                                                                     function<
                                                                                         void()>&
                                                                                         bound) {
        const Value ai = create_ai_subsystem_module();
        bound();
        for (int i = 0; i < kRounds; ++i) {
            const Value layer = call(ai, "linear", {Value::make_int(1000), Value::make_int(1000)});
            call(ai, "Sequential", {Value::make_array({layer})});
        }
    });
    EXPECT_EQ(stopped, "");
}

TEST(ModuleHandles, DenseTakesOnlyKnownActivationNames) {
    const Value ai = create_ai_subsystem_module();
    const Value two = Value::make_int(2), three = Value::make_int(3);
    const auto text = [](const char* name) { return Value::make_string(name); };
    const char* const known[] = {"relu",    "ReLU",    "tanh",   "Tanh", "sigmoid", "Sigmoid",
                                 "softmax", "Softmax", "linear", "none", ""};
    for (const char* name : known) {
        for (const std::vector<Value>& args :
             {std::vector<Value>{two, text(name)}, std::vector<Value>{two, three, text(name)},
              std::vector<Value>{two, three, text(name), Value::make_bool(false)}}) {
            EXPECT_EQ(call(ai, "Dense", args).object_value()->at("$type").string_value(), "Dense")
                << name;
        }
    }
    const std::string list =
        " (known: \"relu\", \"ReLU\", \"tanh\", \"Tanh\", \"sigmoid\", \"Sigmoid\", "
        "\"softmax\", \"Softmax\", \"linear\", \"none\", \"\")";
    struct Case {
        std::vector<Value> args;
        std::string name;
    };
    const Case refused[] = {
        {{two, text("rleu")}, "rleu"},
        {{two, three, text("RELU")}, "RELU"},
        {{two, three, text("relu "), Value::make_bool(true)}, "relu "},
    };
    for (const Case& c : refused) {
        try {
            call(ai, "dense", c.args);
            ADD_FAILURE() << c.name;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.message, "Dense: unknown activation \"" + c.name + "\"" + list);
        }
    }
}

}  // namespace
}  // namespace quorvel
