// The kernels' reads as a simulated cache sees them (proofs/cache_misses): a third proof of the
// traversal order, beside the page trace and the loop. One table, as in colsum_program_test:
// the programs' cases beside the fixtures' known ones, all through the same verdicts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "cache_misses.hpp"
#include "loop_shape.hpp"
#include "program_run.hpp"
#include "verdicts.hpp"

namespace fs = std::filesystem;
using support::Scratch;
using verdicts::Case;

namespace {

struct CacheInput {
  fs::path program;
  std::vector<std::string> args;  // cppcheck-suppress unusedStructMember
  // Where the reads are counted: the traversal that main runs ("main"), or this kernel's loop.
  std::string entry;                             // cppcheck-suppress unusedStructMember
  std::string (*verdict)(const proofs::Reads&);  // cppcheck-suppress unusedStructMember
};

// The reads of the function whose loop does the work, as cachegrind names it, and of main,
// where that loop may be expanded: wherever folding or inlining has put the traversal.
std::unordered_set<std::string> countedFunctions(const Scratch& scratch, const CacheInput& input) {
  const auto shape = input.entry == "main"
                         ? proofs::traversalLoop(scratch, input.program, "main")
                         : proofs::kernelLoop(scratch, input.program, input.entry);
  return {"main", proofs::readableName(shape.function)};
}

const std::string rowKernel = "_Z6rowSumPA30000_i";

std::vector<Case<CacheInput>> cacheCases() {
  std::vector<Case<CacheInput>> cases;
  for (const auto& [name, program, runner] :
       {std::tuple{"colsum", COLSUM_PATH, COLSUM_RUNNER},
        std::tuple{"colsum_fastmath", COLSUM_FASTMATH_PATH, COLSUM_FASTMATH_RUNNER}}) {
    cases.push_back({.name = std::string(name) + "_ColumnOrderMissesOnEveryRead",
                     .input = {.program = program,
                               .args = {},
                               .entry = "main",
                               .verdict = proofs::columnMissFault},
                     .mustHold = true,
                     .program = program});
    // rowSum runs through the kernel runner, linked against the program's own object.
    cases.push_back({.name = std::string(name) + "_RowOrderMissesOncePerLine",
                     .input = {.program = runner,
                               .args = {"rowSum"},
                               .entry = rowKernel,
                               .verdict = proofs::rowMissFault},
                     .mustHold = true,
                     .program = runner});
  }
  cases.push_back({.name = "RowOrderIsNoColumnOrder",
                   .input = {.program = ROWS_FIXTURE_PATH,
                             .args = {},
                             .entry = "main",
                             .verdict = proofs::columnMissFault},
                   .mustHold = false,
                   .program = {}});
  cases.push_back({.name = "ColumnOrderIsNoRowOrder",
                   .input = {.program = COLUMNS_FIXTURE_PATH,
                             .args = {},
                             .entry = "main",
                             .verdict = proofs::rowMissFault},
                   .mustHold = false,
                   .program = {}});
  // A miss for every 16 bytes, as down the columns, but only on every other read.
  cases.push_back({.name = "TwoReadsARowAreNotAMissEach",
                   .input = {.program = READS_TWICE_FIXTURE_PATH,
                             .args = {},
                             .entry = "main",
                             .verdict = proofs::columnMissFault},
                   .mustHold = false,
                   .program = {}});
  cases.push_back({.name = "ColumnOrderFixtureMissesOnEveryRead",
                   .input = {.program = COLUMNS_FIXTURE_PATH,
                             .args = {},
                             .entry = "main",
                             .verdict = proofs::columnMissFault},
                   .mustHold = true,
                   .program = {}});
  return cases;
}

class CacheClaimTest : public ::testing::TestWithParam<Case<CacheInput>> {};

TEST_P(CacheClaimTest, GivesItsVerdict) {
  REQUIRE(support::tool("valgrind"));
  REQUIRE(proofs::canReadLoops());
  const Scratch scratch;
  const auto& input = GetParam().input;
  const auto functions = countedFunctions(scratch, input);
  std::string counted;
  for (const auto& function : functions) {
    counted += (counted.empty() ? " (counted in " : ", ") + function;
  }
  const auto fault =
      input.verdict(proofs::underCachegrind(scratch, input.program, input.args, functions));
  verdicts::expectVerdict(scratch, GetParam(), fault.empty() ? fault : fault + counted + ")");
}

INSTANTIATE_TEST_SUITE_P(Reads, CacheClaimTest, ::testing::ValuesIn(cacheCases()),
                         support::ParamName());

// Every program's row judges that program's own binary, or its own kernel runner.
TEST(CacheClaimTable, EachProgramRowJudgesItsOwnProgram) {
  for (const auto& row : cacheCases()) {
    if (!row.program.empty()) {
      EXPECT_EQ(verdicts::rowProgramFault(row, row.input.program), "");
    }
  }
}

}  // namespace
