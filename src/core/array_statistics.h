// Loops over plain arrays shared by the whole program: fill, sum, extremes and
// normalisation of doubles and floats, integer and pointer arrays, a search by halving
// in sorted unsigned arrays, and a millisecond sleep.
#pragma once

#include <cstddef>
#include <cstdint>

// Doubles and floats (rows are row-pointer matrices).
void fillDoubles(double *values, uint32_t n, double x);
void fillMatrixDoubles(double *const *rows, uint32_t nRows, uint32_t nCols, double x);
void doublesToFloats(const double *source, float *destination, uint32_t n);
double sumDoubles(const double *values, uint32_t n);
double sumFloats(const float *values, uint32_t n);  // added in double
double rowSumDoubles(const double *const *rows, uint32_t nCols, uint32_t i);
double columnSumDoubles(const double *const *rows, uint32_t nRows, uint32_t j);
double matrixTrace(const double *const *rows, uint32_t n);
double minDoubles(const double *values, uint32_t n);     // DBL_MAX for n 0
double maxAbsDoubles(const double *values, uint32_t n);  // -DBL_MAX for n 0
// Index of the largest value (ties go to the later index); n must be at least 1.
uint32_t argMaxDoubles(const double *values, uint32_t n, double *maxValue);
// out[i] = values[i] / sum when the sum is not 0 (out untouched otherwise); returns the sum.
double normalizeDoubles(const double *values, uint32_t n, double *out);
double maxOfThree(double a, double b, double c);
double minOfThree(double a, double b, double c);
double medianOfThree(double a, double b, double c);

// Integers and pointers.
uint32_t fillUnsigned(uint32_t *values, uint32_t n, uint32_t x);
void fillPointers(void **values, uint32_t n, void *x);
void fillWithIndices(uint32_t *values, uint32_t n);
uint32_t *newIndexArray(uint32_t n);  // null on failure
uint32_t sumInts(const uint32_t *values, uint32_t n);  // wraps
int32_t maxInts(const int32_t *values, uint32_t n);    // INT32_MIN for n 0
uint32_t maxUnsigned(const uint32_t *values, uint32_t n);
void reversePointers(void **values, uint32_t n);
// Copies count1 elements of first to out (unless out is first) and count2 of second after them.
void *concatenateArrays(void *first, uint32_t count1, const void *second, uint32_t count2, void *out,
                        size_t size);
// Index of key in an ascending array, or -1 (all bits set); when not found and position
// is given, the index at which key would be inserted.
uint32_t searchSortedUnsigned(uint32_t key, const uint32_t *values, uint32_t n, uint32_t *position);
void sleepMilliseconds(uint32_t ms);
