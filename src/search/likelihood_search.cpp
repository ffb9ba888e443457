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
#include "likelihood/tree_likelihood.h"
#include "search/criterion.h"
#include "search/parsimony_search_setup.h"
#include "trees/tree.h"

namespace {

double scoreByLikelihood(void *, const UnrootedTopology &topology, uint32_t ntax, int32_t hung, double bound) {
  LikelihoodContext *context = getLikelihoodContext();
  Tree *tree = context ? getLikelihoodTree(context) : nullptr;
  if (!tree) return 1e37;
  unrootedTopologyToTree(topology, ntax, hung, tree);
  return scoreTreeByLikelihood(tree, bound);
}

// Under the clock the topology's last tip marks the root: the tree is built rooted there and
// its node heights optimised.
double scoreRootedByLikelihood(void *, const UnrootedTopology &topology, uint32_t ntax, int32_t, double bound) {
  LikelihoodContext *context = getLikelihoodContext();
  Tree *tree = context ? getLikelihoodTree(context) : nullptr;
  if (!tree) return 1e37;
  markedRootTopologyToTree(topology, ntax, tree);
  return scoreTreeByLikelihood(tree, bound);
}

double scorePartialByLikelihood(void *context, const UnrootedTopology &topology, uint32_t ntax, int32_t hung,
                                 double bound) {
  return scoreByLikelihood(context, topology, ntax, hung, bound < 1e37 ? 1.1 * bound : bound);
}

double scoreRootedPartialByLikelihood(void *context, const UnrootedTopology &topology, uint32_t ntax, int32_t hung,
                                       double bound) {
  return scoreRootedByLikelihood(context, topology, ntax, hung, bound < 1e37 ? 1.1 * bound : bound);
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
  if (!getLikelihoodContext() || !getLikelihoodTree(getLikelihoodContext()))
    return printHooks.error(0, "The likelihood analysis could not be prepared.");
  *dsOut = ds;
  return 0;
}

bool likelihoodSearchesRootedTrees() { return likelihoodOptions.clock != 0; }

CriterionScorer likelihoodCriterionScorer() {
  return {likelihoodSearchesRootedTrees() ? scoreRootedByLikelihood : scoreByLikelihood, nullptr};
}
CriterionScorer likelihoodPartialTreeScorer() {
  return {likelihoodSearchesRootedTrees() ? scoreRootedPartialByLikelihood : scorePartialByLikelihood, nullptr};
}

double scoreTreeForOutputByLikelihood(Tree *tree) {
  // The engine made for the data and settings as they are now (nothing to do when it is).
  if ((!getLikelihoodContext() || !isLikelihoodInitialised()) && prepareAnalysis(kLikelihoodCriterion, 0, false) != 0)
    return 1e37;
  LikelihoodContext *context = getLikelihoodContext();
  Tree *engine = context ? getLikelihoodTree(context) : nullptr;
  if (!engine) {
    printHooks.error(0, "The likelihood analysis has not been prepared.");
    return 1e37;
  }
  if (engine == tree) return scoreTreeByLikelihood(tree, 1e37);
  copyTree(tree, engine);
  buildTraversal(engine, 1);
  const double score = scoreTreeByLikelihood(engine, 1e37);
  copyTree(engine, tree);
  buildTraversal(tree, 1);
  return score;
}
