// The constraint records of the swapper's tree: per node a record from below and one from
// above, made in the tree's full pass, updated along the path of a clip, so that a regraft,
// an NNI move or a new taxon of stepwise addition is tested from a few records instead of
// the whole rearranged tree.
#pragma once

#include <cstdint>
#include <vector>

#include "search/constraint_records.h"

struct SwapSettings;
struct SwapTopology;

// The rows of the swapper's records, nodeCount records each.
enum SwapConstraintRow : uint32_t {
  kSwapConstraintPrelim = 0,     // from below (tips: their taxa)
  kSwapConstraintUpper = 1,      // the rest of the tree above the node's branch
  kSwapConstraintRestPrelim = 2,  // after a clip: from below, nodes on the changed path
  kSwapConstraintRestFinal = 3,   // after a clip: the branch of a node on the changed path
  kSwapConstraintRestUpper = 4,   // after a clip: above, in the rest of the tree
  kSwapConstraintSubtreeUpper = 5,  // after a clip: above, within the clipped subtree
  kSwapConstraintScratch = 6,     // the records of one test
  kSwapConstraintRows = 7
};

// The enforced constraint of a search on the swapper's tree (on while one is enforced).
struct SwapConstraintState {
  bool on = false;
  bool converse = false, ancestorRoots = false;
  int32_t ancestor = -1;
  uint32_t tips = 0;  // nodes 0..tips-1 are the tips, the ancestor's among them
  ConstraintTreeData d;
  ConstraintBlock tipsPresent = 0;  // convexity: the subsets of the tips in the tree
  // The clip the rest records are for (s moved off p; q hangs on g), and the stamps that say
  // which records of this clip are made.
  int32_t s = -1, p = -1, q = -1, g = -1;
  int32_t stamp = 0;
  std::vector<int32_t> stampRest, stampAbove, stampRestUpper, stampSubtree;
  std::vector<int32_t> chain;  // scratch of the on-demand walks
};

// Turns the records on for the settings' constraint (off without one) on trees of nodes
// nodes whose tips 0..ntax-1 are the taxa, ancestor the ancestor tip (-1 none); false when
// memory runs out.
bool beginSwapConstraint(SwapConstraintState &c, const SwapSettings &settings, uint32_t ntax, int32_t ancestor,
                         uint32_t nodes);
inline void endSwapConstraint(SwapConstraintState &c) { c.on = false; }

// The full pass, before the preliminary records: the tip records of the tree (order: its
// nodes below the holder in preorder) and, for convexity, the subsets present and their limit.
void setSwapConstraintTips(SwapConstraintState &c, const SwapTopology &t, const std::vector<int32_t> &order);
// The chain's constraint step over the preliminary row (context: the state).
int combineSwapConstraintRecords(void *context, const uint32_t *children, uint32_t count, uint32_t dest);
// The full pass, after the preliminary records: the upper records.
void swapConstraintUpperPass(SwapConstraintState &c, const SwapTopology &t, const std::vector<int32_t> &order);

// The records of the tree alone, without its state sets (counting rearrangements; the
// insertions of branch-and-bound). order: the nodes below the holder, parents first.
void swapConstraintFullPass(SwapConstraintState &c, const SwapTopology &t, const std::vector<int32_t> &order);

// Subtree s leaves the tree (s the top: the holder is the rest): the rest's records along the
// path from s's grandparent up, as far as they change.
void clipSwapConstraint(SwapConstraintState &c, const SwapTopology &t, int32_t s);
// Whether the clipped subtree, rerooted on x's branch (x = s: as it is), joined to the rest's
// branch of y keeps the constraint (converse: breaks it).
bool regraftKeepsConstraint(SwapConstraintState &c, const SwapTopology &t, int32_t x, int32_t y);
// Whether moving s onto the branch of y, a child of its sibling (an NNI), keeps the constraint
// (converse: breaks it). Needs the full pass only.
bool nniKeepsConstraint(SwapConstraintState &c, const SwapTopology &t, int32_t s, int32_t y);
// Stepwise addition: whether the taxon joined to the branch of y of the (partial) tree of the
// last full pass keeps the constraint restricted to the taxa then in the tree. Positive
// constraints only.
bool insertionKeepsConstraint(SwapConstraintState &c, uint32_t taxon, int32_t y);
