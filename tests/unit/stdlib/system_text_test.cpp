// Texts bound for the operating system: a path, command or variable name holding a NUL byte
// is refused by every fs member and by process.exec and process.env, naming the member, and
// nothing on disk changes; fs writes refuse a text that is not a String before opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stdlib/module.h"
#include "stdlib/module_call.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace fsys = std::filesystem;

// Every entry under the folder with its content (empty for a directory).
std::map<std::string, std::string> snapshot(const fsys::path& root) {
    // The map is sorted by relative path, so two snapshots compare equal whatever order the
    // directory walk took. An added, removed or rewritten file makes them differ.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fsys::recursive_directory_iterator(root)) {
        const std::string rel = fsys::relative(entry.path(), root).string();
        entries[rel] = entry.is_regular_file() ? read_text(entry.path()) : "";
    }
    return entries;
}

// The arguments and the message are std::string rather than C strings, since an argument has to
// carry bytes beyond a NUL.
struct Refusal {
    const char* module;
    const char* member;
    std::vector<std::string> args;  // "@/" stands for the scratch folder
    std::string message;
};

// Each test gets its own folder holding two files, so a snapshot starts with three entries: dir,
// dir/inner and keep. The folder goes away with the fixture object.
class SystemTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_.write("keep", "kept text");
        scratch_.write("dir/inner", "inner text");
    }
    Value argument(std::string text) const {
        // The root ends in a slash because the replacement also consumes the slash of "@/".
        const std::string root = scratch_.path().string() + "/";
        // The search goes by the string's length and passes over NUL bytes, so in "touch @/made\0;
        // rm -f @/keep" the second mark is expanded as well.
        for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at))
            text.replace(at, 2, root);
        return str(text);
    }
    ScratchDir scratch_;
};

TEST_F(SystemTextTest, NulBytesAreRefusedAndNothingIsTouched) {
    using namespace std::string_literals;
    const Value fs = ModuleManager::create_fs_module();
    const Value process = ModuleManager::create_process_module();
    // The s suffix builds the string from the literal's full length; without it the text would end
    // at the NUL. Cut there, this path would name the existing file keep, so a member that dropped
    // the tail would act on a real file.
    const std::string keep = "@/keep\0.bak"s;
    // Many rows are chosen so that the text before the NUL is usable by itself: the exec row would
    // create made, and the remove rows would delete keep or dir. copy and move appear twice, with
    // the NUL once in the source and once in the destination.
    const Refusal cases[] = {
        {"fs", "read_text", {keep}, "fs.read_text: path holds a NUL byte"},
        {"fs", "write_text", {keep, "new"}, "fs.write_text: path holds a NUL byte"},
        {"fs", "write_file", {keep, "new"}, "fs.write_file: path holds a NUL byte"},
        {"fs", "append_text", {keep, "new"}, "fs.append_text: path holds a NUL byte"},
        {"fs", "exists", {keep}, "fs.exists: path holds a NUL byte"},
        {"fs", "is_file", {keep}, "fs.is_file: path holds a NUL byte"},
        {"fs", "is_dir", {"@/dir\0x"s}, "fs.is_dir: path holds a NUL byte"},
        {"fs", "list", {"@/dir\0x"s}, "fs.list: path holds a NUL byte"},
        {"fs", "make_dir", {"@/made\0x"s}, "fs.make_dir: path holds a NUL byte"},
        {"fs", "remove", {"@/keep\0.tmp"s}, "fs.remove: path holds a NUL byte"},
        {"fs", "delete_file", {"@/keep\0.tmp"s}, "fs.delete_file: path holds a NUL byte"},
        {"fs", "remove_dir", {"@/dir\0.tmp"s}, "fs.remove_dir: path holds a NUL byte"},
        {"fs", "copy", {"@/keep", "@/copy\0x"s}, "fs.copy: path holds a NUL byte"},
        {"fs", "copy", {keep, "@/copy"}, "fs.copy: path holds a NUL byte"},
        {"fs", "move", {keep, "@/moved"}, "fs.move: path holds a NUL byte"},
        {"fs", "move", {"@/keep", "@/moved\0x"s}, "fs.move: path holds a NUL byte"},
        {"fs", "size", {keep}, "fs.size: path holds a NUL byte"},
        {"process",
         "exec",
         {"touch @/made\0; rm -f @/keep"s},
         "process.exec: command holds a NUL byte"},
        {"process", "env", {"HOME\0X"s}, "process.env: name holds a NUL byte"},
    };
    // Taken once before the first call, so each row is held against the untouched folder and not
    // against what an earlier row left.
    const auto before = snapshot(scratch_.path());
    for (const Refusal& c : cases) {
        std::vector<Value> args;
        for (const std::string& a : c.args) args.push_back(argument(a));
        const Value& module = std::string(c.module) == "fs" ? fs : process;
        EXPECT_EQ(call_error(module, c.member, args), c.message) << c.member;
        // Checking after each call, not once at the end, lets a failure name the first member that
        // changed something.
        EXPECT_EQ(snapshot(scratch_.path()), before) << c.member;
    }
}

TEST_F(SystemTextTest, WritesRefuseTextThatIsNotAString) {
    const Value fs = ModuleManager::create_fs_module();
    const Value path = argument("@/keep");
    // One snapshot covers the three refused calls below. Opening a file for writing can empty or
    // create it, so a refusal that came after the open would show as a changed keep or an extra
    // entry named new.
    const auto before = snapshot(scratch_.path());
    EXPECT_EQ(call_error(fs, "write_text", {path, num(42)}),
              "fs.write_text: text must be a String (got 42)");
    EXPECT_EQ(call_error(fs, "append_file", {path, Value()}),
              "fs.append_file: text must be a String (got nil)");
    EXPECT_EQ(call_error(fs, "write_text", {argument("@/new"), arr({})}),
              "fs.write_text: text must be a String (got Array)");
    EXPECT_EQ(snapshot(scratch_.path()), before);
    // A String text, NUL bytes included, is written whole.
    const std::string text("a\0b", 3);
    // call_error gives an empty text when the call succeeds.
    EXPECT_EQ(call_error(fs, "write_text", {path, str(text)}), "");
    // The three bytes have to replace the nine of "kept text" completely: a write that stopped at
    // the NUL would leave one byte, and one that did not truncate would leave old text behind.
    EXPECT_EQ(read_text(scratch_.path() / "keep"), text);
}

}  // namespace
}  // namespace quorvel
