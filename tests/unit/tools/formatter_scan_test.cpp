// The formatter's scanners on their own: where a number, a string literal and a block comment
// end, read as the lexer reads them, including texts that end inside them.
#include "tools/formatter_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace quorvel::formatting {
namespace {

// Tables of short texts pin the offset where each scanner stops; each loop scans a row once and
// prints its text on a mismatch.
struct ScanCase {
    std::string_view text;
    size_t start;
    // One past the last scanned character, counted from the beginning of the text, not from start:
    // ".5" in "x=.5;" runs from 2 to 4.
    size_t end;
};

TEST(FormatterScan, NumbersEndWhereTheLexerEndsThem) {
    // A dot joins the number only when a digit follows, so "1..5" and "3.x" stop at 1, while "1e"
    // keeps its bare exponent letter.
    const ScanCase cases[] = {
        {"12+3", 0, 2},  {"1_000 ", 0, 5}, {"2.5E+3*x", 0, 6}, {"1e-5-y", 0, 4},
        {"1..5", 0, 1},  {"3.x", 0, 1},    {"0xFF_a+1", 0, 6}, {"0b101)", 0, 5},
        {"x=.5;", 2, 4}, {"1e", 0, 2},     {"7", 0, 1},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(scan_number(c.text, c.start), c.end) << c.text;
    }
}

TEST(FormatterScan, StringsEndAtTheirQuoteOrTheLine) {
    struct StringCase {
        std::string_view text;
        // Raw strings let a backslash escape nothing: the quote after it closes the literal, at 4
        // in the raw row.
        bool raw;
        size_t end;
    };
    // An unescaped line feed ends a single-quoted-line string before itself, at 5; an escaped one,
    // or one inside triple quotes, is passed over.
    const StringCase cases[] = {
        {R"("a=b" x)", false, 5},     {R"("a\"b" x)", false, 6},        {R"('it' + 1)", false, 4},
        {"\"open\nnext", false, 5},   {"\"a\\\nb\" c", false, 6},       {R"("a\" x)", true, 4},
        {R"("""a"b""" c)", false, 9}, {"\"\"\"a\nb\"\"\" c", false, 9}, {R"("""never)", false, 8},
        {R"("unclosed)", false, 9},
    };
    for (const StringCase& c : cases) {
        EXPECT_EQ(scan_string(c.text, 0, c.raw), c.end) << c.text;
    }
}

TEST(FormatterScan, BlockCommentsNest) {
    const ScanCase cases[] = {
        {"/* a */ x", 0, 7},     {"/* a /* b */ c */ x", 0, 17},
        {"/* a\n b */x", 0, 10}, {"/* never closed", 0, 15},
        {"/**/", 0, 4},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(scan_block_comment(c.text, c.start), c.end) << c.text;
    }
}

}  // namespace
}  // namespace quorvel::formatting
