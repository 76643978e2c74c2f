// The module manager: built-in names, the shared objects of the registry, the
// candidate order of resolution, and what a failed load leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "runtime/interpreter.h"
#include "stdlib/module.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Runs the module manager against real files in a scratch directory. A test writes .qv sources
// under the root, then resolves or loads them on behalf of an importer in that root, so relative
// names are looked up there. The engine collects the diagnostics of a failed load, and tests that
// run module code create an Interpreter on it and use the manager that interpreter gives. Members
// are initialised in the order they are declared: engine_ needs sources_, and root_ refers into
// scratch_, so neither pair may be swapped.
class ModuleManagerTest : public ::testing::Test {
protected:
  void write(const std::string& relative, const std::string& text) {
      scratch_.write(relative, text);
  }
    std::string importer() const { return (root_ / "main.qv").string(); }
    // fs::canonical throws when the file does not exist, so it may be asked only about files
    // already written.
    std::string canonical(const std::string& relative) const {
        return fs::canonical(root_ / relative).string();
    }

    SourceManager sources_;
    DiagnosticEngine engine_{sources_, false};
    testing::ScratchDir scratch_;
    const fs::path& root_ = scratch_.path();
};

TEST_F(ModuleManagerTest, BuiltinNames) {
    ModuleManager manager(engine_);
    struct Case {
        const char* name;
        bool builtin;
    };
    // At most one "std." is taken off, and the rest must equal a built-in name, case included. So
    // "std.std.io" leaves "std.io", which is no name, and "std." leaves nothing.
    const Case cases[] = {
        {"io", true},         {"std.io", true},   {"ai", true},      {"std.tensor", true},
        {"concurrency", true}, {"data", true},    {"std.", false},   {"std.std.io", false},
        {"IO", false},        {"stdio", false},   {"std", false},    {"", false},
        {"io.qv", false},     {"std.nosuch", false},
    };
    for (const Case& c : cases) EXPECT_EQ(manager.is_builtin(c.name), c.builtin) << c.name;
}

TEST_F(ModuleManagerTest, EveryBuiltinIsOneSharedObjectUnderBothNames) {
    ModuleManager manager(engine_);
    for (const char* name : {"io", "fs", "path", "string", "collections", "math", "json", "csv", "time",
                             "http", "process", "crypto", "regex", "random", "concurrency", "sys",
                             "data", "tensor", "ai"}) {
        const std::optional<Value> bare = manager.get_builtin_module(name);
        const std::optional<Value> prefixed = manager.get_builtin_module(std::string("std.") + name);
        ASSERT_TRUE(bare && prefixed) << name;
        EXPECT_EQ(bare->kind, Value::Kind::Object) << name;
        EXPECT_EQ(bare->object_value(), prefixed->object_value()) << name;
        EXPECT_EQ(bare->object_value(), manager.get_builtin_module(name)->object_value()) << name;
    }
    EXPECT_FALSE(manager.get_builtin_module("nosuch"));
    EXPECT_EQ(engine_.diagnostics.size(), 0u);
}

TEST_F(ModuleManagerTest, ClearCacheRebuildsBuiltinsAsNewObjects) {
    ModuleManager manager(engine_);
    const Value before = *manager.get_builtin_module("io");
    manager.clear_cache();
    // The first lookup after the clear uses the other name, so the rebuilt object has to be shared
    // between both names again.
    const Value after = *manager.get_builtin_module("std.io");
    EXPECT_NE(before.object_value(), after.object_value());
    EXPECT_EQ(after.object_value(), manager.get_builtin_module("io")->object_value());
}

TEST_F(ModuleManagerTest, SearchPathsAreAppendedOnce) {
    ModuleManager manager(engine_);
    const std::vector<std::string> defaults = {".", "./std", "./modules", "./quorvel_modules",
                                               "./packages", "./.quorvel/packages"};
    EXPECT_EQ(manager.search_paths(), defaults);
    manager.add_search_path("./packages");
    EXPECT_EQ(manager.search_paths(), defaults);
    manager.add_search_path("/opt/qv");
    EXPECT_EQ(manager.search_paths().size(), defaults.size() + 1);
    EXPECT_EQ(manager.search_paths().back(), "/opt/qv");
}

TEST_F(ModuleManagerTest, CandidateOrder) {
    // Four of the names have two candidates, so that their cases show which one wins: main.qv
    // before src/main.qv, side.qv before side/main.qv, src/lib.qv before lib.qv, and mod.qv before
    // main.qv.
    write("both/main.qv", "");
    write("both/src/main.qv", "");
    write("indexed/index.qv", "");
    write("side/main.qv", "");
    write("side.qv", "");
    write("pkg/src/lib.qv", "");
    write("pkg/lib.qv", "");
    write("moddir/mod.qv", "");
    write("moddir/main.qv", "");
    fs::create_directories(root_ / "emptydir");
    ModuleManager manager(engine_);
    struct Case {
        const char* name;
        const char* expected;  // relative to the root; empty: not found
    };
    const Case cases[] = {
        {"both", "both/main.qv"},     {"./indexed", "indexed/index.qv"}, {"side", "side.qv"},
        {"pkg", "pkg/src/lib.qv"},    {"moddir", "moddir/mod.qv"},       {"side.qv", "side.qv"},
        {"./both/src/main", "both/src/main.qv"}, {"./emptydir", ""},    {"./nosuch", ""},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> key = manager.resolve_module_path(c.name, importer());
        if (*c.expected == '\0') {
            EXPECT_FALSE(key) << c.name;
        } else {
            ASSERT_TRUE(key) << c.name;
            EXPECT_EQ(*key, canonical(c.expected)) << c.name;
        }
    }
    // A built-in resolves to no file; its key is the name itself.
    EXPECT_EQ(manager.resolve_module_path("std.io", importer()), "std.io");
}

TEST_F(ModuleManagerTest, FailedModuleIsNotCachedAndRunsAgain) {
    // The push comes before the division by zero, so the global log counts how often the module's
    // code was started.
    write("fails.qv", "push(log, 1)\nlet x = 1 / 0\n");
    Interpreter interpreter(engine_);
    interpreter.globals()->define("log", Value::make_array({}), false, "");
    interpreter.set_current_file(importer());
    ModuleManager& manager = interpreter.module_manager();
    EXPECT_FALSE(manager.load_module("fails", importer(), interpreter));
    // Another spelling of the same file. Had the failure been cached, this load would not run the
    // code and log would stay at one entry.
    EXPECT_FALSE(manager.load_module("./fails.qv", importer(), interpreter));
    EXPECT_EQ(interpreter.globals()->get("log")->array_value()->size(), 2u);
    // A failed load must leave the interpreter where it was, or later code would run in the scope
    // and file of the failed module.
    EXPECT_EQ(interpreter.current_scope(), interpreter.globals());
    EXPECT_EQ(interpreter.current_file(), importer());
    EXPECT_GE(engine_.error_count, 2u);
}

TEST_F(ModuleManagerTest, ModuleObjectHoldsTheModuleScopeWithoutDollarNames) {
    write("lib.qv", "let a = 1\nexport fn f() => a\nimport \"./$priv.qv\"\n");
    write("$priv.qv", "let hidden = true\n");
    Interpreter interpreter(engine_);
    std::optional<Value> module =
        interpreter.module_manager().load_module("lib", importer(), interpreter);
    ASSERT_TRUE(module) << engine_.render_to_string();
    std::vector<std::string> keys;
    for (const auto& entry : *module->object_value()) keys.push_back(entry.first);
    // a is there without export. The import is bound under its path, which starts with a dot and
    // not with a dollar sign, so it stays; it was written last but comes first, as the dot sorts
    // before the letters. hidden belongs to the inner module.
    EXPECT_EQ(keys, (std::vector<std::string>{"./$priv.qv", "a", "f"}));
    // A second import of the same file gives the cached object without running it.
    std::optional<Value> again =
        interpreter.module_manager().load_module(canonical("lib.qv"), "", interpreter);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->object_value(), module->object_value());
}

}  // namespace
}  // namespace quorvel
