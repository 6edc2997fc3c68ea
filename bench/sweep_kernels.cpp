#include "sweep_kernels.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "col.hpp"

namespace bench {
namespace {

// The loops of colsum/col.cpp, statement for statement, with the row length a parameter: this
// file is built with the programs' own code-generation flags, so each length gets the loop the
// program would get at that length.
using Accumulator = std::uint32_t;

template <int cols>
int rowOrder(const int* elements) {
  const auto* matrix = reinterpret_cast<const int(*)[static_cast<std::size_t>(cols)]>(elements);
  Accumulator sum = 0;
  for (int row = 0; row < matrixRows; ++row) {
    for (int col = 0; col < cols; ++col) {
      sum += static_cast<Accumulator>(matrix[row][col]);
    }
  }
  return static_cast<int>(sum);
}

template <int cols>
int columnOrder(const int* elements) {
  const auto* matrix = reinterpret_cast<const int(*)[static_cast<std::size_t>(cols)]>(elements);
  Accumulator sum = 0;
  for (int col = 0; col < cols; ++col) {
    for (int row = 0; row < matrixRows; ++row) {
      sum += static_cast<Accumulator>(matrix[row][col]);
    }
  }
  return static_cast<int>(sum);
}

// Row lengths in bytes, whole 16-byte loads each: 23 spaced evenly on a log scale from 80 B to
// the program's 120,000 B, none a power of two, with 1,440 B among them, and five powers of
// two, whose rows fall on the same cache sets.
constexpr std::array rowLengths{
    80,   112,  160,  224,  256,   320,   464,   640,   912,   1024,  1296,  1440,  1840,  2608,
    3680, 4096, 5216, 7408, 10480, 14848, 16384, 21040, 29792, 42208, 59792, 65536, 84704, 120000};
static_assert(rowLengths.back() == matrixCols * int{sizeof(int)});
static_assert(std::ranges::all_of(rowLengths, [](int bytes) { return bytes % 16 == 0; }));

template <std::size_t... index>
constexpr auto kernelsFor(std::index_sequence<index...> /*unused*/) {
  return std::array{
      SweepKernels{.rowBytes = rowLengths[index],
                   .rowOrder = rowOrder<rowLengths[index] / int{sizeof(int)}>,
                   .columnOrder = columnOrder<rowLengths[index] / int{sizeof(int)}>}...};
}

constexpr auto kernels = kernelsFor(std::make_index_sequence<rowLengths.size()>{});

}  // namespace

std::span<const SweepKernels> sweepKernels() { return kernels; }

}  // namespace bench
