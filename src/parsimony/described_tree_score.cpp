// The score lines of a tree description under parsimony. The indices come from the tree's
// length and the weighted sums of the minimum and maximum possible lengths and of the
// state-range minima (with and without the uninformative characters) that the minimum and
// maximum lengths of the tree keep; an undefined ratio prints "0/0".
#include "parsimony/described_tree_score.h"

#include <cstdio>
#include <vector>

#include "core/print_hooks.h"
#include "data/character_status.h"
#include "parsimony/fit_indices.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "trees/tree.h"

namespace {

// The weighted length on the tree of the uninformative characters in the indices. It is their
// minimum length, but not their fit minimum when that is the state-range minimum of
// characters with polymorphic cells.
double uninformativeLength(const DataSet *ds, const ParsimonyData *pd, const std::vector<float> &lengths) {
  double sum = 0;
  for (uint32_t c = 0; c < pd->charCount && c < lengths.size(); c++)
    if (isCountedCharacter(ds, pd, c) && hasFitMeasures(ds, c) && (ds->charStatus[c] & kCharUninformative))
      sum += lengths[c] * static_cast<float>(ds->weights[c].weight);  // in single precision, as the sum of all
  return sum;
}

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
    // Asymmetric stepmatrix characters keep their steps within polymorphic taxa apart.
    if (pd->lengthOffset > 0 || pd->stepmatrix.asymmetricOffset > 0)
      printHooks.print(" (includes length within polymorphic multistate taxa)");
    printHooks.print("\n");
  }
  const double m = pd->fitMinimumSum;
  if (!(m > 0)) return;
  // The indices are over the characters with fit measures: their length, and their maxima
  // (a left-out character's maximum would otherwise lift the retention index).
  uint32_t leftOut = 0;
  double leftOutMaxima = 0;
  const double L = sumFitIndexCharacterLengths(dataSet, lengths, &leftOut, &leftOutMaxima);
  const double M = pd->maxLengthSum - leftOutMaxima;
  const double ci = fitRatio(m, L);
  printIndex("Consistency index (CI)", ci);
  printIndex("Homoplasy index (HI)", L == 0 ? kFitUndefined : 1 - pd->rangeMinimumSum / L);
  const double u = pd->fitMinimumUninformativeSum;
  if (u > 0) {
    const double ciInformative = fitRatio(m - u, L - uninformativeLength(dataSet, pd, lengths));
    printIndex("CI excluding uninformative characters", ciInformative);
    printIndex("HI excluding uninformative characters", ciInformative == kFitUndefined ? kFitUndefined : 1 - ciInformative);
  }
  const double ri = retentionIndex(m, L, M);
  printIndex("Retention index (RI)", ri);
  printIndex("Rescaled consistency index (RC)", ri == kFitUndefined || ci == kFitUndefined ? kFitUndefined : ci * ri);
  if (leftOut > 0)
    printHooks.print("\nNote: \b%u %s excluded from fit-measure calculations because minimum character length could not be "
                     "determined.\n",
                     leftOut, getCharacterIsAre(leftOut));
}
