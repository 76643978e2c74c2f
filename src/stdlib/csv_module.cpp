// The csv module: the comma-separated reader (parse, read) and writer (stringify).
// Cells are Strings. Records and fields follow the frame reader's rules: a
// leading UTF-8 byte-order mark is dropped, a quote that begins a cell quotes
// commas and line feeds up to its closing quote, inside quotes a doubled quote
// is one quote, any other quote (one after the closing quote too) is text, a
// quote that nothing closes ends at its line, and a record ends at a line feed
// or a carriage return and line feed; so what stringify writes reads back.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "csv/csv_text.h"
#include "frontend/utf8_text.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/json.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

Value read_rows(std::string_view text) {
    text = without_utf8_bom(text);  // as the frame reader drops it
    std::vector<Value> rows;
    // Line feeds bound the row count; one quick count saves regrowing the table.
    rows.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::string scratch;  // a quoted cell's bytes without its quotes
    size_t width = 1;     // cells of the previous row, the likely width of the next
    for_each_csv_record(text, ',', [&](std::string_view record) {
        std::vector<Value> cells;
        cells.reserve(width);
        split_csv_line(record, ',', true, scratch, [&](std::string_view cell) {
            cells.push_back(Value::make_string(std::string(cell)));
        });
        width = cells.size();
        rows.push_back(Value::make_array(std::move(cells)));
    });
    return Value::make_array(std::move(rows));
}

// A cell that begins the text with a byte-order mark is quoted, since the
// readers drop a leading mark.
void append_cell(std::string& out, std::string_view cell) {
    if (csv_field_needs_quotes(cell, ',') ||
        (out.empty() && without_utf8_bom(cell).size() != cell.size())) {
        append_csv_quoted(out, cell);
    } else {
        out.append(cell);
    }
}

// A cell's text: a String its own, a finite Float every digit that reads back
// the same number, anything else its display text.
void append_value(std::string& out, const Value& cell, std::string& scratch) {
    if (cell.kind == Value::Kind::String) return append_cell(out, cell.string_value());
    scratch.clear();
    if (cell.kind == Value::Kind::Float && std::isfinite(cell.float_value)) {
        append_json_float(scratch, cell.float_value);
    } else {
        scratch = cell.to_string();
    }
    append_cell(out, scratch);
}

Value csv_parse(const std::vector<Value>& args, const SourceSpan&) {
    return read_rows(arg(args, 0).string_value());
}

Value csv_read(const std::vector<Value>& args, const SourceSpan& span) {
    const std::string& path = system_text(arg(args, 0), "csv.read", "path", span);
    std::optional<std::string> text = read_whole_file(path, kMaxStringBytes);
    if (!text) throw RuntimeError("csv.read failed to open file '" + path + "'", span);
    return read_rows(*text);
}

Value csv_stringify(const std::vector<Value>& args, const SourceSpan& span) {
    const Value& table = arg(args, 0);
    std::string out;
    std::string scratch;
    const auto& rows = *table.array_value();
    for (size_t r = 0; r < rows.size(); ++r) {
        const Value& row = rows[r];
        // A row that is not an Array would write nothing, and the file would lack it.
        if (row.kind != Value::Kind::Array || !row.array_value()) {
            throw RuntimeError("csv.stringify: rows[" + std::to_string(r) +
                                   "] must be an Array of cells, got " + row.type_name(),
                               span);
        }
        const auto& cells = *row.array_value();
        // It would be an empty line, which reads back as no row at all.
        if (cells.empty()) {
            throw RuntimeError("csv.stringify: rows[" + std::to_string(r) +
                                   "] has no cells (an empty line reads back as no row)",
                               span);
        }
        const size_t start = out.size();
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c) out.push_back(',');
            append_value(out, cells[c], scratch);
        }
        end_csv_record(out, start);
    }
    return Value::make_string(std::move(out));
}

}  // namespace

Value ModuleManager::create_csv_module() {
    using namespace takes;
    return ModuleBuilder("csv")
        .fn("parse", {text("text")}, csv_parse)
        .fn("read", {text("path")}, csv_read)
        .fn("stringify", {list("rows")}, csv_stringify)
        .build();
}

}  // namespace quorvel
