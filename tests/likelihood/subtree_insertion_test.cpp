// A clipped subtree's insertion into each branch of the rest of a tree, scored on the vectors of
// the tree it came from: every score is the -lnL of the candidate tree built whole with the
// lengths it was scored with, for every clip and branch of the rest, under several models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "data/data_set.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/subtree_insertion.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"
#include "trees/trees_test_support.h"

namespace {

const char *const kNineMammals =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));";

struct ModelCase {
  const char *name;
  const char *lset;
  double relative;  // the scores' agreement: the rounding of the precision
  double quickAbove = -1.0;  // >= 0: scored in two steps, quick scores beyond optimum + this kept
  double startGap = -1.0;    // >= 0: the quick round's start scores first, with this gap
};

class SubtreeInsertionTest : public testing_support::InitialisationRunTest {
 protected:
  void TearDown() override {
    forgetCandidateSource();
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    saved_.reset();
    engine_.reset();
    InitialisationRunTest::TearDown();
  }
  void prepare(const char *newick, const std::string &lset) {
    tree_ = readTree(newick);
    saved_ = readTree(newick);
    engine_ = readTree(newick);
    ASSERT_TRUE(setLikelihoodOptions(lset));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
    forgetCandidateSource();
  }
  Tree *copyIntoEngine(Tree *from) {
    copyTree(from, engine_.get());
    buildTraversal(engine_.get(), 1);
    orderTreeForLikelihood(engine_.get());
    return engine_.get();
  }
  // The tree by slots: neighbours and the lengths of the branches to them.
  struct Adjacency {
    std::vector<std::vector<std::pair<int32_t, double>>> next;
    void link(int32_t a, int32_t b, double t) {
      next[static_cast<size_t>(a)].emplace_back(b, t);
      next[static_cast<size_t>(b)].emplace_back(a, t);
    }
    double unlink(int32_t a, int32_t b) {
      double t = 0.0;
      for (int32_t x : {a, b}) {
        auto &list = next[static_cast<size_t>(x)];
        for (size_t k = 0; k < list.size(); k++)
          if (list[k].first == (x == a ? b : a)) {
            t = list[k].second;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
      }
      return t;
    }
    // The rest of a clip: the subtree beyond joint -> moved left out, the joint's two other
    // neighbours (ends) joined by a branch of their two lengths summed.
    Adjacency restOf(int32_t joint, int32_t moved, std::vector<int32_t> &ends) const {
      Adjacency rest = *this;
      ends.clear();
      for (const auto &[w, t] : next[static_cast<size_t>(joint)])
        if (w != moved) ends.push_back(w);
      const double merged = rest.unlink(joint, ends[0]) + rest.unlink(joint, ends[1]);
      rest.unlink(joint, moved);
      rest.link(ends[0], ends[1], merged);
      return rest;
    }
    // The subtree clipped at joint -> moved, to be rooted on another of its branches: the joint
    // and the rest (beyond ends) left out, moved's two other neighbours (sides) joined by a
    // branch of their two lengths summed.
    Adjacency subtreeRootedElsewhere(int32_t joint, int32_t moved, const std::vector<int32_t> &ends,
                                     std::vector<int32_t> &sides) const {
      Adjacency clip = *this;
      sides.clear();
      for (const auto &[w, t] : next[static_cast<size_t>(moved)])
        if (w != joint) sides.push_back(w);
      clip.unlink(joint, moved);
      for (const int32_t w : ends) clip.unlink(joint, w);
      const double joined = clip.unlink(moved, sides[0]) + clip.unlink(moved, sides[1]);
      clip.link(sides[0], sides[1], joined);
      return clip;
    }
    // Calls f(joint, moved, stem, rest, ends) for every stride-th clip of the tree (joint ->
    // moved, each internal node as joint, each of its neighbours as moved).
    template <typename F>
    void forEachClip(size_t stride, F f) const {
      size_t clipIndex = 0;
      for (int32_t j = 0; j < static_cast<int32_t>(next.size()); j++) {
        if (next[static_cast<size_t>(j)].size() != 3) continue;
        for (const auto &[m, stem] : next[static_cast<size_t>(j)]) {
          if (clipIndex++ % stride) continue;
          std::vector<int32_t> ends;
          const Adjacency rest = restOf(j, m, ends);
          f(j, m, stem, rest, ends);
        }
      }
    }
    // Every stride-th branch met walking depth first from start (the nearer end first); the
    // nodes reached are marked in reached.
    std::vector<std::pair<int32_t, int32_t>> branchesFrom(int32_t start, size_t stride, std::vector<bool> &reached) const {
      reached.assign(next.size(), false);
      reached[static_cast<size_t>(start)] = true;
      std::vector<std::pair<int32_t, int32_t>> out;
      std::vector<int32_t> stack{start};
      size_t index = 0;
      while (!stack.empty()) {
        const int32_t x = stack.back();
        stack.pop_back();
        for (const auto &[w, t] : next[static_cast<size_t>(x)]) {
          if (reached[static_cast<size_t>(w)]) continue;
          reached[static_cast<size_t>(w)] = true;
          stack.push_back(w);
          if (index++ % stride == 0) out.emplace_back(x, w);
        }
      }
      return out;
    }
  };
  static Adjacency adjacencyOf(Tree *tree) {
    Adjacency adj;
    adj.next.resize(tree->slotCount);
    for (TreeNode *x = tree->root; x; x = x->next)
      if (x->parent) adj.link(static_cast<int32_t>(slotOf(tree, x)), static_cast<int32_t>(slotOf(tree, x->parent)), x->length);
    return adj;
  }
  // The engine tree made from the adjacency, hung from tip slot 1.
  Tree *buildFrom(const Adjacency &adj) {
    Tree *t = engine_.get();
    const uint32_t ntax = t->ntax;
    resetTree(t, ntax);
    struct Step {
      int32_t v, from;
      double length;
    };
    std::vector<Step> stack{{adj.next[1][0].first, 1, adj.next[1][0].second}};
    while (!stack.empty()) {
      const Step s = stack.back();
      stack.pop_back();
      appendChild(&t->nodes[static_cast<size_t>(s.from)], &t->nodes[static_cast<size_t>(s.v)]);
      t->nodes[static_cast<size_t>(s.v)].length = s.length;
      for (const auto &[w, length] : adj.next[static_cast<size_t>(s.v)])
        if (w != s.from) stack.push_back({w, s.v, length});
    }
    t->root = &t->nodes[1];
    t->tipCount = ntax;
    t->flags &= ~(kTreeRooted | kTreeListsValid | kTreeSetsValid | kTreeTaxaPresentValid);
    t->flags |= kTreeResolved;
    buildTraversal(t, 1);
    orderTreeForLikelihood(t);
    return t;
  }
  // The tree in the engine with its lengths optimised (-lnL in optimum), kept as the source the
  // insertions are scored from.
  void keepOptimisedSource(Tree **engine, double *optimum) {
    LikelihoodContext &context = *sessionLikelihoodContext();
    *engine = copyIntoEngine(tree_.get());
    *optimum = scoreTreeByLikelihood(context, *engine, kNoLikelihoodScore);
    ASSERT_LT(*optimum, kNoLikelihoodScore);
    // The down vectors the scoring kept for the tree's candidates go back to the pool: what the
    // insertion scores hold is counted against the pool without them.
    forgetKeptDownVectors();
    ASSERT_EQ(keepSubtreeInsertionSource(context, *engine), 0);
  }
  // Scores clips of the tree (joint -> moved, both ways across internal branches and the tips'
  // branches, every clipStride-th) into branches of the rest (every branchStride-th), the subtree
  // rooted as it was and on its other branches, and checks each score against the candidate
  // built whole with the lengths it was scored with. With quickAbove >= 0 the places are scored
  // in two steps (quick scores beyond the tree's optimum plus quickAbove kept): both kinds occur.
  // With startGap >= 0 as well, the start lengths' scores beyond the limit by that gap are kept
  // first: they occur too, with the lengths they were scored with. In two steps places that reach
  // the limit end there (at their start score or after a round): they occur, and the place scored
  // in full without a screen lies no higher.
  void checkInsertions(double relative, size_t clipStride = 1, size_t branchStride = 1, double quickAbove = -1.0,
                       double startGap = -1.0) {
    LikelihoodContext &context = *sessionLikelihoodContext();
    Tree *e = nullptr;
    double optimum = 0.0;
    ASSERT_NO_FATAL_FAILURE(keepOptimisedSource(&e, &optimum));
    const Adjacency tree = adjacencyOf(e);
    const InsertionScreen screen = quickAbove >= 0.0 ? InsertionScreen{optimum + quickAbove, 0.0, 0.0, startGap, startGap}
                                                     : InsertionScreen{};
    int quick = 0, full = 0, atStart = 0, reachedLimit = 0;
    // A place that ended on reaching the limit: at or below it, and no lower than the place
    // scored in full without a screen.
    auto checkReached = [&](const SubtreeInsertion &s, const SubtreeInsertion &inFull) {
      if (!s.reached) return;
      reachedLimit++;
      EXPECT_FALSE(s.quick);
      EXPECT_LE(s.score, screen.limit);
      EXPECT_LE(inFull.score, s.score + relative * s.score);
    };
    uint32_t held = 0;
    size_t clipIndex = 0;
    int checked = 0;
    for (int32_t j = 0; j < static_cast<int32_t>(tree.next.size()); j++) {
      if (tree.next[static_cast<size_t>(j)].size() != 3) continue;
      for (const auto &[m, stem] : tree.next[static_cast<size_t>(j)]) {
        if (clipIndex++ % clipStride) continue;
        // The rest: the joint's two other neighbours joined, the subtree beyond m left out.
        std::vector<int32_t> ends;
        const Adjacency rest = tree.restOf(j, m, ends);
        std::vector<bool> reached;
        const std::vector<std::pair<int32_t, int32_t>> branches = rest.branchesFrom(ends[0], branchStride, reached);
        const std::vector<SubtreeInsertion> scores =
            scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, branches, {}, screen);
        const std::vector<SubtreeInsertion> inFull =
            quickAbove >= 0.0 ? scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, branches) : scores;
        ASSERT_EQ(inFull.size(), branches.size());
        // Put back where it was clipped from: no better than the tree's own optimum, and near it
        // (the three branches optimised one at a time from the halves may stop at another point).
        const std::vector<SubtreeInsertion> back = scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, {{ends[0], ends[1]}});
        EXPECT_GT(back[0].score, optimum - relative * optimum) << j << "->" << m;
        EXPECT_LT(back[0].score, optimum + std::max(1.0, 1e-3 * optimum)) << j << "->" << m;
        ASSERT_EQ(scores.size(), branches.size());
        // No vector left held: the pool is as the first clip left it.
        if (held == 0) held = countFreeClvs(context.patternData);
        EXPECT_EQ(countFreeClvs(context.patternData), held);
        for (size_t k = 0; k < branches.size(); k++) {
          const SubtreeInsertion &s = scores[k];
          ASSERT_LT(s.score, kNoLikelihoodScore) << j << "->" << m << " " << k;
          const int32_t a = s.lowerEnd, b = a == branches[k].first ? branches[k].second : branches[k].first;
          Adjacency candidate = rest;
          candidate.unlink(a, b);
          candidate.link(j, m, s.stem);
          candidate.link(j, a, s.lower);
          candidate.link(j, b, s.upper);
          const double whole = computeTreeLikelihood(context, buildFrom(candidate), true).lnL;
          EXPECT_NEAR(s.score, whole, relative * whole) << "clip " << j << "->" << m << " branch " << a << "-" << b;
          // A quick score stands only beyond the limit by its gap.
          if (s.quick) {
            EXPECT_GT(s.score - s.gap, screen.limit);
            atStart += startGap > 0.0 && s.gap == startGap;
          }
          checkReached(s, inFull[k]);
          (s.quick ? quick : full)++;
          checked++;
        }
        // Rooted on its other branches: the subtree without the joint, moved on the branch
        // rooted on (its two halves optimised too); a few places in the rest each.
        if (tree.next[static_cast<size_t>(m)].size() != 3) continue;
        std::vector<int32_t> sides;
        const Adjacency clip = tree.subtreeRootedElsewhere(j, m, ends, sides);
        std::vector<std::pair<int32_t, int32_t>> places, roots;
        std::vector<bool> seen;
        for (const auto &[x, w] : clip.branchesFrom(sides[0], branchStride, seen))
          for (size_t k = 0; k < branches.size() && k < 3; k++) {
            places.push_back(branches[k]);
            roots.emplace_back(x, w);
          }
        const std::vector<SubtreeInsertion> rooted =
            scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, places, roots, screen);
        const std::vector<SubtreeInsertion> rootedInFull =
            quickAbove >= 0.0 ? scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, places, roots) : rooted;
        ASSERT_EQ(rooted.size(), places.size());
        ASSERT_EQ(rootedInFull.size(), places.size());
        for (size_t k = 0; k < places.size(); k++) {
          const SubtreeInsertion &s = rooted[k];
          ASSERT_LT(s.score, kNoLikelihoodScore) << j << "->" << m << " rooted on " << roots[k].first << "-" << roots[k].second;
          const int32_t a = s.lowerEnd, b = a == places[k].first ? places[k].second : places[k].first;
          // The rest as it stands, the subtree as it is without the joint.
          Adjacency candidate = rest;
          for (size_t x = 0; x < candidate.next.size(); x++)
            if (seen[x] || static_cast<int32_t>(x) == m) candidate.next[x].clear();
          for (size_t x = 0; x < clip.next.size(); x++)
            if (seen[x])
              for (const auto &[w, t] : clip.next[x])
                if (static_cast<int32_t>(x) < w) candidate.link(static_cast<int32_t>(x), w, t);
          candidate.unlink(roots[k].first, roots[k].second);
          candidate.link(m, roots[k].first, s.rootNearHalf);
          candidate.link(m, roots[k].second, s.rootFarHalf);
          candidate.unlink(a, b);
          candidate.link(j, m, s.stem);
          candidate.link(j, a, s.lower);
          candidate.link(j, b, s.upper);
          const double whole = computeTreeLikelihood(context, buildFrom(candidate), true).lnL;
          EXPECT_NEAR(s.score, whole, relative * whole)
              << "clip " << j << "->" << m << " rooted on " << roots[k].first << "-" << roots[k].second;
          if (s.quick) {
            EXPECT_GT(s.score - s.gap, screen.limit);
            atStart += startGap > 0.0 && s.gap == startGap;
          }
          checkReached(s, rootedInFull[k]);
          (s.quick ? quick : full)++;
          checked++;
        }
      }
    }
    EXPECT_GT(checked, 30);
    if (quickAbove >= 0.0) {
      EXPECT_GT(quick, 0);
      EXPECT_GT(full, 0);
      EXPECT_GT(reachedLimit, 0);
      if (startGap > 0.0) {
        EXPECT_GT(atStart, 0);
      }
    } else {
      EXPECT_EQ(quick, 0);
      EXPECT_EQ(reachedLimit, 0);
    }
  }

  testing_support::TreePtr tree_, saved_, engine_;
};

class SubtreeInsertionModelTest : public SubtreeInsertionTest, public testing::WithParamInterface<ModelCase> {};

TEST_P(SubtreeInsertionModelTest, EachScoreIsThatOfTheCandidateBuiltWholeWithItsLengths) {
  ASSERT_NO_FATAL_FAILURE(readNineMammals());
  ASSERT_NO_FATAL_FAILURE(prepare(kNineMammals, GetParam().lset));
  checkInsertions(GetParam().relative, 1, 1, GetParam().quickAbove, GetParam().startGap);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SubtreeInsertionModelTest,
    testing::Values(ModelCase{"GtrGammaDouble", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                                "shape=0.4 ncat=4 pinvar=0 precision=double;", 1e-9},
                    ModelCase{"HkyGammaInvariant", "nst=2 tratio=3 basefreq=empirical rates=gamma shape=0.6 ncat=4 "
                                                   "pinvar=0.2 precision=double;", 1e-9},
                    ModelCase{"GtrGammaSingle", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                                "shape=0.4 ncat=4 pinvar=0 precision=single;", 2e-8},
                    // In two steps: the quick round's scores (rooted anew, the halves held) too.
                    ModelCase{"GtrGammaDoubleTwoSteps", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical "
                                                        "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=double;",
                              1e-9, 20.0},
                    ModelCase{"HkyGammaInvariantSingleTwoSteps", "nst=2 tratio=3 basefreq=empirical rates=gamma "
                                                                 "shape=0.6 ncat=4 pinvar=0.2 precision=single;",
                              2e-8, 20.0},
                    // The start lengths' scores first (before any Newton iteration), then the
                    // quick round.
                    ModelCase{"GtrGammaDoubleStartScores", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical "
                                                           "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=double;",
                              1e-9, 20.0, 5.0},
                    ModelCase{"HkyGammaInvariantSingleStartScores", "nst=2 tratio=3 basefreq=empirical rates=gamma "
                                                                    "shape=0.6 ncat=4 pinvar=0.2 precision=single;",
                              2e-8, 20.0, 5.0},
                    ModelCase{"GtrGammaInvariantSingleStartScores", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) "
                                                                    "basefreq=empirical rates=gamma shape=0.4 ncat=4 "
                                                                    "pinvar=0.2 precision=single;",
                              2e-8, 20.0, 5.0}),
    [](const testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// The neighbour-joining tree of rana's 64 taxa (the first tree of its user-tree file).
std::string ranaNeighbourJoiningTree() {
  std::ifstream in(testing_support::testDataPath("rana_user_trees.tre"));
  std::string nj;
  while (std::getline(in, nj) && (nj.empty() || nj[0] != '(')) {
  }
  return nj;
}

// A search's candidates screened with the kept tree's vectors lent where the rearrangement left
// a side as it was: the same scores and lengths to the bit as with every vector computed, no
// vector left held or given to the pool twice, and the kept vectors unchanged for the next clip.
struct LentCase {
  const char *name;
  const char *data;  // nullptr: the nine mammals
  const char *lset;
  double above;  // the bound: the tree's own score plus this
  size_t clipStride;
};

class LentVectorsTest : public SubtreeInsertionTest, public testing::WithParamInterface<LentCase> {
 protected:
  struct Outcome {
    double score;
    std::vector<double> lengths;  // by slot
    bool givenUp;  // on the branches about the change
  };
  // Every move of a clipped subtree to another branch of the rest (every stride-th clip).
  static std::vector<Adjacency> movesOf(const Adjacency &tree, size_t stride) {
    std::vector<Adjacency> moves;
    tree.forEachClip(stride, [&](int32_t j, int32_t m, double stem, const Adjacency &rest,
                                 const std::vector<int32_t> &ends) {
      std::vector<bool> reached;
      for (const auto &[a, b] : rest.branchesFrom(ends[0], 1, reached)) {
        if ((a == ends[0] && b == ends[1]) || (a == ends[1] && b == ends[0])) continue;
        Adjacency moved = rest;
        const double t = moved.unlink(a, b);
        moved.link(j, m, stem);
        moved.link(j, a, 0.5 * t);
        moved.link(j, b, 0.5 * t);
        moves.push_back(std::move(moved));
      }
    });
    return moves;
  }
  // The tree optimised in full, then each move screened against the tree's score plus above and
  // optimised in full when it is not given up; with the kept vectors or without them.
  std::vector<Outcome> scoreMoves(const Adjacency &tree, const std::vector<Adjacency> &moves, double above,
                                  bool keep, std::vector<SubtreeInsertion> *insertions) {
    LikelihoodContext &context = *sessionLikelihoodContext();
    PatternData *patterns = context.patternData;
    forgetCandidateSource();
    Tree *e = buildFrom(tree);
    const double optimum = scoreTreeByLikelihood(context, e, kNoLikelihoodScore);
    e = buildFrom(tree);
    EXPECT_TRUE(applyCandidateSourceLengths(context, e));
    // The kept vectors: every side of the kept tree is lent to it.
    std::set<const ConditionalLikelihoodVector *> kept;
    if (keep) {
      EXPECT_EQ(keepSubtreeInsertionSource(context, e), 0);
      for (const LentKeptVector &l : lendKeptVectors(context, e)) {
        kept.insert(l.vector);
        setClvSlot(l.node, l.direction, nullptr);
      }
    }
    EXPECT_EQ(kept.empty(), !keep);
    // One clip's insertions before the moves and after them: the kept vectors stay as they were.
    int32_t joint = -1, moved = -1;
    for (int32_t j = 0; j < static_cast<int32_t>(tree.next.size()) && joint < 0; j++)
      if (tree.next[static_cast<size_t>(j)].size() == 3) {
        joint = j;
        moved = tree.next[static_cast<size_t>(j)][0].first;
      }
    std::vector<int32_t> ends;
    const Adjacency rest = tree.restOf(joint, moved, ends);
    std::vector<bool> reached;
    const std::vector<std::pair<int32_t, int32_t>> places = rest.branchesFrom(ends[0], 1, reached);
    if (keep) *insertions = scoreSubtreeInsertions(context, e, SubtreeClip{joint, moved}, places);
    // No vector held outside the trees (kept for the insertions, or by clade for the candidates)
    // is among the pool's free ones after a move; after the kept ones are forgotten every vector
    // is free again, none of them twice.
    const ClvPool *pool = patterns->clv.pool;
    auto noneHeldIsFree = [&] {
      for (int32_t i = 0; i <= pool->top; i++)
        if (pool->freeStack[i]->heldOutside) return false;
      return true;
    };
    size_t lentForThePasses = 0;
    std::vector<Outcome> out;
    for (const Adjacency &move : moves) {
      // As a search scores it: the branches about the change, then the whole-tree passes from
      // the vectors they leave unless it is given up (the kept lengths stay the tree's own).
      Tree *t = buildFrom(move);
      const LocalBranchScreening local = optimiseBranchesAboutChange(context, t, patterns, optimum + above, true);
      EXPECT_TRUE(local.applied);
      Outcome o{local.score, {}, local.score > optimum + above};
      // The kept down vectors lent to the move stay in its slots for the passes.
      if (!o.givenUp)
        for (uint32_t k = 0; k < t->slotCount; k++)
          lentForThePasses += kept.count(getDownVector(&t->nodes[k]));
      if (!o.givenUp)
        o.score = runBranchLengthPasses(context, t, patterns, kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr,
                                        nullptr, nullptr, nullptr);
      releaseAllTreeClvs(t, patterns);
      // (The root holder's own field is no branch's length.)
      for (uint32_t k = 0; k < t->slotCount; k++) o.lengths.push_back(&t->nodes[k] == t->root ? 0.0 : t->nodes[k].length);
      EXPECT_TRUE(noneHeldIsFree());
      out.push_back(std::move(o));
    }
    EXPECT_EQ(lentForThePasses > 0, keep);
    if (keep) {
      const std::vector<SubtreeInsertion> after =
          scoreSubtreeInsertions(context, buildFrom(tree), SubtreeClip{joint, moved}, places);
      EXPECT_EQ(after.size(), insertions->size());
      for (size_t k = 0; k < after.size() && k < insertions->size(); k++)
        EXPECT_EQ(after[k].score, (*insertions)[k].score) << "place " << k;
    }
    forgetCandidateSource();
    EXPECT_EQ(countFreeClvs(patterns), pool->entryCount);
    EXPECT_EQ(std::set<const ConditionalLikelihoodVector *>(pool->freeStack, pool->freeStack + pool->top + 1).size(),
              pool->entryCount);
    return out;
  }
};

TEST_P(LentVectorsTest, CandidatesScoreAsWithEveryVectorComputed) {
  const LentCase &c = GetParam();
  if (c.data) {
    ASSERT_NO_FATAL_FAILURE(readDataFile(c.data));
    const std::string nj = ranaNeighbourJoiningTree();
    ASSERT_FALSE(nj.empty());
    ASSERT_NO_FATAL_FAILURE(prepare(nj.c_str(), c.lset));
  } else {
    ASSERT_NO_FATAL_FAILURE(readNineMammals());
    ASSERT_NO_FATAL_FAILURE(prepare(kNineMammals, c.lset));
  }
  LikelihoodContext &context = *sessionLikelihoodContext();
  Tree *e = copyIntoEngine(tree_.get());
  scoreTreeByLikelihood(context, e, kNoLikelihoodScore);
  const Adjacency tree = adjacencyOf(e);
  const std::vector<Adjacency> moves = movesOf(tree, c.clipStride);
  ASSERT_GT(moves.size(), 20u);
  // The bound lies so that some moves are given up on their branches about the change and some
  // go on to the whole-tree passes.
  std::vector<SubtreeInsertion> insertions;
  const std::vector<Outcome> computed = scoreMoves(tree, moves, c.above, false, &insertions);
  const std::vector<Outcome> lent = scoreMoves(tree, moves, c.above, true, &insertions);
  ASSERT_EQ(lent.size(), computed.size());
  EXPECT_FALSE(insertions.empty());
  int givenUp = 0;
  for (size_t k = 0; k < computed.size(); k++) {
    EXPECT_EQ(lent[k].score, computed[k].score) << "move " << k;
    EXPECT_EQ(lent[k].lengths, computed[k].lengths) << "move " << k;
    EXPECT_EQ(lent[k].givenUp, computed[k].givenUp) << "move " << k;
    givenUp += computed[k].givenUp;
  }
  EXPECT_GT(givenUp, 0);
  EXPECT_LT(givenUp, static_cast<int>(computed.size()));
}

const LentCase kLentGtrGammaDouble{"GtrGammaDouble", nullptr,
                                   "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma shape=0.4 "
                                   "ncat=4 pinvar=0 precision=double;",
                                   2.0, 1};
const LentCase kLentHkyGammaInvariantSingle{"HkyGammaInvariantSingle", nullptr,
                                            "nst=2 tratio=3 basefreq=empirical rates=gamma shape=0.6 ncat=4 "
                                            "pinvar=0.2 precision=single;",
                                            2.0, 1};

INSTANTIATE_TEST_SUITE_P(
    Models, LentVectorsTest,
    testing::Values(kLentGtrGammaDouble, kLentHkyGammaInvariantSingle,
                    // 64 taxa of 1976 sites in single precision: rescaled vectors.
                    LentCase{"RanaGtrGammaInvariantSingle", "rana.nex", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) "
                                                                        "basefreq=empirical rates=gamma shape=0.4 "
                                                                        "ncat=4 pinvar=0.3 precision=single;",
                             20.0, 29}),
    [](const testing::TestParamInfo<LentCase> &info) { return std::string(info.param.name); });

// On the nine mammals.
class LentSidesTest : public LentVectorsTest {};

// The sides next to a move (at the joint's new neighbours and at the two ends the clip joined)
// are made of two neighbours the kept tree has there too, at the same lengths: they are lent,
// although the neighbour each leaves out is not the kept tree's. (Their scores are those of
// every vector computed: CandidatesScoreAsWithEveryVectorComputed.)
TEST_P(LentSidesTest, SidesNextToTheMoveAreLent) {
  const LentCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(readNineMammals());
  ASSERT_NO_FATAL_FAILURE(prepare(kNineMammals, c.lset));
  LikelihoodContext &context = *sessionLikelihoodContext();
  PatternData *patterns = context.patternData;
  Tree *e = copyIntoEngine(tree_.get());
  scoreTreeByLikelihood(context, e, kNoLikelihoodScore);
  const Adjacency tree = adjacencyOf(e);
  const std::vector<Adjacency> moves = movesOf(tree, 1);
  ASSERT_EQ(keepSubtreeInsertionSource(context, buildFrom(tree)), 0);
  auto keptNeighbour = [&](int32_t x, int32_t w) {
    for (const auto &[v, length] : tree.next[static_cast<size_t>(x)])
      if (v == w) return true;
    return false;
  };
  size_t movesLendingNextToTheChange = 0;
  for (const Adjacency &move : moves) {
    Tree *t = buildFrom(move);
    bool nextToTheChange = false;
    for (const LentKeptVector &l : lendKeptVectors(context, t)) {
      // The slot's side leaves out its parent (down) or the node itself (up, at the parent).
      const TreeNode *at = l.direction == kClvDown ? l.node : l.node->parent;
      const TreeNode *left = l.direction == kClvDown ? l.node->parent : l.node;
      nextToTheChange = nextToTheChange || !keptNeighbour(static_cast<int32_t>(slotOf(t, at)),
                                                           static_cast<int32_t>(slotOf(t, left)));
      setClvSlot(l.node, l.direction, nullptr);
    }
    releaseAllTreeClvs(t, patterns);
    movesLendingNextToTheChange += nextToTheChange;
  }
  // Most moves have such a side (not those whose ends are all tips).
  EXPECT_GT(movesLendingNextToTheChange, moves.size() / 2);
  forgetSubtreeInsertionSource();
}

INSTANTIATE_TEST_SUITE_P(Models, LentSidesTest, testing::Values(kLentGtrGammaDouble, kLentHkyGammaInvariantSingle),
                         [](const testing::TestParamInfo<LentCase> &info) { return std::string(info.param.name); });

// A start score taken and not given up on leaves the quick round and the full insertion as they
// are without it, to the bit: the branch sum table that gives the start score is the one the
// joined branch's Newton iterations then use, made from the same vectors.
class StartScoreTableTest : public SubtreeInsertionTest, public testing::WithParamInterface<ModelCase> {};

TEST_P(StartScoreTableTest, AStartScoreNotGivenUpOnLeavesTheInsertionAsWithout) {
  ASSERT_NO_FATAL_FAILURE(readNineMammals());
  ASSERT_NO_FATAL_FAILURE(prepare(kNineMammals, GetParam().lset));
  LikelihoodContext &context = *sessionLikelihoodContext();
  Tree *e = nullptr;
  double optimum = 0.0;
  ASSERT_NO_FATAL_FAILURE(keepOptimisedSource(&e, &optimum));
  const Adjacency tree = adjacencyOf(e);
  // Quick scores kept beyond the optimum plus 20 (both kinds occur); start scores taken with a
  // gap no move reaches, or not taken. A start score within the quick gap (0 here) of the limit
  // goes on as the full insertion at once: the same scores and lengths as after a quick round,
  // but where the start score itself reached the limit and ended the place (its lengths the
  // start lengths: the stem as it was, the branch joined halved).
  const InsertionScreen without{optimum + GetParam().quickAbove, 0.0, 0.0, -1.0, -1.0};
  const InsertionScreen taken{optimum + GetParam().quickAbove, 0.0, 0.0, 1e30, 1e30};
  int quick = 0, full = 0, quickAnew = 0, fullAnew = 0;
  int endedAtStart = 0;
  auto atStart = [&](const SubtreeInsertion &s, double stem) {
    const bool ended = s.reached && s.stem == stem && s.lower == s.upper;
    endedAtStart += ended;
    return ended;
  };
  tree.forEachClip(1, [&](int32_t j, int32_t m, double stem, const Adjacency &rest, const std::vector<int32_t> &ends) {
    std::vector<bool> reached;
    const std::vector<std::pair<int32_t, int32_t>> branches = rest.branchesFrom(ends[0], 1, reached);
    const std::vector<SubtreeInsertion> a = scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, branches, {}, without);
    const std::vector<SubtreeInsertion> b = scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, branches, {}, taken);
    ASSERT_EQ(a.size(), branches.size());
    ASSERT_EQ(b.size(), branches.size());
    for (size_t k = 0; k < branches.size(); k++) {
      SCOPED_TRACE(testing::Message() << "clip " << j << "->" << m << " branch " << k);
      ASSERT_LT(a[k].score, kNoLikelihoodScore);
      if (atStart(b[k], stem)) continue;
      EXPECT_EQ(a[k].reached, b[k].reached);
      EXPECT_EQ(a[k].score, b[k].score);
      EXPECT_EQ(a[k].stem, b[k].stem);
      EXPECT_EQ(a[k].lower, b[k].lower);
      EXPECT_EQ(a[k].upper, b[k].upper);
      EXPECT_EQ(a[k].quick, b[k].quick);
      (a[k].quick ? quick : full)++;
    }
    // Rooted on its other branches (the halves at its root held in the quick round, optimised
    // in the full insertion), a few places each.
    if (tree.next[static_cast<size_t>(m)].size() != 3) return;
    std::vector<int32_t> sides;
    const Adjacency clip = tree.subtreeRootedElsewhere(j, m, ends, sides);
    std::vector<std::pair<int32_t, int32_t>> places, roots;
    std::vector<bool> seen;
    for (const auto &[x, w] : clip.branchesFrom(sides[0], 1, seen))
      for (size_t k = 0; k < branches.size() && k < 3; k++) {
        places.push_back(branches[k]);
        roots.emplace_back(x, w);
      }
    const std::vector<SubtreeInsertion> c = scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, places, roots, without);
    const std::vector<SubtreeInsertion> d = scoreSubtreeInsertions(context, e, SubtreeClip{j, m}, places, roots, taken);
    ASSERT_EQ(c.size(), places.size());
    ASSERT_EQ(d.size(), places.size());
    for (size_t k = 0; k < places.size(); k++) {
      SCOPED_TRACE(testing::Message() << "clip " << j << "->" << m << " rooted on " << roots[k].first << "-"
                                      << roots[k].second << " place " << k);
      ASSERT_LT(c[k].score, kNoLikelihoodScore);
      if (atStart(d[k], stem)) continue;
      EXPECT_EQ(c[k].reached, d[k].reached);
      EXPECT_EQ(c[k].score, d[k].score);
      EXPECT_EQ(c[k].stem, d[k].stem);
      EXPECT_EQ(c[k].lower, d[k].lower);
      EXPECT_EQ(c[k].upper, d[k].upper);
      EXPECT_EQ(c[k].rootNearHalf, d[k].rootNearHalf);
      EXPECT_EQ(c[k].rootFarHalf, d[k].rootFarHalf);
      EXPECT_EQ(c[k].quick, d[k].quick);
      (c[k].quick ? quickAnew : fullAnew)++;
    }
  });
  EXPECT_GT(quick, 0);
  EXPECT_GT(full, 0);
  EXPECT_GT(quickAnew, 0);
  EXPECT_GT(fullAnew, 0);
  EXPECT_GT(endedAtStart, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Models, StartScoreTableTest,
    testing::Values(ModelCase{"GtrGammaDouble", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                                "shape=0.4 ncat=4 pinvar=0 precision=double;", 1e-9, 20.0},
                    ModelCase{"GtrGammaInvariantSingle", "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical "
                                                         "rates=gamma shape=0.4 ncat=4 pinvar=0.2 precision=single;",
                              2e-8, 20.0}),
    [](const testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// A balanced tree of the data set's taxa, in their order.
std::string balancedTree(const DataSet *ds, uint32_t first, uint32_t count) {
  if (count == 1) return "'" + std::string(getTaxonName(ds, first)) + "'";
  const uint32_t half = count / 2;
  return "(" + balancedTree(ds, first, half) + "," + balancedTree(ds, first + half, count - half) + ")";
}

// Twenty states, rows with missing and ambiguous residues, and 89 taxa: rescaling in single
// precision; a sample of the clips and branches.
TEST_F(SubtreeInsertionTest, ProteinsWithMissingResiduesOnALargeTree) {
  ASSERT_NO_FATAL_FAILURE(readDataFile("avian_ovomucoids.nex"));
  const uint32_t n = ds()->taxonCount;
  const std::string tree = "(" + balancedTree(ds(), 0, n / 3) + "," + balancedTree(ds(), n / 3, n / 3) + "," +
                           balancedTree(ds(), 2 * (n / 3), n - 2 * (n / 3)) + ");";
  ASSERT_NO_FATAL_FAILURE(prepare(tree.c_str(), "aaRMatrix=LG rates=gamma shape=0.5 ncat=4 pinvar=0 precision=double;"));
  checkInsertions(1e-9, 13, 9);
}

// 64 taxa of 1976 sites from the neighbour-joining tree, proportion of invariable sites too.
TEST_F(SubtreeInsertionTest, ManySitesOnTheNeighbourJoiningTree) {
  ASSERT_NO_FATAL_FAILURE(readDataFile("rana.nex"));
  const std::string nj = ranaNeighbourJoiningTree();
  ASSERT_FALSE(nj.empty());
  ASSERT_NO_FATAL_FAILURE(prepare(nj.c_str(), "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                              "shape=0.4 ncat=4 pinvar=0.3 precision=single;"));
  checkInsertions(2e-8, 9, 7);
  checkInsertions(2e-8, 9, 7, 50.0);
}

} // namespace
