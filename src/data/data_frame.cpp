// The data frame core: construction from rows or from typed columns with schema
// inference, lookups of cells, rows and columns, the rebuilding of a frame from
// some of its rows, and the frames made from some of the columns or rows.
#include "data/data_frame.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quorvel {

// Turns rows into typed columns by moving the cells out of the rows. Every column ends up with one
// entry for each row, whatever the row's length, and what does not fit that rectangle is kept in
// ragged_. Too many rows throw std::length_error before any column is built.
DataFrame::DataFrame(std::vector<std::string> column_names, std::vector<DataRow> rows)
    : column_names_(std::move(column_names)), num_rows_(rows.size()) {
    const size_t k = column_names_.size();
    if (rows.size() > kMaxFrameRows) {
        throw std::length_error("frame too large");
    }
    // A frame whose rows all have k cells leaves widths empty, which width() reads as "every row
    // has one cell a column".
    bool ragged = false;
    for (const DataRow& row : rows) ragged |= row.size() != k;
    if (ragged) {
        ragged_.widths.reserve(rows.size());
        for (DataRow& row : rows) {
            ragged_.widths.push_back(static_cast<uint32_t>(row.size()));
            if (row.size() > k) {
                // The first overlong row sizes extras for all rows, so that it can be indexed by
                // row number; rows without extra cells keep an empty entry.
                if (ragged_.extras.empty()) ragged_.extras.resize(rows.size());
                // The width of this row was just pushed, so widths.size() - 1 is its index. With k
                // = 2 a row of 5 cells gets width 5, and its cells 2, 3 and 4 move here.
                ragged_.extras[ragged_.widths.size() - 1].assign(
                    std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(k)),
                    std::make_move_iterator(row.end()));
            }
        }
    }
    columns_.reserve(k);
    for (size_t p = 0; p < k; ++p) {
        FrameColumnBuilder builder;
        builder.reserve(rows.size());
        for (DataRow& row : rows) {
            // A short row is padded with a missing entry to keep the columns aligned by row. Its
            // stored width still tells a cell that was absent from one given as nil.
            if (p < row.size()) {
                builder.push(std::move(row[p]));
            } else {
                builder.push_missing();
            }
        }
        columns_.push_back(share(builder.finish()));
    }
    // The kinds are read from columns_, so this has to come after all columns are built.
    schema_ = infer_schema();
}

namespace {

std::vector<std::string> names_of(const Schema& schema) {
    std::vector<std::string> names;
    for (const ColumnSchema& column : schema.columns()) names.push_back(column.name);
    return names;
}

}  // namespace

// Delegates to the row constructor, which infers a schema, then replaces that schema with the
// given one. The cells keep the types they came with; nothing is converted to the declared kinds.
DataFrame::DataFrame(Schema schema, std::vector<DataRow> rows)
    : DataFrame(names_of(schema), std::move(rows)) {
    schema_ = std::move(schema);
}

// Takes finished columns as they are, sharing their storage. The caller must pass one non-null
// column for each name, each with `rows` entries, and ragged data that is either empty or indexed
// by the same rows.
DataFrame::DataFrame(std::vector<std::string> names, std::vector<SharedColumn> columns,
                     uint64_t rows, RaggedRows ragged)
    : column_names_(std::move(names)),
      columns_(std::move(columns)),
      num_rows_(rows),
      ragged_(std::move(ragged)) {
    schema_ = infer_schema();
}

Schema DataFrame::infer_schema() const {
    std::vector<ColumnSchema> described;
    described.reserve(column_names_.size());
    for (size_t p = 0; p < column_names_.size(); ++p) {
        DataKind kind = DataKind::Float64;  // a column without a non-nil cell
        // first_kind writes only when it finds a non-missing cell, so an all-nil column stays
        // Float64, while one holding nil and then 3 becomes Int64.
        columns_[p]->first_kind(kind);
        described.push_back(ColumnSchema{column_names_[p], kind, true});
    }
    return Schema(std::move(described));
}

// --- rows -----------------------------------------------------------------------

Value DataFrame::cell(uint64_t r, size_t p) const {
    if (p < columns_.size()) return has_cell(r, p) ? columns_[p]->get(r) : Value();
    if (ragged_.extras.empty()) return Value();
    const DataRow& extra = ragged_.extras[r];
    // Positions past the last column count on into the row's extra cells: with 2 columns, position
    // 4 is extra cell 2. A position beyond those reads as Nil.
    const size_t i = p - columns_.size();
    return i < extra.size() ? extra[i] : Value();
}

DataRow DataFrame::get_row(uint64_t i) const {
    DataRow row;
    if (i >= num_rows_) return row;
    // The row's own width is used, so a short or long row comes back with the length it was given,
    // without padding.
    const uint64_t w = width(i);
    row.reserve(w);
    for (size_t p = 0; p < w; ++p) row.push_back(cell(i, p));
    return row;
}

std::vector<DataRow> DataFrame::rows() const {
    std::vector<DataRow> out;
    out.reserve(num_rows_);
    for (uint64_t r = 0; r < num_rows_; ++r) out.push_back(get_row(r));
    return out;
}

RowOrder DataFrame::all_rows() const {
    RowOrder order(num_rows_);
    std::iota(order.begin(), order.end(), 0u);
    return order;
}

// Row i of the result is row order[i] of this frame; an index may repeat or be left out. Indices
// are not checked, so each must be below num_rows_.
DataFrame DataFrame::gathered(const RowOrder& order) const {
    std::vector<SharedColumn> columns;
    columns.reserve(columns_.size());
    for (const SharedColumn& column : columns_) columns.push_back(share(column->gathered(order)));
    RaggedRows ragged;
    // Widths and extras follow the same order as the cells, or a row would be read with another
    // row's length. Empty vectors stay empty, which keeps their meaning of "nothing ragged".
    if (!ragged_.widths.empty()) {
        ragged.widths.reserve(order.size());
        for (uint32_t r : order) ragged.widths.push_back(ragged_.widths[r]);
        if (!ragged_.extras.empty()) {
            ragged.extras.reserve(order.size());
            for (uint32_t r : order) ragged.extras.push_back(ragged_.extras[r]);
        }
    }
    // This constructor infers the schema again from the kept cells: an Int64 column whose kept
    // cells are all nil is described as Float64.
    return DataFrame(column_names_, std::move(columns), order.size(), std::move(ragged));
}

DataFrame DataFrame::row_range(uint64_t start, uint64_t end) const {
    RowOrder order;
    // The test keeps the unsigned subtraction from wrapping. An empty or reversed range gives a
    // frame with the same columns and no rows.
    if (start < end) {
        order.resize(end - start);
        std::iota(order.begin(), order.end(), static_cast<uint32_t>(start));
    }
    return gathered(order);
}

// --- lookups --------------------------------------------------------------------

Value DataFrame::get(uint64_t row, const std::string& name) const {
    const int p = get_column_index(name);
    if (p < 0 || row >= num_rows_) return Value();
    return cell(row, static_cast<size_t>(p));
}

std::optional<Column> DataFrame::get_column(const std::string& name) const {
    const int p = get_column_index(name);
    if (p < 0) return std::nullopt;
    std::vector<Value> cells;
    cells.reserve(num_rows_);
    // Going through cell() gives Nil for the cells that short rows lack, so the column has
    // num_rows_ cells.
    for (uint64_t r = 0; r < num_rows_; ++r) cells.push_back(cell(r, static_cast<size_t>(p)));
    return Column(name, schema_.columns()[p].kind, std::move(cells));
}

DataArray DataFrame::column_to_array(const std::string& name) const {
    const int p = get_column_index(name);
    if (p < 0) return DataArray();
    const FrameColumn& column = *columns_[p];
    std::vector<double> data;
    data.reserve(num_rows_);
    // A missing cell is NaN, as data.array reads nil: a 0.0 would move the mean and the minimum.
    for (uint64_t r = 0; r < num_rows_; ++r) data.push_back(column.array_number(r));
    return DataArray(std::move(data), {num_rows_});
}

// --- columns and rows -----------------------------------------------------------

DataFrame DataFrame::select(const std::vector<std::string>& names) const {
    std::vector<std::string> kept;
    std::vector<SharedColumn> columns;
    for (const std::string& name : names) {
        const int p = get_column_index(name);
        if (p < 0) continue;
        kept.push_back(name);
        // Absent cells of short rows are missing in the storage already: they read as Nil.
        columns.push_back(columns_[p]);
    }
    return DataFrame(std::move(kept), std::move(columns), num_rows_, RaggedRows{});
}

DataFrame DataFrame::drop(const std::vector<std::string>& names) const {
    std::vector<std::string> kept;
    for (const std::string& name : column_names_) {
        if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(name);
    }
    return select(kept);
}

DataFrame DataFrame::slice(uint64_t start, uint64_t end) const {
    // Both bounds are clamped before row_range, which does not check them: with 5 rows, slice(3,
    // 10) takes rows 3 and 4.
    start = std::min<uint64_t>(start, num_rows_);
    end = std::min<uint64_t>(end, num_rows_);
    return row_range(start, end);
}

DataFrame DataFrame::head(uint64_t n) const {
    return slice(0, n);
}

DataFrame DataFrame::tail(uint64_t n) const {
    // Clamping first keeps num_rows_ - count from wrapping below zero: with 5 rows, tail(8)
    // becomes slice(0, 5).
    const uint64_t count = std::min<uint64_t>(n, num_rows_);
    return slice(num_rows_ - count, num_rows_);
}

DataFrame DataFrame::rename_column(const std::string& old_name, const std::string& new_name) const {
    std::vector<std::string> names = column_names_;
    for (std::string& name : names) {
        if (name == old_name) name = new_name;
    }
    // The columns are shared and the ragged data is kept, so only names change. The schema is
    // rebuilt by the constructor, which makes lookups find the new name.
    return DataFrame(std::move(names), columns_, num_rows_, ragged_);
}

}  // namespace quorvel
