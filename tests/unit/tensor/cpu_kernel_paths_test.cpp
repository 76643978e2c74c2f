// Every CPU path this machine runs against the generic one, kernel by kernel: element maps,
// two-operand loops, sums, extremes, softmax, transposes and products, over sizes with odd
// tails and blocks, and values with NaN, signed zeros, subnormals, infinities and the ends
// of the exponentials' range. The paths must agree bit for bit, NaN included.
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
    // A path counts as runnable when asking for it gives the same path back. On a machine with
    // neither of the two the list is empty, and the tests that loop over it pass without comparing
    // anything.
    std::vector<CpuPath> paths;
    for (CpuPath path : {CpuPath::avx2, CpuPath::avx512}) {
        if (runnable_cpu_path(path) == path) paths.push_back(path);
    }
    return paths;
}

// Lengths around vector widths, unrolled steps and the kernels' blocks of 1024.
const size_t kLengths[] = {0,  1,  3,  7,  8,   9,   15,   16,   17,  31,
                           33, 63, 64, 65, 127, 129, 1023, 1025, 2051};

// Some entries matter for one type only. 1e-40 and -1.4e-45 are normal doubles but subnormal as
// float32, 1e300 overflows float32 to infinity, and 3e38 lies just below its largest value.
// -4.9e-324 is the smallest subnormal double, and it becomes a negative zero in float32. 88 and
// -103 lie near the ends of exp's range in float32, 707.9, 708.5 and -745.2 near those in double.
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
                            -std::numeric_limits<double>::quiet_NaN(),
                            19.99,
                            20.01,
                            -20.5,
                            3e38,
                            1e-7};

// `count` values, specials spread among ordinary numbers of mixed sign and size.
std::vector<double> values(size_t count, uint32_t seed, bool specials = true) {
    // The generator is seeded by the caller, so the same count and seed give the same values on
    // every run of a build and a reported element can be reproduced.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> out(count);
    for (size_t i = 0; i < count; ++i) {
        // About one value in eight is a special, so most of them have ordinary neighbours in the
        // same vector and a path can't treat a whole vector alike.
        const uint32_t pick = random() % 8;
        if (specials && pick == 0) {
            out[i] = kSpecials[random() % std::size(kSpecials)];
        } else {
            // The cast comes before the subtraction because the remainder is unsigned and 0 - 3
            // would wrap to a huge exponent. Exponents run from -3 to 3, so a draw of 0.5 with
            // remainder 5 becomes 0.5 * 100 = 50.
            out[i] = unit(random) * std::pow(10.0, static_cast<int>(random() % 7) - 3);
        }
    }
    return out;
}

// Elements of `dtype` stored from the values, as a tensor stores them.
std::vector<uint8_t> stored(const std::vector<double>& from, DType dtype) {
    // The 8 spare bytes keep the buffer from being empty when there are no elements, so its
    // pointer is still usable for length 0. They start as zeros, and the element comparisons never
    // read them.
    std::vector<uint8_t> bytes(from.size() * dtype_size(dtype) + 8);
    // Inputs are written on the generic path whichever path is under test, so a difference in the
    // results can't come from the inputs.
    cpu_kernels::store(bytes.data(), dtype, 0, from.size(), from.data(), CpuPath::generic);
    return bytes;
}

// The first `count` elements of a block, as doubles.
std::vector<double> read_back(const std::vector<uint8_t>& bytes, DType dtype, size_t count) {
    std::vector<double> out(count);
    // Widening a float32 to double loses nothing, so results of both floating types can be
    // compared through the same double bits.
    for (size_t i = 0; i < count; ++i) out[i] = read_element(bytes.data(), dtype, i);
    return out;
}

// Ordinary comparison would be wrong in both directions here: 0.0 == -0.0 holds although the signs
// differ, and a NaN is unequal even to itself. Copying the bytes with memcpy reads the bits
// without breaking the aliasing rules.
uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Element by element: the same bits, NaN's sign and payload included.
void expect_same_elements(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                          DType dtype, size_t count, const std::string& what) {
    for (size_t i = 0; i < count; ++i) {
        const double w = read_element(want.data(), dtype, i);
        const double g = read_element(got.data(), dtype, i);
        // A failed ASSERT returns only from this helper. One call therefore reports its first
        // differing element, and the calling test goes on with its next case.
        ASSERT_EQ(bits_of(w), bits_of(g)) << what << " element " << i << ": " << w << " vs " << g;
    }
}

void expect_same(double want, double got, const std::string& what) {
    EXPECT_EQ(bits_of(want), bits_of(got)) << what << ": " << want << " vs " << got;
}

// Builds the label for a failure, such as the path's name followed by "exp of 17", so that the
// path, kernel and size can be read from the message without a debugger.
std::string named(CpuPath path, const std::string& what, size_t count) {
    return std::string(cpu_path_name(path)) + " " + what + " of " + std::to_string(count);
}

TEST(CpuKernelPaths, ElementMapsMatchTheGenericPath) {
    struct Map {
        const char* name;
        UnaryOp op;
        // Two parameters go to every map, and those that need fewer get zeros. For clamp they are
        // the ends -1 and 2; scalar_mul, scalar_add, log and pow use the first as factor, addend,
        // floor and exponent.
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
                // The seed depends on the length but not on the type, so float32 and float64 start
                // from the same draws, while each length sees different values at its vector edges
                // and in its tail.
                const std::vector<uint8_t> in = stored(values(count, 7 + count), dtype);
                for (const Map& map : maps) {
                    // Each map gets fresh zeroed outputs, so an element that a path fails to write
                    // shows up as 0 and not as a correct value left over from the map before.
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
        // Int32 is included here although the element maps leave it out, so integer loops and
        // integer division are compared as well, over the same kind of mixed values once stored as
        // integers.
        for (DType dtype : {DType::Float32, DType::Float64, DType::Int32}) {
            for (size_t count : kLengths) {
                const std::vector<uint8_t> a = stored(values(count, 11 + count), dtype);
                const std::vector<uint8_t> b = stored(values(count, 13 + count), dtype);
                for (BinaryOp op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div}) {
                    // Only the right operand switches between the two forms. Both must agree with
                    // the generic path, since a loop with a repeated operand can hold it in one
                    // register and so take different code from the loop over two arrays.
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
                // Both settings are needed. One NaN or infinity swallows a whole sum, so in long
                // inputs with specials a difference in rounding would go unseen; the plain values
                // bring out the order of the additions, which has to be the same on every path.
                for (bool specials : {false, true}) {
                    const std::vector<uint8_t> in =
                        stored(values(count, 17 + count, specials), dtype);
                    expect_same(cpu_kernels::sum(in.data(), dtype, 0, count, CpuPath::generic),
                                cpu_kernels::sum(in.data(), dtype, 0, count, path),
                                named(path, "sum", count));
                    // The lengths include 0, so the paths must also agree on the result for an
                    // empty input, for the sum above as well as for both extremes.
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
                // A column count of 1031 is one block of 1024 plus a tail of 7, and 65 is 64 plus
                // 1. The single column makes every row shorter than a vector.
                const std::vector<uint8_t> in = stored(values(rows * cols, 19 + cols), dtype);
                // The sums come out as doubles for every element type, so they are compared
                // directly, whereas softmax writes the input's type and is read back element by
                // element.
                std::vector<double> want(cols), got(cols);
                cpu_kernels::column_sums(in.data(), dtype, rows, cols, want.data(),
                                         CpuPath::generic);
                cpu_kernels::column_sums(in.data(), dtype, rows, cols, got.data(), path);
                // Each column is checked even after a mismatch, which shows whether the error is
                // confined to the tail or runs through whole vectors.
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

// Here the expected values are written out, so the generic path is tested too and not just used as
// the reference. A rule that all paths got wrong in the same way would pass the comparisons above
// but fail here.
TEST(CpuKernelPaths, ExtremesKeepTheRunningRuleOnEveryPath) {
    // A NaN first stays; NaN later is passed over; of equal zeros the first one counts.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> head;  // then filled with -1 up to the length
        double max, min;
    };
    // The rule starts from the first element and replaces it only when a comparison holds. For
    // {-2, NaN, 3} the maximum starts at -2, the comparison with NaN is false, and 3 then wins;
    // the minimum stays -2, as the fill of -1 is larger. In the two zero rows the fill decides the
    // minimum, so only the maximum shows which zero was kept.
    const Case cases[] = {{"NaN first", {nan, 5}, nan, nan},
                          {"NaN later", {-2, nan, 3}, 3, -2},
                          {"negative zero first", {-0.0, 0.0}, -0.0, -1},
                          {"zeros, positive first", {0.0, -0.0, -0.0}, 0.0, -1}};
    for (CpuPath path : {CpuPath::generic, CpuPath::avx2, CpuPath::avx512}) {
        // The generic path is in this list, so each entry is tested on its own instead of calling
        // wider_paths, which leaves it out.
        if (runnable_cpu_path(path) != path) continue;
        for (const Case& c : cases) {
            // 70 is 64 + 6 and 257 is 256 + 1, so both lengths leave a tail behind whole vectors.
            // The head sits in the first few elements, where a vector loop that merges its lanes
            // at the end could lose track of which value came first.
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
                // Moving elements changes no bits, so whole buffers can be compared as bytes, NaN
                // included. That takes in the 8 spare bytes at the end, so a path that writes
                // nonzero data just past the last element fails too.
                EXPECT_EQ(want, got) << named(path, "transpose", rows * cols);
            }
        }
    }
}

TEST(CpuKernelPaths, ProductsMatchTheGenericPath) {
    // m, k, n: single elements, tails of every register tile, whole tiles, k past one pass.
    struct Shape {
        // The left matrix is m x k, the right one k x n and the result m x n, so k is the length
        // of each sum of products.
        size_t m, k, n;
    };
    const Shape shapes[] = {{1, 1, 1},    {5, 7, 3},     {6, 9, 8},  {8, 16, 24},
                            {13, 31, 29}, {17, 300, 50}, {97, 3, 2}, {40, 513, 70}};
    for (CpuPath path : wider_paths()) {
        for (DType dtype : {DType::Float32, DType::Float64, DType::Int32}) {
            for (const Shape& s : shapes) {
                for (bool transposed : {false, true}) {
                    // The plain run compares the rounding of long sums, which the run with
                    // specials would often cover up with NaN or infinity. The other run compares
                    // how those values spread through the products.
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
                        // Sized for 8 bytes per element, the widest type used here, so the same
                        // expression has room for Float32 and Int32 results as well.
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

// Operands of NaN of either sign beside infinities and zeros, so that inf times 0 and inf
// minus inf make NaN next to a NaN operand: which of the two an operation passes on depends on
// the order of its operands, which the vector body and the scalar tail of a loop may not share.
// Every path writes the one NaN, the quiet NaN with its sign clear.
TEST(CpuKernelPaths, NaNBesideInfTimesZeroIsOneNaNOnEveryPath) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Four of the eight values are NaN or infinite and two are zeros, far more than in the mixed
    // values used above. Even short rows therefore often bring a NaN together with a NaN that the
    // operation makes itself.
    const double kMixed[] = {nan, -nan, inf, -inf, 0.0, -0.0, 1.0, -2.5};
    auto mixed = [&](size_t count, uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<double> out(count);
        for (double& v : out) v = kMixed[random() % std::size(kMixed)];
        return out;
    };
    // Each kernel's results as doubles, on a path, for operands drawn from a seed.
    using Run = std::vector<double> (*)(const std::vector<double>&, const std::vector<double>&,
                                        size_t, DType, CpuPath);
    struct Kernel {
        const char* name;
        Run run;
        bool square_right;  // y is n x n, else as large as x
    };
    // x holds rows x n elements (n the shape's last extent); y as many, or n x n for products.
    const Kernel kernels[] = {
        {"product",
         [](const std::vector<double>& x, const std::vector<double>& y, size_t n, DType dtype,
            CpuPath path) {
             // The number of rows follows from the size, so n must be at least 1 and divide
             // x.size() evenly. The loops at the end of the test start n at 1 and draw rows * n
             // values.
             const size_t m = x.size() / n;
             const std::vector<uint8_t> a = stored(x, dtype), b = stored(y, dtype);
             std::vector<uint8_t> c(m * n * 8 + 8);
             cpu_kernels::gemm(m, n, n, {a.data(), dtype, n, 1}, {b.data(), dtype, n, 1}, c.data(),
                               dtype, path);
             return read_back(c, dtype, m * n);
         },
         true},
        {"column sums",
         [](const std::vector<double>& x, const std::vector<double>&, size_t n, DType dtype,
            CpuPath path) {
             std::vector<double> out(n);
             // The temporary buffer lives until the end of the whole call expression, so its
             // pointer stays valid while the sums are computed. Keeping the pointer for a later
             // statement would leave it dangling.
             cpu_kernels::column_sums(stored(x, dtype).data(), dtype, x.size() / n, n, out.data(),
                                      path);
             return out;
         },
         false},
        {"row sums",
         [](const std::vector<double>& x, const std::vector<double>&, size_t n, DType dtype,
            CpuPath path) {
             const std::vector<uint8_t> a = stored(x, dtype);
             std::vector<double> out(x.size() / n);
             // Each row is summed from its own offset i * n in one shared buffer, so most rows
             // start at places that are not multiples of a vector's width.
             for (size_t i = 0; i < out.size(); ++i)
                 out[i] = cpu_kernels::sum(a.data(), dtype, i * n, n, path);
             return out;
         },
         false},
        {"sum and product by element",
         [](const std::vector<double>& x, const std::vector<double>& y, size_t, DType dtype,
            CpuPath path) {
             const std::vector<uint8_t> a = stored(x, dtype), b = stored(y, dtype);
             std::vector<double> out;
             // The results of the four operations are appended one after another. With 24 elements
             // in x, a failure at element 50 belongs to the third operation, Mul, at position 50 -
             // 48 = 2.
             for (BinaryOp op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div}) {
                 std::vector<uint8_t> c(a.size());
                 cpu_kernels::binary(op, {a.data(), dtype, 0, false}, {b.data(), dtype, 0, false},
                                     c.data(), dtype, 0, x.size(), path);
                 const std::vector<double> got = read_back(c, dtype, x.size());
                 out.insert(out.end(), got.begin(), got.end());
             }
             return out;
         },
         false},
        {"NaN scalar",
         [](const std::vector<double>& x, const std::vector<double>&, size_t, DType dtype,
            CpuPath path) {
             const std::vector<uint8_t> a = stored(x, dtype);
             std::vector<double> out;
             for (UnaryOp op : {UnaryOp::ScalarAdd, UnaryOp::ScalarMul}) {
                 std::vector<uint8_t> c(a.size());
                 // The scalar is a NaN with its sign set, so every result is a NaN and every one
                 // must come out with the sign clear. An operation that simply passed the scalar
                 // on would fail.
                 cpu_kernels::unary(op, -std::numeric_limits<double>::quiet_NaN(), 0, a.data(),
                                    dtype, c.data(), dtype, x.size(), path);
                 const std::vector<double> got = read_back(c, dtype, x.size());
                 out.insert(out.end(), got.begin(), got.end());
             }
             return out;
         },
         false},
        {"softmax",
         [](const std::vector<double>& x, const std::vector<double>&, size_t n, DType dtype,
            CpuPath path) {
             const std::vector<uint8_t> a = stored(x, dtype);
             std::vector<uint8_t> c(a.size());
             cpu_kernels::softmax_rows(a.data(), dtype, x.size() / n, n, c.data(), dtype, path);
             return read_back(c, dtype, x.size());
         },
         false},
    };
    // This is the pattern each NaN result must have once read as a double. A float32 quiet NaN
    // with a clear sign and no further payload widens to the same bits, so one constant serves
    // both types.
    const uint64_t one_nan = bits_of(nan);
    for (const Kernel& kernel : kernels) {
        for (DType dtype : {DType::Float32, DType::Float64}) {
            for (size_t rows : {size_t{1}, size_t{3}, size_t{8}}) {
                // Every width from 1 to 20 is tried, then steps of 7 up to 125. The small widths
                // cover each possible short tail, and the odd step keeps changing the tail's
                // length behind the longer bodies.
                for (size_t n = 1; n <= 130; n += (n < 20 ? 1 : 7)) {
                    // Widths stay below 1000, so each pair of rows and width has its own seed. The
                    // second operand uses the next seed, so it does not repeat the first.
                    const uint32_t seed = static_cast<uint32_t>(rows * 1000 + n);
                    const std::vector<double> x = mixed(rows * n, seed);
                    const std::vector<double> y =
                        mixed(kernel.square_right ? n * n : rows * n, seed + 1);
                    const std::vector<double> want = kernel.run(x, y, n, dtype, CpuPath::generic);
                    // The generic path is run against its own result on purpose: that comparison
                    // is trivial, but the check of the NaN pattern below then applies to the
                    // reference as well.
                    for (CpuPath path : {CpuPath::generic, CpuPath::avx2, CpuPath::avx512}) {
                        if (runnable_cpu_path(path) != path) continue;
                        const std::vector<double> got = kernel.run(x, y, n, dtype, path);
                        const std::string what =
                            named(path, kernel.name, rows * n) +
                            (dtype == DType::Float32 ? " float32" : " float64");
                        for (size_t i = 0; i < got.size(); ++i) {
                            // This ASSERT is in the test body, so the first mismatch ends the
                            // whole test, unlike in the helper used by the other tests.
                            ASSERT_EQ(bits_of(want[i]), bits_of(got[i]))
                                << what << " element " << i << ": " << want[i] << " vs " << got[i];
                            // Agreement between paths is not enough, since all of them could
                            // produce the same negative NaN. This second check ties the result to
                            // the one fixed pattern.
                            if (std::isnan(got[i])) {
                                ASSERT_EQ(bits_of(got[i]), one_nan) << what << " element " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
