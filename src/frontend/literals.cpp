// The lexer's literal scanners: strings (quoted, raw, triple-quoted, with escapes) and numbers
// (decimal integers and floats, hexadecimal, binary and octal integers), with the UTF-8 encoder
// of unicode escapes. Ordered: helpers, strings and escapes, numbers.
#include "frontend/lexer.h"
#include "frontend/utf8_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvel {

namespace {

// A braced unicode escape holds at most six hex digits (0x10FFFF has six).
constexpr size_t kMaxBracedUnicodeDigits = 6;
// The plain unicode escape holds exactly four hex digits.
constexpr int kPlainUnicodeDigits = 4;
// The largest code point that UTF-8 encodes.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

constexpr const char* kUnterminatedHelp = "did you forget closing quote?";
constexpr const char* kUnterminatedTripleHelp = "did you forget closing '\"\"\"'?";
constexpr const char* kNewlineHelp =
    "use '\\n' or triple quotes (\"\"\"...\"\"\") for multiline strings";

// What tells the three prefixed integer bases apart in scanning and in messages.
struct Radix {
    int base;
    const char* name;               // "hexadecimal literal", ...
    const char* no_digits_message;  // reported when the prefix has no digit after it
};

constexpr Radix kHex = {16, "hexadecimal literal",
                        "expected at least one hexadecimal digit after '0x'"};
constexpr Radix kBinary = {2, "binary literal",
                           "expected at least one binary digit (0 or 1) after '0b'"};
constexpr Radix kOctal = {8, "octal literal", "expected at least one octal digit (0-7) after '0o'"};

bool is_radix_digit(char c, int base) {
    if (base == 16) return ascii::is_hex_digit(c);
    return c >= '0' && c < static_cast<char>('0' + base);
}

// A byte that ends a prefixed literal yet would read as part of it.
bool looks_like_digit(char c, int base) {
    return ascii::is_letter(c) || (base != 16 && ascii::is_digit(c));
}

// Digits of `base` with underscores skipped; false when the value exceeds the 64-bit maximum.
bool parse_integer(std::string_view digits, int base, int64_t& out) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (const char c : digits) {
        if (c == '_') continue;
        const uint64_t d = ascii::hex_value(c);
        if (value > (kMax - d) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + d;
    }
    out = static_cast<int64_t>(value);
    return true;
}

}  // namespace

void append_utf8(std::string& out, uint32_t code_point) {
    auto byte = [&out](uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (code_point <= 0x7F) {
        byte(code_point);
    } else if (code_point <= 0x7FF) {
        byte(0xC0 | (code_point >> 6));
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point <= 0xFFFF) {
        byte(0xE0 | (code_point >> 12));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point <= kMaxCodePoint) {
        byte(0xF0 | (code_point >> 18));
        byte(0x80 | ((code_point >> 12) & 0x3F));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    }
}

// --- strings -----------------------------------------------------------------------------------

Token Lexer::scan_string(char quote, bool raw, bool triple) {
    std::string value;
    // An escape refused without ending the string (a lone UTF-16 half) leaves it INVALID.
    const uint64_t errors_before = diagnostics->error_count;
    for (;;) {
        // Copy the run of bytes that need no decision in one go.
        uint64_t run = current;
        while (run < source.size()) {
            const char c = source[run];
            if (c == quote || c == '\\' || c == '\n' || c == '\r') break;
            ++run;
        }
        value.append(source, current, run - current);
        skip_inline(run - current);

        if (is_at_end()) {
            error("unterminated string literal", make_span(start_location()),
                  triple ? kUnterminatedTripleHelp : kUnterminatedHelp);
            return make_token(TokenType::INVALID);
        }
        const char c = source[current];
        if (c == '\r' && peek_next() == '\n') {
            skip_inline(1);  // the line ends at the LF that follows
            value.push_back(c);
        } else if (c == '\n' || c == '\r') {
            if (!triple) {
                error("unescaped newline in string literal", make_span(current_location()),
                      kNewlineHelp);
                return make_token(TokenType::INVALID);
            }
            advance();
            value.push_back(c);
        } else if (c == quote) {
            const bool closes = !triple || (peek_next() == quote && peek_at(2) == quote);
            skip_inline(closes && triple ? 3 : 1);
            if (closes && diagnostics->error_count != errors_before)
                return make_token(TokenType::INVALID);
            if (closes) {
                return make_value_token(TokenType::STRING_LITERAL, 0, 0.0, std::move(value));
            }
            value.push_back(c);
        } else if (raw) {
            skip_inline(1);
            value.push_back(c);
        } else {
            const SourceLocation backslash = current_location();
            skip_inline(1);
            // A backslash at the very end leaves the string unterminated (reported above).
            if (!is_at_end() && !scan_escape(value, backslash)) {
                return make_token(TokenType::INVALID);
            }
        }
    }
}

// Decodes the escape after a backslash into `value`; false after recording an error.
bool Lexer::scan_escape(std::string& value, SourceLocation backslash) {
    const char e = advance();
    switch (e) {
        case '"':
        case '\'':
        case '\\':
            value.push_back(e);
            return true;
        case '0':
            value.push_back('\0');
            return true;
        case 'a':
            value.push_back('\a');
            return true;
        case 'b':
            value.push_back('\b');
            return true;
        case 'f':
            value.push_back('\f');
            return true;
        case 'n':
            value.push_back('\n');
            return true;
        case 'r':
            value.push_back('\r');
            return true;
        case 't':
            value.push_back('\t');
            return true;
        case 'v':
            value.push_back('\v');
            return true;
        case 'x':
            if (ascii::is_hex_digit(peek()) && ascii::is_hex_digit(peek_next())) {
                value.push_back(static_cast<char>(ascii::hex_value(peek()) * 16 +
                                                  ascii::hex_value(peek_next())));
                skip_inline(2);
                return true;
            }
            error("invalid hex escape sequence, expected 2 hex digits (e.g. \\x41)",
                  make_span(current_location()));
            return false;
        case 'u':
            return scan_unicode_escape(value, backslash);
        default:
            diagnostics->warning("unknown escape sequence '\\" + std::string(1, e) + "'",
                                 make_span(backslash), "", "QV200");
            value.push_back(e);
            return true;
    }
}

// The rest of a "\u" escape, whose backslash is at `backslash`: a high half of a UTF-16 pair
// takes the "\u" escape right after it as its low half, so that the pair is one character. A
// half on its own is refused, and the string goes on to its end, so that one error is shown.
bool Lexer::scan_unicode_escape(std::string& value, SourceLocation backslash) {
    const std::optional<uint32_t> first = read_unicode_escape();
    if (!first) return false;
    const SourceSpan escape = make_span(backslash);
    std::optional<uint32_t> next;
    const uint64_t next_at = current, next_column = column;
    if (is_high_utf16_half(*first) && peek() == '\\' && peek_next() == 'u') {
        skip_inline(2);
        next = read_unicode_escape();
        if (!next) return false;
    }
    const EscapedCharacter character = pair_utf16_halves(*first, next);
    if (character.escapes_taken < 2 && next) {
        // The escape after a lone half is no part of it: it is read again on its own.
        current = next_at;
        column = next_column;
    }
    if (character.escapes_taken == 0) {
        const std::string written =
            source.substr(backslash.offset, escape.end.offset - backslash.offset);
        error(written +
                  " is half of a UTF-16 pair, not a character: a high half (\\ud800 to \\udbff) "
                  "needs a low half (\\udc00 to \\udfff) right after it",
              escape);
        return true;
    }
    append_utf8(value, character.code_point);
    return true;
}

// The code point of a "\u" escape after its "\u": four hex digits, or one to six in braces;
// none when the escape is refused.
std::optional<uint32_t> Lexer::read_unicode_escape() {
    uint32_t code_point = 0;
    if (peek() != '{') {
        for (int i = 0; i < kPlainUnicodeDigits; ++i) {
            if (is_at_end() || !ascii::is_hex_digit(peek())) {
                error("expected 4 hex digits in \\u escape (or use \\u{...})",
                      make_span(current_location()));
                return std::nullopt;
            }
            code_point = code_point * 16 + ascii::hex_value(peek());
            skip_inline(1);
        }
        return code_point;
    }
    skip_inline(1);
    size_t digits = 0;
    for (;;) {
        if (is_at_end()) {
            error("unterminated unicode escape sequence, expected '}'",
                  make_span(current_location()));
            return std::nullopt;
        }
        const char c = source[current];
        if (c == '}') {
            skip_inline(1);
            if (digits == 0 || digits > kMaxBracedUnicodeDigits) {
                error("unicode escape must contain 1 to 6 hex digits",
                      make_span(current_location()));
                return std::nullopt;
            }
            return code_point;
        }
        if (!ascii::is_hex_digit(c)) {
            error("invalid hex digit in unicode escape", make_span(current_location()));
            return std::nullopt;
        }
        // Past six digits the escape is refused at the '}', so the value may stop growing.
        if (digits < kMaxBracedUnicodeDigits) code_point = code_point * 16 + ascii::hex_value(c);
        ++digits;
        skip_inline(1);
    }
}

// --- numbers -----------------------------------------------------------------------------------

Token Lexer::scan_number() {
    if (source[start] == '0') {
        switch (peek()) {
            case 'x':
            case 'X':
                return scan_prefixed_integer(16);
            case 'b':
            case 'B':
                return scan_prefixed_integer(2);
            case 'o':
            case 'O':
                return scan_prefixed_integer(8);
            default:
                break;
        }
    }
    consume_digits();
    bool is_float = false;
    if (peek() == '.' && ascii::is_digit(peek_next())) {
        skip_inline(1);
        consume_digits();
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        skip_inline(1);
        if (peek() == '+' || peek() == '-') skip_inline(1);
        if (!ascii::is_digit(peek())) {
            error("expected exponent digits in scientific notation", make_span(start_location()));
            return make_token(TokenType::INVALID);
        }
        consume_digits();
        is_float = true;
    }
    return finish_number(is_float);
}

// Consumes a run of decimal digits and underscores.
void Lexer::consume_digits() {
    uint64_t end = current;
    while (end < source.size() && (ascii::is_digit(source[end]) || source[end] == '_')) ++end;
    skip_inline(end - current);
}

Token Lexer::scan_prefixed_integer(int base) {
    const Radix& radix = base == 16 ? kHex : base == 2 ? kBinary : kOctal;
    skip_inline(1);  // the prefix letter
    uint64_t digits = 0;
    for (char c = peek(); c == '_' || is_radix_digit(c, base); c = peek()) {
        if (c != '_') ++digits;
        skip_inline(1);
    }
    if (digits == 0) {
        error(radix.no_digits_message, make_span(start_location()));
        return make_token(TokenType::INVALID);
    }
    const char stop = peek();
    if (looks_like_digit(stop, base)) {
        error("invalid digit '" + std::string(1, stop) + "' in " + radix.name,
              make_span(current_location()));
        while (ascii::is_ident_char(peek())) skip_inline(1);
        return make_token(TokenType::INVALID);
    }
    int64_t value = 0;
    const std::string_view text(source.data() + start + 2, current - start - 2);
    if (!parse_integer(text, base, value)) {
        error(std::string(radix.name) + " overflow", make_span(start_location()));
        return make_token(TokenType::INVALID);
    }
    return make_value_token(TokenType::INT_LITERAL, value, 0.0, std::string());
}

// Converts the decimal literal from start to current into its token.
Token Lexer::finish_number(bool is_float) {
    const std::string_view text(source.data() + start, current - start);
    if (!is_float) {
        int64_t value = 0;
        if (!parse_integer(text, 10, value)) {
            error("integer literal overflow", make_span(start_location()));
            return make_token(TokenType::INVALID);
        }
        return make_value_token(TokenType::INT_LITERAL, value, 0.0, std::string());
    }
    std::string digits;
    std::string_view plain = text;
    if (text.find('_') != std::string_view::npos) {
        digits.reserve(text.size());
        for (const char c : text) {
            if (c != '_') digits.push_back(c);
        }
        plain = digits;
    }
    double value = 0.0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Subnormal results count as underflow, as the C library's conversion reports them.
    const bool underflow = value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min();
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size() || underflow) {
        error("floating point literal overflow", make_span(start_location()));
        return make_token(TokenType::INVALID);
    }
    return make_value_token(TokenType::FLOAT_LITERAL, 0, value, std::string());
}

}  // namespace quorvel
