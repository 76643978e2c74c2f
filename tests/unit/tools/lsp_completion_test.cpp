// Completion after a dot offers only what can follow it: for every library module, its name
// and a dot (bare or after "std.") give exactly that module's members, wherever the cursor
// stands in the member's name; any other name or expression before a dot gives nothing; a word
// without a dot gives the keywords, the globals and the document's own names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frontend/builtins.h"
#include "tools/lsp.h"
#include "tools/lsp_library.h"

namespace quorvel {
namespace {

// The document's own names, which never follow a dot.
constexpr const char* kDocument = "let v = 1\nlet shape = 2\nfn area(s):\n    return s\n";

// The labels that completion offers at the end of `line`, appended to the document, or
// `character` bytes into it.
std::vector<std::string> labels_after(const std::string& line, int character = -1) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    const std::string text = kDocument + line + "\n";
    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":)" +
        json_string(text) + "}}}");
    const std::string reply = server.handle_completion(
        1, "u", 4, character < 0 ? static_cast<int>(line.size()) : character);
    const LspMessage message(reply);
    std::vector<std::string> labels;
    const Value* result = message.find({"result"});
    if (result == nullptr || result->array_value() == nullptr) return {"<no list>"};
    for (const Value& item : *result->array_value())
        labels.push_back(item.object_value()->at("label").string_value());
    return labels;
}

std::vector<std::string> member_names(const LibraryModule& module) {
    std::vector<std::string> out;
    for (const LibraryMember& member : module.members) out.emplace_back(member.name);
    return out;
}

TEST(LspCompletion, AfterAModuleAndADotOnlyItsMembers) {
    for (const LibraryModule& module : library_modules()) {
        const std::string name(module.name);
        const std::vector<std::string> members = member_names(module);
        EXPECT_EQ(labels_after("x = " + name + "."), members) << name;
        EXPECT_EQ(labels_after("x = std." + name + "."), members) << name;
        EXPECT_EQ(labels_after(name + ".ab"), members) << name;
        // The cursor inside the member's name, and past the end of the line.
        EXPECT_EQ(labels_after(name + ".abc(1)", static_cast<int>(name.size()) + 2), members)
            << name;
        EXPECT_EQ(labels_after("y = " + name + ".", 80), members) << name;
    }
    std::vector<std::string> modules;
    for (const LibraryModule& module : library_modules()) modules.emplace_back(module.name);
    EXPECT_EQ(labels_after("import std."), modules);
}

TEST(LspCompletion, AfterAnyOtherDotNothing) {
    const char* lines[] = {
        "z = shape.",  "z = v.",          "z = area(v).", "z = [1, 2].", "z = metadata.",
        "z = mymath.", "z = std.nosuch.", "z = std.std.", "z = foo.ba",  "z = math.pi.",
        ".",
    };
    for (const char* line : lines)
        EXPECT_EQ(labels_after(line), std::vector<std::string>{}) << line;
}

TEST(LspCompletion, WithoutADotEverythingThatCanStartAName) {
    const std::vector<std::string> labels = labels_after("sh");
    ASSERT_EQ(labels.size(), 16 + std::size(kBuiltins) + 3);
    EXPECT_EQ(labels.front(), "let");
    EXPECT_EQ(labels[16], std::string(kBuiltins[0].name));
    EXPECT_EQ(std::vector<std::string>(labels.end() - 3, labels.end()),
              (std::vector<std::string>{"v", "shape", "area"}));
    // The cursor before the dot is not after it.
    EXPECT_EQ(labels_after("math.sqrt", 2).size(), labels.size());
}

}  // namespace
}  // namespace quorvel
