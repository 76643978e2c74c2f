// Environment: lookup along the chain, redefinition, shadowing, the immutable
// refusal and its message, assignment that creates a global at the root, and
// scopes on both sides of the size where lookups switch from scan to table.
#include <gtest/gtest.h>

#include <map>

#include "runtime/environment.h"

namespace quorvel {
namespace {

Value I(int64_t i) { return Value::make_int(i); }

// "v" and the number, appended rather than added (which GCC 12 warns about wrongly).
std::string name_of(size_t i) {
    std::string name = "v";
    name += std::to_string(i);
    return name;
}

TEST(Environment, UnboundName) {
    auto env = make_scope();
    EXPECT_FALSE(env->get("x").has_value());
    EXPECT_FALSE(env->contains("x"));
    EXPECT_FALSE(env->is_mutable("x"));
}

TEST(Environment, RedefineReplacesWholeBinding) {
    auto env = make_scope();
    env->define("x", I(1), false, "int");
    env->define("x", I(2), true, "");
    EXPECT_EQ(env->get("x")->int_value, 2);
    EXPECT_TRUE(env->is_mutable("x"));
    EXPECT_EQ(env->annotation_of("x"), "");
}

TEST(Environment, AssignChangesNearestBindingOnly) {
    auto global = make_scope();
    global->define("x", I(1), true, "");
    auto block = make_scope(global);
    block->define("x", I(2), true, "");
    std::string error;
    EXPECT_TRUE(block->assign("x", I(3), error));
    EXPECT_EQ(block->get("x")->int_value, 3);
    EXPECT_EQ(global->get("x")->int_value, 1);
}

TEST(Environment, ImmutableOuterBindingStopsAssignment) {
    auto global = make_scope();
    global->define("x", I(1), false, "");
    auto inner = make_scope(make_scope(global));
    std::string error;
    EXPECT_FALSE(inner->assign("x", I(5), error));
    EXPECT_EQ(error,
              "cannot reassign to immutable variable 'x' (use 'let mut x' to make it mutable)");
    EXPECT_EQ(global->get("x")->int_value, 1);
}

TEST(Environment, AssignUnboundCreatesMutableGlobal) {
    auto global = make_scope();
    auto mid = make_scope(global);
    auto deep = make_scope(mid);
    std::string error;
    EXPECT_TRUE(deep->assign("y", I(7), error));
    EXPECT_EQ(global->find_local("y") != nullptr, true);
    EXPECT_EQ(mid->find_local("y") != nullptr, false);
    EXPECT_EQ(deep->find_local("y") != nullptr, false);
    EXPECT_TRUE(global->is_mutable("y"));
    EXPECT_EQ(global->annotation_of("y"), "");
    EXPECT_EQ(deep->get("y")->int_value, 7);
}

TEST(Environment, AnnotationIsKeptAndNeverChecked) {
    auto env = make_scope();
    env->define("x", I(1), true, "int");
    std::string error;
    EXPECT_TRUE(env->assign("x", Value::make_string("s"), error));
    EXPECT_EQ(env->annotation_of("x"), "int");
    EXPECT_EQ(env->get("x")->string_value(), "s");
}

// Sizes around kScanLimit: every name is found in its own scope, shadows the
// parent's, keeps its redefinition, and is listed once; cleared scopes start over.
TEST(Environment, ScopesOfEverySizeFindListAndClear) {
    for (size_t count : {size_t{0}, size_t{1}, kScanLimit, kScanLimit + 1, 4 * kScanLimit}) {
        SCOPED_TRACE(count);
        auto parent = make_scope();
        auto scope = make_scope(parent);
        for (size_t i = 0; i < count; ++i) {
            std::string name = name_of(i);
            parent->define(name, I(-1), false, "");
            scope->define(name, I(0), false, "");
        }
        for (size_t i = 0; i < count; i += 2) scope->define(name_of(i), I(int64_t(i)), true, "");
        parent->define("outer", I(99), false, "");
        EXPECT_EQ(scope->binding_count(), count);
        std::map<std::string, int64_t> listed;
        scope->for_each_binding([&](const std::string& name, const VariableBinding& binding) {
            EXPECT_TRUE(listed.emplace(name, binding.value.int_value).second) << name;
            EXPECT_EQ(binding.is_mutable, name.size() > 1 && std::stoul(name.substr(1)) % 2 == 0);
        });
        EXPECT_EQ(listed.size(), count);
        for (size_t i = 0; i < count; ++i) {
            std::string name = name_of(i);
            ASSERT_NE(scope->find_local(name), nullptr) << name;
            EXPECT_EQ(scope->get(name)->int_value, i % 2 == 0 ? int64_t(i) : 0) << name;
            EXPECT_EQ(listed[name], scope->get(name)->int_value) << name;
        }
        EXPECT_EQ(scope->find_local("outer"), nullptr);
        EXPECT_EQ(scope->get("outer")->int_value, 99);
        EXPECT_FALSE(scope->contains("never_defined_anywhere"));

        scope->clear_bindings();
        EXPECT_EQ(scope->binding_count(), 0u);
        EXPECT_EQ(scope->find_local("v0"), nullptr);
        EXPECT_EQ(scope->get("outer")->int_value, 99);
        scope->define("fresh", I(5), false, "");
        EXPECT_EQ(scope->get("fresh")->int_value, 5);
        EXPECT_EQ(parent->find_local("fresh"), nullptr);
    }
}

// A body's bindings stacked above a scope's own and dropped back to a mark: the scope answers
// as it did at the mark, on both sides of the size where lookups switch from scan to table.
TEST(Environment, DropToAMarkForgetsWhatCameAfterIt) {
    for (size_t base : {size_t{0}, size_t{1}, kScanLimit - 1, kScanLimit, 4 * kScanLimit}) {
        for (size_t added : {size_t{1}, size_t{2}, kScanLimit + 1}) {
            SCOPED_TRACE(std::to_string(base) + " + " + std::to_string(added));
            auto parent = make_scope();
            auto scope = make_scope(parent);
            for (size_t i = 0; i < base; ++i) scope->define(name_of(i), I(int64_t(i)), false, "");
            parent->define("w0", I(-1), false, "");
            const Environment::Mark mark = scope->mark();
            for (size_t i = 0; i < added; ++i)
                scope->define("w" + std::to_string(i), I(100), true, i % 2 ? "Int" : "");
            scope->drop_to(mark);
            EXPECT_EQ(scope->binding_count(), base);
            for (size_t i = 0; i < base; ++i)
                EXPECT_EQ(scope->get(name_of(i))->int_value, int64_t(i));
            for (size_t i = 0; i < added; ++i) {
                std::string name = "w" + std::to_string(i);
                EXPECT_EQ(scope->find_local(name), nullptr) << name;
                EXPECT_TRUE(scope->annotation_of(name).empty()) << name;
            }
            EXPECT_EQ(scope->get("w0")->int_value, -1);
            // The slots given up are taken afresh, without the annotations they had.
            scope->define("u0", I(6), false, "");
            scope->define("u1", I(7), false, "");
            EXPECT_EQ(scope->get("u1")->int_value, 7);
            EXPECT_TRUE(scope->annotation_of("u1").empty());
            EXPECT_EQ(scope->binding_count(), base + 2);
        }
    }
}

// One site looked up after each change along a chain of three scopes: it must
// answer what a full search answers, whatever it remembered.
TEST(Environment, ASiteAnswersAsASearchWhileScopesChange) {
    auto global = make_scope();
    auto middle = make_scope(global);
    auto inner = make_scope(middle);
    const Symbol x = intern_symbol("site_x");
    const struct {
        Environment* scope;  // where the step defines x (null: none)
        bool clear_middle;
        int64_t defined;
        int64_t expected;  // -1: unbound
    } steps[] = {
        {nullptr, false, 0, -1},     {global.get(), false, 1, 1}, {nullptr, false, 0, 1},
        {middle.get(), false, 2, 2}, {nullptr, true, 0, 1},       {inner.get(), false, 3, 3},
        {global.get(), false, 4, 3}, {middle.get(), false, 5, 3},
    };
    NameSite site;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].clear_middle) middle->clear_bindings();
        // Other names first, so that x's slot moves between the steps.
        if (steps[i].scope) {
            steps[i].scope->define(intern_symbol(name_of(i)), I(-9), true);
            steps[i].scope->define(x, I(steps[i].defined), true);
        }
        const VariableBinding* found = inner->find(x, site);
        EXPECT_EQ(found, inner->find(x));
        EXPECT_EQ(found ? static_cast<int64_t>(found->value.int_value) : -1, steps[i].expected);
    }
}

}  // namespace
}  // namespace quorvel
