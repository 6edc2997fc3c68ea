// The built colsum and colsum_fastmath: what they print, how they start, and how they walk the
// Matrix, read off the binaries and their runs by the instruments in proofs/.
//
// Each claim is one table: the programs' cases, which must hold, beside inputs from fixtures of
// their own whose verdict is known (tests/fixtures), which the same verdict must give. A fault
// in colsum/col.cpp turns the programs' rows red and leaves the fixtures' rows green; a checker
// made to accept anything turns a fixture's row red.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "elf_layout.hpp"
#include "loop_shape.hpp"
#include "mxcsr.hpp"
#include "page_trace.hpp"
#include "program_run.hpp"
#include "verdicts.hpp"

namespace fs = std::filesystem;
using support::Scratch;
using verdicts::Case;
using verdicts::expectVerdict;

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

// Each configuration proves the page trace on the layout it is there for: the no-pie one on a
// program linked at a fixed address, the others on a position-independent one.
TEST_P(MatrixProgramTest, IsLinkedAsItsConfigurationSays) {
  EXPECT_EQ(proofs::readLoadLayout(GetParam().path).positionIndependent,
            PROGRAMS_POSITION_INDEPENDENT != 0)
      << GetParam().path << (PROGRAMS_POSITION_INDEPENDENT != 0 ? " is not" : " is")
      << " position-independent";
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

// Every program under every one of CLAIMS, each of which has a name (`claim`); INPUT makes the
// input of a claim on a program. Each row's binary is its program's, taken in this one place.
template <typename Input, typename Claims, typename MakeInput>
std::vector<Case<Input>> programRows(const Claims& claims, MakeInput input) {
  std::vector<Case<Input>> cases;
  for (const auto& program : {colsum, colsumFastmath}) {
    std::ranges::transform(claims, std::back_inserter(cases), [&](const auto& claim) {
      return Case<Input>{.name = std::string(program.name) + "_" + claim.claim,
                         .input = input(program, claim),
                         .mustHold = true,
                         .program = program.path};
    });
  }
  return cases;
}

// The loops: what the compiler made of the traversal that main runs (colSum's, called or
// expanded in place), of rowSum, which the benchmarks measure beside it, and where each starts.
const std::string rowKernel = "_Z6rowSumPA30000_i";
const std::string fixtureColumnKernel = "_Z14downTheColumnsPA30000_i";

enum class LoopClaim : std::uint8_t { traversalDownTheColumns, kernelAlongTheRow, loopAligned };

struct LoopInput {
  fs::path program;
  std::string function;  // cppcheck-suppress unusedStructMember
  LoopClaim claim;       // cppcheck-suppress unusedStructMember
};

// The verdict on the loop, which names the function it judged where it fails.
std::string loopVerdict(const Scratch& scratch, const LoopInput& input) {
  const bool ofMain = input.function == "main";
  const auto shape = ofMain ? proofs::traversalLoop(scratch, input.program, "main")
                            : proofs::kernelLoop(scratch, input.program, input.function);
  std::string fault;
  switch (input.claim) {
    case LoopClaim::traversalDownTheColumns:
      fault = proofs::columnTraversalFault(shape, TRAVERSAL_SANITIZED);
      break;
    case LoopClaim::kernelAlongTheRow:
      fault = proofs::rowTraversalFault(shape, TRAVERSAL_SANITIZED);
      break;
    case LoopClaim::loopAligned:
      fault = proofs::loopAlignmentFault(shape);
      break;
  }
  return fault.empty()
             ? fault
             : "the loop of " + proofs::whereFrom(scratch, input.program, shape) + ": " + fault;
}

// What each program's loops must be: every program is judged on every one of these.
struct ProgramLoopClaim {
  const char* claim;     // cppcheck-suppress unusedStructMember
  std::string function;  // cppcheck-suppress unusedStructMember
  LoopClaim kind;
};

const std::array programLoopClaims{
    ProgramLoopClaim{.claim = "TraversalGoesDownTheRows",
                     .function = "main",
                     .kind = LoopClaim::traversalDownTheColumns},
    ProgramLoopClaim{.claim = "RowKernelGoesAlongTheRow",
                     .function = rowKernel,
                     .kind = LoopClaim::kernelAlongTheRow},
    ProgramLoopClaim{
        .claim = "TraversalLoopIsAligned", .function = "main", .kind = LoopClaim::loopAligned},
    ProgramLoopClaim{
        .claim = "RowKernelLoopIsAligned", .function = rowKernel, .kind = LoopClaim::loopAligned}};

std::vector<Case<LoopInput>> loopCases() {
  auto cases =
      programRows<LoopInput>(programLoopClaims, [](const auto& program, const auto& claim) {
        return LoopInput{.program = program.path, .function = claim.function, .claim = claim.kind};
      });
  cases.push_back({.name = "RowOrderIsNoColumnTraversal",
                   .input = {.program = ROWS_FIXTURE_PATH,
                             .function = "main",
                             .claim = LoopClaim::traversalDownTheColumns},
                   .mustHold = false,
                   .program = {}});
  cases.push_back({.name = "ColumnOrderIsNoRowKernel",
                   .input = {.program = COLUMNS_FIXTURE_PATH,
                             .function = fixtureColumnKernel,
                             .claim = LoopClaim::kernelAlongTheRow},
                   .mustHold = false,
                   .program = {}});
  // main beside the loops of std::cout's output: the traversal is still found.
  cases.push_back({.name = "TraversalBesideOutputLoops",
                   .input = {.program = COUT_FIXTURE_PATH,
                             .function = "main",
                             .claim = LoopClaim::traversalDownTheColumns},
                   .mustHold = true,
                   .program = {}});
  if (!TRAVERSAL_SANITIZED) {
    // Under a sanitizer every loop is scalar, and there that is right.
    cases.push_back({.name = "ScalarLoopIsRefused",
                     .input = {.program = SCALAR_COLUMNS_FIXTURE_PATH,
                               .function = "main",
                               .claim = LoopClaim::traversalDownTheColumns},
                     .mustHold = false,
                     .program = {}});
  }
  return cases;
}

class LoopClaimTest : public ::testing::TestWithParam<Case<LoopInput>> {};

TEST_P(LoopClaimTest, GivesItsVerdict) {
  REQUIRE(proofs::canReadLoops());
  const Scratch scratch;
  expectVerdict(scratch, GetParam(), loopVerdict(scratch, GetParam().input));
}

INSTANTIATE_TEST_SUITE_P(Loops, LoopClaimTest, ::testing::ValuesIn(loopCases()),
                         support::ParamName());

// The alignment verdict's known-bad input: no build can be made to misplace a loop for certain,
// so this one is a loop read off at an address 16 bytes past a boundary.
TEST(LoopAlignment, RefusesALoopOffTheBoundary) {
  const proofs::LoopShape shape(
      {{.address = 0x1230, .mnemonic = "movdqu", .operands = "(%rax),%xmm1"},
       {.address = 0x1234, .mnemonic = "paddd", .operands = "%xmm1,%xmm0"},
       {.address = 0x1238, .mnemonic = "add", .operands = "$0x1d4c0,%rax"},
       {.address = 0x123e, .mnemonic = "jne", .operands = "1230 <f+0x10>"}});
  EXPECT_NE(proofs::loopAlignmentFault(shape), "") << "a known-bad input passed";
}

// The pages: every page that holds only myArray is read, and first touched in column order.
// Each verdict is declared once, and the programs' rows are every program under every verdict.
// Each twin is traced once and judged by every verdict: the one it is declared to fail must
// refuse it and every other must pass it, so that each verdict keeps a twin of its own.
struct PageVerdict {
  const char* claim;                                 // cppcheck-suppress unusedStructMember
  std::string (*fault)(const proofs::MatrixTrace&);  // cppcheck-suppress unusedStructMember
};

const std::array pageVerdicts{
    PageVerdict{.claim = "ReadsEveryPage", .fault = proofs::unreadPagesFault},
    PageVerdict{.claim = "TouchesThePagesInColumnOrder", .fault = proofs::columnOrderFault}};

struct PageTwin {
  const char* name;
  fs::path program;
  std::string_view refusedBy;  // the claim of the one verdict that must refuse it, or none

  friend void PrintTo(const PageTwin& param, std::ostream* os) { *os << param.name; }
};

const std::array pageTwins{
    PageTwin{.name = "RowOrder",
             .program = ROWS_FIXTURE_PATH,
             .refusedBy = "TouchesThePagesInColumnOrder"},
    PageTwin{.name = "StopsShortOfTheLastColumns",
             .program = SHORT_COLUMNS_FIXTURE_PATH,
             .refusedBy = "ReadsEveryPage"},
    PageTwin{.name = "ColumnOrder", .program = COLUMNS_FIXTURE_PATH, .refusedBy = {}}};

struct PageInput {
  fs::path program;
  const PageVerdict* verdict;  // cppcheck-suppress unusedStructMember
};

std::vector<Case<PageInput>> pageCases() {
  return programRows<PageInput>(pageVerdicts, [](const auto& program, const auto& verdict) {
    return PageInput{.program = program.path, .verdict = &verdict};
  });
}

class PageClaimTest : public ::testing::TestWithParam<Case<PageInput>> {};

TEST_P(PageClaimTest, GivesItsVerdict) {
  REQUIRE(proofs::canTracePages());
  const Scratch scratch;
  const auto& input = GetParam().input;
  expectVerdict(scratch, GetParam(),
                input.verdict->fault(proofs::MatrixTrace(scratch, input.program)));
}

INSTANTIATE_TEST_SUITE_P(Pages, PageClaimTest, ::testing::ValuesIn(pageCases()),
                         support::ParamName());

class PageTwinTest : public ::testing::TestWithParam<PageTwin> {};

TEST_P(PageTwinTest, IsRefusedByItsVerdictAlone) {
  REQUIRE(proofs::canTracePages());
  const Scratch scratch;
  const proofs::MatrixTrace trace(scratch, GetParam().program);
  for (const auto& verdict : pageVerdicts) {
    const std::string fault = verdict.fault(trace);
    if (GetParam().refusedBy == verdict.claim) {
      EXPECT_NE(fault, "")
          << verdict.claim
          << ": a known-bad input passed; the checker, not the program, is at fault";
    } else {
      EXPECT_EQ(fault, "") << verdict.claim << " refused an input it should pass; the checker is "
                           << "at fault: " << fault;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTwinTest, ::testing::ValuesIn(pageTwins), support::ParamName());

// What keeps VERDICTS from each having a twin of its own among TWINS: each verdict that no twin
// names as the one that refuses it, and each twin that names no verdict.
template <typename Verdicts, typename Twins>
std::vector<std::string> twinlessVerdicts(const Verdicts& verdicts, const Twins& twins) {
  std::vector<std::string> faults;
  for (const auto& verdict : verdicts) {
    if (std::ranges::none_of(
            twins, [&](const PageTwin& twin) { return twin.refusedBy == verdict.claim; })) {
      faults.push_back(std::string(verdict.claim) + " has no twin that it alone refuses");
    }
  }
  for (const auto& twin : twins) {
    if (!twin.refusedBy.empty() && std::ranges::none_of(verdicts, [&](const PageVerdict& verdict) {
          return twin.refusedBy == verdict.claim;
        })) {
      faults.push_back(std::string(twin.name) +
                       " names no verdict: " + std::string(twin.refusedBy));
    }
  }
  return faults;
}

TEST(PageTwins, EveryVerdictHasATwinOfItsOwn) {
  EXPECT_EQ(twinlessVerdicts(pageVerdicts, pageTwins), std::vector<std::string>{});
}

// The check's known-bad input: two verdicts, and a twin for only one of them.
TEST(PageTwins, ACheckOfTwinsRefusesAVerdictWithoutOne) {
  const std::array verdicts{pageVerdicts[0], pageVerdicts[1]};
  const std::array twins{
      PageTwin{.name = "OwnTwin", .program = {}, .refusedBy = pageVerdicts[0].claim},
      PageTwin{.name = "Passed", .program = {}, .refusedBy = {}}};
  EXPECT_EQ(twinlessVerdicts(verdicts, twins),
            std::vector<std::string>{std::string(pageVerdicts[1].claim) +
                                     " has no twin that it alone refuses"});
}

// The fast-math start-up: MXCSR when main begins, every bit of it.
struct MxcsrInput {
  fs::path program;
  unsigned expected;  // cppcheck-suppress unusedStructMember
};

std::vector<Case<MxcsrInput>> mxcsrCases() {
  struct Named {
    const char* claim;  // cppcheck-suppress unusedStructMember
  };
  auto cases = programRows<MxcsrInput>(std::array{Named{.claim = "MxcsrWhenMainBegins"}},
                                       [](const auto& program, const auto& /*claim*/) {
                                         return MxcsrInput{.program = program.path,
                                                           .expected = program.mxcsrAtMain};
                                       });
  cases.push_back({.name = "PlainStartUpIsNoFastMath",
                   .input = {.program = PLAIN_STARTUP_FIXTURE_PATH,
                             .expected = proofs::platformMxcsr | proofs::ftzDaz},
                   .mustHold = false,
                   .program = {}});
  cases.push_back(
      {.name = "FastMathStartUpIsNoPlainOne",
       .input = {.program = FASTMATH_STARTUP_FIXTURE_PATH, .expected = proofs::platformMxcsr},
       .mustHold = false,
       .program = {}});
  return cases;
}

class MxcsrClaimTest : public ::testing::TestWithParam<Case<MxcsrInput>> {};

TEST_P(MxcsrClaimTest, GivesItsVerdict) {
  REQUIRE(support::tool("gdb"));
  const Scratch scratch;
  const auto& input = GetParam().input;
  expectVerdict(scratch, GetParam(),
                proofs::mxcsrFault(proofs::mxcsrAtMain(scratch, input.program), input.expected));
}

INSTANTIATE_TEST_SUITE_P(StartUp, MxcsrClaimTest, ::testing::ValuesIn(mxcsrCases()),
                         support::ParamName());

// Every program's row of every claim table judges that program's own binary, with that
// program's expectations.
TEST(ClaimTables, EachProgramRowJudgesItsOwnProgram) {
  const auto expectOwn = [](const auto& rows) {
    for (const auto& row : rows) {
      if (!row.program.empty()) {
        EXPECT_EQ(verdicts::rowProgramFault(row, row.input.program), "");
      }
    }
  };
  expectOwn(loopCases());
  expectOwn(pageCases());
  const auto mxcsrRows = mxcsrCases();
  expectOwn(mxcsrRows);
  for (const auto& row : mxcsrRows) {
    for (const auto& program : {colsum, colsumFastmath}) {
      if (row.program == program.path) {
        EXPECT_EQ(row.input.expected, program.mxcsrAtMain) << row.name;
      }
    }
  }
}

}  // namespace
