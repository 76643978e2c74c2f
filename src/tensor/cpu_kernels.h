// The CPU loops behind the tensor operations. Elements move between storage and small blocks
// of doubles (one conversion per read and per write), the arithmetic runs on those blocks,
// and the matrix product is a packed, cache-blocked kernel over doubles that reads its operands
// in place. Each loop runs the kernels of a CPU path, by default the one chosen for the process;
// every path gives the same bits, NaN included: a NaN that arithmetic makes or passes on (a
// sum, a product, the element-wise operations, softmax) is written as the quiet NaN with its
// sign clear, whichever NaN operand or inf times 0 it came from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu_paths.h"
#include "tensor/storage.h"

namespace quorvel::cpu_kernels {

// Doubles per working block: three blocks of 8 KiB stay in the first-level cache together.
inline constexpr size_t kBlock = 1024;

// Reads `count` elements from flat index `offset` as doubles; a null block reads zeros.
void load(const void* data, DType dtype, size_t offset, size_t count, double* out,
          CpuPath path = cpu_path());
// Writes `count` doubles converted to `dtype` from flat index `offset`; a null block is skipped.
void store(void* data, DType dtype, size_t offset, size_t count, const double* in,
           CpuPath path = cpu_path());

// One operand of an element-wise loop: elements from `offset` on, or when `repeat` is set
// the one element at `offset` for every position.
struct Operand {
    const void* data;
    DType dtype;
    size_t offset;
    bool repeat;
};

enum class BinaryOp { Add, Sub, Mul, Div };
// out[offset + i] = a[i] op b[i] for i < count; division by zero gives 0.
void binary(BinaryOp op, Operand a, Operand b, void* out, DType out_dtype, size_t out_offset,
            size_t count, CpuPath path = cpu_path());

enum class UnaryOp { ScalarAdd, ScalarMul, Pow, Exp, Log, Relu, Sigmoid, Tanh, Abs, Clamp };
// out[i] = f(in[i]) for i < count; p and q are the operation's constants (the scalar, the
// exponent, the logarithm's floor, or the clamp's bounds).
void unary(UnaryOp op, double p, double q, const void* in, DType in_dtype, void* out,
           DType out_dtype, size_t count, CpuPath path = cpu_path());

// Sum of `count` elements from flat index `offset`, in double.
double sum(const void* data, DType dtype, size_t offset, size_t count, CpuPath path = cpu_path());
// The largest (or smallest) of `count` elements in flat order by the running rule: a later
// element replaces the running value only when strictly beyond it (ties keep the first, NaN
// after the first is skipped, a NaN first element stays). 0.0 for no elements.
double extreme(const void* data, DType dtype, size_t count, bool largest,
               CpuPath path = cpu_path());
// out[j] = sum over rows i < rows of element (i, j) of a rows x cols block.
void column_sums(const void* data, DType dtype, size_t rows, size_t cols, double* out,
                 CpuPath path = cpu_path());
// The values of a softmax over each row of a rows x cols block, written into `out`.
void softmax_rows(const void* data, DType dtype, size_t rows, size_t cols, void* out,
                  DType out_dtype, CpuPath path = cpu_path());

// out (cols x rows) = the transpose of in (rows x cols), both of one element type; the
// elements are moved as they are stored.
void transpose(const void* in, DType dtype, size_t rows, size_t cols, void* out,
               CpuPath path = cpu_path());

// One operand of the matrix product read in place: element (i, p) of the matrix is element
// i * row_stride + p * col_stride of `data`, so a transposed operand is read without a copy.
struct MatrixIn {
    const void* data;
    DType dtype;
    size_t row_stride;
    size_t col_stride;
};
// c = a b for a (m x k), b (k x n) and a row-major c (m x n) of element type c_dtype: operands
// are packed straight from their element type, every product is accumulated in double, and
// every element of c is written once (no clearing first).
void gemm(size_t m, size_t k, size_t n, const MatrixIn& a, const MatrixIn& b, void* c,
          DType c_dtype, CpuPath path = cpu_path());

}  // namespace quorvel::cpu_kernels
