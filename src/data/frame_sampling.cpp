// Frame shuffles, splits, samples and batches, the column summary, and the
// numbers of the tensor conversion. The permutation is fixed step by step
// (MT19937, a multiply-and-reject bounded draw, single or paired swaps) so a
// seed gives the same order on every platform.
#include <cmath>
#include <random>
#include <stdexcept>

#include "data/data_frame.h"

namespace quorvel {

namespace {

// A draw in [0, m] for m < 2^32 - 1.
uint32_t uniform(std::mt19937& gen, uint32_t m) {
    const uint32_t r = m + 1;
    uint64_t p = static_cast<uint64_t>(gen()) * r;
    uint32_t low = static_cast<uint32_t>(p);
    if (low < r) {
        const uint32_t t = static_cast<uint32_t>(-r) % r;
        while (low < t) {
            p = static_cast<uint64_t>(gen()) * r;
            low = static_cast<uint32_t>(p);
        }
    }
    return static_cast<uint32_t>(p >> 32);
}

template <typename T>
void permute(std::vector<T>& items, uint32_t seed) {
    const uint64_t n = items.size();
    if (n == 0) return;
    std::mt19937 gen(seed);
    if (0xFFFFFFFFull / n < n) {
        for (uint64_t i = 1; i < n; ++i)
            std::swap(items[i], items[uniform(gen, static_cast<uint32_t>(i))]);
        return;
    }
    uint64_t i = 1;
    if (n % 2 == 0) {
        std::swap(items[1], items[uniform(gen, 1)]);
        i = 2;
    }
    while (i < n) {
        const uint64_t b1 = i + 2;
        const uint64_t x = uniform(gen, static_cast<uint32_t>((i + 1) * (i + 2) - 1));
        std::swap(items[i], items[x / b1]);
        std::swap(items[i + 1], items[x % b1]);
        i += 2;
    }
}

// n x fraction rounded half away from zero, as an unsigned count.
uint64_t rounded_share(uint64_t n, double fraction) {
    return saturating_count(std::round(static_cast<double>(n) * fraction));
}

}  // namespace

std::vector<DataRow> DataFrame::permuted_rows(uint32_t seed) const {
    if (rows_.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("frame too large to shuffle");
    }
    std::vector<DataRow> rows = rows_;
    permute(rows, seed);
    return rows;
}

DataFrame DataFrame::shuffle(uint32_t seed) const {
    return with_rows(permuted_rows(seed));
}

std::pair<DataFrame, DataFrame> DataFrame::split(double ratio, uint32_t seed) const {
    std::vector<DataRow> rows = permuted_rows(seed);
    const uint64_t k = std::min<uint64_t>(rounded_share(rows.size(), ratio), rows.size());
    std::vector<DataRow> rest(std::make_move_iterator(rows.begin() + k),
                              std::make_move_iterator(rows.end()));
    rows.resize(k);
    return {with_rows(std::move(rows)), with_rows(std::move(rest))};
}

DataFrame DataFrame::sample(uint64_t count, uint32_t seed) const {
    if (rows_.empty()) return with_rows({});
    std::vector<DataRow> rows = permuted_rows(seed);
    rows.resize(std::min<uint64_t>(count, rows.size()));
    return with_rows(std::move(rows));
}

DataFrame DataFrame::sample_fraction(double fraction, uint32_t seed) const {
    if (rows_.empty()) return with_rows({});
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    return sample(rounded_share(rows_.size(), fraction), seed);
}

std::vector<DataFrame> DataFrame::batches(uint64_t size, bool shuffle) const {
    std::vector<DataFrame> out;
    if (size == 0 || rows_.empty()) return out;
    std::vector<DataRow> source = shuffle ? permuted_rows(kBatchShuffleSeed) : rows_;
    const uint64_t n = source.size();
    for (uint64_t start = 0; start < n; start += std::min(size, n - start)) {
        const uint64_t end = start + std::min(size, n - start);
        out.push_back(
            with_rows(std::vector<DataRow>(std::make_move_iterator(source.begin() + start),
                                           std::make_move_iterator(source.begin() + end))));
    }
    return out;
}

FrameSummary DataFrame::describe() const {
    FrameSummary summary;
    static const Value nil;
    for (const std::string& name : column_names_) {
        const int signed_p = get_column_index(name);
        if (signed_p < 0) continue;
        const size_t p = static_cast<size_t>(signed_p);
        // Straight from the rows: the same statistics as Column's, without copying the cells.
        const CellSummary s = summarize_cells([&](const auto& f) {
            for (const DataRow& row : rows_) f(p < row.size() ? row[p] : nil);
        });
        summary[name] = {
            {"count", static_cast<double>(rows_.size() - s.nulls)},
            {"max", s.max},
            {"mean", s.mean},
            {"min", s.min},
            {"nulls", static_cast<double>(s.nulls)},
            {"std", std::sqrt(s.variance)},
            {"sum", s.sum},
        };
    }
    return summary;
}

std::vector<double> DataFrame::to_matrix(const std::vector<std::string>& columns) const {
    const std::vector<std::string>& names = columns.empty() ? column_names_ : columns;
    const uint64_t n = rows_.size(), k = names.size();
    if (n > kMaxFrameTensorElements || k > kMaxFrameTensorElements ||
        (k != 0 && n > kMaxFrameTensorElements / k)) {
        throw std::invalid_argument(kFrameTensorTooLarge);
    }
    std::vector<int> positions;
    positions.reserve(k);
    for (const std::string& name : names) positions.push_back(get_column_index(name));
    std::vector<double> values;
    values.reserve(n * k);
    for (const DataRow& row : rows_) {
        for (int p : positions) {
            values.push_back(p >= 0 && static_cast<size_t>(p) < row.size() ? row[p].as_double()
                                                                           : 0.0);
        }
    }
    return values;
}

}  // namespace quorvel
