#pragma once

// The clock and the fault counts that the bench programs time by, one definition each, inline
// so that a program gets them from the C library alone, as colsum links nothing more.

#include <sys/resource.h>

#include <cstdint>
#include <ctime>

namespace bench {

// The calling thread's CPU time so far, user and system, in nanoseconds.
inline double threadCpuNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return (static_cast<double>(now.tv_sec) * 1e9) + static_cast<double>(now.tv_nsec);
}

// Minor page faults so far: of the calling thread, or of the whole process.
inline std::int64_t threadMinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

inline std::int64_t processMinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace bench
