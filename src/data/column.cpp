// Column kinds, schemas and columns: kind names and inference, the schema's
// name index, then a column's cell conversions, statistics and transforms.
#include "data/column.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/numeric.h"

namespace quorvel {

// Every entry of the kind list expands to one case, so a kind added there is named here too. There
// is no default case: a value outside the list, such as one cast from an integer, leaves the
// switch and reads "unknown".
std::string data_kind_to_string(DataKind kind) {
    switch (kind) {
#define QUORVEL_DATA_KIND_NAME(name, value, text) \
    case DataKind::name:                          \
        return text;
        QUORVEL_DATA_KINDS(QUORVEL_DATA_KIND_NAME)
#undef QUORVEL_DATA_KIND_NAME
    }
    return "unknown";
}

DataKind infer_data_kind(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Int:
            return DataKind::Int64;
        case Value::Kind::Float:
            return DataKind::Float64;
        case Value::Kind::String:
            return DataKind::String;
        case Value::Kind::Bool:
            return DataKind::Bool;
        default:
            return DataKind::Null;
    }
}

std::string ColumnSchema::to_string() const {
    return name + ": " + data_kind_to_string(kind) + (nullable ? " (nullable)" : "");
}

// --- schema ---------------------------------------------------------------------

Schema::Schema(std::vector<ColumnSchema> columns) : columns_(std::move(columns)) {
    // The loop reads the member because the parameter has been moved from. A repeated name
    // overwrites its earlier position: columns a, b, a leave index_["a"] at 2, while columns_
    // still holds all three.
    for (uint64_t i = 0; i < columns_.size(); ++i) index_[columns_[i].name] = i;
}

// The pointer leads into columns_, so it must not outlive the schema or an assignment to it. An
// unknown name gives null.
const ColumnSchema* Schema::get_column(const std::string& name) const {
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : &columns_[found->second];
}

int Schema::get_column_index(const std::string& name) const {
    auto found = index_.find(name);
    return found == index_.end() ? -1 : static_cast<int>(found->second);
}

// --- cells ----------------------------------------------------------------------

namespace {

// Column::get returns a reference, so a missing cell needs an object that outlives the call; this
// one is built on first use and shared by all columns.
const Value& shared_nil() {
    static const Value nil;
    return nil;
}

// Takes the leading base 10 integer and ignores the rest: "12abc" gives 12, "3.9" gives 3, "abc"
// gives 0. A number beyond 64 bits gives 0, not the nearest limit.
int64_t string_as_int(const std::string& text) {
    // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would turn a good
    // number into 0.
    errno = 0;
    long long i = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : static_cast<int64_t>(i);
}

}  // namespace

double text_as_float(const std::string& text) {
    errno = 0;
    double d = std::strtod(text.c_str(), nullptr);
    return errno == ERANGE ? 0.0 : d;
}

// Bool falls to the default, so true counts as 0 in sums and scalings; cell_tensor_number is the
// reading that gives it 1.0.
double cell_as_float(const Value& cell) {
    switch (cell.kind) {
        case Value::Kind::Int:
            return static_cast<double>(cell.int_value);
        case Value::Kind::Float:
            return cell.float_value;
        case Value::Kind::String:
            return text_as_float(cell.string_value());
        default:
            return 0.0;
    }
}

double cell_tensor_number(const Value& cell) {
    switch (cell.kind) {
        case Value::Kind::Nil:
            return std::numeric_limits<double>::quiet_NaN();
        case Value::Kind::Bool:
            return flag_number(cell.bool_value);
        default:
            return cell.as_double();
    }
}

// The accessors below read through this bounds check, so an index past the end acts as a nil cell:
// as_int gives 0 and as_bool false.
const Value& Column::get(uint64_t i) const {
    return i < values_.size() ? values_[i] : shared_nil();
}

double Column::as_float(uint64_t i) const {
    return cell_as_float(get(i));
}

// An Int is returned directly, not by way of double, which would round values beyond 2^53. Text is
// read as an integer, so "1e3" gives 1 here but 1000 from as_float.
int64_t Column::as_int(uint64_t i) const {
    const Value& cell = get(i);
    switch (cell.kind) {
        case Value::Kind::Int:
            return cell.int_value;
        case Value::Kind::Float:
            return saturating_float_to_int(cell.float_value);
        case Value::Kind::String:
            return string_as_int(cell.string_value());
        default:
            return 0;
    }
}

bool Column::as_bool(uint64_t i) const {
    const Value& cell = get(i);
    switch (cell.kind) {
        case Value::Kind::Nil:
            return false;
        case Value::Kind::Bool:
            return cell.bool_value;
        case Value::Kind::Int:
            return cell.int_value != 0;
        case Value::Kind::Float:
            return cell.float_value != 0.0;
        case Value::Kind::String:
            // Any non-empty text is true, "0" and "false" included.
            return !cell.string_value().empty();
        default:
            return cell.is_truthy();
    }
}

std::string Column::as_string(uint64_t i) const {
    return get(i).to_string();
}

// --- statistics -----------------------------------------------------------------

double Column::sum() const {
    // Nothing is cached: each of these getters walks the cells again, twice when two or more
    // count, because summary() also works out the variance. Code in this class that needs several
    // figures should take one summary, as normalize does.
    return summary().sum;
}
double Column::mean() const {
    return summary().mean;
}
double Column::min() const {
    return summary().min;
}
double Column::max() const {
    return summary().max;
}
double Column::variance() const {
    return summary().variance;
}

uint64_t Column::count_nulls() const {
    uint64_t nulls = 0;
    for (const Value& cell : values_) nulls += cell.kind == Value::Kind::Nil;
    return nulls;
}

double Column::std_dev() const {
    return std::sqrt(variance());
}

// --- transforms -----------------------------------------------------------------

std::vector<Value> Column::unique() const {
    // Keeps the first of each set of equal cells, in order of appearance: 3, 1, 3 gives 3, 1. The
    // search needs only ==, but its cost grows with cells times distinct cells.
    std::vector<Value> kept;
    for (const Value& cell : values_) {
        bool seen = false;
        for (const Value& k : kept) {
            if (k == cell) {
                seen = true;
                break;
            }
        }
        if (!seen) kept.push_back(cell);
    }
    return kept;
}

// Nil cells stay nil, so every row keeps its position. The caller must pass a divisor that is not
// zero.
Column Column::rescaled(double offset, double divisor) const {
    std::vector<Value> cells;
    cells.reserve(values_.size());
    for (const Value& cell : values_) {
        if (cell.kind == Value::Kind::Nil) {
            cells.emplace_back();
        } else {
            cells.push_back(Value::make_float((cell_as_float(cell) - offset) / divisor));
        }
    }
    return Column(name_, DataKind::Float64, std::move(cells));
}

// Maps the smallest cell to 0 and the largest to 1: 2, 4, 6 become 0, 0.5, 1. A flat column is
// divided by 1 instead, so its cells come out at about 0.
Column Column::normalize() const {
    const CellSummary s = summary();
    const double range = s.max - s.min;
    return rescaled(s.min, std::fabs(range) < kFlatSpread ? 1.0 : range);
}

// Uses the sample deviation: 1, 2, 3 have mean 2 and deviation 1, giving -1, 0, 1. A single
// counted cell has variance 0, so it is divided by 1 and becomes 0.
Column Column::standardize() const {
    const CellSummary s = summary();
    const double sd = std::sqrt(s.variance);
    return rescaled(s.mean, std::fabs(sd) < kFlatSpread ? 1.0 : sd);
}

Column Column::cast(DataKind kind) const {
    std::vector<Value> cells;
    cells.reserve(values_.size());
    for (uint64_t i = 0; i < values_.size(); ++i) {
        const Value& cell = values_[i];
        // Nil is handled before the switch because as_int and as_float would turn it into 0 and
        // lose the fact that it was missing.
        if (cell.kind == Value::Kind::Nil) {
            cells.emplace_back();
            continue;
        }
        switch (kind) {
            case DataKind::Int64:
                cells.push_back(Value::make_int(as_int(i)));
                break;
            case DataKind::Float64:
                cells.push_back(Value::make_float(as_float(i)));
                break;
            case DataKind::String:
                cells.push_back(Value::make_string(cell.to_string()));
                break;
            case DataKind::Bool:
                cells.push_back(Value::make_bool(cell.is_truthy()));
                break;
            case DataKind::Null:
                cells.emplace_back();
                break;
            default:
                cells.push_back(cell);
                break;  // an unknown kind leaves the cell as it is
        }
    }
    return Column(name_, kind, std::move(cells));
}

}  // namespace quorvel
