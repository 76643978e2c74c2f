// Every row of the built-in table, held to what each reader makes of it: a count the row
// refuses is refused by the type checker, the interpreter and the VM in one and the same
// words, and the language server's hover shows the row's arguments and summary.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backends/backend_test_support.h"
#include "frontend/builtins.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/type_checker.h"
#include "runtime/interpreter.h"
#include "tools/lsp.h"
#include "tools/lsp_library.h"

namespace quorvel {
namespace {

// A call of `row` with `count` nils: every refused count is refused before a kind is looked at.
std::string call_with(const BuiltinSpec& row, int count) {
    std::string source(row.name);
    source += '(';
    for (int i = 0; i < count; ++i) source += i ? ", nil" : "nil";
    return source + ")";
}

// The counts a row refuses next to those it takes.
std::vector<int> refused_counts(const BuiltinSpec& row) {
    std::vector<int> counts;
    if (row.min_args() > 0) counts.push_back(row.min_args() - 1);
    if (row.max_args() != kAnyArgumentCount) counts.push_back(row.max_args() + 1);
    return counts;
}

std::string expected_refusal(const BuiltinSpec& row, int count) {
    const std::string_view missing =
        count < row.min_args() ? row.arguments()[count].name : std::string_view();
    return count_refusal(row.name, row.min_args(), row.max_args(), count, missing);
}

std::vector<std::string> checked(const std::string& source) {
    testing_support::Source src(source);
    TypeChecker checker(src.engine);
    checker.check(*src.program);
    return src.messages();
}

std::vector<std::string> run_by_interpreter(const std::string& source) {
    testing_support::Source src(source);
    Interpreter interpreter(src.engine);
    EXPECT_FALSE(interpreter.execute(*src.program)) << source;
    return src.messages();
}

TEST(BuiltinRows, CheckAndBothEnginesRefuseTheCountsTheRowRefusesAlike) {
    size_t refusals = 0;
    for (const BuiltinSpec& row : kBuiltins) {
        for (int count : refused_counts(row)) {
            const std::string source = call_with(row, count);
            const std::string refusal = expected_refusal(row, count);
            ASSERT_FALSE(refusal.empty()) << source;
            EXPECT_EQ(checked(source), std::vector<std::string>{"TypeError: " + refusal});
            EXPECT_EQ(run_by_interpreter(source), std::vector<std::string>{refusal});
            // The VM reads no standard input, so it has no input to refuse.
            if (row.name != "input") {
                const testing_support::VMRun vm = testing_support::run_vm(source);
                EXPECT_NE(vm.status, VM::kOk) << source;
                EXPECT_EQ(vm.errors, std::vector<std::string>{refusal});
            }
            ++refusals;
        }
    }
    EXPECT_GT(refusals, kBuiltins.size());
}

// A count the row takes is no count error to the checker, whatever the first parameter's type.
TEST(BuiltinRows, CheckTakesEveryCountTheRowTakes) {
    for (const BuiltinSpec& row : kBuiltins) {
        const int most = row.max_args() == kAnyArgumentCount ? row.min_args() + 3 : row.max_args();
        for (int count = row.min_args(); count <= most; ++count)
            for (const std::string& message : checked(call_with(row, count)))
                EXPECT_EQ(message.find(" takes "), std::string::npos) << call_with(row, count);
    }
}

TEST(BuiltinRows, RefusalsSayWhatIsMissingAndWhenNothingIsTaken) {
    EXPECT_EQ(expected_refusal(*find_builtin("join"), 3), "join takes 1 to 2 arguments (got 3)");
    EXPECT_EQ(expected_refusal(*find_builtin("push"), 1),
              "push takes 2 arguments (got 1): value is missing");
    EXPECT_EQ(expected_refusal(*find_builtin("clock"), 1), "clock takes no arguments (got 1)");
    EXPECT_EQ(expected_refusal(*find_builtin("len"), 0),
              "len takes 1 argument (got 0): value is missing");
    EXPECT_EQ(count_refusal("path.join", 0, kAnyArgumentCount, 5, ""), "");
    EXPECT_EQ(count_refusal("m.f", 1, kAnyArgumentCount, 0, "first"),
              "m.f takes 1 or more arguments (got 0): first is missing");
}

std::string hover_of(const std::string& word) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    server.process_message(
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/h.qv","languageId":"quorvel","version":1,"text":")" +
        word + R"("}}})");
    out.str("");
    server.process_message(
        R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///w/h.qv"},"position":{"line":0,"character":1}}})");
    const LspMessage reply(out.str().substr(out.str().find("\r\n\r\n") + 4));
    const Value* value = reply.find({"result", "contents", "value"});
    return value ? value->string_value() : std::string();
}

TEST(BuiltinRows, HoverShowsTheRowsArgumentsAndSummary) {
    for (const BuiltinSpec& row : kBuiltins) {
        const std::string signature = builtin_signature(row);
        EXPECT_EQ(hover_of(std::string(row.name)),
                  "```quorvel\n" + signature + "\n```\n" + std::string(row.summary));
        for (const BuiltinArgument& argument : row.arguments())
            EXPECT_NE(signature.find(argument.name), std::string::npos) << signature;
    }
    EXPECT_EQ(builtin_signature(*find_builtin("pop")), "fn pop(array, [index])");
    EXPECT_EQ(builtin_signature(*find_builtin("print")), "fn print(values...)");
    EXPECT_EQ(builtin_signature(*find_builtin("clock")), "fn clock()");
}

// docs/modules.md writes each global built-in as its row does: "| `pop(array, [index])` |".
TEST(BuiltinRows, TheReferencePageWritesEachCallAsItsRow) {
    std::ifstream page(std::string(QUORVEL_SOURCE_DIR) + "/docs/modules.md");
    ASSERT_TRUE(page) << "cannot read docs/modules.md";
    std::vector<std::string> written;
    bool in_section = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Global built-ins";
        if (in_section && line.rfind("| `", 0) == 0)
            written.push_back(line.substr(3, line.find('`', 3) - 3));
    }
    std::vector<std::string> rows;
    for (const BuiltinSpec& row : kBuiltins) rows.push_back(builtin_signature(row).substr(3));
    EXPECT_EQ(written, rows);
}

}  // namespace
}  // namespace quorvel
