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

void printDescribedTreeScore(const DataSet *dataSet, double length, const std::vector<float> &lengths) {
  const ParsimonyData *pd = getParsimonyData(dataSet);
  char text[64];
  formatParsimonyScore(length, text, sizeof text);
  if (parsimonyOptions.goloboff) {
    printHooks.print("\nGoloboff fit = %.5f", computeImpliedWeightsScore(dataSet, lengths));
    printHooks.print(" (tree length = %s)\n", text);
  } else {
    printHooks.print("\nTree length = %s", text);
    if (pd->lengthOffset > 0) printHooks.print(" (includes length within polymorphic multistate taxa)");
    printHooks.print("\n");
  }
  double m = pd->fitMinimumSum;
  if (!(m > 0)) return;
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
}
