// Exact summation of doubles (R. M. Neal's small superaccumulator): values are added
// without rounding error and the total is rounded once, so a sum does not depend on the
// order of its terms or on how they were split among threads.
#pragma once

#include <cstdint>

constexpr int kExactSumChunks = 67;

struct ExactSum {
  int64_t chunks[kExactSumChunks];  // chunk i counts units of 2^(32 i - 1075)
  uint64_t inf;                     // 0, or the bits of the infinity added (a NaN after both signs)
  uint64_t nan;                     // 0, or the bits (sign cleared) of the NaN with the largest payload
  int addsUntilNormalize;
};

void exactSumReset(ExactSum *sum);
double exactSumAdd(ExactSum *sum, double x);  // returns x
// Adds the source's value, infinities and NaNs into the destination.
void exactSumAddAccumulator(ExactSum *destination, const ExactSum *source);
// The double nearest to the exact sum (ties to even); the accumulator stays usable.
double exactSumRound(ExactSum *sum);
// Index of the uppermost non-zero chunk (0 when all are 0).
int exactSumNormalize(ExactSum *sum);
int exactSumChunksUsed(const ExactSum *sum);
