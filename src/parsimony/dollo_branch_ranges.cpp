// Exact Dollo branch ranges: per column a pass up and a pass down over four node states,
// so that every pair of states a branch's ends can take in a shortest reconstruction is known.
#include "parsimony/dollo_branch_ranges.h"

#include <algorithm>
#include <array>

#include "parsimony/kernels/fitch_kernels.h"

namespace {

// The states of a node: 0 with no gain on or below it (before the gain or beside it), 0 with
// the gain below it, 1, and 0 after a loss.
enum DolloNodeState { kPlain, kGainBelow, kHeld, kLost, kDolloStates };
using DolloCosts = std::array<int64_t, kDolloStates>;
// An impossible state costs kDolloInfinite; sums are kept exact (no saturation), so that a
// child's cost can be taken out of its parent's sum again: a total is possible only when
// below kDolloInfinite.
constexpr int64_t kDolloInfinite = INT64_C(1) << 40;

bool recordBit(const uint8_t *record, uint32_t column, int plane) {
  const size_t bit = fitchBinaryBit(column, plane);
  return record[bit / 8] >> (bit % 8) & 1;
}

} // namespace

void computeDolloBranchRanges(const DolloRangeTree &tree, const uint8_t *ancestor, size_t planeBytes,
                              const std::vector<bool> &used, std::vector<std::vector<uint64_t>> &least,
                              std::vector<std::vector<uint64_t>> &most) {
  const size_t n = tree.parent.size(), words = planeBytes / 64 * 4;
  least.assign(n, std::vector<uint64_t>(words, 0));
  most.assign(n, std::vector<uint64_t>(words, 0));
  std::vector<std::vector<size_t>> children(n);
  for (size_t i = 1; i < n; i++) children[size_t(tree.parent[i])].push_back(i);
  std::vector<DolloCosts> down(n), outside(n);
  // Per internal node: the sums over its children of their costs below a parent at 0, at 1
  // and lost, and the two children that hold the gain most cheaply below a parent at 0.
  std::vector<DolloCosts> sums(n);
  std::vector<std::array<size_t, 2>> bestGain(n);
  std::vector<std::array<int64_t, 2>> bestGainCost(n);
  std::vector<uint8_t> polymorphic(n, 0);
  auto belowHeld = [&](size_t c) { return std::min(down[c][kHeld], down[c][kLost] + 1); };
  auto gainCost = [&](size_t c) { return std::min(down[c][kGainBelow], down[c][kHeld] + 1) - down[c][kPlain]; };
  const uint32_t columns = static_cast<uint32_t>(std::min(used.size(), words * 64));
  for (uint32_t col = 0; col < columns; col++) {
    if (!used[col]) continue;
    for (size_t i = n; i-- > 0;) {
      DolloCosts &d = down[i];
      if (tree.records[i]) {
        const bool p0 = recordBit(tree.records[i], col, 0), p1 = recordBit(tree.records[i], col, 1);
        polymorphic[i] = p0 && !p1;
        // A polymorphic terminal holds 1 where its lineage does, or gains it within itself.
        if (p0 && p1)
          d = {kDolloInfinite, kDolloInfinite, 0, kDolloInfinite};
        else if (p0)
          d = {kDolloInfinite, 0, 0, kDolloInfinite};
        else if (p1)
          d = {0, kDolloInfinite, 0, 0};
        else
          d = {0, kDolloInfinite, kDolloInfinite, 0};
        continue;
      }
      DolloCosts &s = sums[i];
      s = {0, 0, 0, 0};
      bestGain[i] = {SIZE_MAX, SIZE_MAX};
      bestGainCost[i] = {kDolloInfinite, kDolloInfinite};
      for (size_t c : children[i]) {
        s[kPlain] = s[kPlain] + down[c][kPlain];
        s[kHeld] = s[kHeld] + belowHeld(c);
        s[kLost] = s[kLost] + down[c][kLost];
        const int64_t g = gainCost(c);
        if (g < bestGainCost[i][0])
          bestGainCost[i] = {g, bestGainCost[i][0]}, bestGain[i] = {c, bestGain[i][0]};
        else if (g < bestGainCost[i][1])
          bestGainCost[i][1] = g, bestGain[i][1] = c;
      }
      d[kPlain] = s[kPlain];
      d[kGainBelow] = s[kPlain] + bestGainCost[i][0];
      d[kHeld] = s[kHeld];
      d[kLost] = s[kLost];
    }
    // The top below the ancestor: an ancestor at 0 makes a 1 at the top a gain on its branch;
    // an open one gives the top 1 for nothing. A loss on the top's branch is never shorter.
    const bool a0 = recordBit(ancestor, col, 0), a1 = recordBit(ancestor, col, 1);
    const bool open = a0 != a1, held = a0 && a1;
    if (held)
      outside[0] = {kDolloInfinite, kDolloInfinite, 0, 1};
    else
      outside[0] = {0, 0, open ? 0 : 1, open ? 1 : kDolloInfinite};
    int64_t best = kDolloInfinite;
    for (int s = 0; s < kDolloStates; s++) best = std::min(best, outside[0][s] + down[0][s]);
    const size_t word = col / 64;
    const uint64_t bit = 1ull << (col % 64);
    auto mark = [&](size_t i, int lo, int hi) {
      if (lo > 0) least[i][word] |= bit;
      if (hi > 0) most[i][word] |= bit;
    };
    {
      int lo = 2, hi = -1;
      for (int s = 0; s < kDolloStates; s++)
        if (outside[0][s] + down[0][s] == best) {
          const int change = (s == kHeld && !open && !held) || s == kLost;
          lo = std::min(lo, change), hi = std::max(hi, change);
        }
      mark(0, lo, hi);
    }
    for (size_t i = 1; i < n; i++) {
      const size_t p = size_t(tree.parent[i]);
      const DolloCosts &d = down[i], &out = outside[p], &s = sums[p];
      const int64_t plainSiblings = s[kPlain] - d[kPlain], heldSiblings = s[kHeld] - belowHeld(i),
                    lostSiblings = s[kLost] - d[kLost];
      const int64_t siblingGain = bestGainCost[p][bestGain[p][0] == i ? 1 : 0];
      struct Pair {
        int parent, node;
        int64_t aboveNode;  // the cost outside the node's subtree
        int change;
      } pairs[] = {
          {kPlain, kPlain, out[kPlain] + plainSiblings, 0},
          {kGainBelow, kPlain, out[kGainBelow] + plainSiblings + siblingGain, 0},
          {kGainBelow, kGainBelow, out[kGainBelow] + plainSiblings, 0},
          {kGainBelow, kHeld, out[kGainBelow] + plainSiblings + 1, 1},
          {kHeld, kHeld, out[kHeld] + heldSiblings, 0},
          {kHeld, kLost, out[kHeld] + heldSiblings + 1, 1},
          {kLost, kLost, out[kLost] + lostSiblings, 0},
      };
      outside[i] = {kDolloInfinite, kDolloInfinite, kDolloInfinite, kDolloInfinite};
      int lo = 2, hi = -1;
      for (const Pair &q : pairs) {
        outside[i][q.node] = std::min(outside[i][q.node], q.aboveNode);
        if (q.aboveNode + d[q.node] != best) continue;
        const int change = q.change + polymorphic[i];
        lo = std::min(lo, change), hi = std::max(hi, change);
      }
      mark(i, lo, hi);
    }
  }
}
