// The path module's textual rules, as one table of calls and results.
#include <gtest/gtest.h>

#include "stdlib/module.h"
#include "support/member_call.h"

namespace quorvel {
namespace {

using testing::call;

// Checks the path module by calling its members on literal strings. One table holds results and a
// second one holds refusal messages, both in the same row type, and a last test covers the Bool
// answers, the separator and the alias. The expected results follow from the text alone; the paths
// in the rows need not exist.
Value str(const char* s) {
    return Value::make_string(s);
}

// expected is the returned String in the first table and the message of the RuntimeError in the
// second.
struct PathCase {
    const char* member;
    std::vector<Value> args;
    std::string expected;
};

TEST(PathModule, Table) {
    const Value module = ModuleManager::create_path_module();
    // join starts over at an absolute piece, so "a", "/b", "c" gives "/b/c", and an empty last
    // piece leaves a slash at the end; it does not normalize. dirname drops the last part with the
    // slashes before it, but a path of slashes stays as it is. For extname a leading dot starts no
    // extension, so ".bashrc" has none. normalize cancels a part with the ".." after it and keeps
    // the slash, so "foo/./bar/.." gives "foo/"; at the root ".." is dropped, while at the start
    // of a relative path it stays.
    const PathCase cases[] = {
        {"join", {str("a"), str("b"), str("c")}, "a/b/c"},
        {"join", {str("a/"), str("b")}, "a/b"},
        {"join", {str("a"), str("/b"), str("c")}, "/b/c"},
        {"join", {str(""), str("b")}, "b"},
        {"join", {}, ""},
        {"join", {str("a"), str("")}, "a/"},
        {"join", {str(""), str("")}, ""},
        {"join", {str("a//"), str("./b")}, "a//./b"},
        {"dirname", {str("a/b/c")}, "a/b"},
        {"dirname", {str("/a")}, "/"},
        {"dirname", {str("//a")}, "/"},
        {"dirname", {str("a/b/")}, "a/b"},
        {"dirname", {str("a//b")}, "a"},
        {"dirname", {str("/x//y/")}, "/x//y"},
        {"dirname", {str("/")}, "/"},
        {"dirname", {str("///")}, "///"},
        {"dirname", {str("file.txt")}, ""},
        {"dirname", {str("..")}, ""},
        {"basename", {str("a/b")}, "b"},
        {"basename", {str("/b")}, "b"},
        {"basename", {str("a/b/")}, ""},
        {"basename", {str("/")}, ""},
        {"basename", {str(".")}, "."},
        {"basename", {str("..")}, ".."},
        {"extname", {str("a/b.txt")}, ".txt"},
        {"extname", {str("x.tar.gz")}, ".gz"},
        {"extname", {str(".bashrc")}, ""},
        {"extname", {str("dir.d/")}, ""},
        {"extname", {str("a.")}, "."},
        {"extname", {str("...")}, "."},
        {"extname", {str("..")}, ""},
        {"extension", {str("a.b.c")}, ".c"},
        {"normalize", {str("foo/./bar/..")}, "foo/"},
        {"normalize", {str("foo/.///bar/../")}, "foo/"},
        {"normalize", {str("a/../b")}, "b"},
        {"normalize", {str("a/..")}, "."},
        {"normalize", {str("./")}, "."},
        {"normalize", {str(".")}, "."},
        {"normalize", {str("/../a")}, "/a"},
        {"normalize", {str("/..")}, "/"},
        {"normalize", {str("../a")}, "../a"},
        {"normalize", {str("a/b/../../..")}, ".."},
        {"normalize", {str("../")}, ".."},
        {"normalize", {str("a//b")}, "a/b"},
        {"normalize", {str("//a")}, "/a"},
        {"normalize", {str("a/b/.")}, "a/b/"},
        {"normalize", {str("a/b/./../c")}, "a/c"},
        {"normalize", {str("")}, ""},
        {"normalize", {str("a/b/")}, "a/b/"},
    };
    for (const PathCase& c : cases) {
        // The join row without pieces has no first argument to show; reading args[0] there would
        // be out of bounds.
        std::string shown = c.args.empty() ? "" : c.args[0].inspect();
        Value result = call(module, c.member, c.args);
        EXPECT_EQ(result.kind, Value::Kind::String) << c.member << " " << shown;
        EXPECT_EQ(result.string_value(), c.expected) << c.member << " " << shown;
    }
}

// A piece of another kind is refused, never joined or read as the empty path.
TEST(PathModule, RefusesWhatIsNotAPath) {
    const Value module = ModuleManager::create_path_module();
    const PathCase cases[] = {
        {"join", {str("a"), Value::make_int(7)}, "path.join: pieces[1] must be a String (got 7)"},
        {"join", {Value()}, "path.join: pieces[0] must be a String (got nil)"},
        {"dirname", {Value::make_int(42)}, "path.dirname: path must be a String (got 42)"},
        {"extension", {Value::make_array({})}, "path.extension: path must be a String (got Array)"},
        {"extname", {Value::make_array({})}, "path.extname: path must be a String (got Array)"},
        {"is_absolute",
         {Value::make_bool(true)},
         "path.is_absolute: path must be a String (got Bool true)"},
    };
    for (const PathCase& c : cases) {
        try {
            call(module, c.member, c.args);
            // Reached only when the call returned instead of throwing; without it such a row would
            // pass unnoticed. It does not end the loop. args[0] exists in all rows of this table.
            ADD_FAILURE() << c.member << " took " << c.args[0].inspect();
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.message, c.expected);
        }
    }
}

TEST(PathModule, IsAbsoluteAndDataMembers) {
    const Value module = ModuleManager::create_path_module();
    const std::pair<Value, bool> cases[] = {
        {str(""), false},
        {str("a/b"), false},
        {str("//x"), true},
        {str("/"), true},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(call(module, "is_absolute", {path}).bool_value, expected) << path.inspect();
    }
    EXPECT_EQ(module.object_value()->at("separator").string_value(), "/");
    // The alias is an object of its own, so that its refusals name it, under extname's name,
    // and still the same function to `==`.
    EXPECT_NE(module.object_value()->at("extension").native_function_value(),
              module.object_value()->at("extname").native_function_value());
    EXPECT_EQ(module.object_value()->at("extension").native_function_value()->name, "extname");
    EXPECT_TRUE(module.object_value()->at("extension") == module.object_value()->at("extname"));
    // Seven functions and the separator; a member added to the module has to be counted here.
    EXPECT_EQ(module.object_value()->size(), 8u);
}

}  // namespace
}  // namespace quorvel
