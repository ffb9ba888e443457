// Helpers of the search tests: `set` with the criterion, the search settings back at their
// defaults, and a swapping engine over the active data prepared for parsimony.
#pragma once

#include <span>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "support/program_wide_options.h"

namespace testing_support {

// `set` as the program has it for the search code: the criterion, the tree buffer and rooting
// settings, and the program-wide settings of the data readers.
inline const OptionRow searchProgramWideSettings[] = {
    {.name = "criterion", .kind = Keyword | F, .variable = &searchOptions.criterion, .defInt = 0,
     .hook = onCriterionOptionSet, .values = "parsimony\0likelihood\0distance\0"},
    programWideStorage,
    includeSet(kTreeBufferOptions),
    includeSet(kRootingOptions),
    includeSet(kWarningsAndErrorsOptions)};
inline const OptionSetBlock searchProgramWideBlocks[] = {{kWarningsAndErrorsOptions, programWideWarnings},
                                                         {kSetOptions, searchProgramWideSettings}};
inline std::span<const OptionSetBlock> searchProgramWideOptionBlocks() { return searchProgramWideBlocks; }

// The search settings a search command leaves behind (they persist between commands, and the
// option reset does not reach them): every search test starts from the defaults, so none
// inherits, say, converse from a test of another fixture run before it.
inline void resetSearchSettings() {
  searchOptions.enforce = searchOptions.converse = 0;
  searchOptions.keep = 0;
  searchOptions.mulTrees = 1;
  searchOptions.upBound = 0;
  searchOptions.swap = 3;
  searchOptions.reconLimit = 8;
  searchOptions.addSeq = 0;
  searchOptions.randomize = 0;
  searchOptions.bandbAddSeq = 0;
  searchOptions.fdOnly = 0;
  searchOptions.bandbFdType = 0;
  searchOptions.allTreesFd = 1;
  searchOptions.fdClasses = 20;
}

// A swapping engine over the active data, prepared for parsimony; false when that fails.
inline bool startSearchEngine(SwapEngine &engine) {
  if (prepareAnalysis(0, 0, false) != 0) return false;
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  return pd && initSwapEngine(engine, selectFitchKernels(), pd->layout, pd->tips.data(), ds->activeTaxonCount,
                              getParsimonyLengthOffset(ds, true));
}

} // namespace testing_support
