// The checks every parsimony search makes before it starts.
#include "search/parsimony_search_setup.h"

#include <algorithm>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "core/random_generators.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/search_class_records.h"
#include "parsimony/tree_length.h"
#include "search/constraints.h"
#include "search/criterion.h"
#include "search/distance_search.h"
#include "search/likelihood_search.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/services.h"
#include "trees/trees_in_memory.h"

int requireSearchCharacters(const DataSet *ds) {
  if (ds && !(ds->dataFlags & kDataCharacters) && (ds->dataFlags & kDataDistances))
    return printHooks.error(754, "Optimality criterion must be 'Distance' when no character data are supplied.");
  if (!ds || !(ds->dataFlags & kDataCharacters) || !hasIncludedChars(ds))
    return printHooks.error(565, "Search not performed due to absence of character data (possibly because all "
                                 "characters have been excluded).");
  return 0;
}

int prepareParsimonySearch(const char *what, DataSet **dsOut, bool rootedAllowed) {
  DataSet *ds = getActiveDataSet();
  if (requireSearchCharacters(ds)) return 1;
  if (getCriterion() != kParsimonyCriterion)
    return printHooks.error(0, "%s under the %s criterion: not available yet.", what, getCriterionName());
  // An all-missing ancestor joins every branch of a tree at no cost: included, it makes every
  // rooting of a tree a tree of its own. Declined, it is left out (the setting turned off).
  if (dataOptions.includeAnc && isStandardAncStates() && !hasDolloOrDirectedChars(ds) &&
      !askYesNo(0, "All characters are undirected and ancestor is all-missing.  All rootings will be saved as "
                   "distinct trees.  Do you REALLY want to include an ancestor?")) {
    dataOptions.includeAnc = 0;
    raiseDataChangedLevel(3);
  }
  if (rootedAllowed && (dataOptions.includeAnc || hasDolloOrDirectedChars(ds))) {
    if (requireMinTaxa(3, "Searching for rooted trees", nullptr)) return 1;
  } else if (requireMinTaxa(4, "Searching for unrooted trees", nullptr)) {
    return 1;
  }
  if (int rc = prepareAnalysis(kParsimonyCriterion, 0, false)) return rc;
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  *dsOut = ds;
  return 0;
}

int prepareCriterionSearch(const char *what, DataSet **dsOut, bool rootedAllowed) {
  if (getCriterion() == kDistanceCriterion) return prepareDistanceSearch(dsOut);
  if (getCriterion() == kLikelihoodCriterion) return prepareLikelihoodSearch(what, dsOut);
  return prepareParsimonySearch(what, dsOut, rootedAllowed);
}

int resolveSearchConstraint(uint32_t ntax, const ConstraintDefinition **out, SwapSettings &settings,
                            const ConstraintRunContext &context) {
  *out = nullptr;
  // A permutation test of constraint trees is checked even with nothing enforced.
  if (!searchOptions.enforce) return checkConverseConstraintOptions(context, getCurrentConstraint());
  const ConstraintDefinition *constraint = getEnforcedConstraint();
  if (!constraint) return 1;
  // The constraint the search names is the current one for the run.
  if (checkConverseConstraintOptions(context, constraint)) return 1;
  if (constraint->ntax != ntax)
    return printHooks.error(0, "Constraint \"%s\" was defined for other taxa; define it again.", constraint->name.c_str());
  // Rooted searches (an ancestor that roots the trees, or the clock) keep groups as clades.
  const bool rooted = classesNeedRootedTrees(getParsimonyData(getActiveDataSet())) ||
                      (getCriterion() == kLikelihoodCriterion && likelihoodSearchesRootedTrees());
  if (int rc = checkConstraintForSearch(*constraint, searchOptions.converse != 0, rooted)) return rc;
  bindConstraintToSwapSettings(*constraint, settings);
  *out = constraint;
  return 0;
}

namespace {

// The active number of the reference taxon: refTax counts the taxa in input order, deleted
// ones included. 0, a number past the taxa or a deleted taxon give the first taxon.
uint32_t additionReferenceTaxon(const DataSet *ds) {
  const int32_t ref = searchOptions.refTax;
  if (ref <= 0 || static_cast<uint32_t>(ref) > ds->taxonCount) return 0;
  const uint32_t taxon = static_cast<uint32_t>(ref) - 1;
  if (isTaxonDeleted(taxon, ds)) return 0;
  return ds->taxa->taxonToActive[taxon];
}

} // namespace

std::vector<uint32_t> taxaByStepsFromReference(const SwapEngine &e, const DataSet *ds, uint32_t n) {
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  uint32_t ref = additionReferenceTaxon(ds);
  if (ref >= n) ref = 0;
  // A rooted analysis adds the taxa from the ancestor on: it is the reference.
  const bool fromAncestor = e.rootedClasses && e.tree.ancestor >= 0;
  if (fromAncestor) ref = static_cast<uint32_t>(e.tree.ancestor);
  std::vector<double> distance(n, 0);
  for (uint32_t t = 0; t < n; t++) {
    if (t == ref) {
      distance[t] = -1;
    } else if (fromAncestor || static_cast<int32_t>(t) == e.tree.ancestor) {
      // The ancestor is no taxon of the data set: its steps are those of the Fitch sets.
      FitchLength d;
      addConnectionLength(e.chain, *e.layout, e.tipSets + size_t(ref) * e.nodeBytes,
                          e.tipSets + size_t(t) * e.nodeBytes, d, FitchBound{});
      distance[t] = fitchLengthValue(*e.layout, d);
    } else {
      // Steps of every class per unit of weight compared, so taxa with many missing cells do
      // not look close to the reference.
      distance[t] = divideByComparedWeight(ref, t, ds, computeParsimonyDistance(ds, ref, t, true));
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return distance[a] < distance[b]; });
  return order;
}

std::string additionReferenceName(const DataSet *ds, const SwapEngine &e) {
  if (e.rootedClasses && e.tree.ancestor >= 0) return std::string("ancestor \"") + getCurrentAncStatesName() + "\"";
  uint32_t ref = additionReferenceTaxon(ds);
  if (ref >= ds->activeTaxonCount) ref = 0;
  return getTaxonName(ds, ref);
}

int additionPick(int addSeq) { return addSeq == kAddSeqClosest ? 1 : addSeq == kAddSeqFurthest ? 2 : 0; }

std::vector<uint32_t> stepwiseAdditionOrder(SwapEngine &e, const DataSet *ds, int addSeq, RandomGenerator *rng) {
  const uint32_t n = e.ntax;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  if (addSeq == kAddSeqRandom) {
    shuffleArray(rng, order.data(), n);
  } else if (addSeq == kAddSeqSimple) {
    order = taxaByStepsFromReference(e, ds, n);
  } else if (addSeq == kAddSeqFurthest && e.rootedClasses && e.tree.ancestor >= 0 && isStandardAncStates()) {
    // An all-missing ancestor adds nothing to the pair's tree: the pair furthest apart joins
    // it (i > j, the first such in that order).
    const uint32_t ancestor = static_cast<uint32_t>(e.tree.ancestor);
    uint32_t bi = 1, bj = 0;
    double best = -1;
    for (uint32_t i = 1; i < ancestor; i++)
      for (uint32_t j = 0; j < i; j++) {
        const double d = computeParsimonyDistance(ds, i, j, true);
        if (d > best + 1e-9) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    order = {ancestor, bj, bi};
    for (uint32_t t = 0; t < ancestor; t++)
      if (t != bi && t != bj) order.push_back(t);
  } else if (additionPick(addSeq)) {
    order = dynamicAdditionOrder(e, additionPick(addSeq));
  }
  return order;
}

int abandonImpossibleSearch(TreesInMemorySnapshot &previous) {
  resetTrees(0, 0);
  previous.restore();
  reportTreeLengthOverflow();
  return 1;
}

int checkTreeKeepingOptions(bool replicated) {
  if (searchOptions.chuckScore != 0 && searchOptions.nchuck == 0)
    return printHooks.error(520, "You must specify a value for 'NChuck' if 'ChuckScore' is nonzero.");
  // A replicated analysis keeps no suboptimal trees: its keep is not in effect.
  if (searchOptions.chuckScore != 0 && searchOptions.keep != 0 && !replicated)
    return printHooks.error(543, "Options for keeping suboptimal trees ('Keep') and saving of no more than N trees "
                                 "with scores greater than or equal to X ('ChuckScore' 'NChuck') are incompatible.");
  if (!replicated) return 0;
  if (searchOptions.chuckScore != 0 && searchOptions.abortRep && searchOptions.addSeq == kAddSeqRandom)
    return printHooks.error(521, "Aborting of random addition sequence replicates ('ChuckAbort') when saving no more "
                                 "than N trees with scores greater than or equal to X is not allowed when performing "
                                 "replicated searches.");
  if (searchOptions.nbest > 0)
    return printHooks.error(547, "Saving the N best trees is not allowed with replicated searches.\tYou must turn off "
                                 "previous request to save N best trees (e.g., \"defaults hsearch nbest=0;\" or "
                                 "\"bootstrap/nbest=0;\")");
  return 0;
}

void applyChuckSettings(SwapSettings &settings, bool randomReps) {
  settings.nchuck = 0;
  settings.chuckLength = 0;
  settings.abortRep = false;
  if (searchOptions.chuckScore == 0 || !searchOptions.mulTrees) return;
  settings.nchuck = static_cast<uint32_t>(std::max(0, searchOptions.nchuck));
  settings.chuckLength = searchOptions.chuckScore;
  settings.abortRep = searchOptions.abortRep && randomReps;
}

int heldStepwiseTrees() { return std::max(1, searchOptions.hold); }
