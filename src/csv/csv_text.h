// The pieces of comma-separated text that every CSV reader and writer shares,
// each passing its own rules: reading one field (a quote that begins it quotes
// up to its closing quote, inside quotes a doubled quote is one quote, and any
// other quote, one after the closing quote too, is text), splitting a line
// into fields, splitting a text into records, writing a field between quotes,
// and typing one trimmed text cell, made into the reader's value type.
// Ordered: fields, lines, records, writing, cell typing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvel {

// Reads the field that starts at `pos` and leaves `pos` on the delimiter or
// line feed that ends it outside quotes, or at the end of the text. Only a
// quote that begins the field quotes: up to the quote that closes it the
// delimiter and line feeds are text and a doubled quote is one quote; after it
// every byte up to the field's end is text, quotes included (so "ab"c"d" reads
// abc"d"). In any other field, and with `quotes` false, a double quote is an
// ordinary byte. The field is a view into `text`, or into `scratch` when quotes
// had to be taken out.
inline std::string_view read_csv_field(std::string_view text, size_t& pos, char delimiter,
                                       bool quotes, std::string& scratch) {
    const char* data = text.data();
    const size_t n = text.size();
    const auto field_end = [&](size_t from) {
        while (from < n && data[from] != delimiter && data[from] != '\n') ++from;
        return from;
    };
    const size_t begin = pos;
    if (!quotes || pos >= n || data[pos] != '"') {
        pos = field_end(pos);
        return text.substr(begin, pos - begin);
    }
    scratch.clear();
    ++pos;  // past the opening quote
    while (pos < n) {
        const void* found = std::memchr(data + pos, '"', n - pos);
        const size_t quote =
            found ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
        scratch.append(data + pos, quote - pos);
        pos = quote;
        if (pos >= n) return scratch;  // no quote closes: the field runs to the end
        if (pos + 1 < n && data[pos + 1] == '"') {
            scratch.push_back('"');
            pos += 2;
            continue;
        }
        ++pos;  // past the closing quote
        break;
    }
    const size_t end = field_end(pos);
    scratch.append(data + pos, end - pos);
    pos = end;
    return scratch;
}

// Hands every field of one line (without its line feed) to `emit`, as a view
// that lives until the next field: a line with k delimiters outside quotes has
// k + 1 fields, the empty line one empty field. An `emit` of two views gets the
// field's bytes as written, quotes included, after the field.
template <typename Emit>
void split_csv_line(std::string_view line, char delimiter, bool quotes, std::string& scratch,
                    Emit emit) {
    size_t pos = 0;
    for (;;) {
        const size_t begin = pos;
        const std::string_view field = read_csv_field(line, pos, delimiter, quotes, scratch);
        if constexpr (std::is_invocable_v<Emit, std::string_view, std::string_view>) {
            emit(field, line.substr(begin, pos - begin));
        } else {
            emit(field);
        }
        if (pos >= line.size()) return;
        ++pos;  // past the delimiter
    }
}

// Whether a field as written is wholly between quotes, as the writers write it.
inline bool csv_field_is_quoted(std::string_view written) {
    return written.size() >= 2 && written.front() == '"' && written.back() == '"';
}

// Calls `visit(record)` for every record that is not empty once the carriage
// return before its line feed is dropped. A record ends at a line feed outside
// quotes, with quotes read as `read_csv_field` reads them, so a quoted field
// keeps its line breaks. A quote that spans a line break must be closed by a
// quote that ends its field (before the delimiter, a line break or the end);
// one that no such quote closes is taken as ending at its line, so one stray
// quote cannot swallow the rows after it.
template <typename Visit>
void for_each_csv_record(std::string_view text, char delimiter, Visit visit) {
    const char* data = text.data();
    const size_t n = text.size();
    const auto line_end = [&](size_t from) {
        const void* found = std::memchr(data + from, '\n', n - from);
        return found ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
    };
    const auto ends_field = [&](size_t at) {
        return at >= n || data[at] == delimiter || data[at] == '\n' ||
               (data[at] == '\r' && (at + 1 >= n || data[at + 1] == '\n'));
    };
    // Past the last quote no quote closes: the search for one stops there.
    const char* last = static_cast<const char*>(memrchr(data, '"', n));
    const size_t quotes_end = last ? static_cast<size_t>(last - data) + 1 : 0;
    size_t pos = 0;
    while (pos < n) {
        bool field_start = true;
        bool inside = false;
        bool spans_lines = false;  // the open quote has a line break after it
        size_t opened_at = pos;
        size_t end = pos;
        while (end < n) {
            const char c = data[end];
            if (inside) {
                if (end >= quotes_end) break;
                const auto quote = static_cast<size_t>(
                    static_cast<const char*>(std::memchr(data + end, '"', quotes_end - end)) -
                    data);
                spans_lines = spans_lines || std::memchr(data + end, '\n', quote - end);
                end = quote + 1;
                if (end < n && data[end] == '"') {
                    ++end;
                } else if (spans_lines && !ends_field(end)) {
                    break;
                } else {
                    inside = false;
                }
                continue;
            }
            if (c == '\n') break;
            if (c == delimiter) {
                field_start = true;
            } else {
                // After a field's closing quote a quote is text, as it is in a
                // field that does not begin with one.
                if (c == '"' && field_start) {
                    inside = true;
                    spans_lines = false;
                    opened_at = end;
                }
                field_start = false;
            }
            ++end;
        }
        if (inside) end = line_end(opened_at);
        size_t record_end = end;
        if (record_end > pos && data[record_end - 1] == '\r') --record_end;
        if (record_end > pos) visit(std::string_view(data + pos, record_end - pos));
        pos = end + 1;
    }
}

// Whether a field must be written between quotes to read back as one field
// with these bytes: it holds the delimiter, a double quote or a line break (a
// carriage return too, which would end a record's last field).
inline bool csv_field_needs_quotes(std::string_view text, char delimiter) {
    for (const char c : text) {
        if (c == delimiter || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

// The field between double quotes, every double quote in it written twice.
inline void append_csv_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Ends the record that began at `record_start` in `out`. A record that came out
// empty is written as one quoted empty field: an empty line reads as no record.
inline void end_csv_record(std::string& out, size_t record_start) {
    if (out.size() == record_start) out += "\"\"";
    out += '\n';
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
    // An integer beyond 64 bits is text, whatever the rule above: its digits are
    // an identifier that no limit or Float may stand for.
    bool big_integer_is_text = false;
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
