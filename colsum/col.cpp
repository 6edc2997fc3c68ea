#include "col.hpp"

#include <cstdint>
#include <cstdio>

int myArray[matrixRows][matrixCols];

namespace {

// The sum wraps modulo 2^32: unsigned arithmetic is defined to, signed int overflow is not.
using Accumulator = std::uint32_t;

Accumulator asAccumulated(int element) { return static_cast<Accumulator>(element); }

// Modular since C++20: the accumulator's bits read as two's complement.
int asSigned(Accumulator sum) { return static_cast<int>(sum); }

}  // namespace

int rowSum(int (*matrix)[matrixCols]) {
  Accumulator sum = 0;
  for (int row = 0; row < matrixRows; ++row) {
    for (int col = 0; col < matrixCols; ++col) {
      sum += asAccumulated(matrix[row][col]);
    }
  }
  return asSigned(sum);
}

int colSum(int (*matrix)[matrixCols]) {
  Accumulator sum = 0;
  for (int col = 0; col < matrixCols; ++col) {
    for (int row = 0; row < matrixRows; ++row) {
      sum += asAccumulated(matrix[row][col]);
    }
  }
  return asSigned(sum);
}

int main() {
  // Buffered output only fails for certain when it is flushed.
  if (std::printf("%d\n", colSum(myArray)) < 0 || std::fflush(stdout) != 0) {
    std::perror("colsum: cannot write to standard output");
    return 1;
  }
  return 0;
}
