// Runs subnormalRunningSum with a term of FLT_MIN / 8 and prints, as one JSON line, the sum
// (%a, exact), whether it is subnormal, zero or normal, and the loop's nanoseconds a step in
// the thread's CPU time. Built twice: linked as colsum is, and as colsum_fastmath is.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "subnormal_sum.hpp"

namespace {

constexpr long steps = 20'000'000;

// Read at run time, so that the compiler cannot fold the loop into a constant.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): volatile, for that
volatile float term = FLT_MIN / 8;

double threadNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return (static_cast<double>(now.tv_sec) * 1e9) + static_cast<double>(now.tv_nsec);
}

const char* kind(float value) {
  switch (std::fpclassify(value)) {
    case FP_SUBNORMAL:
      return "subnormal";
    case FP_ZERO:
      return "zero";
    default:
      return "normal";
  }
}

}  // namespace

int main() {
  const double before = threadNanoseconds();
  const float sum = subnormalRunningSum(term, steps);
  const double after = threadNanoseconds();
  // NOLINTNEXTLINE(*-vararg): one line of JSON for the report
  std::printf(R"({"sum": "%a", "sum_g": %g, "kind": "%s", "ns_per_step": %.6f})"
              "\n",
              static_cast<double>(sum), static_cast<double>(sum), kind(sum),
              (after - before) / steps);
  return 0;
}
