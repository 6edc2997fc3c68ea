// One run of colsum taken apart from the inside: colsum's own compiled object, whose main is
// weak, driven through the two passes a run consists of. The first column pass over the
// untouched Matrix takes a fault on every page, in column order, as colsum's does; the second
// reads pages already mapped. Each pass is timed in the thread's CPU time, with the thread's
// user and system time and minor faults, and written to standard output as JSON. What the
// whole process spent beyond the two passes, as its parent sees in wait4, is start-up and exit:
// so it prints with stdio and links what colsum links, no more (iostreams would bring
// libstdc++'s start-up, a millisecond of CPU that colsum never spends).

#include <sys/resource.h>

#include <cstdio>

#include "col.hpp"
#include "thread_clock.hpp"

namespace {

struct Usage {
  double cpuMs;
  double userMs;
  double systemMs;
  long minorFaults;
};

double milliseconds(const timeval& time) {
  return (static_cast<double>(time.tv_sec) * 1e3) + (static_cast<double>(time.tv_usec) / 1e3);
}

Usage usageNow() {
  const double cpuNs = bench::threadCpuNanoseconds();
  rusage thread{};
  ::getrusage(RUSAGE_THREAD, &thread);
  return {.cpuMs = cpuNs / 1e6,
          .userMs = milliseconds(thread.ru_utime),
          .systemMs = milliseconds(thread.ru_stime),
          .minorFaults = thread.ru_minflt};
}

struct Pass {
  Usage spent;
  int sum;
};

Pass columnPass() {
  const Usage before = usageNow();
  const int sum = colSum(myArray);
  const Usage after = usageNow();
  return {.spent = {.cpuMs = after.cpuMs - before.cpuMs,
                    .userMs = after.userMs - before.userMs,
                    .systemMs = after.systemMs - before.systemMs,
                    .minorFaults = after.minorFaults - before.minorFaults},
          .sum = sum};
}

void print(const char* name, const Pass& pass) {
  // NOLINTNEXTLINE(*-vararg): printed with stdio, as colsum prints
  std::printf(R"(  "%s": {"cpu_ms": %.9g, "user_ms": %.9g, "system_ms": %.9g, )"
              R"("minor_faults": %ld, "sum": %d})",
              name, pass.spent.cpuMs, pass.spent.userMs, pass.spent.systemMs,
              pass.spent.minorFaults, pass.sum);
}

}  // namespace

int main() {
  const Pass faulting = columnPass();
  const Pass mapped = columnPass();
  std::puts("{");
  print("first_pass", faulting);
  std::puts(",");
  print("mapped_pass", mapped);
  std::puts("\n}");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
