#pragma once

// colsum's two traversals for Matrices of the program's 4000 rows and other row lengths, each
// length compiled as its own loop with the row length a constant, as in the program.

#include <span>

namespace bench {

struct SweepKernels {
  int rowBytes;
  int (*rowOrder)(const int* matrix);
  int (*columnOrder)(const int* matrix);
};

// Every row length of the sweep, shortest first.
std::span<const SweepKernels> sweepKernels();

}  // namespace bench
