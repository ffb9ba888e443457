// Storage of the search settings; start-up resets them through the option catalogue.
#include "search/search_options.h"
#include "core/print_hooks.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"

namespace {

// Path buffers of the FileName options of the score-distribution and score-file settings.
char fdFilePath[OptionFileNameSize];
char allTreesScoreFilePath[OptionFileNameSize];

SearchOptions makeSearchOptions() {
  SearchOptions options{};
  options.fdFile = fdFilePath;
  options.allTreesScoreFile = allTreesScoreFilePath;
  return options;
}

} // namespace

SearchOptions searchOptions = makeSearchOptions();

// Stand-ins that already check the values as their owners will.
int onResampleWtsOptionSet(OptionDescriptor *o) {
  auto *wts = static_cast<int32_t *>(o->variable);
  if (*wts == 3)
    return printHooks.error(529, "The 'ignore' option for bootstrap/jackknife weights is no longer "
                                 "supported.\tIf you want to ignore the current character weights, "
                                 "just set them to unity for all characters before beginning the "
                                 "analysis.");
  if (*wts == 2) {
    *wts = 0;
    printHooks.print("\nNote: The 'repeatCnt' and 'proportional' options for weight handling have "
                     "been combined, and 'repeatCnt' has been deprecated.  Please change your "
                     "command files accordingly.\n");
  }
  return 0;
}

int checkPctDeleteOption(OptionDescriptor *o) {
  auto *pct = static_cast<double *>(o->variable);
  if (*pct > 0.0 && *pct < 100.0) return 0;
  char typed[64];
  std::snprintf(typed, sizeof typed, " (%g)", *pct);
  printHooks.error(525, "Jackknife deletion percentage%s must be greater than 0 and less than 100.",
                   typed);
  *pct = o->saved.real;
  return 1;
}
