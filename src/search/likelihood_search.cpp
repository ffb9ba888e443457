// Searches under the likelihood criterion: what they check before they start, and the scorer
// that builds each candidate in the likelihood engine's tree and scores it with its branch
// lengths optimised.
#include "search/likelihood_search.h"

#include <algorithm>
#include <vector>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/subtree_insertion.h"
#include "likelihood/tree_likelihood.h"
#include "search/criterion.h"
#include "search/kept_trees.h"
#include "search/parsimony_search_setup.h"
#include "search/parsimony_swapper.h"
#include "search/search_tree_collapse.h"
#include "trees/tree.h"

namespace {

using LikelihoodScoring = double (*)(LikelihoodContext &, Tree *, double);

// The candidate built in the likelihood engine's tree of the analysis the search was prepared
// for: unrooted hanging from a tip, or under the clock rooted at the topology's last tip (the
// root marker), its node heights optimised.
double scoreTopology(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t hung, bool rooted,
                     double bound, LikelihoodScoring score) {
  auto *context = static_cast<LikelihoodContext *>(analysis);
  Tree *tree = context ? getLikelihoodTree(context) : nullptr;
  if (!tree) return 1e37;
  if (rooted)
    markedRootTopologyToTree(topology, ntax, tree);
  else
    unrootedTopologyToTree(topology, ntax, hung, tree);
  return score(*context, tree, bound);
}

// A candidate is screened from the lengths of the tree it came from (its branches about the
// change first), not from its start lengths, and one that beats the bound is scored again from
// its start lengths: the search keeps it with that score, the one lscores and the stored tree have.
// Its run from the carried lengths may go further than the one from its start lengths (which
// the pass limit stops on a slowly converging tree, 0.006 above the optimum on eight taxa) and
// would keep a bound that a neighbour, better from its own start lengths, cannot beat.
// Where the tree it came from has a branch this long (in expected changes per site: saturated
// data, where the likelihood surface of the lengths flattens and has more than one optimum), a
// candidate may end on a worse optimum than its optimisation from its start lengths would
// reach, by up to a dozen units on six-taxon sets, and be given up though as good as the best.
// One given up within the screening's margin of the bound is scored again from its start
// lengths too, and the better score stands. Under estimated parameters candidates are scored as
// they are.
constexpr double kLongCarriedBranch = 1.0;

double scoreByLikelihood(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t hung,
                         double bound) {
  takeCarriedStart();
  const double s = scoreTopology(analysis, topology, ntax, hung, false, bound, scoreTreeByLikelihood);
  const CarriedStart carried = takeCarriedStart();
  const auto *context = static_cast<const LikelihoodContext *>(analysis);
  if (!carried.carried || !(s < 1e37) || context->primarySet.modelParameterCount != 0 || isInterruptPending())
    return s;
  // Scored unbounded, from its start lengths, the tree becomes the one later candidates start from.
  if (compareScores(s, bound) < 0)
    return scoreTopology(analysis, topology, ntax, hung, false, 1e37, scoreTreeByLikelihood);
  if (!(carried.longest > kLongCarriedBranch) || !(s > bound) || !(s <= bound + localScreeningMargin(bound))) return s;
  const FreshCandidateScoring fresh;
  return std::min(s, scoreTopology(analysis, topology, ntax, hung, false, bound, scoreTreeByLikelihood));
}

// The identity of a tree as the search stores it: built and collapsed as it is for storing
// (its branches no longer than the minimum collapsed, unless the collapsed tree optimises to
// another score, when it stays resolved), its splits then. Trees equal after collapsing are
// one tree; trees kept resolved are compared resolved, so that equally good resolutions of one
// collapsed tree are all kept when none of them collapses. The tree is scored afresh, as it is
// for storing: a candidate's lengths from the tree it came from may stop short of the minimum on
// a branch that has none.
std::vector<uint64_t> collapsedLikelihoodKey(void *analysis, const SwapTopology &topology, uint32_t ntax) {
  OwnedTree tree(analysis ? newTreeForDataSet(true) : nullptr);
  if (!tree) return {};
  // Scored here, the tree does not become the one later candidates start from: those are still
  // the rearrangements of the tree being swapped, which start from its lengths.
  const CandidateSourceHold hold;
  // One collapsed tree is met from many of its resolutions: scored once.
  const CanonicalScoring canonical;
  swapTopologyToTree(topology, tree.get(), ntax);
  // A tree that cannot be scored keeps all its splits.
  if (collapseSearchTreeBranches(tree.get(), getActiveDataSet(), kCollapseLikelihoodShort, nullptr) != 0)
    swapTopologyToTree(topology, tree.get(), ntax);
  return treeSplitsKey(tree.get(), ntax);
}

double scoreRootedByLikelihood(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t,
                               double bound) {
  return scoreTopology(analysis, topology, ntax, 0, true, bound, scoreTreeByLikelihood);
}

// The exact searches' scorer: a tree that cannot beat 1.1 times the bound may stop early, but
// none is judged by its approximate score alone (that can lie far above the tree's optimum,
// and a partial tree wrongly cut loses every tree that extends it).
double scorePartialByLikelihood(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t hung,
                                 double bound) {
  return scoreTopology(analysis, topology, ntax, hung, false, bound < 1e37 ? 1.1 * bound : bound,
                       scoreTreeByLikelihoodWithoutApproximation);
}

double scoreRootedPartialByLikelihood(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t,
                                      double bound) {
  return scoreTopology(analysis, topology, ntax, 0, true, bound < 1e37 ? 1.1 * bound : bound,
                       scoreTreeByLikelihoodWithoutApproximation);
}

// How far below a move's insertion score (its clipped subtree joined to the rest with only the
// branches there optimised) the bound handed to the search lies. The candidate's other branches,
// optimised later, lowered that score by up to 20 units for the trees kept or near the bound in
// the searches measured (most by under 2; 7.5 at most on rana).
constexpr double kInsertionMargin = 40.0;
constexpr double kInsertionRelativeMargin = 1e-3;
// How far below its quick round's score a move's full insertion score may lie (rooted anew, the
// quick round holds the halves at the subtree's new root). A move whose quick score less this
// and the margin lies beyond the bound is given up on it. The largest distances counted for the
// trees kept or within 1 of the bound: 61 rooted as it was (the first moves from a stepwise tree
// far from its optimum; 34 after them), 38 rooted anew; each gap lies above the largest.
constexpr double kQuickGap = 80.0;
constexpr double kQuickRootedGap = 80.0;
// How far below the score of its start lengths (before any Newton iteration) a move's full
// insertion score may lie: the largest distances counted for the moves not given up, or within
// 20 of the limit, were 150 (sim100x1000, rooted as it was) and 140 (zakonEtAl2006, rooted anew).
constexpr double kStartGap = 300.0;
constexpr double kStartRootedGap = 300.0;

// Before the rearrangements of a tree are scored: the lengths its candidates start from are
// that tree's, optimised in full (scored again unless it was the last tree kept). Its vectors
// are kept as well, for the insertion scores of its moves (under estimated parameters, made
// under the estimates the candidates' screening starts from).
bool prepareCandidateSource(void *analysis, const UnrootedTopology &topology, uint32_t ntax) {
  auto *context = static_cast<LikelihoodContext *>(analysis);
  Tree *tree = context ? getLikelihoodTree(context) : nullptr;
  if (!tree || likelihoodSearchesRootedTrees()) return false;
  unrootedTopologyToTree(topology, ntax, 0, tree);
  orderTreeForLikelihood(tree);
  const bool scored = !isCandidateSource(*context, tree);
  if (scored) scoreTreeByLikelihood(*context, tree, 1e37);
  forgetSubtreeInsertionSource();
  if (context->settings.userBrLens || context->passLimit <= 0) return false;
  // Scoring may have rebuilt the engine tree: it is made from the topology again.
  if (scored) {
    unrootedTopologyToTree(topology, ntax, 0, tree);
    orderTreeForLikelihood(tree);
  }
  return applyCandidateSourceLengths(*context, tree) && keepSubtreeInsertionSource(*context, tree) == 0;
}

double noLowerBound(void *, const UnrootedTopology &, uint32_t) { return -1e37; }

double insertionMargin(double score) { return std::max(kInsertionMargin, kInsertionRelativeMargin * score); }
// The least score whose bound (the score less its margin) lies beyond bound.
double leastScoreBeyond(double bound) {
  return std::max(bound + kInsertionMargin, bound / (1.0 - kInsertionRelativeMargin));
}

// The bounds of the moves of one clip: each move's insertion score less the margin. Each is
// scored first by a quick round; those that it already puts far enough beyond the bound keep the
// quick score less its gap, the others are scored in full.
void insertionMoveBounds(void *analysis, const SwapMove *moves, size_t count, double bound, double *lower) {
  auto *context = static_cast<LikelihoodContext *>(analysis);
  std::vector<std::pair<int32_t, int32_t>> branches, roots;
  for (size_t k = 0; k < count; k++) {
    lower[k] = -1e37;
    branches.emplace_back(moves[k].near + 1, moves[k].far + 1);
    roots.emplace_back(moves[k].rootNear >= 0 ? moves[k].rootNear + 1 : -1, moves[k].rootNear >= 0 ? moves[k].rootFar + 1 : -1);
  }
  Tree *tree = context ? getLikelihoodTree(context) : nullptr;
  if (!tree) return;
  const InsertionScreen screen =
      bound < 1e37 ? InsertionScreen{leastScoreBeyond(bound), kQuickGap, kQuickRootedGap, kStartGap, kStartRootedGap} : InsertionScreen{};
  const std::vector<SubtreeInsertion> scores =
      scoreSubtreeInsertions(*context, tree, SubtreeClip{moves[0].joint + 1, moves[0].moved + 1}, branches, roots, screen);
  for (size_t k = 0; k < scores.size() && k < count; k++) {
    if (!(scores[k].score < 1e37)) continue;
    const double s = scores[k].score - scores[k].gap;
    lower[k] = s - insertionMargin(s);
  }
}

} // namespace

int prepareLikelihoodSearch(const char *, DataSet **dsOut) {
  DataSet *ds = getActiveDataSet();
  if (requireSearchCharacters(ds)) return 1;
  // Under the clock the trees are rooted: three taxa make a search.
  if (likelihoodSearchesRootedTrees() ? requireMinTaxa(3, "Searching for rooted trees", nullptr)
                                      : requireMinTaxa(4, "Searching for unrooted trees", nullptr))
    return 1;
  if (int rc = prepareAnalysis(kLikelihoodCriterion, 0, false)) return rc;
  forgetCandidateSource();
  if (!getLikelihoodTree(sessionLikelihoodContext()))
    return printHooks.error(0, "The likelihood analysis could not be prepared.");
  *dsOut = ds;
  return 0;
}

bool likelihoodSearchesRootedTrees() { return likelihoodOptions.clock != 0; }

CriterionScorer likelihoodCriterionScorer() {
  CriterionScorer scorer{likelihoodSearchesRootedTrees() ? scoreRootedByLikelihood : scoreByLikelihood,
                         sessionLikelihoodContext()};
  scorer.prepareQuick = prepareCandidateSource;
  scorer.quickLowerBound = noLowerBound;
  scorer.quickMoveBounds = insertionMoveBounds;
  if (likelihoodCollapseRule()) scorer.collapsedKey = collapsedLikelihoodKey;
  return scorer;
}
CriterionScorer likelihoodPartialTreeScorer() {
  return {likelihoodSearchesRootedTrees() ? scoreRootedPartialByLikelihood : scorePartialByLikelihood,
          sessionLikelihoodContext()};
}

double scoreTreeForOutputByLikelihood(Tree *tree) {
  // The engine made for the data and settings as they are now (nothing to do when it is).
  if ((!sessionLikelihoodContext() || !isLikelihoodInitialised()) &&
      prepareAnalysis(kLikelihoodCriterion, 0, false) != 0)
    return 1e37;
  LikelihoodContext *context = sessionLikelihoodContext();
  Tree *engine = getLikelihoodTree(context);
  // Settings changed since without discarding the analysis (what scoring reports besides the
  // score) take effect at once.
  if (engine) context->settings = likelihoodSettingsFromOptions();
  if (!engine) {
    printHooks.error(0, "The likelihood analysis has not been prepared.");
    return 1e37;
  }
  if (engine == tree) return scoreTreeByLikelihood(*context, tree, 1e37);
  copyTree(tree, engine);
  buildTraversal(engine, 1);
  const double score = scoreTreeByLikelihood(*context, engine, 1e37);
  copyTree(engine, tree);
  buildTraversal(tree, 1);
  return score;
}
