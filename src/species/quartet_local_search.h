// The rearrangement search that improves an assembled quartet tree: NNI, SPR or TBR swapping
// to a local optimum of the weight of the stored quartets the tree contradicts.
#pragma once

#include <array>
#include <cstdint>

#include <vector>

struct QuartetStore;
struct SwapMove;
struct Tree;
struct UnrootedTopology;

struct QuartetLocalSearchSettings {
  int kind = 3;              // 1 NNI, 2 SPR, 3 TBR
  int32_t reconLimit = 6;    // largest reconnection distance of SPR and TBR, 0 none
  bool wholeTreeScore = false;  // score each tree by its four-taxon topologies (slow)
};

// The weight of the stored quartets the binary tree (hung from tip hung, tip t = store index
// t) contradicts: the total less the weight of the topologies it displays, summed node by node.
double quartetIncompatibilityOf(const QuartetStore *store, const UnrootedTopology &tree, uint32_t ntax, int32_t hung);

// The contradicted weights of the rearrangements of one binary tree from its node sums. For
// every branch of the tree and each of its two sides, the weight of the displayed topologies
// with three or more taxa on that side (which depends only on that side and where it is hung);
// a tree split by one branch into pieces X and Y displays that of X, that of Y and every
// topology of two taxa in each. A move (the subtree beyond joint -> moved clipped, perhaps
// rerooted, joined to a branch of the rest) is scored from the sums of the two pieces as they
// are hung in the new tree, without the cross term, which the move keeps.
class QuartetMoveScores {
public:
  // Readies the sums of tree (tips 0..ntax-1 = store indices, all of them). False when the
  // tree is not binary over all taxa.
  bool prepare(const QuartetStore *store, const UnrootedTopology &tree, uint32_t ntax);
  // The contradicted weight of the tree prepared.
  double incompatible() const;
  // The contradicted weight of the tree the move makes of the tree prepared; -1 when the move
  // is not one of it.
  double moveIncompatible(const SwapMove &move);

private:
  struct Side {
    double value = 0;             // displayed weight with three or more taxa on the side
    std::vector<uint32_t> taxa;   // the side's taxa
  };
  // The side beyond node v's neighbour in slot k, as the prepared tree has it.
  const Side &side(int32_t v, int k);
  // The side beyond x -> y within the piece left by removing node removed, y's side holding it.
  const Side &pieceSide(int32_t x, int32_t y, int32_t removed);
  // The piece of the removed node hung from branch x-y of it (x, y on the same piece).
  double hungPiece(int32_t x, int32_t y, int32_t removed);
  // The displayed weight with three or more taxa on one side made of the sides a and b.
  double joined(const Side &a, const Side &b, Side *out);
  void clip(int32_t joint, int32_t moved);
  int slot(int32_t v, int32_t w) const;

  const QuartetStore *store_ = nullptr;
  uint32_t n_ = 0;
  std::vector<std::array<int32_t, 3>> adj_;
  std::vector<Side> sides_;
  std::vector<uint8_t> sideReady_;
  double compatible_ = 0;
  // The clip: the node toward the removed node of each piece, the pieces' own sides (made
  // when first asked for, per clip).
  int32_t joint_ = -1, moved_ = -1;
  std::vector<int32_t> toward_;
  std::vector<uint8_t> pieceOf_;  // 1 the rest, 2 the clipped subtree (its inner nodes)
  std::vector<Side> pieceSides_;
  std::vector<uint64_t> pieceStamp_;
  uint64_t stamp_ = 0;
  std::vector<uint8_t> mark_;
};

// Swaps tree (n tips, tip t = store index t) to a local optimum; its polytomies are first
// resolved at random (a generator seeded with 1). The tree is replaced by the best one found
// and *incompatible set to its contradicted weight. 0; 1 when memory ran out; 2 when
// interrupted (the best tree so far is kept); 3 when the tree is not one of all n taxa.
int runQuartetLocalSearch(QuartetStore *store, Tree *tree, const QuartetLocalSearchSettings &settings,
                          double *incompatible);
