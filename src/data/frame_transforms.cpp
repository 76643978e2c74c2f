// Frame sorting, cleaning and scaling. The sort orders rows by one column with
// a comparison that is not a consistent order on mixed columns, so it runs a
// merge sort of its own, which stays in bounds and stable under any answer;
// its order, like every row selection here, then gathers each typed column.
// Min-max scaling reads a column once for its range and once to write; the
// z-score reads it a second time for the deviation about the mean.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "data/data_frame.h"

namespace quorvel {

namespace {

// What the comparison needs of one row's sort cell.
struct SortEntry {
    double number;  // Float or Int value; 0 for other kinds
    uint32_t row;   // position in the input
    uint8_t kind;   // kNil, kNaN, kNumber or kOther
};
constexpr uint8_t kNil = 0, kNaN = 1, kNumber = 2, kOther = 3;

class SortComparison {
  public:
    SortComparison(const std::vector<std::string>& texts, bool ascending)
        : texts_(texts), ascending_(ascending) {}

    // Whether a goes before b. NaN, which no number is before or after, goes
    // after every other cell but nil in both directions, as nil cells do.
    bool before(const SortEntry& a, const SortEntry& b) const {
        if (a.kind == kNil) return false;
        if (b.kind == kNil) return true;
        if (a.kind == kNaN) return false;
        if (b.kind == kNaN) return true;
        if (a.kind == kNumber) return ascending_ ? a.number < b.number : a.number > b.number;
        const int c = texts_[a.row].compare(texts_[b.row]);
        return ascending_ ? c < 0 : c > 0;
    }

  private:
    const std::vector<std::string>& texts_;
    bool ascending_;
};

// Bottom-up stable merge sort: a later element goes first only when it is
// strictly before, and every index stays inside its run whatever `before` says.
void merge_sort(std::vector<SortEntry>& entries, const SortComparison& order) {
    const size_t n = entries.size();
    std::vector<SortEntry> buffer(n);
    SortEntry* from = entries.data();
    SortEntry* to = buffer.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = order.before(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != entries.data()) std::memcpy(entries.data(), from, n * sizeof(SortEntry));
}

}  // namespace

DataFrame DataFrame::sort(const std::string& column, bool ascending) const {
    const int signed_p = get_column_index(column);
    if (signed_p < 0) return *this;
    const size_t p = static_cast<size_t>(signed_p);
    if (num_rows_ > kMaxFrameRows) {
        throw std::length_error("frame too large to sort");
    }
    const FrameColumn& key = *columns_[p];
    std::vector<SortEntry> entries(num_rows_);
    bool any_other = false;
    for (uint64_t r = 0; r < num_rows_; ++r) {
        SortEntry& e = entries[r];
        e.row = static_cast<uint32_t>(r);
        e.number = 0.0;
        if (!has_cell(r, p) || key.is_missing(r)) {
            e.kind = kNil;
        } else if (key.store() == FrameColumn::Store::Bool ||
                   key.store() == FrameColumn::Store::String ||
                   (key.store() == FrameColumn::Store::Values && !key.values()[r].is_number())) {
            e.kind = kOther;
            any_other = true;
        } else {
            e.number = key.number(r);
            e.kind = std::isnan(e.number) ? kNaN : kNumber;
        }
    }
    // Display texts only when a non-number sort cell makes the comparison read
    // them; a column of Strings compares its own texts.
    std::vector<std::string> texts;
    if (any_other && key.store() != FrameColumn::Store::String) {
        texts.resize(num_rows_);
        for (uint64_t r = 0; r < num_rows_; ++r) {
            if (entries[r].kind != kNil) texts[r] = key.get(r).to_string();
        }
    }
    const bool own_texts = key.store() == FrameColumn::Store::String;
    merge_sort(entries, SortComparison(own_texts ? key.strings() : texts, ascending));
    RowOrder order;
    order.reserve(entries.size());
    for (const SortEntry& e : entries) order.push_back(e.row);
    return gathered(order);
}

DataFrame DataFrame::drop_missing(const std::vector<std::string>& columns) const {
    std::vector<size_t> positions;
    if (columns.empty()) {
        for (size_t p = 0; p < column_names_.size(); ++p) positions.push_back(p);
    } else {
        for (const std::string& name : columns) {
            const int p = get_column_index(name);
            if (p >= 0) positions.push_back(static_cast<size_t>(p));
        }
    }
    std::vector<uint8_t> keep(num_rows_, 1);
    for (size_t p : positions) {
        const FrameColumn& column = *columns_[p];
        if (column.store() == FrameColumn::Store::Values) {
            const std::vector<Value>& cells = column.values();
            for (uint64_t r = 0; r < num_rows_; ++r) keep[r] &= cells[r].kind != Value::Kind::Nil;
        } else if (!column.missing().empty()) {
            const std::vector<uint8_t>& missing = column.missing();
            for (uint64_t r = 0; r < num_rows_; ++r) keep[r] &= missing[r] == 0;
        }
    }
    // Cells that short rows lack are missing in the storage too.
    RowOrder order;
    for (uint64_t r = 0; r < num_rows_; ++r) {
        if (keep[r]) order.push_back(static_cast<uint32_t>(r));
    }
    return gathered(order);
}

DataFrame DataFrame::filter(const RowPredicate& predicate) const {
    RowOrder order;
    for (uint64_t r = 0; r < num_rows_; ++r) {
        ValueMap record;
        for (size_t i = 0; i < column_names_.size(); ++i) record[column_names_[i]] = cell(r, i);
        if (predicate(record)) order.push_back(static_cast<uint32_t>(r));
    }
    return gathered(order);
}

DataFrame DataFrame::clean(bool drop, const std::string& /*strategy*/) const {
    return drop ? drop_missing({}) : *this;
}

DataFrame DataFrame::fill_missing(const std::string& column, const Value& value) const {
    const int signed_p = get_column_index(column);
    if (signed_p < 0) return *this;
    const size_t p = static_cast<size_t>(signed_p);
    std::vector<SharedColumn> columns = columns_;
    RaggedRows ragged = ragged_;
    FrameColumn filled = *columns_[p];
    for (uint64_t r = 0; r < num_rows_; ++r) {
        // A short row grows to reach the column; the cells on the way stay missing.
        if (!ragged.widths.empty() && ragged.widths[r] <= p) {
            ragged.widths[r] = static_cast<uint32_t>(p + 1);
        }
        if (filled.is_missing(r)) filled.set(r, value);
    }
    columns[p] = share(std::move(filled));
    return DataFrame(column_names_, std::move(columns), num_rows_, std::move(ragged));
}

template <typename Scale>
DataFrame DataFrame::rescale_columns(const std::vector<std::string>& columns, Scale scale) const {
    const std::vector<std::string>& names = columns.empty() ? column_names_ : columns;
    std::vector<SharedColumn> scaled = columns_;
    for (const std::string& name : names) {
        const int p = get_column_index(name);
        if (p < 0) continue;
        scaled[p] = share(scale(*columns_[p]));
    }
    return DataFrame(column_names_, std::move(scaled), num_rows_, ragged_);
}

namespace {

// The statistics of a stored column, as Column's read the same cells.
CellSummary column_summary(const FrameColumn& column, bool with_variance) {
    return summarize_numbers(
        [&](const auto& f) {
            for (uint64_t r = 0; r < column.size(); ++r) {
                if (column.is_missing(r)) {
                    f(true, 0.0);
                } else {
                    f(false, column.as_float(r));
                }
            }
        },
        with_variance);
}

// (cell - offset) / divisor for every non-missing cell, as a Float column.
FrameColumn rescaled(const FrameColumn& column, double offset, double divisor) {
    const uint64_t n = column.size();
    std::vector<double> numbers(n);
    std::vector<uint8_t> missing;
    for (uint64_t r = 0; r < n; ++r) {
        if (column.is_missing(r)) {
            if (missing.empty()) missing.assign(n, 0);
            missing[r] = 1;
        } else {
            numbers[r] = (column.as_float(r) - offset) / divisor;
        }
    }
    return FrameColumn::floats(std::move(numbers), std::move(missing));
}

}  // namespace

DataFrame DataFrame::normalize(const std::vector<std::string>& columns) const {
    return rescale_columns(columns, [](const FrameColumn& column) {
        const CellSummary s = column_summary(column, false);
        const double range = s.max - s.min;
        return rescaled(column, s.min, std::fabs(range) < kFlatSpread ? 1.0 : range);
    });
}

DataFrame DataFrame::standardize(const std::vector<std::string>& columns) const {
    return rescale_columns(columns, [](const FrameColumn& column) {
        const CellSummary s = column_summary(column, true);
        const double sd = std::sqrt(s.variance);
        return rescaled(column, s.mean, std::fabs(sd) < kFlatSpread ? 1.0 : sd);
    });
}

}  // namespace quorvel
