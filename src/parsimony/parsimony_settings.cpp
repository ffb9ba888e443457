// The value hooks of the pset options, the check of the settings before a parsimony
// analysis and the printed settings block.
#include "parsimony/parsimony_settings.h"

#include <cstdint>

#include "core/print_hooks.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "lang/option_registry.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_events.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_options.h"

namespace {
// Reacts to changed pset options, refuses settings that do not fit the data, and prints the
// settings in force. The hooks do nothing when the value is unchanged; otherwise they mark what
// was computed under the old value as stale. The two scans below serve checkParsimonySettings,
// which stops at its first conflict, and they pass over excluded and eliminated characters.
bool someIncludedCharIsNotOrdUnord(DataSet *ds) {
  for (uint32_t c = 0; c < ds->charCount; c++) {
    uint32_t s = ds->charStatus[c];
    if (s & (kCharExcluded | kCharEliminated)) continue;
    uint32_t type = s & kCharTypeMask;
    // A character with a state tree counts as a special type even when its type bits say ordered
    // or unordered.
    if ((type != kCharTypeOrdered && type != kCharTypeUnord) || (s & kCharStateTree)) return true;
  }
  return false;
}

bool someCellReadAsPolymorphism(DataSet *ds) {
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      if (isCellMissing(ds, t, c)) continue;
      uint64_t m = getCellStateMask(ds, t, c, nullptr);
      // m & (m - 1) clears the lowest set bit, so it is nonzero only for two or more states: 0110
      // gives 0100, while 0100 gives 0. A mask with all bits set is not taken as polymorphism.
      if (m != ~0ull && (m & (m - 1)) && isCellPolymorphic(ds, static_cast<int32_t>(t), c)) return true;
    }
  }
  return false;
}
} // namespace

// threshold, goloboff and gPeeWee: the weighting of the score changes.
int onGoloboffOptionSet(OptionDescriptor *option) {
  if (!hasOptionValueChanged(option)) return 0;
  setParsimonyWeightingChanged(true);
  dataEvents().treeScoresInvalid.announce();
  // Per-character scores need the fields in the order of the columns: placed anew.
  const ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  const bool perCharacter = parsimonyOptions.goloboff || parsimonyOptions.threshold;
  // Level 3 is needed only when the packed fields lie in weight-class order and the new setting
  // scores per character; switching both options off raises level 1. pd is null before the first
  // preparation.
  raiseDataChangedLevel(pd && pd->placedByWeight && perCharacter ? 3 : 1);
  parsimonyEvents().weightingChanged.announce();
  return 0;
}

// The minimum used by the fit indices changed: the cached sums are recomputed.
int onMinForFitOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) invalidateMinMaxLengths(getActiveDataSet());
  return 0;
}

int refuseDirectedCharactersOnUnrootedTrees(DataSet *ds, bool treesRooted) {
  if (treesRooted || !ds || !hasDirectedChars(ds)) return 0;
  return printHooks.error(701, "Trees were saved as unrooted but some characters are now directed.\tEither root the "
                               "trees before issuing this command, or change character-type assignments so that all "
                               "characters are undirected.");
}

int checkParsimonySettings(DataSet *ds) {
  const ParsimonyOptions &o = parsimonyOptions;
  // Once this has passed, at most one of the two options is on, so the later tests never meet
  // both. Each scan of the data runs only if its option is set.
  if (o.threshold && o.goloboff)
    return printHooks.error(0, "Threshold parsimony and Goloboff weighting may not be specified simultaneously.");
  if (o.threshold && someCellReadAsPolymorphism(ds))
    return printHooks.error(0, "Threshold parsimony is not permitted with polymorphic multistate taxa.");
  if (o.threshold && someIncludedCharIsNotOrdUnord(ds))
    return printHooks.error(853, "All characters must be of type 'ord' or 'unord' for threshold parsimony.");
  if (o.goloboff && someIncludedCharIsNotOrdUnord(ds))
    return printHooks.error(852, "All characters must be of type 'ord' or 'unord' for Goloboff criterion.");
  return 0;
}

void printParsimonySettings(DataSet *ds, int criterion, bool withAncStates, PrintFunction print) {
  const ParsimonyOptions &o = parsimonyOptions;
  if (criterion == 0 && o.threshold) {
    print("Threshold on number of extra steps = %d", o.threshold);
    if (o.threshold == 1) print(" (= maximum character compatibility)");
    print("\n");
  }
  printCharacterStatusSummary(kSummaryParsimony, ds, print);
  if (ds->gapSymbol) {
    const char *as = "missing";
    if (dataOptions.gapMode == 1)
      as = (ds->dataFlags & kDataNucleotide) ? "fifth base" : (ds->dataFlags & kDataProtein) ? "21st amino acid" : "additional state";
    print("Gaps are treated as \"%s\"\n", as);
  }
  if (hasAmbiguousCells(ds)) {
    print("Mu\bltistate taxa ");
    if (dataOptions.msTaxa == 2)
      print("interpretation depends on \"{}\" versus \"()\" designation");
    else
      print("interpreted as %s", dataOptions.msTaxa == 1 ? "polymorphism" : "uncertainty");
    // This opens a parenthesis that either of the two endings closes. It is left out under
    // "uncertain" (0), so "variable" (2) prints it as well as "polymorph" (1).
    if (dataOptions.msTaxa != 0)
      print(" (\"min\" values for CI, RI, and RC are %s", o.minForFit ? "character ranges)" : "minimum-possible character lengths)");
    print("\n");
  }
  (void)withAncStates;  // the ancestral-state name belongs to the data set's ancestral states
}
