// Stand-in of the search subsystem.
#include "search/services.h"

#include "data/analysis_hooks.h"

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "lang/option_registry.h"
#include "search/search_options.h"

namespace {
const char *const kCriterionNames[] = {"parsimony", "likelihood", "distance"};

const char *criterionName(int c) { return kCriterionNames[c >= 0 && c <= 2 ? c : 0]; }
} // namespace

int getCriterion() { return searchOptions.criterion; }

// The criterion's other actions (scores, comparators, analysis state) belong to analyses
// that do not exist yet; the change is announced.
int onCriterionOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) printHooks.print("\nOptimality criterion set to %s.\n", criterionName(getCriterion()));
  return 0;
}
// Every option back to its factory default; the criterion-change actions have nothing to
// act on until the search drivers exist.
int resetOptionsToDefaults() { return resetOptionSet(0, true); }
int closeScoreDistributionFile() { return 0; }
int closeTreeScoreFile() { return 0; }
void freeAllConstraints() {}
char *formatCriterionDescription(char *buffer, int size) {
  copyStringBounded(buffer, criterionName(getCriterion()), static_cast<size_t>(size));
  return buffer;
}

namespace {
void setCriterion(int criterion) { searchOptions.criterion = criterion; }
} // namespace

void registerSearchHooks() {
  analysisHooks.criterion = getCriterion;
  analysisHooks.setCriterion = setCriterion;
  analysisHooks.describeCriterion = formatCriterionDescription;
}
