// The typed vocabulary of data frames: column kinds and their inference from a
// cell, one column's description, a frame's schema (descriptions plus an index
// from name to the last position holding it), and Column, a named run of cells
// with conversions, statistics, scalings and a cast.
// Ordered: DataKind, ColumnSchema, Schema, the cell statistics, Column.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// One list keeps the kinds and their names in step.
#define QUORVEL_DATA_KINDS(X) \
    X(Int64, 0, "int64")      \
    X(Float64, 1, "float64")  \
    X(String, 2, "string")    \
    X(Bool, 3, "bool")        \
    X(Null, 4, "null")

enum class DataKind : int32_t {
#define QUORVEL_DATA_KIND_ENUM(name, value, text) name = value,
    QUORVEL_DATA_KINDS(QUORVEL_DATA_KIND_ENUM)
#undef QUORVEL_DATA_KIND_ENUM
};

std::string data_kind_to_string(DataKind kind);
DataKind infer_data_kind(const Value& value);

struct ColumnSchema {
    std::string name;
    DataKind kind = DataKind::Null;
    bool nullable = true;

    std::string to_string() const;
};

class Schema {
  public:
    Schema() = default;
    explicit Schema(std::vector<ColumnSchema> columns);

    bool has_column(const std::string& name) const { return index_.count(name) != 0; }
    const ColumnSchema* get_column(const std::string& name) const;
    int get_column_index(const std::string& name) const;
    const std::vector<ColumnSchema>& columns() const { return columns_; }

    // Script object (frame bindings).
    Value to_value() const;

  private:
    std::vector<ColumnSchema> columns_;
    std::map<std::string, uint64_t> index_;  // name -> last position holding it
};

// The number a cell stands for wherever a column reads one: Int and Float by
// value, a String by its leading number, every other kind 0.
double cell_as_float(const Value& cell);
// A Bool cell as a number wherever a frame gives numbers out (to_tensor, to_array): true 1.0,
// false 0.0.
inline double flag_number(bool flag) {
    return flag ? 1.0 : 0.0;
}
// The number a cell gives a tensor: Int and Float by value, a Bool 1.0 or 0.0, a missing (Nil)
// cell NaN as to_array gives it, text and every other kind 0.
double cell_tensor_number(const Value& cell);
// A text's leading number as strtod reads it; 0 when it has none or is out of range.
double text_as_float(const std::string& text);

// The statistics of one run of cells, shared by Column and the frame summary.
// Nil cells are skipped; every other cell counts as cell_as_float reads it.
struct CellSummary {
    uint64_t counted = 0;
    uint64_t nulls = 0;
    double sum = 0.0;
    double min = 0.0;  // 0 when no cell counts
    double max = 0.0;
    double mean = 0.0;
    double variance = 0.0;  // sample variance, 0 for fewer than two cells
};

// `for_each(f)` calls f(bool missing, double number) once per cell in order; it
// runs a second time for the variance, unless `with_variance` is false (the
// variance then stays 0). Missing cells are skipped; the others count with their number.
template <typename ForEachNumber>
CellSummary summarize_numbers(const ForEachNumber& for_each, bool with_variance = true) {
    CellSummary s;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for_each([&](bool missing, double x) {
        if (missing) {
            ++s.nulls;
            return;
        }
        ++s.counted;
        s.sum += x;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    });
    if (s.counted == 0) return s;
    s.min = lo;
    s.max = hi;
    s.mean = s.sum / static_cast<double>(s.counted);
    if (with_variance && s.counted >= 2) {
        double squares = 0.0;
        for_each([&](bool missing, double x) {
            if (missing) return;
            const double d = x - s.mean;
            squares += d * d;
        });
        s.variance = squares / static_cast<double>(s.counted - 1);
    }
    return s;
}

// The same over cells: `for_each(f)` calls f(const Value&) once per cell in order.
template <typename ForEachCell>
CellSummary summarize_cells(const ForEachCell& for_each) {
    return summarize_numbers([&](const auto& f) {
        for_each([&](const Value& cell) {
            const bool missing = cell.kind == Value::Kind::Nil;
            f(missing, missing ? 0.0 : cell_as_float(cell));
        });
    });
}

// Ranges and deviations below this spread scale by 1: a constant column.
inline constexpr double kFlatSpread = 1e-12;

class Column {
  public:
    Column(std::string name, DataKind kind, std::vector<Value> values)
        : name_(std::move(name)), kind_(kind), values_(std::move(values)) {}

    const std::string& name() const { return name_; }
    DataKind kind() const { return kind_; }
    const std::vector<Value>& values() const { return values_; }
    uint64_t size() const { return values_.size(); }

    // Cell i, or the shared nil past the end.
    const Value& get(uint64_t i) const;
    bool is_null(uint64_t i) const { return get(i).kind == Value::Kind::Nil; }
    double as_float(uint64_t i) const;
    int64_t as_int(uint64_t i) const;
    bool as_bool(uint64_t i) const;
    std::string as_string(uint64_t i) const;

    // Statistics over the non-nil cells, each read as as_float reads it.
    double sum() const;
    double mean() const;
    double min() const;
    double max() const;
    double variance() const;
    double std_dev() const;
    uint64_t count_nulls() const;

    std::vector<Value> unique() const;
    Column normalize() const;
    Column standardize() const;
    Column cast(DataKind kind) const;

    // Script object (frame bindings).
    Value to_value() const;

  private:
    CellSummary summary() const {
        return summarize_cells([this](const auto& f) {
            for (const Value& cell : values_) f(cell);
        });
    }
    // (cell - offset) / divisor for every non-nil cell, as a float64 column.
    Column rescaled(double offset, double divisor) const;

    std::string name_;
    DataKind kind_;
    std::vector<Value> values_;
};

}  // namespace quorvel
