// The choice of the directed kernels (the same instruction set as the Fitch kernels) and the
// whole-tree passes of the irreversible and Dollo classes over a rooted postorder tree.
#include "parsimony/kernels/directed_kernels.h"

#include <vector>

#include "parsimony/kernels/fitch_kernel_tables.h"

// Picks the table of directed kernels for an instruction set and uses such a table to compute the
// length of a rooted tree. Both length passes visit the internal nodes in postorder, so a node's
// kernel reads child planes that are either tips or already written to the caller's internal
// buffer. The irreversible pass adds steps to the length at each node, while the Dollo pass only
// builds counters and adds its cost once, at the root. Neither pass resets the length or
// columnSteps it is given.
const DirectedKernels &getDirectedKernels(FitchIsa isa) {
  switch (isa) {
  case FitchIsa::Scalar: return directedKernelsScalar;
  case FitchIsa::Ssse3: return directedKernelsSsse3;
  case FitchIsa::Avx2: return directedKernelsAvx2;
  default: return directedKernelsSse2;
  }
}

const DirectedKernels &selectDirectedKernels() { return getDirectedKernels(bestFitchIsa()); }

namespace {
// The children of internal node i of a postorder tree.
void childRange(const FitchTree &tree, uint32_t i, uint32_t &first, uint32_t &last) {
  // Without childStart the tree is binary and the child list is packed in pairs: node 3 owns
  // entries 6 and 7, returned as the half-open range 6 to 8.
  first = tree.childStart ? tree.childStart[i] : 2 * i;
  last = tree.childStart ? tree.childStart[i + 1] : 2 * i + 2;
}
} // namespace

void irreversibleTreeLength(const DirectedKernels &k, const DirectedLayout &L, const FitchTree &tree,
                            const uint8_t *tips, const uint8_t *ancestor, bool countAncestor, uint8_t *internal,
                            FitchLength &length, uint32_t *columnSteps) {
  const size_t nb = L.planeBytes();
  if (L.units == 0 || tree.internalCount == 0) return;
  auto vec = [&](uint32_t n) -> const uint8_t * {
    // Node numbers run through the tips first: with 5 tips, node 7 is block 2 of internal.
    return n < tree.tipCount ? tips + size_t(n) * nb : internal + size_t(n - tree.tipCount) * nb;
  };
  std::vector<const uint8_t *> kids;
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    uint32_t first, last;
    childRange(tree, i, first, last);
    kids.clear();
    for (uint32_t c = first; c < last; c++) kids.push_back(vec(tree.children[c]));
    k.irreversibleNode(L, kids.data(), static_cast<uint32_t>(kids.size()), internal + size_t(i) * nb, length,
                       columnSteps);
  }
  // The last node is the root, whose planes the loop wrote in its final round.
  if (countAncestor) k.irreversibleRoot(L, vec(tree.nodeCount() - 1), ancestor, length, columnSteps);
}

void dolloTreeLength(const DirectedKernels &k, const DirectedLayout &L, const FitchTree &tree, const uint8_t *tips,
                     const uint8_t *ancestor, const int16_t *zeroCounters, uint8_t *internal,
                     int16_t *internalCounters, FitchLength &length, uint32_t *columnSteps) {
  const size_t nb = L.planeBytes(), nc = L.counterCount();
  if (L.units == 0 || tree.internalCount == 0) return;
  auto vec = [&](uint32_t n) -> const uint8_t * {
    return n < tree.tipCount ? tips + size_t(n) * nb : internal + size_t(n - tree.tipCount) * nb;
  };
  auto counters = [&](uint32_t n) -> const int16_t * {
    // Tips have no changes below them, so they all share the one zero block.
    return n < tree.tipCount ? zeroCounters : internalCounters + size_t(n - tree.tipCount) * nc;
  };
  std::vector<const uint8_t *> kids;
  std::vector<const int16_t *> kidCounters;
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    uint32_t first, last;
    childRange(tree, i, first, last);
    kids.clear();
    kidCounters.clear();
    for (uint32_t c = first; c < last; c++) {
      kids.push_back(vec(tree.children[c]));
      kidCounters.push_back(counters(tree.children[c]));
    }
    k.dolloNode(L, kids.data(), kidCounters.data(), static_cast<uint32_t>(kids.size()), internal + size_t(i) * nb,
                internalCounters + size_t(i) * nc);
  }
  // The steps of the whole tree gather in the root's counters; the branch to the ancestor
  // decides the root's state.
  const uint32_t root = tree.nodeCount() - 1;
  // The ancestor joins like a tip, with zero counters. The default bound sets no limit, so the
  // return value can be ignored.
  k.dolloConnect(L, vec(root), counters(root), ancestor, zeroCounters, length, FitchBound{}, columnSteps);
}
