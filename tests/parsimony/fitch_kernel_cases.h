// Node vectors for the Fitch kernels' tests: columns and fields set by hand, and random
// data, trees and weights (unit, integer, large integer, two decimals, real-valued) shared by
// the kernel and scorer-chain tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"

namespace fitch_test_cases {

// Binary column `col` of a node vector: plane p.
inline void setBinary(const FitchLayout &L, uint8_t *v, uint32_t col, int set) {
  // set: 0 {0}, 1 {1}, 2 {0,1}
  uint32_t unit = col / 128, bit = col % 128, stride = unit / 2, lane = unit % 2;
  // Each 64-byte stride holds two units: 32 bytes of plane 0, then 32 bytes of plane 1. Column 200
  // is bit 72 of unit 1, so its planes lie at bits 200 and 456; column 300 starts the second
  // stride's share at bits 556 and 812.
  size_t p0 = (size_t(stride) * 64 + lane * 16) * 8 + bit, p1 = p0 + 32 * 8;
  auto put = [&](size_t b, bool on) {
    if (on)
      v[b / 8] |= uint8_t(1u << (b % 8));
    else
      v[b / 8] &= uint8_t(~(1u << (b % 8)));
  };
  // {0} clears both planes, {1} sets both and {0,1} sets plane 1 alone. Both bits are written
  // every time, so a column can be set again.
  put(p0, set == 1);
  put(p1, set >= 1);
  (void)L;
}

// A multistate field of width w at unit `unit` (global), field index f.
inline void setField(const FitchLayout &L, uint8_t *v, uint32_t unit, uint32_t w, uint32_t f, uint64_t states) {
  uint8_t *ms = v + L.multistateOffset() + size_t(unit) * 16;
  for (uint32_t k = 0; k < w; k++) {
    // Only the low w bits of states are read, so ~0 fills a field of any width. With w 4, field 31
    // takes bits 124-127, the high half of the unit's byte 15.
    size_t b = size_t(f) * w + k;
    if (states >> k & 1)
      ms[b / 8] |= uint8_t(1u << (b % 8));
    else
      ms[b / 8] &= uint8_t(~(1u << (b % 8)));
  }
}

inline std::vector<FitchIsa> supportedPaths() {
  std::vector<FitchIsa> out;
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++)
    if (isFitchIsaSupported(static_cast<FitchIsa>(i))) out.push_back(static_cast<FitchIsa>(i));
  return out;
}

// Two inputs and a destination of one layout. Multistate fields start with all states held, so a
// field no test sets intersects with its partner and adds no step.
struct Nodes {
  FitchLayout L;
  FitchBuffer a, b, d;
  explicit Nodes(uint32_t binaryUnits, uint32_t groupUnits4 = 0, uint32_t groupUnits8 = 0) {
    L.binaryUnits = binaryUnits;
    L.groupUnits[0] = groupUnits4;
    L.groupUnits[1] = groupUnits8;
    L.multistateUnits = groupUnits4 + groupUnits8;
    for (FitchBuffer *x : {&a, &b, &d}) {
      x->allocate(L.nodeBytes());
      std::memset(x->data() + L.multistateOffset(), 0xFF, L.nodeBytes() - L.multistateOffset());
    }
  }
};

// ---- random data

struct RandomCase {
  // Points into the weight tables below once makeCase has filled them, as tree does into children:
  // a copied case would still refer to the original's arrays.
  FitchLayout L;
  std::vector<int32_t> binaryTable, multiTable;
  std::vector<int64_t> intTables;
  std::vector<double> realTables;
  FitchBuffer tips;
  std::vector<uint32_t> children;
  FitchTree tree;
};

// weightKind: 0 unit, 1 small integers, 2 integers above 2^31, 3 two decimals, 4 real.
inline void makeCase(RandomCase &rc, std::mt19937_64 &rng, uint32_t taxa, uint32_t binaryUnits,
              const uint32_t (&groups)[kFitchWidthCount], int weightKind) {
  FitchLayout &L = rc.L;
  L.binaryUnits = binaryUnits;
  L.multistateUnits = 0;
  for (uint32_t g = 0; g < kFitchWidthCount; g++) L.multistateUnits += L.groupUnits[g] = groups[g];
  const size_t nb = L.nodeBytes();
  rc.tips.allocate(nb * taxa);
  std::uniform_int_distribution<int> missing(0, 9);
  for (uint32_t t = 0; t < taxa; t++) {
    uint8_t *v = rc.tips.data() + t * nb;
    for (uint32_t c = 0; c < binaryUnits * 128; c++) setBinary(L, v, c, missing(rng) == 0 ? 2 : int(rng() % 2));
    uint32_t unit = 0;
    for (uint32_t g = 0; g < kFitchWidthCount; g++) {
      uint32_t w = kFitchWidths[g];
      for (uint32_t u = 0; u < groups[g]; u++, unit++)
        for (uint32_t f = 0; f < 128 / w; f++) {
          // At least three states, capped at the width: 4-bit fields repeat 3, 4, 4, while the two
          // 64-bit fields use 3 and 4.
          uint32_t states = std::min<uint32_t>(w, 3 + f % (w - 1));  // up to w states used
          uint64_t s = missing(rng) == 0 ? ~0ull : (1ull << (rng() % states));
          if (missing(rng) == 1) s |= 1ull << (rng() % states);  // a partly ambiguous cell
          setField(L, v, unit, w, f, s);
        }
    }
  }
  // A random rooted binary tree: join random pairs of the pool.
  std::vector<uint32_t> pool(taxa);
  for (uint32_t t = 0; t < taxa; t++) pool[t] = t;
  uint32_t next = taxa;
  // A joined node gets the next number, so children always precede their parent and the root comes
  // last. Four taxa give nodes 4, 5 and 6, with the root's children at entries 4 and 5. Erasing
  // the first pick before drawing the second keeps a node from joining itself.
  while (pool.size() > 1) {
    size_t i = rng() % pool.size();
    uint32_t a = pool[i];
    pool.erase(pool.begin() + static_cast<long>(i));
    size_t j = rng() % pool.size();
    uint32_t b = pool[j];
    pool[j] = next++;
    rc.children.push_back(a);
    rc.children.push_back(b);
  }
  rc.tree.tipCount = taxa;
  rc.tree.internalCount = taxa - 1;
  // Taken after the last push_back, since growth could move the array.
  rc.tree.children = rc.children.data();
  if (weightKind == 0) return;
  bool real = weightKind == 4;
  int64_t scale = weightKind == 3 ? 100 : 1;
  std::vector<double> bb(size_t(L.binaryUnits) * 128), mb(size_t(L.multistateUnits) * 128);
  for (size_t i = 0; i < bb.size(); i++) {
    // Only columns 0-63 of units 0, 3, 6 and so on are fixed at 1; columns 64-127 of those units
    // are drawn below.
    if (i % 128 < 64 && (i / 128) % 3 == 0) {
      bb[i] = 1;  // some units keep weight 1 and are counted by popcount
      continue;
    }
    switch (weightKind) {
    case 1: bb[i] = double(rng() % 5); break;
    case 2: bb[i] = 3e9 + double(rng() % 1000); break;
    case 3: bb[i] = double(rng() % 400) / 100.0; break;
    default: bb[i] = double(rng() % 1000) / 7.0; break;
    }
  }
  uint32_t unit = 0;
  // A field's weight sits at its first bit and the other entries stay 0. Kinds 1, 2 and 4 all draw
  // 1 to 3 here.
  for (uint32_t g = 0; g < kFitchWidthCount; g++)
    for (uint32_t u = 0; u < groups[g]; u++, unit++)
      for (uint32_t f = 0; f < 128 / kFitchWidths[g]; f++)
        mb[size_t(unit) * 128 + f * kFitchWidths[g]] = weightKind == 3 ? double(rng() % 300) / 100.0 : double(1 + rng() % 3);
  buildFitchWeightTables(bb.data(), L.binaryUnits, real, scale, rc.binaryTable, rc.intTables, rc.realTables);
  buildFitchWeightTables(mb.data(), L.multistateUnits, real, scale, rc.multiTable, rc.intTables, rc.realTables);
  // Both classes share one pool of tables, so the pointers are set only after the second build,
  // which may have moved it.
  for (auto [w, t] : {std::pair{&L.binaryWeights, &rc.binaryTable}, std::pair{&L.multistateWeights, &rc.multiTable}}) {
    w->unitTable = t->data();
    w->intTables = real ? nullptr : rc.intTables.data();
    w->realTables = real ? rc.realTables.data() : nullptr;
    w->scale = scale;
  }
  L.realWeights = real;
  // Sevenths are rounded in a double, so real weights need some slack; integer sums are exact.
  L.tolerance = real ? 1e-6 : 0;
}

} // namespace fitch_test_cases
