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

// Exact sums of a vector, of the squares of its elements and of the products of two
// vectors (each square or product rounded once, as the floating-point operation gives it).
void exactSumAddVector(ExactSum *sum, const double *values, uint32_t n);
void exactSumAddSquares(ExactSum *sum, const double *values, uint32_t n);
void exactSumAddProducts(ExactSum *sum, const double *a, const double *b, uint32_t n);

// The large superaccumulator: one chunk per sign and exponent, each summing the mantissas
// of its values and moved into the small accumulator before its use count runs out. Faster
// than the small one for long vectors; the same exact result.
constexpr int kLargeExactSumChunks = 4096;

struct LargeExactSum {
  int64_t chunks[kLargeExactSumChunks];
  int16_t addsLeft[kLargeExactSumChunks];     // -1 while a chunk is unused
  uint64_t usedChunks[kLargeExactSumChunks / 64];  // bitmap of chunks in use
  ExactSum small;
};

void largeExactSumReset(LargeExactSum *sum);
double largeExactSumAdd(LargeExactSum *sum, double x);  // returns x
void largeExactSumAddVector(LargeExactSum *sum, const double *values, uint32_t n);
void largeExactSumAddSquares(LargeExactSum *sum, const double *values, uint32_t n);
void largeExactSumAddProducts(LargeExactSum *sum, const double *a, const double *b, uint32_t n);
// Moves every used chunk into the small accumulator and rounds that.
double largeExactSumRound(LargeExactSum *sum);

// Ordinary floating-point sums for comparison: in order, two-way interleaved, Kahan's
// compensated sum, and the squared norm and dot product in order.
double plainSum(const double *values, uint32_t n);
double interleavedSum(const double *values, uint32_t n);
double kahanSum(const double *values, uint32_t n);
double plainSquaredNorm(const double *values, uint32_t n);
double plainDotProduct(const double *a, const double *b, uint32_t n);
