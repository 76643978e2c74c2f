// Fuzz target of the frame readers: arbitrary bytes go through the CSV reader
// (header and headerless, two delimiters) and the JSON reader, and the frames
// read are written back. Then a frame built from the bytes, with names of any
// bytes and cells of every kind (Ints, Floats of any bits, NaN and the
// infinities included, Bools, missing cells, Strings of any bytes), some rows
// longer than the columns, must survive to_csv then from_csv: the names, the row
// count and every cell, but a String whose text the reader types as something
// else, which comes back as that typing. One of any finite scalars and any
// Strings must survive to_json then from_json, whose columns come back in their
// order. Ragged rows of any scalar kinds come back from the frame's typed
// storage exactly as given, also after a sort and a shuffle of them. The JSON
// reader either reads the bytes or refuses them naming a line, and to_json
// refuses a frame only for a repeated column name. A CSV line of cells that do
// not begin with a quote reads as those cells, quotes kept as text, and an
// integer beyond 64 bits in any of them stays its text. The same bytes also go
// to the data module: an array of any kinds keeps its numbers and nil as NaN or is refused, a
// shape or a row count of every kind (whole, fractional and negative numbers, NaN, text, Bools,
// nil, lists, objects) gives exactly that size, nil the default, or is refused, and arange's
// elements are start + i * step below stop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/data_subsystem.h"
#include "fuzz_script_values.h"
#include "runtime/value.h"

namespace {

using fuzz_values::call;
using fuzz_values::count_value;
using fuzz_values::is_whole_size;
using quorvel::DataFrame;
using quorvel::DataRow;
using quorvel::Value;

// Reads the input as a little stream of choices.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Up to seven bytes of any value.
std::string any_bytes(Bytes& in) {
    std::string text;
    for (int n = in.next() % 8; n > 0; --n) text += static_cast<char>(in.next());
    return text;
}

// Any double, from eight bytes.
double any_double(Bytes& in) {
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits = (bits << 8) | in.next();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

Value finite_float(Bytes& in) {
    const double d = any_double(in);
    return Value::make_float(std::isfinite(d) ? d : 0.5);
}

// Any bytes but a line feed: JSON keeps quotes, backslashes and control bytes.
Value any_string(Bytes& in) {
    std::string text;
    for (int n = in.next() % 8; n > 0; --n) {
        const char c = static_cast<char>(in.next());
        if (c != '\n') text += c;
    }
    return Value::make_string(text);
}

Value safe_cell(Bytes& in, bool csv) {
    switch (in.next() % 5) {
        case 0: {
            int64_t i = 0;
            for (int k = 0; k < 8; ++k) i = (i << 8) | in.next();
            return Value::make_int(i);
        }
        case 1:
            return Value::make_bool(in.next() & 1);
        case 2:
            return csv ? Value::make_float(any_double(in)) : finite_float(in);
        case 3:
            return Value();
        default:
            return csv ? Value::make_string(any_bytes(in)) : any_string(in);
    }
}

// Same kinds and the same bits: -0.0 is not 0.0 here; NaN is NaN whatever its bits.
bool same_cell(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Value::Kind::Float) {
        if (std::isnan(a.float_value)) return std::isnan(b.float_value);
        return std::memcmp(&a.float_value, &b.float_value, 8) == 0;
    }
    return a == b;
}

// What a cell written by to_csv reads back as: a String whose text the reader
// types as a number, a Bool or missing (or trims) comes back as that typing.
Value through_csv(const Value& cell) {
    return cell.kind == Value::Kind::String ? quorvel::parse_typed_csv_cell(cell.string_value())
                                            : cell;
}

bool same_rows(const std::vector<DataRow>& a, const std::vector<DataRow>& b) {
    if (a.size() != b.size()) return false;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (size_t c = 0; c < a[r].size(); ++c) {
            if (!same_cell(a[r][c], b[r][c])) return false;
        }
    }
    return true;
}

void check_storage(Bytes& in) {
    const size_t cols = in.next() % 4, nrows = in.next() % 8;
    std::vector<std::string> names(cols, "c");
    for (size_t c = 0; c < cols; ++c) names[c] += static_cast<char>('a' + c);
    std::vector<DataRow> rows;
    for (size_t r = 0; r < nrows; ++r) {
        DataRow row;
        for (size_t n = in.next() % (cols + 3); n > 0; --n) row.push_back(safe_cell(in, false));
        rows.push_back(std::move(row));
    }
    const DataFrame frame(names, rows);
    if (!same_rows(frame.rows(), rows)) std::abort();
    const DataFrame shuffled = frame.shuffle(in.next());
    if (!same_rows(DataFrame(names, shuffled.rows()).rows(), shuffled.rows())) std::abort();
    if (cols && frame.sort(names[0], true).num_rows() != nrows) std::abort();
}

void check_round_trips(Bytes& in) {
    const size_t cols = 1 + in.next() % 4, nrows = in.next() % 6;
    std::vector<std::string> names, csv_names;
    for (size_t c = 0; c < cols; ++c) {
        names.push_back(std::string(1, static_cast<char>('z' - c)));
        csv_names.push_back(any_bytes(in));
    }
    std::vector<DataRow> csv_rows, json_rows;
    for (size_t r = 0; r < nrows; ++r) {
        DataRow csv_row, json_row;
        for (size_t c = 0; c < cols; ++c) {
            csv_row.push_back(safe_cell(in, true));
            json_row.push_back(safe_cell(in, false));
        }
        for (size_t extra = in.next() % 3; extra > 0; --extra)
            csv_row.push_back(safe_cell(in, true));
        csv_rows.push_back(std::move(csv_row));
        json_rows.push_back(std::move(json_row));
    }
    const DataFrame csv_frame(csv_names, csv_rows);
    const DataFrame csv_back = DataFrame::from_csv(csv_frame.to_csv(','), true, ',');
    if (csv_back.column_names() != csv_names || csv_back.num_rows() != nrows) std::abort();
    const std::vector<DataRow> csv_got = csv_back.rows();
    for (size_t r = 0; r < nrows; ++r) {
        if (csv_got[r].size() != csv_rows[r].size()) std::abort();
        for (size_t c = 0; c < csv_rows[r].size(); ++c) {
            if (!same_cell(csv_got[r][c], through_csv(csv_rows[r][c]))) std::abort();
        }
    }

    const DataFrame json_back = DataFrame::from_json(DataFrame(names, json_rows).to_json(2));
    if (nrows == 0) {
        if (json_back.num_cols() != 0) std::abort();
        return;
    }
    if (json_back.num_rows() != nrows) std::abort();
    for (size_t c = 0; c < cols; ++c) {
        if (json_back.column_names()[c] != names[c]) std::abort();
        for (size_t r = 0; r < nrows; ++r) {
            if (!same_cell(json_back.get(r, names[c]), json_rows[r][c])) std::abort();
        }
    }
}

// The JSON reader reads the text or refuses it with the line that breaks its layout.
DataFrame json_or_refusal(const std::string& text) {
    try {
        return DataFrame::from_json(text);
    } catch (const std::invalid_argument& e) {
        if (std::string(e.what()).rfind("read_json: line ", 0) != 0) std::abort();
        return DataFrame();
    }
}

// to_json refuses a frame only when two of its columns share a name.
void check_to_json(const DataFrame& frame) {
    const std::set<std::string> distinct(frame.column_names().begin(), frame.column_names().end());
    try {
        (void)frame.to_json(2);
        if (distinct.size() != frame.num_cols()) std::abort();
    } catch (const std::invalid_argument&) {
        if (distinct.size() == frame.num_cols()) std::abort();
    }
}

// A line of cells that do not begin with a quote: every byte but the delimiter
// and line breaks is the cell's own, quotes included; a run of digits past 64
// bits reads as its text.
void check_plain_cells(Bytes& in) {
    std::vector<std::string> cells;
    std::string line;
    for (size_t n = 1 + in.next() % 4; n > 0; --n) {
        std::string cell;
        if (in.next() % 4 == 0) {
            cell = std::string(1, static_cast<char>('1' + in.next() % 9));
            for (size_t digits = 19 + in.next() % 12; digits > 0; --digits)
                cell += static_cast<char>('0' + in.next() % 10);
        } else {
            cell = any_bytes(in);
            for (char& c : cell) {
                if (c == ',' || c == '\n' || c == '\r') c = '"';
            }
            if (!cell.empty() && cell[0] == '"') cell[0] = 'q';
        }
        if (!cells.empty()) line += ',';
        line += cell;
        cells.push_back(cell);
    }
    const DataFrame frame = DataFrame::from_csv("h\n" + line + "\n", true, ',');
    if (frame.num_rows() != 1) {
        // A line of one cell that trims to nothing is no row at all only when it is empty.
        if (!(cells.size() == 1 && cells[0].empty())) std::abort();
        return;
    }
    const DataRow row = frame.rows()[0];
    if (row.size() != cells.size()) std::abort();
    for (size_t c = 0; c < cells.size(); ++c) {
        if (!same_cell(row[c], quorvel::parse_typed_csv_cell(cells[c]))) std::abort();
        const bool long_digits = cells[c].size() > 19 && cells[c][0] >= '1' && cells[c][0] <= '9' &&
                                 cells[c].find_first_not_of("0123456789") == std::string::npos;
        if (long_digits &&
            !(row[c].kind == Value::Kind::String && row[c].string_value() == cells[c]))
            std::abort();
    }
}

// ---- script values through the data module ------------------------------------------------

// Elements of every kind, nested lists included (a ragged matrix is one).
Value array_element(Bytes& in) {
    switch (in.next() % 6) {
        case 0:
            return Value::make_array({Value::make_int(in.next()), Value::make_int(in.next())});
        case 1:
            return Value::make_array({Value::make_int(in.next())});
        default:
            return safe_cell(in, false);
    }
}

void check_data_module(Bytes& in) {
    static const Value module = quorvel::create_data_module();
    std::vector<Value> elements;
    for (size_t n = in.next() % 5; n > 0; --n) elements.push_back(array_element(in));
    bool holdable = true;
    for (const Value& v : elements)
        holdable = holdable && (v.is_number() || v.kind == Value::Kind::Nil);
    try {
        const Value a = call(module, "array", {Value::make_array(elements)});
        if (!holdable) std::abort();
        const auto& data = *a.object_value()->at("data").array_value();
        if (data.size() != elements.size()) std::abort();
        for (size_t i = 0; i < data.size(); ++i) {
            const double want =
                elements[i].kind == Value::Kind::Nil ? NAN : elements[i].as_double();
            if (!(data[i].float_value == want ||
                  (std::isnan(want) && std::isnan(data[i].float_value))))
                std::abort();
        }
    } catch (const std::exception&) {
        if (holdable) std::abort();
    }

    std::vector<Value> dims;
    bool whole = true;
    uint64_t count = 1;
    for (size_t n = in.next() % 3 + 1; n > 0; --n) {
        dims.push_back(count_value(in.next()));
        whole = whole && is_whole_size(dims.back());
        count *= static_cast<uint64_t>(std::max(0.0, dims.back().as_double()));
    }
    try {
        const Value z = call(module, "zeros", {Value::make_array(dims)});
        if (!whole || static_cast<uint64_t>(z.object_value()->at("size").int_value) != count)
            std::abort();
    } catch (const std::exception&) {
        if (whole) std::abort();
    }

    // Steps of an eighth from any start, either way.
    const double start = static_cast<int8_t>(in.next()) / 8.0;
    const double stop = static_cast<int8_t>(in.next()) / 8.0;
    const double step = static_cast<int8_t>(in.next() | 1) / 8.0;
    const Value range =
        call(module, "arange",
             {Value::make_float(start), Value::make_float(stop), Value::make_float(step)});
    const auto& values = *range.object_value()->at("data").array_value();
    auto inside = [&](double x) { return step > 0 ? x < stop : x > stop; };
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].float_value != start + static_cast<double>(i) * step) std::abort();
        if (!inside(values[i].float_value)) std::abort();
    }
    if (inside(start + static_cast<double>(values.size()) * step)) std::abort();

    const Value n = count_value(in.next());
    const std::vector<DataRow> rows{DataRow{Value::make_int(1)}, DataRow{Value::make_int(2)},
                                    DataRow{Value()}};
    const Value frame = DataFrame(std::vector<std::string>{"a"}, rows).to_value();
    // nil is the default count of five rows; every other value must be a whole count.
    const bool is_default = n.kind == Value::Kind::Nil;
    try {
        const Value head = call(frame, "head", {n});
        const int64_t want =
            is_default ? 3 : std::min<int64_t>(3, static_cast<int64_t>(n.as_double()));
        if (!(is_whole_size(n) || is_default) ||
            head.object_value()->at("num_rows").int_value != want)
            std::abort();
    } catch (const std::exception&) {
        if (is_whole_size(n) || is_default) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const DataFrame& frame : {DataFrame::from_csv(text, true, ','),
                                   DataFrame::from_csv(text, false, ';'), json_or_refusal(text)}) {
        (void)frame.to_csv(',');
        check_to_json(frame);
        (void)frame.describe();
        (void)frame.sort(frame.num_cols() ? frame.column_names()[0] : "", size % 2 == 0);
    }
    Bytes in(data, size);
    check_round_trips(in);
    check_storage(in);
    check_plain_cells(in);
    Bytes builders(data, size);
    check_data_module(builders);
    return 0;
}
