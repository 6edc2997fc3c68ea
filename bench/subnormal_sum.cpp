/*
 * Halves and refills one running sum serially.
 */
#include "subnormal_sum.hpp"

float subnormalRunningSum(float term, long steps) {
  float sum = 0.0F;
  for (long step = 0; step < steps; ++step) {
    // From zero: term, 1.5 term, 1.75 term.
    sum = (sum * 0.5F) + term;
  }
  return sum;
}
