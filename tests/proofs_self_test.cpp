// The proofs' own proof: each instrument of proofs/ given inputs whose verdict is known, a
// known-good one where the claims' tests do not already give it, and known-bad ones that it
// must refuse. A checker made to accept anything fails here.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "loop_shape.hpp"
#include "mxcsr.hpp"
#include "page_trace.hpp"
#include "program_run.hpp"

namespace fs = std::filesystem;
using support::Scratch;

namespace {

const fs::path colsum = COLSUM_PATH;
const fs::path colsumFastmath = COLSUM_FASTMATH_PATH;
const std::string rowKernel = "_Z6rowSumPA30000_i";
const std::string columnKernel = "_Z6colSumPA30000_i";

// One input and the verdict it must get: FAULT is the verdict, empty where the claim holds.
template <typename Input>
struct Case {
  const char* name;
  Input input;
  bool mustHold;

  friend void PrintTo(const Case& param, std::ostream* os) { *os << param.name; }
};

void expectVerdict(const std::string& fault, bool mustHold) {
  if (mustHold) {
    EXPECT_EQ(fault, "");
  } else {
    EXPECT_NE(fault, "") << "a known-bad input passed";
  }
}

// The loop criteria: a verdict read off a disassembled loop.
using LoopVerdict = std::function<std::string(const Scratch&)>;

LoopVerdict columnVerdict(const fs::path& program, const std::string& function, bool viaCalls) {
  return [=](const Scratch& scratch) {
    const auto loop = viaCalls ? proofs::traversalLoop(scratch, program, function)
                               : proofs::kernelLoop(scratch, program, function);
    return proofs::columnTraversalFault(loop, TRAVERSAL_SANITIZED);
  };
}

LoopVerdict rowVerdict(const fs::path& program, const std::string& function) {
  return [=](const Scratch& scratch) {
    return proofs::rowTraversalFault(proofs::kernelLoop(scratch, program, function),
                                     TRAVERSAL_SANITIZED);
  };
}

std::vector<Case<LoopVerdict>> loopCases() {
  std::vector<Case<LoopVerdict>> cases{
      {.name = "RowKernelIsNoColumnTraversal",
       .input = columnVerdict(colsum, rowKernel, false),
       .mustHold = false},
      {.name = "ColumnKernelIsNoRowTraversal",
       .input = rowVerdict(colsum, columnKernel),
       .mustHold = false},
      // main beside the loops of std::cout's output: the traversal is still found.
      {.name = "TraversalBesideOutputLoops",
       .input = columnVerdict(COUT_FIXTURE_PATH, "main", true),
       .mustHold = true}};
  if (!TRAVERSAL_SANITIZED) {
    // Under a sanitizer every loop is scalar, and there that is right.
    cases.push_back({.name = "ScalarLoopIsRefused",
                     .input = columnVerdict(SCALAR_FIXTURE_PATH, "main", true),
                     .mustHold = false});
  }
  return cases;
}

class LoopProofTest : public ::testing::TestWithParam<Case<LoopVerdict>> {};

TEST_P(LoopProofTest, GivesTheKnownVerdict) {
  REQUIRE(proofs::canReadLoops());
  const Scratch scratch;
  expectVerdict(GetParam().input(scratch), GetParam().mustHold);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LoopProofTest, ::testing::ValuesIn(loopCases()),
                         support::ParamName());

// The page criteria: a verdict on a run's page trace.
// Its members are read through GetParam(), which cppcheck does not follow.
struct PageInput {
  fs::path program;
  std::vector<std::string> args;                       // cppcheck-suppress unusedStructMember
  std::string (*verdict)(const proofs::MatrixTrace&);  // cppcheck-suppress unusedStructMember
};

class PageProofTest : public ::testing::TestWithParam<Case<PageInput>> {};

TEST_P(PageProofTest, GivesTheKnownVerdict) {
  REQUIRE(proofs::canTracePages());
  const Scratch scratch;
  const auto& input = GetParam().input;
  expectVerdict(input.verdict(proofs::MatrixTrace(scratch, input.program, input.args)),
                GetParam().mustHold);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PageProofTest,
    ::testing::Values(Case<PageInput>{.name = "RowOrderIsNoColumnOrder",
                                      .input = {.program = COLSUM_RUNNER,
                                                .args = {"rowSum"},
                                                .verdict = proofs::columnOrderFault},
                                      .mustHold = false},
                      Case<PageInput>{.name = "HalfTheRowsLeavePagesUnread",
                                      .input = {.program = PARTIAL_FIXTURE_PATH,
                                                .args = {},
                                                .verdict = proofs::unreadPagesFault},
                                      .mustHold = false}),
    support::ParamName());

// MXCSR, read at main, against each program's expectation. Read through GetParam(), as above.
struct MxcsrInput {
  fs::path program;
  unsigned expected;  // cppcheck-suppress unusedStructMember
};

class MxcsrProofTest : public ::testing::TestWithParam<Case<MxcsrInput>> {};

TEST_P(MxcsrProofTest, GivesTheKnownVerdict) {
  REQUIRE(support::tool("gdb"));
  const Scratch scratch;
  const auto& input = GetParam().input;
  expectVerdict(proofs::mxcsrFault(proofs::mxcsrAtMain(scratch, input.program), input.expected),
                GetParam().mustHold);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MxcsrProofTest,
    ::testing::Values(
        Case<MxcsrInput>{
            .name = "PlainStartUpIsNoFastMath",
            .input = {.program = colsum, .expected = proofs::platformMxcsr | proofs::ftzDaz},
            .mustHold = false},
        Case<MxcsrInput>{.name = "FastMathStartUpIsNoPlainOne",
                         .input = {.program = colsumFastmath, .expected = proofs::platformMxcsr},
                         .mustHold = false}),
    support::ParamName());

}  // namespace
