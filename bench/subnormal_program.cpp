// Runs subnormalRunningSum with a term of FLT_MIN / 8 and prints, as one JSON line, the sum
// (%a, exact), whether it is subnormal, zero or normal, MXCSR during the loop, and the loop's
// nanoseconds a step in the thread's CPU time. Built twice: linked as colsum is, and as
// colsum_fastmath is. With an argument, FZ, DAZ or FZ+DAZ, it first sets those bits of MXCSR
// by hand, so that what each does alone shows:
//   subnormal_plain [FZ|DAZ|FZ+DAZ]

#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "subnormal_sum.hpp"
#include "thread_clock.hpp"

namespace {

constexpr long steps = 20'000'000;

// Read at run time, so that the compiler cannot fold the loop into a constant.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): volatile, for that
volatile float term = FLT_MIN / 8;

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

// MXCSR's flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned flushToZero = 1U << 15;
constexpr unsigned denormalsAreZero = 1U << 6;

int usage() {
  std::fputs("usage: subnormal_plain|subnormal_fastmath [FZ|DAZ|FZ+DAZ]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    return usage();
  }
  if (argc == 2) {
    const char* bits = argv[1];  // NOLINT(*-pointer-arithmetic)
    unsigned set = 0;
    if (std::strcmp(bits, "FZ") == 0) {
      set = flushToZero;
    } else if (std::strcmp(bits, "DAZ") == 0) {
      set = denormalsAreZero;
    } else if (std::strcmp(bits, "FZ+DAZ") == 0) {
      set = flushToZero | denormalsAreZero;
    } else {
      return usage();
    }
    _mm_setcsr(_mm_getcsr() | set);
  }
  const unsigned mxcsr = _mm_getcsr();
  const double before = bench::threadCpuNanoseconds();
  const float sum = subnormalRunningSum(term, steps);
  const double after = bench::threadCpuNanoseconds();
  // NOLINTNEXTLINE(*-vararg): one line of JSON for the report
  std::printf(R"({"sum": "%a", "sum_g": %g, "kind": "%s", "mxcsr": "0x%04x", "ns_per_step": %.6f})"
              "\n",
              static_cast<double>(sum), static_cast<double>(sum), kind(sum), mxcsr,
              (after - before) / steps);
  return 0;
}
