// The shared byte classes and trims: the whitespace they remove by default, a byte set of the
// caller's own, and texts that are empty or nothing but trimmed bytes.
#include "frontend/byte_classes.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvel {
namespace {

struct TrimCase {
    std::string_view text;
    std::string_view left;
    std::string_view right;
    std::string_view both;
};

TEST(ByteClasses, TrimsRemoveTheFourWhitespaceBytesOnly) {
    const TrimCase cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {"  a b \t", "a b \t", "  a b", "a b"},
        {"\r\nx\r\n", "x\r\n", "\r\nx", "x"},
        {"\va\f", "\va\f", "\va\f", "\va\f"},
        {"x", "x", "x", "x"},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(trim_left(c.text), c.left) << c.text;
        EXPECT_EQ(trim_right(c.text), c.right) << c.text;
        EXPECT_EQ(trim(c.text), c.both) << c.text;
    }
}

TEST(ByteClasses, TrimsTakeTheCallersBytes) {
    EXPECT_EQ(trim(" \"a b\"\t", " \t\"\n\r"), "a b");
    EXPECT_EQ(trim("--", "-"), "");
    EXPECT_EQ(trim(" a ", ""), " a ");
}

TEST(ByteClasses, ClassesAreAsciiOnly) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(ascii::is_digit(c), b >= '0' && b <= '9') << b;
        EXPECT_EQ(ascii::is_whitespace(c), b == ' ' || b == '\t' || b == '\n' || b == '\r') << b;
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        EXPECT_EQ(ascii::is_ident_start(c), letter || b == '_') << b;
    }
}

}  // namespace
}  // namespace quorvel
