// The csv module: the comma-separated reader (parse, read) and writer (stringify).
// Cells are Strings; a quote switches the meaning of commas and line feeds, and
// inside quotes a doubled quote is one quote, so what stringify writes reads back.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "frontend/csv_text.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

class CsvReader {
public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    Value read_all() {
        std::vector<Value> rows;
        // Line feeds bound the row count; one quick count saves regrowing the table.
        rows.reserve(static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
        while (pos_ < text_.size()) {
            if (text_[pos_] == '\n') {  // an empty line gives no row
                ++pos_;
                continue;
            }
            rows.push_back(read_row());
        }
        return Value::make_array(std::move(rows));
    }

private:
    // Reads cells up to the line feed that ends the row (outside quotes) or the text.
    Value read_row() {
        std::vector<Value> cells;
        cells.reserve(last_width_);
        for (;;) {
            cells.push_back(Value::make_string(read_cell()));
            if (pos_ >= text_.size()) break;
            char stop = text_[pos_++];
            if (stop == '\n') break;  // otherwise the comma that ended the cell
        }
        last_width_ = cells.size();
        return Value::make_array(std::move(cells));
    }

    // Leaves pos_ on the comma or line feed that ends the cell, or at the end.
    std::string read_cell() {
        return std::string(read_csv_field(text_, pos_, ',', true, scratch_));
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t last_width_ = 1;  // cells of the previous row, the likely width of the next
    std::string scratch_;    // a quoted cell's bytes without its quotes
};

bool needs_quotes(const std::string& cell) {
    return cell.find_first_of(",\"\n") != std::string::npos;
}

void append_cell(std::string& out, const std::string& cell) {
    if (!needs_quotes(cell)) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    for (char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

Value csv_parse(const std::vector<Value>& args, const SourceSpan&) {
    return CsvReader(arg(args, 0).string_value()).read_all();
}

Value csv_read(const std::vector<Value>& args, const SourceSpan& span) {
    const std::string& path = arg(args, 0).string_value();
    std::optional<std::string> text = read_whole_file(path, kMaxStringBytes);
    if (!text) throw RuntimeError("csv.read failed to open file '" + path + "'", span);
    return CsvReader(*text).read_all();
}

Value csv_stringify(const std::vector<Value>& args, const SourceSpan&) {
    const Value& table = arg(args, 0);
    std::string out;
    if (table.kind != Value::Kind::Array || !table.array_value()) return Value::make_string(out);
    for (const Value& row : *table.array_value()) {
        if (row.kind != Value::Kind::Array || !row.array_value()) continue;
        bool first = true;
        for (const Value& cell : *row.array_value()) {
            if (!first) out.push_back(',');
            first = false;
            if (cell.kind == Value::Kind::String)
                append_cell(out, cell.string_value());
            else append_cell(out, cell.to_string());
        }
        out.push_back('\n');
    }
    return Value::make_string(std::move(out));
}

}  // namespace

Value ModuleManager::create_csv_module() {
    return ModuleBuilder()
        .fn("parse", 1, csv_parse)
        .fn("read", 1, csv_read)
        .fn("stringify", 1, csv_stringify)
        .build();
}

}  // namespace quorvel
