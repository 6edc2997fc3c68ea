#pragma once

// A float loop whose every operand and result lies below FLT_MIN, the smallest normal float:
// sum = sum / 2 + term, which settles at twice the term. Compiled without fast-math, in a unit
// of its own, and linked into two programs that differ in their start-up alone (as colsum and
// colsum_fastmath do): what flush-to-zero and denormals-are-zero change in code that was never
// compiled with fast-math.
float subnormalRunningSum(float term, long steps);
