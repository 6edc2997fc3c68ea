// The built colsum and colsum_fastmath: what they print, how they start, and how they walk the
// Matrix, read off the binaries and their runs by the instruments in proofs/.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "elf_layout.hpp"
#include "loop_shape.hpp"
#include "mxcsr.hpp"
#include "page_trace.hpp"
#include "program_run.hpp"

namespace fs = std::filesystem;
using support::Scratch;

namespace {

struct MatrixProgram {
  const char* name;
  fs::path path;
  unsigned mxcsrAtMain;

  friend void PrintTo(const MatrixProgram& param, std::ostream* os) { *os << param.name; }
};

const MatrixProgram colsum{
    .name = "colsum", .path = COLSUM_PATH, .mxcsrAtMain = proofs::platformMxcsr};
const MatrixProgram colsumFastmath{.name = "colsum_fastmath",
                                   .path = COLSUM_FASTMATH_PATH,
                                   .mxcsrAtMain = proofs::platformMxcsr | proofs::ftzDaz};

class MatrixProgramTest : public ::testing::TestWithParam<MatrixProgram> {};

TEST_P(MatrixProgramTest, PrintsZeroWhateverTheArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"1", "--help", "x y"}}) {
    const Scratch scratch;
    const auto outcome = scratch.run(GetParam().path, args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "0\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_P(MatrixProgramTest, ReportsAFailingStandardOutput) {
  const Scratch scratch;
  const auto outcome = scratch.run(GetParam().path, {}, support::withStdoutTo("/dev/full"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, std::string("colsum: cannot write to standard output: ") +
                             std::strerror(ENOSPC) + "\n");
}

TEST_P(MatrixProgramTest, MxcsrWhenMainBegins) {
  REQUIRE(support::tool("gdb"));
  const Scratch scratch;
  EXPECT_EQ(
      proofs::mxcsrFault(proofs::mxcsrAtMain(scratch, GetParam().path), GetParam().mxcsrAtMain),
      "");
}

// Each configuration proves the page trace on the layout it is there for: the no-pie one on a
// program linked at a fixed address, the others on a position-independent one.
TEST_P(MatrixProgramTest, IsLinkedAsItsConfigurationSays) {
  EXPECT_EQ(proofs::readLoadLayout(GetParam().path).positionIndependent,
            PROGRAMS_POSITION_INDEPENDENT != 0)
      << GetParam().path << (PROGRAMS_POSITION_INDEPENDENT != 0 ? " is not" : " is")
      << " position-independent";
}

// Every page that holds only myArray is read, and first touched in column order.
TEST_P(MatrixProgramTest, WalksDownTheColumnsAndTouchesEveryPage) {
  REQUIRE(proofs::canTracePages());
  const Scratch scratch;
  const proofs::MatrixTrace trace(scratch, GetParam().path);
  EXPECT_EQ(proofs::unreadPagesFault(trace), "");
  EXPECT_EQ(proofs::columnOrderFault(trace), "");
}

// What the compiler made of colSum, read off the loop of the traversal that main runs.
TEST_P(MatrixProgramTest, TraversalLoopGoesDownTheRows) {
  REQUIRE(proofs::canReadLoops());
  const Scratch scratch;
  EXPECT_EQ(proofs::columnTraversalFault(proofs::traversalLoop(scratch, GetParam().path, "main"),
                                         TRAVERSAL_SANITIZED),
            "");
}

// rowSum, which the benchmarks measure beside colSum: its innermost loop walks along a row.
TEST_P(MatrixProgramTest, RowKernelLoopGoesAlongTheRow) {
  REQUIRE(proofs::canReadLoops());
  const Scratch scratch;
  const std::string rowKernel = "_Z6rowSumPA30000_i";
  const auto folded = proofs::foldedInto(scratch, GetParam().path, rowKernel);
  EXPECT_EQ(proofs::rowTraversalFault(proofs::kernelLoop(scratch, GetParam().path, rowKernel),
                                      TRAVERSAL_SANITIZED),
            "")
      << (folded ? "rowSum is folded into " + *folded + " (identical code folding)" : "");
}

INSTANTIATE_TEST_SUITE_P(Programs, MatrixProgramTest, ::testing::Values(colsum, colsumFastmath),
                         support::ParamName());

TEST(MatrixPrograms, PrintTheSameBytes) {
  const Scratch scratch;
  const auto plain = scratch.run(colsum.path);
  const auto fastmath = scratch.run(colsumFastmath.path);
  EXPECT_EQ(plain.out, fastmath.out);
  EXPECT_EQ(plain.status, fastmath.status);
}

}  // namespace
