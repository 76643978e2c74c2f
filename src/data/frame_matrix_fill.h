// The row-major number matrix of a frame's columns: how the fill sees one column,
// and the fill itself, in x86 vector lanes where the machine has them and in
// plain code everywhere else. Every way gives the same numbers, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "data/frame_columns.h"

namespace quorvel {

// One column as the matrix reads it: typed numbers, cells, or nothing (zeros).
struct MatrixColumn {
    enum class Form : uint8_t { Zero, Doubles, Ints, Values };
    Form form = Form::Zero;
    const void* cells = nullptr;       // double, int64_t or Value per row, by the form
    const uint8_t* missing = nullptr;  // per row, nonzero when missing; null when none is
};

// The column's numbers: Int and Float cells; Bool and String columns, missing cells
// and an absent column (null) are zero.
MatrixColumn matrix_column(const FrameColumn* column);

// The ways the fill goes, for tests to compare: the one it chooses, the plain one
// of machines without the lanes, and each kind of lanes (plain where the machine
// lacks them).
enum class MatrixFillWay : uint8_t { chosen, plain, avx2, avx512 };

// Rows [0, n) of the columns into the n x columns.size() block at `out`, row by
// row, every element written once (the block needs no clearing). Each number goes
// through its double, as the tensor narrows doubles.
void fill_number_matrix(const std::vector<MatrixColumn>& columns, uint64_t n, float* out,
                        MatrixFillWay way = MatrixFillWay::chosen);
void fill_number_matrix(const std::vector<MatrixColumn>& columns, uint64_t n, double* out);

}  // namespace quorvel
