// Every name that the language server offers, and that docs/modules.md lists, exists at run
// time: the library table against the objects the module registry really builds, the
// keywords against the lexer, the global names against the built-in table, and the module
// reference against the registry.
#include "tools/lsp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/builtins.h"
#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "stdlib/module.h"
#include "tools/lsp.h"

namespace quorvel {
namespace {

// "name:function" or "name:value" for each member of a module object, in key order.
std::vector<std::string> registry_members(ModuleManager& manager, std::string_view module) {
    std::vector<std::string> out;
    const std::optional<Value> object = manager.get_builtin_module(std::string(module));
    if (!object || object->object_value() == nullptr) return out;
    for (const auto& [name, value] : *object->object_value())
        out.push_back(name + (value.kind == Value::Kind::NativeFunction ? ":function" : ":value"));
    return out;
}

struct Registry {
    SourceManager sources;
    DiagnosticEngine engine{sources, false};
    ModuleManager manager{engine};
};

TEST(LspLibrary, ModulesAndMembersAreTheRegistrys) {
    Registry registry;
    std::vector<std::string_view> listed;
    for (const LibraryModule& module : library_modules()) listed.push_back(module.name);
    EXPECT_EQ(listed, ModuleManager::builtin_module_names());

    for (const LibraryModule& module : library_modules()) {
        std::vector<std::string> members;
        for (const LibraryMember& member : module.members)
            members.push_back(std::string(member.name) +
                              (member.kind == MemberKind::Value ? ":value" : ":function"));
        EXPECT_EQ(members, registry_members(registry.manager, module.name)) << module.name;
        EXPECT_EQ(find_library_module("std." + std::string(module.name)), &module);
    }
    EXPECT_EQ(find_library_module("net"), nullptr);
    EXPECT_EQ(find_library_module("std."), nullptr);
}

// The labels that completion offers for an unopened document: keywords, each one keyword token
// to the lexer, then the built-in table's names in its order.
TEST(LspLibrary, OfferedKeywordsLexAsKeywordsAndGlobalsAreBuiltins) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    server.process_message(
        R"({"id":1,"method":"textDocument/completion","params":{"textDocument":{"uri":"none"},"position":{"line":0,"character":0}}})");
    const LspMessage reply(out.str().substr(out.str().find("\r\n\r\n") + 4));
    const Value* result = reply.find({"result"});
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->array_value(), nullptr);
    std::vector<std::string> keywords;
    std::vector<std::string> globals;
    for (const Value& item : *result->array_value()) {
        const ValueMap& members = *item.object_value();
        const std::string& label = members.at("label").string_value();
        (members.at("kind").int_value == 14 ? keywords : globals).push_back(label);
    }
    EXPECT_EQ(keywords.size(), 16u);
    for (const std::string& keyword : keywords) {
        SourceManager sources;
        DiagnosticEngine engine(sources, false);
        const std::vector<Token> tokens = Lexer(keyword, "k.qv", engine, false).tokenize();
        ASSERT_EQ(tokens.size(), 2u) << keyword;
        EXPECT_GE(tokens[0].type, kFirstKeyword) << keyword;
        EXPECT_LE(tokens[0].type, kLastKeyword) << keyword;
    }
    std::vector<std::string> builtins;
    for (const BuiltinSpec& spec : kBuiltins) builtins.emplace_back(spec.name);
    EXPECT_EQ(globals, builtins);
}

// docs/modules.md: a "## `name`" heading per module, then a table whose rows begin with the
// member in backquotes ("| `read_text(path)` |", "| `pi` (Float) |"); the global built-ins
// under the heading "## Global built-ins" in the same form.
std::map<std::string, std::vector<std::string>> documented_members(const std::string& path) {
    std::map<std::string, std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            section = line.substr(3);
            if (section.size() > 2 && section.front() == '`' && section.back() == '`')
                section = section.substr(1, section.size() - 2);
            out[section];
            continue;
        }
        if (section.empty() || line.rfind("| `", 0) != 0) continue;
        const size_t start = 3;
        const size_t end = line.find_first_of("(`", start);
        out[section].push_back(line.substr(start, end - start));
    }
    return out;
}

TEST(LspLibrary, DocsListExactlyTheMembersTheModulesHave) {
    const std::string path = std::string(QUORVEL_SOURCE_DIR) + "/docs/modules.md";
    std::map<std::string, std::vector<std::string>> documented = documented_members(path);
    ASSERT_FALSE(documented.empty()) << "cannot read " << path;

    Registry registry;
    std::vector<std::string> modules;
    for (const std::string_view name : ModuleManager::builtin_module_names()) {
        modules.emplace_back(name);
        std::vector<std::string> members;
        for (const std::string& entry : registry_members(registry.manager, name))
            members.push_back(entry.substr(0, entry.find(':')));
        std::vector<std::string> listed = documented[std::string(name)];
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, members) << "docs/modules.md, module " << name;
    }
    std::vector<std::string> builtins;
    for (const BuiltinSpec& spec : kBuiltins) builtins.emplace_back(spec.name);
    std::vector<std::string> listed = documented["Global built-ins"];
    std::sort(listed.begin(), listed.end());
    std::sort(builtins.begin(), builtins.end());
    EXPECT_EQ(listed, builtins) << "docs/modules.md, global built-ins";

    // No section documents a module that does not exist.
    for (const auto& [section, members] : documented) {
        if (members.empty()) continue;
        EXPECT_TRUE(section == "Global built-ins" ||
                    std::find(modules.begin(), modules.end(), section) != modules.end())
            << "docs/modules.md documents members of '" << section << "'";
    }
}

}  // namespace
}  // namespace quorvel
