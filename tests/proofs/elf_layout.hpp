#pragma once

// Reads: an x86-64 ELF executable's header and program headers.
// Concludes: whether it is position-independent, and the address of the segment that starts
// the file, so that a symbol's address in the file gives its address in a running process.
// Limits: 64-bit little-endian ELF only; it looks at nothing but the first PT_LOAD segment.

#include <cstdint>
#include <filesystem>

namespace proofs {

// Where an ELF executable puts its data: a position-independent one is loaded at an address of
// the system's choosing, so its symbols are offsets from where its first segment is mapped;
// any other is loaded at the addresses its program headers give.
struct LoadLayout {
  bool positionIndependent = false;
  std::uint64_t firstSegmentAddress = 0;  // of the segment that starts the file
};

LoadLayout readLoadLayout(const std::filesystem::path& program);

}  // namespace proofs
