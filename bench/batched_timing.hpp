#pragma once

// How the unit walks time a walk: in batches of calls after a call that warms it up, each batch
// priced by its own calls' loads.

#include <algorithm>
#include <cmath>
#include <limits>

#include "thread_clock.hpp"

namespace bench {

// What a walk's sum comes to is never used; handed to an empty asm statement, so that no walk
// is optimised away.
inline void keep(int sum) { __asm__ volatile("" : : "r"(sum) : "memory"); }

// A repeat of a walk in nanoseconds per the walk's unit: over all its calls, and over its
// fastest batch of them.
struct Timing {
  double mean;
  double fastest;
};

// Calls are timed in batches of this many loads at least, each long enough that reading the
// clock adds little to it.
inline constexpr double batchLoads = 1 << 16;

// What WALK costs a load, PER_CALL loads a call: LOADS loads at least, in whole calls, after one
// call to bring its lines and pages to where its repeats find them. Every walk is measured so,
// as the sweep's passes and the paired passes are: what other points did in between is gone.
// Over all the calls, and over the fastest batch of them, since a sweep point, which this prices
// at its fastest, is its fastest pass. The last batch may be short; it is priced by its own.
template <typename Walk, typename Clock = double (*)()>
Timing perLoadNanoseconds(const Walk& walk, double perCall, double loads,
                          Clock clock = &threadCpuNanoseconds) {
  const int calls = std::max(1, static_cast<int>(std::ceil(loads / perCall)));
  const int batch = std::clamp(static_cast<int>(std::ceil(batchLoads / perCall)), 1, calls);
  int sum = walk();  // in its steady state
  double spent = 0;
  double fastest = std::numeric_limits<double>::infinity();
  for (int done = 0; done < calls; done += batch) {
    const int batchCalls = std::min(batch, calls - done);
    const double before = clock();
    for (int call = 0; call < batchCalls; ++call) {
      sum += walk();
    }
    const double batchSpent = clock() - before;
    spent += batchSpent;
    fastest = std::min(fastest, batchSpent / (perCall * batchCalls));
  }
  keep(sum);
  return {.mean = spent / (perCall * calls), .fastest = fastest};
}

}  // namespace bench
