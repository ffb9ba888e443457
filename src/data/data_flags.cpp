// The data flags kept across changes of character exclusions: the kinds of cells of every
// character, per data set, and the summaries over the included characters taken from them.
#include "data/data_flags.h"

#include <algorithm>
#include <map>
#include <new>

#include "data/analysis_services.h"
#include "data/ancestral_states.h"
#include "data/data_options.h"
#include "data/data_set.h"

namespace {

// The ancestral states the flags read, one cell code per character.
std::vector<uint8_t> flagAncestorRow(const DataSet *ds) {
  std::vector<uint8_t> row(ds->charCount);
  for (uint32_t c = 0; c < ds->charCount; c++) row[c] = getFlagAncestorCode(ds, c);
  return row;
}

// The kinds of a data set's cells and what, beside its cells, they were read under: the
// active taxa, the ancestral states and the settings that decide how a cell reads.
struct KeptKinds {
  std::vector<uint8_t> kinds;
  std::vector<uint32_t> activeTaxa;
  std::vector<uint8_t> ancestor;
  int criterion = 0;
  int32_t gapMode = 0, msTaxa = 0;

  KeptKinds(const DataSet *ds, std::vector<uint8_t> k)
      : kinds(std::move(k)),
        activeTaxa(ds->taxa ? ds->taxa->activeToTaxon.begin() : std::vector<uint32_t>::const_iterator{},
                   ds->taxa ? ds->taxa->activeToTaxon.begin() + ds->activeTaxonCount
                            : std::vector<uint32_t>::const_iterator{}),
        ancestor(flagAncestorRow(ds)), criterion(currentCriterion()), gapMode(dataOptions.gapMode),
        msTaxa(dataOptions.msTaxa) {}

  bool holdsFor(const DataSet *ds) const {
    return kinds.size() == ds->charCount && ds->taxa && !ds->taxa->taxaChanged &&
           activeTaxa.size() == ds->activeTaxonCount &&
           std::equal(activeTaxa.begin(), activeTaxa.end(), ds->taxa->activeToTaxon.begin()) &&
           ancestor == flagAncestorRow(ds) && criterion == currentCriterion() && gapMode == dataOptions.gapMode &&
           msTaxa == dataOptions.msTaxa;
  }
};

std::map<const DataSet *, KeptKinds> keptKinds;

void summarizeIncludedCells(DataSet *ds, const std::vector<uint8_t> &kinds) {
  ds->missingCellsSeen = ds->multistateCellsSeen = ds->polymorphicCellsSeen = ds->multistateOverTwo = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharEliminated | kCharExcluded)) continue;
    const uint8_t k = kinds[c];
    if (k & kCellsMissing) ds->missingCellsSeen = 1;
    if (k & kCellsMultistate) {
      ds->multistateCellsSeen = 1;
      if (k & kCellsPolymorphic) ds->polymorphicCellsSeen = 1;
      if (ds->observedStateCounts[c] > 2) ds->multistateOverTwo = 1;
    }
  }
}

} // namespace

void keepCellKinds(DataSet *ds, std::vector<uint8_t> kinds) {
  summarizeIncludedCells(ds, kinds);
  try {
    keptKinds.erase(ds);
    keptKinds.emplace(ds, KeptKinds(ds, std::move(kinds)));
  } catch (const std::bad_alloc &) {
    keptKinds.erase(ds);  // the next refresh computes the flags in full
  }
}

void forgetCellKinds(const DataSet *ds) { keptKinds.erase(ds); }

int refreshDataFlagsForExclusions(DataSet *ds) {
  if (areDataFlagsCurrent(ds)) return 0;
  const auto kept = keptKinds.find(ds);
  if (kept == keptKinds.end() || !kept->second.holdsFor(ds)) return initDataFlags(ds);
  ds->charLabelWidth = 0;  // the widest label of the included characters
  summarizeIncludedCells(ds, kept->second.kinds);
  ds->dataFlagsValid = 1;
  ds->flagsCriterion = static_cast<int8_t>(currentCriterion());
  ds->charSummaryValid = 0;
  return 0;
}
