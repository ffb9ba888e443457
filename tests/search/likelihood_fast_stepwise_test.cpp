// The one-call placement of stepwise addition that fast likelihood addition plugs into the
// whole-tree search: every branch of the partial tree is offered at each step (those breaking
// a positive constraint left out), the branch chosen is the one used, and only the finished
// tree is scored whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "search/criterion_callback_search.h"
#include "search/parsimony_swapper.h"

namespace {

// The taxa whose tip is joined to each internal node, by a walk of the topology: a tree's
// groups as masks of the side without taxon 0.
std::vector<uint64_t> groupsOf(const SwapTopology &t, uint32_t ntax) {
  std::vector<uint64_t> below(t.parent.size(), 0), groups;
  // Children come after their parents in no fixed order: repeat until nothing changes.
  for (uint32_t v = 0; v < ntax; v++) below[v] = uint64_t(1) << v;
  for (size_t round = 0; round < t.parent.size(); round++)
    for (size_t v = ntax; v < t.parent.size(); v++)
      below[v] = (t.kids[2 * v] >= 0 ? below[size_t(t.kids[2 * v])] : 0) |
                 (t.kids[2 * v + 1] >= 0 ? below[size_t(t.kids[2 * v + 1])] : 0);
  const uint64_t all = (uint64_t(1) << ntax) - 1;
  for (size_t v = ntax; v < t.parent.size(); v++) {
    uint64_t m = below[v] & 1 ? all & ~below[v] : below[v];
    if (__builtin_popcountll(m) >= 2 && __builtin_popcountll(all & ~m) >= 2) groups.push_back(m);
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

// A placement that takes the branch offered at a fixed position (the last, or the first), and
// records how many were offered at each step; the whole-tree scorer counts its calls.
struct Placement {
  bool last = true;
  std::vector<size_t> offered;
  int wholeScores = 0;
};

int32_t choosePlacement(void *context, const UnrootedTopology &, uint32_t, int32_t, int32_t, int32_t,
                        const std::vector<std::array<int32_t, 2>> &branches) {
  auto *p = static_cast<Placement *>(context);
  p->offered.push_back(branches.size());
  return p->last ? static_cast<int32_t>(branches.size()) - 1 : 0;
}

double scoreWhole(void *context, const UnrootedTopology &, uint32_t, int32_t, double) {
  static_cast<Placement *>(context)->wholeScores++;
  return 42.0;
}

TEST(StepwisePlacementTest, EveryBranchIsOfferedAndTheFinishedTreeAloneIsScored) {
  const uint32_t n = 7;
  Placement placement;
  const CriterionScorer scorer{scoreWhole, &placement, choosePlacement};
  SwapEngine engine;
  initTopologyEngine(engine, n);
  const SwapSettings settings;
  EXPECT_EQ(buildCallbackStepwiseTree(engine, scorer, {0, 1, 2, 3, 4, 5, 6}, settings, 0), 42.0);
  EXPECT_EQ(placement.wholeScores, 1);
  // A tree of k taxa has 2k - 3 branches.
  EXPECT_EQ(placement.offered, (std::vector<size_t>{3, 5, 7, 9}));
  EXPECT_EQ(groupsOf(engine.tree, n).size(), n - 3);
}

TEST(StepwisePlacementTest, BranchesBreakingAPositiveConstraintAreNotOffered) {
  const uint32_t n = 7;
  // Taxa 1 and 4 together.
  const std::vector<std::vector<uint64_t>> groups{{0b10010}};
  SwapSettings constrained;
  constrained.groups = &groups;
  for (bool last : {true, false}) {
    Placement placement;
    placement.last = last;
    const CriterionScorer scorer{scoreWhole, &placement, choosePlacement};
    SwapEngine engine;
    initTopologyEngine(engine, n);
    buildCallbackStepwiseTree(engine, scorer, {0, 1, 2, 3, 4, 5, 6}, constrained, 0);
    EXPECT_TRUE(satisfiesConstraint(engine.tree, n, constrained)) << last;
    // Taxon 3 may go anywhere; taxon 4 only on taxon 1's own branch (of five); the later
    // taxa anywhere but on the pair's own two branches.
    EXPECT_EQ(placement.offered, (std::vector<size_t>{3, 1, 5, 7})) << last;
  }
}

} // namespace
