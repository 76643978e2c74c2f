// The JSON reader and writer. Reader first (whitespace, dispatch, containers,
// strings, numbers, literals), then the writer (escaping, numbers, layout).
// The reader scans the caller's text in place and builds Values directly;
// the writer appends to one output buffer.
#include "stdlib/json.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "frontend/byte_classes.h"
#include "frontend/utf8_text.h"
#include "runtime/numeric.h"

namespace quorvel {
namespace {

// Only these four bytes are whitespace; a vertical tab or form feed between tokens ends up in
// fail_unexpected.
constexpr bool is_json_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

using ascii::is_digit;

// Bytes that end a run of plain string bytes: the closing quote and the backslash.
constexpr std::array<bool, 256> kStringStops = [] {
    // Indexed by byte value, so callers cast to unsigned char first; a plain char above 127 could
    // be negative and index outside the table.
    std::array<bool, 256> t{};
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Reads exactly four hexadecimal digits at p (n bytes available); -1 if they are not.
int32_t read_hex4(const char* p, size_t n) {
    // A valid result lies in 0 to 65535, so -1 can't be mistaken for one. The digits build up from
    // the left: "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233.
    if (n < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

constexpr uint32_t kReplacementChar = 0xFFFD;

}  // namespace

// ---------------------------------------------------------------- reader

Value JsonParser::parse() {
    // Starting over at 0 makes parse() independent of where an earlier read left pos;
    // parse_value() continues from the current pos instead.
    pos = 0;
    skip_whitespace();
    if (at_end()) throw std::runtime_error("Unexpected end of JSON input");
    Value result = parse_value_at(0);
    skip_whitespace();
    // One value has been read, so anything left but whitespace is an error: "1 2" fails at
    // position 2.
    if (!at_end()) fail_unexpected();
    return result;
}

Value JsonParser::parse_value() { return parse_value_at(0); }

void JsonParser::skip_whitespace() {
    const size_t n = text.size();
    while (pos < n && is_json_space(static_cast<unsigned char>(text[pos]))) ++pos;
}

void JsonParser::fail_unexpected() const {
    if (at_end()) throw std::runtime_error("Unexpected end of JSON input");
    throw std::runtime_error(std::string("Unexpected character in JSON: '") + text[pos] +
                             "' at position " + std::to_string(pos));
}

// depth counts the containers already open around this value: 0 at the top, 1 for the elements of
// an outermost array. The first byte alone selects the reader, and pos is still on that byte when
// the reader starts, so each reader consumes its own opening character.
Value JsonParser::parse_value_at(int depth) {
    skip_whitespace();
    if (at_end()) fail_unexpected();
    switch (text[pos]) {
        case '{': return parse_object(depth + 1);
        case '[': return parse_array(depth + 1);
        case '"': return Value::make_string(parse_raw_string());
        case 't':
        case 'f':
        case 'n': return parse_literal();
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return parse_number();
        default: fail_unexpected();
    }
}

Value JsonParser::parse_object(int depth) {
    // Checked before any member is read, so the recursion stops here: depth 512 is still accepted,
    // 513 throws.
    if (depth > kMaxJsonDepth) {
        throw std::runtime_error("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) +
                                 " levels at pos " + std::to_string(pos));
    }
    ++pos;  // '{'
    // Entries below base belong to the objects enclosing this one. This call may only touch what
    // lies from base upwards and must cut the stack back to base before it returns.
    const size_t base = member_stack_.size();
    skip_whitespace();
    if (!at_end() && text[pos] == '}') {
        ++pos;
        return Value::make_object({});
    }
    for (;;) {
        skip_whitespace();
        // The loop comes back here after a comma, so a comma directly before the closing brace
        // fails: the brace is not a quote.
        if (at_end() || text[pos] != '"') {
            throw std::runtime_error("Expected string key in JSON object at pos " +
                                     std::to_string(pos));
        }
        // The key goes on the stack before its value is read. Nested objects push above it and
        // shrink back to their own base, so the entry is on top again afterwards.
        member_stack_.emplace_back(parse_raw_string(), Value());
        skip_whitespace();
        if (at_end() || text[pos] != ':') {
            throw std::runtime_error("Expected ':' after key in JSON object at pos " +
                                     std::to_string(at_end() ? pos : pos + 1));
        }
        ++pos;
        Value member = parse_value_at(depth);
        // back() is looked up only now because reading the member can grow the stack and move its
        // entries; a reference taken before the call could dangle.
        member_stack_.back().second = std::move(member);
        skip_whitespace();
        if (at_end() || (text[pos] != ',' && text[pos] != '}')) {
            throw std::runtime_error("Expected ',' or '}' in JSON object at pos " +
                                     std::to_string(at_end() ? pos : pos + 1));
        }
        // The increment consumes the comma or the brace alike; only the brace ends the loop.
        if (text[pos++] == '}') break;
    }
    ValueMap entries;
    for (size_t i = base; i < member_stack_.size(); ++i) {
        auto& [key, member] = member_stack_[i];
        // Keys often arrive in order; the end hint makes those inserts constant time.
        if (entries.empty() || entries.rbegin()->first < key) {
            entries.emplace_hint(entries.end(), std::move(key), std::move(member));
        } else {
            // Reached when the key is not greater than the largest so far, which includes a
            // repeated key; the later value then replaces the earlier one. {"b":1,"a":2,"b":3}
            // gives a = 2 and b = 3.
            entries.insert_or_assign(std::move(key), std::move(member));
        }
    }
    // Drops the moved-from entries but keeps the vector's capacity, so later objects can reuse the
    // storage.
    member_stack_.resize(base);
    return Value::make_object(std::move(entries));
}

Value JsonParser::parse_array(int depth) {
    if (depth > kMaxJsonDepth) {
        throw std::runtime_error("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) +
                                 " levels at pos " + std::to_string(pos));
    }
    ++pos;  // '['
    // Works like base in parse_object: nested arrays put their elements above this array's and
    // remove them again before the next push here.
    const size_t base = element_stack_.size();
    skip_whitespace();
    if (!at_end() && text[pos] == ']') {
        ++pos;
        return Value::make_array({});
    }
    for (;;) {
        // After a comma a value is required, so "[1,]" fails inside this call, where the bracket
        // is an unexpected character.
        Value element = parse_value_at(depth);
        element_stack_.push_back(std::move(element));
        skip_whitespace();
        if (at_end() || (text[pos] != ',' && text[pos] != ']')) {
            throw std::runtime_error("Expected ',' or ']' in JSON array at pos " +
                                     std::to_string(at_end() ? pos : pos + 1));
        }
        if (text[pos++] == ']') break;
    }
    // Only the range from base to the end is this array's. The elements are moved out, and the
    // resize below then discards the empty shells.
    std::vector<Value> elements(std::make_move_iterator(element_stack_.begin() + base),
                                std::make_move_iterator(element_stack_.end()));
    element_stack_.resize(base);
    return Value::make_array(std::move(elements));
}

std::string JsonParser::parse_raw_string() {
    std::string out;
    read_string_into(out);
    return out;
}

// Plain bytes are copied in whole runs and only quotes and backslashes are looked at singly.
// Everything else, raw control characters and bytes above 127 included, is copied unchanged
// without a check.
void JsonParser::read_string_into(std::string& out) {
    const char* data = text.data();
    const size_t n = text.size();
    ++pos;  // opening quote
    for (;;) {
        size_t run = pos;
        while (run < n && !kStringStops[static_cast<unsigned char>(data[run])]) ++run;
        out.append(data + pos, run - pos);
        pos = run;
        if (pos >= n) throw std::runtime_error("Unterminated string in JSON");
        if (data[pos] == '"') {
            ++pos;
            return;
        }
        // A backslash: it and the byte after it form an escape.
        if (pos + 1 >= n) throw std::runtime_error("Unterminated string in JSON");
        char c = data[pos + 1];
        // Steps over the backslash and the escape letter together, so decode_unicode_escape finds
        // pos on the first digit.
        pos += 2;
        switch (c) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': decode_unicode_escape(out); break;
            default: out.push_back(c); break;  // quote, backslash, slash and any other byte
        }
    }
}

// pos is just after "\u". Four hex digits give a code point, written as UTF-8;
// a high surrogate followed by an escaped low one gives the pair's code point
// and a lone surrogate gives U+FFFD. Bytes that are not four hex digits keep the
// lenient reading: a hexadecimal prefix of them in the C library's manner.
void JsonParser::decode_unicode_escape(std::string& out) {
    // pos is at most text.size() here, because the caller made sure the escape letter exists; the
    // subtraction can't wrap, though the result may be 0.
    const size_t avail = text.size() - pos;
    int32_t cp = read_hex4(text.data() + pos, avail);
    if (cp < 0) {
        // One byte longer than the most that is copied and zero-filled, so strtol finds a
        // terminator even after four bytes.
        char buf[5] = {};
        size_t take = avail < 4 ? avail : 4;
        std::memcpy(buf, text.data() + pos, take);
        // All the bytes taken are consumed, however few of them are digits: for "41zz" strtol
        // reads 0x41, an 'A' is written, and "zz" is gone as well.
        pos += take;
        char* end = nullptr;
        long v = std::strtol(buf, &end, 16);
        if (end == buf) out.push_back('?');
        else if (v <= 127) out.push_back(static_cast<char>(v));
        else append_utf8(out, static_cast<uint32_t>(v));
        return;
    }
    pos += 4;
    std::optional<uint32_t> next;
    // Six bytes are the length of a complete second escape, a backslash, the letter u and four
    // digits. next stays empty unless the first code is a high half and such an escape follows
    // directly.
    if (is_high_utf16_half(static_cast<uint32_t>(cp)) && text.size() - pos >= 6 &&
        text[pos] == '\\' && text[pos + 1] == 'u') {
        if (const int32_t low = read_hex4(text.data() + pos + 2, 4); low >= 0)
            next = static_cast<uint32_t>(low);
    }
    const EscapedCharacter character = pair_utf16_halves(static_cast<uint32_t>(cp), next);
    // The second escape is consumed only when it completed a pair: D83D followed by DE00 gives
    // U+1F600. Otherwise pos stays in front of it and the string loop decodes it on its own.
    if (character.escapes_taken == 2) pos += 6;
    append_utf8(out, character.escapes_taken == 0 ? kReplacementChar : character.code_point);
}

// First finds where the number ends, then converts exactly that range. parse_value_at calls it
// only on a digit or a minus sign, so the first access needs no bounds check.
Value JsonParser::parse_number() {
    const char* data = text.data();
    const size_t n = text.size();
    const size_t start = pos;
    // A point or an exponent makes the result a Float even if its value is whole: 100 is an Int,
    // 1e2 is the Float 100.
    bool is_float = false;
    if (data[pos] == '-') ++pos;
    while (pos < n && is_digit(data[pos])) ++pos;
    if (pos < n && data[pos] == '.') {
        is_float = true;
        ++pos;
        while (pos < n && is_digit(data[pos])) ++pos;
    }
    if (pos < n && (data[pos] == 'e' || data[pos] == 'E')) {
        is_float = true;
        ++pos;
        if (pos < n && (data[pos] == '+' || data[pos] == '-')) ++pos;
        while (pos < n && is_digit(data[pos])) ++pos;
    }
    const char* first = data + start;
    const char* last = data + pos;
    if (!is_float) {
        int64_t i = 0;
        auto [ptr, ec] = std::from_chars(first, last, i);
        if (ec == std::errc()) return Value::make_int(i);
        // The range holds only an optional minus and digits, so the one way to get here is a minus
        // with no digit after it.
        if (ec != std::errc::result_out_of_range) throw std::invalid_argument("stoll");
        // Integers past 64 bits read as the nearest Float.
    }
    double d = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::invalid_argument) throw std::invalid_argument("stod");
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as the nearest double (0 or a subnormal); overflow fails.
        std::string copy(first, last);
        errno = 0;
        // from_chars leaves d unchanged on a range error, so strtod decides, and it needs the
        // terminated copy. 1e-400 comes back as 0 and is kept; 1e400 comes back infinite and
        // throws, as does a plain integer too long for a double.
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) throw std::out_of_range("stod");
    }
    return Value::make_float(d);
}

Value JsonParser::parse_literal() {
    // The view ends with the text, so the starts_with tests below can't read past it. What follows
    // the word is left to the caller: "nullx" reads nil, then parse() fails at position 4.
    std::string_view rest(text.data() + pos, text.size() - pos);
    char c = text[pos];
    if (c == 'n') {
        if (!rest.starts_with("null")) throw std::runtime_error("Invalid null literal in JSON");
        pos += 4;
        return Value();
    }
    if (rest.starts_with("true")) {
        pos += 4;
        return Value::make_bool(true);
    }
    if (rest.starts_with("false")) {
        pos += 5;
        return Value::make_bool(false);
    }
    throw std::runtime_error("Invalid boolean literal in JSON");
}

// ---------------------------------------------------------------- writer

namespace {

// Bytes that json_escape_string cannot copy as they are.
constexpr std::array<bool, 256> kEscapeNeeded = [] {
    std::array<bool, 256> t{};
    // JSON does not allow control characters below 32 inside a string. Byte 127 and all bytes from
    // 128 up stay unmarked, so UTF-8 sequences are copied as they are.
    for (int c = 0; c < 32; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const char* data = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Copies the longest run that needs no escape in one append, then handles the single byte
        // that ended it; i resumes just after that byte.
        size_t run = i;
        while (run < n && !kEscapeNeeded[static_cast<unsigned char>(data[run])]) ++run;
        out.append(data + i, run - i);
        if (run >= n) break;
        unsigned char c = static_cast<unsigned char>(data[run]);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
        i = run + 1;
    }
    out.push_back('"');
}

// Fixed notation is used for decimal exponents in [-4, kFixedExponentLimit),
// as the general notation with ten significant digits did.
constexpr int kFixedExponentLimit = 10;

}  // namespace

// Laid out like the general notation: fixed or exponent form, never a trailing
// zero in the fraction, ".0" added when neither a point nor an exponent is written.
void append_json_float(std::string& out, double d) {
    // Needs a finite value; JsonWriter tests for that first. Scientific to_chars gives the
    // shortest round-trip digits, which are then laid out again by hand: 1234.5 arrives as
    // "1.2345e+03" and becomes digits 12345 with exponent 3. One byte of sci is held back for the
    // terminator that atoi needs.
    char sci[40];
    auto res = std::to_chars(sci, sci + sizeof sci - 1, d, std::chars_format::scientific);
    *res.ptr = '\0';
    const char* p = sci;
    const char* end = res.ptr;
    bool negative = *p == '-';
    if (negative) ++p;
    // The shortest form of a double has at most 17 significant digits, so 20 are enough.
    char digits[20];
    int ndigits = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') digits[ndigits++] = *p;
    }
    int exponent = std::atoi(p + 1);
    if (negative) out.push_back('-');
    // 1234567890 has exponent 9 and stays fixed, as "1234567890.0"; ten times as much has exponent
    // 10 and takes the exponent form. At the small end 0.0001 stays fixed and 0.00001 becomes
    // "1e-05".
    if (exponent < -4 || exponent >= kFixedExponentLimit) {
        out.push_back(digits[0]);
        if (ndigits > 1) {
            out.push_back('.');
            out.append(digits + 1, ndigits - 1);
        }
        char exp_buf[8];
        int mag = exponent < 0 ? -exponent : exponent;
        int len = std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', mag);
        out.append(exp_buf, len);
        return;
    }
    if (exponent < 0) {
        out.append("0.");
        // The zeros between the point and the first digit: 0.00123 has exponent -3, so two zeros
        // go before 123.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits, ndigits);
        return;
    }
    // The number of digits before the point. 1500 has digits 15 and exponent 3, so 4 places: two
    // zeros fill up and ".0" follows. 1234.5 has five digits for 4 places, so the last goes after
    // the point. Zero comes out as "0.0".
    int int_digits = exponent + 1;
    if (ndigits <= int_digits) {
        out.append(digits, ndigits);
        out.append(static_cast<size_t>(int_digits - ndigits), '0');
        out.append(".0");
    } else {
        out.append(digits, int_digits);
        out.push_back('.');
        out.append(digits + int_digits, ndigits - int_digits);
    }
}

namespace {

// Walks a value recursively and appends its text to the caller's buffer. depth is the number of
// containers around the current value; it sets the padding and is the index into path_.
class JsonWriter {
public:
    JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

    void write(const Value& value, int depth) {
        switch (value.kind) {
            case Value::Kind::Nil: out_.append("null"); break;
            case Value::Kind::Bool: out_.append(value.bool_value ? "true" : "false"); break;
            case Value::Kind::Int: {
                char buf[24];
                auto res = std::to_chars(buf, buf + sizeof buf, value.int_value);
                out_.append(buf, res.ptr);
                break;
            }
            case Value::Kind::Float:
                // JSON has no spelling for infinities or NaN, so they are written as null.
                if (std::isfinite(value.float_value))
                    append_json_float(out_, value.float_value);
                else out_.append("null");
                break;
            case Value::Kind::String:
                append_escaped(out_, value.string_value());
                break;
            case Value::Kind::Array: write_array(value, depth); break;
            case Value::Kind::Object: write_object(value, depth); break;
            // Functions end here when they are array elements or the whole value; as object
            // members they are left out by write_object before write is called.
            default: out_.append("null"); break;
        }
    }

private:
    static bool is_function(const Value& v) {
        return v.kind == Value::Kind::Function || v.kind == Value::Kind::NativeFunction ||
               v.kind == Value::Kind::CompiledFunction;
    }

    // Records the container at its level. While fewer than kMaxJsonDepth levels are open no search
    // is made, so a cycle is noticed only once the path is full: a container that is already on it
    // means the value contains itself, otherwise it is merely too deep.
    void enter(const void* container, int depth) {
        if (depth < kMaxJsonDepth) {
            path_[depth] = container;
            return;
        }
        for (const void* seen : path_) {
            if (seen == container) throw std::runtime_error("value contains itself");
        }
        throw std::runtime_error("value nests deeper than " + std::to_string(kMaxJsonDepth) +
                                 " levels");
    }

    // Padding is what can make the text far larger than the value; it is
    // bounded like the interpreter's own strings.
    void newline_and_pad(int depth) {
        if (indent_ < 1) return;
        const size_t pad = static_cast<size_t>(indent_) * static_cast<size_t>(depth);
        // Tested before the append, so the oversized padding is never allocated. Indent 2 at depth
        // 3 adds 6 blanks.
        if (out_.size() + pad >= kMaxStringBytes) throw std::length_error(kStringTooLarge);
        out_.push_back('\n');
        out_.append(pad, ' ');
    }

    void write_array(const Value& value, int depth) {
        enter(value.array_value(), depth);
        if (!value.array_value() || value.array_value()->empty()) {
            out_.append("[]");
            return;
        }
        const auto& elements = *value.array_value();
        out_.push_back('[');
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) out_.push_back(',');
            newline_and_pad(depth + 1);
            write(elements[i], depth + 1);
        }
        // The closing bracket lines up with the line that opened the array, one level less than
        // the elements.
        newline_and_pad(depth);
        out_.push_back(']');
    }

    void write_object(const Value& value, int depth) {
        enter(value.object_value(), depth);
        if (!value.object_value() || value.object_value()->empty()) {
            out_.append("{}");
            return;
        }
        out_.push_back('{');
        // A flag is needed instead of an index, because skipped function members must not leave a
        // comma behind.
        bool first = true;
        for (const auto& [key, member] : *value.object_value()) {
            if (is_function(member)) continue;
            if (!first) out_.push_back(',');
            first = false;
            newline_and_pad(depth + 1);
            append_escaped(out_, key);
            out_.push_back(':');
            if (indent_ >= 1) out_.push_back(' ');
            write(member, depth + 1);
        }
        if (first && indent_ >= 1) out_.push_back('\n');  // all members were functions
        newline_and_pad(depth);
        out_.push_back('}');
    }

    std::string& out_;
    int indent_;
    std::array<const void*, kMaxJsonDepth> path_{};
};

}  // namespace

std::string json_escape_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_escaped(out, text);
    return out;
}

std::string json_stringify_val(const Value& value, int indent, int depth) {
    std::string out;
    // depth becomes an index into path_, so a negative one is raised to 0.
    JsonWriter(out, indent).write(value, depth < 0 ? 0 : depth);
    return out;
}

}  // namespace quorvel
