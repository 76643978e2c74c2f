// DataFrame: ordered column names, a schema inferred from the cells, and rows
// of values (a row may be shorter or longer than the names), kept by column in
// typed storage (data/frame_columns.h). Every operation is const and returns a
// new frame. Ordered as the class: construction,
// lookups, column and row selection, text forms, sorting and cleaning,
// sampling and summaries, conversions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/column.h"
#include "data/data_array.h"
#include "data/frame_columns.h"
#include "runtime/numeric.h"
#include "runtime/value.h"

namespace quorvel {

class Tensor;

using DataRow = std::vector<Value>;
using RowPredicate = std::function<bool(const ValueMap&)>;
// Column name -> statistic name -> value, both key-ordered.
using FrameSummary = std::map<std::string, std::map<std::string, double>>;

// Most elements of a frame's tensor, the tensor limit; checked before filling.
inline constexpr uint64_t kMaxFrameTensorElements = 100'000'000;
inline constexpr const char* kFrameTensorTooLarge =
    "Tensor shape exceeds maximum allowed elements (100,000,000)";
// Largest frame file load reads: the bound of every whole-file text read.
inline constexpr uint64_t kMaxFrameFileBytes = kMaxStringBytes;
// The seed of shuffled batches.
inline constexpr uint32_t kBatchShuffleSeed = 42;

class DataFrame {
  public:
    DataFrame() = default;
    DataFrame(std::vector<std::string> column_names, std::vector<DataRow> rows);
    DataFrame(Schema schema, std::vector<DataRow> rows);

    const std::vector<std::string>& column_names() const { return column_names_; }
    const Schema& schema() const { return schema_; }
    // The rows as values, each with the cells it was given; built on each call.
    std::vector<DataRow> rows() const;
    uint64_t num_rows() const { return num_rows_; }
    uint64_t num_cols() const { return column_names_.size(); }
    // The storage of the column at a position below num_cols().
    const FrameColumn& column_at(size_t p) const { return *columns_[p]; }

    int get_column_index(const std::string& name) const { return schema_.get_column_index(name); }
    DataRow get_row(uint64_t i) const;
    Value get(uint64_t row, const std::string& name) const;
    std::optional<Column> get_column(const std::string& name) const;
    DataArray column_to_array(const std::string& name) const;

    DataFrame select(const std::vector<std::string>& names) const;
    DataFrame drop(const std::vector<std::string>& names) const;
    DataFrame head(uint64_t n) const;
    DataFrame tail(uint64_t n) const;
    DataFrame slice(uint64_t start, uint64_t end) const;
    DataFrame rename_column(const std::string& old_name, const std::string& new_name) const;

    // Text forms (frame_text.cpp).
    static DataFrame from_csv(std::string_view text, bool has_header, char delimiter);
    std::string to_csv(char delimiter) const;
    std::string to_json(int64_t indent) const;
    static DataFrame from_json(std::string_view text);
    // Reads the file and picks the reader by the path; throws std::runtime_error
    // when the file cannot be opened or read (a directory, say).
    static DataFrame load(const std::string& path);

    // Sorting, cleaning and scaling (frame_transforms.cpp).
    DataFrame sort(const std::string& column, bool ascending) const;
    DataFrame drop_missing(const std::vector<std::string>& columns) const;
    DataFrame filter(const RowPredicate& predicate) const;
    DataFrame clean(bool drop, const std::string& strategy) const;
    DataFrame fill_missing(const std::string& column, const Value& value) const;
    DataFrame normalize(const std::vector<std::string>& columns) const;
    DataFrame standardize(const std::vector<std::string>& columns) const;

    // Sampling, splitting and summaries (frame_sampling.cpp).
    DataFrame shuffle(uint32_t seed) const;
    std::pair<DataFrame, DataFrame> split(double ratio, uint32_t seed) const;
    DataFrame sample(uint64_t count, uint32_t seed) const;
    DataFrame sample_fraction(double fraction, uint32_t seed) const;
    std::vector<DataFrame> batches(uint64_t size, bool shuffle) const;
    FrameSummary describe() const;
    // Throws std::invalid_argument past kMaxFrameTensorElements.
    Tensor to_tensor(const std::vector<std::string>& columns) const;
    // The row-major n x k numbers that to_tensor hands to the tensor.
    std::vector<double> to_matrix(const std::vector<std::string>& columns) const;

    // Script object (frame bindings); the rvalue form moves the frame into its
    // private copy instead of copying it.
    Value to_value() const&;
    Value to_value() &&;

  private:
    // The cells of rows that are shorter or longer than the column names.
    struct RaggedRows {
        std::vector<uint32_t> widths;  // per row; empty when every row has one cell a column
        std::vector<DataRow> extras;   // per row, the cells past the last column; empty: none
    };

    DataFrame(std::vector<std::string> names, std::vector<SharedColumn> columns, uint64_t rows,
              RaggedRows ragged);
    Schema infer_schema() const;
    uint64_t width(uint64_t r) const {
        return ragged_.widths.empty() ? column_names_.size() : ragged_.widths[r];
    }
    bool has_cell(uint64_t r, size_t p) const { return p < width(r); }
    Value cell(uint64_t r, size_t p) const;
    // The frame of the rows `order` names, in that order, rebuilt.
    DataFrame gathered(const RowOrder& order) const;
    DataFrame row_range(uint64_t start, uint64_t end) const;
    RowOrder all_rows() const;
    RowOrder permuted_rows(uint32_t seed) const;
    // The column count of the n x k numbers, refused past kMaxFrameTensorElements.
    uint64_t matrix_width(const std::vector<std::string>& columns) const;
    // The numbers of to_matrix into an n x k block, every element written.
    template <typename T>
    void fill_matrix(const std::vector<std::string>& columns, T* out) const;
    template <typename Scale>
    DataFrame rescale_columns(const std::vector<std::string>& columns, Scale scale) const;

    std::vector<std::string> column_names_;
    Schema schema_;
    std::vector<SharedColumn> columns_;  // one for each column name, never null
    uint64_t num_rows_ = 0;
    RaggedRows ragged_;
};

// The whole content of a frame file, refused past `max_bytes` (which a device
// such as /dev/zero reaches without telling its size); throws std::runtime_error.
std::string read_frame_file(const std::string& path, uint64_t max_bytes);

// The typing of one text cell that both readers share (exposed for tests).
Value parse_typed_csv_cell(std::string_view text);

}  // namespace quorvel
