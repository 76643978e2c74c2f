// The row-major number matrix of a frame's columns: how the fill sees one column,
// and the fill itself, in x86 vector lanes where the machine has them and in
// plain code everywhere else. Every way gives the same numbers, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "data/frame_columns.h"
#include "platform/cpu_paths.h"

namespace quorvel {

// One column as the matrix reads it: typed numbers, flags, cells, or nothing (zeros).
struct MatrixColumn {
    enum class Form : uint8_t { Zero, Doubles, Ints, Bools, Values };
    Form form = Form::Zero;
    const void* cells = nullptr;       // double, int64_t, uint8_t or Value per row, by the form
    const uint8_t* missing = nullptr;  // per row, nonzero when missing; null when none is
};

// The column's numbers as FrameColumn::number reads them: Int and Float cells, a Bool 1 or 0,
// a missing cell NaN; text cells and an absent column (null) are zero.
MatrixColumn matrix_column(const FrameColumn* column);

// Rows [0, n) of the columns into the n x columns.size() block at `out`, row by
// row, every element written once (the block needs no clearing). Each number goes
// through its double, as the tensor narrows doubles. The lanes are the CPU path's
// (the widest this CPU runs when it runs no path that wide).
void fill_number_matrix(const std::vector<MatrixColumn>& columns, uint64_t n, float* out,
                        CpuPath path = cpu_path());
void fill_number_matrix(const std::vector<MatrixColumn>& columns, uint64_t n, double* out);

}  // namespace quorvel
