// The text forms of frames: the typing of one text cell, the CSV reader and
// writer, the line-oriented JSON writer and reader, and load, which reads a
// file and picks the reader by its path. Text is bytes; lines end at a line
// feed and one carriage return before it is dropped.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "data/data_frame.h"

namespace quorvel {

namespace {

bool is_trim_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_trim_byte(text[begin])) ++begin;
    while (end > begin && is_trim_byte(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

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

void set_int(Value& out, int64_t i) {
    out = Value::make_int(i);
}

void set_float(Value& out, double d) {
    out = Value::make_float(d);
}

// Types the already trimmed, non-empty text into `out` (a fresh Nil).
void type_cell(std::string_view t, Value& out) {
    switch (t.size()) {
        case 2:
            if (t == "NA") return;
            break;
        case 3:
            if (t == "nil" || t == "NaN") return;
            break;
        case 4:
            if (t == "null") return;
            if (t == "true" || t == "True" || t == "TRUE") {
                out = Value::make_bool(true);
                return;
            }
            break;
        case 5:
            if (t == "false" || t == "False" || t == "FALSE") {
                out = Value::make_bool(false);
                return;
            }
            break;
    }
    if (kNumberStarts[static_cast<unsigned char>(t[0])]) {
        const char* first = t.data() + (t[0] == '+' ? 1 : 0);
        const char* last = t.data() + t.size();
        if (is_plain_integer(t)) {
            int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc()) {
                set_int(out, i);
            } else {  // beyond the range: strtoll's nearest limit
                set_int(out, t[0] == '-' ? std::numeric_limits<int64_t>::min()
                                         : std::numeric_limits<int64_t>::max());
            }
            return;
        }
        if (is_plain_decimal(t)) {
            double d = 0;
            if (std::from_chars(first, last, d).ec == std::errc()) {
                set_float(out, d);
                return;
            }
        }
        // Every other form (hexadecimal, infinities, NaN words, leading form
        // feeds, out-of-range decimals) goes to the platform's own readers.
        const std::string text(t);
        char* end = nullptr;
        errno = 0;
        const long long i = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() + text.size()) {
            set_int(out, static_cast<int64_t>(i));
            return;
        }
        const double d = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size()) {
            set_float(out, d);
            return;
        }
    }
    out = Value::make_string(std::string(t));
}

void type_cell_into(std::string_view text, Value& out) {
    const std::string_view t = trim(text);
    if (!t.empty()) type_cell(t, out);
}

// Splits one line (without its line feed) into fields, handing each to `emit`
// as a view that lives until the next field.
template <typename Emit>
void split_csv_line(std::string_view line, char delimiter, std::string& scratch, Emit emit) {
    const char* data = line.data();
    const size_t n = line.size();
    size_t pos = 0;
    for (;;) {
        size_t run = pos;
        while (run < n && data[run] != delimiter && data[run] != '"') ++run;
        if (run >= n || data[run] == delimiter) {  // no quote in this field
            emit(std::string_view(data + pos, run - pos));
            if (run >= n) return;
            pos = run + 1;
            continue;
        }
        scratch.assign(data + pos, run - pos);
        bool quoted = false;
        pos = run;
        for (; pos < n; ++pos) {
            const char c = data[pos];
            if (c == '"') {
                if (quoted && pos + 1 < n && data[pos + 1] == '"') {
                    scratch.push_back('"');
                    ++pos;
                } else {
                    quoted = !quoted;
                }
            } else if (c == delimiter && !quoted) {
                break;
            } else {
                scratch.push_back(c);
            }
        }
        emit(std::string_view(scratch));
        if (pos >= n) return;
        ++pos;  // past the delimiter
    }
}

// Calls `visit(line)` for every line that is not empty once its carriage
// return is dropped.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    const char* data = text.data();
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        const void* found = std::memchr(data + pos, '\n', n - pos);
        const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
        size_t line_end = end;
        if (line_end > pos && data[line_end - 1] == '\r') --line_end;
        if (line_end > pos) visit(std::string_view(data + pos, line_end - pos));
        pos = end + 1;
    }
}

std::string header_name(std::string_view field) {
    const std::string_view t = trim(field);
    return std::string(t.empty() ? field : t);
}

}  // namespace

Value parse_typed_csv_cell(std::string_view text) {
    Value out;
    type_cell_into(text, out);
    return out;
}

// --- CSV ------------------------------------------------------------------------

DataFrame DataFrame::from_csv(std::string_view text, bool has_header, char delimiter) {
    std::vector<std::string> names;
    std::vector<DataRow> rows;
    // Line feeds bound the row count; one quick count saves regrowing the table.
    rows.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::string scratch;
    bool first = true;
    size_t width = 0;
    for_each_line(text, [&](std::string_view line) {
        if (first) {
            first = false;
            if (has_header) {
                split_csv_line(line, delimiter, scratch, [&](std::string_view field) {
                    names.push_back(header_name(field));
                });
                width = names.size();
                return;
            }
            size_t count = 0;
            split_csv_line(line, delimiter, scratch, [&](std::string_view) { ++count; });
            for (size_t i = 0; i < count; ++i) names.push_back("col_" + std::to_string(i));
        }
        DataRow& row = rows.emplace_back();
        row.reserve(width);
        split_csv_line(line, delimiter, scratch,
                       [&](std::string_view field) { type_cell_into(field, row.emplace_back()); });
        width = row.size();
    });
    return DataFrame(std::move(names), std::move(rows));
}

namespace {

void append_csv_cell(std::string& out, const Value& cell) {
    switch (cell.kind) {
        case Value::Kind::Nil:
            return;
        case Value::Kind::String:
            out += '"';
            for (char c : cell.string_value()) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
            return;
        case Value::Kind::Int: {
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.int_value);
            out.append(buffer, result.ptr);
            return;
        }
        default:
            out += cell.to_string();
    }
}

}  // namespace

std::string DataFrame::to_csv(char delimiter) const {
    std::string out;
    for (size_t p = 0; p < column_names_.size(); ++p) {
        if (p) out += delimiter;
        out += column_names_[p];
    }
    out += '\n';
    for (const DataRow& row : rows_) {
        for (size_t p = 0; p < column_names_.size(); ++p) {
            if (p) out += delimiter;
            if (p < row.size()) append_csv_cell(out, row[p]);
        }
        out += '\n';
    }
    return out;
}

// --- JSON -----------------------------------------------------------------------

std::string DataFrame::to_json(int64_t indent) const {
    std::string out = "[\n";
    for (size_t r = 0; r < rows_.size(); ++r) {
        const DataRow& row = rows_[r];
        if (indent > 0) out.append(static_cast<size_t>(indent), ' ');
        out += '{';
        for (size_t p = 0; p < column_names_.size(); ++p) {
            if (p) out += ", ";
            out += '"';
            out += column_names_[p];
            out += "\": ";
            if (p >= row.size() || row[p].kind == Value::Kind::Nil) {
                out += "null";
            } else if (row[p].kind == Value::Kind::String) {
                out += '"';
                out += row[p].string_value();
                out += '"';
            } else {
                out += row[p].to_string();
            }
        }
        out += '}';
        if (r + 1 < rows_.size()) out += ',';
        out += '\n';
    }
    out += ']';
    return out;
}

namespace {

bool is_json_trim_byte(char c) {
    return c == ' ' || c == '\t' || c == '"';
}

// The key-value pairs of one object line, read by quote and colon search.
ValueMap read_json_pairs(std::string_view line) {
    ValueMap pairs;
    size_t pos = 0;
    for (;;) {
        const size_t open = line.find('"', pos);
        if (open == std::string_view::npos || open + 1 >= line.size()) break;
        const size_t close = line.find('"', open + 1);
        if (close == std::string_view::npos) break;
        const std::string key(line.substr(open + 1, close - open - 1));
        const size_t colon = line.find(':', close);
        if (colon == std::string_view::npos) break;
        size_t end = line.find_first_of(",}", colon + 1);
        std::string_view raw =
            line.substr(colon + 1, (end == std::string_view::npos ? line.size() : end) - colon - 1);
        size_t b = 0, e = raw.size();
        while (b < e && is_json_trim_byte(raw[b])) ++b;
        while (e > b && is_json_trim_byte(raw[e - 1])) --e;
        if (b < e) raw = raw.substr(b, e - b);
        pairs[key] = parse_typed_csv_cell(raw);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return pairs;
}

}  // namespace

DataFrame DataFrame::from_json(std::string_view text) {
    std::vector<std::string> names;
    std::vector<DataRow> rows;
    bool have_names = false;
    for_each_line(text, [&](std::string_view line) {
        if (line[0] == '[' || line[0] == ']') return;
        if (line.back() == ',') line.remove_suffix(1);
        ValueMap pairs = read_json_pairs(line);
        if (pairs.empty()) return;
        if (!have_names) {
            have_names = true;
            for (const auto& entry : pairs) names.push_back(entry.first);
        }
        DataRow& row = rows.emplace_back();
        row.reserve(names.size());
        for (const std::string& name : names) {
            auto found = pairs.find(name);
            row.push_back(found == pairs.end() ? Value() : std::move(found->second));
        }
    });
    return DataFrame(std::move(names), std::move(rows));
}

// --- files ----------------------------------------------------------------------

DataFrame DataFrame::load(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw std::runtime_error("cannot read '" + path + "': it is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open file '" + path + "'");
    std::string content;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        content.resize(static_cast<size_t>(size));
        in.read(content.data(), size);
        content.resize(static_cast<size_t>(in.gcount()));
    } else {  // a pipe or another file without a size: read to its end
        in.clear();
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad()) throw std::runtime_error("cannot read file '" + path + "'");
    if (path.find(".json") != std::string::npos) return from_json(content);
    return from_csv(content, true, ',');
}

}  // namespace quorvel
