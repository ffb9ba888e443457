// Storage of the search settings; start-up resets them through the option catalogue.
#include "search/search_options.h"

#include <string>

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "search/criterion.h"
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

// nchar of bootstrap and jackknife: a count from 1 up, or "current" (0: the number of characters).
int resampleCharsOptionHandler(int op, OptionDescriptor *o, void *p) {
  auto *n = static_cast<int32_t *>(o->variable);
  if (op != OptionParse) return intOrKeywordOptionHandler(op, o, static_cast<std::string *>(p), n, "current", false, 0);
  char token[16];
  if (readOptionToken(token, sizeof token, nullptr, nullptr) < 0) return 1;
  int32_t value = 0;
  if (isAllDigits(token) ? parseOptionInteger(token, &value) == 0 && value >= 1
                         : matchesAbbreviation(token, "current", 1)) {
    *n = value;
    return 0;
  }
  return printHooks.error(522, "The number of characters to resample in each replicate must be an integer value "
                               "between 1 and %d (inclusive), or 'current'.",
                          2147483647);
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

// A score option (keep, upBound, chuckScore) is 0 for none or a score a tree can have under the
// criterion in force; any other value would keep, bound or chuck every tree (and print as "-").
int checkScoreBoundOption(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o)) return 0;
  const double score = *static_cast<double *>(o->variable);
  if (score == 0.0 || isCurrentScoreValid(score)) return 0;
  return refuseRealOptionValue(o, "The value must be a tree score under the current optimality criterion.");
}
