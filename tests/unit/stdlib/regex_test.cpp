// The regex module: long matches and long texts work, runaway backtracking and bad patterns end
// in "regex error: " instead of a crash or a hang, non-ASCII text is matched by characters (by
// bytes when it is not UTF-8), the dialect keeps its own meaning where the engine's syntax
// differs, patterns compile once, and arguments of another kind are refused.
#include <gtest/gtest.h>

#include "module_call.h"
#include "stdlib/module.h"
#include "stdlib/regex_engine.h"

namespace quorvel {
namespace {

using testing::arr;
using testing::call_error;
using testing::call_member;
using testing::num;
using testing::str;

const Value& re() {
    static const Value module = ModuleManager::create_regex_module();
    return module;
}

std::string found(const std::string& pattern, const std::string& text) {
    return call_member(re(), "find_all", {str(pattern), str(text)}).to_string();
}

TEST(RegexLimits, LongMatchesWork) {
    const std::string line(200000, 'x');
    EXPECT_TRUE(call_member(re(), "test", {str("^.*$"), str(line)}).bool_value);
    EXPECT_EQ(
        call_member(re(), "find_all", {str("x+"), str(line)}).array_value()->at(0).string_value(),
        line);
    std::string words;
    for (int i = 0; i < 200000; ++i) words += i % 3 ? "ab" : " \t ";
    const Value collapsed = call_member(re(), "replace", {str("\\s+"), str(" "), str(words)});
    EXPECT_EQ(collapsed.string_value().find("  "), std::string::npos);
    // A group repeated once per byte keeps a way back per byte.
    const std::string four_mb(size_t{4} << 20, 'a');
    EXPECT_TRUE(call_member(re(), "test", {str("^(a|b)*$"), str(four_mb)}).bool_value);
    EXPECT_EQ(call_member(re(), "match", {str("^(a|b)*$"), str(four_mb + "b")})
                  .array_value()
                  ->at(1)
                  .string_value(),
              "b");
}

TEST(RegexLimits, ExhaustionBecomesAnError) {
    const struct {
        std::string pattern;
        std::string subject;
        std::string message;
    } cases[] = {
        {"(a+)+b", std::string(40, 'a') + "!b",
         "regex error: matching took too many steps (the pattern backtracks without end)"},
        {"(x+x+)+y", std::string(5000, 'x') + "-y",
         "regex error: matching took too many steps (the pattern backtracks without end)"},
        {std::string(300000, '(') + std::string(300000, ')'), "",
         "regex error: parentheses are too deeply nested (at byte 251 of the pattern)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_error(re(), "test", {str(c.pattern), str(c.subject)}), c.message);
    }
    EXPECT_EQ(call_error(re(), "test", {str(std::string(200000, 'a')), str("a")}).substr(0, 13),
              "regex error: ");
    // Every member fails alike; the module still works after a failure.
    for (const char* member : {"test", "match", "find_all"}) {
        EXPECT_EQ(call_error(re(), member, {str("(a"), str("a")}),
                  "regex error: missing closing parenthesis (at byte 2 of the pattern)");
    }
    EXPECT_EQ(call_error(re(), "replace", {str("a{2,1}"), str(""), str("a")}),
              "regex error: numbers out of order in {} quantifier (at byte 5 of the pattern)");
    EXPECT_TRUE(call_member(re(), "test", {str("b"), str("abc")}).bool_value);
}

TEST(RegexText, ValidUtf8IsMatchedByCharacters) {
    const struct {
        const char* pattern;
        const char* text;
        const char* found;
    } cases[] = {
        {".", "é東🍣", R"(["é", "東", "🍣"])"},
        {"^.$", "é", R"(["é"])"},
        {"\\u00e9", "café", R"(["é"])"},
        {"\\xe9", "café", R"(["é"])"},
        {"caf\\u00E9s?", "cafés", R"(["cafés"])"},
        {"🍣+", "🍣🍣 🍣", R"(["🍣🍣", "🍣"])"},
        {"[東京]", "東京都", R"(["東", "京"])"},
        {"[^a]", "aé", R"(["é"])"},
        {"[\\u3040-\\u309f]+", "ひらがなとカタカナ", R"(["ひらがなと"])"},
        {"\\W+", "aé€b", R"(["é€"])"},
        {"é{2}", "ééé", R"(["éé"])"},
        {"x*", "é", R"(["", ""])"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.pattern, c.text), c.found) << c.pattern;
    // Empty matches step over whole characters, never into one.
    EXPECT_EQ(call_member(re(), "replace", {str(""), str("-"), str("é東")}).string_value(),
              "-é-東-");
    EXPECT_EQ(call_member(re(), "match", {str("(.)(.)"), str("日本")}).to_string(),
              R"(["日本", "日", "本"])");
}

TEST(RegexText, OtherBytesAreMatchedByBytes) {
    const struct {
        std::string pattern;
        std::string text;
        std::vector<std::string> found;
    } cases[] = {
        {"caf.", "caf\xe9", {"caf\xe9"}},
        {"\\xe9", "caf\xe9", {"\xe9"}},
        {".", "\xff\xfe", {"\xff", "\xfe"}},
        // A character of the pattern is its UTF-8 bytes, repeated as a whole.
        {"é+", "éé\xff", {"éé"}},
        {"\\u00e9", "é\xff", {"é"}},
        {"[é]", "é\xff", {"\xc3", "\xa9"}},
        // A pattern that is not UTF-8 is bytes too.
        {"\xff+", "a\xff\xff", {"\xff\xff"}},
    };
    for (const auto& c : cases) {
        const Value all = call_member(re(), "find_all", {str(c.pattern), str(c.text)});
        std::vector<std::string> texts;
        for (const Value& v : *all.array_value()) texts.push_back(v.string_value());
        EXPECT_EQ(texts, c.found) << c.pattern;
    }
}

TEST(RegexDialect, KeepsItsMeaningOverTheEngine) {
    const struct {
        const char* pattern;
        const char* text;
        const char* found;
    } cases[] = {
        {"a*+a", "aaa", R"(["aaa"])"},  // a quantifier repeats a quantified item, never possessive
        {"(?:ab){1}{2}", "ababab", R"(["abab"])"},
        {"\\q\\A\\z\\K\\Q\\E", "qAzKQE", R"(["qAzKQE"])"},  // unknown escapes are the letter
        {"\\v", "\v", "[\"\v\"]"},
        {"a{,2}|x{", "a{,2}x{", R"(["a{,2}", "x{"])"},  // a { that opens no quantifier
        {"[]a", "a", "[]"},
        {"[^]", "\n", R"(["\n"])"},
        {"x$", "x\n", "[]"},
        {".", "\r\n", "[]"},
        {"[[.-.][=a=]]+", "a-b", R"(["a-"])"},
        {"(a)?\\1b", "b", "[]"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10", "abcdefghijj", R"(["abcdefghijj"])"},
        // The \u escapes of a UTF-16 pair are one character, repeated whole and in a set.
        {"\\ud83d\\ude00+", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xF0\x9F\x98\x80",
         "[\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\", \"\xF0\x9F\x98\x80\"]"},
        {"[\\uD83D\\uDE00x]", "a\xF0\x9F\x98\x80x", "[\"\xF0\x9F\x98\x80\", \"x\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.pattern, c.text), c.found) << c.pattern;
    const struct {
        const char* pattern;
        const char* message;
    } refused[] = {
        {"(?<n>a)", "unknown group form \"(?<\": only (?:, (?= and (?! are known (at byte 0"},
        {"a(?i)b", "unknown group form \"(?i\": only (?:, (?= and (?! are known (at byte 1"},
        {"(*ACCEPT)", "quantifier does not follow a repeatable item (at byte 1"},
        {"\\1(a)", "back-reference \\1 names no group opened before it (at byte 0"},
        {"[\\1]", "a back-reference cannot stand in a bracket set (at byte 1"},
        {"\\x4", "\\x must be followed by two hexadecimal digits (at byte 0"},
        {"\\ud800", "\\ud800 is half of a UTF-16 pair, not a character (at byte 0"},
        {"a\\ud83d\\u0041", "\\ud83d is half of a UTF-16 pair, not a character (at byte 1"},
        {"\\ude00\\ud83d", "\\ude00 is half of a UTF-16 pair, not a character (at byte 0"},
        {"ab\\", "\\ at the end of the pattern (at byte 2"},
        {"[ab", "missing ] at the end of a bracket set (at byte 0"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(call_error(re(), "test", {str(r.pattern), str("")}),
                  "regex error: " + std::string(r.message) + " of the pattern)");
    }
}

// Each form of a replacement, over texts of several matches: $` and $' take all the text before
// and after each match, whatever matches came before it.
TEST(RegexReplace, FormsExpandForEachMatch) {
    const struct {
        const char* pattern;
        const char* replacement;
        const char* text;
        const char* replaced;
    } cases[] = {
        {"b", "[$`]", "abab", "a[a]a[aba]"},   {"b", "[$']", "abab", "a[ab]a[]"},
        {"b", "[$`|$']", "bb", "[|b][b|]"},    {"", "<$`>", "ab", "<>a<a>b<ab>"},
        {"(a)|(b)", "[$1$2]", "ab", "[a][b]"}, {"(x)", "$1$`$&$'$$", "axbxc", "axaxbxc$bxaxbxc$c"},
        {"\\d", "$`", "1a2", "a1a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_member(re(), "replace", {str(c.pattern), str(c.replacement), str(c.text)})
                      .string_value(),
                  c.replaced)
            << c.pattern << " " << c.replacement;
    }
}

// A group that takes no part in the match gives the empty String.
TEST(RegexMatch, AGroupThatTookNoPartIsEmpty) {
    EXPECT_EQ(call_member(re(), "match", {str("(a)|(b)"), str("b")}).to_string(),
              R"(["b", "", "b"])");
    EXPECT_EQ(call_member(re(), "match", {str("(x)?y"), str("y")}).to_string(), R"(["y", ""])");
}

TEST(RegexCache, APatternCompilesOnce) {
    const RegexCacheStats before = regex_cache_stats();
    for (int i = 0; i < 100; ++i) {
        call_member(re(), "test", {str("once[0-9]+"), str("x")});
        call_member(re(), "find_all", {str("once[0-9]+"), str("once1 once2")});
    }
    EXPECT_EQ(regex_cache_stats().compiled, before.compiled + 1);
    // The cache stays bounded and still compiles what it let go.
    for (int i = 0; i < 600; ++i) {
        std::string pattern = "p";
        pattern += std::to_string(i);
        call_member(re(), "test", {str(pattern), str("")});
    }
    EXPECT_EQ(regex_cache_stats().kept, 512u);
    const uint64_t compiled = regex_cache_stats().compiled;
    EXPECT_TRUE(call_member(re(), "test", {str("once[0-9]+"), str("once7")}).bool_value);
    EXPECT_EQ(regex_cache_stats().compiled, compiled + 1);
}

TEST(RegexArguments, OtherKindsAreRefused) {
    const struct {
        const char* member;
        std::vector<Value> args;
        const char* message;
    } cases[] = {
        {"test", {num(42), str("x")}, "regex.test: pattern must be a String (got 42)"},
        {"test", {str("x"), Value()}, "regex.test: text must be a String (got nil)"},
        {"match", {arr({}), str("x")}, "regex.match: pattern must be a String (got Array)"},
        {"find_all",
         {str("x"), Value::make_bool(true)},
         "regex.find_all: text must be a String (got Bool true)"},
        {"replace",
         {str("x"), num(1), str("x")},
         "regex.replace: replacement must be a String (got 1)"},
        {"replace",
         {str("x"), str(""), Value::make_float(2.5)},
         "regex.replace: text must be a String (got 2.5)"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_error(re(), c.member, c.args), c.message);
}

}  // namespace
}  // namespace quorvel
