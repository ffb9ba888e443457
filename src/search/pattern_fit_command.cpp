// The patFitTest command: reads the trees to test and its options, and runs the likelihood
// code's comparison of observed and expected site-pattern frequencies under the likelihood
// criterion, putting the criterion back afterwards.
#include "search/search_commands.h"

#include <algorithm>
#include <vector>

#include "core/integer_set.h"
#include "data/analysis_preparation.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/pattern_fit.h"
#include "search/criterion.h"
#include "search/search_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"

int patFitTestCommand() {
  uint32_t count = getBufferTreeCount(getTreeBuffer(nullptr));
  Set *typed = newSet(std::max(count, 1u));
  if (typed == nullptr) return 1;
  if (count > 0 && parseTreeList(typed, true, false) != 0) {
    freeSet(typed);
    return 1;
  }
  std::vector<uint32_t> numbers;
  SetIterator it;
  for (uint32_t t = firstSetMember(typed, &it); t != kNoSetMember; t = nextSetMember(&it))
    if (t < count) numbers.push_back(t + 1);
  freeSet(typed);
  int parsed = parseCommandOptions(kPatFitTestOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  // Without a list every tree in memory is tested.
  if (numbers.empty())
    for (uint32_t t = 1; t <= count; t++) numbers.push_back(t);
  int previous = switchCriterionTemporarily(kLikelihoodCriterion);
  const bool pool = searchOptions.patFitPool != 0;
  int rc = checkPatternFitTest(pool, static_cast<uint32_t>(numbers.size()));
  if (rc == 0) rc = prepareAnalysis(kLikelihoodCriterion, 0, false);
  // The test starts from a fresh initialisation of the session's analysis.
  if (rc == 0 && initializeSessionAnalysis(true, false, true, false, getWorkingTree()) != 0) rc = 1;
  if (rc == 0)
    rc = runPatternFitTest(*sessionLikelihoodContext(), numbers, pool,
                           static_cast<uint32_t>(std::max(searchOptions.patFitMaxsteps, 0)));
  restoreCriterion(previous);
  return rc;
}
