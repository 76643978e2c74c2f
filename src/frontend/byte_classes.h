// The ASCII byte classes, the line ends and the whitespace trims that the lexer, the formatter
// and every reader of text share, so that "a digit", "a line end" or "whitespace" means one
// thing everywhere. Ordered: the class table and its questions; line ends; the trims.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel {

// Byte classes, one table lookup each (locale-free, unlike <cctype>).
namespace ascii {

enum : uint8_t {
    kIdentStart = 1 << 0,  // ASCII letter or '_'
    kDigit = 1 << 1,       // '0'-'9'
    kHexDigit = 1 << 2,    // '0'-'9', 'a'-'f', 'A'-'F'
    kBlank = 1 << 3,       // space, tab, carriage return
    kLetter = 1 << 4,      // ASCII letter
    kSkipStart = 1 << 5,   // may begin whitespace or a comment: blank, line feed, '/'
};

inline constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        uint8_t bits = 0;
        if (lower || upper) bits |= kIdentStart | kLetter;
        if (c == '_') bits |= kIdentStart;
        if (digit) bits |= kDigit | kHexDigit;
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kHexDigit;
        if (c == ' ' || c == '\t' || c == '\r') bits |= kBlank | kSkipStart;
        if (c == '\n' || c == '/') bits |= kSkipStart;
        table[c] = bits;
    }
    return table;
}();

inline bool has(char c, uint8_t bits) {
    return (kClass[static_cast<unsigned char>(c)] & bits) != 0;
}
inline bool is_ident_start(char c) {
    return has(c, kIdentStart);
}
inline bool is_ident_char(char c) {
    return has(c, kIdentStart | kDigit);
}
inline bool is_digit(char c) {
    return has(c, kDigit);
}
inline bool is_hex_digit(char c) {
    return has(c, kHexDigit);
}
// The value of a hexadecimal digit; `c` is one (is_hex_digit).
inline uint32_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}
inline bool is_letter(char c) {
    return has(c, kLetter);
}
inline bool is_blank(char c) {
    return has(c, kBlank);
}
// One of the bytes of kWhitespace (below).
inline bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace ascii

// Source text ends its lines with LF, CR LF or a lone CR, all alike. The length of the line end
// that begins at `i` (2 for CR LF), or 0 when none does.
inline size_t line_end_at(std::string_view text, size_t i) {
    if (i >= text.size()) return 0;
    if (text[i] == '\n') return 1;
    if (text[i] != '\r') return 0;
    return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
}
// A CR that ends a line by itself: no LF follows it.
inline bool is_lone_cr(std::string_view text, size_t i) {
    return i < text.size() && text[i] == '\r' && line_end_at(text, i) == 1;
}
// Where the first line end at or after `from` begins; npos when the text has no more.
inline size_t find_line_end(std::string_view text, size_t from) {
    return text.find_first_of("\r\n", from);
}
// Where the line after the one holding `from` begins; npos on the last line.
inline size_t next_line_start(std::string_view text, size_t from) {
    const size_t at = find_line_end(text, from);
    return at == std::string_view::npos ? at : at + line_end_at(text, at);
}

// A first line that opens with "#!" names the program that runs the file (`./tool.qv`): every
// reader takes it as a comment. Its length up to its line end, or 0 when the text opens otherwise.
inline size_t interpreter_line_length(std::string_view text) {
    if (!text.starts_with("#!")) return 0;
    const size_t end = find_line_end(text, 0);
    return end == std::string_view::npos ? text.size() : end;
}

// The bytes the trims remove unless told otherwise: space, tab, line feed, carriage return.
inline constexpr std::string_view kWhitespace = " \t\n\r";

// `text` without the `bytes` at its start, at its end, or at both.
inline std::string_view trim_left(std::string_view text, std::string_view bytes = kWhitespace) {
    const size_t first = text.find_first_not_of(bytes);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}
inline std::string_view trim_right(std::string_view text, std::string_view bytes = kWhitespace) {
    const size_t last = text.find_last_not_of(bytes);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}
inline std::string_view trim(std::string_view text, std::string_view bytes = kWhitespace) {
    return trim_right(trim_left(text, bytes), bytes);
}

}  // namespace quorvel
