// Environment: lookup along the chain, redefinition, shadowing, the immutable
// refusal and its message, and assignment that creates a global at the root.
#include <gtest/gtest.h>

#include "runtime/environment.h"

namespace quorvel {
namespace {

Value I(int64_t i) { return Value::make_int(i); }

TEST(Environment, UnboundName) {
    auto env = std::make_shared<Environment>();
    EXPECT_FALSE(env->get("x").has_value());
    EXPECT_FALSE(env->contains("x"));
    EXPECT_FALSE(env->is_mutable("x"));
}

TEST(Environment, RedefineReplacesWholeBinding) {
    auto env = std::make_shared<Environment>();
    env->define("x", I(1), false, "int");
    env->define("x", I(2), true, "");
    EXPECT_EQ(env->get("x")->int_value, 2);
    EXPECT_TRUE(env->is_mutable("x"));
    EXPECT_EQ(env->bindings.at("x").type_annotation, "");
}

TEST(Environment, AssignChangesNearestBindingOnly) {
    auto global = std::make_shared<Environment>();
    global->define("x", I(1), true, "");
    auto block = std::make_shared<Environment>(global);
    block->define("x", I(2), true, "");
    std::string error;
    EXPECT_TRUE(block->assign("x", I(3), error));
    EXPECT_EQ(block->get("x")->int_value, 3);
    EXPECT_EQ(global->get("x")->int_value, 1);
}

TEST(Environment, ImmutableOuterBindingStopsAssignment) {
    auto global = std::make_shared<Environment>();
    global->define("x", I(1), false, "");
    auto inner = std::make_shared<Environment>(std::make_shared<Environment>(global));
    std::string error;
    EXPECT_FALSE(inner->assign("x", I(5), error));
    EXPECT_EQ(error,
              "cannot reassign to immutable variable 'x' (use 'let mut x' to make it mutable)");
    EXPECT_EQ(global->get("x")->int_value, 1);
}

TEST(Environment, AssignUnboundCreatesMutableGlobal) {
    auto global = std::make_shared<Environment>();
    auto mid = std::make_shared<Environment>(global);
    auto deep = std::make_shared<Environment>(mid);
    std::string error;
    EXPECT_TRUE(deep->assign("y", I(7), error));
    EXPECT_EQ(global->bindings.count("y"), 1u);
    EXPECT_EQ(mid->bindings.count("y"), 0u);
    EXPECT_EQ(deep->bindings.count("y"), 0u);
    EXPECT_TRUE(global->is_mutable("y"));
    EXPECT_EQ(global->bindings.at("y").type_annotation, "");
    EXPECT_EQ(deep->get("y")->int_value, 7);
}

TEST(Environment, AnnotationIsKeptAndNeverChecked) {
    auto env = std::make_shared<Environment>();
    env->define("x", I(1), true, "int");
    std::string error;
    EXPECT_TRUE(env->assign("x", Value::make_string("s"), error));
    EXPECT_EQ(env->bindings.at("x").type_annotation, "int");
    EXPECT_EQ(env->get("x")->string_value(), "s");
}

}  // namespace
}  // namespace quorvel
