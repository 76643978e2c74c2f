// Token model and lexer: display texts, operator and keyword tables, token text forms,
// positions, comments, unexpected bytes and the driving loop's guarantees.
#include "frontend/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer_test_support.h"

namespace quorvel {
namespace {

using T = TokenType;
using lexer_test::lex;

// --- token kinds -------------------------------------------------------------------------------

TEST(TokenType, DisplayTextsInEnumerationOrder) {
    // clang-format off
    const std::vector<std::string_view> expected = {
        "EOF", "INVALID", "INT_LITERAL", "FLOAT_LITERAL", "STRING_LITERAL", "IDENTIFIER",
        "let", "mut", "fn", "return", "if", "elif", "else", "while", "for", "in", "loop",
        "break", "continue", "true", "false", "null", "nil", "match", "struct", "type",
        "import", "from", "as", "export", "and", "or", "not",
        "+", "-", "*", "/", "%", "**", "=", "+=", "-=", "*=", "/=", "%=", "==", "!=", "<",
        "<=", ">", ">=", "&&", "||", "!", "&", "|", "~", "^", "|>", "=>", "->", "..", "..=",
        "(", ")", "{", "}", "[", "]", ",", ":", "::", ";", ".", "?", "@",
        "NEWLINE"};
    // clang-format on
    ASSERT_EQ(expected.size(), kTokenTypeCount);
    // The position in the table is the numeric value of the kind, so adding or moving a kind
    // shifts the rows after it, and the table must change along with the enumeration.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(token_type_to_string(static_cast<TokenType>(i)), expected[i]) << "kind " << i;
    }
    // These values pin the borders of the ranges: keywords fill 6 to 32, operators and punctuation
    // 33 to 75. Code that compares kinds by order, like the range test in
    // EveryDisplayTextLexesToItsKind, relies on them.
    EXPECT_EQ(static_cast<int>(T::KW_LET), 6);
    EXPECT_EQ(static_cast<int>(T::KW_NOT), 32);
    EXPECT_EQ(static_cast<int>(T::PLUS), 33);
    EXPECT_EQ(static_cast<int>(T::AT), 75);
    EXPECT_EQ(static_cast<int>(T::NEWLINE), 76);
}

TEST(TokenType, OutOfRangeValuesAreUnknown) {
    // NEWLINE is 76, so 77 is the first value without a text of its own.
    EXPECT_EQ(token_type_to_string(static_cast<TokenType>(77)), "UNKNOWN");
    EXPECT_EQ(token_type_to_string(static_cast<TokenType>(255)), "UNKNOWN");
    Token token;
    token.type = static_cast<TokenType>(200);
    EXPECT_EQ(token.type_name(), "UNKNOWN");
}

// Every display text, lexed alone, is one token of its own kind (keywords and operators) or an
// identifier (the literal, EOF, INVALID and NEWLINE names).
TEST(Lexer, EveryDisplayTextLexesToItsKind) {
    for (size_t i = 0; i < kTokenTypeCount; ++i) {
        const auto type = static_cast<TokenType>(i);
        const std::string text(token_type_to_string(type));
        // Kinds from the first keyword up to "@" are written in source just as they are displayed.
        // The rest have descriptive names such as "EOF" or "INT_LITERAL", which the lexer reads as
        // ordinary identifiers.
        const bool own_kind = type >= kFirstKeyword && type <= T::AT;
        const auto result = lex(text);
        // The token itself and the end of file. A display text that fell apart into two operators
        // would fail here.
        ASSERT_EQ(result.tokens.size(), 2u) << text;
        EXPECT_EQ(result.tokens[0].type, own_kind ? type : T::IDENTIFIER) << text;
        EXPECT_EQ(result.tokens[0].lexeme, text);
        // Columns start at 1 and the end is exclusive, so "let" ends at column 4.
        EXPECT_EQ(result.tokens[0].span.end.column, 1 + text.size()) << text;
        EXPECT_EQ(result.errors, 0u) << text;
    }
    // The keyword kinds 6 to 32 are 27 values. As the loop has found a spelling for each of them,
    // a table of 27 entries has no room for a second spelling of the same kind.
    EXPECT_EQ(Lexer::keywords_.size(), 27u);
}

struct SequenceCase {
    const char* text;
    std::vector<TokenType> kinds;  // without the final END_OF_FILE
};

TEST(Lexer, OperatorAndNumberBoundaries) {
    // Operators take the longest match from the left: "**=" has no kind of its own and splits into
    // "**" and "=", and in "||>" the "||" wins before "|>" can form. A dot joins a number only
    // when a digit follows it, so "1..5" is a range and "3.x" a member access, while "a.0" yields
    // the float ".0" and "1.5.3" yields "1.5" and ".3". There is no raw triple string: the r form
    // closes at the second quote, leaving an ordinary string and an empty one.
    const std::vector<SequenceCase> cases = {
        {"**=", {T::STAR_STAR, T::EQUAL}},
        {"...", {T::DOT_DOT, T::DOT}},
        {"x..=y", {T::IDENTIFIER, T::DOT_DOT_EQUAL, T::IDENTIFIER}},
        {"..5", {T::DOT_DOT, T::INT_LITERAL}},
        {"a.0", {T::IDENTIFIER, T::FLOAT_LITERAL}},
        {"1..5", {T::INT_LITERAL, T::DOT_DOT, T::INT_LITERAL}},
        {"3.x", {T::INT_LITERAL, T::DOT, T::IDENTIFIER}},
        {"1._5", {T::INT_LITERAL, T::DOT, T::IDENTIFIER}},
        {"12abc", {T::INT_LITERAL, T::IDENTIFIER}},
        {"1.5.3", {T::FLOAT_LITERAL, T::FLOAT_LITERAL}},
        {"a=>b|>c->d",
         {T::IDENTIFIER, T::FAT_ARROW, T::IDENTIFIER, T::PIPE_GREATER, T::IDENTIFIER, T::ARROW,
          T::IDENTIFIER}},
        {"===", {T::EQUAL_EQUAL, T::EQUAL}},
        {"!==", {T::BANG_EQUAL, T::EQUAL}},
        {"-=>", {T::MINUS_EQUAL, T::GREATER}},
        {"|||", {T::PIPE_PIPE, T::PIPE}},
        {"||>", {T::PIPE_PIPE, T::GREATER}},
        {"&&&", {T::AMP_AMP, T::AMP}},
        {":::", {T::COLON_COLON, T::COLON}},
        {"<<=>>=", {T::LESS, T::LESS_EQUAL, T::GREATER, T::GREATER_EQUAL}},
        {"a/b/=c", {T::IDENTIFIER, T::SLASH, T::IDENTIFIER, T::SLASH_EQUAL, T::IDENTIFIER}},
        {"/", {T::SLASH}},
        {"r\"\"\"x\"\"\"", {T::STRING_LITERAL, T::STRING_LITERAL, T::STRING_LITERAL}},
        {"r r2 rx\"a\"", {T::IDENTIFIER, T::IDENTIFIER, T::IDENTIFIER, T::STRING_LITERAL}},
        {"Let lets _ _let continue_ TRUE",
         {T::IDENTIFIER, T::IDENTIFIER, T::IDENTIFIER, T::IDENTIFIER, T::IDENTIFIER,
          T::IDENTIFIER}},
        {"fn(a, b) { return a }",
         {T::KW_FN, T::LEFT_PAREN, T::IDENTIFIER, T::COMMA, T::IDENTIFIER, T::RIGHT_PAREN,
          T::LEFT_BRACE, T::KW_RETURN, T::IDENTIFIER, T::RIGHT_BRACE}},
    };
    for (const auto& c : cases) {
        const auto result = lex(c.text);
        // The table leaves out the final END_OF_FILE, which with_eof adds. Whole lists are
        // compared, so an extra token fails as well as a wrong one.
        EXPECT_EQ(lexer_test::kinds_of(result.tokens), lexer_test::with_eof(c.kinds)) << c.text;
        EXPECT_EQ(result.errors, 0u) << c.text;
    }
}

TEST(Lexer, TrueAndFalseCarryTheirValues) {
    const auto result = lex("true false");
    ASSERT_EQ(result.tokens.size(), 3u);
    EXPECT_EQ(result.tokens[0].type, T::KW_TRUE);
    EXPECT_TRUE(result.tokens[0].bool_value);
    // Boolean keywords carry their value twice, as a bool and as the integer 1 or 0.
    EXPECT_EQ(result.tokens[0].int_value, 1);
    EXPECT_EQ(result.tokens[1].type, T::KW_FALSE);
    EXPECT_FALSE(result.tokens[1].bool_value);
    EXPECT_EQ(result.tokens[1].int_value, 0);
}

// --- text forms --------------------------------------------------------------------------------

struct TextFormCase {
    const char* source;
    const char* to_string;
    const char* detailed;
};

TEST(Token, TextForms) {
    // to_string gives the kind, the lexeme and the start; format_detailed adds the full span, and
    // a value for literals and booleans. The lexeme is the source as written, the value is what it
    // means: "1_000" has the value 1000, and a written \t becomes a real tab. Float values show
    // six significant digits, so 3.14159265 appears as 3.14159. Quotes in a lexeme are not
    // escaped, which gives four in a row before a triple string.
    const std::vector<TextFormCase> cases = {
        {"let", "Token(let, \"let\", line: 1, col: 1)", "Token[let] lexeme=\"let\" span=1:1-1:4"},
        {"  foo", "Token(IDENTIFIER, \"foo\", line: 1, col: 3)",
         "Token[IDENTIFIER] lexeme=\"foo\" span=1:3-1:6"},
        {"\n1_000", "Token(INT_LITERAL, \"1_000\", line: 2, col: 1)",
         "Token[INT_LITERAL] lexeme=\"1_000\" value=1000 span=2:1-2:6"},
        {"1.5e3", "Token(FLOAT_LITERAL, \"1.5e3\", line: 1, col: 1)",
         "Token[FLOAT_LITERAL] lexeme=\"1.5e3\" value=1500 span=1:1-1:6"},
        {"3.14159265", "Token(FLOAT_LITERAL, \"3.14159265\", line: 1, col: 1)",
         "Token[FLOAT_LITERAL] lexeme=\"3.14159265\" value=3.14159 span=1:1-1:11"},
        {"'a\\tb'", "Token(STRING_LITERAL, \"'a\\tb'\", line: 1, col: 1)",
         "Token[STRING_LITERAL] lexeme=\"'a\\tb'\" value=\"a\tb\" span=1:1-1:7"},
        {"true", "Token(true, \"true\", line: 1, col: 1)",
         "Token[true] lexeme=\"true\" value=true span=1:1-1:5"},
        {"false", "Token(false, \"false\", line: 1, col: 1)",
         "Token[false] lexeme=\"false\" value=false span=1:1-1:6"},
        {"..=", "Token(..=, \"..=\", line: 1, col: 1)", "Token[..=] lexeme=\"..=\" span=1:1-1:4"},
        {"\"\"\"a\nb\"\"\"", "Token(STRING_LITERAL, \"\"\"\"a\nb\"\"\"\", line: 1, col: 1)",
         "Token[STRING_LITERAL] lexeme=\"\"\"\"a\nb\"\"\"\" value=\"a\nb\" span=1:1-2:5"},
    };
    for (const auto& c : cases) {
        const auto result = lex(c.source);
        ASSERT_GE(result.tokens.size(), 2u) << c.source;
        EXPECT_EQ(result.tokens[0].to_string(), c.to_string);
        EXPECT_EQ(result.tokens[0].format_detailed(), c.detailed);
    }
    // Copies the token. The result of lex is a temporary that is gone after this statement, so a
    // reference into its list would dangle.
    const auto eof = lex("").tokens.back();
    EXPECT_EQ(eof.to_string(), "Token(EOF, \"\", line: 1, col: 1)");
    EXPECT_EQ(eof.format_detailed(), "Token[EOF] lexeme=\"\" span=1:1-1:1");
}

// --- positions ---------------------------------------------------------------------------------

struct PositionCase {
    const char* text;
    size_t index;  // which token
    SourceLocation start;
    SourceLocation end;
};

TEST(Lexer, Positions) {
    // Each location is line, column, byte offset. Offsets count from 0 and include a leading byte
    // order mark, but the mark takes no column: "b" is at column 3 and offset 5. Its literal is
    // split because "a" and "b" are hex digits and would extend the escape. Other columns count
    // bytes, so a two-byte letter moves the next token by two, and a tab by one. CR LF is one line
    // end of two bytes. The end of file is an empty span just past the last byte.
    const std::vector<PositionCase> cases = {
        {"", 0, {1, 1, 0}, {1, 1, 0}},
        {"  // c\n /* x\n */ \n", 0, {4, 1, 18}, {4, 1, 18}},
        {"a\r\nb", 1, {2, 1, 3}, {2, 2, 4}},
        {"a\r\n\r\nb", 1, {3, 1, 5}, {3, 2, 6}},
        {"\t\tx", 0, {1, 3, 2}, {1, 4, 3}},
        {"a\rb", 1, {2, 1, 2}, {2, 2, 3}},
        {"\xEF\xBB\xBF"
         "a b",
         1,
         {1, 3, 5},
         {1, 4, 6}},
        {"\"\xC3\xA9\" x", 1, {1, 6, 5}, {1, 7, 6}},
        {"\"\"\"a\nbc\"\"\" d", 0, {1, 1, 0}, {2, 6, 10}},
        {"\"\"\"a\nbc\"\"\" d", 1, {2, 7, 11}, {2, 8, 12}},
        {"x /* a\nb */ y", 1, {2, 6, 12}, {2, 7, 13}},
        {".5", 0, {1, 1, 0}, {1, 3, 2}},
        {"  .5", 0, {1, 3, 2}, {1, 5, 4}},
        {"r'x' y", 0, {1, 1, 0}, {1, 5, 4}},
        {"abc", 1, {1, 4, 3}, {1, 4, 3}},
    };
    for (const auto& c : cases) {
        const auto result = lex(c.text, "pos.qv");
        ASSERT_LT(c.index, result.tokens.size()) << c.text;
        const SourceSpan& span = result.tokens[c.index].span;
        // Locations are compared as text, so a failure shows line, column and offset together.
        EXPECT_EQ(lexer_test::location_text(span.start), lexer_test::location_text(c.start))
            << c.text;
        EXPECT_EQ(lexer_test::location_text(span.end), lexer_test::location_text(c.end)) << c.text;
        EXPECT_EQ(span.file, "pos.qv");
    }
}

// Every scanner that meets a line end: blanks, a line comment, a block comment, a triple string
// (which keeps its line ends as written) and an unterminated string.
TEST(Lexer, LoneCarriageReturnEndsALineAsLineFeedAndCrLfDo) {
    const std::string lf_text = "a\n  b // c\n/* d\n*/ e\n\"\"\"f\ng\"\"\" h\n\"i\nj";
    // Rebuilds the text with another line end in place of every LF. The conversion of c to a
    // string gives both branches of the conditional the same type.
    auto with_ends = [&](const std::string& end) {
        std::string text;
        for (char c : lf_text) text += c == '\n' ? end : std::string(1, c);
        return text;
    };
    // The LF form is the reference against which the other two are measured.
    const auto expected = lex(lf_text);
    for (const std::string end : {"\r\n", "\r"}) {
        SCOPED_TRACE(end == "\r" ? "CR" : "CR LF");
        const auto result = lex(with_ends(end));
        ASSERT_EQ(lexer_test::kinds_of(result.tokens), lexer_test::kinds_of(expected.tokens));
        for (size_t k = 0; k < result.tokens.size(); ++k) {
            const SourceSpan& got = result.tokens[k].span;
            const SourceSpan& want = expected.tokens[k].span;
            // Only lines and columns are compared. Offsets differ by design, since each CR LF is
            // one byte longer than an LF.
            EXPECT_EQ(got.start.line, want.start.line) << k;
            EXPECT_EQ(got.start.column, want.start.column) << k;
        }
        // Token 3 is the triple string, after a, b and e. Its value keeps the line end as written
        // and is not turned into LF.
        EXPECT_EQ(result.tokens[3].string_value, "f" + end + "g");
        ASSERT_EQ(result.diagnostics.size(), expected.diagnostics.size());
        EXPECT_EQ(result.diagnostics[0].message, expected.diagnostics[0].message);
        EXPECT_EQ(result.diagnostics[0].span.start.line, expected.diagnostics[0].span.start.line);
    }
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    // The last argument asks for NEWLINE tokens, and a lone CR must produce one too.
    const auto tokens = Lexer("a\rb", "cr.qv", engine, true).tokenize();
    EXPECT_EQ(lexer_test::kinds_of(tokens),
              (std::vector<TokenType>{T::IDENTIFIER, T::NEWLINE, T::IDENTIFIER, T::END_OF_FILE}));
}

TEST(Lexer, LeadingByteOrderMarkIsSkipped) {
    const auto marked = lex("\xEF\xBB\xBFlet x = 1");
    EXPECT_EQ(marked.errors, 0u);
    EXPECT_EQ(lexer_test::kinds_of(marked.tokens),
              lexer_test::with_eof({T::KW_LET, T::IDENTIFIER, T::EQUAL, T::INT_LITERAL}));
    // The first token is at column 1 although its offset is 3, past the three bytes of the mark.
    EXPECT_EQ(lexer_test::location_text(marked.tokens[0].span.start), "1:1@3");
    // Only at the start: elsewhere the mark is a character like any other.
    EXPECT_EQ(lex("x \xEF\xBB\xBF").errors, 1u);
}

// A "#!" first line is a comment; "#" anywhere else, even after a blank or a mark, is not.
TEST(Lexer, InterpreterFirstLineIsAComment) {
    struct Case {
        const char* text;
        uint64_t errors;
        const char* first;  // the first token's start, "" for the end of file
    };
    const Case cases[] = {
        {"#!/usr/bin/env quorvel\nlet x = 1", 0, "2:1@23"},
        {"#!/usr/bin/env quorvel\r\nx", 0, "2:1@24"},
        {"#!/usr/bin/env quorvel\rx", 0, "2:1@23"},
        {"#!", 0, ""},
        {"#!quorvel -x \xC3\xA9 (", 0, ""},
        {"\xEF\xBB\xBF#!/usr/bin/env quorvel\nx", 0, "2:1@26"},
        {" #!/usr/bin/env quorvel\nx", 1, "1:2@1"},
        {"x\n#!/usr/bin/env quorvel", 1, "1:1@0"},
        {"# comment\nx", 1, "1:1@0"},
    };
    for (const Case& c : cases) {
        const auto result = lex(c.text);
        EXPECT_EQ(result.errors, c.errors) << c.text;
        const Token& first = result.tokens.front();
        // The conversion makes this a test of the content; comparing the pointer would say nothing
        // about the text.
        if (std::string(c.first).empty()) {
            EXPECT_EQ(first.type, T::END_OF_FILE) << c.text;
        } else {
            EXPECT_EQ(lexer_test::location_text(first.span.start), c.first) << c.text;
        }
    }
}

TEST(Lexer, EmptyTextGivesOneEndOfFile) {
    const auto result = lex("");
    // Even empty text yields a token, which is why tests can read the last token of an empty
    // source.
    ASSERT_EQ(result.tokens.size(), 1u);
    EXPECT_EQ(result.tokens[0].type, T::END_OF_FILE);
    EXPECT_EQ(result.tokens[0].lexeme, "");
}

TEST(Lexer, NewlineTokensWhenAsked) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    // Built by hand because lex leaves line ends out of its tokens; the last argument turns them
    // on.
    Lexer lexer("a\n\nb", "nl.qv", engine, true);
    const auto tokens = lexer.tokenize();
    // Two line ends in a row give two tokens, so blank lines are not merged.
    EXPECT_EQ(lexer_test::kinds_of(tokens),
              (std::vector<TokenType>{T::IDENTIFIER, T::NEWLINE, T::NEWLINE, T::IDENTIFIER,
                                      T::END_OF_FILE}));
    EXPECT_EQ(tokens[1].lexeme, "\n");
    EXPECT_EQ(tokens[2].span.start.line, 2u);
    EXPECT_EQ(tokens[3].span.start.line, 3u);
}

// --- comments ----------------------------------------------------------------------------------

TEST(Lexer, Comments) {
    const std::vector<SequenceCase> cases = {
        {"/* a /* b */ c */ d", {T::IDENTIFIER}},
        {"a // to the end", {T::IDENTIFIER}},
        {"// only\n// lines", {}},
        {"a /**/ b", {T::IDENTIFIER, T::IDENTIFIER}},
        {"a /*/ still */ b", {T::IDENTIFIER, T::IDENTIFIER}},
        {"/* ** / * */", {}},
        {"a // x /* y\nb */", {T::IDENTIFIER, T::IDENTIFIER, T::STAR, T::SLASH}},
        {"a/ /b", {T::IDENTIFIER, T::SLASH, T::SLASH, T::IDENTIFIER}},
    };
    for (const auto& c : cases) {
        const auto result = lex(c.text);
        EXPECT_EQ(lexer_test::kinds_of(result.tokens), lexer_test::with_eof(c.kinds)) << c.text;
        EXPECT_EQ(result.errors, 0u) << c.text;
    }
    const auto nested = lex("/* a /* b */ c */ d");
    // The kind alone does not tell which of the four letters was left over.
    EXPECT_EQ(nested.tokens[0].lexeme, "d");
}

// --- errors of the driving loop ----------------------------------------------------------------

TEST(Lexer, Errors) {
    // Each row gives the text, message, hint, start, end and the kinds without END_OF_FILE. An
    // unterminated comment is reported from its outermost opener to the end of the text and yields
    // no token; in the second case the inner comment is closed, so the error starts at column 3.
    // An unexpected character yields an INVALID token and lexing goes on after it. The text with a
    // NUL byte needs an explicit length, as a plain literal would end there.
    const std::vector<lexer_test::ErrorCase> cases = {
        {"/* a", "unterminated block comment", "did you forget '*/'?", {1, 1, 0}, {1, 5, 4}, {}},
        {"x /* a /* b */\n c",
         "unterminated block comment",
         "did you forget '*/'?",
         {1, 3, 2},
         {2, 3, 17},
         {T::IDENTIFIER}},
        {"$", "unexpected character '$'", "", {1, 1, 0}, {1, 2, 1}, {T::INVALID}},
        {"a # b",
         "unexpected character '#'",
         "",
         {1, 3, 2},
         {1, 4, 3},
         {T::IDENTIFIER, T::INVALID, T::IDENTIFIER}},
        {"`", "unexpected character '`'", "", {1, 1, 0}, {1, 2, 1}, {T::INVALID}},
        {std::string("\0x", 2),
         std::string("unexpected character '") + '\0' + "'",
         "",
         {1, 1, 0},
         {1, 2, 1},
         {T::INVALID, T::IDENTIFIER}},
        {"\x01", "unexpected character '\x01'", "", {1, 1, 0}, {1, 2, 1}, {T::INVALID}},
    };
    lexer_test::check_error_cases(cases);
}

// A character of several bytes outside a string is one error quoting it whole; a byte that
// starts no UTF-8 character is one error quoting U+FFFD, so every message is valid UTF-8.
TEST(Lexer, NonAsciiOutsideStringIsOneErrorPerCharacter) {
    struct Case {
        std::string source;
        std::vector<std::string> invalid_lexemes;
        std::vector<std::string> messages;
    };
    // A byte sequence that is not valid UTF-8 is refused byte by byte: the overlong pair C0 AF
    // gives two errors, the surrogate three. A lead byte cut short is one error and does not
    // swallow the "z" after it. The lexeme keeps the raw bytes, and only the message has the
    // replacement character.
    const Case cases[] = {
        {"a\xC3\xA9z", {"\xC3\xA9"}, {"unexpected character '\xC3\xA9'"}},
        {"a\xE2\x82\xACz", {"\xE2\x82\xAC"}, {"unexpected character '\xE2\x82\xAC'"}},
        {"a\xF0\x9F\x98\x80z", {"\xF0\x9F\x98\x80"}, {"unexpected character '\xF0\x9F\x98\x80'"}},
        {"a\xFFz", {"\xFF"}, {"unexpected character '\xEF\xBF\xBD'"}},
        {"a\xC3z", {"\xC3"}, {"unexpected character '\xEF\xBF\xBD'"}},  // cut short
        {"a\xC0\xAFz",
         {"\xC0", "\xAF"},
         {"unexpected character '\xEF\xBF\xBD'", "unexpected character '\xEF\xBF\xBD'"}},
        {"a\xED\xA0\x80z",  // an encoded surrogate
         {"\xED", "\xA0", "\x80"},
         {"unexpected character '\xEF\xBF\xBD'", "unexpected character '\xEF\xBF\xBD'",
          "unexpected character '\xEF\xBF\xBD'"}},
    };
    for (const Case& c : cases) {
        const auto result = lex(c.source);
        std::vector<std::string> invalid;
        for (const Token& token : result.tokens)
            if (token.type == T::INVALID) invalid.push_back(token.lexeme);
        EXPECT_EQ(invalid, c.invalid_lexemes) << c.source;
        // Stops here on a wrong count, because the loop below indexes the diagnostics by the
        // expected messages.
        ASSERT_EQ(result.errors, c.messages.size()) << c.source;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(result.diagnostics[i].message, c.messages[i]) << c.source;
            EXPECT_EQ(result.diagnostics[i].code, "QV1002");
        }
        EXPECT_EQ(result.tokens.back().type, T::END_OF_FILE);
        // The token before the end of file must be "z", which shows that lexing picked up again
        // right after the bad bytes.
        EXPECT_EQ(result.tokens[result.tokens.size() - 2].lexeme, "z") << c.source;
    }
    // The column after a whole character counts its bytes.
    const auto after = lex("\xC3\xA9$");
    ASSERT_EQ(after.diagnostics.size(), 2u);
    EXPECT_EQ(after.diagnostics[1].span.start.column, 3u);
}

// Whatever the bytes, the result ends with exactly one END_OF_FILE and spans stay in the text.
TEST(Lexer, HostileInputsEndWithOneEndOfFile) {
    const std::vector<std::string> inputs = {
        "\"",
        "'",
        "\"\\",
        "r\"",
        "r",
        "0x",
        "0b",
        "1e",
        "1e+",
        ".",
        "..",
        "/",
        "/*",
        "/*/",
        "\"\\u{",
        "\"\\u",
        "\"\\x",
        "\"\\x4",
        "\"\"\"",
        "\"\"\"\"\"",
        std::string(1, '\0'),
        std::string("\"\0\"", 3),
        "\xFF\xFE",
        "\"\xFF\"",
        std::string(100000, '('),
        std::string(50000, '9'),
        std::string(50000, '1') + ".5",
        "0x" + std::string(40, 'F'),
        "/*" + std::string(1000, '/') + std::string(1000, '*'),
    };
    for (const auto& text : inputs) {
        const auto result = lex(text);
        ASSERT_FALSE(result.tokens.empty());
        size_t eofs = 0;
        for (const auto& token : result.tokens) {
            // The comparison adds 1 for an end-of-file token and 0 for others.
            eofs += token.type == T::END_OF_FILE;
            EXPECT_LE(token.span.end.offset, text.size());
            EXPECT_LE(token.span.start.offset, token.span.end.offset);
        }
        EXPECT_EQ(eofs, 1u);
        EXPECT_EQ(result.tokens.back().type, T::END_OF_FILE);
        // The end of file starts exactly at the text's length, so no input was left unread, even
        // after an error.
        EXPECT_EQ(result.tokens.back().span.start.offset, text.size());
    }
}

}  // namespace
}  // namespace quorvel
