// rowSum and colSum as compiled into the program under test: this file is linked against the
// program's own object, so the flags are the program's.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>

#include "col.hpp"
#include "program_run.hpp"

// The program's main is weak in its object; this one runs the tests instead.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

using Row = int[matrixCols];  // NOLINT(*-avoid-c-arrays): a row of the kernels' Matrix type
constexpr std::size_t elementCount = std::size_t{matrixRows} * matrixCols;

// One heap Matrix shared by every case: 480 MB is too much to make per case.
Row* sharedMatrix() {
  // NOLINTNEXTLINE(*-avoid-c-arrays): the Matrix is an array of rows
  static const std::unique_ptr<Row[]> matrix = std::make_unique<Row[]>(matrixRows);
  return matrix.get();
}

// The rows lie back to back: the shared Matrix's elements as one span.
std::span<int> sharedElements() { return {std::data(*sharedMatrix()), elementCount}; }

// The true sum in 64 bits, reduced modulo 2^32 only at the end.
int referenceSum(std::span<const int> elements) {
  const std::int64_t sum = std::accumulate(elements.begin(), elements.end(), std::int64_t{0});
  return static_cast<int>(static_cast<std::uint32_t>(sum));
}

struct MatrixCase {
  const char* name;
  std::function<void(std::span<int>)> fill;
  std::optional<int> expected;  // the wrapped sum, where it is known without the reference

  friend void PrintTo(const MatrixCase& param, std::ostream* os) { *os << param.name; }
};

void fillWith(std::span<int> elements, int value) { std::ranges::fill(elements, value); }

class MatrixSumTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixSumTest, BothKernelsGiveTheWrappedSum) {
  const auto& c = GetParam();
  Row* matrix = sharedMatrix();
  const auto elements = sharedElements();
  c.fill(elements);
  const int reference = referenceSum(elements);
  if (c.expected) {
    EXPECT_EQ(reference, *c.expected);
  }
  EXPECT_EQ(rowSum(matrix), reference);
  EXPECT_EQ(colSum(matrix), reference);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, MatrixSumTest,
    ::testing::Values(MatrixCase{"Zero", [](std::span<int> e) { fillWith(e, 0); }, 0},
                      MatrixCase{"AllOne", [](std::span<int> e) { fillWith(e, 1); }, 120'000'000},
                      // 36 * 120,000,000 lies between 2^32 and 2^33: the sum wraps exactly once.
                      MatrixCase{"AllThirtySixWrapsOnce", [](std::span<int> e) { fillWith(e, 36); },
                                 static_cast<int>((36LL * 120'000'000) - (1LL << 32))},
                      MatrixCase{"MinusOneAtTheLastElement",
                                 [](std::span<int> e) {
                                   fillWith(e, 0);
                                   e.back() = -1;
                                 },
                                 -1},
                      // An even count of 2^31 is a multiple of 2^32.
                      MatrixCase{"IntMinEverywhere", [](std::span<int> e) { fillWith(e, INT_MIN); },
                                 0},
                      MatrixCase{"Random",
                                 [](std::span<int> e) {
                                   std::mt19937 generator(20261220);
                                   std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
                                   std::ranges::generate(e, [&] { return any(generator); });
                                 },
                                 std::nullopt}),
    support::ParamName());

TEST(MyArray, IsZeroAndBothKernelsSumItToZero) {
  // NOLINTBEGIN(*-pro-bounds-array-to-pointer-decay): the kernels take the Matrix as a pointer
  EXPECT_EQ(rowSum(myArray), 0);
  EXPECT_EQ(colSum(myArray), 0);
  // NOLINTEND(*-pro-bounds-array-to-pointer-decay)
}

}  // namespace
