#pragma once

// One verdict per claim, shared by the programs' cases and the fixtures' known ones: each claim
// test is a table of Cases that all go through the same verdict, so that what a fixture proves
// of a checker is what the claim on the program uses.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

#include "loop_shape.hpp"
#include "program_run.hpp"

namespace verdicts {

template <typename Input>
struct Case {
  std::string name;
  Input input;
  bool mustHold = true;
  // Set where the case is the program's own: a fault is then the program's, and the verdict
  // says what main's traversal is, where it comes from and whether the kernels were folded.
  std::filesystem::path program;

  friend void PrintTo(const Case& param, std::ostream* os) { *os << param.name; }
};

// FAULT is the verdict: empty where the claim holds, otherwise why not.
template <typename Input>
void expectVerdict(const support::Scratch& scratch, const Case<Input>& tried,
                   const std::string& fault) {
  if (!tried.mustHold) {
    EXPECT_NE(fault, "") << tried.name
                         << ": a known-bad input passed; the checker, not the program, is at fault";
    return;
  }
  if (fault.empty()) {
    return;
  }
  if (tried.program.empty()) {
    ADD_FAILURE() << tried.name
                  << ": a known-good input failed; the checker is at fault: " << fault;
    return;
  }
  ADD_FAILURE() << tried.program.filename().string() << " (built from colsum/col.cpp): " << fault
                << proofs::traversalNote(scratch, tried.program);
}

// Empty where ROW, a program's own row, judges the binary JUDGED that is the program it is named
// for ("colsum_fastmath" of "colsum_fastmath_MxcsrWhenMainBegins": the name up to the claim,
// which begins in a capital), or that program's kernel runner; otherwise why not. A row of one
// program that judged another's binary would pass with the other's faults.
template <typename Input>
std::string rowProgramFault(const Case<Input>& row, const std::filesystem::path& judged) {
  std::string named = row.name;
  for (std::size_t i = 0; i + 1 < row.name.size(); ++i) {
    if (row.name[i] == '_' && std::isupper(static_cast<unsigned char>(row.name[i + 1])) != 0) {
      named = row.name.substr(0, i);
      break;
    }
  }
  const std::string file = row.program.filename().string();
  if (file != named && file != named + "_kernel_runner") {
    return row.name + " is judged on " + row.program.string() + ", which is not " + named;
  }
  if (judged != row.program) {
    return row.name + " names " + row.program.string() + " but judges " + judged.string();
  }
  return {};
}

}  // namespace verdicts
