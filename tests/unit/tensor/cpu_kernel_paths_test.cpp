// Every CPU path this machine runs against the generic one, kernel by kernel: element maps,
// two-operand loops, sums, extremes, softmax, transposes and products, over sizes with odd
// tails and blocks, and values with NaN, signed zeros, subnormals, infinities and the ends
// of the exponentials' range. The paths must agree bit for bit; any NaN counts as any NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_paths.h"
#include "tensor/cpu_kernels.h"

namespace quorvel {
namespace {

using cpu_kernels::BinaryOp;
using cpu_kernels::UnaryOp;

// The wider paths this machine runs; each is compared with the generic one.
std::vector<CpuPath> wider_paths() {
    std::vector<CpuPath> paths;
    for (CpuPath path : {CpuPath::avx2, CpuPath::avx512}) {
        if (runnable_cpu_path(path) == path) paths.push_back(path);
    }
    return paths;
}

// Lengths around vector widths, unrolled steps and the kernels' blocks of 1024.
const size_t kLengths[] = {0,  1,  3,  7,  8,   9,   15,   16,   17,  31,
                           33, 63, 64, 65, 127, 129, 1023, 1025, 2051};

const double kSpecials[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5,
                            -2.5,
                            1e-300,
                            -4.9e-324,
                            2.2250738585072014e-308,
                            1e-40,
                            -1.4e-45,
                            1.1754943508222875e-38,
                            88.0,
                            -103.0,
                            707.9,
                            708.5,
                            -745.2,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            19.99,
                            20.01,
                            -20.5,
                            3e38,
                            1e-7};

// `count` values, specials spread among ordinary numbers of mixed sign and size.
std::vector<double> values(size_t count, uint32_t seed, bool specials = true) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pick = random() % 8;
        if (specials && pick == 0) {
            out[i] = kSpecials[random() % std::size(kSpecials)];
        } else {
            out[i] = unit(random) * std::pow(10.0, static_cast<int>(random() % 7) - 3);
        }
    }
    return out;
}

// Elements of `dtype` stored from the values, as a tensor stores them.
std::vector<uint8_t> stored(const std::vector<double>& from, DType dtype) {
    std::vector<uint8_t> bytes(from.size() * dtype_size(dtype) + 8);
    cpu_kernels::store(bytes.data(), dtype, 0, from.size(), from.data(), CpuPath::generic);
    return bytes;
}

uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Element by element: the same bits, or NaN on both sides.
void expect_same_elements(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                          DType dtype, size_t count, const std::string& what) {
    for (size_t i = 0; i < count; ++i) {
        const double w = read_element(want.data(), dtype, i);
        const double g = read_element(got.data(), dtype, i);
        if (std::isnan(w) && std::isnan(g)) continue;
        ASSERT_EQ(bits_of(w), bits_of(g)) << what << " element " << i << ": " << w << " vs " << g;
    }
}

void expect_same(double want, double got, const std::string& what) {
    if (std::isnan(want) && std::isnan(got)) return;
    EXPECT_EQ(bits_of(want), bits_of(got)) << what << ": " << want << " vs " << got;
}

std::string named(CpuPath path, const std::string& what, size_t count) {
    return std::string(cpu_path_name(path)) + " " + what + " of " + std::to_string(count);
}

TEST(CpuKernelPaths, ElementMapsMatchTheGenericPath) {
    struct Map {
        const char* name;
        UnaryOp op;
        double p, q;
    };
    const Map maps[] = {{"exp", UnaryOp::Exp, 0, 0},
                        {"sigmoid", UnaryOp::Sigmoid, 0, 0},
                        {"tanh", UnaryOp::Tanh, 0, 0},
                        {"scalar_mul", UnaryOp::ScalarMul, 0.5, 0},
                        {"scalar_add", UnaryOp::ScalarAdd, -3, 0},
                        {"relu", UnaryOp::Relu, 0, 0},
                        {"abs", UnaryOp::Abs, 0, 0},
                        {"clamp", UnaryOp::Clamp, -1, 2},
                        {"log", UnaryOp::Log, 1e-12, 0},
                        {"pow", UnaryOp::Pow, 3, 0}};
    for (CpuPath path : wider_paths()) {
        for (DType dtype : {DType::Float32, DType::Float64}) {
            for (size_t count : kLengths) {
                const std::vector<uint8_t> in = stored(values(count, 7 + count), dtype);
                for (const Map& map : maps) {
                    std::vector<uint8_t> want(in.size()), got(in.size());
                    cpu_kernels::unary(map.op, map.p, map.q, in.data(), dtype, want.data(), dtype,
                                       count, CpuPath::generic);
                    cpu_kernels::unary(map.op, map.p, map.q, in.data(), dtype, got.data(), dtype,
                                       count, path);
                    expect_same_elements(want, got, dtype, count, named(path, map.name, count));
                }
            }
        }
    }
}

TEST(CpuKernelPaths, TwoOperandLoopsMatchTheGenericPath) {
    for (CpuPath path : wider_paths()) {
        for (DType dtype : {DType::Float32, DType::Float64, DType::Int32}) {
            for (size_t count : kLengths) {
                const std::vector<uint8_t> a = stored(values(count, 11 + count), dtype);
                const std::vector<uint8_t> b = stored(values(count, 13 + count), dtype);
                for (BinaryOp op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div}) {
                    for (bool repeat : {false, true}) {
                        const cpu_kernels::Operand x{a.data(), dtype, 0, false};
                        const cpu_kernels::Operand y{b.data(), dtype, 0, repeat};
                        std::vector<uint8_t> want(a.size()), got(a.size());
                        cpu_kernels::binary(op, x, y, want.data(), dtype, 0, count,
                                            CpuPath::generic);
                        cpu_kernels::binary(op, x, y, got.data(), dtype, 0, count, path);
                        expect_same_elements(
                            want, got, dtype, count,
                            named(path, "operation " + std::to_string(static_cast<int>(op)),
                                  count));
                    }
                }
            }
        }
    }
}

TEST(CpuKernelPaths, ReductionsAndSoftmaxMatchTheGenericPath) {
    for (CpuPath path : wider_paths()) {
        for (DType dtype : {DType::Float32, DType::Float64, DType::Int32, DType::Int64}) {
            for (size_t count : kLengths) {
                for (bool specials : {false, true}) {
                    const std::vector<uint8_t> in =
                        stored(values(count, 17 + count, specials), dtype);
                    expect_same(cpu_kernels::sum(in.data(), dtype, 0, count, CpuPath::generic),
                                cpu_kernels::sum(in.data(), dtype, 0, count, path),
                                named(path, "sum", count));
                    for (bool largest : {true, false}) {
                        expect_same(cpu_kernels::extreme(in.data(), dtype, count, largest,
                                                         CpuPath::generic),
                                    cpu_kernels::extreme(in.data(), dtype, count, largest, path),
                                    named(path, largest ? "max" : "min", count));
                    }
                }
            }
            // Rows by columns, the columns crossing blocks and vector tails.
            for (const auto& [rows, cols] :
                 {std::pair<size_t, size_t>{3, 1}, {5, 17}, {7, 1031}, {2, 65}}) {
                const std::vector<uint8_t> in = stored(values(rows * cols, 19 + cols), dtype);
                std::vector<double> want(cols), got(cols);
                cpu_kernels::column_sums(in.data(), dtype, rows, cols, want.data(),
                                         CpuPath::generic);
                cpu_kernels::column_sums(in.data(), dtype, rows, cols, got.data(), path);
                for (size_t j = 0; j < cols; ++j)
                    expect_same(want[j], got[j], named(path, "column sum", cols));
                std::vector<uint8_t> soft_want(in.size()), soft_got(in.size());
                cpu_kernels::softmax_rows(in.data(), dtype, rows, cols, soft_want.data(), dtype,
                                          CpuPath::generic);
                cpu_kernels::softmax_rows(in.data(), dtype, rows, cols, soft_got.data(), dtype,
                                          path);
                expect_same_elements(soft_want, soft_got, dtype, rows * cols,
                                     named(path, "softmax", cols));
            }
        }
    }
}

TEST(CpuKernelPaths, ExtremesKeepTheRunningRuleOnEveryPath) {
    // A NaN first stays; NaN later is passed over; of equal zeros the first one counts.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> head;  // then filled with -1 up to the length
        double max, min;
    };
    const Case cases[] = {{"NaN first", {nan, 5}, nan, nan},
                          {"NaN later", {-2, nan, 3}, 3, -2},
                          {"negative zero first", {-0.0, 0.0}, -0.0, -1},
                          {"zeros, positive first", {0.0, -0.0, -0.0}, 0.0, -1}};
    for (CpuPath path : {CpuPath::generic, CpuPath::avx2, CpuPath::avx512}) {
        if (runnable_cpu_path(path) != path) continue;
        for (const Case& c : cases) {
            for (size_t count : {size_t{70}, size_t{257}}) {
                std::vector<double> v(count, -1.0);
                std::copy(c.head.begin(), c.head.end(), v.begin());
                for (DType dtype : {DType::Float32, DType::Float64}) {
                    const std::vector<uint8_t> in = stored(v, dtype);
                    const std::string what = named(path, c.name, count);
                    expect_same(c.max, cpu_kernels::extreme(in.data(), dtype, count, true, path),
                                what + " max");
                    expect_same(c.min, cpu_kernels::extreme(in.data(), dtype, count, false, path),
                                what + " min");
                }
            }
        }
    }
}

TEST(CpuKernelPaths, TransposesMatchTheGenericPath) {
    for (CpuPath path : wider_paths()) {
        for (DType dtype : {DType::Float32, DType::Float64}) {
            for (const auto& [rows, cols] :
                 {std::pair<size_t, size_t>{1, 1}, {8, 8}, {9, 17}, {40, 33}, {64, 3}}) {
                const std::vector<uint8_t> in = stored(values(rows * cols, 23 + rows), dtype);
                std::vector<uint8_t> want(in.size()), got(in.size());
                cpu_kernels::transpose(in.data(), dtype, rows, cols, want.data(), CpuPath::generic);
                cpu_kernels::transpose(in.data(), dtype, rows, cols, got.data(), path);
                EXPECT_EQ(want, got) << named(path, "transpose", rows * cols);
            }
        }
    }
}

TEST(CpuKernelPaths, ProductsMatchTheGenericPath) {
    // m, k, n: single elements, tails of every register tile, whole tiles, k past one pass.
    struct Shape {
        size_t m, k, n;
    };
    const Shape shapes[] = {{1, 1, 1},    {5, 7, 3},     {6, 9, 8},  {8, 16, 24},
                            {13, 31, 29}, {17, 300, 50}, {97, 3, 2}, {40, 513, 70}};
    for (CpuPath path : wider_paths()) {
        for (DType dtype : {DType::Float32, DType::Float64, DType::Int32}) {
            for (const Shape& s : shapes) {
                for (bool transposed : {false, true}) {
                    for (bool specials : {false, true}) {
                        const std::vector<uint8_t> a =
                            stored(values(s.m * s.k, 29 + s.k, specials), dtype);
                        const std::vector<uint8_t> b =
                            stored(values(s.k * s.n, 31 + s.n, specials), dtype);
                        // The transposed A is read across its stored rows.
                        const cpu_kernels::MatrixIn ma =
                            transposed ? cpu_kernels::MatrixIn{a.data(), dtype, 1, s.m}
                                       : cpu_kernels::MatrixIn{a.data(), dtype, s.k, 1};
                        const cpu_kernels::MatrixIn mb{b.data(), dtype, s.n, 1};
                        std::vector<uint8_t> want(s.m * s.n * 8 + 8), got(want.size());
                        cpu_kernels::gemm(s.m, s.k, s.n, ma, mb, want.data(), dtype,
                                          CpuPath::generic);
                        cpu_kernels::gemm(s.m, s.k, s.n, ma, mb, got.data(), dtype, path);
                        expect_same_elements(
                            want, got, dtype, s.m * s.n,
                            named(path,
                                  std::string(transposed ? "transposed " : "") + "product " +
                                      std::to_string(s.m) + "x" + std::to_string(s.k) + "x" +
                                      std::to_string(s.n),
                                  s.m * s.n));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
