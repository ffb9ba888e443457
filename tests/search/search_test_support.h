// Helpers of the search tests: `set` with the criterion, the search settings back at their
// defaults, the reset before every test, a swapping engine over the active data, prepared for
// parsimony, data whose optimal trees are many binary resolutions of a few collapsed ones, and
// the trees a printed score distribution tallies.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/services.h"
#include "support/interp_test_support.h"
#include "support/likelihood_startup_records.h"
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

// What the search test binary resets before every test: the program-wide records, the search
// settings and the likelihood engine and named models.
inline void resetSearchTestState() {
  resetSearchState();
  resetSearchSettings();
  releaseLikelihoodEngineAndModels();
}

// A swapping engine over the active data, prepared for parsimony; false when that fails.
inline bool startSearchEngine(SwapEngine &engine) {
  if (prepareAnalysis(0, 0, false) != 0) return false;
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  return pd && initSwapEngine(engine, selectFitchKernels(), pd->layout, pd->tips.data(), ds->activeTaxonCount,
                              getParsimonyLengthOffset(ds, true));
}

// Four blocks of four identical taxa, one character joining block a with each other block:
// the three arrangements of the blocks are equally short (9 steps), each a tree of its own
// once the branches within the blocks (no change on any) are collapsed, and each of them the
// collapsed form of 15^4 binary trees.
inline constexpr const char *kThreeCollapsedOptima =
    "begin data; dimensions ntax=16 nchar=7; format symbols=\"01\"; matrix "
    "a1 1111000 a2 1111000 a3 1111000 a4 1111000 b1 1000100 b2 1000100 b3 1000100 b4 1000100 "
    "c1 0100010 c2 0100010 c3 0100010 c4 0100010 d1 0010001 d2 0010001 d3 0010001 d4 0010001; end; "
    "set maxtrees=100 increase=no; pset collapse=maxBrlen;";

// The trees a printed frequency distribution tallies: the sum of the "(count)" at the ends of
// the rows of the last "Frequency distribution of tree scores:".
inline uint64_t lastDistributionTotal() {
  const std::string &text = captured().printed;
  const size_t at = text.rfind("Frequency distribution of tree scores:");
  if (at == std::string::npos) return 0;
  uint64_t total = 0;
  for (size_t open = text.find(" (", at); open != std::string::npos; open = text.find(" (", open + 2)) {
    const size_t close = text.find(")\n", open);
    if (close == std::string::npos) break;
    const std::string digits = text.substr(open + 2, close - open - 2);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) total += std::stoull(digits);
  }
  return total;
}

} // namespace testing_support
