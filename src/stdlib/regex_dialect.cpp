// Rewrites a pattern of the regex module's dialect into the engine's syntax. One pass over the
// pattern: items outside brackets (escapes, sets, groups, quantifiers, literals), then the
// inside of a bracket set, then the escapes both share. Where the engine would read a text of
// the dialect otherwise, the item is written out:
// - an escape of an unknown letter (\q, \A, \K, \Q ...) is the letter itself, \v the vertical
//   tab, \0 the NUL byte, \1.. a back-reference by number (\g{n}), never octal;
// - \xHH and \uHHHH name a character (form Characters) or, on bytes, \xHH a byte and \uHHHH the
//   character's UTF-8 bytes, grouped outside a bracket set so that a quantifier repeats them all;
// - a quantifier after a quantifier repeats the quantified item (never possessive);
// - a `{` that opens no quantifier is a literal;
// - (? other than (?:, (?= and (?!, a back-reference before its group and (* are refused.
#include "stdlib/regex_dialect.h"

#include <algorithm>
#include <cstdint>

#include "frontend/byte_classes.h"
#include "frontend/utf8_text.h"

namespace quorvel {

size_t EnginePattern::origin_of(size_t engine_offset) const {
    auto after = std::upper_bound(
        origins.begin(), origins.end(), engine_offset,
        [](size_t offset, const std::pair<size_t, size_t>& o) { return offset < o.first; });
    if (after == origins.begin()) return 0;
    // Within an item copied as it is, the offset moves on with it, up to the next item.
    const auto& [engine_start, start] = *std::prev(after);
    const size_t moved = start + (engine_offset - engine_start);
    return after == origins.end() ? start : std::min(moved, after->second);
}

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
// Above any group count a pattern can hold, so a back-reference's digits stop being read.
constexpr uint32_t kMaxBackReference = 1'000'000;

std::string engine_code(uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    do {
        hex.insert(hex.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "\\x{" + hex + "}";
}

class Translator {
  public:
    Translator(std::string_view pattern, RegexForm form) : src_(pattern), form_(form) {}

    EnginePattern run() {
        while (i_ < src_.size() && result_.error.empty()) item();
        mark();  // the end, where the engine reports what is missing
        return std::move(result_);
    }

  private:
    std::string_view src_;
    RegexForm form_;
    size_t i_ = 0;
    EnginePattern result_;
    std::string& out_ = result_.text;
    std::vector<size_t> open_groups_;  // where each unclosed group begins in out_
    size_t groups_opened_ = 0;
    size_t atom_start_ = kNone;  // where the item a quantifier would repeat begins in out_
    bool after_quantifier_ = false;

    char at(size_t i) const { return i < src_.size() ? src_[i] : '\0'; }

    void fail(std::string message, size_t at) {
        if (!result_.error.empty()) return;
        result_.error = std::move(message);
        result_.error_at = at;
    }

    void mark() { result_.origins.emplace_back(out_.size(), i_); }

    void begin_atom() {
        atom_start_ = out_.size();
        after_quantifier_ = false;
    }

    void item() {
        mark();
        const char c = src_[i_];
        switch (c) {
            case '\\':
                escape();
                return;
            case '[':
                bracket_set();
                return;
            case '(':
                open_group();
                return;
            case ')':
                out_ += ')';
                ++i_;
                atom_start_ = open_groups_.empty() ? kNone : open_groups_.back();
                if (!open_groups_.empty()) open_groups_.pop_back();
                after_quantifier_ = false;
                return;
            case '*':
            case '+':
            case '?':
                quantifier(1);
                return;
            case '{': {
                const size_t length = brace_quantifier_length();
                if (length > 0) {
                    quantifier(length);
                } else {
                    begin_atom();
                    out_ += "\\{";
                    ++i_;
                }
                return;
            }
            case '|':
                out_ += '|';
                ++i_;
                atom_start_ = kNone;
                after_quantifier_ = false;
                return;
            default:
                begin_atom();
                literal(false);
                return;
        }
    }

    // The length of a {n}, {n,} or {n,m} at i_, or 0 when the brace opens none.
    size_t brace_quantifier_length() const {
        size_t j = i_ + 1;
        const size_t digits_start = j;
        while (ascii::is_digit(at(j))) ++j;
        if (j == digits_start) return 0;
        if (at(j) == ',') {
            ++j;
            while (ascii::is_digit(at(j))) ++j;
        }
        return at(j) == '}' ? j + 1 - i_ : 0;
    }

    void quantifier(size_t length) {
        if (atom_start_ != kNone && after_quantifier_) {
            // The engine reads a quantifier after a quantifier as possessive; the dialect
            // repeats the quantified item.
            out_.insert(atom_start_, "(?:");
            for (auto& o : result_.origins)
                if (o.first > atom_start_) o.first += 3;
            out_ += ')';
        }
        out_.append(src_.substr(i_, length));
        i_ += length;
        if (at(i_) == '?') {
            out_ += '?';
            ++i_;
        }
        after_quantifier_ = true;
    }

    void open_group() {
        if (at(i_ + 1) == '?') {
            const char kind = at(i_ + 2);
            if (kind != ':' && kind != '=' && kind != '!') {
                fail("unknown group form \"(?" + std::string(src_.substr(i_ + 2, 1)) +
                         "\": only (?:, (?= and (?! are known",
                     i_);
                return;
            }
            open_groups_.push_back(out_.size());
            out_.append(src_.substr(i_, 3));
            i_ += 3;
        } else if (at(i_ + 1) == '*') {
            fail("quantifier does not follow a repeatable item", i_ + 1);
            return;
        } else {
            ++groups_opened_;
            open_groups_.push_back(out_.size());
            out_ += '(';
            ++i_;
        }
        atom_start_ = kNone;
        after_quantifier_ = false;
    }

    // A character of the pattern as itself: one byte, or a whole UTF-8 character, which on
    // bytes is grouped outside a bracket set so that a quantifier repeats all of its bytes.
    void literal(bool in_set) {
        const size_t length = std::max<size_t>(1, utf8_sequence_length(src_, i_));
        const std::string_view bytes = src_.substr(i_, length);
        i_ += length;
        if (form_ == RegexForm::Bytes && length > 1 && !in_set) {
            out_ += "(?:";
            out_ += bytes;
            out_ += ')';
        } else {
            out_ += bytes;
        }
    }

    // A character by its number (\uHHHH, or \xHH in form Characters).
    void character(uint32_t code_point, bool in_set) {
        if (form_ == RegexForm::Characters || code_point < 0x80) {
            out_ += engine_code(code_point);
            return;
        }
        std::string bytes;
        append_utf8(bytes, code_point);
        if (!in_set) out_ += "(?:";
        for (char b : bytes) out_ += engine_code(static_cast<unsigned char>(b));
        if (!in_set) out_ += ')';
    }

    // A high half of a UTF-16 pair with the \uHHHH of a low half right after it (at i_) is one
    // character, as in a string literal; any other code point is given back as it is.
    uint32_t paired_with_next_half(uint32_t first) {
        if (!is_high_utf16_half(first) || at(i_) != '\\' || at(i_ + 1) != 'u') return first;
        uint32_t next = 0;
        for (size_t k = 2; k < 6; ++k) {
            if (i_ + k >= src_.size() || !ascii::is_hex_digit(src_[i_ + k])) return first;
            next = next * 16 + ascii::hex_value(src_[i_ + k]);
        }
        const EscapedCharacter character = pair_utf16_halves(first, next);
        if (character.escapes_taken != 2) return first;
        i_ += 6;
        return character.code_point;
    }

    // \xHH, \uHHHH, \cX: the escapes of a character by number, inside a set or not. i_ is at
    // the letter; false when the escape is none of these.
    bool numbered_character(bool in_set) {
        const size_t start = i_ - 1;
        const char letter = src_[i_];
        if (letter == 'x' || letter == 'u') {
            const size_t digits = letter == 'x' ? 2 : 4;
            uint32_t value = 0;
            for (size_t k = 1; k <= digits; ++k) {
                if (!ascii::is_hex_digit(at(i_ + k)) || i_ + k >= src_.size()) {
                    fail(std::string("\\") + letter + " must be followed by " +
                             (digits == 2 ? "two" : "four") + " hexadecimal digits",
                         start);
                    return true;
                }
                value = value * 16 + ascii::hex_value(src_[i_ + k]);
            }
            i_ += digits + 1;
            if (letter == 'u') value = paired_with_next_half(value);
            if (value >= 0xD800 && value <= 0xDFFF) {
                fail("\\u" + std::string(src_.substr(start + 2, 4)) +
                         " is half of a UTF-16 pair, not a character",
                     start);
                return true;
            }
            if (letter == 'x' && form_ == RegexForm::Bytes) {
                out_ += engine_code(value);  // a byte
            } else {
                character(value, in_set);
            }
            return true;
        }
        if (letter == 'c') {
            if (!ascii::is_letter(at(i_ + 1)) || i_ + 1 >= src_.size()) {
                fail("\\c must be followed by a letter", start);
                return true;
            }
            out_ += "\\c";
            out_ += src_[i_ + 1];
            i_ += 2;
            return true;
        }
        return false;
    }

    // The escapes that mean the same inside a bracket set and out; false when it is none.
    bool shared_escape(bool in_set) {
        const char c = src_[i_];
        switch (c) {
            case 'd':
            case 'D':
            case 'w':
            case 'W':
            case 's':
            case 'S':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                out_ += '\\';
                out_ += c;
                ++i_;
                return true;
            case 'v':
                out_ += engine_code(0x0B);
                ++i_;
                return true;
            case '0':
                out_ += engine_code(0);
                ++i_;
                return true;
            default:
                return numbered_character(in_set);
        }
    }

    // Any other escaped character stands for itself.
    void identity_escape(bool in_set) {
        const char c = src_[i_];
        if (static_cast<unsigned char>(c) >= 0x80) {
            literal(in_set);
        } else if (ascii::is_letter(c) || ascii::is_digit(c)) {
            out_ += c;
            ++i_;
        } else {
            out_ += '\\';
            out_ += c;
            ++i_;
        }
    }

    // Steps over the backslash of an escape at i_; false (the pattern refused) when nothing
    // follows it.
    bool enter_escape(size_t& start) {
        start = i_;
        ++i_;
        if (i_ < src_.size()) return true;
        fail("\\ at the end of the pattern", start);
        return false;
    }

    void escape() {
        size_t start;
        if (!enter_escape(start)) return;
        const char c = src_[i_];
        begin_atom();
        if (c == 'b' || c == 'B') {
            out_ += '\\';
            out_ += c;
            ++i_;
        } else if (c >= '1' && c <= '9') {
            back_reference(start);
        } else if (!shared_escape(false)) {
            identity_escape(false);
        }
    }

    void back_reference(size_t start) {
        uint32_t number = 0;
        while (ascii::is_digit(at(i_)) && i_ < src_.size() && number < kMaxBackReference) {
            number = number * 10 + static_cast<uint32_t>(src_[i_] - '0');
            ++i_;
        }
        if (number > groups_opened_) {
            fail("back-reference \\" + std::to_string(number) + " names no group opened before it",
                 start);
            return;
        }
        out_ += "\\g{" + std::to_string(number) + "}";
    }

    void bracket_set() {
        const size_t start = i_;
        begin_atom();
        out_ += '[';
        ++i_;
        if (at(i_) == '^' && i_ < src_.size()) {
            out_ += '^';
            ++i_;
        }
        if (at(i_) == ']' && i_ < src_.size()) {  // [] matches nothing and [^] anything
            out_ += ']';
            ++i_;
            return;
        }
        while (i_ < src_.size() && src_[i_] != ']' && result_.error.empty()) {
            mark();
            const char c = src_[i_];
            if (c == '\\') {
                set_escape();
            } else if (c == '[') {
                set_bracket();
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                literal(true);
            } else {
                out_ += c;
                ++i_;
            }
        }
        if (!result_.error.empty()) return;
        if (i_ >= src_.size()) {
            fail("missing ] at the end of a bracket set", start);
            return;
        }
        out_ += ']';
        ++i_;
    }

    void set_escape() {
        size_t start;
        if (!enter_escape(start)) return;
        const char c = src_[i_];
        if (c == 'b') {
            out_ += engine_code(0x08);
            ++i_;
        } else if (c >= '1' && c <= '9') {
            fail("a back-reference cannot stand in a bracket set", start);
        } else if (!shared_escape(true)) {
            identity_escape(true);
        }
    }

    // [:name:] is a named class the engine knows; [.c.] and [=c=] of one character are that
    // character; any other [ in a set is a literal.
    void set_bracket() {
        const char kind = at(i_ + 1);
        if (i_ + 1 < src_.size() && (kind == ':' || kind == '.' || kind == '=')) {
            const char closing[] = {kind, ']', '\0'};
            const size_t end = src_.find(closing, i_ + 2);
            if (end != std::string_view::npos) {
                if (kind == ':') {
                    out_.append(src_.substr(i_, end + 2 - i_));
                    i_ = end + 2;
                    return;
                }
                const std::string_view inner = src_.substr(i_ + 2, end - i_ - 2);
                const size_t length = utf8_sequence_length(inner, 0);
                if (inner.size() == 1 || (length > 1 && length == inner.size())) {
                    i_ += 2;
                    identity_escape(true);
                    i_ = end + 2;
                    return;
                }
                fail("collating element [" + std::string(1, kind) + std::string(inner) +
                         std::string(1, kind) + "] is not supported",
                     i_);
                return;
            }
        }
        out_ += "\\[";
        ++i_;
    }
};

}  // namespace

EnginePattern to_engine_pattern(std::string_view pattern, RegexForm form) {
    return Translator(pattern, form).run();
}

}  // namespace quorvel
