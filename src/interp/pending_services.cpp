// Weak stand-ins for services still being written elsewhere (see pending_services.h).
#include "interp/pending_services.h"

#include <cctype>
#include <cstring>
#include <string>

#include "interp/nexus_tokenizer.h"
#include "interp/option_registry.h"

#define VOKR_WEAK __attribute__((weak))

namespace {
int indent = 0;
int pageLength = 0;
int linesSincePause = 0;
} // namespace

VOKR_WEAK int changeIndent(int delta) {
  int old = indent;
  indent += delta;
  return old;
}
VOKR_WEAK int getPageLength() { return pageLength; }
VOKR_WEAK void setPageLength(int lines) { pageLength = lines; }
VOKR_WEAK void setLinesSincePause(int lines) { linesSincePause = lines; }
VOKR_WEAK void addErrorTextOverride(int, const char *) {}
VOKR_WEAK void removeErrorTextOverride(int) {}
VOKR_WEAK void raiseDataChangedLevel(int) {}
VOKR_WEAK void invalidateCachedTreeScore() {}
VOKR_WEAK void clearLikelihoodEstimatesValid() {}
#include "core/print_hooks.h"
#include "interp/command_table.h"
#include "interp/core_stand_in.h"

namespace {
// A command whose body is still being written fails and says so.
int bodyNotAvailable() {
  printHooks.error(0, "The '%s' command is not available yet.",
                   currentCommandName() ? currentCommandName() : "(unknown)");
  skipToSemicolon();
  return 1;
}
bool leftCurrentFile = false;
std::string dateText;
} // namespace

VOKR_WEAK int runLogCommand(int) { return bodyNotAvailable(); }
VOKR_WEAK const char *getLogFileName() { return ""; }
VOKR_WEAK bool isLoggingOutput() { return standin::isLogging(); }
VOKR_WEAK const char *getDefaultTreeFileName() { return "vokr.tre"; }
VOKR_WEAK void markCurrentFileLeft() { leftCurrentFile = true; }
VOKR_WEAK const char *getCurrentFilePath() {
  standin::FileRecord *file = standin::getCurrentInputFile();
  return standin::isReadingFile() && file != nullptr ? file->path.c_str() : nullptr;
}
VOKR_WEAK bool isInputFromFile() { return standin::isReadingFile(); }
VOKR_WEAK const char *currentDateTimeText() {
  dateText = standin::currentDateTimeText();
  return dateText.c_str();
}
VOKR_WEAK int runShellEscape(const char *) { return bodyNotAvailable(); }
VOKR_WEAK void endOpenSimulationBlock() {}
VOKR_WEAK int assignWeights(void *, void *, bool, bool) { return bodyNotAvailable(); }
VOKR_WEAK int parseTypeAssignments(void *, void *, bool) { return bodyNotAvailable(); }
VOKR_WEAK int includeExcludeCommand(int) { return bodyNotAvailable(); }
VOKR_WEAK int taxonStatusCommand(int, int) { return bodyNotAvailable(); }
VOKR_WEAK int showDataMatrix(int, bool) { return bodyNotAvailable(); }
VOKR_WEAK int listUserTypes() { return bodyNotAvailable(); }
VOKR_WEAK int listAncestralStates() { return bodyNotAvailable(); }
VOKR_WEAK int distanceTreeCommand(int) { return bodyNotAvailable(); }
VOKR_WEAK int runReconstructionCommand(int, const char *) { return bodyNotAvailable(); }

// Stand-ins for hooks and handlers whose owners are still being written: hooks accept
// every value; handlers read and drop a value and show "(none)".
#include "interp/option_hooks.h"

namespace {
int acceptValue(OptionDescriptor *) { return 0; }
int dropValue(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionParse) {
    char token[4096];
    return readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0 ? 1 : 0;
  }
  if (operation == OptionValueText && place != nullptr)
    *static_cast<const char **>(place) = "(none)";
  return 0;
}
} // namespace

VOKR_WEAK int onCriterionOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int activeConstraintOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int onMaxtreesOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onStoreBrLensOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onStoreTreeWtsOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int outwidthChanged(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onFlushLogOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int logFileOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropValue(op, o, p);
}
VOKR_WEAK int ancStatesOptionHandler(int op, OptionDescriptor *o, void *p) {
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
VOKR_WEAK int onGapModeOptionSet(OptionDescriptor *o) { return acceptValue(o); }
VOKR_WEAK int onDefTypeOptionSet(OptionDescriptor *o) { return acceptValue(o); }

VOKR_WEAK int checkGammaShape(double value) {
  constexpr double maxShape = 500;
  if (value <= 0.0) return printHooks.error(805, "Gamma shape parameter must be greater than 0.");
  if (value > maxShape)
    return printHooks.error(806, "Gamma shape parameter exceeds maximum allowed (=%.0f)", maxShape);
  return 0;
}
VOKR_WEAK int checkNcatOption(OptionDescriptor *option) {
  auto *ncat = static_cast<int32_t *>(option->variable);
  if (*ncat > 1) return 0;
  printHooks.error(826, "Number of rate categories for discrete gamma distribution ('NCat') must "
                        "be greater than 1.");
  *ncat = option->saved.integer;
  return 1;
}
