#pragma once

// colsum's two traversals for Matrices of the program's 4000 rows and other row lengths, each
// length compiled as its own loop with the row length a constant, as in the program.

#include <cstddef>
#include <span>

namespace bench {

struct SweepKernels {
  int rowBytes;
  int (*rowOrder)(const int* matrix);
  int (*columnOrder)(const int* matrix);
};

// Every row length of the sweep, shortest first.
std::span<const SweepKernels> sweepKernels();

// colsum's column loop with the rows of each column visited ROW_STEP apart: rows 0, 2, 4, ...,
// then 1, 3, 5, ... for a step of 2. The same loads of the same lines and pages, in another
// order: consecutive loads share a 4 KiB page only where ROW_STEP rows fit in one.
struct VisitingKernel {
  int rowBytes;
  int rowStep;
  int (*columnOrder)(const int* matrix);
};

// The row lengths around 2,048 B, the rows visited 1, 2 and 4 apart.
std::span<const VisitingKernel> visitingOrderKernels();

// colsum's row loop over the program's rows at row lengths the sweep has none of, each length a
// constant as in the program: what the end of a row costs the loop beside its loads.
struct RowKernel {
  int rowBytes;
  int rows;
  int (*rowOrder)(const int* matrix);
};

std::span<const RowKernel> rowEndKernels();

// The loops the unit walks are made of (bench/unit_walks.cpp). colsum's column loop over part
// of a Matrix:
// ROWS rows STRIDE_BYTES apart, the first WIDTH_BYTES of each, one 16-byte load a row.
int columnWalk(const int* matrix, std::size_t strideBytes, int rows, int widthBytes);

// colsum's row loop over ROWS rows of ROW_BYTES each, in storage order.
int rowWalk(const int* elements, std::size_t rows, int rowBytes);

}  // namespace bench
