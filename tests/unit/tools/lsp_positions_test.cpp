// Positions at the language server's edge: protocol positions in UTF-16 units or UTF-8 bytes
// to byte places and back, over ASCII, two-, three- and four-byte characters, line ends of
// every kind, and positions at, inside and past a line's end.
#include "tools/lsp_positions.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

constexpr auto kUtf16 = PositionEncoding::Utf16;
constexpr auto kUtf8 = PositionEncoding::Utf8;

// "aé€😀b": a, then characters of 2, 3 and 4 bytes (1, 1 and 2 UTF-16 units), then b.
const std::string kMixed =
    "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
    "b";

// Each protocol position is read to a byte place; a place with no problem reads back to it.
TEST(LspPositions, ProtocolToBytesAndBack) {
    struct Case {
        std::string text;
        PositionEncoding encoding;
        int line, character;
        size_t offset;  // where it falls
        bool problem;   // the position names no place of the text
    };
    const Case cases[] = {
        {"let x = 1", kUtf16, 0, 4, 4, false},  // ASCII counts alike in both
        {"let x = 1", kUtf8, 0, 4, 4, false},
        {kMixed, kUtf16, 0, 1, 1, false},    // before é
        {kMixed, kUtf16, 0, 2, 3, false},    // é is one unit
        {kMixed, kUtf16, 0, 3, 6, false},    // € is one unit
        {kMixed, kUtf16, 0, 4, 6, true},     // inside 😀's surrogate pair
        {kMixed, kUtf16, 0, 5, 10, false},   // 😀 is two
        {kMixed, kUtf16, 0, 6, 11, false},   // the line's end
        {kMixed, kUtf16, 0, 40, 11, false},  // past it: taken at the end
        {kMixed, kUtf8, 0, 3, 3, false},     // bytes
        {kMixed, kUtf8, 0, 2, 1, true},      // inside é
        {kMixed, kUtf8, 0, 5, 3, true},      // inside €
        {kMixed, kUtf8, 0, 8, 6, true},      // inside 😀
        {kMixed, kUtf8, 0, 10, 10, false},
        {kMixed, kUtf8, 0, 11, 11, false},
        {"a\r\n\xc3\xa9x\r\n", kUtf16, 1, 1, 5, false},  // CR LF lines
        {"a\r\n\xc3\xa9x\r\n", kUtf16, 1, 9, 6, false},  // past the end, before the CR
        {"a\r\n\xc3\xa9x\r\n", kUtf16, 2, 0, 8, false},  // the empty line after the last end
        {"a\r\n\xc3\xa9x\r\n", kUtf16, 3, 0, 8, true},   // past the document's end
        {"a\rb\nc", kUtf8, 1, 1, 3, false},              // a lone CR ends a line too
        {"a\rb\nc", kUtf8, 2, 1, 5, false},
        {"", kUtf16, 0, 0, 0, false},
        {"", kUtf16, 1, 0, 0, true},
        {"\xef\xbb\xbfx", kUtf16, 0, 1, 3, false},  // a byte-order mark is a character
        {"\xef\xbb\xbfx", kUtf8, 0, 3, 3, false},
        {"x\xffy", kUtf16, 0, 2, 2, false},  // a stray byte counts one, as its U+FFFD does
        {"x", kUtf16, -1, 0, 0, true},
        {"x", kUtf16, 0, -1, 0, true},
    };
    for (const Case& c : cases) {
        const TextPositions positions(c.text, c.encoding);
        const TextPlace place = positions.to_bytes(c.line, c.character);
        const std::string what = c.text + " at " + std::to_string(c.line) + ":" +
                                 std::to_string(c.character) + " in " +
                                 std::string(encoding_name(c.encoding));
        EXPECT_EQ(place.offset, c.offset) << what;
        EXPECT_EQ(!place.problem.empty(), c.problem) << what << ": " << place.problem;
        if (c.problem) continue;
        const LSPPosition back = positions.to_protocol(place.line, place.column);
        EXPECT_EQ(back.line, c.line) << what;
        EXPECT_LE(back.character, c.character) << what;
        EXPECT_EQ(positions.to_bytes(back.line, back.character).offset, c.offset) << what;
    }
}

// Byte columns of a line to protocol characters: a column inside a character counts it
// whole, bytes past the line's end count one each; front-end locations are 1-based and count
// the first line's columns after a byte-order mark.
TEST(LspPositions, BytesToProtocol) {
    struct Case {
        std::string text;
        PositionEncoding encoding;
        size_t line, column;
        int character;
    };
    const Case cases[] = {
        {kMixed, kUtf16, 0, 0, 0},
        {kMixed, kUtf16, 0, 3, 2},
        {kMixed, kUtf16, 0, 6, 3},
        {kMixed, kUtf16, 0, 10, 5},
        {kMixed, kUtf16, 0, 11, 6},
        {kMixed, kUtf16, 0, 2, 2},
        {kMixed, kUtf16, 0, 7, 5},
        {kMixed, kUtf16, 0, 13, 8},
        {kMixed, kUtf8, 0, 7, 10},
        {kMixed, kUtf8, 0, 13, 13},
        {"a\r\n\xe2\x82\xac!", kUtf16, 1, 3, 1},
        {"x\ny", kUtf16, 5, 2, 2},  // a line the text does not have: taken as it stands
    };
    for (const Case& c : cases) {
        const TextPositions positions(c.text, c.encoding);
        const LSPPosition position = positions.to_protocol(c.line, c.column);
        EXPECT_EQ(position.line, static_cast<int>(c.line)) << c.text << " " << c.column;
        EXPECT_EQ(position.character, c.character) << c.text << " " << c.column;
    }

    const std::string bom = "\xef\xbb\xbf\xc3\xa9$\n\xc3\xa9$";
    struct Location {
        uint64_t line, column;
        int utf16_line, utf16, utf8;
    };
    const Location locations[] = {
        {1, 3, 0, 2, 5},  // '$' after the mark and é: the lexer's column 3
        {2, 3, 1, 1, 2},  // the same on the second line, where no mark stands
        {0, 0, 0, 0, 0},  // no position
    };
    for (const Location& l : locations) {
        const SourceLocation location{l.line, l.column, 0};
        EXPECT_EQ(TextPositions(bom, kUtf16).to_protocol(location).line, l.utf16_line);
        EXPECT_EQ(TextPositions(bom, kUtf16).to_protocol(location).character, l.utf16)
            << l.line << ":" << l.column;
        EXPECT_EQ(TextPositions(bom, kUtf8).to_protocol(location).character, l.utf8)
            << l.line << ":" << l.column;
    }
}

TEST(LspPositions, CountUnits) {
    EXPECT_EQ(count_units("name", kUtf16), 4);
    EXPECT_EQ(count_units(kMixed, kUtf16), 6);
    EXPECT_EQ(count_units(kMixed, kUtf8), 11);
    EXPECT_EQ(count_units("\xff\xfe", kUtf16), 2);
    EXPECT_EQ(count_units("", kUtf8), 0);
}

}  // namespace
}  // namespace quorvel
