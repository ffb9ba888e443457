// Counting and ranking of k-subsets (quartets and other taxon subsets are numbered by
// their lexicographic rank) and powers of two for table sizes. Binomials and ranks are
// 64-bit so that quartet numbers stay exact for large taxon counts.
#pragma once

#include <cstdint>

// n choose k, exact while the result fits in 64 bits; 0 when k > n.
uint64_t binomialUnsigned(uint64_t n, uint64_t k);
// n choose k as a double through lgamma; 0 when n < k.
double binomialCoefficient(uint32_t n, uint32_t k);
// Number of 4-element subsets (0 below 4) and of pairs (0 below 2).
uint64_t choose4(uint64_t n);
uint64_t triangleCount(uint64_t n);

// A row-pointer matrix of n rows and k columns over one block, entry [i][j] = i choose (j + 1)
// (row 0 all 0); null on failure. Free with freeBinomialTable (or freeMatrix).
uint64_t **newBinomialTable(uint32_t n, uint32_t k);
uint64_t **freeBinomialTable(uint64_t **table);

// Lexicographic rank (from 0) of the ascending k-subset c of 0..n-1; total is n choose k.
// The binomials come from the table (made for at least n rows and k columns) when given.
uint64_t rankCombination(const uint32_t *c, uint32_t n, uint32_t k, uint64_t total, const uint64_t *const *table);
// Writes the ascending k-subset of the given rank into out.
void unrankCombination(uint32_t n, uint32_t k, uint64_t rank, const uint64_t *const *table, uint32_t *out);

// The largest power of two not above x (0 for 0); x itself when a power of two, else twice that.
uint64_t highestPowerOfTwo(uint64_t x);
uint64_t nextPowerOfTwo(uint64_t x);
