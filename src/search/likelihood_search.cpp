// Searches under the likelihood criterion: what they check before they start, and the scorer
// that builds each candidate in the likelihood engine's tree and scores it with its branch
// lengths optimised.
#include "search/likelihood_search.h"

#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/tree_likelihood.h"
#include "search/criterion.h"
#include "search/parsimony_search_setup.h"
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

double scoreByLikelihood(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t hung,
                         double bound) {
  return scoreTopology(analysis, topology, ntax, hung, false, bound, scoreTreeByLikelihood);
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

// Before the rearrangements of a tree are scored: the lengths its candidates start from are
// that tree's, optimised in full (scored again unless it was the last tree kept). Gives no
// quick bounds.
bool prepareCandidateSource(void *analysis, const UnrootedTopology &topology, uint32_t ntax) {
  auto *context = static_cast<LikelihoodContext *>(analysis);
  Tree *tree = context ? getLikelihoodTree(context) : nullptr;
  if (!tree || likelihoodSearchesRootedTrees()) return false;
  unrootedTopologyToTree(topology, ntax, 0, tree);
  orderTreeForLikelihood(tree);
  if (!isCandidateSource(*context, tree)) scoreTreeByLikelihood(*context, tree, 1e37);
  return false;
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
