// The frame's own storage of one column: the cells in a typed vector while they
// are all Ints, all Floats, all Bools or all Strings (missing cells marked
// beside them), and as values otherwise (mixed kinds, arrays, objects). FrameColumnBuilder appends
// cells one by one, typed while they agree. Ordered: the column, then the builder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/column.h"
#include "runtime/value.h"

namespace quorvel {

// Positions of rows in a frame, 32 bits each to halve the permutations' memory.
using RowOrder = std::vector<uint32_t>;
// Most rows a frame holds: every position fits a RowOrder entry.
inline constexpr uint64_t kMaxFrameRows = UINT32_MAX;

class FrameColumn {
  public:
    enum class Store : uint8_t { Int, Float, Bool, String, Values };

    FrameColumn() = default;
    // The cells as given, in the narrowest store that holds them exactly.
    static FrameColumn from_values(std::vector<Value> cells);
    // `count` missing cells.
    static FrameColumn missing_cells(uint64_t count);
    // The Floats of `numbers`, missing where `missing` (empty: none) says.
    static FrameColumn floats(std::vector<double> numbers, std::vector<uint8_t> missing);

    Store store() const { return store_; }
    uint64_t size() const { return size_; }
    bool is_missing(uint64_t r) const {
        return store_ == Store::Values ? values_[r].kind == Value::Kind::Nil
                                       : !missing_.empty() && missing_[r] != 0;
    }
    // The cell of row r as a value: Nil when it is missing.
    Value get(uint64_t r) const;
    // The tensor reading: Int and Float cells as doubles, a Bool 1.0 or 0.0, a missing cell
    // NaN, text 0 (cell_tensor_number for cells of mixed kinds).
    double number(uint64_t r) const;
    // Cells as Column::as_float reads them (Strings by their leading number).
    double as_float(uint64_t r) const;
    // The to_array reading: as the tensor reads a cell (a Bool 1.0 or 0.0, a missing cell NaN),
    // but a String by its leading number.
    double array_number(uint64_t r) const;
    // The kind of the first non-missing cell, or nothing: the schema's rule.
    bool first_kind(DataKind& kind) const;

    const std::vector<int64_t>& ints() const { return ints_; }
    const std::vector<double>& floats() const { return floats_; }
    const std::vector<uint8_t>& bools() const { return bools_; }
    const std::vector<std::string>& strings() const { return strings_; }
    const std::vector<Value>& values() const { return values_; }
    // Per row, 1 when missing; empty when no cell is (typed stores only).
    const std::vector<uint8_t>& missing() const { return missing_; }

    // The cells of the rows `order` names, in that order.
    FrameColumn gathered(const RowOrder& order) const;
    // Row r's cell replaced, the store widened when the cell needs it.
    void set(uint64_t r, Value cell);

  private:
    friend class FrameColumnBuilder;
    void to_values();

    Store store_ = Store::Float;
    uint64_t size_ = 0;
    std::vector<int64_t> ints_;
    std::vector<double> floats_;
    std::vector<uint8_t> bools_;
    std::vector<std::string> strings_;
    std::vector<Value> values_;
    std::vector<uint8_t> missing_;
};

// Frames share the columns they do not change: a selection, a renaming or a
// scaling of other columns copies no cells.
using SharedColumn = std::shared_ptr<const FrameColumn>;

inline SharedColumn share(FrameColumn column) {
    return std::make_shared<const FrameColumn>(std::move(column));
}

class FrameColumnBuilder {
  public:
    void reserve(uint64_t n) { reserve_ = n; }
    void push_missing();
    void push(Value cell);
    FrameColumn finish();

  private:
    void mark(bool missing);
    void start(Value::Kind kind);

    FrameColumn column_;
    bool started_ = false;  // the store is chosen by the first non-missing cell
    uint64_t leading_missing_ = 0;
    uint64_t reserve_ = 0;
};

}  // namespace quorvel
