// CPU loops: the one NaN and block conversions first, then the element-wise, reduction and softmax
// loops over blocks of doubles, then the matrix product (packing, the micro-kernels, the blocking),
// and last the table of each path's kernels. Every loop that vectorises is compiled once per CPU
// path from one body; the paths differ in speed only, never in bits, so no product or sum is
// fused unless its rounding is the same unfused.
#include "tensor/cpu_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// name_generic, name_avx2 and name_avx512 of one signature, each compiling name_body (always
// inlined, with what it calls) for its path; the _BY_WIDTH form gives the body the width of the
// path's vector registers in bytes.
#define QV_PATH_KERNEL(ret, name, params, args)                               \
    __attribute__((flatten)) ret name##_generic params {                      \
        return name##_body args;                                              \
    }                                                                         \
    QUORVEL_AVX2_TARGET __attribute__((flatten)) ret name##_avx2 params {     \
        return name##_body args;                                              \
    }                                                                         \
    QUORVEL_AVX512_TARGET __attribute__((flatten)) ret name##_avx512 params { \
        return name##_body args;                                              \
    }
#define QV_PATH_KERNEL_BY_WIDTH(ret, name, params, args)                      \
    __attribute__((flatten)) ret name##_generic params {                      \
        return name##_body<16> args;                                          \
    }                                                                         \
    QUORVEL_AVX2_TARGET __attribute__((flatten)) ret name##_avx2 params {     \
        return name##_body<32> args;                                          \
    }                                                                         \
    QUORVEL_AVX512_TARGET __attribute__((flatten)) ret name##_avx512 params { \
        return name##_body<64> args;                                          \
    }
#define QV_BODY __attribute__((always_inline)) inline

namespace quorvel::cpu_kernels {

namespace {
// One mr x nr tile of packed A times packed B, each element from zero, written into the
// doubles at `c` (rows ldc apart), or added to them when `accumulate` is set.
// The packers of whole slivers of float and double operands that a tile's path has.
enum class Packers { plain, avx2, avx512 };
using TileKernel = void (*)(size_t kc, const double* a, const double* b, double* c, size_t ldc,
                            bool accumulate);
struct MicroKernel {
    TileKernel exact_products;    // for float operands, whose products double holds exactly
    TileKernel rounded_products;  // for the others
    size_t mr;
    size_t nr;
    Packers packers;
};

// The kernels of one CPU path; the table of them follows the kernels at the end of the file.
struct PathKernels {
    void (*load)(const void*, DType, size_t, size_t, double*);
    void (*store)(void*, DType, size_t, size_t, const double*);
    void (*apply_binary)(BinaryOp, double*, const double*, size_t);
    void (*fused_float[4])(const float*, const float*, float*, size_t);  // by BinaryOp
    void (*apply_unary)(UnaryOp, double, double, double*, size_t);
    void (*block_exp)(double*, size_t);
    void (*block_sigmoid)(double*, size_t);
    void (*block_tanh)(double*, size_t);
    double (*block_sum)(const double*, size_t);
    void (*add_into)(double*, const double*, size_t);
    double (*float_extreme)(const float*, size_t, bool);
    double (*double_extreme)(const double*, size_t, bool);
    void (*softmax_row)(double*, size_t, bool);
    void (*transpose_words32)(const uint32_t*, size_t, size_t, uint32_t*);
    MicroKernel product;
};
const PathKernels& path_kernels(CpuPath path);
}  // namespace

// ---- NaN ---------------------------------------------------------------------------------

namespace {
// Of two NaN operands an addition or a product gives either one, as the compiler orders the
// operands, and it orders them differently in a path's vector body and in its scalar tail;
// so every NaN that the arithmetic writes is this one, the quiet NaN with its sign clear (of
// either width, the one widening to the other). A float result is narrowed first and tested
// after, so that no conversion waits on the test and the loops stay vector blends.
template <typename T>
inline T one_nan(T x) {
    return x != x ? std::numeric_limits<T>::quiet_NaN() : x;
}
}  // namespace

// ---- conversions -------------------------------------------------------------------------

namespace {
template <typename T>
QV_BODY void load_as(const void* data, size_t offset, size_t count, double* out) {
    const T* src = static_cast<const T*>(data) + offset;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(src[i]);
}

QV_BODY void load_body(const void* data, DType dtype, size_t offset, size_t count, double* out) {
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

QV_BODY void store_body(void* data, DType dtype, size_t offset, size_t count, const double* in) {
    // An empty GPU tensor still has a buffer, while an empty block of values may have none.
    if (!data || count == 0) return;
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
QV_PATH_KERNEL(void, load,
               (const void* data, DType dtype, size_t offset, size_t count, double* out),
               (data, dtype, offset, count, out))
QV_PATH_KERNEL(void, store,
               (void* data, DType dtype, size_t offset, size_t count, const double* in),
               (data, dtype, offset, count, in))
}  // namespace

// ---- element-wise ------------------------------------------------------------------------

namespace {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")  // the selects of the one NaN may become vector blends
#endif
QV_BODY void apply_binary_body(BinaryOp op, double* x, const double* y, size_t n) {
    switch (op) {
        case BinaryOp::Add:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(x[i] + y[i]);
            return;
        case BinaryOp::Sub:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(x[i] - y[i]);
            return;
        case BinaryOp::Mul:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(x[i] * y[i]);
            return;
        case BinaryOp::Div:
            // The divisor is replaced before dividing so the loop has no branch to vectorise.
            for (size_t i = 0; i < n; ++i) {
                const bool zero = y[i] == 0.0;
                const double q = x[i] / (zero ? 1.0 : y[i]);
                x[i] = zero ? 0.0 : one_nan(q);
            }
            return;
    }
}
QV_PATH_KERNEL(void, apply_binary, (BinaryOp op, double* x, const double* y, size_t n),
               (op, x, y, n))

// One pass for three float32 runs: the same conversions through double as the block path,
// without the round trips through the blocks.
#define QV_FUSED_FLOAT(name, expression)                                               \
    QV_BODY void name##_body(const float* a, const float* b, float* out, size_t n) {   \
        for (size_t i = 0; i < n; ++i) {                                               \
            const double x = a[i], y = b[i];                                           \
            out[i] = one_nan(static_cast<float>(expression));                          \
        }                                                                              \
    }                                                                                  \
    QV_PATH_KERNEL(void, name, (const float* a, const float* b, float* out, size_t n), \
                   (a, b, out, n))
QV_FUSED_FLOAT(fused_add, x + y)
QV_FUSED_FLOAT(fused_sub, x - y)
QV_FUSED_FLOAT(fused_mul, x* y)
QV_FUSED_FLOAT(fused_div, y == 0.0 ? 0.0 : x / (y == 0.0 ? 1.0 : y))
#undef QV_FUSED_FLOAT
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

void load_operand(const PathKernels& k, const Operand& operand, size_t done, size_t count,
                  double* out) {
    if (operand.repeat) {
        const double value =
            operand.data ? read_element(operand.data, operand.dtype, operand.offset) : 0.0;
        std::fill_n(out, count, value);
    } else {
        k.load(operand.data, operand.dtype, operand.offset + done, count, out);
    }
}

bool try_fused_float(const PathKernels& k, BinaryOp op, const Operand& a, const Operand& b,
                     void* out, DType out_dtype, size_t out_offset, size_t count) {
    if (a.repeat || b.repeat || !a.data || !b.data || !out || a.dtype != DType::Float32 ||
        b.dtype != DType::Float32 || out_dtype != DType::Float32) {
        return false;
    }
    k.fused_float[static_cast<size_t>(op)](static_cast<const float*>(a.data) + a.offset,
                                           static_cast<const float*>(b.data) + b.offset,
                                           static_cast<float*>(out) + out_offset, count);
    return true;
}
}  // namespace

void load(const void* data, DType dtype, size_t offset, size_t count, double* out, CpuPath path) {
    path_kernels(path).load(data, dtype, offset, count, out);
}

void store(void* data, DType dtype, size_t offset, size_t count, const double* in, CpuPath path) {
    path_kernels(path).store(data, dtype, offset, count, in);
}

void binary(BinaryOp op, Operand a, Operand b, void* out, DType out_dtype, size_t out_offset,
            size_t count, CpuPath path) {
    const PathKernels& k = path_kernels(path);
    if (try_fused_float(k, op, a, b, out, out_dtype, out_offset, count)) return;
    double x[kBlock];
    double y[kBlock];
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        load_operand(k, a, done, n, x);
        load_operand(k, b, done, n, y);
        k.apply_binary(op, x, y, n);
        k.store(out, out_dtype, out_offset + done, n, x);
    }
}

namespace {
// ---- exponentials for float results ------------------------------------------------------
// e^x, e^x - 1 and what is built on them, in double to within a few units in the last place,
// without branches so that the loops over them vectorise. A float result rounds them exactly
// as it rounds the C library's values (they differ by far less than a float's last place
// except in the rarest ties). Arguments beyond kFastExpBound, and NaN, go to the C library.
constexpr double kFastExpBound = 708.0;
// Floating-point exceptions are never looked at, so the selects below may be computed as
// vector blends instead of branches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")
#endif
// Beyond this magnitude tanh is 1 to double precision, and so is the quotient that computes it.
constexpr double kTanhSaturation = 20.0;

inline double bits_to_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline uint64_t double_to_bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// x = k ln2 + r with |r| <= ln2 / 2, for |x| <= kFastExpBound: r and 2^k.
struct Reduced {
    double r;
    double scale;
};
inline Reduced reduce_by_ln2(double x) {
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer in the low bits
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // exact times any k used here
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const double shifted = x * kLog2e + kShifter;
    const double kd = shifted - kShifter;
    const int64_t k = static_cast<int64_t>(double_to_bits(shifted) - double_to_bits(kShifter));
    const double r = (x - kd * kLn2Hi) - kd * kLn2Lo;
    return {r, bits_to_double(static_cast<uint64_t>(k + 1023) << 52)};
}

// Terms of the series of e^r - 1 that the exponentials sum: up to r^12 / 12!, below 2e-16 of
// the sum for |r| <= ln2 / 2.
constexpr int kExpm1Terms = 12;

// 1/n! for n = 0 to kExpm1Terms.
struct InverseFactorials {
    double value[kExpm1Terms + 1];
    constexpr InverseFactorials() : value() {
        double factorial = 1.0;
        for (int n = 0; n <= kExpm1Terms; ++n) {
            if (n > 0) factorial *= n;
            value[n] = 1.0 / factorial;
        }
    }
};
constexpr InverseFactorials kInverseFactorials;

// e^r - 1 for |r| <= ln2 / 2, as r + r^2 (1/2! + r/3! + ...), which keeps small values exact.
// The series is summed in Estrin's order: pairs of terms, then pairs of pairs by r^2, r^4 and
// r^8, so its steps wait on each other four deep instead of eleven, and the vector loops
// around it are bound by the adders rather than by one long chain.
inline double reduced_expm1(double r) {
    static_assert(kExpm1Terms == 12, "the pairs below sum the terms from r^2 / 2! to r^12 / 12!");
    const double* c = kInverseFactorials.value + 2;  // c[k] multiplies r^(k + 2)
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double p0 = c[0] + c[1] * r, p1 = c[2] + c[3] * r, p2 = c[4] + c[5] * r;
    const double p3 = c[6] + c[7] * r, p4 = c[8] + c[9] * r;
    const double q0 = p0 + p1 * r2, q1 = p2 + p3 * r2, q2 = p4 + c[10] * r2;
    const double q = (q0 + q1 * r4) + q2 * r8;
    return r + r2 * q;
}

// e^x for |x| <= kFastExpBound: 1 + (e^r - 1), times 2^k.
inline double fast_exp(double x) {
    const auto [r, scale] = reduce_by_ln2(x);
    return (1.0 + reduced_expm1(r)) * scale;
}

inline double clamped(double x, double bound) {
    return x < -bound ? -bound : (x > bound ? bound : x);
}

QV_BODY void block_exp_body(double* x, size_t n) {
    double y[kBlock];
    for (size_t i = 0; i < n; ++i) y[i] = fast_exp(clamped(x[i], kFastExpBound));
    for (size_t i = 0; i < n; ++i)
        x[i] = one_nan(std::fabs(x[i]) <= kFastExpBound ? y[i] : std::exp(x[i]));
}

QV_BODY void block_sigmoid_body(double* x, size_t n) {
    double y[kBlock];
    for (size_t i = 0; i < n; ++i) y[i] = 1.0 / (fast_exp(clamped(-x[i], kFastExpBound)) + 1.0);
    for (size_t i = 0; i < n; ++i) {
        x[i] = one_nan(std::fabs(x[i]) <= kFastExpBound ? y[i] : 1.0 / (std::exp(-x[i]) + 1.0));
    }
}

// tanh |x| = e / (e + 2) with e = e^{2|x|} - 1 = 2^k (e^r - 1) + (2^k - 1) for
// 2|x| = k ln2 + r: one series for every argument, and one division. From the saturation on
// the quotient is 1 exactly, so the clamp alone keeps large and infinite arguments in range;
// the quotient is never negative, so x's sign bit is simply set on it.
QV_BODY void block_tanh_body(double* x, size_t n) {
    constexpr uint64_t kSignBit = uint64_t{1} << 63;
    for (size_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        const double twice = 2.0 * a;
        const auto [r, scale] =
            reduce_by_ln2(twice < 2.0 * kTanhSaturation ? twice : 2.0 * kTanhSaturation);
        const double e = scale * reduced_expm1(r) + (scale - 1.0);
        const double t = e / (e + 2.0);
        const double signed_t =
            bits_to_double(double_to_bits(t) | (double_to_bits(x[i]) & kSignBit));
        x[i] = one_nan(x[i] != x[i] ? x[i] : signed_t);
    }
}
QV_PATH_KERNEL(void, block_exp, (double* x, size_t n), (x, n))
QV_PATH_KERNEL(void, block_sigmoid, (double* x, size_t n), (x, n))
QV_PATH_KERNEL(void, block_tanh, (double* x, size_t n), (x, n))

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// Whether a block of this map is computed through the exponentials above: for float results.
bool fast_float_map(UnaryOp op, DType out_dtype) {
    return out_dtype == DType::Float32 &&
           (op == UnaryOp::Exp || op == UnaryOp::Sigmoid || op == UnaryOp::Tanh);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")  // the selects of the one NaN may become vector blends
#endif
QV_BODY void apply_unary_body(UnaryOp op, double p, double q, double* x, size_t n) {
    switch (op) {
        case UnaryOp::ScalarAdd:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(p + x[i]);
            return;
        case UnaryOp::ScalarMul:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(x[i] * p);
            return;
        case UnaryOp::Pow:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(std::pow(x[i], p));
            return;
        case UnaryOp::Exp:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(std::exp(x[i]));
            return;
        case UnaryOp::Log:
            // A NaN element fails the comparison and takes the floor.
            for (size_t i = 0; i < n; ++i) x[i] = std::log(x[i] > p ? x[i] : p);
            return;
        case UnaryOp::Relu:
            for (size_t i = 0; i < n; ++i) x[i] = x[i] > 0.0 ? x[i] : 0.0;
            return;
        case UnaryOp::Sigmoid:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(1.0 / (std::exp(-x[i]) + 1.0));
            return;
        case UnaryOp::Tanh:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(std::tanh(x[i]));
            return;
        case UnaryOp::Abs:
            for (size_t i = 0; i < n; ++i) x[i] = one_nan(std::fabs(x[i]));
            return;
        case UnaryOp::Clamp:
            for (size_t i = 0; i < n; ++i) {
                const double v = x[i] < p ? p : x[i];
                x[i] = one_nan(q < v ? q : v);
            }
            return;
    }
}
QV_PATH_KERNEL(void, apply_unary, (UnaryOp op, double p, double q, double* x, size_t n),
               (op, p, q, x, n))
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

void apply_fast_float_map(const PathKernels& k, UnaryOp op, double* x, size_t n) {
    if (op == UnaryOp::Exp) {
        k.block_exp(x, n);
    } else if (op == UnaryOp::Sigmoid) {
        k.block_sigmoid(x, n);
    } else {
        k.block_tanh(x, n);
    }
}
}  // namespace

void unary(UnaryOp op, double p, double q, const void* in, DType in_dtype, void* out,
           DType out_dtype, size_t count, CpuPath path) {
    const PathKernels& k = path_kernels(path);
    double x[kBlock];
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        k.load(in, in_dtype, done, n, x);
        if (fast_float_map(op, out_dtype)) {
            apply_fast_float_map(k, op, x, n);
        } else {
            k.apply_unary(op, p, q, x, n);
        }
        k.store(out, out_dtype, done, n, x);
    }
}

// ---- reductions --------------------------------------------------------------------------

namespace {
// Independent partial sums let the additions overlap; eight cover the adder's latency.
constexpr size_t kSumLanes = 8;

QV_BODY double block_sum_body(const double* x, size_t n) {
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
QV_PATH_KERNEL(double, block_sum, (const double* x, size_t n), (x, n))
}  // namespace

double sum(const void* data, DType dtype, size_t offset, size_t count, CpuPath path) {
    const PathKernels& k = path_kernels(path);
    double x[kBlock];
    double total = 0.0;
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        k.load(data, dtype, offset + done, n, x);
        total += k.block_sum(x, n);
    }
    return one_nan(total);
}

namespace {
// Running extremes kept side by side, each a vector register of the path, so that the
// comparisons of one step do not wait on those of the last.
constexpr size_t kExtremeRegisters = 4;

template <typename T>
double sequential_extreme(const T* p, size_t count, bool largest) {
    T best = p[0];
    for (size_t i = 1; i < count; ++i) {
        if (largest ? p[i] > best : p[i] < best) best = p[i];
    }
    return static_cast<double>(best);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")  // the comparisons may become vector blends
#endif

// The same answer in lanes: NaN never enters a lane, and the lanes meet by the same rule. Only
// the sign of a zero answer can depend on which equal element came first, so a zero answer is
// taken from the sequential walk. kBytes is the width of the path's vector registers.
template <typename T, size_t kBytes>
QV_BODY double lane_extreme(const T* p, size_t count, bool largest) {
    typedef T Lanes __attribute__((vector_size(kBytes)));
    constexpr size_t kLanes = kBytes / sizeof(T);
    constexpr size_t kStep = kLanes * kExtremeRegisters;
    const T first = p[0];
    if (first != first || count < 2 * kStep) return sequential_extreme(p, count, largest);
    Lanes best_lanes[kExtremeRegisters];
    for (Lanes& lanes : best_lanes) lanes = Lanes{} + first;
    const size_t whole = count / kStep * kStep;
    for (size_t i = 0; i < whole; i += kStep) {
        for (size_t r = 0; r < kExtremeRegisters; ++r) {
            Lanes x;
            std::memcpy(&x, p + i + r * kLanes, sizeof x);
            Lanes& b = best_lanes[r];
            b = largest ? (x > b ? x : b) : (x < b ? x : b);
        }
    }
    T best = first;
    for (const Lanes& lanes : best_lanes) {
        for (size_t j = 0; j < kLanes; ++j)
            if (largest ? lanes[j] > best : lanes[j] < best) best = lanes[j];
    }
    for (size_t i = whole; i < count; ++i)
        if (largest ? p[i] > best : p[i] < best) best = p[i];
    if (best == T(0)) return sequential_extreme(p, count, largest);
    return static_cast<double>(best);
}

template <size_t kBytes>
QV_BODY double float_extreme_body(const float* p, size_t count, bool largest) {
    return lane_extreme<float, kBytes>(p, count, largest);
}
template <size_t kBytes>
QV_BODY double double_extreme_body(const double* p, size_t count, bool largest) {
    return lane_extreme<double, kBytes>(p, count, largest);
}
QV_PATH_KERNEL_BY_WIDTH(double, float_extreme, (const float* p, size_t count, bool largest),
                        (p, count, largest))
QV_PATH_KERNEL_BY_WIDTH(double, double_extreme, (const double* p, size_t count, bool largest),
                        (p, count, largest))

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
}  // namespace

double extreme(const void* data, DType dtype, size_t count, bool largest, CpuPath path) {
    if (!data || count == 0) return 0.0;
    const PathKernels& k = path_kernels(path);
    switch (dtype) {
        case DType::Float32:
            return k.float_extreme(static_cast<const float*>(data), count, largest);
        case DType::Float64:
            return k.double_extreme(static_cast<const double*>(data), count, largest);
        case DType::Int32:
            return sequential_extreme(static_cast<const int32_t*>(data), count, largest);
        case DType::Int64:
            // Compared as stored: wide values keep their order exactly.
            return sequential_extreme(static_cast<const int64_t*>(data), count, largest);
    }
    return 0.0;
}

namespace {
QV_BODY void add_into_body(double* out, const double* x, size_t n) {
    for (size_t j = 0; j < n; ++j) out[j] += x[j];
}
QV_PATH_KERNEL(void, add_into, (double* out, const double* x, size_t n), (out, x, n))
}  // namespace

void column_sums(const void* data, DType dtype, size_t rows, size_t cols, double* out,
                 CpuPath path) {
    const PathKernels& k = path_kernels(path);
    std::fill_n(out, cols, 0.0);
    double x[kBlock];
    for (size_t i = 0; i < rows; ++i) {
        for (size_t done = 0; done < cols; done += kBlock) {
            const size_t n = std::min(kBlock, cols - done);
            k.load(data, dtype, i * cols + done, n, x);
            k.add_into(out + done, x, n);
        }
    }
    for (size_t j = 0; j < cols; ++j) out[j] = one_nan(out[j]);
}

namespace {
// Floor of a softmax row's total, so that no row divides by zero.
constexpr double kSoftmaxFloor = 1e-12;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")  // as the maximum and the exponentials it inlines
#endif
// One row's softmax in place. The maximum follows the running rule of the extremes (ties and
// the sign of a zero maximum do not change the differences), the exponentials of a float
// result are the fast ones.
template <size_t kBytes>
QV_BODY void softmax_row_body(double* row, size_t cols, bool float_result) {
    const double mx = lane_extreme<double, kBytes>(row, cols, true);
    for (size_t j = 0; j < cols; ++j) row[j] -= mx;
    if (float_result) {
        for (size_t done = 0; done < cols; done += kBlock)
            block_exp_body(row + done, std::min(kBlock, cols - done));
    } else {
        for (size_t j = 0; j < cols; ++j) row[j] = std::exp(row[j]);
    }
    const double total = std::max(block_sum_body(row, cols), kSoftmaxFloor);
    for (size_t j = 0; j < cols; ++j) row[j] = one_nan(row[j] / total);
}
QV_PATH_KERNEL_BY_WIDTH(void, softmax_row, (double* row, size_t cols, bool float_result),
                        (row, cols, float_result))
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
}  // namespace

void softmax_rows(const void* data, DType dtype, size_t rows, size_t cols, void* out,
                  DType out_dtype, CpuPath path) {
    if (cols == 0) return;
    const PathKernels& k = path_kernels(path);
    std::vector<double> row(cols);
    for (size_t i = 0; i < rows; ++i) {
        k.load(data, dtype, i * cols, cols, row.data());
        k.softmax_row(row.data(), cols, out_dtype == DType::Float32);
        k.store(out, out_dtype, i * cols, cols, row.data());
    }
}

// ---- transpose ---------------------------------------------------------------------------

namespace {
// Square tiles keep both the rows read and the rows written in the first-level cache.
constexpr size_t kTransposeTile = 32;

// The rows i0..i1 x columns j0..j1 of `in` into `out`, element by element.
template <typename Word>
void transpose_corner(const Word* in, size_t rows, size_t cols, Word* out, size_t i0, size_t i1,
                      size_t j0, size_t j1) {
    for (size_t j = j0; j < j1; ++j) {
        for (size_t i = i0; i < i1; ++i) out[j * rows + i] = in[i * cols + j];
    }
}

#if defined(__x86_64__)
// An 8 x 8 block of 32-bit words through eight registers: unpack pairs, then quads, then
// halves.
QUORVEL_AVX2_TARGET void transpose_block_avx2(const uint32_t* in, size_t lda, uint32_t* out,
                                              size_t ldb) {
    __m256 r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * lda)));
    }
    __m256 t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    __m256 u[8];
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        const __m256 low = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        const __m256 high = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * ldb), _mm256_castps_si256(low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i + 4) * ldb),
                            _mm256_castps_si256(high));
    }
}

// Tiles of 32-bit words in 8 x 8 register blocks, the corners element by element.
QUORVEL_AVX2_TARGET void transpose_words_avx2(const uint32_t* in, size_t rows, size_t cols,
                                              uint32_t* out) {
    constexpr size_t kBlockSide = 8;
    const size_t full_rows = rows / kBlockSide * kBlockSide;
    const size_t full_cols = cols / kBlockSide * kBlockSide;
    for (size_t i0 = 0; i0 < full_rows; i0 += kTransposeTile) {
        const size_t i1 = std::min(full_rows, i0 + kTransposeTile);
        for (size_t j0 = 0; j0 < full_cols; j0 += kTransposeTile) {
            const size_t j1 = std::min(full_cols, j0 + kTransposeTile);
            for (size_t i = i0; i < i1; i += kBlockSide) {
                for (size_t j = j0; j < j1; j += kBlockSide) {
                    transpose_block_avx2(in + i * cols + j, cols, out + j * rows + i, rows);
                }
            }
        }
    }
    transpose_corner(in, rows, cols, out, 0, rows, full_cols, cols);
    transpose_corner(in, rows, cols, out, full_rows, rows, 0, full_cols);
}
#endif

// Each tile is read row by row into a local copy and written row by row from its columns, so
// neither the source nor the result is walked across its rows.
template <typename Word>
void transpose_words(const Word* in, size_t rows, size_t cols, Word* out) {
    Word tile[kTransposeTile][kTransposeTile];
    for (size_t i0 = 0; i0 < rows; i0 += kTransposeTile) {
        const size_t ni = std::min(kTransposeTile, rows - i0);
        for (size_t j0 = 0; j0 < cols; j0 += kTransposeTile) {
            const size_t nj = std::min(kTransposeTile, cols - j0);
            for (size_t i = 0; i < ni; ++i) std::copy_n(in + (i0 + i) * cols + j0, nj, tile[i]);
            for (size_t j = 0; j < nj; ++j) {
                Word* row = out + (j0 + j) * rows + i0;
                for (size_t i = 0; i < ni; ++i) row[i] = tile[i][j];
            }
        }
    }
}

}  // namespace

void transpose(const void* in, DType dtype, size_t rows, size_t cols, void* out, CpuPath path) {
    if (!in || !out) return;
    if (dtype_size(dtype) == 8) {
        transpose_words(static_cast<const uint64_t*>(in), rows, cols, static_cast<uint64_t*>(out));
    } else {
        path_kernels(path).transpose_words32(static_cast<const uint32_t*>(in), rows, cols,
                                             static_cast<uint32_t*>(out));
    }
}

// ---- matrix product ----------------------------------------------------------------------

namespace {
// Register tiles of the micro-kernels, rows by columns of C held in registers: 6 x 8 in twelve
// 4-wide registers (generic and AVX2), 8 x 24 in twenty-four 8-wide ones (AVX-512).
constexpr size_t kMaxMR = 8;
constexpr size_t kMaxNR = 24;
constexpr size_t kSmallMR = 6;
constexpr size_t kSmallNR = 8;
// Cache blocking: a kMC x kKC block of packed A and the kMC rows of C over a panel stay in
// the second-level cache, a packed kKC x nr sliver of B near the first. Every element of C
// sums its products in passes of kKC, each pass from zero in the same order, and adds the
// passes in order, so the blocking below never changes a result. Products with k up to kKC
// take one pass and write C straight from the tiles in its own element type.
constexpr size_t kKC = 256;
constexpr size_t kMC = 96;
constexpr size_t kNC = 2016;
// A panel of B packed for all of k holds at most this many doubles (8 MiB), so that it is
// kept between products instead of faulted in afresh, and a row block of C over the panel
// stays in the second-level cache; longer k makes the panel narrower.
constexpr size_t kPanelDoubles = size_t{1} << 20;
// The packed panel and the double block of C are kept for the next product up to this size,
// instead of being faulted in afresh every time.
constexpr size_t kKeptProductDoubles = size_t{4} << 20;

// Calls f with the operand's elements as a pointer of their own type.
template <typename F>
void with_elements(const MatrixIn& m, F f) {
    switch (m.dtype) {
        case DType::Float32:
            return f(static_cast<const float*>(m.data));
        case DType::Float64:
            return f(static_cast<const double*>(m.data));
        case DType::Int32:
            return f(static_cast<const int32_t*>(m.data));
        case DType::Int64:
            return f(static_cast<const int64_t*>(m.data));
    }
}

// One sliver of `width` lines of an operand, kc steps along k, zero-padded past `valid` lines:
// step p of line l is element l * across + p * along from `start`.
template <typename T>
void pack_sliver(const T* start, size_t across, size_t along, size_t kc, size_t width, size_t valid,
                 double* packed) {
    for (size_t p = 0; p < kc; ++p, packed += width) {
        const T* step = start + p * along;
        size_t l = 0;
        if (across == 1) {
            for (; l < valid; ++l) packed[l] = static_cast<double>(step[l]);
        } else {
            for (; l < valid; ++l) packed[l] = static_cast<double>(step[l * across]);
        }
        for (; l < width; ++l) packed[l] = 0.0;
    }
}

#if defined(__x86_64__)
// The masked forms with every lane set are the plain operations; GCC's plain ones start from
// an undefined register that its own warnings then flag.
constexpr __mmask8 kAll = 0xFF;

QUORVEL_AVX512_TARGET inline __m512d widen8(const float* p) {
    return _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(p));
}
QUORVEL_AVX512_TARGET inline __m512d widen8(const double* p) {
    return _mm512_loadu_pd(p);
}

// Eight rows of eight doubles into their eight columns: pairs, then 128-bit quarters, twice.
QUORVEL_AVX512_TARGET inline void transpose8(__m512d r[8]) {
    __m512d t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_maskz_unpacklo_pd(kAll, r[i], r[i + 1]);
        t[i + 1] = _mm512_maskz_unpackhi_pd(kAll, r[i], r[i + 1]);
    }
    __m512d u[8];
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm512_maskz_shuffle_f64x2(kAll, t[i], t[i + 2], 0x88);
        u[i + 1] = _mm512_maskz_shuffle_f64x2(kAll, t[i], t[i + 2], 0xDD);
        u[i + 2] = _mm512_maskz_shuffle_f64x2(kAll, t[i + 1], t[i + 3], 0x88);
        u[i + 3] = _mm512_maskz_shuffle_f64x2(kAll, t[i + 1], t[i + 3], 0xDD);
    }
    // u[0..3] hold columns (0, 4), (2, 6), (1, 5), (3, 7) of rows 0-3; u[4..7] of rows 4-7.
    constexpr int kFirst[4] = {0, 2, 1, 3};
    for (int q = 0; q < 4; ++q) {
        r[kFirst[q]] = _mm512_maskz_shuffle_f64x2(kAll, u[q], u[q + 4], 0x88);
        r[kFirst[q] + 4] = _mm512_maskz_shuffle_f64x2(kAll, u[q], u[q + 4], 0xDD);
    }
}

// A sliver of eight whole rows whose columns lie next to each other, eight columns at a time.
template <typename T>
QUORVEL_AVX512_TARGET void pack_a_rows8(const T* first, size_t lda, size_t kc, double* packed) {
    size_t p = 0;
    for (; p + 8 <= kc; p += 8, packed += 64) {
        __m512d r[8];
        for (int i = 0; i < 8; ++i) r[i] = widen8(first + i * lda + p);
        transpose8(r);
        for (int j = 0; j < 8; ++j) _mm512_storeu_pd(packed + 8 * j, r[j]);
    }
    for (; p < kc; ++p, packed += 8) {
        for (size_t i = 0; i < 8; ++i) packed[i] = static_cast<double>(first[i * lda + p]);
    }
}

// A sliver of 24 whole columns that lie next to each other in each row.
template <typename T>
QUORVEL_AVX512_TARGET void pack_b_cols24(const T* first, size_t ldb, size_t kc, double* packed) {
    for (size_t p = 0; p < kc; ++p, packed += 24) {
        const T* row = first + p * ldb;
        _mm512_storeu_pd(packed, widen8(row));
        _mm512_storeu_pd(packed + 8, widen8(row + 8));
        _mm512_storeu_pd(packed + 16, widen8(row + 16));
    }
}

// Four elements as four doubles.
QUORVEL_AVX2_TARGET inline __m256d widen4(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
QUORVEL_AVX2_TARGET inline __m256d widen4(const double* p) {
    return _mm256_loadu_pd(p);
}

// A sliver of kLines whole lines that each run along k (rows of A, or columns of a transposed
// B), four steps at a time: four lines through a 4 x 4 transpose, a last pair through unpacks.
template <size_t kLines, typename T>
QUORVEL_AVX2_TARGET void pack_lines_along_avx2(const T* first, size_t stride, size_t kc,
                                               double* packed) {
    static_assert(kLines % 2 == 0);
    size_t p = 0;
    for (; p + 4 <= kc; p += 4, packed += 4 * kLines) {
        size_t l = 0;
        for (; l + 4 <= kLines; l += 4) {
            const __m256d r0 = widen4(first + l * stride + p);
            const __m256d r1 = widen4(first + (l + 1) * stride + p);
            const __m256d r2 = widen4(first + (l + 2) * stride + p);
            const __m256d r3 = widen4(first + (l + 3) * stride + p);
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
            const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
            _mm256_storeu_pd(packed + l, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(packed + kLines + l, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(packed + 2 * kLines + l, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(packed + 3 * kLines + l, _mm256_permute2f128_pd(t1, t3, 0x31));
        }
        if constexpr (kLines % 4 == 2) {
            const __m256d r0 = widen4(first + l * stride + p);
            const __m256d r1 = widen4(first + (l + 1) * stride + p);
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
            _mm_storeu_pd(packed + l, _mm256_castpd256_pd128(t0));
            _mm_storeu_pd(packed + kLines + l, _mm256_castpd256_pd128(t1));
            _mm_storeu_pd(packed + 2 * kLines + l, _mm256_extractf128_pd(t0, 1));
            _mm_storeu_pd(packed + 3 * kLines + l, _mm256_extractf128_pd(t1, 1));
        }
    }
    for (; p < kc; ++p, packed += kLines) {
        for (size_t l = 0; l < kLines; ++l) packed[l] = static_cast<double>(first[l * stride + p]);
    }
}

// A sliver of kLines whole lines that lie next to each other at every step (columns of B, or
// rows of a transposed A).
template <size_t kLines, typename T>
QUORVEL_AVX2_TARGET void pack_lines_across_avx2(const T* first, size_t stride, size_t kc,
                                                double* packed) {
    static_assert(kLines % 2 == 0);
    for (size_t p = 0; p < kc; ++p, packed += kLines) {
        const T* step = first + p * stride;
        size_t l = 0;
        for (; l + 4 <= kLines; l += 4) _mm256_storeu_pd(packed + l, widen4(step + l));
        if constexpr (kLines % 4 == 2) {
            packed[l] = static_cast<double>(step[l]);
            packed[l + 1] = static_cast<double>(step[l + 1]);
        }
    }
}

// Element pointers that the wide packers read.
template <typename P>
constexpr bool kWidePackable = std::is_same_v<P, const float*> || std::is_same_v<P, const double*>;

// Whole slivers of float or double elements of the AVX2 tile: lines that run along k or lie
// next to each other, of either operand. False for any other.
template <typename T>
bool pack_avx2(const T* start, size_t across, size_t along, size_t kc, size_t width,
               double* packed) {
    if (along == 1) {
        if (width == kSmallMR)
            return pack_lines_along_avx2<kSmallMR>(start, across, kc, packed), true;
        if (width == kSmallNR)
            return pack_lines_along_avx2<kSmallNR>(start, across, kc, packed), true;
    } else if (across == 1) {
        if (width == kSmallMR)
            return pack_lines_across_avx2<kSmallMR>(start, along, kc, packed), true;
        if (width == kSmallNR)
            return pack_lines_across_avx2<kSmallNR>(start, along, kc, packed), true;
    }
    return false;
}
#endif

// The slivers of `extent` lines of an operand from element `first`, `width` lines each. Whole
// slivers of float or double elements go through the path's wide packers: for the AVX-512
// tile rows of A that run along k and columns of B that run across, for the AVX2 tile either.
void pack_slivers(const MatrixIn& m, size_t first, size_t across, size_t along, size_t extent,
                  size_t kc, size_t width, Packers packers, double* packed) {
    with_elements(m, [&](const auto* base) {
        for (size_t l = 0; l < extent; l += width, packed += width * kc) {
            const size_t valid = std::min(width, extent - l);
            const auto* start = base + first + l * across;
#if defined(__x86_64__)
            if constexpr (kWidePackable<decltype(base)>) {
                if (packers == Packers::avx512 && valid == kMaxMR && width == kMaxMR &&
                    along == 1) {
                    pack_a_rows8(start, across, kc, packed);
                    continue;
                }
                if (packers == Packers::avx512 && valid == kMaxNR && width == kMaxNR &&
                    across == 1) {
                    pack_b_cols24(start, along, kc, packed);
                    continue;
                }
                if (packers == Packers::avx2 && valid == width &&
                    pack_avx2(start, across, along, kc, width, packed)) {
                    continue;
                }
            }
#endif
            pack_sliver(start, across, along, kc, width, valid, packed);
        }
    });
}

// Rows i0.. of A's columns p0..p0+kc, in slivers of mr rows.
void pack_a(const MatrixIn& a, size_t i0, size_t p0, size_t rows, size_t kc, size_t mr,
            Packers packers, double* packed) {
    pack_slivers(a, i0 * a.row_stride + p0 * a.col_stride, a.row_stride, a.col_stride, rows, kc, mr,
                 packers, packed);
}

// Rows p0..p0+kc of B's columns j0.., in slivers of nr columns.
void pack_b(const MatrixIn& b, size_t p0, size_t j0, size_t kc, size_t cols, size_t nr,
            Packers packers, double* packed) {
    pack_slivers(b, p0 * b.row_stride + j0 * b.col_stride, b.col_stride, b.row_stride, cols, kc, nr,
                 packers, packed);
}

// Each micro-kernel computes one full mr x nr tile of packed A times packed B, each element
// from zero, and writes it into the doubles at `c` (rows ldc apart), or adds it to them when
// `accumulate` is set.
void micro_kernel_generic(size_t kc, const double* a, const double* b, double* c, size_t ldc,
                          bool accumulate) {
    double tile[kSmallMR * kSmallNR] = {};
    for (size_t p = 0; p < kc; ++p, a += kSmallMR, b += kSmallNR) {
        for (size_t i = 0; i < kSmallMR; ++i) {
            for (size_t j = 0; j < kSmallNR; ++j) tile[i * kSmallNR + j] += a[i] * b[j];
        }
    }
    for (size_t i = 0; i < kSmallMR; ++i) {
        double* out = c + i * ldc;
        for (size_t j = 0; j < kSmallNR; ++j) {
            out[j] = accumulate ? out[j] + tile[i * kSmallNR + j] : tile[i * kSmallNR + j];
        }
    }
}

#if defined(__x86_64__)
// A product fused into the sum rounds as the separate product and sum when the product is
// exact, as every product of two floats is in double; other operands take the two steps.
template <bool kFused>
QUORVEL_AVX2_TARGET inline __m256d multiply_add(__m256d x, __m256d y, __m256d sum) {
    if constexpr (kFused) return _mm256_fmadd_pd(x, y, sum);
    return _mm256_add_pd(_mm256_mul_pd(x, y), sum);
}
template <bool kFused>
QUORVEL_AVX512_TARGET inline __m512d multiply_add(__m512d x, __m512d y, __m512d sum) {
    if constexpr (kFused) return _mm512_fmadd_pd(x, y, sum);
    return _mm512_add_pd(_mm512_mul_pd(x, y), sum);
}

// Six broadcast elements of A against two 4-wide columns of B per step: twelve accumulators
// named one by one, since the compiler keeps an array of them in memory between the steps.
template <bool kFused>
QUORVEL_AVX2_TARGET void micro_kernel_avx2(size_t kc, const double* a, const double* b, double* c,
                                           size_t ldc, bool accumulate) {
    static_assert(kSmallMR == 6 && kSmallNR == 8);
    __m256d c00 = _mm256_setzero_pd(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00,
            c30 = c00, c31 = c00, c40 = c00, c41 = c00, c50 = c00, c51 = c00;
#pragma GCC unroll 4
    for (size_t p = 0; p < kc; ++p, a += kSmallMR, b += kSmallNR) {
        const __m256d b0 = _mm256_loadu_pd(b);
        const __m256d b1 = _mm256_loadu_pd(b + 4);
#define QV_AVX2_ROW(i)                                   \
    {                                                    \
        const __m256d ai = _mm256_broadcast_sd(a + i);   \
        c##i##0 = multiply_add<kFused>(ai, b0, c##i##0); \
        c##i##1 = multiply_add<kFused>(ai, b1, c##i##1); \
    }
        QV_AVX2_ROW(0) QV_AVX2_ROW(1) QV_AVX2_ROW(2) QV_AVX2_ROW(3) QV_AVX2_ROW(4) QV_AVX2_ROW(5)
#undef QV_AVX2_ROW
    }
    const __m256d rows[kSmallMR][2] = {{c00, c01}, {c10, c11}, {c20, c21},
                                       {c30, c31}, {c40, c41}, {c50, c51}};
    for (size_t i = 0; i < kSmallMR; ++i) {
        for (size_t v = 0; v < 2; ++v) {
            double* out = c + i * ldc + 4 * v;
            const __m256d sum =
                accumulate ? _mm256_add_pd(_mm256_loadu_pd(out), rows[i][v]) : rows[i][v];
            _mm256_storeu_pd(out, sum);
        }
    }
}

// Three 8-wide columns of B per step against eight broadcast elements of A: 24 FMAs for
// 11 loads, so the loads keep up with both FMA units; four steps a round keep the loop's own
// instructions out of their way.
template <bool kFused>
QUORVEL_AVX512_TARGET void micro_kernel_avx512(size_t kc, const double* a, const double* b,
                                               double* c, size_t ldc, bool accumulate) {
    __m512d acc[kMaxMR][3];
    for (size_t i = 0; i < kMaxMR; ++i) acc[i][0] = acc[i][1] = acc[i][2] = _mm512_setzero_pd();
#pragma GCC unroll 4
    for (size_t p = 0; p < kc; ++p, a += kMaxMR, b += kMaxNR) {
        const __m512d b0 = _mm512_loadu_pd(b);
        const __m512d b1 = _mm512_loadu_pd(b + 8);
        const __m512d b2 = _mm512_loadu_pd(b + 16);
        for (size_t i = 0; i < kMaxMR; ++i) {
            const __m512d ai = _mm512_set1_pd(a[i]);
            acc[i][0] = multiply_add<kFused>(ai, b0, acc[i][0]);
            acc[i][1] = multiply_add<kFused>(ai, b1, acc[i][1]);
            acc[i][2] = multiply_add<kFused>(ai, b2, acc[i][2]);
        }
    }
    for (size_t i = 0; i < kMaxMR; ++i) {
        for (size_t v = 0; v < 3; ++v) {
            double* out = c + i * ldc + 8 * v;
            const __m512d sum =
                accumulate ? _mm512_add_pd(_mm512_loadu_pd(out), acc[i][v]) : acc[i][v];
            _mm512_storeu_pd(out, sum);
        }
    }
}
#endif

// A scratch buffer of doubles from the host storage, so that a large one, once released,
// serves the next tensor of its size. Its contents are unspecified: the product writes every
// element it reads.
class ScratchDoubles {
  public:
    double* data() const { return static_cast<double*>(block_.get()); }
    void reserve(size_t count) {
        if (count <= count_) return;
        block_ = CPUTensorBackend::instance().allocate(count * sizeof(double));
        count_ = count;
    }
    // Kept for the next product up to kKeptProductDoubles, given back beyond that.
    void release_if_large() {
        if (count_ > kKeptProductDoubles) {
            block_.reset();
            count_ = 0;
        }
    }

  private:
    std::shared_ptr<void> block_;
    size_t count_ = 0;
};

// Buffers of one thread's products, kept between products so that their pages stay resident.
struct ProductBuffers {
    ScratchDoubles packed_a;
    ScratchDoubles panel_b;
    ScratchDoubles block_c;
};

ProductBuffers& product_buffers() {
    thread_local ProductBuffers buffers;
    return buffers;
}

// Writes the valid rows x cols of a tile (rows of `stride` doubles) into C in its own type,
// each NaN as the one NaN. Float results, the common case, are narrowed here rather than
// through a call per row.
void store_tile(const PathKernels& k, double* tile, size_t stride, void* c, DType c_dtype,
                size_t ldc, size_t i0, size_t j0, size_t rows, size_t cols) {
    if (c_dtype == DType::Float32) {
        if (!c) return;
        for (size_t i = 0; i < rows; ++i) {
            float* out = static_cast<float*>(c) + (i0 + i) * ldc + j0;
            const double* row = tile + i * stride;
            for (size_t j = 0; j < cols; ++j) out[j] = one_nan(static_cast<float>(row[j]));
        }
        return;
    }
    for (size_t i = 0; i < rows; ++i) {
        double* row = tile + i * stride;
        for (size_t j = 0; j < cols; ++j) row[j] = one_nan(row[j]);
        k.store(c, c_dtype, (i0 + i) * ldc + j0, cols, row);
    }
}
}  // namespace

// For each panel of B's columns, B is packed once for all of k; then each block of C's rows
// takes its passes over k in a double block that stays in the second-level cache, the
// kernels adding each pass into it, and is written to C once. With k up to kKC the tiles go
// straight to C.
void gemm(size_t m, size_t k, size_t n, const MatrixIn& a, const MatrixIn& b, void* c,
          DType c_dtype, CpuPath path) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        const std::vector<double> zeros(n, 0.0);
        for (size_t i = 0; i < m; ++i) store(c, c_dtype, i * n, n, zeros.data(), path);
        return;
    }
    const PathKernels& paths = path_kernels(path);
    const MicroKernel& kernel = paths.product;
    const TileKernel run = a.dtype == DType::Float32 && b.dtype == DType::Float32
                               ? kernel.exact_products
                               : kernel.rounded_products;
    const size_t mr = kernel.mr, nr = kernel.nr;
    static_assert(kMC % kMaxMR == 0 && kMC % kSmallMR == 0);
    static_assert(kNC % kMaxNR == 0 && kNC % kSmallNR == 0);
    const bool one_pass = k <= kKC;
    // A panel of B of all k rows holds at most kPanelDoubles, in whole slivers; the columns
    // are shared out evenly, so no last panel is left with a few columns.
    const size_t max_cols = std::max(nr, std::min(kNC, kPanelDoubles / k / nr * nr));
    const size_t panels = (n + max_cols - 1) / max_cols;
    const size_t panel_cols = ((n + panels - 1) / panels + nr - 1) / nr * nr;
    ProductBuffers& buffers = product_buffers();
    // The block of C has whole tiles, so the kernels write it without edge cases.
    const size_t round_m = (std::min(m, kMC) + mr - 1) / mr * mr;
    const size_t round_n = (std::min(n, panel_cols) + nr - 1) / nr * nr;
    buffers.packed_a.reserve(round_m * std::min(k, kKC));
    buffers.panel_b.reserve(k * round_n);
    if (!one_pass) {
        buffers.block_c.reserve(round_m * round_n);
    }
    double tile[kMaxMR * kMaxNR];
    for (size_t jc = 0; jc < n; jc += panel_cols) {
        const size_t nc = std::min(panel_cols, n - jc);
        // Each kc x nc piece of the panel sits at pc * round_n, in slivers of nr columns.
        for (size_t pc = 0; pc < k; pc += kKC) {
            pack_b(b, pc, jc, std::min(kKC, k - pc), nc, nr, kernel.packers,
                   buffers.panel_b.data() + pc * round_n);
        }
        for (size_t ic = 0; ic < m; ic += kMC) {
            const size_t mc = std::min(kMC, m - ic);
            for (size_t pc = 0; pc < k; pc += kKC) {
                const size_t kc = std::min(kKC, k - pc);
                pack_a(a, ic, pc, mc, kc, mr, kernel.packers, buffers.packed_a.data());
                const double* piece = buffers.panel_b.data() + pc * round_n;
                for (size_t jr = 0; jr < nc; jr += nr) {
                    for (size_t ir = 0; ir < mc; ir += mr) {
                        const double* sliver_a = buffers.packed_a.data() + ir * kc;
                        const double* sliver_b = piece + jr * kc;
                        if (one_pass) {
                            run(kc, sliver_a, sliver_b, tile, nr, false);
                            store_tile(paths, tile, nr, c, c_dtype, n, ic + ir, jc + jr,
                                       std::min(mr, mc - ir), std::min(nr, nc - jr));
                        } else {
                            run(kc, sliver_a, sliver_b, buffers.block_c.data() + ir * round_n + jr,
                                round_n, pc > 0);
                        }
                    }
                }
            }
            if (!one_pass) {
                store_tile(paths, buffers.block_c.data(), round_n, c, c_dtype, n, ic, jc, mc, nc);
            }
        }
    }
    buffers.panel_b.release_if_large();
    buffers.block_c.release_if_large();
}

// ---- the kernels of each path ------------------------------------------------------------

namespace {
#define QV_PATH_KERNELS(path)                                                               \
    PathKernels {                                                                           \
        load_##path, store_##path, apply_binary_##path,                                     \
            {fused_add_##path, fused_sub_##path, fused_mul_##path, fused_div_##path},       \
            apply_unary_##path, block_exp_##path, block_sigmoid_##path, block_tanh_##path,  \
            block_sum_##path, add_into_##path, float_extreme_##path, double_extreme_##path, \
            softmax_row_##path, QV_TRANSPOSE_##path, QV_PRODUCT_##path                      \
    }
#define QV_TRANSPOSE_generic transpose_words<uint32_t>
#define QV_PRODUCT_generic                                                             \
    MicroKernel {                                                                      \
        micro_kernel_generic, micro_kernel_generic, kSmallMR, kSmallNR, Packers::plain \
    }
#if defined(__x86_64__)
#define QV_TRANSPOSE_avx2 transpose_words_avx2
#define QV_TRANSPOSE_avx512 transpose_words_avx2
#define QV_PRODUCT_avx2                                                                      \
    MicroKernel {                                                                            \
        micro_kernel_avx2<true>, micro_kernel_avx2<false>, kSmallMR, kSmallNR, Packers::avx2 \
    }
#define QV_PRODUCT_avx512                                                                      \
    MicroKernel {                                                                              \
        micro_kernel_avx512<true>, micro_kernel_avx512<false>, kMaxMR, kMaxNR, Packers::avx512 \
    }
#else
#define QV_TRANSPOSE_avx2 QV_TRANSPOSE_generic
#define QV_TRANSPOSE_avx512 QV_TRANSPOSE_generic
#define QV_PRODUCT_avx2 QV_PRODUCT_generic
#define QV_PRODUCT_avx512 QV_PRODUCT_generic
#endif

// In the order of the paths' list.
const PathKernels kPathKernels[] = {
#define QV_PATH_ENTRY(path) QV_PATH_KERNELS(path),
    QUORVEL_CPU_PATHS(QV_PATH_ENTRY)
#undef QV_PATH_ENTRY
};

const PathKernels& path_kernels(CpuPath path) {
    return path_entry(kPathKernels, path);
}
}  // namespace

}  // namespace quorvel::cpu_kernels
