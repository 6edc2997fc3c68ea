#pragma once

// Reads: perf's record of a run's user-mode page faults (`page-faults:u`, with addresses), with
// the program's mapping, and myArray's address from its symbols and its ELF layout.
// Concludes: the order in which the run first touches myArray's pages; whether it reads every
// page that holds nothing but myArray; whether that order is column order, give or take the few
// rows one vectorised step may read in any order.
// Limits: Linux and perf only; huge pages are off for the run (4 KiB pages), and so is
// LeakSanitizer's scan of all data at exit, where the program has it; a recording in
// which perf lost events is retried three times and then fails as such; the two end pages that
// myArray may share with other data are not judged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "program_run.hpp"

namespace proofs {

// What tracing a run needs: perf, setarch and nm on PATH, and a kernel that lets perf record
// this user's own page faults.
support::Requirement canTracePages();

// The order in which the run first touches the Matrix's pages. Every page of myArray starts
// as the kernel's zero page, so each first read of one is a page fault whose address perf
// records; huge pages are off for the run so that a fault maps exactly one 4 KiB page. Only
// faults in user mode count, as an unprivileged perf sees them: the one the kernel takes in
// exec, zeroing the rest of the data segment's last file page, is not the program's read.
class MatrixTrace {
 public:
  static constexpr std::uint64_t pageSize = 4096;

  // Runs PROGRAM with ARGS under perf; it must print the sum, 0.
  MatrixTrace(const support::Scratch& scratch, const std::filesystem::path& program,
              const std::vector<std::string>& args = {});

  // Pages in the order the program's reads of myArray first touch them.
  [[nodiscard]] const std::vector<std::uint64_t>& firstTouches() const { return firstTouches_; }
  // The pages at myArray's ends that it shares with other data, which may be touched first for
  // that data, or by the kernel.
  [[nodiscard]] const std::unordered_set<std::uint64_t>& sharedPages() const {
    return sharedPages_;
  }
  [[nodiscard]] std::uint64_t pageCount() const;
  // Page index within the Matrix's pages of the byte at this offset from the Matrix's start.
  [[nodiscard]] std::uint64_t pageOfOffset(std::uint64_t byteOffset) const {
    return ((start_ + byteOffset) / pageSize) - (start_ / pageSize);
  }

 private:
  void parse(const std::string& script, const std::filesystem::path& program, std::uint64_t symbol,
             bool positionIndependent, std::uint64_t firstSegmentAddress);

  std::uint64_t start_ = 0;
  std::vector<std::uint64_t> firstTouches_;
  std::unordered_set<std::uint64_t> sharedPages_;
};

// The verdicts, each empty where the claim holds and otherwise saying why it does not.
// Every page that holds nothing but myArray is read.
std::string unreadPagesFault(const MatrixTrace& trace);
// The pages are first touched in column order, within a window of a few places.
std::string columnOrderFault(const MatrixTrace& trace);

}  // namespace proofs
