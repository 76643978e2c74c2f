// The frame's typed column storage: cell access, the schema's kind rule,
// gathering rows, widening a store, then the builder that picks the store.
#include "data/frame_columns.h"

#include <limits>

namespace quorvel {

FrameColumn FrameColumn::from_values(std::vector<Value> cells) {
    FrameColumnBuilder builder;
    builder.reserve(cells.size());
    for (Value& cell : cells) builder.push(std::move(cell));
    return builder.finish();
}

// Fills the float store with 0.0 as placeholders and flags every entry as missing, so readers that
// check the flag never see the zeros.
FrameColumn FrameColumn::missing_cells(uint64_t count) {
    FrameColumn column;
    column.size_ = count;
    column.floats_.assign(count, 0.0);
    column.missing_.assign(count, 1);
    return column;
}

// `missing` must be empty, meaning that no entry is missing, or hold one flag for each number,
// with 1 for missing.
FrameColumn FrameColumn::floats(std::vector<double> numbers, std::vector<uint8_t> missing) {
    FrameColumn column;
    column.size_ = numbers.size();
    column.floats_ = std::move(numbers);
    column.missing_ = std::move(missing);
    return column;
}

Value FrameColumn::get(uint64_t r) const {
    // A Values store keeps nil as a Value in place and uses no flags, so it is answered first. In
    // the typed stores the flag must be tested before the slot, which holds only a placeholder.
    if (store_ == Store::Values) return values_[r];
    if (is_missing(r)) return Value();
    switch (store_) {
        case Store::Int:
            return Value::make_int(ints_[r]);
        case Store::Float:
            return Value::make_float(floats_[r]);
        case Store::String:
            return Value::make_string(strings_[r]);
        default:
            return Value::make_bool(bools_[r] != 0);
    }
}

// Text counts as 0.0 here whatever it says, while as_float passes it to text_as_float. A missing
// cell is NaN.
double FrameColumn::number(uint64_t r) const {
    if (is_missing(r)) return std::numeric_limits<double>::quiet_NaN();
    switch (store_) {
        case Store::Int:
            return static_cast<double>(ints_[r]);
        case Store::Float:
            return floats_[r];
        case Store::Bool:
            return flag_number(bools_[r] != 0);
        case Store::String:
            return 0.0;
        default:
            return cell_tensor_number(values_[r]);
    }
}

double FrameColumn::as_float(uint64_t r) const {
    if (store_ == Store::Values) return cell_as_float(values_[r]);
    // Missing text reads as 0.0, unlike a missing Int, Float or Bool, which goes through number()
    // and gives NaN.
    if (store_ == Store::String) return is_missing(r) ? 0.0 : text_as_float(strings_[r]);
    return number(r);
}

double FrameColumn::array_number(uint64_t r) const {
    if (is_missing(r)) return std::numeric_limits<double>::quiet_NaN();
    // A flag in a mixed column is read with flag_number, as number() does for the Bool store, so
    // that a Bool gives the same number whichever store holds it.
    if (store_ == Store::Values && values_[r].kind == Value::Kind::Bool)
        return flag_number(values_[r].bool_value);
    return as_float(r);
}

// Stops at the first cell that is not missing. When there is none it returns false and leaves
// `kind` untouched, so the caller's default stands.
bool FrameColumn::first_kind(DataKind& kind) const {
    for (uint64_t r = 0; r < size_; ++r) {
        if (is_missing(r)) continue;
        switch (store_) {
            case Store::Int:
                kind = DataKind::Int64;
                break;
            case Store::Float:
                kind = DataKind::Float64;
                break;
            case Store::Bool:
                kind = DataKind::Bool;
                break;
            case Store::String:
                kind = DataKind::String;
                break;
            default:
                kind = infer_data_kind(values_[r]);
        }
        return true;
    }
    return false;
}

namespace {

template <typename T>
std::vector<T> gather(const std::vector<T>& from, const RowOrder& order) {
    std::vector<T> out;
    // Only the store in use is filled, and indexing the others would read out of bounds. An empty
    // flag vector also has to stay empty, as that means no cell is missing.
    if (from.empty()) return out;
    out.reserve(order.size());
    for (uint32_t r : order) out.push_back(from[r]);
    return out;
}

}  // namespace

FrameColumn FrameColumn::gathered(const RowOrder& order) const {
    FrameColumn out;
    out.store_ = store_;
    out.size_ = order.size();
    out.ints_ = gather(ints_, order);
    out.floats_ = gather(floats_, order);
    out.bools_ = gather(bools_, order);
    out.strings_ = gather(strings_, order);
    out.values_ = gather(values_, order);
    out.missing_ = gather(missing_, order);
    return out;
}

void FrameColumn::to_values() {
    if (store_ == Store::Values) return;
    std::vector<Value> cells;
    cells.reserve(size_);
    // The cells are read while the typed store and its flags still exist, because the reset that
    // follows clears both. Missing cells turn into Nil values here, so the new store needs no
    // flags.
    for (uint64_t r = 0; r < size_; ++r) cells.push_back(get(r));
    *this = FrameColumn();
    size_ = cells.size();
    store_ = Store::Values;
    values_ = std::move(cells);
}

// Overwrites one existing cell; r must be below size_, as it is not checked.
void FrameColumn::set(uint64_t r, Value cell) {
    const Value::Kind kind = cell.kind;
    // Nil fits any typed store because it is kept as a flag. Numbers are not converted: an Int set
    // into a Float column widens the whole column to values, and the cell stays an Int.
    const bool fits = kind == Value::Kind::Nil ||
                      (store_ == Store::Int && kind == Value::Kind::Int) ||
                      (store_ == Store::Float && kind == Value::Kind::Float) ||
                      (store_ == Store::Bool && kind == Value::Kind::Bool) ||
                      (store_ == Store::String && kind == Value::Kind::String);
    if (store_ == Store::Values || !fits) {
        to_values();
        values_[r] = std::move(cell);
        return;
    }
    if (kind == Value::Kind::Nil) {
        // Flags are created with the first missing cell, with all earlier entries marked present.
        // The old number or text stays in its slot, hidden by the flag.
        if (missing_.empty()) missing_.assign(size_, 0);
        missing_[r] = 1;
        return;
    }
    // Clears an earlier missing mark, or the new cell would still read as Nil.
    if (!missing_.empty()) missing_[r] = 0;
    if (store_ == Store::Int) ints_[r] = cell.int_value;
    if (store_ == Store::Float) floats_[r] = cell.float_value;
    if (store_ == Store::Bool) bools_[r] = cell.bool_value;
    if (store_ == Store::String) strings_[r] = cell.string_value();
}

// --- builder --------------------------------------------------------------------

void FrameColumnBuilder::mark(bool missing) {
    FrameColumn& c = column_;
    if (missing && c.missing_.empty()) {
        c.missing_.reserve(reserve_);
        c.missing_.assign(c.size_, 0);
        c.missing_.push_back(1);
    } else if (!c.missing_.empty()) {
        c.missing_.push_back(missing);
    }
    ++c.size_;
}

void FrameColumnBuilder::start(Value::Kind kind) {
    // Must be set before the loop at the end: until it is, push_missing only raises
    // leading_missing_, and the loop would chase its own bound forever.
    started_ = true;
    FrameColumn& c = column_;
    switch (kind) {
        case Value::Kind::Int:
            c.store_ = FrameColumn::Store::Int;
            c.ints_.reserve(reserve_);
            break;
        case Value::Kind::Float:
            c.store_ = FrameColumn::Store::Float;
            c.floats_.reserve(reserve_);
            break;
        case Value::Kind::Bool:
            c.store_ = FrameColumn::Store::Bool;
            c.bools_.reserve(reserve_);
            break;
        case Value::Kind::String:
            c.store_ = FrameColumn::Store::String;
            c.strings_.reserve(reserve_);
            break;
        default:
            c.store_ = FrameColumn::Store::Values;
            c.values_.reserve(reserve_);
            // Default values stand for the leading nils, and size_ is set directly because this
            // store does not go through mark().
            c.values_.resize(leading_missing_);
            c.size_ = leading_missing_;
            return;
    }
    // Replays the nils seen before the store was known. Two nils and then an Int give ints 0, 0
    // and flags 1, 1 before the Int itself is pushed.
    for (uint64_t i = 0; i < leading_missing_; ++i) push_missing();
}

void FrameColumnBuilder::push_missing() {
    FrameColumn& c = column_;
    // The first non-nil cell decides the store, so until then nils can only be counted.
    if (!started_) {
        ++leading_missing_;
        return;
    }
    // A placeholder goes into the store along with the flag, so that a row number indexes both the
    // same way.
    switch (c.store_) {
        case FrameColumn::Store::Int:
            c.ints_.push_back(0);
            break;
        case FrameColumn::Store::Float:
            c.floats_.push_back(0.0);
            break;
        case FrameColumn::Store::Bool:
            c.bools_.push_back(0);
            break;
        case FrameColumn::Store::String:
            c.strings_.emplace_back();
            break;
        default:
            c.values_.emplace_back();
            ++c.size_;
            return;
    }
    mark(true);
}

void FrameColumnBuilder::push(Value cell) {
    FrameColumn& c = column_;
    // The kind is copied out first, since the cell may be moved from below.
    const Value::Kind kind = cell.kind;
    if (kind == Value::Kind::Nil) {
        push_missing();
        return;
    }
    if (!started_) start(kind);
    switch (c.store_) {
        case FrameColumn::Store::Int:
            // Leaving the switch here leads to the widening at the end; a cell that fits returns
            // before reaching it.
            if (kind != Value::Kind::Int) break;
            c.ints_.push_back(cell.int_value);
            mark(false);
            return;
        case FrameColumn::Store::Float:
            if (kind != Value::Kind::Float) break;
            c.floats_.push_back(cell.float_value);
            mark(false);
            return;
        case FrameColumn::Store::Bool:
            if (kind != Value::Kind::Bool) break;
            c.bools_.push_back(cell.bool_value);
            mark(false);
            return;
        case FrameColumn::Store::String:
            if (kind != Value::Kind::String) break;
            // The text moves out of a String that nothing else holds.
            c.strings_.push_back(cell.is_unshared() ? std::move(cell.mutable_string())
                                                    : cell.string_value());
            mark(false);
            return;
        default:
            c.values_.push_back(std::move(cell));
            ++c.size_;
            return;
    }
    // A cell of another kind: the column keeps values from here on.
    c.to_values();
    // The cells 1, 2 and then "x" end as a Values store of two Ints and a String: to_values leaves
    // size_ at 2 and this push makes it 3. Later cells of any kind are appended as they are, and
    // the column does not return to a typed store.
    c.values_.push_back(std::move(cell));
    ++c.size_;
}

FrameColumn FrameColumnBuilder::finish() {
    // Without a non-nil cell no store was ever chosen, so the count alone makes the column.
    if (!started_) return FrameColumn::missing_cells(leading_missing_);
    FrameColumn out = std::move(column_);
    // Moving leaves plain members such as size_ with their old numbers, so the column is reset
    // before the builder takes new cells.
    column_ = FrameColumn();
    started_ = false;
    leading_missing_ = 0;
    return out;
}

}  // namespace quorvel
