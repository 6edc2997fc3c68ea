#pragma once

// Reads: MXCSR, the SSE control and status register, with gdb stopped at the program's main.
// Concludes: the floating-point mode the program's start-up left for main.
// Limits: x86-64 and gdb only; gdb needs no debug information for this, only the symbol main.

#include <filesystem>
#include <string>

#include "program_run.hpp"

namespace proofs {

// MXCSR as the x86-64 psABI starts a process: every exception masked, round to nearest.
inline constexpr unsigned platformMxcsr = 0x1F80;
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
inline constexpr unsigned ftzDaz = 0x8040;

unsigned mxcsrAtMain(const support::Scratch& scratch, const std::filesystem::path& program);

// Empty where MXCSR is exactly what it must be, every bit of it; otherwise why not.
std::string mxcsrFault(unsigned actual, unsigned expected);

}  // namespace proofs
