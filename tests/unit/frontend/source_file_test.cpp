// The lex-then-parse road: what each policy does after lexical errors, that only
// the call's own errors count, that the text is registered for excerpts, and which
// return, break and continue statements it refuses where they stand.
#include <gtest/gtest.h>

#include "frontend/source_file.h"

namespace quorvel {
namespace {

TEST(LexAndParse, PoliciesAndOwnErrors) {
    struct Case {
        const char* text;
        LexErrors policy;
        bool has_program;
        bool clean;
    };
    const Case cases[] = {
        {"let x = 1\n", LexErrors::Stop, true, true},
        {"let x = 0b2\n", LexErrors::Stop, false, false},
        {"let x = 0b2\n", LexErrors::Parse, true, false},
        {"let = 1\n", LexErrors::Stop, true, false},
    };
    for (const Case& c : cases) {
        SourceManager sources;
        DiagnosticEngine engine(sources, false);
        const ParsedText parsed = lex_and_parse(c.text, "t.qv", engine, c.policy);
        EXPECT_EQ(parsed.program != nullptr, c.has_program) << c.text;
        EXPECT_EQ(parsed.clean, c.clean) << c.text;
        EXPECT_EQ(engine.error_count == 0, c.clean) << c.text;
        EXPECT_EQ(sources.get_content("t.qv"), c.text) << c.text;
    }
}

TEST(LexAndParse, EarlierErrorsDoNotSpoilALaterText) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    EXPECT_FALSE(lex_and_parse("let = 1", "a.qv", engine).clean);
    EXPECT_TRUE(lex_and_parse("let b = 2", "b.qv", engine).clean);
    EXPECT_EQ(engine.error_count, 1u);
}

TEST(LexAndParse, JumpsThatWouldEndNothingAreRefusedWhereTheyStand) {
    struct Case {
        const char* text;
        const char* message;  // empty: accepted
        uint64_t line;
    };
    const Case cases[] = {
        {"print(1)\nreturn 5\nprint(2)", "return statement outside function", 2},
        {"while true {\n  return\n}", "return statement outside function", 2},
        {"if true:\n    break", "break statement outside loop", 2},
        {"{ continue }", "continue statement outside loop", 1},
        {"export if true { break }", "break statement outside loop", 1},
        {"while true:\n  if false { continue } else { break }", "", 0},
        {"for x in [1] { while false { break } continue }", "", 0},
        {"fn f() { return 1 }\nlet g = fn () { return 2 }", "", 0},
        // In a function body the engines give their own report of a stray break.
        {"fn h() { break }\nlet k = fn () { continue }", "", 0},
    };
    for (const Case& c : cases) {
        SourceManager sources;
        DiagnosticEngine engine(sources, false);
        const ParsedText parsed = lex_and_parse(c.text, "t.qv", engine);
        EXPECT_EQ(parsed.clean, *c.message == 0) << c.text;
        if (*c.message == 0) continue;
        ASSERT_EQ(engine.diagnostics.size(), 1u) << c.text;
        EXPECT_EQ(engine.diagnostics[0].message, c.message) << c.text;
        EXPECT_EQ(engine.diagnostics[0].code, "QV1002") << c.text;
        EXPECT_EQ(engine.diagnostics[0].span.start.line, c.line) << c.text;
    }
}

}  // namespace
}  // namespace quorvel
