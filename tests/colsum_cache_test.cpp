// The kernels' reads as a simulated cache sees them (proofs/cache_misses): a third proof of the
// traversal order, beside the page trace and the loop.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cache_misses.hpp"
#include "loop_shape.hpp"
#include "program_run.hpp"

namespace fs = std::filesystem;
using support::Scratch;

namespace {

struct KernelProgram {
  const char* name;
  fs::path program;
  fs::path kernelRunner;

  friend void PrintTo(const KernelProgram& param, std::ostream* os) { *os << param.name; }
};

// Where a compiler has folded the two kernels into one function, cachegrind counts their reads
// under one name: said beside the verdict, since the counts then read as nonsense.
std::string foldingNote(const Scratch& scratch, const fs::path& program) {
  const auto folded = proofs::foldedInto(scratch, program, "_Z6rowSumPA30000_i");
  return folded ? "; rowSum and " + *folded + " are one function (identical code folding)" : "";
}

class CacheMissTest : public ::testing::TestWithParam<KernelProgram> {};

TEST_P(CacheMissTest, ColumnOrderMissesOnEveryRead) {
  REQUIRE(support::tool("valgrind"));
  const Scratch scratch;
  const auto counted =
      proofs::underCachegrind(scratch, GetParam().program, {}, {"main", "colSum(int (*) [30000])"});
  EXPECT_EQ(proofs::columnMissFault(counted), "");
}

TEST_P(CacheMissTest, RowOrderMissesOncePerLine) {
  REQUIRE(support::tool("valgrind"));
  REQUIRE(support::tool("nm"));
  const Scratch scratch;
  const auto counted = proofs::underCachegrind(scratch, GetParam().kernelRunner, {"rowSum"},
                                               {"rowSum(int (*) [30000])"});
  EXPECT_EQ(proofs::rowMissFault(counted), "") << foldingNote(scratch, GetParam().kernelRunner);
}

INSTANTIATE_TEST_SUITE_P(Programs, CacheMissTest,
                         ::testing::Values(KernelProgram{.name = "colsum",
                                                         .program = COLSUM_PATH,
                                                         .kernelRunner = COLSUM_RUNNER},
                                           KernelProgram{.name = "colsum_fastmath",
                                                         .program = COLSUM_FASTMATH_PATH,
                                                         .kernelRunner = COLSUM_FASTMATH_RUNNER}),
                         support::ParamName());

// The criteria's own proof: each must refuse the other order's counts.
struct KnownBad {
  const char* name;
  fs::path program;
  std::vector<std::string> args;
  std::unordered_set<std::string> functions;
  std::string (*verdict)(const proofs::Reads&);

  friend void PrintTo(const KnownBad& param, std::ostream* os) { *os << param.name; }
};

class CacheProofTest : public ::testing::TestWithParam<KnownBad> {};

TEST_P(CacheProofTest, RefusesTheOtherOrder) {
  REQUIRE(support::tool("valgrind"));
  const Scratch scratch;
  const auto& input = GetParam();
  EXPECT_NE(
      input.verdict(proofs::underCachegrind(scratch, input.program, input.args, input.functions)),
      "")
      << "a known-bad input passed";
}

INSTANTIATE_TEST_SUITE_P(Inputs, CacheProofTest,
                         ::testing::Values(KnownBad{.name = "RowOrderIsNoColumnOrder",
                                                    .program = COLSUM_RUNNER,
                                                    .args = {"rowSum"},
                                                    .functions = {"rowSum(int (*) [30000])"},
                                                    .verdict = proofs::columnMissFault},
                                           KnownBad{
                                               .name = "ColumnOrderIsNoRowOrder",
                                               .program = COLSUM_PATH,
                                               .args = {},
                                               .functions = {"main", "colSum(int (*) [30000])"},
                                               .verdict = proofs::rowMissFault}),
                         support::ParamName());

}  // namespace
