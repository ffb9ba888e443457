// Minimum-evolution scores of rearranged trees without refitting them. The ordinary
// least-squares length of a branch depends only on the mean distances between the four
// subtrees about it, so a rearrangement changes the lengths of the branches about the moved
// part and along its way alone. For the tree being rearranged (the base) the sums of distances
// between every two of its subtrees (directed branches) are kept; a rearranged tree's changed
// branches are measured from them, and lengths once measured are kept for the other
// rearrangements of the base that have the same four subtrees about a branch.
// The same sums give the least-squares value of the ordinary (unconstrained) fit: the sum of
// squared distances less each branch's length times the summed distances across it. That is
// the least any lengths on the tree reach, so it bounds the least-squares value from below
// whatever negative lengths are counted as (or when they are prohibited). With negative
// lengths counted as 0 (or as their absolute values) the lengths are the fit's plus c (2c), c
// the negative parts: as the fit's residuals are orthogonal to every branch's pairs, the value
// is the fit's plus (4 times) the squared path sums of c over the pairs, at least the sum over
// the negative branches of c^2 times the pairs across each. That is added branch by branch.
// Sets of tips are told apart by sums of random 64-bit keys, and kept lengths by a hash of those:
// two sets taken for one another would go unnoticed, at odds of about 2^-64 a comparison.
// Plain arrays: a tree is its neighbour table, tips 0..ntax-1 with one neighbour (slot 0),
// internal nodes with three, -1 for unused slots.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class MinimumEvolutionSwapBase {
 public:
  // Readies the base tree (binary, all ntax taxa) with the full ntax x ntax distances; the score
  // counts each fitted length by negBrLen (1 as is, 2 negative as 0, 3 its absolute value), or
  // with leastSquares is the bound above on the least-squares value with lengths so counted.
  // false when the tree is not one this can rearrange (then score the trees whole).
  bool prepare(const std::array<int32_t, 3> *adjacency, uint32_t nodeCount, uint32_t ntax, const double *distances,
               int32_t negBrLen, bool leastSquares = false);
  bool ready() const { return ready_; }
  void clear() { ready_ = clipReady_ = subPlaceSet_ = false; }
  // The base tree's score.
  double baseScore() const { return baseScore_; }
  uint32_t nodeCount() const { return ready_ ? nodes_ : 0; }
  // A bound on the rounding error of a score of about this size: the sums of distances it is
  // measured from are large beside the few that differ between two trees.
  // A least-squares value is the difference of two sums of about the summed squares.
  double tolerance(double score) const { return 1e-9 * (std::fabs(score) + ntax_ * largest_ + 2 * squares_); }
  // The score of a tree of the same nodes one rearrangement (or a few) away from the base;
  // false when it cannot be had this way (score it whole).
  bool score(const std::array<int32_t, 3> *adjacency, double *out);

  // The rearrangements that clip the base's subtree beyond joint -> moved and join it, rooted as
  // it was or on another of its branches, to a branch of the rest: readies the changes of score
  // as the subtree travels over the rest (and, rerooted, as the rest travels over the subtree),
  // each branch from the one before it, for the branches within reach of the clip. false when
  // it cannot (score the trees otherwise).
  bool clip(uint32_t joint, uint32_t moved, int32_t reach) {
    if (clipReady_ && rest_->joint == joint && rest_->moved == moved && rest_->reach >= reach) return true;
    return clipAnew(joint, moved, reach);
  }
  // The score of such a rearrangement: the subtree rooted on its branch rootNear-rootFar (both
  // -1: as it was), joined to the branch near-far of the rest, the ends of both branches as the
  // clipped subtree and the rest have them (the branch of the two joined neighbours of the
  // clip's ends for the place it was clipped from). false when not among those readied.
  bool moveScore(int32_t rootNear, int32_t rootFar, int32_t near, int32_t far, double *out) const;
  // The scores of count such rearrangements, places[k] holding rootNear, rootFar, near and far as
  // moveScore takes them, into out; NaN for those moveScore gives none.
  void moveScores(const std::array<int32_t, 4> *places, size_t count, double *out) const {
    moveScores(reinterpret_cast<const unsigned char *>(places), sizeof(places[0]), count, out);
  }
  // The same with the k-th move's four values (int32_t, in that order) at places + k * stride
  // bytes: the moves as a caller keeps them, not copied.
  void moveScores(const unsigned char *places, size_t stride, size_t count, double *out) const;

 private:
  // A set of tips as a signed sum of the base's subtrees (directed branches).
  struct Term {
    int32_t sign;
    uint32_t edge;
  };
  // A run of terms in pool_ and the number of tips it stands for.
  struct Span {
    uint32_t begin = 0, count = 0;
    double size = 0;
  };

  uint32_t ntax_ = 0, nodes_ = 0, edges_ = 0, directed_ = 0;
  int32_t negBrLen_ = 1;
  bool leastSquares_ = false;
  double negativeWeight_ = 0;         // least squares: 1 (negative lengths as 0), 4 (absolute) or 0
  double squares_ = 0;                // least squares: the summed squares of the distances (else 0)
  bool ready_ = false;
  double baseScore_ = 0;
  double largest_ = 0;                // the largest distance
  std::vector<int32_t> adj_;          // base neighbour table, nodes x 3
  std::vector<uint32_t> id_;          // per neighbour slot, its directed branch's row of sums_
  std::vector<uint64_t> tipKey_;      // random key per tip
  std::vector<uint64_t> sig_;         // per base directed branch: sum of its tips' keys
  std::vector<uint32_t> size_;        // per base directed branch: its tips
  // Memory mapped for a table (see allocateSums and the walks' pool), unmapped whole.
  struct Unmap {
    size_t bytes;
    void operator()(void *p) const;
  };
  // directed x directed: summed distances between two subtrees (see allocateSums).
  std::unique_ptr<double[], Unmap> sums_;
  size_t sumsCapacity_ = 0;
  void allocateSums(size_t count);
  std::vector<double> term_;          // per base directed branch (p, slot): its fitted length's term of the score
  struct SigEntry {
    uint64_t sig;
    uint32_t edge;
  };
  std::vector<SigEntry> sigTable_;    // directed branches by their keys' sums
  uint32_t shift_ = 0;
  std::vector<int32_t> baseParent_;   // by node, hung from root_
  std::vector<uint64_t> baseDown_;    // by node: keys' sum of the tips below it
  std::vector<double> baseTerm_;      // by node: the score's term of the branch above it
  uint64_t total_ = 0;                // keys' sum of all tips
  uint32_t root_ = 0;                 // the node the base and the candidates are hung from
  // Work of one candidate, hung from root_ like the base.
  const std::array<int32_t, 3> *cand_ = nullptr;
  std::vector<int32_t> cParent_;
  std::vector<uint64_t> cDown_;
  std::vector<uint8_t> cSame_;        // the subtree below the node as in the base
  std::vector<uint32_t> order_, stack_, marked_;
  std::vector<Term> pool_;
  std::vector<uint32_t> spanStamp_;   // per neighbour slot: span_ holds its subtree when epoch_
  std::vector<Span> span_;
  // The score's terms of lengths measured for rearrangements of this base, by a hash of the
  // four subtrees about the branch (odd; 0 marks a free place), one per place.
  struct LengthEntry {
    uint64_t key;
    double term;
  };
  std::vector<LengthEntry> lengthCache_;
  bool lengthCacheClear_ = false;     // lengthCache_ holds only this base's lengths
  uint32_t cacheShift_ = 0;
  std::vector<double> childLengths_;  // by node: the terms of the base's branches to its children
  std::vector<uint32_t> mark_;        // marked in this candidate when equal to epoch_
  uint32_t epoch_ = 0;

  // One side of a clip: the moved part beyond joint -> moved, the rest beyond joint on the other
  // side, whose branches are walked from the place the part was clipped from (the branch
  // left-right once the joint is out). Per branch reached, by its far end: its near end and
  // distance, the change of score with the part joined to it and the score's terms of the two
  // halves; the part of the rest beyond it (row of sums_ and tips), its mean distance to the
  // part on the near side, its summed distances to the moved part. Kept per directed branch of
  // the base (the rest's side of one clip is the subtree's of the clip the other way), and
  // walked further when a pass reaches further.
  // A branch near-far of a side's rest, as its walk has it: the row of the part beyond it, its
  // tips, 1 / those, 1 / those on the near side, the mean distance across the branch, the sum
  // of distances to the moved part, the change of score with the part joined there.
  struct Place {
    uint32_t row;
    double size, invSize, invOther, meanWithin, withMoved, delta;
  };
  struct WalkEntry {
    uint32_t far;
    int32_t up, depth;
    Place at;
    double halves;
  };
  // A walk's entries lie in the pool, each call's in one run: those at the distance reached
  // last are all in the last run.
  struct Walk {
    int32_t reach = -1;  // -1: not walked for this base
    uint32_t joint = 0, moved = 0, left = 0, right = 0;
    uint32_t lastBegin = 0, lastEnd = 0;  // the run of the last call
    std::vector<int32_t> index;  // by node: its entry's place in the pool, or -1
  };
  struct WalkStep {
    uint32_t p, q;
    int32_t depth;
  };
  std::vector<Walk> walks_;           // by directed branch of the base
  std::vector<uint32_t> walked_;      // the walks made for this base
  // The entries of the walks made for this base, in the order made: mapped once, room for the
  // most kept (they are let go past that), its pages made a block at a time as it fills.
  std::unique_ptr<WalkEntry[], Unmap> walkPool_;
  size_t walkEntries_ = 0;            // the branches they keep (the pool's entries in use)
  size_t poolMade_ = 0;               // the pool's entries whose pages are made
  std::vector<WalkStep> walkStack_;
  const Walk *rest_ = nullptr, *sub_ = nullptr;  // the clip's sides (sub_ null: a tip moved)
  bool clipReady_ = false;

  bool clipAnew(uint32_t joint, uint32_t moved, int32_t reach);
  bool walk(Walk &w, uint32_t joint, uint32_t moved, int32_t reach);
  bool poolRoom();
  void forgetWalks();
  // The place of branch near-far in a side's walk (origin holds it for the place the part was
  // clipped from), or null when the walk has not reached it.
  [[gnu::always_inline]] inline const Place *place(const Walk &w, int32_t near, int32_t far, Place &origin) const;
  const Place *originPlace(const Walk &w, uint32_t near, uint32_t far, Place &origin) const;
  mutable Place restOrigin_{};
  double sumsTable(uint32_t row, uint32_t column) const { return sums_[size_t(row) * directed_ + column]; }
  // The subtree's place of the last move scored (its rooting, as moveScore was given it): the
  // moves of one rooting come one after another. Valid while subPlaceSet_.
  mutable Place subPlace_{};
  mutable int32_t subRootNear_ = -1, subRootFar_ = -1;
  mutable bool subPlaceSet_ = false;
  // Readies subPlace_ for the subtree rooted on rootNear-rootFar (-1: as it was); false when the
  // move cannot be scored this way.
  bool rooting(int32_t rootNear, int32_t rootFar) const;
  double clipSum_ = 0;     // summed distances between the clipped subtree and the rest
  uint32_t clipEdge_ = 0;  // the clip's directed branch joint -> moved
  double clipInverse_ = 0; // 1 / (tips of the clipped subtree x tips of the rest)
  uint32_t baseEdge(uint32_t p, int32_t q) const;  // the base's directed branch p -> q, or UINT32_MAX
  void fillBase(uint32_t p, uint32_t slot, const double *distances);
  uint32_t edgeOfSig(uint64_t sig) const;  // the base's directed branch of these tips, or UINT32_MAX
  uint64_t candSig(uint32_t p, int32_t q) const;
  Span single(uint32_t edge);
  bool comboOf(uint32_t p, uint32_t slot, size_t begin, int depth);
  bool quadrant(uint32_t p, uint32_t slot, Span &out);
  double sumBetween(const Span &a, const Span &b) const;
  double lengthFromQuadrants(const Span *q, bool pendant) const;
  // The score's term of a branch of the quadrants q (q[0] a tip when pendant), NaN when its
  // length is not finite.
  double termFromQuadrants(const Span *q, bool pendant) const;
  double counted(double length) const;
  // The score's term of a length whose branch has the summed distances across it and side tips
  // on one side.
  double term(double length, double across, double side) const {
    if (!leastSquares_) return counted(length);
    const double value = -length * across;
    return length < 0 ? value + negativeWeight_ * length * length * side * (ntax_ - side) : value;
  }
};
