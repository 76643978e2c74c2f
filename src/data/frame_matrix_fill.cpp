// The frame's number matrix, filled in blocks of 8 rows by a group of columns:
// each column's run of 8 numbers is read in order and converted, the block is
// transposed in registers, and whole row segments are written. Ordered: how a
// column is read, the plain blocks every machine runs (the lanes use them at the
// edges), the walk over tiles, bands and groups, then the AVX2 and AVX-512 lanes
// and the table of each CPU path's fill.
#include "data/frame_matrix_fill.h"

#include <algorithm>
#include <limits>

#include "platform/cpu_paths.h"
#include "runtime/value.h"

#ifdef QUORVEL_X86_PATHS
#define QUORVEL_MATRIX_X86_LANES 1
#include <immintrin.h>
#endif

namespace quorvel {

MatrixColumn matrix_column(const FrameColumn* column) {
    if (!column) return {};
    const std::vector<uint8_t>& missing = column->missing();
    const uint8_t* marks = missing.empty() ? nullptr : missing.data();
    switch (column->store()) {
        case FrameColumn::Store::Int:
            return {MatrixColumn::Form::Ints, column->ints().data(), marks};
        case FrameColumn::Store::Float:
            return {MatrixColumn::Form::Doubles, column->floats().data(), marks};
        case FrameColumn::Store::Bool:
            return {MatrixColumn::Form::Bools, column->bools().data(), marks};
        case FrameColumn::Store::String:
            return {MatrixColumn::Form::Zero, nullptr, marks};
        case FrameColumn::Store::Values:
            return {MatrixColumn::Form::Values, column->values().data(), nullptr};
        default:
            return {};
    }
}

namespace {

// A block is this many rows: one register of floats per column in AVX2.
constexpr uint64_t kBlockRows = 8;
// Rows per band: a band of a 512-column tile (512 KB of floats) stays in the
// second-level cache until every group has written its part of the rows.
constexpr uint64_t kBandRows = 256;
// Columns per tile, which bounds a band's bytes however wide the frame is.
constexpr uint64_t kTileColumns = 512;
// Columns per group of the plain blocks.
constexpr uint64_t kPlainGroup = 8;

// Full blocks of one group for rows [begin, end), a multiple of kBlockRows, of n.
template <typename T>
using GroupRun = void (*)(const MatrixColumn* group, uint64_t begin, uint64_t end, uint64_t n,
                          T* out, uint64_t k);

// What a missing cell gives, as a frame's to_array gives it.
template <typename T>
constexpr T kMissingNumber = std::numeric_limits<T>::quiet_NaN();

// One cell's number through its double; missing cells are NaN, the zero form 0.
template <typename T>
T cell_number(const MatrixColumn& column, uint64_t r) {
    if (column.missing && column.missing[r]) return kMissingNumber<T>;
    switch (column.form) {
        case MatrixColumn::Form::Doubles:
            return static_cast<T>(static_cast<const double*>(column.cells)[r]);
        case MatrixColumn::Form::Ints:
            return static_cast<T>(
                static_cast<double>(static_cast<const int64_t*>(column.cells)[r]));
        case MatrixColumn::Form::Bools:
            return static_cast<T>(flag_number(static_cast<const uint8_t*>(column.cells)[r] != 0));
        case MatrixColumn::Form::Values:
            return static_cast<T>(cell_tensor_number(static_cast<const Value*>(column.cells)[r]));
        default:
            return T(0);
    }
}

// Rows [r, r + count) of a column into `out`, one form's loop each.
template <typename T>
void column_run(const MatrixColumn& column, uint64_t r, uint64_t count, T* out) {
    switch (column.form) {
        case MatrixColumn::Form::Doubles: {
            const double* cells = static_cast<const double*>(column.cells) + r;
            for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<T>(cells[i]);
            break;
        }
        case MatrixColumn::Form::Ints: {
            const int64_t* cells = static_cast<const int64_t*>(column.cells) + r;
            for (uint64_t i = 0; i < count; ++i)
                out[i] = static_cast<T>(static_cast<double>(cells[i]));
            break;
        }
        case MatrixColumn::Form::Bools:
        case MatrixColumn::Form::Values:
            for (uint64_t i = 0; i < count; ++i) out[i] = cell_number<T>(column, r + i);
            return;
        default:
            std::fill_n(out, count, T(0));
            break;
    }
    if (column.missing) {
        for (uint64_t i = 0; i < count; ++i) {
            if (column.missing[r + i]) out[i] = kMissingNumber<T>;
        }
    }
}

// Rows [r, r + height) of `width` columns, at most G and kBlockRows, into `out`
// (rows k apart): read down each column, written along each row.
template <typename T, uint64_t G>
void plain_block(const MatrixColumn* group, uint64_t width, uint64_t r, uint64_t height, T* out,
                 uint64_t k) {
    T block[G][kBlockRows];
    for (uint64_t c = 0; c < width; ++c) column_run(group[c], r, height, block[c]);
    for (uint64_t i = 0; i < height; ++i) {
        for (uint64_t c = 0; c < width; ++c) out[i * k + c] = block[c][i];
    }
}

template <typename T>
void plain_run(const MatrixColumn* group, uint64_t begin, uint64_t end, uint64_t, T* out,
               uint64_t k) {
    for (uint64_t r = begin; r < end; r += kBlockRows)
        plain_block<T, kPlainGroup>(group, kPlainGroup, r, kBlockRows, out + (r - begin) * k, k);
}

// Tiles of columns, bands of rows, then groups of G columns down the band: full
// groups of full blocks go to `run`, the narrower last group and the band's
// last rows to the plain blocks.
template <typename T, uint64_t G>
void walk_groups(const std::vector<MatrixColumn>& columns, uint64_t n, T* out, GroupRun<T> run) {
    const uint64_t k = columns.size();
    for (uint64_t first = 0; first < k; first += kTileColumns) {
        const uint64_t tile_end = std::min(k, first + kTileColumns);
        for (uint64_t band = 0; band < n; band += kBandRows) {
            const uint64_t band_end = std::min(n, band + kBandRows);
            const uint64_t full_end = band + (band_end - band) / kBlockRows * kBlockRows;
            for (uint64_t c = first; c < tile_end; c += G) {
                const uint64_t width = std::min(G, tile_end - c);
                const MatrixColumn* group = columns.data() + c;
                if (width == G) {
                    run(group, band, full_end, n, out + band * k + c, k);
                } else {
                    for (uint64_t r = band; r < full_end; r += kBlockRows)
                        plain_block<T, G>(group, width, r, kBlockRows, out + r * k + c, k);
                }
                if (full_end < band_end)
                    plain_block<T, G>(group, width, full_end, band_end - full_end,
                                      out + full_end * k + c, k);
            }
        }
    }
}

#ifdef QUORVEL_MATRIX_X86_LANES

// How far ahead down each column the lanes ask for the next lines: the fill
// reads hundreds of columns side by side, more runs than the hardware follows.
constexpr uint64_t kPrefetchRows = 64;

template <typename Cell>
inline void prefetch_ahead(const Cell* cells, uint64_t r, uint64_t n) {
    if (r + kPrefetchRows < n)
        _mm_prefetch(reinterpret_cast<const char*>(cells + r + kPrefetchRows), _MM_HINT_T0);
}

// Whether every column of the group holds doubles and no missing cell, the common
// case, which the lanes read without looking at each column's form; `cells` gets
// the columns' numbers.
inline bool plain_doubles(const MatrixColumn* group, uint64_t width, const double** cells) {
    for (uint64_t c = 0; c < width; ++c) {
        if (group[c].form != MatrixColumn::Form::Doubles || group[c].missing) return false;
        cells[c] = static_cast<const double*>(group[c].cells);
    }
    return true;
}

// Eight rows of a column that the lanes do not convert, through the plain numbers.
QUORVEL_AVX2_TARGET inline __m256 plain_lane(const MatrixColumn& column, uint64_t r) {
    alignas(32) float numbers[kBlockRows];
    for (uint64_t i = 0; i < kBlockRows; ++i) numbers[i] = cell_number<float>(column, r + i);
    return _mm256_load_ps(numbers);
}

// ---- AVX2: blocks of 8 rows by 8 columns ---------------------------------------------------

// Eight doubles narrowed to floats, as the scalar conversion rounds them.
QUORVEL_AVX2_TARGET inline __m256 narrowed_avx2(const double* cells) {
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(cells + 4)),
                           _mm256_cvtpd_ps(_mm256_loadu_pd(cells)));
}

// Rows [r, r + 8) of a column: doubles in the lanes with missing cells blended to
// NaN, Ints, flags and cells through the plain numbers.
QUORVEL_AVX2_TARGET inline __m256 lane_avx2(const MatrixColumn& column, uint64_t r, uint64_t n) {
    if (column.form != MatrixColumn::Form::Doubles) {
        if (column.form == MatrixColumn::Form::Zero && !column.missing) return _mm256_setzero_ps();
        return plain_lane(column, r);
    }
    const double* cells = static_cast<const double*>(column.cells);
    prefetch_ahead(cells, r, n);
    __m256 numbers = narrowed_avx2(cells + r);
    if (column.missing) {
        const __m128i marks = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column.missing + r));
        const __m256i gone = _mm256_cvtepu8_epi32(marks);
        const __m256 keep = _mm256_castsi256_ps(_mm256_cmpeq_epi32(gone, _mm256_setzero_si256()));
        numbers = _mm256_blendv_ps(_mm256_set1_ps(kMissingNumber<float>), numbers, keep);
    }
    return numbers;
}

// Rows of eight columns, each register one column's eight rows, become eight
// row segments.
QUORVEL_AVX2_TARGET inline void store_transposed_avx2(const __m256 (&c)[8], float* out,
                                                      uint64_t k) {
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
    const __m256 t4 = _mm256_unpacklo_ps(c[4], c[5]), t5 = _mm256_unpackhi_ps(c[4], c[5]);
    const __m256 t6 = _mm256_unpacklo_ps(c[6], c[7]), t7 = _mm256_unpackhi_ps(c[6], c[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_storeu_ps(out + 0 * k, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(out + 1 * k, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(out + 2 * k, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(out + 3 * k, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(out + 4 * k, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(out + 5 * k, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(out + 6 * k, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(out + 7 * k, _mm256_permute2f128_ps(s3, s7, 0x31));
}

constexpr uint64_t kAvx2Group = 8;

template <typename Lane>
QUORVEL_AVX2_TARGET inline void blocks_avx2(uint64_t begin, uint64_t end, float* out, uint64_t k,
                                            Lane lane) {
    for (uint64_t r = begin; r < end; r += kBlockRows) {
        __m256 lanes[kAvx2Group];
        for (uint64_t c = 0; c < kAvx2Group; ++c) lanes[c] = lane(c, r);
        store_transposed_avx2(lanes, out + (r - begin) * k, k);
    }
}

QUORVEL_AVX2_TARGET void avx2_run(const MatrixColumn* group, uint64_t begin, uint64_t end,
                                  uint64_t n, float* out, uint64_t k) {
    const double* cells[kAvx2Group];
    if (plain_doubles(group, kAvx2Group, cells)) {
        return blocks_avx2(begin, end, out, k, [&](uint64_t c, uint64_t r) QUORVEL_AVX2_TARGET {
            prefetch_ahead(cells[c], r, n);
            return narrowed_avx2(cells[c] + r);
        });
    }
    blocks_avx2(begin, end, out, k, [&](uint64_t c, uint64_t r) QUORVEL_AVX2_TARGET {
        return lane_avx2(group[c], r, n);
    });
}

// ---- AVX-512: blocks of 8 rows by 16 columns -----------------------------------------------
// The compiler's own headers leave the unused parts of some intrinsics' results undefined on
// purpose, which it then reports as maybe uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Rows [r, r + 8) of a column: doubles and Ints in the lanes, missing cells left out
// of the load (NaN), flags and cells through the plain numbers.
QUORVEL_AVX512_TARGET inline __m256 lane_avx512(const MatrixColumn& column, uint64_t r,
                                                uint64_t n) {
    __mmask8 keep = 0xFF;
    if (column.missing) {
        const __m128i marks = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column.missing + r));
        keep = static_cast<__mmask8>(_mm_testn_epi8_mask(marks, marks));
    }
    switch (column.form) {
        case MatrixColumn::Form::Doubles: {
            const double* cells = static_cast<const double*>(column.cells);
            prefetch_ahead(cells, r, n);
            const __m512d missing = _mm512_set1_pd(kMissingNumber<double>);
            return _mm512_cvtpd_ps(_mm512_mask_loadu_pd(missing, keep, cells + r));
        }
        case MatrixColumn::Form::Ints: {
            const int64_t* cells = static_cast<const int64_t*>(column.cells);
            prefetch_ahead(cells, r, n);
            const __m512i ints = _mm512_maskz_loadu_epi64(keep, cells + r);
            const __m512d missing = _mm512_set1_pd(kMissingNumber<double>);
            return _mm512_cvtpd_ps(_mm512_mask_blend_pd(keep, missing, _mm512_cvtepi64_pd(ints)));
        }
        case MatrixColumn::Form::Bools:
        case MatrixColumn::Form::Values:
            return plain_lane(column, r);
        default:
            return column.missing ? plain_lane(column, r) : _mm256_setzero_ps();
    }
}

constexpr uint64_t kAvx512Group = 16;

// Register c holds columns c and c + 8 of the block; the 8 x 8 transposition runs
// in both halves at once, and each row joins its two halves into one segment.
template <typename Lane>
QUORVEL_AVX512_TARGET inline void blocks_avx512(uint64_t begin, uint64_t end, float* out,
                                                uint64_t k, Lane lane) {
    // s_i holds row i's columns 0-3 and 8-11 in its quarters 0 and 2, row i + 4's in 1 and 3,
    // s_(i+4) the same rows' columns 4-7 and 12-15.
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i high =
        _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (uint64_t r = begin; r < end; r += kBlockRows) {
        __m512 c[8];
        for (uint64_t i = 0; i < 8; ++i) {
            c[i] = _mm512_insertf32x8(_mm512_castps256_ps512(lane(i, r)), lane(i + 8, r), 1);
        }
        const __m512 t0 = _mm512_unpacklo_ps(c[0], c[1]), t1 = _mm512_unpackhi_ps(c[0], c[1]);
        const __m512 t2 = _mm512_unpacklo_ps(c[2], c[3]), t3 = _mm512_unpackhi_ps(c[2], c[3]);
        const __m512 t4 = _mm512_unpacklo_ps(c[4], c[5]), t5 = _mm512_unpackhi_ps(c[4], c[5]);
        const __m512 t6 = _mm512_unpacklo_ps(c[6], c[7]), t7 = _mm512_unpackhi_ps(c[6], c[7]);
        const __m512 s0 = _mm512_shuffle_ps(t0, t2, 0x44), s1 = _mm512_shuffle_ps(t0, t2, 0xEE);
        const __m512 s2 = _mm512_shuffle_ps(t1, t3, 0x44), s3 = _mm512_shuffle_ps(t1, t3, 0xEE);
        const __m512 s4 = _mm512_shuffle_ps(t4, t6, 0x44), s5 = _mm512_shuffle_ps(t4, t6, 0xEE);
        const __m512 s6 = _mm512_shuffle_ps(t5, t7, 0x44), s7 = _mm512_shuffle_ps(t5, t7, 0xEE);
        float* to = out + (r - begin) * k;
        _mm512_storeu_ps(to + 0 * k, _mm512_permutex2var_ps(s0, low, s4));
        _mm512_storeu_ps(to + 1 * k, _mm512_permutex2var_ps(s1, low, s5));
        _mm512_storeu_ps(to + 2 * k, _mm512_permutex2var_ps(s2, low, s6));
        _mm512_storeu_ps(to + 3 * k, _mm512_permutex2var_ps(s3, low, s7));
        _mm512_storeu_ps(to + 4 * k, _mm512_permutex2var_ps(s0, high, s4));
        _mm512_storeu_ps(to + 5 * k, _mm512_permutex2var_ps(s1, high, s5));
        _mm512_storeu_ps(to + 6 * k, _mm512_permutex2var_ps(s2, high, s6));
        _mm512_storeu_ps(to + 7 * k, _mm512_permutex2var_ps(s3, high, s7));
    }
}

QUORVEL_AVX512_TARGET void avx512_run(const MatrixColumn* group, uint64_t begin, uint64_t end,
                                      uint64_t n, float* out, uint64_t k) {
    const double* cells[kAvx512Group];
    if (plain_doubles(group, kAvx512Group, cells)) {
        return blocks_avx512(begin, end, out, k, [&](uint64_t c, uint64_t r) QUORVEL_AVX512_TARGET {
            prefetch_ahead(cells[c], r, n);
            return _mm512_cvtpd_ps(_mm512_loadu_pd(cells[c] + r));
        });
    }
    blocks_avx512(begin, end, out, k, [&](uint64_t c, uint64_t r) QUORVEL_AVX512_TARGET {
        return lane_avx512(group[c], r, n);
    });
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace

namespace {
using FloatFill = void (*)(const std::vector<MatrixColumn>&, uint64_t, float*);

void fill_generic(const std::vector<MatrixColumn>& columns, uint64_t n, float* out) {
    walk_groups<float, kPlainGroup>(columns, n, out, plain_run<float>);
}
#ifdef QUORVEL_MATRIX_X86_LANES
void fill_avx2(const std::vector<MatrixColumn>& columns, uint64_t n, float* out) {
    walk_groups<float, kAvx2Group>(columns, n, out, avx2_run);
}
void fill_avx512(const std::vector<MatrixColumn>& columns, uint64_t n, float* out) {
    walk_groups<float, kAvx512Group>(columns, n, out, avx512_run);
}
#else
constexpr FloatFill fill_avx2 = fill_generic;
constexpr FloatFill fill_avx512 = fill_generic;
#endif

// In the order of the paths' list.
constexpr FloatFill kFloatFills[] = {
#define QUORVEL_FILL_ENTRY(path) fill_##path,
    QUORVEL_CPU_PATHS(QUORVEL_FILL_ENTRY)
#undef QUORVEL_FILL_ENTRY
};
}  // namespace

void fill_number_matrix(const std::vector<MatrixColumn>& columns, uint64_t n, float* out,
                        CpuPath path) {
    path_entry(kFloatFills, path)(columns, n, out);
}

void fill_number_matrix(const std::vector<MatrixColumn>& columns, uint64_t n, double* out) {
    walk_groups<double, kPlainGroup>(columns, n, out, plain_run<double>);
}

}  // namespace quorvel
