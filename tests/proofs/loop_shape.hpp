#pragma once

// Reads: objdump's AT&T disassembly of one function of a built program (and of what it calls),
// and nm's symbol table.
// Concludes: the loop that does a traversal's work and its shape: how wide its reads are, how
// far apart, how far each pass moves on, whether it adds packed integers; from that, whether
// it goes down the columns (a row between reads) or along a row, as the kernels must.
// Limits: x86-64 only; it reads offsets off the instructions' displacements and the constants
// added to registers, so a loop that steps through a table of offsets would not be judged
// right; under AddressSanitizer the reads of its shadow memory are left out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program_run.hpp"

namespace proofs {

struct Instruction {
  std::uint64_t address;
  std::string mnemonic;
  std::string operands;
};

// What a traversal's innermost loop does, read off its instructions: how wide its reads are,
// how far apart, and how far each pass moves on.
struct LoopShape {
  std::string function;     // the symbol whose loop this is
  std::uint64_t start = 0;  // the address of its first instruction, where a pass begins
  std::string listing;
  std::vector<int> readWidths;
  std::vector<std::int64_t> displacements;
  std::vector<std::int64_t> steps;  // constants added to a register each pass
  bool packedAdd = false;

  explicit LoopShape(const std::vector<Instruction>& loop);

  [[nodiscard]] bool allReads(int width) const;
  // Every read a whole number of rows from every other, and each pass some rows on.
  [[nodiscard]] bool goesDownTheRows() const;
  // Every read within one row's length of the others, and no pass a row or more on.
  [[nodiscard]] bool staysWithinARow() const;
  // Under a sanitizer each element's shadow byte is checked before the read.
  [[nodiscard]] bool shadowChecked() const;
};

// What reading loops needs: objdump and nm on PATH.
support::Requirement canReadLoops();

// The loop that does a kernel's work: its own innermost loop, or, where it has none, that of
// the first function of the program it calls or jumps to (identical code folding may leave one
// kernel a jump to the other).
LoopShape kernelLoop(const support::Scratch& scratch, const std::filesystem::path& program,
                     const std::string& symbol);

// The loop of the traversal that FUNCTION (main) runs: the first of its own innermost loops
// that reads a row apart, else that of a function it calls (main may call the kernel or have
// it expanded in place, beside loops of its own, such as its output's), else its kernel loop,
// for the verdict to refuse.
LoopShape traversalLoop(const support::Scratch& scratch, const std::filesystem::path& program,
                        const std::string& function);

// The function that SYMBOL has been folded into by identical code folding: another name at
// its address, or the one function its body jumps to.
std::optional<std::string> foldedInto(const support::Scratch& scratch,
                                      const std::filesystem::path& program,
                                      const std::string& symbol);

// A symbol as a reader knows it: "colSum(int (*) [30000])" for "_Z6colSumPA30000_i".
std::string readableName(const std::string& symbol);

// Where a loop comes from: its function, and its file and line where the program has debug
// information ("colSum(int (*) [30000]) (colsum/col.cpp:37)").
std::string whereFrom(const support::Scratch& scratch, const std::filesystem::path& program,
                      const LoopShape& shape);

// What a verdict on PROGRAM's traversal should say beside it: where the traversal that main
// runs comes from, and whether identical code folding has made colSum and rowSum one function
// (a fault in the kernels' source can do that), which makes every order verdict read oddly.
std::string traversalNote(const support::Scratch& scratch, const std::filesystem::path& program);

// The programs' loops start on this boundary (-falign-loops=32), so that where the link puts a
// kernel cannot change how its loop is fetched.
inline constexpr std::uint64_t loopAlignment = 32;
// Empty where the loop starts on a loopAlignment boundary, otherwise where it starts.
std::string loopAlignmentFault(const LoopShape& shape);

// The verdicts, each empty where the loop is what the kernel must compile to and otherwise
// saying why not. SANITIZED: built under a sanitizer, where every read is checked and the loop
// stays scalar.
// Down the columns: a row between reads; four adjacent columns per pass in one 16-byte read
// (GCC), or 4-byte reads down one column packed four to a paddd (Clang).
std::string columnTraversalFault(const LoopShape& shape, bool sanitized);
// Along the row, 16 bytes at a time.
std::string rowTraversalFault(const LoopShape& shape, bool sanitized);

}  // namespace proofs
