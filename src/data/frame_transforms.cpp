// Frame sorting, cleaning and scaling. The sort orders rows by one column with
// a comparison that is not a consistent order on mixed columns, so it runs a
// merge sort of its own, which stays in bounds and stable under any answer.
#include <cstring>

#include "data/data_frame.h"

namespace quorvel {

namespace {

// What the comparison needs of one row's sort cell.
struct SortEntry {
    double number;  // Float or Int value; 0 for other kinds
    uint32_t row;   // position in the input
    uint8_t kind;   // kNil, kNumber or kOther
};
constexpr uint8_t kNil = 0, kNumber = 1, kOther = 2;

class RowOrder {
  public:
    RowOrder(const std::vector<std::string>& texts, bool ascending)
        : texts_(texts), ascending_(ascending) {}

    // Whether a goes before b.
    bool before(const SortEntry& a, const SortEntry& b) const {
        if (a.kind == kNil) return false;
        if (b.kind == kNil) return true;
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
void merge_sort(std::vector<SortEntry>& entries, const RowOrder& order) {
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

bool is_missing(const DataRow& row, size_t p) {
    return p >= row.size() || row[p].kind == Value::Kind::Nil;
}

}  // namespace

DataFrame DataFrame::sort(const std::string& column, bool ascending) const {
    const int p = get_column_index(column);
    if (p < 0) return *this;
    if (rows_.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("frame too large to sort");
    }
    std::vector<SortEntry> entries(rows_.size());
    bool any_other = false;
    for (size_t r = 0; r < rows_.size(); ++r) {
        const Value* cell = static_cast<size_t>(p) < rows_[r].size() ? &rows_[r][p] : nullptr;
        SortEntry& e = entries[r];
        e.row = static_cast<uint32_t>(r);
        e.number = 0.0;
        if (!cell || cell->kind == Value::Kind::Nil) {
            e.kind = kNil;
        } else if (cell->is_number()) {
            e.kind = kNumber;
            e.number = cell->as_double();
        } else {
            e.kind = kOther;
            any_other = true;
        }
    }
    // Display texts only when a non-number sort cell makes the comparison read them.
    std::vector<std::string> texts;
    if (any_other) {
        texts.resize(rows_.size());
        for (size_t r = 0; r < rows_.size(); ++r) {
            if (entries[r].kind != kNil) texts[r] = rows_[r][p].to_string();
        }
    }
    merge_sort(entries, RowOrder(texts, ascending));
    // Copy in input order (sequential reads), then move the row handles into place.
    std::vector<DataRow> copy = rows_;
    std::vector<DataRow> rows(copy.size());
    for (size_t i = 0; i < entries.size(); ++i) rows[i] = std::move(copy[entries[i].row]);
    return with_rows(std::move(rows));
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
    std::vector<DataRow> rows;
    for (const DataRow& row : rows_) {
        bool keep = true;
        for (size_t p : positions) {
            if (is_missing(row, p)) {
                keep = false;
                break;
            }
        }
        if (keep) rows.push_back(row);
    }
    return with_rows(std::move(rows));
}

DataFrame DataFrame::filter(const RowPredicate& predicate) const {
    std::vector<DataRow> rows;
    for (const DataRow& row : rows_) {
        ValueMap record;
        for (size_t i = 0; i < column_names_.size(); ++i) {
            record[column_names_[i]] = i < row.size() ? row[i] : Value();
        }
        if (predicate(record)) rows.push_back(row);
    }
    return with_rows(std::move(rows));
}

DataFrame DataFrame::clean(bool drop, const std::string& /*strategy*/) const {
    return drop ? drop_missing({}) : *this;
}

DataFrame DataFrame::fill_missing(const std::string& column, const Value& value) const {
    const int signed_p = get_column_index(column);
    if (signed_p < 0) return *this;
    const size_t p = static_cast<size_t>(signed_p);
    std::vector<DataRow> rows = rows_;
    for (DataRow& row : rows) {
        if (row.size() <= p) row.resize(p + 1);
        if (row[p].kind == Value::Kind::Nil) row[p] = value;
    }
    return with_rows(std::move(rows));
}

template <typename ColumnOp>
DataFrame DataFrame::rescale_columns(const std::vector<std::string>& columns, ColumnOp op) const {
    const std::vector<std::string>& names = columns.empty() ? column_names_ : columns;
    std::vector<DataRow> rows = rows_;
    for (const std::string& name : names) {
        const std::optional<Column> column = get_column(name);
        if (!column) continue;
        const size_t p = static_cast<size_t>(get_column_index(name));
        const Column scaled = op(*column);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].size() > p) rows[i][p] = scaled.get(i);
        }
    }
    return with_rows(std::move(rows));
}

DataFrame DataFrame::normalize(const std::vector<std::string>& columns) const {
    return rescale_columns(columns, [](const Column& c) { return c.normalize(); });
}

DataFrame DataFrame::standardize(const std::vector<std::string>& columns) const {
    return rescale_columns(columns, [](const Column& c) { return c.standardize(); });
}

}  // namespace quorvel
