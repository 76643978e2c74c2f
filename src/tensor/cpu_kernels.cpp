// CPU loops: block conversions first, then the element-wise, reduction and softmax loops over
// blocks of doubles, then the matrix product (packing, the two micro-kernels, the blocking).
#include "tensor/cpu_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvel::cpu_kernels {

// ---- conversions -------------------------------------------------------------------------

namespace {
template <typename T>
void load_as(const void* data, size_t offset, size_t count, double* out) {
    const T* src = static_cast<const T*>(data) + offset;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(src[i]);
}
}  // namespace

void load(const void* data, DType dtype, size_t offset, size_t count, double* out) {
    if (!data) {
        std::fill_n(out, count, 0.0);
        return;
    }
    switch (dtype) {
        case DType::Float32:
            load_as<float>(data, offset, count, out);
            return;
        case DType::Float64:
            load_as<double>(data, offset, count, out);
            return;
        case DType::Int32:
            load_as<int32_t>(data, offset, count, out);
            return;
        case DType::Int64:
            load_as<int64_t>(data, offset, count, out);
            return;
    }
    std::fill_n(out, count, 0.0);
}

void store(void* data, DType dtype, size_t offset, size_t count, const double* in) {
    if (!data) return;
    switch (dtype) {
        case DType::Float32: {
            float* dst = static_cast<float*>(data) + offset;
            for (size_t i = 0; i < count; ++i) dst[i] = static_cast<float>(in[i]);
            return;
        }
        case DType::Float64:
            std::memcpy(static_cast<double*>(data) + offset, in, count * 8);
            return;
        case DType::Int32: {
            int32_t* dst = static_cast<int32_t*>(data) + offset;
            for (size_t i = 0; i < count; ++i) dst[i] = saturate_to_int32(in[i]);
            return;
        }
        case DType::Int64: {
            int64_t* dst = static_cast<int64_t*>(data) + offset;
            for (size_t i = 0; i < count; ++i) dst[i] = saturate_to_int64(in[i]);
            return;
        }
    }
}

// ---- element-wise ------------------------------------------------------------------------

namespace {
void load_operand(const Operand& operand, size_t done, size_t count, double* out) {
    if (operand.repeat) {
        const double value =
            operand.data ? read_element(operand.data, operand.dtype, operand.offset) : 0.0;
        std::fill_n(out, count, value);
    } else {
        load(operand.data, operand.dtype, operand.offset + done, count, out);
    }
}

void apply_binary(BinaryOp op, double* x, const double* y, size_t n) {
    switch (op) {
        case BinaryOp::Add:
            for (size_t i = 0; i < n; ++i) x[i] += y[i];
            return;
        case BinaryOp::Sub:
            for (size_t i = 0; i < n; ++i) x[i] -= y[i];
            return;
        case BinaryOp::Mul:
            for (size_t i = 0; i < n; ++i) x[i] *= y[i];
            return;
        case BinaryOp::Div:
            // The divisor is replaced before dividing so the loop has no branch to vectorise.
            for (size_t i = 0; i < n; ++i) {
                const bool zero = y[i] == 0.0;
                const double q = x[i] / (zero ? 1.0 : y[i]);
                x[i] = zero ? 0.0 : q;
            }
            return;
    }
}
}  // namespace

void binary(BinaryOp op, Operand a, Operand b, void* out, DType out_dtype, size_t out_offset,
            size_t count) {
    double x[kBlock];
    double y[kBlock];
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        load_operand(a, done, n, x);
        load_operand(b, done, n, y);
        apply_binary(op, x, y, n);
        store(out, out_dtype, out_offset + done, n, x);
    }
}

namespace {
void apply_unary(UnaryOp op, double p, double q, double* x, size_t n) {
    switch (op) {
        case UnaryOp::ScalarAdd:
            for (size_t i = 0; i < n; ++i) x[i] = p + x[i];
            return;
        case UnaryOp::ScalarMul:
            for (size_t i = 0; i < n; ++i) x[i] *= p;
            return;
        case UnaryOp::Pow:
            for (size_t i = 0; i < n; ++i) x[i] = std::pow(x[i], p);
            return;
        case UnaryOp::Exp:
            for (size_t i = 0; i < n; ++i) x[i] = std::exp(x[i]);
            return;
        case UnaryOp::Log:
            // A NaN element fails the comparison and takes the floor.
            for (size_t i = 0; i < n; ++i) x[i] = std::log(x[i] > p ? x[i] : p);
            return;
        case UnaryOp::Relu:
            for (size_t i = 0; i < n; ++i) x[i] = x[i] > 0.0 ? x[i] : 0.0;
            return;
        case UnaryOp::Sigmoid:
            for (size_t i = 0; i < n; ++i) x[i] = 1.0 / (std::exp(-x[i]) + 1.0);
            return;
        case UnaryOp::Tanh:
            for (size_t i = 0; i < n; ++i) x[i] = std::tanh(x[i]);
            return;
        case UnaryOp::Abs:
            for (size_t i = 0; i < n; ++i) x[i] = std::fabs(x[i]);
            return;
        case UnaryOp::Clamp:
            for (size_t i = 0; i < n; ++i) {
                const double v = x[i] < p ? p : x[i];
                x[i] = q < v ? q : v;
            }
            return;
    }
}
}  // namespace

void unary(UnaryOp op, double p, double q, const void* in, DType in_dtype, void* out,
           DType out_dtype, size_t count) {
    double x[kBlock];
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        load(in, in_dtype, done, n, x);
        apply_unary(op, p, q, x, n);
        store(out, out_dtype, done, n, x);
    }
}

// ---- reductions --------------------------------------------------------------------------

namespace {
// Independent partial sums let the additions overlap; eight cover the adder's latency.
constexpr size_t kSumLanes = 8;

double block_sum(const double* x, size_t n) {
    double lanes[kSumLanes] = {};
    size_t i = 0;
    for (; i + kSumLanes <= n; i += kSumLanes) {
        for (size_t l = 0; l < kSumLanes; ++l) lanes[l] += x[i + l];
    }
    double total = 0.0;
    for (; i < n; ++i) total += x[i];
    for (size_t l = 0; l < kSumLanes; ++l) total += lanes[l];
    return total;
}
}  // namespace

double sum(const void* data, DType dtype, size_t offset, size_t count) {
    double x[kBlock];
    double total = 0.0;
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        load(data, dtype, offset + done, n, x);
        total += block_sum(x, n);
    }
    return total;
}

void column_sums(const void* data, DType dtype, size_t rows, size_t cols, double* out) {
    std::fill_n(out, cols, 0.0);
    double x[kBlock];
    for (size_t i = 0; i < rows; ++i) {
        for (size_t done = 0; done < cols; done += kBlock) {
            const size_t n = std::min(kBlock, cols - done);
            load(data, dtype, i * cols + done, n, x);
            for (size_t j = 0; j < n; ++j) out[done + j] += x[j];
        }
    }
}

namespace {
// Floor of a softmax row's total, so that no row divides by zero.
constexpr double kSoftmaxFloor = 1e-12;
}  // namespace

void softmax_rows(const void* data, DType dtype, size_t rows, size_t cols, void* out,
                  DType out_dtype) {
    if (cols == 0) return;
    std::vector<double> row(cols);
    for (size_t i = 0; i < rows; ++i) {
        load(data, dtype, i * cols, cols, row.data());
        double mx = row[0];
        for (size_t j = 1; j < cols; ++j) mx = row[j] > mx ? row[j] : mx;
        for (size_t j = 0; j < cols; ++j) row[j] = std::exp(row[j] - mx);
        const double total = std::max(block_sum(row.data(), cols), kSoftmaxFloor);
        for (size_t j = 0; j < cols; ++j) row[j] /= total;
        store(out, out_dtype, i * cols, cols, row.data());
    }
}

// ---- matrix product ----------------------------------------------------------------------

namespace {
// Register tile of the micro-kernel: 6 rows by 8 columns of C in twelve 4-wide registers.
constexpr size_t kMR = 6;
constexpr size_t kNR = 8;
// Cache blocking: a packed kKC x kNR sliver of B stays in L1, a kMC x kKC block of A in L2,
// and a kKC x kNC panel of B in the last-level cache.
constexpr size_t kKC = 256;
constexpr size_t kMC = 96;
constexpr size_t kNC = 2048;

// Rows i0.. of A's columns p0..p0+kc, in slivers of kMR rows, zero-padded.
void pack_a(const double* a, size_t lda, size_t rows, size_t kc, double* packed) {
    for (size_t ir = 0; ir < rows; ir += kMR) {
        const size_t mr = std::min(kMR, rows - ir);
        for (size_t p = 0; p < kc; ++p) {
            for (size_t i = 0; i < kMR; ++i) {
                *packed++ = i < mr ? a[(ir + i) * lda + p] : 0.0;
            }
        }
    }
}

// Rows of B's panel, in slivers of kNR columns, zero-padded.
void pack_b(const double* b, size_t ldb, size_t kc, size_t cols, double* packed) {
    for (size_t jr = 0; jr < cols; jr += kNR) {
        const size_t nr = std::min(kNR, cols - jr);
        for (size_t p = 0; p < kc; ++p) {
            const double* row = b + p * ldb + jr;
            for (size_t j = 0; j < kNR; ++j) *packed++ = j < nr ? row[j] : 0.0;
        }
    }
}

// Adds the valid mr x nr corner of a full tile to C.
void add_tile(const double* tile, double* c, size_t ldc, size_t mr, size_t nr) {
    for (size_t i = 0; i < mr; ++i) {
        for (size_t j = 0; j < nr; ++j) c[i * ldc + j] += tile[i * kNR + j];
    }
}

void micro_kernel_generic(size_t kc, const double* a, const double* b, double* c, size_t ldc,
                          size_t mr, size_t nr) {
    double tile[kMR * kNR] = {};
    for (size_t p = 0; p < kc; ++p, a += kMR, b += kNR) {
        for (size_t i = 0; i < kMR; ++i) {
            for (size_t j = 0; j < kNR; ++j) tile[i * kNR + j] += a[i] * b[j];
        }
    }
    add_tile(tile, c, ldc, mr, nr);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void micro_kernel_avx2(size_t kc, const double* a,
                                                           const double* b, double* c, size_t ldc,
                                                           size_t mr, size_t nr) {
    __m256d acc[kMR][2];
    for (size_t i = 0; i < kMR; ++i) acc[i][0] = acc[i][1] = _mm256_setzero_pd();
    for (size_t p = 0; p < kc; ++p, a += kMR, b += kNR) {
        const __m256d b0 = _mm256_loadu_pd(b);
        const __m256d b1 = _mm256_loadu_pd(b + 4);
        for (size_t i = 0; i < kMR; ++i) {
            const __m256d ai = _mm256_broadcast_sd(a + i);
            acc[i][0] = _mm256_fmadd_pd(ai, b0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_pd(ai, b1, acc[i][1]);
        }
    }
    if (mr == kMR && nr == kNR) {
        for (size_t i = 0; i < kMR; ++i) {
            double* row = c + i * ldc;
            _mm256_storeu_pd(row, _mm256_add_pd(_mm256_loadu_pd(row), acc[i][0]));
            _mm256_storeu_pd(row + 4, _mm256_add_pd(_mm256_loadu_pd(row + 4), acc[i][1]));
        }
        return;
    }
    double tile[kMR * kNR];
    for (size_t i = 0; i < kMR; ++i) {
        _mm256_storeu_pd(tile + i * kNR, acc[i][0]);
        _mm256_storeu_pd(tile + i * kNR + 4, acc[i][1]);
    }
    add_tile(tile, c, ldc, mr, nr);
}
#endif

using MicroKernel = void (*)(size_t, const double*, const double*, double*, size_t, size_t, size_t);

MicroKernel choose_micro_kernel() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return micro_kernel_avx2;
#endif
    return micro_kernel_generic;
}
}  // namespace

void gemm(size_t m, size_t k, size_t n, const double* a, const double* b, double* c) {
    std::fill_n(c, m * n, 0.0);
    if (m == 0 || n == 0 || k == 0) return;
    static const MicroKernel kernel = choose_micro_kernel();
    const size_t round_m = (std::min(m, kMC) + kMR - 1) / kMR * kMR;
    const size_t round_n = (std::min(n, kNC) + kNR - 1) / kNR * kNR;
    std::vector<double> packed_a(round_m * std::min(k, kKC));
    std::vector<double> packed_b(std::min(k, kKC) * round_n);
    for (size_t jc = 0; jc < n; jc += kNC) {
        const size_t nc = std::min(kNC, n - jc);
        for (size_t pc = 0; pc < k; pc += kKC) {
            const size_t kc = std::min(kKC, k - pc);
            pack_b(b + pc * n + jc, n, kc, nc, packed_b.data());
            for (size_t ic = 0; ic < m; ic += kMC) {
                const size_t mc = std::min(kMC, m - ic);
                pack_a(a + ic * k + pc, k, mc, kc, packed_a.data());
                for (size_t jr = 0; jr < nc; jr += kNR) {
                    const double* bp = packed_b.data() + jr * kc;
                    for (size_t ir = 0; ir < mc; ir += kMR) {
                        kernel(kc, packed_a.data() + ir * kc, bp, c + (ic + ir) * n + jc + jr, n,
                               std::min(kMR, mc - ir), std::min(kNR, nc - jr));
                    }
                }
            }
        }
    }
}

}  // namespace quorvel::cpu_kernels
