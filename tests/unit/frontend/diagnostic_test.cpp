// Line tables, the text rendering (gutter, carets, tabs, optional blocks)
// and the JSON rendering of diagnostics.
#include <gtest/gtest.h>

#include "frontend/diagnostic.h"
#include "frontend/error_registry.h"

namespace quorvel {
namespace {

// Fills in lines and columns only and leaves both byte offsets at 0, so tests built on it must not
// depend on offsets. The end column is exclusive: columns 9 to 12 cover three characters.
SourceSpan span_at(std::string file, uint64_t line, uint64_t col, uint64_t end_line,
                   uint64_t end_col) {
    return SourceSpan{{line, col, 0}, {end_line, end_col, 0}, std::move(file)};
}

struct LineCase {
    std::string text;
    size_t line;
    std::string expected;
};

TEST(SourceManager, LineLookup) {
    const LineCase cases[] = {
        {"", 1, ""},
        {"", 2, ""},
        {"a\r\nb\n", 1, "a"},
        {"a\r\nb\n", 2, "b"},
        {"a\r\nb\n", 3, ""},
        {"a\r\nb\n", 4, ""},
        {"a\r\r\n", 1, "a"},
        {"a\r\r\n", 2, ""},
        {"x\ny", 2, "y"},
        {"x\ny", 0, ""},
        {"one\ntwo\n", 2, "two"},
        {"\r", 1, ""},
        // A lone CR ends a line as LF and CR LF do.
        {"a\rb\r", 2, "b"},
        {"a\rb\r", 3, ""},
    };
    for (const LineCase& c : cases) {
        SourceManager sm;
        sm.add_file("f", c.text);
        EXPECT_EQ(sm.get_line_content("f", c.line), c.expected)
            << "text '" << c.text << "' line " << c.line;
    }
}

TEST(SourceManager, LineOffsetsAndReplacement) {
    SourceManager sm;
    sm.add_file("f", "");
    // Even an empty file has one line, starting at offset 0.
    EXPECT_EQ(sm.files[0].line_offsets, std::vector<uint64_t>({0}));
    sm.add_file("f", "ab\ncd\n");
    ASSERT_EQ(sm.files.size(), 1u);
    // Lines start at 0, 3 and 6. The last offset equals the text's length and stands for the empty
    // line after the final line end. The size check before it shows that adding a known name
    // replaces the old text instead of adding a second entry.
    EXPECT_EQ(sm.files[0].line_offsets, std::vector<uint64_t>({0, 3, 6}));
    EXPECT_EQ(sm.get_content("f"), "ab\ncd\n");
    EXPECT_TRUE(sm.has_file("f"));
    EXPECT_FALSE(sm.has_file("g"));
    // An unknown file reads as empty text, so only has_file tells it from a file that is there but
    // empty.
    EXPECT_EQ(sm.get_line_content("g", 1), "");
    sm.clear();
    EXPECT_FALSE(sm.has_file("f"));
}

TEST(SourceSpan, MergeTakesFileOfFirstElseLast) {
    SourceSpan a = span_at("", 1, 1, 1, 2);
    SourceSpan b = span_at("b.qv", 2, 3, 2, 9);
    // The merged span runs from the first start to the second end. The file name comes from the
    // second span here only because the first has none.
    SourceSpan m = SourceSpan::merge(a, b);
    EXPECT_EQ(m.start.column, 1u);
    EXPECT_EQ(m.end.column, 9u);
    EXPECT_EQ(m.file, "b.qv");
    EXPECT_EQ(SourceSpan::merge(b, span_at("c", 3, 1, 3, 2)).file, "b.qv");
}

TEST(DiagnosticEngine, DefaultCodesAndCounters) {
    SourceManager sm;
    DiagnosticEngine e(sm, false);
    e.error("e", {}, "", "");
    e.warning("w", {}, "", "");
    e.report(DiagnosticLevel::Error, "r", {}, "", "");
    e.note("n", {});
    e.help("h", {});
    ASSERT_EQ(e.diagnostics.size(), 5u);
    // An empty code is replaced by a default in error() and warning(), but report() stores it as
    // given.
    EXPECT_EQ(e.diagnostics[0].code, "QV1002");
    EXPECT_EQ(e.diagnostics[1].code, "QV200");
    EXPECT_EQ(e.diagnostics[2].code, "");
    // The counter follows the level and not the method called: one error came through error(), the
    // other through report(). The note and the help are stored without being counted.
    EXPECT_EQ(e.error_count, 2u);
    EXPECT_EQ(e.warning_count, 1u);
    e.clear();
    EXPECT_EQ(e.diagnostics.size(), 0u);
    EXPECT_EQ(e.error_count, 0u);
}

struct RenderCase {
    const char* name;
    std::string source;
    Diagnostic diagnostic;
    std::string expected;
};

TEST(DiagnosticEngine, TextRendering) {
    const std::string syntax_url = ErrorRegistry::instance().get_doc_url("QV1002");
    // Carets start at the start column and run to the exclusive end, with at least one drawn for a
    // zero-width span. A span over several lines gets a single caret. A tab before the caret is
    // copied into the fill, so the caret stays under its column at whatever tab width: "y" at
    // column 6 gets one tab and four spaces. The "Learn more" block appears only for a code that
    // has a documentation address, and a span without a position drops the location and source
    // lines.
    const RenderCase cases[] = {
        {"full block",
         "a\nb\nlet x = 1 + \n",
         Diagnostic(DiagnosticLevel::Error, "M", span_at("main.qv", 3, 9, 3, 12), "H", "QV1002"),
         "error[QV1002]:\n    M\n\n    --> main.qv:3:9\n\n     3 | let x = 1 + \n"
         "       |         ^^^\n\n    help: H\n\n    Learn more:\n    " +
             syntax_url + "\n\n"},
        {"no position, no code",
         "",
         Diagnostic(DiagnosticLevel::Warning, "W", SourceSpan{}, "", ""),
         "warning:\n    W\n\n\n"},
        {"no position keeps help and link",
         "",
         Diagnostic(DiagnosticLevel::Error, "E", SourceSpan{}, "fix", "QV1002"),
         "error[QV1002]:\n    E\n\n\n    help: fix\n\n    Learn more:\n    " + syntax_url +
             "\n\n"},
        {"empty file name shows <input> with empty text",
         "",
         Diagnostic(DiagnosticLevel::Note, "N", span_at("", 1, 1, 1, 1), "", ""),
         "note:\n    N\n\n    --> <input>:1:1\n\n     1 | \n       | ^\n\n"},
        {"multi-line span gets one caret",
         "abcdef\n",
         Diagnostic(DiagnosticLevel::Error, "X", span_at("f", 1, 2, 2, 5), "", "QV100"),
         "error[QV100]:\n    X\n\n    --> f:1:2\n\n     1 | abcdef\n       |  ^\n\n"},
        {"tab in the fill",
         "\tx = y\n",
         Diagnostic(DiagnosticLevel::Error, "T", span_at("f", 1, 6, 1, 7), "", "QV110"),
         "error[QV110]:\n    T\n\n    --> f:1:6\n\n     1 | \tx = y\n       | \t    ^\n\n"},
        {"unregistered line still gets gutter and caret",
         "only\n",
         Diagnostic(DiagnosticLevel::Error, "U", span_at("f", 7, 3, 7, 3), "", "QV200"),
         "error[QV200]:\n    U\n\n    --> f:7:3\n\n     7 | \n       |   ^\n\n"},
        {"warning with registered code gets link",
         "z\n",
         Diagnostic(DiagnosticLevel::Warning, "V", span_at("f", 1, 1, 1, 2), "", "QV1003"),
         "warning[QV1003]:\n    V\n\n    --> f:1:1\n\n     1 | z\n       | ^\n\n    Learn "
         "more:\n    " +
             ErrorRegistry::instance().get_doc_url("QV1003") + "\n\n"},
    };
    for (const RenderCase& c : cases) {
        SourceManager sm;
        sm.add_file(c.diagnostic.span.file, c.source);
        DiagnosticEngine e(sm, false);
        // Pushed straight into the list, because error() and warning() would fill in a default for
        // the cases that need an empty code.
        e.diagnostics.push_back(c.diagnostic);
        EXPECT_EQ(e.render_to_string(), c.expected) << c.name;
    }
}

TEST(DiagnosticEngine, GutterWidensAtLine100) {
    std::string text;
    for (int i = 1; i <= 100; ++i) text += "line" + std::to_string(i) + "\n";
    SourceManager sm;
    sm.add_file("f", text);
    DiagnosticEngine e(sm, false);
    e.report(DiagnosticLevel::Error, "m", span_at("f", 100, 1, 100, 3), "", "");
    EXPECT_EQ(e.render_to_string(),
              "error:\n    m\n\n    --> f:100:1\n\n    100 | line100\n        | ^^\n\n");
}

TEST(DiagnosticEngine, ColoursOnlyWhenAsked) {
    SourceManager sm;
    sm.add_file("f", "x\n");
    DiagnosticEngine plain(sm, false), colored(sm, true);
    for (DiagnosticEngine* e : {&plain, &colored})
        e->error("m", span_at("f", 1, 1, 1, 2), "h", "QV1002");
    EXPECT_EQ(plain.render_to_string().find('\033'), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(colored.render_to_string().rfind("\033[1;31merror", 0), 0u);
}

TEST(DiagnosticEngine, JsonRendering) {
    SourceManager sm;
    DiagnosticEngine e(sm, false);
    EXPECT_EQ(e.to_json(), "[\n]\n");
    e.error(std::string("q\" b\\ t\t \x01 \x1f") + "\xc3\xa9", span_at("f.qv", 2, 3, 2, 5), "hint",
            "QV1002");
    // The default code QV200 has no documentation address, so this object lacks the
    // "documentation" key, while an empty hint is still written. Readers of the JSON must treat
    // that key as optional.
    e.warning("w", span_at("f.qv", 4, 1, 4, 2), "", "");
    const std::string url = ErrorRegistry::instance().get_doc_url("QV1002");
    const std::string expected =
        "[\n{\n  \"level\": \"error\",\n  \"code\": \"QV1002\",\n"
        "  \"message\": \"q\\\" b\\\\ t\\t \\u0001 \\u001f\xc3\xa9\",\n"
        "  \"file\": \"f.qv\",\n  \"line\": 2,\n  \"column\": 3,\n  \"end_line\": 2,\n"
        "  \"end_column\": 5,\n  \"hint\": \"hint\",\n  \"documentation\": \"" +
        url +
        "\"\n},\n{\n  \"level\": \"warning\",\n  \"code\": \"QV200\",\n  \"message\": \"w\",\n"
        "  \"file\": \"f.qv\",\n  \"line\": 4,\n  \"column\": 1,\n  \"end_line\": 4,\n"
        "  \"end_column\": 2,\n  \"hint\": \"\"\n}\n]\n";
    EXPECT_EQ(e.to_json(), expected);
}

TEST(ErrorRegistry, Lookups) {
    const ErrorRegistry& reg = ErrorRegistry::instance();
    EXPECT_EQ(reg.get_doc_url("QV1002"), std::string(kDocsBaseUrl) + "/docs/errors/syntax-error");
    EXPECT_EQ(reg.get_doc_slug("QV4002"), "index-out-of-bounds");
    ASSERT_NE(reg.lookup("QV5001"), nullptr);
    EXPECT_EQ(reg.lookup("QV5001")->category, "System");
    EXPECT_EQ(reg.lookup("QV3002")->title, "Package Integrity Checksum Mismatch");
    // The lookup is exact: other case or a trailing blank is a miss. A miss gives null or empty
    // text and not a failure, which lets the engine use unregistered codes such as QV200.
    for (const char* code : {"qv1002", "QV1002 ", "", "QV200", "QV110", "QV100", "QV201"}) {
        EXPECT_EQ(reg.lookup(code), nullptr) << code;
        EXPECT_EQ(reg.get_doc_url(code), "") << code;
        EXPECT_EQ(reg.get_doc_slug(code), "") << code;
    }
    // An address can also be built from the slug alone, and must equal the one reached through the
    // code.
    EXPECT_EQ(ErrorRegistry::doc_url_for_slug("file-not-found"), reg.get_doc_url("QV2002"));
}

TEST(ErrorRegistry, AllSixteenCodesHaveSlugs) {
    // The list is written out by hand, so a newly registered code is checked here only once it is
    // added.
    const char* codes[] = {"QV1001", "QV1002", "QV1003", "QV1004", "QV1005", "QV2001",
                           "QV2002", "QV2003", "QV3001", "QV3002", "QV4001", "QV4002",
                           "QV4003", "QV4004", "QV4005", "QV5001"};
    for (const char* code : codes) {
        const ErrorCodeDefinition* def = ErrorRegistry::instance().lookup(code);
        // Stops the test on a missing code, since the lines below dereference the definition.
        ASSERT_NE(def, nullptr) << code;
        EXPECT_FALSE(def->slug.empty());
        EXPECT_EQ(def->explanation.back(), '.');
    }
}

}  // namespace
}  // namespace quorvel
