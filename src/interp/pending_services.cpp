// Weak stand-ins for services still being written elsewhere (see pending_services.h,
// which says why each must be deleted when its owner defines it).
#include "interp/pending_services.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/nexus_tokenizer.h"
#include "interp/option_parser.h"
#include "interp/option_registry.h"
#include "trees/tree_score_cache.h"

// Supplies weak definitions of the option hooks, option handlers and command bodies that the
// interpreter calls; a strong definition in the same link takes the place of a weak one. Handlers
// with no behaviour of their own forward to dropValue, which consumes a typed value without
// storing it, and plain hooks forward to acceptValue, which reports success. Command bodies end in
// bodyNotAvailable, which skips the rest of the command and reports an error. A few functions do
// check the value the parser left in option->variable and may replace it or put back
// option->saved. Nonzero means refusal for the hooks, and no state is kept here between calls.
#define VOKR_WEAK __attribute__((weak))

namespace {
} // namespace

// Does nothing, so the level 3 that onGapModeOptionSet passes has no effect while this definition
// is the one linked.
VOKR_WEAK void raiseDataChangedLevel(int) {}
VOKR_WEAK void clearLikelihoodEstimatesValid() {}
// Decides from the code alone, without looking at a data set: 1 and 4 give true, 0 and 5 give
// false.
VOKR_WEAK bool isCharacterDifferenceDistance(int code) { return code >= 1 && code <= 4; }
#include "core/print_hooks.h"
#include "interp/command_table.h"

namespace {
// A command whose body is still being written fails and says so.
int bodyNotAvailable() {
  // Skip first: an error at the console drops the rest of the typed command, and a skip after
  // it would swallow the next command.
  skipToSemicolon();
  // The name is null when no command is running, and a null must not reach %s. The result of error
  // becomes the status of the command, so callers return it unchanged.
  return printHooks.error(0, "The '%s' command is not available yet.",
                          currentCommandName() ? currentCommandName() : "(unknown)");
}
} // namespace

// The result is a string literal: it lives as long as the program, and a caller must neither
// change nor free it.
VOKR_WEAK const char *getDefaultTreeFileName() { return "vokr.tre"; }
// The command text is ignored and nothing is executed; the caller gets the same error status as
// from the other unavailable commands.
VOKR_WEAK int runShellEscape(const char *) { return bodyNotAvailable(); }
VOKR_WEAK void endOpenSimulationBlock() {}
VOKR_WEAK int taxonStatusCommand(int, int) { return bodyNotAvailable(); }
VOKR_WEAK int distanceTreeCommand(int) { return bodyNotAvailable(); }
VOKR_WEAK int runReconstructionCommand(int, const char *) { return bodyNotAvailable(); }

// Stand-ins for hooks and handlers whose owners are still being written: hooks accept
// every value; handlers read and drop a value and show "(none)".
#include "interp/option_hooks.h"

namespace {
// Returning 0 keeps the value as it stands in the descriptor; nothing is checked or invalidated.
int acceptValue(OptionDescriptor *) { return 0; }
// What place points to depends on the operation. For OptionValueText it is the address of a const
// char pointer that receives a static text; for OptionPlaceholder, as aaRMatrixOptionHandler uses
// it, it is a character buffer. Casting for the wrong operation would overwrite the caller's
// memory.
int dropValue(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionParse) {
    // The token has to be read even though it is thrown away, since otherwise the value would stay
    // in the input and be taken for the next option. A negative result from readToken becomes
    // status 1, and other results become 0.
    char token[4096];
    return readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0 ? 1 : 0;
  }
  if (operation == OptionValueText && place != nullptr)
    *static_cast<const char **>(place) = "(none)";
  // Operations not handled above also succeed and leave place untouched, so a caller asking for a
  // placeholder gets no text from here.
  return 0;
}
} // namespace

// Forwarding handlers stay separate functions, since the linker replaces weak definitions symbol
// by symbol: one option can get its real handler while the others keep dropping values.
VOKR_WEAK int activeConstraintOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int charPartitionOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int parseSymbolsOption(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int parseEquateOption(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int parseZapOption(int op, OptionDescriptor *o, void *p) { return dropValue(op, o, p); }
VOKR_WEAK int exportFileOptionCallback(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int genCodeOptionCallback(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onDefTypeOptionSet(OptionDescriptor *o) { return acceptValue(o); }

// Accepts the range above 0 up to and including 500: 0 is refused with error 805, 500 passes, and
// 500.5 gets error 806. The value comes by copy, so a caller that has already stored it must
// restore the old one itself.
VOKR_WEAK int checkGammaShape(double value) {
  constexpr double maxShape = 500;
  if (value <= 0.0) return printHooks.error(805, "Gamma shape parameter must be greater than 0.");
  if (value > maxShape)
    return printHooks.error(806, "Gamma shape parameter exceeds maximum allowed (=%.0f)", maxShape);
  return 0;
}
// Runs after the new value is in the variable, which must be an int32_t. With 4 saved and 1 typed,
// the error is printed, the variable goes back to 4 and the result is 1.
VOKR_WEAK int checkNcatOption(OptionDescriptor *option) {
  auto *ncat = static_cast<int32_t *>(option->variable);
  if (*ncat > 1) return 0;
  printHooks.error(826, "Number of rate categories for discrete gamma distribution ('NCat') must "
                        "be greater than 1.");
  *ncat = option->saved.integer;
  // A fixed 1 is returned, not the result of error, so the refusal doesn't depend on what the
  // print hook returns.
  return 1;
}

VOKR_WEAK int constraintNameOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
// Tree lists show "1" (or "all") while no list was given.
VOKR_WEAK int treeListOptionHandler(int op, OptionDescriptor *o, void *p) {
  // This case must come before the call to dropValue, which would answer the same operation with
  // "(none)". A null p falls through, and dropValue then writes nothing.
  if (op == OptionValueText && p != nullptr) {
    *static_cast<const char **>(p) = "1";
    return 0;
  }
  return dropValue(op, o, p);
}
VOKR_WEAK int allTreesListOptionHandler(int op, OptionDescriptor *o, void *p) {
  if (op == OptionValueText && p != nullptr) {
    *static_cast<const char **>(p) = "all";
    return 0;
  }
  return dropValue(op, o, p);
}
VOKR_WEAK int startTreeOptionHandler(int op, OptionDescriptor *o, void *p) {
  if (op == OptionValueText && p != nullptr) {
    *static_cast<const char **>(p) = "Stepwise";
    return 0;
  }
  return dropValue(op, o, p);
}
// Unlike the handlers that drop their value, this one works on the option's own int32_t variable
// through intOrKeywordOptionHandler, with "current" as the keyword accepted beside a number.
VOKR_WEAK int resampleCharsOptionHandler(int op, OptionDescriptor *o, void *p) {
  auto *n = static_cast<int32_t *>(o->variable);
  return intOrKeywordOptionHandler(op, o, static_cast<const char **>(p), n, "current", false, 0);
}
VOKR_WEAK int onGoloboffOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onMinForFitOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int permuteTreeOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int distanceClassOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int saveDistFileOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int aaFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int aaRMatrixOptionHandler(int op, OptionDescriptor *o, void *p) {
  // The placeholder names the built-in amino-acid rate matrices.
  if (op == OptionPlaceholder && p != nullptr) {
    // Here p is the character buffer itself, not the address of a pointer. The caller must provide
    // at least 256 bytes; the text takes 78 characters and the closing zero, and snprintf would
    // cut a longer list at 255.
    std::snprintf(static_cast<char *>(p), 256, "%s",
                  "(<rAC>...<rYV>)|estimate|previous|JTT|JTTPAML|PAM|MTrev24|WAG|WAGstar|LG|oneST");
    return 0;
  }
  return dropValue(op, o, p);
}
VOKR_WEAK int approxLimOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int baseFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int charPartitionOrNoneOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int codonFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int gRateScaleOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int genFreqOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int genRclassOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int genRmatrixOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int initBrLenOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int kappaOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int modelRatesOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int mpartitionOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int omegaOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int pinvarOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int rclassOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int rmatrixOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int shapeOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int siteRatesOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int tratioOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int useBeagleOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
// Only reports success; no pattern or score is invalidated by this definition.
VOKR_WEAK int invalidatePatternsOnChange(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onLikelihoodOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onMkStateSpaceOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int rPriorOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int resultsFileOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int siteCountsOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int svdThreadsOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int tPriorOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int thetaOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int trueTreeNumberOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int retiredSpeciesTreeNotice(OptionDescriptor *o) { return acceptValue(o); }

// Stand-ins that already check the values as their owners will.
VOKR_WEAK int onResampleWtsOptionSet(OptionDescriptor *o) {
  auto *wts = static_cast<int32_t *>(o->variable);
  if (*wts == 3)
    return printHooks.error(529, "The 'ignore' option for bootstrap/jackknife weights is no longer "
                                 "supported.\tIf you want to ignore the current character weights, "
                                 "just set them to unity for all characters before beginning the "
                                 "analysis.");
  // The deprecated value 2 is rewritten to 0 before the note is printed and then accepted, so old
  // command files go on running and code reading the option afterwards finds 0.
  if (*wts == 2) {
    *wts = 0;
    printHooks.print("\nNote: The 'repeatCnt' and 'proportional' options for weight handling have "
                     "been combined, and 'repeatCnt' has been deprecated.  Please change your "
                     "command files accordingly.\n");
  }
  return 0;
}
// Both ends are excluded: 0 and 100 are refused, 99.5 passes. A refusal puts the saved value back
// and returns 1.
VOKR_WEAK int checkPctDeleteOption(OptionDescriptor *o) {
  auto *pct = static_cast<double *>(o->variable);
  if (*pct > 0.0 && *pct < 100.0) return 0;
  char typed[64];
  // The text carries its own leading blank because the message has none before %s: 100 gives
  // "percentage (100) must be". It is built before the variable is restored, so it shows the
  // refused value.
  std::snprintf(typed, sizeof typed, " (%g)", *pct);
  printHooks.error(525, "Jackknife deletion percentage%s must be greater than 0 and less than 100.",
                   typed);
  *pct = o->saved.real;
  return 1;
}
VOKR_WEAK int checkGoloboffKOption(OptionDescriptor *o) {
  // Setting the same K again leaves the cached tree score alone, which spares a needless
  // recomputation.
  if (!hasOptionValueChanged(o)) return 0;
  auto *k = static_cast<int32_t *>(o->variable);
  // Only INT32_MAX itself is refused, so 2147483646 is the largest K. The cached score is dropped
  // only for an accepted change; after a refusal the saved K is back, and the score computed with
  // it still holds.
  if (*k != INT32_MAX) {
    invalidateCachedTreeScore();
    return 0;
  }
  printHooks.error(835, "K parameter for Goloboff criterion ('Gk') must not exceed %d.",
                   INT32_MAX - 1);
  *k = o->saved.integer;
  return 1;
}
VOKR_WEAK int onGapModeOptionSet(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o)) return 0;
  auto *mode = static_cast<int32_t *>(o->variable);
  // Mode 2 is answered with a warning and replaced by 0, not refused, so the command continues.
  // The change test above has already run on the typed value, so the data level is raised even if
  // the mode was 0 before.
  if (*mode == 2) {
    printHooks.warning(320, "VOKR* does not support 'GapMode=Indel'.\tThis option is available for "
                            "NEXUS compatibility only; 'GapMode=Missing' will be used instead.");
    *mode = 0;
  }
  raiseDataChangedLevel(3);
  return 0;
}
