#include "batched_timing.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// A walk of made-up cost: each call moves a made-up clock on by its nanoseconds, the first
// call (the warm-up) by the first of them.
struct MadeUpWalk {
  std::vector<double> callNanoseconds;
  double* now;
  std::size_t* calls;

  int operator()() const {
    *now += callNanoseconds[std::min(*calls, callNanoseconds.size() - 1)];
    ++*calls;
    return 0;
  }
};

bench::Timing timed(const std::vector<double>& callNanoseconds, double perCall, double loads,
                    std::size_t* calls = nullptr) {
  double now = 0;
  std::size_t made = 0;
  const MadeUpWalk walk{.callNanoseconds = callNanoseconds, .now = &now, .calls = &made};
  const bench::Timing timing =
      bench::perLoadNanoseconds(walk, perCall, loads, [&now] { return now; });
  if (calls != nullptr) {
    *calls = made;
  }
  return timing;
}

TEST(BatchedTiming, EveryBatchIsPricedByItsOwnCallsIncludingAShortLastOne) {
  // 1,000 loads a call at 10 ns each: batches of 66 calls, the last of 32 (164 in all).
  std::size_t calls = 0;
  const bench::Timing timing = timed({10'000.0}, 1000, 2.5 * bench::batchLoads, &calls);
  EXPECT_EQ(calls, 1 + 164);
  EXPECT_DOUBLE_EQ(timing.mean, 10.0);
  EXPECT_DOUBLE_EQ(timing.fastest, 10.0);
}

TEST(BatchedTiming, TheWarmUpCallIsNotCountedAndTheFastestBatchIsTheCheapest) {
  // A dear first call, then 66 calls at 20 ns a load, then the rest at 10.
  std::vector<double> costs{1e9};
  costs.insert(costs.end(), 66, 20'000.0);
  costs.push_back(10'000.0);
  const bench::Timing timing = timed(costs, 1000, 2.5 * bench::batchLoads);
  EXPECT_DOUBLE_EQ(timing.fastest, 10.0);
  EXPECT_DOUBLE_EQ(timing.mean, (66 * 20.0 + 98 * 10.0) / 164);
}

TEST(BatchedTiming, AWalkLongerThanItsLoadsIsCalledOnce) {
  std::size_t calls = 0;
  const bench::Timing timing = timed({8e6}, 4e6, 0, &calls);
  EXPECT_EQ(calls, 2);
  EXPECT_DOUBLE_EQ(timing.mean, 2.0);
  EXPECT_DOUBLE_EQ(timing.fastest, 2.0);
}

}  // namespace
