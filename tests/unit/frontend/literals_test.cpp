// String and number literals: decoded values, escapes, raw and triple-quoted strings, prefixed
// and decimal numbers, every error of both scanners, the overflow cases and the one warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer_test_support.h"

namespace quorvel {
namespace {

using T = TokenType;
using lexer_test::lex;

// --- strings -----------------------------------------------------------------------------------

struct StringCase {
    std::string text;   // the whole source: one string literal
    std::string value;  // its decoded value
};

// The texts are escaped once for C++ and once for the lexer: the row "\"\\x41\\x7a\"" is the
// source "\x41\x7a", which decodes to Az. Each row must give the literal and END_OF_FILE, with no
// diagnostic.
TEST(StringLiteral, DecodedValues) {
    const std::vector<StringCase> cases = {
        {"\"abc\"", "abc"},
        {"'abc'", "abc"},
        {"\"\"", ""},
        {"''", ""},
        {"'\"'", "\""},
        {"\"'\"", "'"},
        {"\"\\\"\\'\\\\\"", "\"'\\"},
        {"'\\\"\\''", "\"'"},
        {"\"\\0\"", std::string(1, '\0')},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
        {"\"\\x41\\x7a\"", "Az"},
        {"\"\\xff\\x00\"", std::string("\xff\0", 2)},
        {"\"\\xAb\"", "\xab"},
        {"\"\\u0041\"", "A"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\u07FF\"", "\xDF\xBF"},
        {"\"\\u0800\"", "\xE0\xA0\x80"},
        // A high half of a UTF-16 pair and the low half right after it are one character.
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD834\\uDD1Ex\"", "\xF0\x9D\x84\x9Ex"},
        {"\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF"},
        {"\"\\u{D83D}\\u{DE00}\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD7FF\\uE000\"", "\xED\x9F\xBF\xEE\x80\x80"},
        {"\"\\u00411\"", "A1"},
        {"\"\\u{41}\"", "A"},
        {"\"\\u{7F}\\u{80}\"", "\x7F\xC2\x80"},
        {"\"\\u{FFFF}\"", "\xEF\xBF\xBF"},
        {"\"\\u{1F600}\"", "\xF0\x9F\x98\x80"},
        {"\"\\u{10FFFF}\"", "\xF4\x8F\xBF\xBF"},
        {"\"\\u{000041}\"", "A"},
        {"\"a\\u{110000}b\"", "ab"},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
        {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
        {"r\"a\\nb\"", "a\\nb"},
        {"r'a\\'", "a\\"},
        {"r'say \"hi\"'", "say \"hi\""},
        {"\"\"\"\"\"\"", ""},
        {"\"\"\"a\n'b\"c\"\"d\"\"\"", "a\n'b\"c\"\"d"},
        {"'''it's\n'''", "it's\n"},
        {"\"\"\"tab\\tend\"\"\"", "tab\tend"},
        {"\"\"\"a\r\nb\"\"\"", "a\r\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        const auto result = lex(c.text);
        ASSERT_EQ(result.tokens.size(), 2u);
        const Token& token = result.tokens[0];
        EXPECT_EQ(token.type, T::STRING_LITERAL);
        EXPECT_EQ(token.string_value, c.value);
        // The lexeme keeps the source spelling with quotes, escapes and any r prefix, while
        // string_value holds the decoded bytes.
        EXPECT_EQ(token.lexeme, c.text);
        EXPECT_EQ(token.int_value, 0);
        EXPECT_EQ(result.errors, 0u);
        EXPECT_EQ(result.warnings, 0u);
    }
}

// An unknown escape loses its backslash and keeps the character after it, so \q becomes q and the
// token stays a valid STRING_LITERAL.
TEST(StringLiteral, UnknownEscapeIsTheOneWarning) {
    const auto result = lex("x \"a\\qb\" y");
    ASSERT_EQ(result.tokens.size(), 4u);
    EXPECT_EQ(result.tokens[1].type, T::STRING_LITERAL);
    EXPECT_EQ(result.tokens[1].string_value, "aqb");
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.warnings, 1u);
    ASSERT_EQ(result.diagnostics.size(), 1u);
    const Diagnostic& d = result.diagnostics[0];
    EXPECT_EQ(d.level, DiagnosticLevel::Warning);
    EXPECT_EQ(d.code, "QV200");
    EXPECT_EQ(d.message, "unknown escape sequence '\\q'");
    EXPECT_EQ(d.help, "");
    // The span covers the two characters of the escape: the backslash is at column 5, offset 4,
    // and the end is the position after the q.
    EXPECT_EQ(lexer_test::location_text(d.span.start), "1:5@4");
    EXPECT_EQ(lexer_test::location_text(d.span.end), "1:7@6");
}

// The source has a backslash right before a real line break. The break counts as an unknown
// escaped character, so it stays in the value and does not raise the error that a bare line break
// gives.
TEST(StringLiteral, EscapedLineBreakWarnsAndKeepsTheLineBreak) {
    const auto result = lex("\"a\\\nb\" c");
    ASSERT_EQ(result.tokens.size(), 3u);
    EXPECT_EQ(result.tokens[0].string_value, "a\nb");
    EXPECT_EQ(result.warnings, 1u);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.diagnostics[0].message, "unknown escape sequence '\\\n'");
    EXPECT_EQ(result.tokens[1].span.start.line, 2u);
    EXPECT_EQ(result.tokens[1].span.start.column, 4u);
}

// There is no raw triple-quoted form. After r two quotes make an empty raw string, the third opens
// "x", and the last two make another empty string.
TEST(StringLiteral, RawTripleQuotesAreAnEmptyRawStringThenAString) {
    const auto result = lex("r\"\"\"x\"\"\"");
    ASSERT_EQ(result.tokens.size(), 4u);
    EXPECT_EQ(result.tokens[0].lexeme, "r\"\"");
    EXPECT_EQ(result.tokens[1].lexeme, "\"x\"");
    EXPECT_EQ(result.tokens[2].lexeme, "\"\"");
}

// An unterminated string is reported from its opening quote to the end of the input. A bare line
// break or a malformed escape gets an empty span where the scan failed, and a lone half of a
// UTF-16 pair spans its escape.
TEST(StringLiteral, Errors) {
    const std::string kQuote = "did you forget closing quote?";
    const std::string kNewline =
        "use '\\n' or triple quotes (\"\"\"...\"\"\") for multiline strings";
    const std::string kHex = "invalid hex escape sequence, expected 2 hex digits (e.g. \\x41)";
    const std::string kFour = "expected 4 hex digits in \\u escape (or use \\u{...})";
    const std::string kRange = "unicode escape must contain 1 to 6 hex digits";
    const auto half = [](const std::string& escape) {
        return escape +
               " is half of a UTF-16 pair, not a character: a high half (\\ud800 to \\udbff) "
               "needs a low half (\\udc00 to \\udfff) right after it";
    };
    const std::vector<lexer_test::ErrorCase> cases = {
        {"\"abc", "unterminated string literal", kQuote, {1, 1, 0}, {1, 5, 4}, {T::INVALID}},
        {"'", "unterminated string literal", kQuote, {1, 1, 0}, {1, 2, 1}, {T::INVALID}},
        {"r'ab", "unterminated string literal", kQuote, {1, 1, 0}, {1, 5, 4}, {T::INVALID}},
        {"\"ab\\", "unterminated string literal", kQuote, {1, 1, 0}, {1, 5, 4}, {T::INVALID}},
        {"\"\"\"ab\n\"\"",
         "unterminated string literal",
         "did you forget closing '\"\"\"'?",
         {1, 1, 0},
         {2, 3, 8},
         {T::INVALID}},
        {"\"abc\nx",
         "unescaped newline in string literal",
         kNewline,
         {1, 5, 4},
         {1, 5, 4},
         {T::INVALID, T::IDENTIFIER}},
        {"r'a\r\n",
         "unescaped newline in string literal",
         kNewline,
         {1, 5, 4},
         {1, 5, 4},
         {T::INVALID}},
        {"\"\\xZ1", kHex, "", {1, 4, 3}, {1, 4, 3}, {T::INVALID, T::IDENTIFIER}},
        {"\"\\x4", kHex, "", {1, 4, 3}, {1, 4, 3}, {T::INVALID, T::INT_LITERAL}},
        {"\"\\u12G4", kFour, "", {1, 6, 5}, {1, 6, 5}, {T::INVALID, T::IDENTIFIER}},
        {"\"\\u12", kFour, "", {1, 6, 5}, {1, 6, 5}, {T::INVALID}},
        {"\"\\u{12",
         "unterminated unicode escape sequence, expected '}'",
         "",
         {1, 7, 6},
         {1, 7, 6},
         {T::INVALID}},
        {"\"\\u{1G}",
         "invalid hex digit in unicode escape",
         "",
         {1, 6, 5},
         {1, 6, 5},
         {T::INVALID, T::IDENTIFIER, T::RIGHT_BRACE}},
        {"\"\\u{}", kRange, "", {1, 6, 5}, {1, 6, 5}, {T::INVALID}},
        // A half of a UTF-16 pair on its own, named with its span; the string goes on to its end.
        {"\"\\ud83d\"", half("\\ud83d"), "", {1, 2, 1}, {1, 8, 7}, {T::INVALID}},
        {"\"\\uDE00\" x", half("\\uDE00"), "", {1, 2, 1}, {1, 8, 7}, {T::INVALID, T::IDENTIFIER}},
        {"\"\\ud83d\\u0041\"", half("\\ud83d"), "", {1, 2, 1}, {1, 8, 7}, {T::INVALID}},
        {"\"\\ud83d\\ud83d\\ude00\"", half("\\ud83d"), "", {1, 2, 1}, {1, 8, 7}, {T::INVALID}},
        {"'a\\ud83dx b'", half("\\ud83d"), "", {1, 3, 2}, {1, 9, 8}, {T::INVALID}},
        {"\"\\u{dc00}\"", half("\\u{dc00}"), "", {1, 2, 1}, {1, 10, 9}, {T::INVALID}},
        {"\"\\u{1234567}", kRange, "", {1, 13, 12}, {1, 13, 12}, {T::INVALID}},
        {"\"\\u{FFFFFFFFFFFFFFFFFF}", kRange, "", {1, 24, 23}, {1, 24, 23}, {T::INVALID}},
    };
    lexer_test::check_error_cases(cases);
}

// The INVALID token ends before the line break, so the next line is lexed normally and one missing
// quote costs one error.
TEST(StringLiteral, LexingGoesOnAfterAnOpenLine) {
    const auto result = lex("let s = \"open\nlet t = 1");
    EXPECT_EQ(lexer_test::kinds_of(result.tokens),
              (std::vector<TokenType>{T::KW_LET, T::IDENTIFIER, T::EQUAL, T::INVALID, T::KW_LET,
                                      T::IDENTIFIER, T::EQUAL, T::INT_LITERAL, T::END_OF_FILE}));
    EXPECT_EQ(result.tokens[3].lexeme, "\"open");
    EXPECT_EQ(result.errors, 1u);
}

// --- numbers -----------------------------------------------------------------------------------

struct IntCase {
    const char* text;
    int64_t value;
};

// Underscores are dropped, even doubled, trailing or right after a prefix, so 1__0_ is 10 and 0x_1
// is 1. A leading zero does not mean octal: 0123 is 123.
TEST(NumberLiteral, Integers) {
    // The limit is on the value, not on the number of digits, so twenty hex digits that amount to
    // 1 pass. INT64_MAX has 63 bits: 21 octal digits of three bits, or 63 binary ones.
    const std::vector<IntCase> cases = {
        {"0", 0},
        {"7", 7},
        {"0123", 123},
        {"1_000_000", 1000000},
        {"1__0_", 10},
        {"0x1F", 31},
        {"0XFF", 255},
        {"0xdead_BEEF", 0xdeadbeef},
        {"0x_1", 1},
        {"0b1010", 10},
        {"0B_1_1", 3},
        {"0o17", 15},
        {"0O7", 7},
        {"9223372036854775807", INT64_MAX},
        {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
        {"0x00000000000000000001", 1},
        {"0o777777777777777777777", INT64_MAX},
        {"0b111111111111111111111111111111111111111111111111111111111111111", INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = lex(c.text);
        ASSERT_EQ(result.tokens.size(), 2u);
        EXPECT_EQ(result.tokens[0].type, T::INT_LITERAL);
        EXPECT_EQ(result.tokens[0].int_value, c.value);
        EXPECT_EQ(result.tokens[0].lexeme, c.text);
        EXPECT_EQ(result.tokens[0].float_value, 0.0);
        EXPECT_EQ(result.errors, 0u);
    }
}

struct FloatCase {
    const char* text;
    double value;
};

// A dot or an exponent makes a float even when the value is whole, as in 0e5. The last two rows
// are the largest finite and the smallest normal double; the error table has values beyond both.
TEST(NumberLiteral, Floats) {
    const std::vector<FloatCase> cases = {
        {".5", 0.5},
        {"1.5", 1.5},
        {"1.5e3", 1500.0},
        {"1e5", 100000.0},
        {"2E-3", 0.002},
        {"1e+2", 100.0},
        {"0e5", 0.0},
        {"0.0", 0.0},
        {"1_0.2_5", 10.25},
        {"1e1_0", 1e10},
        {"00.5", 0.5},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = lex(c.text);
        ASSERT_EQ(result.tokens.size(), 2u);
        EXPECT_EQ(result.tokens[0].type, T::FLOAT_LITERAL);
        // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place, so the
        // conversion is not held to exact bits.
        EXPECT_DOUBLE_EQ(result.tokens[0].float_value, c.value);
        EXPECT_EQ(result.tokens[0].lexeme, c.text);
        EXPECT_EQ(result.tokens[0].int_value, 0);
        EXPECT_EQ(result.errors, 0u);
    }
}

TEST(NumberLiteral, Errors) {
    const std::string kNoHex = "expected at least one hexadecimal digit after '0x'";
    const std::string kNoBinary = "expected at least one binary digit (0 or 1) after '0b'";
    const std::string kNoOctal = "expected at least one octal digit (0-7) after '0o'";
    const std::string kExponent = "expected exponent digits in scientific notation";
    const std::string kFloat = "floating point literal overflow";
    // When digits are missing, what was read becomes the INVALID token and the rest is lexed anew:
    // 0o_8 leaves 8, and 2else is read as 2e without an exponent, leaving lse. A wrong digit after
    // a right one swallows the rest of the run, so 0o78x_1 is one token. Four overflow rows are
    // exactly 2^63, one above INT64_MAX, such as 0x8000000000000000. Values below the normal
    // doubles, such as 1e-310, get the same message as 1e400.
    const std::vector<lexer_test::ErrorCase> cases = {
        {"0x", kNoHex, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID}},
        {"0x_", kNoHex, "", {1, 1, 0}, {1, 4, 3}, {T::INVALID}},
        {"0xg", kNoHex, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID, T::IDENTIFIER}},
        {"0b2", kNoBinary, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID, T::INT_LITERAL}},
        {"0B", kNoBinary, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID}},
        {"0o_8", kNoOctal, "", {1, 1, 0}, {1, 4, 3}, {T::INVALID, T::INT_LITERAL}},
        {"0b102", "invalid digit '2' in binary literal", "", {1, 5, 4}, {1, 5, 4}, {T::INVALID}},
        {"0b1a_2 x",
         "invalid digit 'a' in binary literal",
         "",
         {1, 4, 3},
         {1, 4, 3},
         {T::INVALID, T::IDENTIFIER}},
        {"0o78x_1", "invalid digit '8' in octal literal", "", {1, 4, 3}, {1, 4, 3}, {T::INVALID}},
        {"0x1fz",
         "invalid digit 'z' in hexadecimal literal",
         "",
         {1, 5, 4},
         {1, 5, 4},
         {T::INVALID}},
        {"0x8000000000000000",
         "hexadecimal literal overflow",
         "",
         {1, 1, 0},
         {1, 19, 18},
         {T::INVALID}},
        {"0b1000000000000000000000000000000000000000000000000000000000000000",
         "binary literal overflow",
         "",
         {1, 1, 0},
         {1, 67, 66},
         {T::INVALID}},
        {"0o1000000000000000000000",
         "octal literal overflow",
         "",
         {1, 1, 0},
         {1, 25, 24},
         {T::INVALID}},
        {"9223372036854775808",
         "integer literal overflow",
         "",
         {1, 1, 0},
         {1, 20, 19},
         {T::INVALID}},
        {"99999999999999999999999",
         "integer literal overflow",
         "",
         {1, 1, 0},
         {1, 24, 23},
         {T::INVALID}},
        {"1e", kExponent, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID}},
        {"1e+", kExponent, "", {1, 1, 0}, {1, 4, 3}, {T::INVALID}},
        {"1.5E-x", kExponent, "", {1, 1, 0}, {1, 6, 5}, {T::INVALID, T::IDENTIFIER}},
        {"1e_5", kExponent, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID, T::IDENTIFIER}},
        {"2else", kExponent, "", {1, 1, 0}, {1, 3, 2}, {T::INVALID, T::IDENTIFIER}},
        {"1e400", kFloat, "", {1, 1, 0}, {1, 6, 5}, {T::INVALID}},
        {"1e-400", kFloat, "", {1, 1, 0}, {1, 7, 6}, {T::INVALID}},
        {"1e-310", kFloat, "", {1, 1, 0}, {1, 7, 6}, {T::INVALID}},
        {"1.8e308", kFloat, "", {1, 1, 0}, {1, 8, 7}, {T::INVALID}},
    };
    lexer_test::check_error_cases(cases);
}

// The diagnostic points at the wrong digit alone, the 2 at column 13, offset 12, while the token
// covers the literal from column 9 on.
TEST(NumberLiteral, InvalidDigitTokenCoversTheWholeRun) {
    const auto result = lex("let a = 0b102");
    ASSERT_EQ(result.tokens.size(), 5u);
    EXPECT_EQ(result.tokens[3].type, T::INVALID);
    EXPECT_EQ(result.tokens[3].lexeme, "0b102");
    EXPECT_EQ(lexer_test::location_text(result.diagnostics[0].span.start), "1:13@12");
}

}  // namespace
}  // namespace quorvel
