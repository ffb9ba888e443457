// Binomials, subset ranks and powers of two.
#include "core/combinatorics.h"

#include "core/row_matrix.h"

#include <algorithm>
#include <cmath>

uint64_t binomialUnsigned(uint64_t n, uint64_t k) {
  if (k > n) return 0;
  uint64_t m = std::min(k, n - k), big = std::max(k, n - k);
  if (m == 0) return 1;
  // r is (big + i choose i) after step i; the 128-bit product keeps the exact division exact.
  uint64_t r = big + 1;
  for (uint64_t i = 2; i <= m; i++) r = uint64_t((unsigned __int128)r * (big + i) / i);
  return r;
}

double binomialCoefficient(uint32_t n, uint32_t k) {
  if (n < k) return 0.0;
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(double(n - k) + 1.0));
}

uint64_t choose4(uint64_t n) { return n < 4 ? 0 : binomialUnsigned(n, 4); }

uint64_t triangleCount(uint64_t n) { return n < 2 ? 0 : binomialUnsigned(n, 2); }

uint64_t **newBinomialTable(uint32_t n, uint32_t k) {
  if (n == 0 || k == 0) return nullptr;
  uint64_t **rows = allocateMatrixOf<uint64_t>(n, k);
  if (!rows) return nullptr;
  for (uint32_t i = 1; i < n; i++) {
    uint64_t *row = rows[i];
    row[0] = i;
    // The 128-bit product keeps the exact division exact; past j = i the entries are 0.
    for (uint32_t j = 1; j < k; j++) row[j] = uint64_t((unsigned __int128)(i - std::min(i, j)) * row[j - 1] / (j + 1));
  }
  return rows;
}

uint64_t **freeBinomialTable(uint64_t **table) { return freeMatrixOf(table); }

namespace {
// a choose b for b >= 1, from the table when there is one.
inline uint64_t choose(uint64_t a, uint64_t b, const uint64_t *const *table) {
  return table ? table[a][b - 1] : binomialUnsigned(a, b);
}
}  // namespace

uint64_t rankCombination(const uint32_t *c, uint32_t n, uint32_t k, uint64_t total, const uint64_t *const *table) {
  uint64_t r = total - 1;
  for (uint32_t i = 0; i < k; i++) r -= choose(n - 1 - c[i], k - i, table);
  return r;
}

void unrankCombination(uint32_t n, uint32_t k, uint64_t rank, const uint64_t *const *table, uint32_t *out) {
  if (k == 0) return;
  if (k == 1) {
    out[0] = uint32_t(rank);
    return;
  }
  // Members are counted from 1 during the work.
  uint64_t b = 0, last = 0;
  uint32_t member = 0;
  for (uint32_t j = 0; j + 1 < k; j++) {
    uint32_t i = k - 2 - j;
    do {
      member++;
      last = choose(n - member, i + 1, table);
      b += last;
    } while (b < rank + 1);
    b -= last;
    out[j] = member;
  }
  out[k - 1] = uint32_t(rank + 1 + out[k - 2] - b);
  for (uint32_t j = 0; j < k; j++) out[j]--;
}

uint64_t highestPowerOfTwo(uint64_t x) { return x == 0 ? 0 : uint64_t(1) << (63 - __builtin_clzll(x)); }

uint64_t nextPowerOfTwo(uint64_t x) {
  if (x == 0) return 0;
  uint64_t h = highestPowerOfTwo(x);
  return h == x ? x : 2 * h;
}
