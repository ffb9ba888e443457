// The reweight command and the computation of weights from the fit indices of characters
// to the trees in memory.
#include "parsimony/reweighting.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/print_hooks.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/fit_indices.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_commands.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

enum : int { kIndexRC = 0, kIndexCI = 1, kIndexRI = 2 };
enum : int { kFitMaximum = 0, kFitMinimum = 1, kFitMean = 2 };

// The index of one character on one tree; kFitUndefined when a denominator is 0 or when the
// character has no fit measures (an asymmetric type or an unknown minimum: a minimum of 0
// would make up an index).
double characterIndex(const DataSet *ds, const ParsimonyData *pd, const std::vector<float> &lengths, uint32_t c) {
  const uint32_t r = pd->chars[c].representative;
  if (r == kNotPacked || (ds->charStatus[c] & kCharExcluded)) return 1;  // lengths and limits of 0
  if (!hasFitMeasures(ds, c)) return kFitUndefined;
  const double m = getFitMinimum(ds, r, parsimonyOptions.rewtMinForFit == 1);
  const double M = pd->maxLength[r], L = lengths[c];
  if (m == M) return 1;
  const double ci = fitRatio(m, L), ri = fitRatio(M - L, M - m);
  switch (parsimonyOptions.rewtIndex) {
  case kIndexCI: return ci;
  case kIndexRI: return ri;
  default: return ci == kFitUndefined || ri == kFitUndefined ? kFitUndefined : ci * ri;
  }
}

} // namespace

int reweightCharacters(DataSet *ds, Tree *tree) {
  // Directed characters have lengths only on rooted trees.
  if (refuseDirectedCharactersOnUnrootedTrees(ds, areTreesRooted(getTreeBuffer(ds)))) return 1;
  const uint32_t treeCount = getTreeCount(ds);
  const uint32_t n = ds->charCount;
  // Every weight is 1 while the lengths and limits are computed, so that they are unweighted.
  for (CharacterWeight &w : ds->weights) w = CharacterWeight{1.0f, 0};
  raiseDataChangedLevel(1);
  setParsimonyWeightingChanged(true);
  if (prepareAnalysis(0, 0, false)) return 1;
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  const int fit = parsimonyOptions.rewtFit;
  std::vector<double> value(n, fit == kFitMinimum ? 1.0 : 0.0);
  std::vector<uint32_t> defined(n, 0);
  std::vector<float> lengths;
  TreePostorderArrays arrays;
  for (uint32_t number = 1; number <= treeCount; number++) {
    if (!loadTreeFromBuffer(getTreeBuffer(ds), number, tree) || !makeFitchTreeOfTree(tree, ds->activeTaxonCount, arrays))
      return printHooks.error(0, "Tree %u cannot be scored: it does not hold every active taxon.", number);
    // The limits of the trees' rooting: a rooted tree joins an included ancestor.
    if (computeMinMaxLengthsOver(ds, nullptr, arrays.tree.rooted) || computeCharacterLengths(ds, arrays.tree, lengths) >= 1e37)
      return 1;
    for (uint32_t c = 0; c < n; c++) {
      double x = characterIndex(ds, pd, lengths, c);
      // An undefined index says nothing of the character's fit: it is left out.
      if (x == kFitUndefined) continue;
      if (!defined[c]++) value[c] = x;
      else if (fit == kFitMaximum) value[c] = std::max(value[c], x);
      else if (fit == kFitMinimum) value[c] = std::min(value[c], x);
      else value[c] += x;
    }
  }
  const double base = parsimonyOptions.rewtBaseWt;
  for (uint32_t c = 0; c < n; c++) {
    if (!defined[c]) {
      // Undefined on every tree: the character keeps the weight it had.
      if (c < ds->savedWeights.size()) ds->weights[c] = ds->savedWeights[c];
      continue;
    }
    double v = fit == kFitMean ? value[c] / defined[c] : value[c];
    double w;
    if (base != 1.0)
      w = parsimonyOptions.rewtTruncate ? std::floor(v * base) : std::floor(v * base + 0.5);
    else
      w = std::clamp(v, 0.0, 1.0);
    ds->weights[c] = CharacterWeight{static_cast<float>(std::max(0.0, w)), kUnspecifiedDecimals};
  }
  dataEvents().treeScoresInvalid.announce();
  return 0;
}

int reweightCommand() {
  DataSet *ds = getActiveDataSet();
  if (requireTrees(true, 0, nullptr)) return 1;
  if (!ds || saveWeights(ds)) return 1;
  int rc = parseOptionsToSemicolon(kReweightOptions);
  if (rc == 0) rc = reweightCharacters(ds, getWorkingTree());
  if (rc != 0) {
    // A failed run leaves the weights and the current weight set as they were.
    restoreSavedWeights(ds);
    discardSavedWeights(ds);
    return 1;
  }
  static const char *const kFits[] = {"maximum", "minimum", "mean"};
  static const char *const kIndices[] = {"rescaled consistency", "consistency", "retention"};
  printHooks.print("\nCharacters reweighted by %s value of %s indices.\n", kFits[std::clamp(parsimonyOptions.rewtFit, 0, 2)],
                   kIndices[std::clamp(parsimonyOptions.rewtIndex, 0, 2)]);
  discardSavedWeights(ds);
  noteWeightsChanged(nullptr, ds);
  return 0;
}
