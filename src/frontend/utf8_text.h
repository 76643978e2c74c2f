// UTF-8 on byte strings: the encoding of one code point, for every reader of unicode escapes
// (string literals, JSON, frame text); the length of the well-formed sequence at a position,
// with which the lexer quotes whole characters in its messages; a copy of a text with every
// byte that starts none replaced by U+FFFD, which keeps every message the language server writes
// valid UTF-8; a text without the byte-order mark that some editors put before it; and the
// pairing of UTF-16 halves that \u escapes of JSON writers use past U+FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Appends the UTF-8 bytes of `code_point`; nothing past U+10FFFF.
void append_utf8(std::string& out, uint32_t code_point);

// U+FFFD in UTF-8: what stands in for a byte that starts no well-formed sequence.
inline constexpr std::string_view kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `pos`, or 0 when the
// byte there starts none (a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, a sequence cut short) or `pos` is past the end.
constexpr size_t utf8_sequence_length(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;  // bounds of the second byte, which rule out the bad forms
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
    return length;
}

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            out += kReplacementCharacterUtf8;
            ++pos;
        } else {
            out.append(text.data() + pos, length);
            pos += length;
        }
    }
    return out;
}

// The text after a leading UTF-8 byte-order mark, which spreadsheet programs and some editors
// write before a file's first byte; a text without one unchanged.
inline std::string_view without_utf8_bom(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    return text.substr(0, kBom.size()) == kBom ? text.substr(kBom.size()) : text;
}

// Whether a \u escape of `first` is the high half of a UTF-16 pair (U+D800 to U+DBFF), so that
// a reader looks for a second escape right after it.
constexpr bool is_high_utf16_half(uint32_t first) {
    return first >= 0xD800 && first <= 0xDBFF;
}

// What the \u escape of `first`, with the code point of a \u escape right after it (`next`,
// none when no escape follows), stands for: a high half followed by a low half (U+DC00 to
// U+DFFF) is one character, the two escapes taken; a code point that is no half is itself, one
// escape taken; a half on its own is no character (no escape taken), which each reader answers
// in its own way.
struct EscapedCharacter {
    uint32_t code_point = 0;
    int escapes_taken = 0;
};
constexpr EscapedCharacter pair_utf16_halves(uint32_t first, std::optional<uint32_t> next) {
    const auto is_low = [](uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; };
    if (!is_high_utf16_half(first) && !is_low(first)) return {first, 1};
    if (is_high_utf16_half(first) && next && is_low(*next))
        return {0x10000 + ((first - 0xD800) << 10) + (*next - 0xDC00), 2};
    return {};
}

}  // namespace quorvel
