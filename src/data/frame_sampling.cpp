// Frame shuffles, splits, samples and batches, the column summary, and the
// columns of the tensor conversion (data/frame_matrix_fill.cpp fills it). The
// permutation is fixed step by step (MT19937, a multiply-and-reject bounded
// draw, single or paired swaps) so a seed gives the same order on every
// platform.
#include <cmath>
#include <random>
#include <stdexcept>

#include "data/data_frame.h"
#include "data/frame_matrix_fill.h"

namespace quorvel {

namespace {

// A draw in [0, m] for m < 2^32 - 1.
uint32_t uniform(std::mt19937& gen, uint32_t m) {
    // Needs m below 2^32 - 1: at that value r would wrap to 0 and the remainder below would divide
    // by zero.
    const uint32_t r = m + 1;
    uint64_t p = static_cast<uint64_t>(gen()) * r;
    uint32_t low = static_cast<uint32_t>(p);
    // t is 2^32 mod r, the number of draws to reject so that each result is equally likely; for r
    // = 6 it is 4. As t is below r, a low word of r or more passes without the costly division.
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
    // True from n = 65536 up, where the product of two bounds may not fit in 32 bits; each item
    // then takes its own draw.
    if (0xFFFFFFFFull / n < n) {
        for (uint64_t i = 1; i < n; ++i)
            std::swap(items[i], items[uniform(gen, static_cast<uint32_t>(i))]);
        return;
    }
    uint64_t i = 1;
    // Item 0 needs no swap, so an even n leaves an odd number of items. One single swap makes the
    // rest pair up, and items[i + 1] stays in range below.
    if (n % 2 == 0) {
        std::swap(items[1], items[uniform(gen, 1)]);
        i = 2;
    }
    while (i < n) {
        const uint64_t b1 = i + 2;
        // One draw serves two swaps: the quotient lies in [0, i] and the remainder in [0, i + 1].
        // With i = 2, x is in [0, 11]; x = 7 swaps item 2 with item 1 and leaves item 3 in place.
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

RowOrder DataFrame::permuted_rows(uint32_t seed) const {
    if (num_rows_ > kMaxFrameRows) {
        throw std::length_error("frame too large to shuffle");
    }
    // Permuting the positions swaps exactly as permuting the rows would.
    RowOrder order = all_rows();
    permute(order, seed);
    return order;
}

DataFrame DataFrame::shuffle(uint32_t seed) const {
    return gathered(permuted_rows(seed));
}

// The first frame takes the leading share of the permutation and the second the remainder, so each
// row lands in exactly one. Ten rows at 0.75 give 7.5, rounded to 8 and 2.
std::pair<DataFrame, DataFrame> DataFrame::split(double ratio, uint32_t seed) const {
    RowOrder order = permuted_rows(seed);
    // The cap keeps begin() + k within the order when the ratio is above 1.
    const uint64_t k = std::min<uint64_t>(rounded_share(order.size(), ratio), order.size());
    // Copied before the resize below drops these positions.
    const RowOrder rest(order.begin() + static_cast<std::ptrdiff_t>(k), order.end());
    order.resize(k);
    return {gathered(order), gathered(rest)};
}

DataFrame DataFrame::sample(uint64_t count, uint32_t seed) const {
    if (num_rows_ == 0) return gathered({});
    RowOrder order = permuted_rows(seed);
    // Without the minimum, a count above the row count would grow the order with zeros, repeating
    // row 0.
    order.resize(std::min<uint64_t>(count, order.size()));
    return gathered(order);
}

DataFrame DataFrame::sample_fraction(double fraction, uint32_t seed) const {
    if (num_rows_ == 0) return gathered({});
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    return sample(rounded_share(num_rows_, fraction), seed);
}

std::vector<DataFrame> DataFrame::batches(uint64_t size, bool shuffle) const {
    std::vector<DataFrame> out;
    // A size of 0 would never advance the loop below.
    if (size == 0 || num_rows_ == 0) return out;
    const RowOrder source = shuffle ? permuted_rows(kBatchShuffleSeed) : all_rows();
    const uint64_t n = source.size();
    // Stepping by what is left avoids overflow for a huge size and ends exactly at n: 10 rows by 4
    // give [0, 4), [4, 8) and [8, 10).
    for (uint64_t start = 0; start < n; start += std::min(size, n - start)) {
        const uint64_t end = start + std::min(size, n - start);
        out.push_back(gathered(RowOrder(source.begin() + static_cast<std::ptrdiff_t>(start),
                                        source.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return out;
}

FrameSummary DataFrame::describe() const {
    FrameSummary summary;
    for (const std::string& name : column_names_) {
        const int signed_p = get_column_index(name);
        if (signed_p < 0) continue;
        const size_t p = static_cast<size_t>(signed_p);
        const FrameColumn& column = *columns_[p];
        // Straight from the typed storage: the statistics of Column's, no cell copied.
        const CellSummary s = summarize_numbers([&](const auto& f) {
            for (uint64_t r = 0; r < num_rows_; ++r) {
                const bool missing = column.is_missing(r);
                // A missing cell passes 0.0 only as a filler beside its flag; its storage is not
                // read.
                f(missing, missing ? 0.0 : column.as_float(r));
            }
        });
        summary[name] = {
            {"count", static_cast<double>(num_rows_ - s.nulls)},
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

uint64_t DataFrame::matrix_width(const std::vector<std::string>& columns) const {
    const uint64_t n = num_rows_, k = columns.empty() ? column_names_.size() : columns.size();
    // Dividing tests n * k against the limit without computing a product that could overflow.
    if (n > kMaxFrameTensorElements || k > kMaxFrameTensorElements ||
        (k != 0 && n > kMaxFrameTensorElements / k)) {
        throw std::invalid_argument(kFrameTensorTooLarge);
    }
    return k;
}

template <typename T>
void DataFrame::fill_matrix(const std::vector<std::string>& columns, T* out) const {
    const std::vector<std::string>& names = columns.empty() ? column_names_ : columns;
    std::vector<MatrixColumn> sources;
    sources.reserve(names.size());
    for (const std::string& name : names) {
        const int p = get_column_index(name);
        // An unknown name still takes a slot, as a null column, so the width agrees with
        // matrix_width.
        sources.push_back(matrix_column(p < 0 ? nullptr : columns_[p].get()));
    }
    fill_number_matrix(sources, num_rows_, out);
}

// The template is defined in this source file, so callers elsewhere need the float version
// instantiated here; to_matrix below brings in the double one.
template void DataFrame::fill_matrix<float>(const std::vector<std::string>&, float*) const;

std::vector<double> DataFrame::to_matrix(const std::vector<std::string>& columns) const {
    // Must come first: it throws before an oversized product reaches the allocation.
    const uint64_t k = matrix_width(columns);
    std::vector<double> values(num_rows_ * k);
    fill_matrix(columns, values.data());
    return values;
}

}  // namespace quorvel
