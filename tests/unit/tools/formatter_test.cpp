// The formatter's rules: spacing inside a line, operators and literals kept whole, comments
// and strings copied, indentation from brackets and colon bodies, else and elif lines, blank
// runs and the final line feed, is_formatted, format_diff, and format_file's refusal of text
// that does not parse.
#include "tools/formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace quorvel {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(Formatter::format_source(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(Formatter, SpacingInsideALine) {
    expect_all({
        {"a=b", "a = b\n"},
        {"a  =   b", "a = b\n"},
        {"x+=1", "x += 1\n"},
        {"a==b", "a == b\n"},
        {"a!=b<=c>=d", "a != b <= c >= d\n"},
        {"f(a,b)", "f(a, b)\n"},
        {"f(a , b)", "f(a, b)\n"},
        {"{a:1}", "{a: 1}\n"},
        {"0 .. 10", "0..10\n"},
        {"0..=n", "0..=n\n"},
        {"a::b", "a:: b\n"},
        {"x|>f", "x |> f\n"},
        {"a&&b||c", "a && b || c\n"},
        {"( a,\tb )", "(a, b )\n"},
        {"[ 1 ]", "[1 ]\n"},
        {"x=a%b*c/d", "x = a % b * c / d\n"},
    });
}

TEST(Formatter, SignsAndInfixMinus) {
    expect_all({
        {"-x", "-x\n"},
        {"f(-1)", "f(-1)\n"},
        {"a = -b", "a = -b\n"},
        {"a=-b", "a = -b\n"},
        {"[1, -2]", "[1, -2]\n"},
        {"{k:-1}", "{k: -1}\n"},
        {"a-b", "a - b\n"},
        {"a -  b", "a - b\n"},
        {"return -1", "return - 1\n"},
        {"f(x)-1", "f(x) - 1\n"},
        {"fn (x)=>-x", "fn (x) => -x\n"},
    });
}

// Operators and literals that the character rules would split, and spaces that keep two
// tokens apart, come out as the lexer read them.
TEST(Formatter, TokensStayWhole) {
    expect_all({
        {"2**10", "2 ** 10\n"},
        {"a**=2", "a ** = 2\n"},
        {"fn f(x)=>x", "fn f(x) => x\n"},
        {"x=1e-5+2.5E+3", "x = 1e-5 + 2.5E+3\n"},
        {"x=.5e-3", "x = .5e-3\n"},
        {"0x1F-1", "0x1F - 1\n"},
        {"a : :b", "a: : b\n"},
        {"x. ..y", "x. ..y\n"},
        {"a/*x  =  y*/+b", "a/*x  =  y*/ + b\n"},
    });
}

TEST(Formatter, StringsAndCommentsAreCopied) {
    expect_all({
        {"s=\"a=b,  c // d\"", "s = \"a=b,  c // d\"\n"},
        {"s=\"say \\\"a=b\\\"\"+x", "s = \"say \\\"a=b\\\"\" + x\n"},
        {"s='it''s'", "s = 'it''s'\n"},
        {"p=r\"\\d\"+ 'x'", "p = r\"\\d\" + 'x'\n"},
        {"x=1// note", "x = 1  // note\n"},
        {"x = 1   //   spaced   ", "x = 1  //   spaced\n"},
        {"   //  only  a  comment", "//  only  a  comment\n"},
        {"x = \"open , string", "x = \"open , string\n"},
        // Block comments and strings over lines keep their line breaks and leading blanks.
        {"/* a /* b */\n      c  =  d */", "/* a /* b */\n      c  =  d */\n"},
        {"s = \"\"\"one\n      two  ,  x\n\"\"\"", "s = \"\"\"one\n      two  ,  x\n\"\"\"\n"},
        {"s = \"a\\\n   b\"", "s = \"a\\\n   b\"\n"},
        {"s = \"a\\\n\ny\n", "s = \"a\\\n\ny\n"},
        // A leading block comment followed by code gives the code a line of its own.
        {"/* c */ x=1", "/* c */\nx = 1\n"},
    });
}

TEST(Formatter, LinesBlankRunsAndTheFinalLineFeed) {
    expect_all({
        {"", "\n"},
        {"\n\n  \n\t\n", "\n"},
        {"x = 1", "x = 1\n"},
        {"x = 1\r\ny = 2\r\n", "x = 1\ny = 2\n"},
        {"a\n\n\n\nb\n", "a\n\nb\n"},
        {"\n\n\na\nb\n\n\n", "a\nb\n"},
        {"{\n\tx\n}\n", "{\n    x\n}\n"},
    });
}

// A lone CR ends a line where LF and CR LF do, in code, comments, strings and colon bodies;
// only what is copied whole (a triple string, a block comment) keeps its line ends as written.
TEST(Formatter, LineEndsFormatAlike) {
    struct LineEndCase {
        std::string program;   // with LF line ends
        std::string verbatim;  // a part copied whole, or empty
    };
    const std::vector<LineEndCase> cases = {
        {"x=1\ny=2\n", ""},
        {"if a {\n// note\nx=1 /* c */\n}\n", ""},
        {"/* a\nb */ f(1,\n2)\n", "/* a\nb */"},
        {"fn f(a):\nreturn a\n\n\n\nprint(\"s\")  // end\n", ""},
        {"s = \"\"\"one\ntwo\"\"\"\nt=1\n", "\"\"\"one\ntwo\"\"\""},
    };
    auto with_ends = [](const std::string& lf, const std::string& end) {
        std::string text;
        for (char c : lf) text += c == '\n' ? end : std::string(1, c);
        return text;
    };
    for (const LineEndCase& c : cases) {
        const std::string formatted = Formatter::format_source(c.program);
        for (const std::string end : {"\r\n", "\r"}) {
            std::string want = formatted;
            if (!c.verbatim.empty()) {
                const size_t at = want.find(c.verbatim);
                ASSERT_NE(at, std::string::npos) << c.program;
                want.replace(at, c.verbatim.size(), with_ends(c.verbatim, end));
            }
            EXPECT_EQ(Formatter::format_source(with_ends(c.program, end)), want)
                << "input: " << c.program;
        }
    }
}

TEST(Formatter, LeadingByteOrderMarkStays) {
    expect_all({
        {"\xEF\xBB\xBFx=1\n", "\xEF\xBB\xBFx = 1\n"},
        {"\xEF\xBB\xBF\n\nif a {\nx\n}", "\xEF\xBB\xBFif a {\n    x\n}\n"},
        // A second mark is text, even once the blank line before it is gone.
        {"\xEF\xBB\xBF\n\xEF\xBB\xBF\n(\n(\n", "\xEF\xBB\xBF\xEF\xBB\xBF\n(\n    (\n"},
        // A mark after nothing but blank lines is brought to the front, so it is the mark.
        {"\n\n\xEF\xBB\xBF*\n", "\xEF\xBB\xBF*\n"},
        {" \r\n\xEF\xBB\xBF x=1\n", "\xEF\xBB\xBFx = 1\n"},
    });
    EXPECT_TRUE(Formatter::is_formatted("\xEF\xBB\xBFx = 1\n"));
    EXPECT_TRUE(Formatter::is_formatted("\xEF\xBB\xBF\xEF\xBB\xBF\n(\n    (\n"));
}

TEST(Formatter, InterpreterFirstLineStaysAsWritten) {
    expect_all({
        {"#!/usr/bin/env quorvel\nx=1\n", "#!/usr/bin/env quorvel\nx = 1\n"},
        {"#!/usr/bin/env  quorvel  \r\nif a {\nx\n}",
         "#!/usr/bin/env  quorvel  \r\nif a {\n    x\n}\n"},
        {"#!quorvel", "#!quorvel\n"},
        {"\xEF\xBB\xBF#!quorvel\n\n\nx=1\n", "\xEF\xBB\xBF#!quorvel\nx = 1\n"},
        // Only the first line: further down "#!" is text like any other.
        {"x=1\n#!quorvel\n", "x = 1\n#!quorvel\n"},
        // After nothing but whitespace it is brought to the front, so it is the first line: its
        // bracket opens no level, and its bytes stay even where they are no UTF-8.
        {"\xEF\xBB\xBF\n#!\xEF\x8F\xE6\xE6(\n(J", "\xEF\xBB\xBF#!\xEF\x8F\xE6\xE6(\n(J\n"},
        {" \r\n\t#!quorvel {\nx=1", "#!quorvel {\nx = 1\n"},
        // The text ends in one line feed also where the line ends it with a lone CR.
        {"#!quorvel\r", "#!quorvel\r\n"},
        {"#!quorvel\n\n \n", "#!quorvel\n"},
    });
    EXPECT_TRUE(Formatter::is_formatted("#!/usr/bin/env quorvel\nprint(1)\n"));
    EXPECT_TRUE(Formatter::is_formatted("\xEF\xBB\xBF#!quorvel (\n(J\n"));
}

TEST(Formatter, BracketIndentation) {
    expect_all({
        {"items = [\n1,\n]\n", "items = [\n    1,\n]\n"},
        {"call(\n1\n)\n", "call(\n    1\n)\n"},
        {"{\na: 1\n}\n", "{\n    a: 1\n}\n"},
        {"if a {\nx\n} else {\ny\n}\n", "if a {\n    x\n} else {\n    y\n}\n"},
        {"}\nx\n", "}\nx\n"},
        {"f(a, fn(x) {\nx\n})\ny\n", "f(a, fn(x) {\n    x\n})\ny\n"},
        // The level of a bracket ends where the bracket closes, also inside a line.
        {"call(\n1,\n2)\nnext()\n", "call(\n    1,\n    2)\nnext()\n"},
        {"x = [\n{\na: 1\n}, {\na: 2\n}\n]\n",
         "x = [\n    {\n        a: 1\n    }, {\n        a: 2\n    }\n]\n"},
        // A line that ends in a string or a comment opens nothing.
        {"s = \"x // y:\"\nz\n", "s = \"x // y:\"\nz\n"},
    });
}

// Colon bodies: a line belongs to the body when the parser would put it there, so a line at or
// left of the header's keyword (or left of the body's first line) leaves it.
TEST(Formatter, ColonBodies) {
    expect_all({
        {"if a:\n  x = 1\nelse:\n  y = 2\n", "if a:\n    x = 1\nelse:\n    y = 2\n"},
        {"if a:  // why\n x\n", "if a:  // why\n    x\n"},
        {"if a:\n    x\ny\n", "if a:\n    x\ny\n"},
        {"if a:\nx\n", "if a:\nx\n"},
        {"while a:\n  if b:\n      x\n  y\nz\n", "while a:\n    if b:\n        x\n    y\nz\n"},
        {"if a:\n        x\n    y\n", "if a:\n    x\ny\n"},
        {"for i in 0..3:\n\tprint(i)\n", "for i in 0..3:\n    print(i)\n"},
        {"if a:\n x\nelif b:\n x\nelse:\n x\ny\n",
         "if a:\n    x\nelif b:\n    x\nelse:\n    x\ny\n"},
        {"if a: x\nelse:\n  y\n", "if a: x\nelse:\n    y\n"},
        {"if a {\n  x\n} else:\n  y\nz\n", "if a {\n    x\n} else:\n    y\nz\n"},
        // A function body is measured against column 2, not against "fn".
        {"fn f():\n return 1\nx\n", "fn f():\n    return 1\nx\n"},
        {"fn f():\nreturn 1\n", "fn f():\nreturn 1\n"},
        {"  if a:\n    fn g():\n    x\n    y\n", "if a:\n    fn g():\n        x\n        y\n"},
        {"{\n    fn f():\nx\n}\n", "{\n    fn f():\nx\n}\n"},
        // After "else if" the body is measured against that "if".
        {"if a:\n  x\nelse if b:\n  y\n", "if a:\n    x\nelse if b:\ny\n"},
        {"if a:\n  x\nelse if b:\n         y\n", "if a:\n    x\nelse if b:\n        y\n"},
        // Lines that go on with the expression before them are not measured.
        {"if a:\n    x = 1 +\n2\n    y\nz\n", "if a:\n    x = 1 +\n    2\n    y\nz\n"},
        {"if a:\n    v = w\n  |> f\n    y\n", "if a:\n    v = w\n    |> f\n    y\n"},
        // A brace after a colon is the body wherever it stands; an else after a header's
        // one-line body continues the if before it.
        {"if a:\n{\nx\n} else {\ny\n}\n", "if a:\n{\n    x\n} else {\n    y\n}\n"},
        {"if a: while b:\n         x\nelse:\n      y\n",
         "if a: while b:\n        x\nelse:\n    y\n"},
        // A comment line sits where a statement in its column would, and ends nothing.
        {"if a:\n    x\n// c\n    y\n", "if a:\n    x\n// c\n    y\n"},
        {"if a:\n    x\n  // c\nz\n", "if a:\n    x\n// c\nz\n"},
    });
}

// Statements separated by ";" after a block's "}" stay on their line, as after any statement.
TEST(Formatter, ASemicolonAfterABlockKeepsTheLine) {
    expect_all({
        {"fn f(n) { let mut t = 0; for i in 0..n { t += i }; return t }",
         "fn f(n) { let mut t = 0; for i in 0..n { t += i }; return t }\n"},
        {"for i in xs {\nprint(i)\n}; print(1)", "for i in xs {\n    print(i)\n}; print(1)\n"},
    });
}

TEST(Formatter, IsFormatted) {
    EXPECT_TRUE(Formatter::is_formatted("x = 1\n"));
    EXPECT_FALSE(Formatter::is_formatted("x=1\n"));
    EXPECT_FALSE(Formatter::is_formatted("x = 1"));
    EXPECT_TRUE(Formatter::is_formatted("\n"));
    EXPECT_FALSE(Formatter::is_formatted(""));
}

TEST(Formatter, BytesAboveAsciiPassThrough) {
    EXPECT_EQ(Formatter::format_source("s = \"h\xc3\xa9\"\n\xe2\x9c\x93=1\n"),
              "s = \"h\xc3\xa9\"\n\xe2\x9c\x93 = 1\n");
}

TEST(FormatDiff, LinesComparedByPosition) {
    const std::string header = "--- p (original)\n+++ p (formatted)\n";
    EXPECT_EQ(Formatter::format_diff("a\nb\n", "a\nc\n", "p"), header + "@@ line 2 @@\n- b\n+ c\n");
    EXPECT_EQ(Formatter::format_diff("a\nb\nc\n", "a\n", "p"),
              header + "@@ line 2 @@\n- b\n@@ line 3 @@\n- c\n");
    EXPECT_EQ(Formatter::format_diff("a\n", "a\nb\n", "p"), header + "@@ line 2 @@\n+ b\n");
    EXPECT_EQ(Formatter::format_diff("x\r\n", "x\n", "p"), header + "@@ line 1 @@\n- x\r\n+ x\n");
    // A missing line and an empty one compare equal.
    EXPECT_EQ(Formatter::format_diff("a\n\n\n", "a\n", "p"), header);
    EXPECT_EQ(Formatter::format_diff("x = 1", "x = 1\n", "p"), header);
}

// A file that does not lex or parse is not formatted, not written even when asked, and comes
// back with its rendered errors; format_source would have laid each one out differently.
TEST(FormatFile, TextThatDoesNotParseIsLeftAlone) {
    struct Unparsed {
        const char* text;
        const char* error;
    };
    const Unparsed cases[] = {
        {"fn total(items):\n  let sum = (0\n  for x in items:\n    sum+=x\n  return sum\n",
         "unparsed.qv:3:3"},
        {"let s = \"open\nx=1\n", "unparsed.qv:1:14"},
        {"x=[1,\n  2\nif x:\n  y=1\n", "unparsed.qv:3:"},
    };
    const testing::ScratchDir dir;
    const std::string path = (dir.path() / "unparsed.qv").string();
    for (const Unparsed& c : cases) {
        ASSERT_NE(Formatter::format_source(c.text), c.text);
        dir.write("unparsed.qv", c.text);
        const FormatResult result = Formatter::format_file(path, true);
        EXPECT_EQ(result.problem, FormatFileProblem::does_not_parse) << c.text;
        EXPECT_FALSE(result.already_formatted);
        EXPECT_TRUE(result.formatted.empty());
        EXPECT_TRUE(result.diff.empty());
        EXPECT_NE(result.syntax_errors.find(c.error), std::string::npos) << result.syntax_errors;
        EXPECT_EQ(testing::read_text(path), c.text);
    }
    dir.write("unparsed.qv", "x=1\n");
    const FormatResult fixed = Formatter::format_file(path, true);
    EXPECT_EQ(fixed.problem, FormatFileProblem::none);
    EXPECT_TRUE(fixed.syntax_errors.empty());
    EXPECT_EQ(testing::read_text(path), "x = 1\n");
}

}  // namespace
}  // namespace quorvel
