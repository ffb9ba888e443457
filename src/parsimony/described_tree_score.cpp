// The score lines of a tree description under parsimony. The indices come from the tree's
// length and the weighted sums of the minimum and maximum possible lengths and of the
// state-range minima (with and without the uninformative characters) that the minimum and
// maximum lengths of the tree keep; an undefined ratio prints "0/0".
#include "parsimony/described_tree_score.h"

#include <cstdio>
#include <vector>

#include "core/print_hooks.h"
#include "parsimony/fit_indices.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "trees/tree.h"

namespace {

void printIndex(const char *label, double value) {
  char text[32];
  printHooks.print("%s = %s\n", label, formatFitValue(text, sizeof text, 4, value));
}

} // namespace

int printDescribedTreeScore(Tree *tree, DataSet *dataSet) {
  const ParsimonyData *pd = getParsimonyData(dataSet);
  TreePostorderArrays arrays;
  if (!pd || !makeFitchTreeOfTree(tree, pd->taxonCount, arrays))
    return printHooks.error(0, "Trees can be scored only when they hold every active taxon.");
  std::vector<float> lengths;
  double length = computeCharacterLengths(dataSet, arrays.tree, lengths);
  if (!(length < 1e37)) return 1;
  if (computeMinMaxLengthsForTree(tree, dataSet) != 0) return 1;
  pd = getParsimonyData(dataSet);
  int decimals = getParsimonyWeightDecimals();
  if (parsimonyOptions.goloboff) {
    printHooks.print("\nGoloboff fit = %.5f", computeImpliedWeightsScore(dataSet, lengths));
    printHooks.print(" (tree length = %.*f)\n", decimals, length);
  } else {
    printHooks.print("\nTree length = %.*f", decimals, length);
    if (pd->lengthOffset > 0) printHooks.print(" (includes length within polymorphic multistate taxa)");
    printHooks.print("\n");
  }
  double m = pd->fitMinimumSum;
  if (!(m > 0)) return 0;
  TreeFitIndices fit = computeTreeFitIndices(dataSet, length);
  printIndex("Consistency index (CI)", fit.ci);
  printIndex("Homoplasy index (HI)", fit.hi);
  double u = pd->fitMinimumUninformativeSum;
  if (u > 0) {
    double ci = fitRatio(m - u, length - u);
    printIndex("CI excluding uninformative characters", ci);
    printIndex("HI excluding uninformative characters", ci == kFitUndefined ? kFitUndefined : 1 - ci);
  }
  printIndex("Retention index (RI)", fit.ri);
  printIndex("Rescaled consistency index (RC)", fit.rc);
  return 0;
}
