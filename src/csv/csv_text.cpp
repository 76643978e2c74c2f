// The typing of one text cell for the CSV readers: the reader's words first,
// then integers and decimals through from_chars where it reads exactly as the
// platform's strtoll and strtod do, and every other form through those two.
#include "csv/csv_text.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quorvel {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// [+-]?digits: what strtoll in base 10 consumes whole, without leading space.
bool is_plain_integer(std::string_view t) {
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return false;
    }
    return true;
}

// [+-]?(digits)?(.digits?)?([eE][+-]?digits)? with a mantissa digit: decimal
// forms that from_chars reads exactly as strtod does.
bool is_plain_decimal(std::string_view t) {
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == t.size();
}

// Bytes that can begin a text that strtoll or strtod reads: anything else is a String.
constexpr std::array<bool, 256> kNumberStarts = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("0123456789+-.iInN\f\v"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

CellReading form_reading(CellReading::Form form) {
    CellReading reading;
    reading.form = form;
    return reading;
}

CellReading int_reading(int64_t i) {
    CellReading reading = form_reading(CellReading::Form::Int);
    reading.integer = i;
    return reading;
}

CellReading float_reading(double d) {
    CellReading reading = form_reading(CellReading::Form::Float);
    reading.number = d;
    return reading;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        // Length and first byte first: most cells differ from every word there.
        if (word.size() != text.size() || (!word.empty() && word[0] != text[0])) continue;
        if (text == word) return true;
    }
    return false;
}

// strtoll, then strtod, on the whole text; false when neither reads all of it
// (or, under out_of_range_is_text, when the one that does reports a range error,
// and under big_integer_is_text when strtoll does).
bool platform_number(std::string_view t, const CellTypingRules& rules, CellReading& out) {
    const bool out_of_range_is_text = rules.out_of_range_is_text;
    const std::string text(t);
    const char* begin = text.c_str();
    const char* whole = out_of_range_is_text ? begin + std::strlen(begin) : begin + text.size();
    char* end = nullptr;
    errno = 0;
    const long long i = std::strtoll(begin, &end, 10);
    if (end != begin && end == whole && errno != 0 && rules.big_integer_is_text) return false;
    if (end != begin && end == whole && !(out_of_range_is_text && errno != 0)) {
        out = int_reading(static_cast<int64_t>(i));
        return true;
    }
    errno = 0;
    const double d = std::strtod(begin, &end);
    if (end != begin && end == whole && !(out_of_range_is_text && errno != 0)) {
        out = float_reading(d);
        return true;
    }
    return false;
}

}  // namespace

CellReading read_text_cell(std::string_view t, const CellTypingRules& rules) {
    using Form = CellReading::Form;
    // No word begins with a digit (CellTypingRules): most numbers skip the words.
    if (t.empty() || !is_digit(t[0])) {
        if (is_one_of(t, rules.missing_words)) return form_reading(Form::Missing);
        if (is_one_of(t, rules.true_words)) return form_reading(Form::True);
        if (is_one_of(t, rules.false_words)) return form_reading(Form::False);
    }
    if (t.empty() || !kNumberStarts[static_cast<unsigned char>(t[0])]) return CellReading{};
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    const char* last = t.data() + t.size();
    if (is_plain_integer(t)) {
        int64_t i = 0;
        if (std::from_chars(first, last, i).ec == std::errc()) return int_reading(i);
        if (rules.big_integer_is_text) return CellReading{};
        if (!rules.out_of_range_is_text) {  // strtoll's nearest limit
            return int_reading(t[0] == '-' ? std::numeric_limits<int64_t>::min()
                                           : std::numeric_limits<int64_t>::max());
        }
    } else if (!rules.out_of_range_is_text && is_plain_decimal(t)) {
        double d = 0;
        if (std::from_chars(first, last, d).ec == std::errc()) return float_reading(d);
    }
    // Every other form (hexadecimal, infinities, NaN words, leading form feeds,
    // out-of-range numbers) goes to the platform's own readers.
    CellReading number;
    if (platform_number(t, rules, number)) return number;
    return CellReading{};
}

}  // namespace quorvel
