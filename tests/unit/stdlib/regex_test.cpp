// The regex module's limits: long matches, runaway backtracking and oversized
// patterns end in "regex error: " instead of a crash or a hang, while long
// subjects with short matches still work.
#include <gtest/gtest.h>

#include "module_call.h"
#include "stdlib/module.h"

namespace quorvel {
namespace {

using testing::call_error;
using testing::call_member;
using testing::str;

// Under the address sanitizer frames are larger and the matching stack smaller.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TEST_ASAN 1
#endif
#endif
#ifdef QUORVEL_TEST_ASAN
constexpr size_t kLongMatch = 20000;
#else
constexpr size_t kLongMatch = 200000;
#endif

const Value& re() {
    static const Value module = ModuleManager::create_regex_module();
    return module;
}

TEST(RegexLimits, LongMatchesWork) {
    const std::string line(kLongMatch, 'x');
    EXPECT_TRUE(call_member(re(), "test", {str("^.*$"), str(line)}).bool_value);
    EXPECT_EQ(
        call_member(re(), "find_all", {str("x+"), str(line)}).array_value()->at(0).string_value(),
        line);
    std::string words;
    for (int i = 0; i < 200000; ++i) words += i % 3 ? "ab" : " \t ";
    const Value collapsed = call_member(re(), "replace", {str("\\s+"), str(" "), str(words)});
    EXPECT_EQ(collapsed.string_value().find("  "), std::string::npos);
}

TEST(RegexLimits, ExhaustionBecomesAnError) {
    const struct {
        std::string pattern;
        std::string subject;
        std::string message;
    } cases[] = {
        {"^(a|b)*$", std::string(2000000, 'a'),
         "regex error: matching would exhaust the stack (a match is too long for this pattern)"},
        {"(a+)+b", std::string(40, 'a'),
         "regex error: matching took too many steps (the pattern backtracks without end)"},
        {"(x+x+)+y", std::string(5000, 'x'),
         "regex error: matching took too many steps (the pattern backtracks without end)"},
        {std::string(300000, '(') + std::string(300000, ')'), "",
         "regex error: pattern too long to compile on the remaining stack"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_error(re(), "test", {str(c.pattern), str(c.subject)}), c.message);
    }
    EXPECT_EQ(call_error(re(), "test", {str(std::string(200000, 'a')), str("a")}).substr(0, 13),
              "regex error: ");
    // Every member runs under the guard; the module still works after a failure.
    for (const char* member : {"test", "match", "find_all"}) {
        EXPECT_EQ(call_error(re(), member, {str("(a"), str("a")}).substr(0, 13), "regex error: ");
    }
    EXPECT_EQ(call_error(re(), "replace", {str("a{2,1}"), str(""), str("a")}).substr(0, 13),
              "regex error: ");
    EXPECT_TRUE(call_member(re(), "test", {str("b"), str("abc")}).bool_value);
}

}  // namespace
}  // namespace quorvel
