// The CPU loops behind the tensor operations. Elements move between storage and small blocks
// of doubles (one conversion per read and per write), the arithmetic runs on those blocks,
// and the matrix product is a packed, cache-blocked kernel over doubles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tensor/storage.h"

namespace quorvel::cpu_kernels {

// Doubles per working block: three blocks of 8 KiB stay in the first-level cache together.
inline constexpr size_t kBlock = 1024;

// Reads `count` elements from flat index `offset` as doubles; a null block reads zeros.
void load(const void* data, DType dtype, size_t offset, size_t count, double* out);
// Writes `count` doubles converted to `dtype` from flat index `offset`; a null block is skipped.
void store(void* data, DType dtype, size_t offset, size_t count, const double* in);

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
            size_t count);

enum class UnaryOp { ScalarAdd, ScalarMul, Pow, Exp, Log, Relu, Sigmoid, Tanh, Abs, Clamp };
// out[i] = f(in[i]) for i < count; p and q are the operation's constants (the scalar, the
// exponent, the logarithm's floor, or the clamp's bounds).
void unary(UnaryOp op, double p, double q, const void* in, DType in_dtype, void* out,
           DType out_dtype, size_t count);

// Sum of `count` elements from flat index `offset`, in double.
double sum(const void* data, DType dtype, size_t offset, size_t count);
// out[j] = sum over rows i < rows of element (i, j) of a rows x cols block.
void column_sums(const void* data, DType dtype, size_t rows, size_t cols, double* out);
// The values of a softmax over each row of a rows x cols block, written into `out`.
void softmax_rows(const void* data, DType dtype, size_t rows, size_t cols, void* out,
                  DType out_dtype);

// c = a b for row-major a (m x k), b (k x n) and c (m x n).
void gemm(size_t m, size_t k, size_t n, const double* a, const double* b, double* c);

}  // namespace quorvel::cpu_kernels
