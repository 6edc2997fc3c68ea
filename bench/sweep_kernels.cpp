#include "sweep_kernels.hpp"

#include <emmintrin.h>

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

int laneSum(__m128i sum) {
  alignas(16) std::array<std::uint32_t, 4> lanes{};
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), sum);
  return static_cast<int>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// The column loop as the programs' build makes it, four adjacent columns a pass in one 16-byte
// load a row, with the rows visited rowStep apart. Written with SSE2's own loads, so that every
// visiting order makes the very same loads, whatever the vectoriser would make of the loop.
template <int cols, int rowStep>
int columnOrderVisiting(const int* elements) {
  static_assert(cols % 4 == 0);
  __m128i sum = _mm_setzero_si128();
  for (int col = 0; col < cols; col += 4) {
    for (int first = 0; first < rowStep; ++first) {
      for (int row = first; row < matrixRows; row += rowStep) {
        const auto* piece =
            reinterpret_cast<const __m128i*>(elements + (std::ptrdiff_t{row} * cols) + col);
        sum = _mm_add_epi32(sum, _mm_loadu_si128(piece));
      }
    }
  }
  return laneSum(sum);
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

// Row lengths for what a row's end costs, from shorter than the sweep's shortest to where a
// row's end is small beside its loads: none of the sweep's, so that no sweep point is priced
// from itself.
constexpr std::array rowEndLengths{48, 96, 192, 384, 768};
static_assert(std::ranges::none_of(rowEndLengths, [](int bytes) {
  return std::ranges::find(rowLengths, bytes) != rowLengths.end();
}));

template <std::size_t... index>
constexpr auto rowEndKernelsFor(std::index_sequence<index...> /*unused*/) {
  return std::array{RowKernel{.rowBytes = rowEndLengths[index],
                              .rows = matrixRows,
                              .rowOrder = rowOrder<rowEndLengths[index] / int{sizeof(int)}>}...};
}

constexpr auto rowEnds = rowEndKernelsFor(std::make_index_sequence<rowEndLengths.size()>{});

template <int rowBytes, int rowStep>
constexpr VisitingKernel visiting() {
  static_assert(std::ranges::find(rowLengths, rowBytes) != rowLengths.end());
  return {.rowBytes = rowBytes,
          .rowStep = rowStep,
          .columnOrder = columnOrderVisiting<rowBytes / int{sizeof(int)}, rowStep>};
}

constexpr std::array visitingKernels{visiting<1840, 1>(), visiting<1840, 2>(), visiting<1840, 4>(),
                                     visiting<2608, 1>(), visiting<2608, 2>(), visiting<2608, 4>()};

}  // namespace

std::span<const SweepKernels> sweepKernels() { return kernels; }

std::span<const VisitingKernel> visitingOrderKernels() { return visitingKernels; }

std::span<const RowKernel> rowEndKernels() { return rowEnds; }

int columnWalk(const int* matrix, std::size_t strideBytes, int rows, int widthBytes) {
  __m128i sum = _mm_setzero_si128();
  const auto* bytes = reinterpret_cast<const char*>(matrix);
  for (int offset = 0; offset < widthBytes; offset += 16) {
    for (int row = 0; row < rows; ++row) {
      const auto* piece = reinterpret_cast<const __m128i*>(
          bytes + (static_cast<std::size_t>(row) * strideBytes) + offset);
      sum = _mm_add_epi32(sum, _mm_loadu_si128(piece));
    }
  }
  return laneSum(sum);
}

int rowWalk(const int* elements, std::size_t rows, int rowBytes) {
  const auto cols = static_cast<std::size_t>(rowBytes) / sizeof(int);
  Accumulator sum = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t col = 0; col < cols; ++col) {
      sum += static_cast<Accumulator>(elements[(row * cols) + col]);
    }
  }
  return static_cast<int>(sum);
}

}  // namespace bench
