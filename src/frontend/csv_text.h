// The pieces of comma-separated text that every CSV reader shares, each reader
// passing its own rules: reading one field (quotes switch the meaning of the
// delimiter, and inside quotes a doubled quote is one quote), splitting a line
// into fields, and typing one trimmed text cell, made into the reader's value
// type. Ordered: fields, lines, cell typing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Reads the field that starts at `pos` and leaves `pos` on the delimiter or
// line feed that ends it outside quotes, or at the end of the text. With
// `quotes` false a double quote is an ordinary byte. The field is a view into
// `text`, or into `scratch` when quotes had to be taken out.
inline std::string_view read_csv_field(std::string_view text, size_t& pos, char delimiter,
                                       bool quotes, std::string& scratch) {
    const char* data = text.data();
    const size_t n = text.size();
    const size_t begin = pos;
    size_t run = pos;
    while (run < n && data[run] != delimiter && data[run] != '\n' && !(quotes && data[run] == '"'))
        ++run;
    if (run >= n || data[run] != '"' || !quotes) {  // the common field: no quote at all
        pos = run;
        return text.substr(begin, run - begin);
    }
    scratch.assign(data + begin, run - begin);
    bool quoted = false;
    pos = run;
    while (pos < n) {
        const char c = data[pos];
        if (c == '"') {
            if (quoted && pos + 1 < n && data[pos + 1] == '"') {
                scratch.push_back('"');
                pos += 2;
            } else {
                quoted = !quoted;
                ++pos;
            }
            continue;
        }
        if (!quoted && (c == delimiter || c == '\n')) break;
        size_t end = pos + 1;
        if (quoted) {
            while (end < n && data[end] != '"') ++end;
        } else {
            while (end < n && data[end] != '"' && data[end] != delimiter && data[end] != '\n')
                ++end;
        }
        scratch.append(data + pos, end - pos);
        pos = end;
    }
    return scratch;
}

// Hands every field of one line (without its line feed) to `emit`, as a view
// that lives until the next field: a line with k delimiters outside quotes has
// k + 1 fields, the empty line one empty field.
template <typename Emit>
void split_csv_line(std::string_view line, char delimiter, bool quotes, std::string& scratch,
                    Emit emit) {
    size_t pos = 0;
    for (;;) {
        emit(read_csv_field(line, pos, delimiter, quotes, scratch));
        if (pos >= line.size()) return;
        ++pos;  // past the delimiter
    }
}

// What one reader's typing of text cells takes as missing and as Bool words
// (none of which begins with a digit), and how it takes numbers beyond the
// range of their type.
struct CellTypingRules {
    std::span<const std::string_view> missing_words;
    std::span<const std::string_view> true_words;
    std::span<const std::string_view> false_words;
    // False: an integer beyond 64 bits takes the nearest limit and a number
    // beyond a double its infinity or zero. True: such numbers are not numbers
    // (an integer is then tried as a Float, a Float stays text), and numbers
    // are read as C strings, up to a NUL byte.
    bool out_of_range_is_text = false;
};

// What a trimmed text cell reads as, before it becomes a value.
struct CellReading {
    enum class Form : uint8_t { Missing, True, False, Int, Float, Text };
    Form form = Form::Text;
    int64_t integer = 0;
    double number = 0.0;
};

// A missing word, a Bool word, an Int when the platform's strtoll in base 10
// reads the whole text, a Float when its strtod does, and text otherwise.
CellReading read_text_cell(std::string_view text, const CellTypingRules& rules);

// The reading as a value of `V` (the value model): Nil, Bool, Int, Float or a
// String of the text.
template <typename V>
V type_text_cell(std::string_view text, const CellTypingRules& rules) {
    const CellReading reading = read_text_cell(text, rules);
    switch (reading.form) {
        case CellReading::Form::Missing:
            return V();
        case CellReading::Form::True:
            return V::make_bool(true);
        case CellReading::Form::False:
            return V::make_bool(false);
        case CellReading::Form::Int:
            return V::make_int(reading.integer);
        case CellReading::Form::Float:
            return V::make_float(reading.number);
        default:
            return V::make_string(std::string(text));
    }
}

}  // namespace quorvel
