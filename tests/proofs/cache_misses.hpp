#pragma once

// Reads: valgrind's cachegrind output for a run, with one fixed cache geometry (a 32 KiB,
// 8-way first-level data cache of 64-byte lines), per function.
// Concludes: the data reads and first-level read misses of the named functions, exactly, the
// same on every run and any machine; from that, whether the reads go down the columns (every
// read a miss) or along the rows (one miss per 64-byte line).
// Limits: the geometry is a model, not this machine's caches; a program built under a
// sanitizer cannot run under valgrind; functions are named as cachegrind demangles them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "program_run.hpp"

namespace proofs {

struct Reads {
  std::uint64_t reads = 0;
  std::uint64_t misses = 0;
};

// Runs PROGRAM with ARGS under cachegrind (it must print the sum, 0) and counts in FUNCTIONS.
Reads underCachegrind(const support::Scratch& scratch, const std::filesystem::path& program,
                      const std::vector<std::string>& args,
                      const std::unordered_set<std::string>& functions);

// The verdicts, each empty where the claim holds and otherwise saying why not.
// Down the columns every read is of a line that the pass has not read before, or has lost
// since: 4000 rows of lines are far more than the cache holds. One miss per read, so one per
// 16-byte read where four columns go down together, one per element where a single column does.
std::string columnMissFault(const Reads& counted);
// Along the rows each line is read once, from its first byte to its last: one miss per 64
// bytes, sixteen elements, and a few lines more at most (those myArray shares at its ends).
std::string rowMissFault(const Reads& counted);

}  // namespace proofs
