// Plain loops over arrays of doubles, floats, integers and pointers.
#include "core/array_statistics.h"

#include "core/memory.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <chrono>
#include <thread>

// Stateless helpers over arrays the caller owns: each takes a pointer and an element count and
// checks neither. Matrix forms take an array of row pointers, so rows need not be adjacent in
// memory. Sums, minima and maxima over arrays start from a neutral value, which is what a count of
// zero returns; argMaxDoubles is the exception, since it reads the first element at once. Only
// newIndexArray allocates.
void fillDoubles(double *values, uint32_t n, double x) {
  for (uint32_t i = 0; i < n; i++) values[i] = x;
}

void fillMatrixDoubles(double *const *rows, uint32_t nRows, uint32_t nCols, double x) {
  for (uint32_t i = 0; i < nRows; i++) fillDoubles(rows[i], nCols, x);
}

void doublesToFloats(const double *source, float *destination, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) destination[i] = float(source[i]);
}

double sumDoubles(const double *values, uint32_t n) {
  double s = 0.0;
  for (uint32_t i = 0; i < n; i++) s += values[i];
  return s;
}

double sumFloats(const float *values, uint32_t n) {
  double s = 0.0;
  for (uint32_t i = 0; i < n; i++) s += double(values[i]);
  return s;
}

double rowSumDoubles(const double *const *rows, uint32_t nCols, uint32_t i) { return sumDoubles(rows[i], nCols); }

double columnSumDoubles(const double *const *rows, uint32_t nRows, uint32_t j) {
  double s = 0.0;
  for (uint32_t i = 0; i < nRows; i++) s += rows[i][j];
  return s;
}

double matrixTrace(const double *const *rows, uint32_t n) {
  double s = 0.0;
  for (uint32_t i = 0; i < n; i++) s += rows[i][i];
  return s;
}

double minDoubles(const double *values, uint32_t n) {
  double m = DBL_MAX;
  for (uint32_t i = 0; i < n; i++)
    if (values[i] < m) m = values[i];
  return m;
}

// The start value lies below every absolute value, so the first ordinary element replaces it. A
// NaN fails the comparison and is passed over.
double maxAbsDoubles(const double *values, uint32_t n) {
  double m = -DBL_MAX;
  for (uint32_t i = 0; i < n; i++)
    if (std::fabs(values[i]) > m) m = std::fabs(values[i]);
  return m;
}

uint32_t argMaxDoubles(const double *values, uint32_t n, double *maxValue) {
  uint32_t best = 0;
  double m = values[0];
  for (uint32_t i = 1; i < n; i++)
    if (values[i] >= m) {
      m = values[i];
      best = i;
    }
  if (maxValue) *maxValue = m;
  return best;
}

double normalizeDoubles(const double *values, uint32_t n, double *out) {
  double sum = sumDoubles(values, n);
  // A zero sum would make the divisions meaningless, so the caller must check the returned sum
  // before using out. The values 1 and 3 give 0.25 and 0.75 and return 4. The sum is complete
  // before the first write, so out may be the same array as values.
  if (sum != 0.0)
    for (uint32_t i = 0; i < n; i++) out[i] = values[i] / sum;
  return sum;
}

double maxOfThree(double a, double b, double c) { return std::fmax(a, std::fmax(b, c)); }
double minOfThree(double a, double b, double c) { return std::fmin(a, std::fmin(b, c)); }
double medianOfThree(double a, double b, double c) {
  // The smaller of a and b is a lower bound, and c capped by the larger one competes with it. For
  // 5, 1, 3 this is max(1, min(5, 3)) = 3.
  return std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c));
}

uint32_t fillUnsigned(uint32_t *values, uint32_t n, uint32_t x) {
  for (uint32_t i = 0; i < n; i++) values[i] = x;
  return n;
}

void fillPointers(void **values, uint32_t n, void *x) {
  for (uint32_t i = 0; i < n; i++) values[i] = x;
}

void fillWithIndices(uint32_t *values, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) values[i] = i;
}

uint32_t *newIndexArray(uint32_t n) {
  uint32_t *a = allocateArrayOf<uint32_t>(n);
  if (a) fillWithIndices(a, n);
  return a;
}

uint32_t sumInts(const uint32_t *values, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; i++) s += values[i];
  return s;
}

int32_t maxInts(const int32_t *values, uint32_t n) {
  int32_t m = INT32_MIN;
  for (uint32_t i = 0; i < n; i++) m = std::max(m, values[i]);
  return m;
}

uint32_t maxUnsigned(const uint32_t *values, uint32_t n) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; i++) m = std::max(m, values[i]);
  return m;
}

void reversePointers(void **values, uint32_t n) { std::reverse(values, values + n); }

void *concatenateArrays(void *first, uint32_t count1, const void *second, uint32_t count2, void *out,
                        size_t size) {
  auto *dst = static_cast<char *>(out);
  // The first block is moved before second is read, so second must not lie in the part of out that
  // this move overwrites. When out is first, that array needs room for count1 + count2 elements.
  if (out != first) std::memmove(dst, first, size_t(count1) * size);
  std::memmove(dst + size_t(count1) * size, second, size_t(count2) * size);
  return first;
}

uint32_t searchSortedUnsigned(uint32_t key, const uint32_t *values, uint32_t n, uint32_t *position) {
  uint32_t low = 0;
  if (n > 0) {
    uint32_t high = n - 1;
    while (low <= high) {
      // Key 5 in 2, 4, 8 probes index 1, then index 2, and ends with low = 2, the insertion index.
      // On a hit, position is left unwritten.
      uint32_t mid = low + (high - low) / 2;
      if (values[mid] == key) return mid;
      if (values[mid] > key) {
        // high is unsigned, so 0 - 1 would wrap to the largest value and keep the loop running.
        // low is already 0 here, which is the right insertion index.
        if (mid == 0) break;
        high = mid - 1;
      } else {
        low = mid + 1;
      }
    }
  }
  if (position) *position = low;
  return UINT32_MAX;
}

// Widening before the multiplication keeps delays above 4294967 ms from wrapping in 32 bits.
void sleepMilliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(ms) * 1000u)); }
