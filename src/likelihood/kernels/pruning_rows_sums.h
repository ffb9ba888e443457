// The walk over rate categories shared by every family's edge sums: P's term always, P''s
// with the first-derivative bit, P'''s also with the second-derivative bit; sums in 64-bit.
#pragma once

#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

// term(c, record) is category c's value with record 0 (P), 1 (P') or 2 (P'').
template <class Term>
inline void sumCategoryTerms(uint32_t categories, int mode, double sums[3], Term term) {
  const bool first = (mode & kEdgeFirst) != 0, second = first && (mode & kEdgeSecond) != 0;
  double L = 0, L1 = 0, L2 = 0;
  for (uint32_t c = 0; c < categories; c++) {
    L += static_cast<double>(term(c, 0));
    if (first) L1 += static_cast<double>(term(c, 1));
    if (second) L2 += static_cast<double>(term(c, 2));
  }
  sums[0] = L;
  sums[1] = L1;
  sums[2] = L2;
}
