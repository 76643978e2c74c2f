// Properties of the formatter over every source file of the repository and over a generated
// corpus of programs in many layouts: formatting is idempotent, keeps the token stream and
// keeps the syntax tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formatter_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using formatter_test::broken_property;
using formatter_test::clean_tree;

// Binary mode keeps line endings as they are on disk; text mode on Windows would turn \r\n into \n
// before the formatter saw it.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FormatterProperties, EverySourceFileOfTheRepository) {
    const fs::path root = QUORVEL_SOURCE_DIR;
    size_t files = 0;
    size_t parsed = 0;
    for (const char* folder : {"tests", "examples", "bench"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".qv") continue;
            const std::string text = read(entry.path());
            ++files;
            // Only counted, not required: a source that does not parse cleanly still goes through
            // the property check below.
            if (clean_tree(text)) ++parsed;
            const std::string broken = broken_property(text);
            // EXPECT rather than ASSERT, so one run names every file that breaks a property.
            EXPECT_TRUE(broken.empty()) << entry.path() << ": " << broken;
        }
    }
    // Without these two floors the test would pass on nearly empty folders, or on sources of which
    // hardly any parse. With 101 files, 101 / 2 is 50, so at least 51 must parse.
    EXPECT_GT(files, 100u);
    EXPECT_GT(parsed, files / 2);
}

// Programs of random statements in random layouts: colon bodies measured at varying columns,
// brace bodies, if/elif/else chains on their own lines and after closing braces, one-line
// bodies, expressions continued over lines, comments of both kinds, strings over lines and
// number forms the spacing rules must keep whole.
class ProgramGenerator {
  public:
    // The seed is the only source of randomness, so a failing seed run again in the same build
    // gives the same program.
    explicit ProgramGenerator(unsigned seed) : rng_(seed) {}

    // Clears the text but not the random state, so a second call on one generator gives a
    // different program.
    std::string program() {
        out_.clear();
        const int count = 2 + pick(6);
        // The product is 1 only when both draws are 1, so about a quarter of the top-level
        // statements start at column 2 and the others at column 1.
        for (int i = 0; i < count; ++i) statement(1 + pick(2) * pick(2), 0);
        return out_;
    }

  private:
    // Gives 0 to n - 1. n must be positive, as the remainder by zero is undefined. Each call
    // advances the generator, so adding or removing one changes what every later draw of that seed
    // produces.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string gap() {
        // The single space stands twice to make it the likeliest gap, two draws in five. The pick
        // below must match the number of entries.
        static const char* const kGaps[] = {"", " ", " ", "  ", "\t"};
        return kGaps[pick(5)];
    }
    std::string name() {
        static const char* const kNames[] = {"a", "b", "total", "x1", "r", "items", "n_2"};
        return kNames[pick(7)];
    }
    std::string atom() {
        // Twelve equally likely forms, the last being a plain name. The string in case 5 holds a
        // comment opener and operators, and those in cases 6 and 7 hold backslashes, so spacing
        // rules that looked inside a literal would be caught.
        switch (pick(12)) {
            case 0:
                return "1e-5";
            case 1:
                return "2.5E+3";
            case 2:
                return "0x1F";
            case 3:
                return "1_000";
            case 4:
                return ".5";
            case 5:
                return "\"s: a, b = c // not a comment\"";
            case 6:
                return "r\"raw\\d\"";
            case 7:
                return "'q\\'s'";
            case 8:
                // The gap before a negative number tests that a minus after a comma or an opening
                // parenthesis stays a sign and is not spaced like a subtraction.
                return "[1," + gap() + "-2]";
            case 9:
                return "f(" + gap() + "-1," + gap() + name() + ")";
            case 10:
                return "-" + name();
            default:
                return name();
        }
    }
    std::string expression(int depth = 0) {
        // 17 operators, matched by the pick(17) below; a new one is drawn only if that number
        // grows too.
        static const char* const kOps[] = {"+",  "-", "*", "/",   "%",  "**", "==", "!=", "<=",
                                           ">=", "<", ">", "and", "or", "|>", "..", "..="};
        std::string e = atom();
        // Ends the recursion: parentheses nest to depth 2, where an expression gets no further
        // terms and so opens no more of them.
        const int terms = depth > 1 ? 0 : pick(3);
        for (int t = 0; t < terms; ++t) {
            const std::string op = kOps[pick(17)];
            // Word operators need a space on both sides, because an empty gap would fuse a, and, b
            // into the single name aandb. Symbols may stand with no gap at all.
            const bool word = op == "and" || op == "or";
            e += (word ? " " : gap()) + op + (word ? " " : gap());
            e += chance(20) ? "(" + expression(depth + 1) + ")" : atom();
        }
        // Wraps everything built so far as the body of a one-parameter function. This can happen
        // at any depth, so such functions also turn up inside parentheses.
        if (chance(10)) e = "fn(" + name() + ")" + gap() + "=>" + gap() + e;
        return e;
    }
    // Columns count from 1, so column 1 means no indent. A column of 0 would turn into a huge size
    // after the cast, so callers must pass at least 1. Only the first line of a text with line
    // breaks is indented; the rest goes out as written.
    void line(int column, const std::string& text) {
        // One character fills the whole indent, either tabs or spaces. A tab counts here as one
        // column, so a tabbed line can sit at another depth than its neighbours once tabs are
        // measured wider.
        out_.append(static_cast<size_t>(column - 1), chance(10) ? '\t' : ' ');
        out_ += text;
        if (chance(10)) out_ += gap() + "// note: " + name();
        // About one line in twenty ends in trailing blanks and \r\n, which mixes both line endings
        // within one program.
        out_ += chance(5) ? "  \r\n" : "\n";
        if (chance(8)) out_ += chance(50) ? "\n" : "\n\n\n";
    }

    // A body after a colon at header column `header`; `fn_body` measures against column 2.
    void colon_body(int header, int indent_level, bool fn_body) {
        // A function body may start at its header's own column, as long as that is not column 1:
        // header 1 gives columns 2 to 5, header 6 gives 6 to 10. Other bodies go 1 to 6 columns
        // deeper than their header.
        const int column = fn_body ? std::max(2, header + pick(5)) : header + 1 + pick(6);
        // At least one statement, since a colon header with nothing under it would have no body.
        // All of them share the column chosen above, so they read as one block.
        const int count = 1 + pick(3);
        for (int i = 0; i < count; ++i) statement(column, indent_level + 1);
    }
    void brace_body(int indent_level) {
        // May be 0, because braces can enclose nothing.
        const int count = pick(3);
        // Each statement draws its own column, even one left of the header: the braces mark the
        // body, so its indentation is free.
        for (int i = 0; i < count; ++i) statement(1 + pick(12), indent_level + 1);
    }

    void statement(int column, int indent_level) {
        // Below level 3 only the first six kinds are drawn. They open no body, so nesting stops at
        // level 4 and the recursion through the body helpers ends.
        const int kinds = indent_level > 3 ? 6 : 14;
        switch (pick(kinds)) {
            case 0:
                line(column,
                     "let" + std::string(" ") + name() + gap() + "=" + gap() + expression());
                break;
            case 1:
                line(column, name() + gap() + (chance(50) ? "+=" : "=") + gap() + expression());
                break;
            case 2:
                line(column, "print(" + expression() + "," + gap() + expression() + ")");
                break;
            case 3:
                // Half of these comments contain another one, and half are followed by code on the
                // same line, which then starts after the comment instead of at the line's column.
                line(column, "/* block " + name() + (chance(50) ? " /* nested */" : "") + " */" +
                                 (chance(50) ? " " + name() + gap() + "=" + gap() + atom() : ""));
                break;
            case 4:
                // The blanks at the start of the inner lines are part of the string, so
                // re-indenting them would change the token.
                line(column, name() + " = \"\"\"first\n   second: x = 1\n" + gap() + "\"\"\"");
                break;
            case 5:
                // A list spread over four lines, with its items 0 to 5 columns right of the
                // statement: inside brackets the column does not open a block.
                line(column, "let " + name() + " = [");
                line(column + pick(6), expression() + ",");
                line(column + pick(6), expression());
                line(column, "]");
                break;
            // Two numbers lead here, so the colon chain is twice as likely as any other kind with
            // a body. elif and else are drawn independently, and each stands at the header's
            // column so that it joins this if.
            case 6:
            case 7: {
                line(column, "if " + expression() + ":");
                colon_body(column, indent_level, false);
                if (chance(50)) {
                    line(column, "elif " + expression() + ":");
                    colon_body(column, indent_level, false);
                }
                if (chance(50)) {
                    line(column, "else:");
                    colon_body(column, indent_level, false);
                }
                break;
            }
            case 8:
                line(column, "if " + expression() + ":" + gap() + " print(" + atom() + ")");
                if (chance(50)) line(column, "else: print(" + atom() + ")");
                break;
            case 9:
                line(column, "if " + expression() + gap() + " {");
                brace_body(indent_level);
                if (chance(50)) {
                    line(column, "}" + gap() + " elif " + expression() + " {");
                    brace_body(indent_level);
                }
                if (chance(30)) {
                    // The brace closes the previous body and the colon opens one by layout, so
                    // this ending writes no closing brace of its own.
                    line(column, "} else:");
                    colon_body(column, indent_level, false);
                } else {
                    // In the second form else starts a new line at column 1 whatever the
                    // statement's column, because only the first line of the text is indented.
                    line(column, chance(50) ? "} else {" : "}\nelse {");
                    brace_body(indent_level);
                    line(column, "}");
                }
                break;
            case 10:
                line(column,
                     (chance(50) ? "while " + expression() : "for i in 0.." + atom()) + ":");
                colon_body(column, indent_level, false);
                break;
            case 11:
                line(column, "fn " + name() + "(a," + gap() + "b):");
                colon_body(column, indent_level, true);
                break;
            case 12:
                line(column, "fn " + name() + "(x) {");
                brace_body(indent_level);
                // The closing brace may stand up to 2 columns right of its header.
                line(column + pick(3), "}");
                break;
            default:
                // The trailing plus carries the expression over to the next line, which may start
                // left of the statement itself; its column must not end the statement.
                line(column, "let " + name() + " = " + atom() + " +");
                line(1 + pick(10), atom());
                break;
        }
    }

    std::mt19937 rng_;
    std::string out_;
};

TEST(FormatterProperties, GeneratedPrograms) {
    constexpr int kPrograms = 3000;
    int parsed = 0;
    for (int seed = 0; seed < kPrograms; ++seed) {
        // A new generator for each seed, so every program can be made again without running those
        // before it.
        const std::string text = ProgramGenerator(static_cast<unsigned>(seed)).program();
        if (clean_tree(text)) ++parsed;
        const std::string broken = broken_property(text);
        // Stops at the first broken program and prints its seed and full text, enough to reproduce
        // it alone.
        ASSERT_TRUE(broken.empty()) << "seed " << seed << "\n" << text << "\n" << broken;
    }
    // Most generated programs must parse, or the tree property tests little.
    EXPECT_GT(parsed, kPrograms / 2) << parsed;
}

// Lines drawn from a set of layout-sensitive fragments (headers in every form, else lines after
// bodies and braces, closers, openers, continued expressions, comments, strings over lines) in
// random columns: far from house style, so every layout rule meets every other.
TEST(FormatterProperties, LinesInRandomColumns) {
    // Many fragments are unfinished by themselves, such as an opening bracket, a closing brace or
    // a header without a body. Drawn at random they mostly form text that does not parse, and the
    // formatter must keep its properties there as well. The draw uses the list's size, so entries
    // can be added freely, though that changes the text each seed makes.
    const std::vector<std::string> fragments = {"if a:",
                                                "elif b:",
                                                "else:",
                                                "else if c:",
                                                "while d:",
                                                "for i in x:",
                                                "fn f():",
                                                "fn g(a) {",
                                                "}",
                                                "} else {",
                                                "} else:",
                                                "} elif e:",
                                                "x = 1",
                                                "y(2)",
                                                "return",
                                                "return 3",
                                                "// c",
                                                "/* b */",
                                                "z = [",
                                                "]",
                                                "1,",
                                                "call(",
                                                ")",
                                                "w = 1 +",
                                                "2",
                                                "|> h",
                                                "-k",
                                                "(m)",
                                                "if a: x",
                                                "else: y",
                                                "let q = fn(v):",
                                                "v * 2",
                                                "{",
                                                "s = \"\"\"a\n  b\"\"\"",
                                                "t: int",
                                                "break",
                                                "if a { p }",
                                                "o = {k:",
                                                "1}",
                                                "",
                                                "fn h(): return 1",
                                                "} else if f {",
                                                "else",
                                                "else {",
                                                "if a: if b:",
                                                "if a: while b:",
                                                "/* x\n   y */ q = 2",
                                                "u = \"a\\\n  b\"",
                                                "export fn e():",
                                                "if (a and",
                                                "b):",
                                                "r = a\t+\t1",
                                                "for j in 0..2: k",
                                                "if a: x else: y",
                                                "if a: x elif b:",
                                                "\tz = 3",
                                                "}}",
                                                "])",
                                                "x = f(fn(a) {",
                                                "})",
                                                "a ::b",
                                                "-1e-5"};
    constexpr int kTexts = 50000;
    constexpr unsigned kMaxLines = 12;
    constexpr unsigned kMaxColumn = 14;
    for (int seed = 0; seed < kTexts; ++seed) {
        // Seeded anew for each text, so the number in a failure message is enough to rebuild it.
        std::mt19937 rng(static_cast<unsigned>(seed));
        std::string text;
        // The remainder runs from 0 to 10, which gives 2 to 12 lines.
        const unsigned lines = 2 + rng() % (kMaxLines - 1);
        for (unsigned i = 0; i < lines; ++i) {
            // A third of the lines are put at column 0 outright and the others at 0 to 13. This
            // keeps lines at the left margin common, so blocks often close and start again within
            // one short text.
            const unsigned column = rng() % 3 == 0 ? 0 : rng() % kMaxColumn;
            text += std::string(column, ' ') + fragments[rng() % fragments.size()] + "\n";
        }
        // Unlike the test above, this one does not count how many texts parse, as the fragments
        // are not chosen to form valid programs.
        const std::string broken = broken_property(text);
        ASSERT_TRUE(broken.empty()) << "seed " << seed << "\n" << text << "\n" << broken;
    }
}

}  // namespace
}  // namespace quorvel
