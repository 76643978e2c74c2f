// Dataset operations in the order of ai_dataset.h, after the cell readers they share. A row
// shorter than a column position reads Nil there, so no operation reads past a row's end.
#include "ai/ai_dataset.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "csv/csv_text.h"
#include "frontend/byte_classes.h"

namespace quorvel {

namespace {

// Bool is left out, so true and false cells count in neither column_mean nor describe, although
// tensor_number does give them a value.
bool is_number(const Value& v) {
    return v.kind == Value::Kind::Int || v.kind == Value::Kind::Float;
}

// Returns a reference, so the Nil for a missing position has to outlive the call, hence the
// static. The other result points into the row and lasts only as long as the row does.
const Value& cell(const Dataset::Row& row, size_t j) {
    static const Value nil;
    return j < row.size() ? row[j] : nil;
}

double number(const Value& v) {
    return v.as_double();
}

// The number a cell gives a tensor, as a frame's to_tensor reads its cells: a missing cell
// NaN, a Bool 1.0 or 0.0, text 0.
double tensor_number(const Value& v) {
    if (v.kind == Value::Kind::Nil) return std::numeric_limits<double>::quiet_NaN();
    if (v.kind == Value::Kind::Bool) return v.bool_value ? 1.0 : 0.0;
    return number(v);
}

// Unknown names are dropped without an error, so the result can be shorter than names. Order and
// repeats follow the request: with columns a and b, the names b, x, b give 1, 1.
std::vector<size_t> positions_of(const Dataset& d, const std::vector<std::string>& names) {
    std::vector<size_t> out;
    for (const auto& name : names) {
        const int32_t j = d.get_column_index(name);
        if (j >= 0) out.push_back(static_cast<size_t>(j));
    }
    return out;
}

// Mean of the numbers at position j; 0.0 without any.
double column_mean(const Dataset& d, size_t j) {
    double sum = 0;
    size_t count = 0;
    for (const auto& row : d.rows) {
        const Value& v = cell(row, j);
        if (is_number(v)) sum += number(v), ++count;
    }
    return count ? sum / static_cast<double>(count) : 0.0;
}

// ---- CSV text ----------------------------------------------------------------------------

// Names and cells lose the whitespace and the double quotes around them.
std::string trim_cell(const std::string& text) {
    // Only the ends are trimmed; the same characters inside a cell stay. The carriage return is in
    // the set because from_csv cuts lines at the newline alone, and since quotes go before typing,
    // a quoted 12 is typed like a bare one.
    return std::string(trim(text, "\t\n\r \""));
}

// Cells at every comma, quotes or not; a comma at the end adds no empty cell, an empty line
// has none.
std::vector<std::string> split_cells(const std::string& line) {
    std::vector<std::string> cells;
    if (line.empty()) return cells;
    std::string scratch;
    split_csv_line(line, ',', false, scratch,
                   [&](std::string_view cell) { cells.emplace_back(cell); });
    // The splitter reports one more, empty cell after a closing comma, which is removed here:
    // "a,b," ends up as a and b.
    if (line.back() == ',') cells.pop_back();
    return cells;
}

// A line holding only commas is not blank and still makes a row.
bool is_blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

constexpr std::string_view kMissingWords[] = {"", "null", "None", "nil", "NaN", "NA"};
constexpr std::string_view kTrueWords[] = {"true", "True"};
constexpr std::string_view kFalseWords[] = {"false", "False"};
// The dataset reader's typing: a number beyond its type's range stays text.
constexpr CellTypingRules kDatasetCells{kMissingWords, kTrueWords, kFalseWords, true};

Value typed_cell(const std::string& text) {
    return type_text_cell<Value>(text, kDatasetCells);
}

}  // namespace

// The first line is taken as the header whatever it holds, and blank lines are skipped only after
// it.
Dataset Dataset::from_csv(const std::string& text) {
    Dataset out;
    if (text.empty()) return out;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // The loop leaves start just past the last newline. For "a\nb" the tail "b" is added here; for
    // "a\nb\n" start equals the size, so no extra line appears.
    if (start < text.size()) lines.push_back(text.substr(start));
    if (lines.empty()) return out;
    for (const auto& name : split_cells(lines[0])) out.columns.push_back(trim_cell(name));
    for (size_t k = 1; k < lines.size(); ++k) {
        if (is_blank(lines[k])) continue;
        Row row;
        for (const auto& c : split_cells(lines[k])) row.push_back(typed_cell(trim_cell(c)));
        // Rows are only lengthened. One with more cells than the header keeps the surplus, which
        // no column position reaches.
        if (row.size() < out.columns.size()) row.resize(out.columns.size());
        out.rows.push_back(std::move(row));
    }
    return out;
}

Dataset Dataset::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open dataset file: " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return from_csv(content.str());
}

int32_t Dataset::get_column_index(const std::string& name) const {
    for (size_t j = 0; j < columns.size(); ++j)
        if (columns[j] == name) return static_cast<int32_t>(j);
    return -1;
}

// Values go in row by row, matching the shape: 2 rows and 3 chosen columns give 6 values for [2,
// 3]. An empty list means every column, but a list of only unknown names chooses none and gives a
// width of 0.
Tensor Dataset::to_tensor(const std::vector<std::string>& names) const {
    std::vector<size_t> chosen;
    if (names.empty()) {
        for (size_t j = 0; j < columns.size(); ++j) chosen.push_back(j);
    } else {
        chosen = positions_of(*this, names);
    }
    std::vector<double> values;
    values.reserve(rows.size() * chosen.size());
    for (const auto& row : rows)
        for (size_t j : chosen) {
            const Value& v = cell(row, j);
            values.push_back(tensor_number(v));
        }
    return Tensor({static_cast<int64_t>(rows.size()), static_cast<int64_t>(chosen.size())}, values,
                  DType::Float32, Device::CPU);
}

// Name and position are recorded in the same step, so column k of the result always heads cell k
// of its rows. Unknown names are skipped, a repeated name repeats its column, and short rows come
// out at full width with Nil.
Dataset Dataset::select(const std::vector<std::string>& names) const {
    Dataset out;
    std::vector<size_t> chosen;
    for (const auto& name : names) {
        const int32_t j = get_column_index(name);
        if (j < 0) continue;
        chosen.push_back(static_cast<size_t>(j));
        out.columns.push_back(name);
    }
    out.rows.reserve(rows.size());
    for (const auto& row : rows) {
        Row picked;
        picked.reserve(chosen.size());
        for (size_t j : chosen) picked.push_back(cell(row, j));
        out.rows.push_back(std::move(picked));
    }
    return out;
}

Dataset Dataset::head(uint64_t n) const {
    // The minimum is taken in 64 bits before the cast, so a huge n gives all rows and the end
    // iterator never passes the last one.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, rows.size()));
    return Dataset(columns, std::vector<Row>(rows.begin(), rows.begin() + count));
}

// Two passes per column, since the squared deviations need the finished mean. Cells 1, Nil, 3 give
// count 2, mean 2, squares 2 and std 1. Of columns sharing a name, the last one with numbers keeps
// the entry.
std::map<std::string, std::map<std::string, double>> Dataset::describe() const {
    std::map<std::string, std::map<std::string, double>> out;
    if (rows.empty()) return out;
    for (size_t j = 0; j < columns.size(); ++j) {
        double sum = 0, low = 0, high = 0;
        size_t count = 0;
        for (const auto& row : rows) {
            const Value& v = cell(row, j);
            if (!is_number(v)) continue;
            const double x = number(v);
            // The first number seeds both bounds: a start value could lie inside the column's
            // own range and hide its true minimum or maximum.
            if (count == 0) low = high = x;
            ++count;
            sum += x;
            if (x < low) low = x;
            if (x > high) high = x;
        }
        // A column without numbers gets no entry, which also keeps the divisions below from
        // dividing by zero.
        if (count == 0) continue;
        const double mean = sum / static_cast<double>(count);
        double squares = 0;
        for (const auto& row : rows) {
            const Value& v = cell(row, j);
            if (is_number(v)) squares += (number(v) - mean) * (number(v) - mean);
        }
        out[columns[j]] = {{"count", static_cast<double>(count)},
                           {"mean", mean},
                           {"std", std::sqrt(squares / static_cast<double>(count))},
                           {"min", low},
                           {"max", high}};
    }
    return out;
}

// With drop set, strategy is not read. Otherwise any strategy but "mean" fills with 0.0.
Dataset Dataset::clean(bool drop, const std::string& strategy) const {
    Dataset out(columns, {});
    if (drop) {
        for (const auto& row : rows)
            if (std::none_of(row.begin(), row.end(),
                             [](const Value& v) { return v.kind == Value::Kind::Nil; }))
                out.rows.push_back(row);
        return out;
    }
    // Means come from the unchanged source before any cell is filled, so fills never influence
    // each other. The fill is a Float even among Ints: 1, Nil, 3 becomes 1, 2.0, 3.
    std::vector<double> fill(columns.size(), 0.0);
    if (strategy == "mean")
        for (size_t j = 0; j < columns.size(); ++j) fill[j] = column_mean(*this, j);
    out.rows = rows;
    // The second bound keeps the loop inside rows shorter than the header; these are not
    // lengthened.
    for (auto& row : out.rows)
        for (size_t j = 0; j < columns.size() && j < row.size(); ++j)
            if (row[j].kind == Value::Kind::Nil) row[j] = Value::make_float(fill[j]);
    return out;
}

// Whole rows move, so cells stay together. The generator's sequence is fixed by the C++ standard
// but the way std::shuffle uses it is not, so one seed may order rows differently under another
// standard library.
Dataset Dataset::shuffle(uint32_t seed) const {
    Dataset out(columns, rows);
    std::mt19937 engine(seed);
    std::shuffle(out.rows.begin(), out.rows.end(), engine);
    return out;
}

std::pair<Dataset, Dataset> Dataset::split(double ratio, uint32_t seed) const {
    Dataset s = shuffle(seed);
    // NaN is handled first because clamp would pass it through, and converting it to size_t is
    // undefined.
    const double r = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    // The cast rounds down: 10 rows at 0.75 give 7 and 3. As r is at most 1, k stays within the
    // rows, and every row lands in exactly one part.
    const size_t k = static_cast<size_t>(static_cast<double>(s.rows.size()) * r);
    Dataset first(s.columns, std::vector<Row>(s.rows.begin(), s.rows.begin() + k));
    Dataset rest(s.columns, std::vector<Row>(s.rows.begin() + k, s.rows.end()));
    return {std::move(first), std::move(rest)};
}

// ---- DataLoader --------------------------------------------------------------------------

uint64_t DataLoader::num_batches() const {
    // Must agree with what batches() returns. For 10 rows in batches of 4, whole is 2 and the
    // remainder 2 adds a third batch unless drop_last is set. The constructor turns a batch size
    // of 0 into 1, which the division relies on.
    const uint64_t rows = dataset.rows.size();
    const uint64_t whole = rows / batch_size;
    return drop_last || rows % batch_size == 0 ? whole : whole + 1;
}

std::vector<Dataset> DataLoader::batches() const {
    const Dataset source = shuffle ? dataset.shuffle(kShuffleSeed) : dataset;
    std::vector<Dataset> out;
    const uint64_t rows = source.rows.size();
    for (uint64_t start = 0; start < rows;) {
        // Comparing the remaining rows, rather than start + batch_size, avoids overflow with a
        // very large batch size. With 10 rows and size 4, start runs 0, 4, 8 and the last end is
        // 10.
        const uint64_t end = rows - start < batch_size ? rows : start + batch_size;
        // Only the final batch can be short, so stopping here loses no full one.
        if (drop_last && end - start < batch_size) break;
        out.emplace_back(source.columns, std::vector<Dataset::Row>(
                                             source.rows.begin() + static_cast<ptrdiff_t>(start),
                                             source.rows.begin() + static_cast<ptrdiff_t>(end)));
        start = end;
    }
    return out;
}

}  // namespace quorvel
