// The lex-then-parse road: what each policy does after lexical errors, that only
// the call's own errors count, and that the text is registered for excerpts.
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

}  // namespace
}  // namespace quorvel
