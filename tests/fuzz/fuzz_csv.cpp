// Fuzz target of csv.parse: arbitrary bytes are read into rows of Strings, the
// rows are written with csv.stringify and read again, and every row comes back
// (a lone empty cell included); a table with a row that is not an Array, or
// one without cells, is refused. Rows of Floats of any bits built from the
// bytes are written and read, and every finite one reads back as the same
// double. Last, the bytes as one line of cells that do not begin with a quote
// read as exactly those cells.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stdlib/module.h"

namespace {

quorvel::Value call(const quorvel::Value& module, const char* member, quorvel::Value argument) {
    return module.object_value()->at(member).native_function_value()->call({std::move(argument)},
                                                                           quorvel::SourceSpan{});
}

// Rows of Floats from the bytes, eight to a Float, up to four to a row.
quorvel::Value float_rows(const uint8_t* data, size_t size) {
    using quorvel::Value;
    std::vector<Value> rows;
    std::vector<Value> row;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        double d = 0;
        std::memcpy(&d, data + at, sizeof d);
        row.push_back(Value::make_float(d));
        if (row.size() == 1 + data[at] % 4) {
            rows.push_back(Value::make_array(std::move(row)));
            row.clear();
        }
    }
    if (!row.empty()) rows.push_back(Value::make_array(std::move(row)));
    return Value::make_array(std::move(rows));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    static const Value csv = ModuleManager::create_csv_module();
    const Value rows = call(
        csv, "parse", Value::make_string(std::string(reinterpret_cast<const char*>(data), size)));
    for (const Value& row : *rows.array_value()) {
        if (row.kind != Value::Kind::Array || row.array_value()->empty()) __builtin_trap();
        for (const Value& cell : *row.array_value()) {
            if (cell.kind != Value::Kind::String) __builtin_trap();
        }
    }
    const Value back = call(csv, "parse", call(csv, "stringify", rows));
    if (!(back == rows)) __builtin_trap();
    for (Value stray : {Value::make_int(static_cast<int64_t>(size)), Value::make_array({})}) {
        std::vector<Value> with_stray = *rows.array_value();
        with_stray.insert(
            with_stray.begin() + static_cast<std::ptrdiff_t>(size % (with_stray.size() + 1)),
            std::move(stray));
        bool refused = false;
        try {
            call(csv, "stringify", Value::make_array(std::move(with_stray)));
        } catch (const RuntimeError&) {
            refused = true;
        }
        if (!refused) __builtin_trap();
    }

    // Line breaks become quotes, a quote that would begin a cell a letter, and
    // so does the first byte of a leading byte-order mark, which parse drops.
    std::string line(reinterpret_cast<const char*>(data), size);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = '"';
    }
    if (line.starts_with("\xEF\xBB\xBF")) line[0] = 'q';
    std::vector<Value> cells;
    for (size_t start = 0;;) {
        if (start < line.size() && line[start] == '"') line[start] = 'q';
        const size_t comma = std::min(line.find(',', start), line.size());
        cells.push_back(Value::make_string(line.substr(start, comma - start)));
        if (comma == line.size()) break;
        start = comma + 1;
    }
    const Value plain = call(csv, "parse", Value::make_string(line));
    if (!line.empty() && !(plain == Value::make_array({Value::make_array(std::move(cells))})))
        __builtin_trap();

    const Value floats = float_rows(data, size);
    const Value texts = call(csv, "parse", call(csv, "stringify", floats));
    if (texts.array_value()->size() != floats.array_value()->size()) __builtin_trap();
    for (size_t r = 0; r < floats.array_value()->size(); ++r) {
        const auto& want = *(*floats.array_value())[r].array_value();
        const auto& got = *(*texts.array_value())[r].array_value();
        if (got.size() != want.size()) __builtin_trap();
        for (size_t c = 0; c < want.size(); ++c) {
            const double d = want[c].float_value;
            if (!std::isfinite(d)) continue;
            const double read = std::strtod(got[c].string_value().c_str(), nullptr);
            if (std::memcmp(&read, &d, sizeof d) != 0) __builtin_trap();
        }
    }
    return 0;
}
