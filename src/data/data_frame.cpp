// The data frame core: construction with schema inference, lookups of cells,
// rows and columns, and the frames made from some of the columns or rows.
#include "data/data_frame.h"

#include <algorithm>

namespace quorvel {

Schema DataFrame::infer_schema(const std::vector<std::string>& names,
                               const std::vector<DataRow>& rows) {
    std::vector<ColumnSchema> columns;
    columns.reserve(names.size());
    for (size_t p = 0; p < names.size(); ++p) {
        DataKind kind = DataKind::Float64;  // a column without a non-nil cell
        for (const DataRow& row : rows) {
            if (p < row.size() && row[p].kind != Value::Kind::Nil) {
                kind = infer_data_kind(row[p]);
                break;
            }
        }
        columns.push_back(ColumnSchema{names[p], kind, true});
    }
    return Schema(std::move(columns));
}

DataFrame::DataFrame(std::vector<std::string> column_names, std::vector<DataRow> rows)
    : column_names_(std::move(column_names)), rows_(std::move(rows)) {
    schema_ = infer_schema(column_names_, rows_);
}

DataFrame::DataFrame(Schema schema, std::vector<DataRow> rows)
    : schema_(std::move(schema)), rows_(std::move(rows)) {
    for (const ColumnSchema& column : schema_.columns()) column_names_.push_back(column.name);
}

DataFrame DataFrame::with_rows(std::vector<DataRow> rows) const {
    return DataFrame(column_names_, std::move(rows));
}

// --- lookups --------------------------------------------------------------------

Value DataFrame::get(uint64_t row, const std::string& name) const {
    const int p = get_column_index(name);
    if (p < 0 || row >= rows_.size()) return Value();
    const DataRow& cells = rows_[row];
    return static_cast<size_t>(p) < cells.size() ? cells[p] : Value();
}

std::optional<Column> DataFrame::get_column(const std::string& name) const {
    const int p = get_column_index(name);
    if (p < 0) return std::nullopt;
    std::vector<Value> cells;
    cells.reserve(rows_.size());
    for (const DataRow& row : rows_) {
        if (static_cast<size_t>(p) < row.size()) {
            cells.push_back(row[p]);
        } else {
            cells.emplace_back();
        }
    }
    return Column(name, schema_.columns()[p].kind, std::move(cells));
}

DataArray DataFrame::column_to_array(const std::string& name) const {
    const int p = get_column_index(name);
    if (p < 0) return DataArray();
    std::vector<double> data;
    data.reserve(rows_.size());
    for (const DataRow& row : rows_) {
        data.push_back(static_cast<size_t>(p) < row.size() ? cell_as_float(row[p]) : 0.0);
    }
    return DataArray(std::move(data), {rows_.size()});
}

// --- columns and rows -----------------------------------------------------------

DataFrame DataFrame::select(const std::vector<std::string>& names) const {
    std::vector<std::string> kept;
    std::vector<size_t> positions;
    for (const std::string& name : names) {
        const int p = get_column_index(name);
        if (p < 0) continue;
        kept.push_back(name);
        positions.push_back(static_cast<size_t>(p));
    }
    std::vector<DataRow> rows;
    rows.reserve(rows_.size());
    for (const DataRow& row : rows_) {
        DataRow cells;
        cells.reserve(positions.size());
        for (size_t p : positions) {
            if (p < row.size()) {
                cells.push_back(row[p]);
            } else {
                cells.emplace_back();
            }
        }
        rows.push_back(std::move(cells));
    }
    return DataFrame(std::move(kept), std::move(rows));
}

DataFrame DataFrame::drop(const std::vector<std::string>& names) const {
    std::vector<std::string> kept;
    for (const std::string& name : column_names_) {
        if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(name);
    }
    return select(kept);
}

DataFrame DataFrame::slice(uint64_t start, uint64_t end) const {
    start = std::min<uint64_t>(start, rows_.size());
    end = std::min<uint64_t>(end, rows_.size());
    if (start >= end) return with_rows({});
    return with_rows(std::vector<DataRow>(rows_.begin() + start, rows_.begin() + end));
}

DataFrame DataFrame::head(uint64_t n) const {
    return slice(0, n);
}

DataFrame DataFrame::tail(uint64_t n) const {
    const uint64_t count = std::min<uint64_t>(n, rows_.size());
    return slice(rows_.size() - count, rows_.size());
}

DataFrame DataFrame::rename_column(const std::string& old_name, const std::string& new_name) const {
    std::vector<std::string> names = column_names_;
    for (std::string& name : names) {
        if (name == old_name) name = new_name;
    }
    return DataFrame(std::move(names), rows_);
}

}  // namespace quorvel
