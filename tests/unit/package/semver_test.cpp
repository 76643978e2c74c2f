// Versions and requirements: the lenient parse, the order (prereleases,
// build metadata), every constraint form and the requirement tokenizer.
#include <gtest/gtest.h>

#include "package/package_text.h"
#include "package/semver.h"

namespace quorvel {
namespace {

// Feeds literal texts to the version parser, the requirement parser and the small text helpers,
// and compares the results with expected values. Most checks are table rows that print their input
// on failure, so a broken row names itself. The ordering and matching tests build their versions
// through the helper here, so a fault in parsing shows up in them too. The helper records a failed
// parse without stopping the test and carries on with a default version. The tests share no state
// and can run in any order.
SemVer v(const char* text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ParseTable) {
    struct Case {
        const char* text;
        const char* expected;  // to_string, or null for no version
    };
    // Missing numbers become zero and a fourth is dropped. Text straight after a number ends the
    // parse, so 3abc gives 3.0.0, but a dot followed by anything except a digit rejects the whole
    // text, unless the dot comes last. Each number must fit a signed 32-bit integer.
    const Case cases[] = {
        {"1", "1.0.0"},
        {"v1.2", "1.2.0"},
        {"V1.2", "1.2.0"},
        {"1.", "1.0.0"},
        {"1.2.3.4", "1.2.3"},
        {"  1.2.3\t\r\n", "1.2.3"},
        {"1.2.3-beta+build", "1.2.3-beta+build"},
        {"1.2.3+b-7", "1.2.3+b-7"},
        {"1.2.3-rc-1", "1.2.3-rc-1"},
        {"3abc", "3.0.0"},
        {"1.2.3beta", "1.2.3"},
        {"2147483647.0.1", "2147483647.0.1"},
        {"1.x", nullptr},
        {"x", nullptr},
        {"v", nullptr},
        {"+b", nullptr},
        {"-1", nullptr},
        {"1..2", nullptr},
        {".1", nullptr},
        {"", nullptr},
        {" \t", nullptr},
        {"99999999999", nullptr},
        {"2147483648", nullptr},
        {"1.99999999999999999999", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = SemVer::parse(c.text);
        if (c.expected) {
            // Must be fatal, because the next line dereferences the optional.
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->to_string(), c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
    const SemVer full = v("1.2.3-beta+build");
    EXPECT_EQ(full.prerelease, "beta");
    EXPECT_EQ(full.build, "build");
    // Once a plus has been met, a dash belongs to the build.
    EXPECT_EQ(v("1.2.3+b-7").prerelease, "");
    // A written version reads back the same: no blank survives at a label's ends.
    const SemVer blanks = v("2-rc =  + b1 ");
    EXPECT_EQ(blanks.to_string(), "2.0.0-rc =+b1");
    EXPECT_EQ(v(blanks.to_string().c_str()).prerelease, blanks.prerelease);
}

TEST(SemVer, Order) {
    EXPECT_TRUE(v("1.0.0-alpha") < v("1.0.0"));
    EXPECT_FALSE(v("1.0.0") < v("1.0.0-alpha"));
    // Labels compare byte by byte, not by numeric field: '1' sorts before '2', so beta.10 precedes
    // beta.2.
    EXPECT_TRUE(v("1.0.0-beta.10") < v("1.0.0-beta.2"));
    EXPECT_TRUE(v("1.0.0-rc10") < v("1.0.0-rc9"));
    EXPECT_TRUE(v("1.0.0-beta") < v("1.0.0-beta.1"));  // a proper prefix first
    // 0xc3 is 195, above 'z' at 122; as a signed char it would be negative and sort first.
    EXPECT_TRUE(v("1.0.0-z") < v("1.0.0-\xc3\xa9"));   // unsigned bytes
    EXPECT_TRUE(v("1.9.9") < v("1.10.0"));
    EXPECT_TRUE(v("0.9.9") < v("1.0.0"));
    // Build metadata counts in neither equality nor order.
    EXPECT_TRUE(v("1.0.0+a") == v("1.0.0+b"));
    EXPECT_FALSE(v("1.0.0+a") < v("1.0.0+b"));
    EXPECT_FALSE(v("1.0.0-a") == v("1.0.0"));
}

TEST(VersionRequirement, MatchTable) {
    struct Case {
        const char* requirement;
        const char* version;
        bool matches;
    };
    // A caret fixes the leftmost nonzero number, so ^0.2.3 stops before 0.3.0. A tilde fixes major
    // and minor even when only the major is written. Constraints must all hold, which is why 1.0.0
    // || 2.0.0 does not match 1.0.0.
    const Case cases[] = {
        {"^1.2.3", "1.2.3", true},
        {"^1.2.3", "1.9.0", true},
        {"^1.2.3", "1.5.0-beta", true},
        {"^1.2.3", "2.0.0", false},
        {"^1.2.3", "1.2.2", false},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.3", true},
        {"^0.0.3", "0.0.3+any", true},
        {"^0.0.3", "0.0.4", false},
        {"^0.0.3", "0.0.3-beta", false},
        {"~1.2.3", "1.2.9", true},
        {"~1.2.3", "1.3.0", false},
        {"~1", "1.0.7", true},
        {"~1", "1.1.0", false},
        {">1.0.0", "1.0.0", false},
        {">1.0.0", "1.0.0+build", false},
        {">1.0.0", "1.0.1", true},
        {"<=1.0.0", "1.0.0-rc", true},
        {"<=1.0.0", "1.0.0", true},
        {"<=1.0.0", "1.0.1", false},
        {"<1.0.0", "1.0.0-rc", true},
        {">=1.0.0", "0.9.0", false},
        {"1.2.3", "1.2.3", true},
        {"=1.2.3", "1.2.4", false},
        {"1.2", "1.2.0", true},
        {">=1.0, <2.0", "1.5.0", true},
        {">=1.0, <2.0", "2.0.0", false},
        {">=1.0,<2.0", "2.5.0", true},  // one token: the upper bound is lost
        {"1.0.0 || 2.0.0", "1.0.0", false},
        {"*", "9.9.9", true},
        {"", "0.0.1", true},
        {"latest", "3.0.0", true},
        {"1.x", "0.0.1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionRequirement::parse(c.requirement).matches(v(c.version)), c.matches)
            << c.requirement << " against " << c.version;
    }
}

TEST(VersionRequirement, ParsedConstraints) {
    struct Case {
        const char* text;
        const char* raw;
        std::vector<std::string> constraints;  // to_string of each
    };
    // Blanks separate tokens, and a token without a version adds nothing: in ">= 1.0" the lone
    // operator is lost and 1.0 becomes exact. When no constraint is left, a single wildcard stands
    // in. The raw text is kept as written, apart from blanks at its ends.
    const Case cases[] = {
        {"", "", {"*"}},
        {"*", "*", {"*"}},
        {"  ^1.2  ", "^1.2", {"^1.2.0"}},
        {"1.2.3", "1.2.3", {"=1.2.3"}},
        {"=1.2.3", "=1.2.3", {"=1.2.3"}},
        {"~1", "~1", {"~1.0.0"}},
        {">=0.3.1-beta", ">=0.3.1-beta", {">=0.3.1-beta"}},
        {">=1.0, <2.0", ">=1.0, <2.0", {">=1.0.0", "<2.0.0"}},
        {">=1.0,<2.0", ">=1.0,<2.0", {">=1.0.0"}},
        {">= 1.0", ">= 1.0", {"=1.0.0"}},
        {"1.*", "1.*", {"*"}},
        {"1.x", "1.x", {"*"}},
        {"latest", "latest", {"*"}},
        {"1.0.0 || 2.0.0", "1.0.0 || 2.0.0", {"=1.0.0", "=2.0.0"}},
        {"<=2 , >1", "<=2 , >1", {"<=2.0.0", ">1.0.0"}},
        {"^1.2\v~1.3", "^1.2\v~1.3", {"^1.2.0", "~1.3.0"}},
    };
    for (const Case& c : cases) {
        const VersionRequirement r = VersionRequirement::parse(c.text);
        EXPECT_EQ(r.raw, c.raw) << c.text;
        std::vector<std::string> got;
        for (const auto& constraint : r.constraints) got.push_back(constraint.to_string());
        EXPECT_EQ(got, c.constraints) << c.text;
    }
    EXPECT_EQ(VersionRequirement::parse("1.2").constraints[0].op, ConstraintOp::Exact);
    EXPECT_EQ(VersionRequirement::parse("*").constraints[0].op, ConstraintOp::Any);
    // A default requirement has raw "*", whereas parsing an empty text leaves raw empty.
    const VersionRequirement fresh;
    EXPECT_EQ(fresh.raw, "*");
    ASSERT_EQ(fresh.constraints.size(), 1u);
    EXPECT_EQ(fresh.constraints[0].op, ConstraintOp::Any);
}

TEST(PackageText, TrimAndArrays) {
    EXPECT_EQ(trim(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(trim("\fx\v"), "\fx\v");  // form feed and vertical tab are content
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(strip_quotes(" \"a\\b\" "), "a\\b");
    EXPECT_EQ(strip_quotes("'x'"), "x");
    // Quotes come off only as a matching pair, and a lone quote cannot serve as both ends.
    EXPECT_EQ(strip_quotes("\"x'"), "\"x'");
    EXPECT_EQ(strip_quotes("\""), "\"");
    // Commas split even inside quotes, so each half keeps its unmatched quote.
    EXPECT_EQ(parse_string_array("[\"a,b\", \"c\"]"),
              (std::vector<std::string>{"\"a", "b\"", "c"}));
    EXPECT_EQ(parse_string_array("[]"), std::vector<std::string>{});
    // Empty items are dropped.
    EXPECT_EQ(parse_string_array("[ , 'x' ,]"), std::vector<std::string>{"x"});
    // Without the closing bracket the result is empty, not partial.
    EXPECT_EQ(parse_string_array("[\"a\""), std::vector<std::string>{});
    EXPECT_EQ(read_leading_int32(" 42abc"), 42);
    // One past the largest 32-bit value gives nothing instead of wrapping.
    EXPECT_EQ(read_leading_int32("2147483648"), std::nullopt);
    EXPECT_EQ(read_leading_int32("-1"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
