// The text forms of frames: the typing of one text cell, the CSV reader and
// writer, the line-oriented JSON writer and reader, and load, which reads a
// file and picks the reader by its path. Text is bytes; lines end at a line
// feed and one carriage return before it is dropped.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "csv/csv_text.h"
#include "data/data_frame.h"
#include "frontend/byte_classes.h"
#include "frontend/utf8_text.h"

namespace quorvel {

namespace {

constexpr std::string_view kMissingWords[] = {"", "null", "nil", "NaN", "NA"};
constexpr std::string_view kTrueWords[] = {"true", "True", "TRUE"};
constexpr std::string_view kFalseWords[] = {"false", "False", "FALSE"};
// The frame readers' typing: an integer beyond 64 bits (a long ID) stays text.
constexpr CellTypingRules kFrameCells{kMissingWords, kTrueWords, kFalseWords, false, true};

void type_cell_into(std::string_view text, Value& out) {
    // Most cells have no blank at either end, and skip the trim.
    const bool edged =
        !text.empty() && (ascii::is_whitespace(text.front()) || ascii::is_whitespace(text.back()));
    out = type_text_cell<Value>(edged ? trim(text) : text, kFrameCells);
}

// Calls `visit(line, number)` for every line that is not empty once its
// carriage return is dropped, with its number counted from 1.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    const char* data = text.data();
    const size_t n = text.size();
    size_t pos = 0;
    uint64_t number = 0;
    while (pos < n) {
        const void* found = std::memchr(data + pos, '\n', n - pos);
        const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
        size_t line_end = end;
        ++number;
        if (line_end > pos && data[line_end - 1] == '\r') --line_end;
        if (line_end > pos) visit(std::string_view(data + pos, line_end - pos), number);
        pos = end + 1;
    }
}

// A name written between quotes is its exact text; a bare one is trimmed,
// unless it is made only of blanks.
std::string header_name(std::string_view field, std::string_view written) {
    if (csv_field_is_quoted(written)) return std::string(field);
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

namespace {

// Collects the rows of a reader straight into typed columns, noting rows that
// hold fewer or more cells than there are columns.
class FrameRowsBuilder {
  public:
    explicit FrameRowsBuilder(size_t columns, uint64_t expected_rows) : builders_(columns) {
        for (FrameColumnBuilder& builder : builders_) builder.reserve(expected_rows);
    }

    // The next cell of the current row.
    void push(Value cell) {
        if (field_ < builders_.size()) {
            builders_[field_].push(std::move(cell));
        } else {
            if (extras_.size() <= rows_) extras_.resize(rows_ + 1);
            extras_[rows_].push_back(std::move(cell));
        }
        ++field_;
    }

    void end_row() {
        for (size_t p = field_; p < builders_.size(); ++p) builders_[p].push_missing();
        if (field_ != builders_.size() && !ragged_) {
            ragged_ = true;
            widths_.assign(rows_, static_cast<uint32_t>(builders_.size()));
        }
        if (ragged_) widths_.push_back(static_cast<uint32_t>(field_));
        field_ = 0;
        ++rows_;
        if (rows_ > kMaxFrameRows) throw std::length_error("frame too large");
    }

    uint64_t rows() const { return rows_; }

    std::vector<SharedColumn> finish_columns() {
        std::vector<SharedColumn> columns;
        columns.reserve(builders_.size());
        for (FrameColumnBuilder& builder : builders_) columns.push_back(share(builder.finish()));
        return columns;
    }
    std::vector<uint32_t> take_widths() { return std::move(widths_); }
    std::vector<DataRow> take_extras() {
        if (!extras_.empty()) extras_.resize(rows_);
        return std::move(extras_);
    }

  private:
    std::vector<FrameColumnBuilder> builders_;
    std::vector<uint32_t> widths_;
    std::vector<DataRow> extras_;
    bool ragged_ = false;  // a row of another width than the columns was seen
    size_t field_ = 0;
    uint64_t rows_ = 0;
};

}  // namespace

DataFrame DataFrame::from_csv(std::string_view text, bool has_header, char delimiter) {
    text = without_utf8_bom(text);
    std::vector<std::string> names;
    std::string scratch;
    // Line feeds bound the row count; one quick count saves regrowing the columns.
    const auto lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::optional<FrameRowsBuilder> rows;
    for_each_csv_record(text, delimiter, [&](std::string_view line) {
        if (!rows) {
            if (has_header) {
                split_csv_line(line, delimiter, true, scratch,
                               [&](std::string_view field, std::string_view written) {
                                   names.push_back(header_name(field, written));
                               });
                rows.emplace(names.size(), lines);
                return;
            }
            size_t count = 0;
            split_csv_line(line, delimiter, true, scratch, [&](std::string_view) { ++count; });
            for (size_t i = 0; i < count; ++i) names.push_back("col_" + std::to_string(i));
            rows.emplace(names.size(), lines);
        }
        split_csv_line(line, delimiter, true, scratch, [&](std::string_view field) {
            Value cell;
            type_cell_into(field, cell);
            rows->push(std::move(cell));
        });
        rows->end_row();
    });
    if (!rows) return DataFrame();
    const uint64_t count = rows->rows();
    std::vector<SharedColumn> columns = rows->finish_columns();
    return DataFrame(std::move(names), std::move(columns), count,
                     RaggedRows{rows->take_widths(), rows->take_extras()});
}

namespace {

// A finite Float as the shortest text that reads back to the same double, with
// ".0" when it would otherwise read as an Int; NaN and the infinities as the
// words the cell typing reads back as them.
void append_float(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    out += text;
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_int(std::string& out, int64_t i) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
    out.append(buffer, result.ptr);
}

void append_csv_value(std::string& out, const Value& cell) {
    switch (cell.kind) {
        case Value::Kind::Nil:
            return;
        case Value::Kind::String:
            append_csv_quoted(out, cell.string_value());
            return;
        case Value::Kind::Int:
            append_int(out, cell.int_value);
            return;
        case Value::Kind::Float:
            append_float(out, cell.float_value);
            return;
        default:
            out += cell.to_string();
    }
}

void append_csv_cell(std::string& out, const FrameColumn& column, uint64_t r) {
    if (column.is_missing(r)) return;
    switch (column.store()) {
        case FrameColumn::Store::Int:
            append_int(out, column.ints()[r]);
            return;
        case FrameColumn::Store::Float:
            append_float(out, column.floats()[r]);
            return;
        case FrameColumn::Store::Bool:
            out += column.bools()[r] ? "true" : "false";
            return;
        case FrameColumn::Store::String:
            append_csv_quoted(out, column.strings()[r]);
            return;
        default:
            break;
    }
    append_csv_value(out, column.values()[r]);
}

// A name is written between quotes when it would not read back bare: it holds
// the delimiter, a quote or a line break, has blanks at its ends, or begins the
// text with what the reader drops as a byte-order mark.
void append_csv_name(std::string& out, const std::string& name, char delimiter, bool first) {
    const std::string_view t = trim(name);
    if (csv_field_needs_quotes(name, delimiter) || (!t.empty() && t.size() != name.size()) ||
        (first && without_utf8_bom(name).size() != name.size())) {
        append_csv_quoted(out, name);
    } else {
        out += name;
    }
}

}  // namespace

std::string DataFrame::to_csv(char delimiter) const {
    std::string out;
    // A line that would be empty reads as none: end_csv_record writes it as "".
    const auto end_line = [&](size_t start) {
        if (column_names_.empty()) {
            out += '\n';
        } else {
            end_csv_record(out, start);
        }
    };
    for (size_t p = 0; p < column_names_.size(); ++p) {
        if (p) out += delimiter;
        append_csv_name(out, column_names_[p], delimiter, p == 0);
    }
    end_line(0);
    for (uint64_t r = 0; r < num_rows_; ++r) {
        const size_t start = out.size();
        for (size_t p = 0; p < column_names_.size(); ++p) {
            if (p) out += delimiter;
            if (has_cell(r, p)) append_csv_cell(out, *columns_[p], r);
        }
        // Cells past the last column, so that the row reads back as long.
        if (!ragged_.extras.empty()) {
            bool first = column_names_.empty();
            for (const Value& cell : ragged_.extras[r]) {
                if (!first) out += delimiter;
                first = false;
                append_csv_value(out, cell);
            }
        }
        end_line(start);
    }
    return out;
}

// --- JSON -----------------------------------------------------------------------

namespace {

// Nesting deeper than this in a cell is written as the cell's display text and
// read as far as this depth, so a cyclic or hostile value cannot exhaust the stack.
constexpr int kMaxJsonDepth = 64;

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_json_value(std::string& out, const Value& v, int depth) {
    switch (v.kind) {
        case Value::Kind::Nil:
            out += "null";
            return;
        case Value::Kind::Bool:
            out += v.bool_value ? "true" : "false";
            return;
        case Value::Kind::Int:
            append_int(out, v.int_value);
            return;
        case Value::Kind::Float:
            if (std::isnan(v.float_value)) {
                out += "NaN";
            } else if (std::isinf(v.float_value)) {
                out += v.float_value > 0 ? "Infinity" : "-Infinity";
            } else {
                append_float(out, v.float_value);
            }
            return;
        case Value::Kind::String:
            append_json_string(out, v.string_value());
            return;
        case Value::Kind::Array:
            if (depth < kMaxJsonDepth) {
                out += '[';
                bool first = true;
                for (const Value& element : *v.array_value()) {
                    if (!first) out += ", ";
                    first = false;
                    append_json_value(out, element, depth + 1);
                }
                out += ']';
                return;
            }
            break;
        case Value::Kind::Object:
            if (depth < kMaxJsonDepth) {
                out += '{';
                bool first = true;
                for (const auto& [key, element] : *v.object_value()) {
                    if (!first) out += ", ";
                    first = false;
                    append_json_string(out, key);
                    out += ": ";
                    append_json_value(out, element, depth + 1);
                }
                out += '}';
                return;
            }
            break;
        default:
            break;
    }
    append_json_string(out, v.to_string());
}

}  // namespace

std::string DataFrame::to_json(int64_t indent) const {
    // A record holds one value per name: a second column of a name would take the
    // first one's place when read back.
    for (size_t p = 0; p < column_names_.size(); ++p) {
        const std::string& name = column_names_[p];
        if (std::find(column_names_.begin() + static_cast<std::ptrdiff_t>(p) + 1,
                      column_names_.end(), name) != column_names_.end()) {
            throw std::invalid_argument("to_json: two columns are named '" + name +
                                        "', and a JSON record holds one value per name "
                                        "(rename one, or write CSV)");
        }
    }
    std::string out = "[\n";
    for (uint64_t r = 0; r < num_rows_; ++r) {
        if (indent > 0) out.append(static_cast<size_t>(indent), ' ');
        out += '{';
        for (size_t p = 0; p < column_names_.size(); ++p) {
            if (p) out += ", ";
            append_json_string(out, column_names_[p]);
            out += ": ";
            append_json_value(out, cell(r, p), 0);
        }
        out += '}';
        if (r + 1 < num_rows_) out += ',';
        out += '\n';
    }
    out += ']';
    return out;
}

namespace {

// Reads the JSON of one object line. Strings keep their text (escapes decoded),
// arrays and objects become Arrays and Objects, and every bare token (numbers,
// literals, the non-finite words the writer uses, or text that is not JSON at
// all) is typed like a CSV cell. Reading stops at the first break in the grammar,
// keeping the pairs read before it.
class JsonLineReader {
  public:
    explicit JsonLineReader(std::string_view line) : line_(line) {}

    // The pairs of the line; `order`, when given, gets the keys as they first
    // appear on it.
    ValueMap read_object(std::vector<std::string>* order = nullptr) {
        ValueMap pairs;
        key_order_ = order;
        skip_blanks();
        take('{');  // lenient: a line of bare pairs reads too
        read_pairs(pairs, 0, ",}");
        return pairs;
    }

  private:
    bool take(char c) {
        if (pos_ < line_.size() && line_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_blanks() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    }

    Value read_value(int depth, std::string_view stops) {
        if (pos_ < line_.size() && depth < kMaxJsonDepth) {
            if (line_[pos_] == '"') return Value::make_string(read_string());
            if (line_[pos_] == '[') return read_array(depth);
            if (line_[pos_] == '{') return read_nested_object(depth);
        }
        return read_token(stops);
    }

    Value read_array(int depth) {
        ++pos_;
        std::vector<Value> elements;
        skip_blanks();
        if (take(']')) return Value::make_array(std::move(elements));
        for (;;) {
            skip_blanks();
            elements.push_back(read_value(depth + 1, ",] \t"));
            skip_blanks();
            if (!take(',')) break;
        }
        take(']');
        return Value::make_array(std::move(elements));
    }

    Value read_nested_object(int depth) {
        ++pos_;
        ValueMap entries;
        read_pairs(entries, depth + 1, ",} \t");
        take('}');
        return Value::make_object(std::move(entries));
    }

    // "key": value pairs separated by commas, up to the first break in the grammar.
    void read_pairs(ValueMap& pairs, int depth, std::string_view stops) {
        for (;;) {
            skip_blanks();
            if (pos_ >= line_.size() || line_[pos_] != '"') return;
            std::string key = read_string();
            skip_blanks();
            if (!take(':')) return;
            skip_blanks();
            if (depth == 0 && key_order_ && !pairs.contains(key)) key_order_->push_back(key);
            pairs.insert_or_assign(std::move(key), read_value(depth, stops));
            skip_blanks();
            if (!take(',')) return;
        }
    }

    // A bare token up to the next stop byte, trimmed and typed as a cell.
    Value read_token(std::string_view stops) {
        const size_t begin = pos_;
        while (pos_ < line_.size() && stops.find(line_[pos_]) == std::string_view::npos) ++pos_;
        const std::string_view token = trim(line_.substr(begin, pos_ - begin));
        if (token == "NaN") return Value::make_float(std::numeric_limits<double>::quiet_NaN());
        return parse_typed_csv_cell(token);
    }

    // The string at pos_ (an opening quote), escapes decoded; an unclosed
    // string runs to the end of the line.
    std::string read_string() {
        std::string text;
        ++pos_;
        while (pos_ < line_.size()) {
            const char c = line_[pos_++];
            if (c == '"') return text;
            if (c != '\\' || pos_ >= line_.size()) {
                text += c;
                continue;
            }
            const char e = line_[pos_++];
            switch (e) {
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case 'b':
                    text += '\b';
                    break;
                case 'f':
                    text += '\f';
                    break;
                case 'u':
                    append_utf8(text, read_escaped_code_point());
                    break;
                default:  // \" \\ \/ and any other escaped byte stand for themselves
                    text += e;
            }
        }
        return text;
    }

    // The code point of a \u escape whose "\u" was read, halves of a pair joined by the rule
    // the lexer and json share; U+FFFD for a malformed escape or a half on its own.
    uint32_t read_escaped_code_point() {
        constexpr uint32_t kReplacement = 0xFFFD;
        const auto hex4_at = [this](size_t at) -> std::optional<uint32_t> {
            uint32_t out = 0;
            if (at + 4 > line_.size()) return std::nullopt;
            const auto result = std::from_chars(line_.data() + at, line_.data() + at + 4, out, 16);
            if (result.ec != std::errc() || result.ptr != line_.data() + at + 4) return std::nullopt;
            return out;
        };
        const std::optional<uint32_t> first = hex4_at(pos_);
        if (!first) return kReplacement;
        pos_ += 4;
        std::optional<uint32_t> next;
        if (is_high_utf16_half(*first) && line_.substr(pos_, 2) == "\\u") next = hex4_at(pos_ + 2);
        const EscapedCharacter character = pair_utf16_halves(*first, next);
        if (character.escapes_taken == 2) pos_ += 6;
        return character.escapes_taken == 0 ? kReplacement : character.code_point;
    }

    std::string_view line_;
    size_t pos_ = 0;
    std::vector<std::string>* key_order_ = nullptr;
};

}  // namespace

DataFrame DataFrame::from_json(std::string_view text) {
    text = without_utf8_bom(text);
    std::vector<std::string> names;
    std::optional<FrameRowsBuilder> rows;
    for_each_line(text, [&](std::string_view line, uint64_t number) {
        const std::string_view t = trim(line, " \t");
        if (t.empty() || t == "[" || t == "]") return;
        std::string_view record = t;
        if (record.back() == ',') record = trim(record.substr(0, record.size() - 1), " \t");
        // Any other layout (a whole array on one line, an object over several) would
        // read as no rows or as rows of nils.
        if (record.size() < 2 || record.front() != '{' || record.back() != '}') {
            throw std::invalid_argument(
                "read_json: line " + std::to_string(number) +
                " is neither a record nor \"[\" or \"]\": the text must hold one object a "
                "line, between a line \"[\" and a line \"]\", as to_json writes it");
        }
        // The first object's keys in their written order name the columns.
        ValueMap pairs = JsonLineReader(record).read_object(rows ? nullptr : &names);
        if (pairs.empty()) return;
        if (!rows) rows.emplace(names.size(), 0);
        for (const std::string& name : names) {
            auto found = pairs.find(name);
            rows->push(found == pairs.end() ? Value() : std::move(found->second));
        }
        rows->end_row();
    });
    if (!rows) return DataFrame();
    const uint64_t count = rows->rows();
    std::vector<SharedColumn> columns = rows->finish_columns();
    return DataFrame(std::move(names), std::move(columns), count, RaggedRows{});
}

// --- files ----------------------------------------------------------------------

std::string read_frame_file(const std::string& path, uint64_t max_bytes) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw std::runtime_error("cannot read '" + path + "': it is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open file '" + path + "'");
    const auto too_large = [&] {
        return std::runtime_error("cannot read file '" + path + "': it holds more than " +
                                  std::to_string(max_bytes) + " bytes");
    };
    std::string content;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        if (static_cast<uint64_t>(size) > max_bytes) throw too_large();
        content.resize(static_cast<size_t>(size));
        in.read(content.data(), size);
        content.resize(static_cast<size_t>(in.gcount()));
    } else {  // a pipe or a device without a size: read in steps up to the bound
        in.clear();
        constexpr size_t kStep = size_t{1} << 16;
        char buffer[kStep];
        while (in.read(buffer, kStep) || in.gcount() > 0) {
            const auto got = static_cast<size_t>(in.gcount());
            if (content.size() + got > max_bytes) throw too_large();
            content.append(buffer, got);
        }
    }
    if (in.bad()) throw std::runtime_error("cannot read file '" + path + "'");
    return content;
}

DataFrame DataFrame::load(const std::string& path) {
    const std::string content = read_frame_file(path, kMaxFrameFileBytes);
    if (path.find(".json") != std::string::npos) return from_json(content);
    return from_csv(content, true, ',');
}

}  // namespace quorvel
