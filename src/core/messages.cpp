// Numbered errors and warnings: the printers behind the error and warning hooks, the
// replacement explanations registered around one report, and the system-log reporter.
#include "core/messages.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/input_stream.h"
#include "core/run_state.h"

namespace {

// Size of the formatting buffers and also of the scratch buffer that splitErrorText fills, so
// whoever calls that function must supply at least this much.
constexpr int kMessageSize = 1024;
constexpr int kOverrideTextSize = 256;

const char *const kUnknownError =
    "Unknown error.\tWe try to anticipate possible errors and provide better messages; however, "
    "this one was not expected.";

struct ErrorTextOverride {
  int32_t number;
  char text[kOverrideTextSize];
};

// The messages record: error texts replaced for now, and whether an error is being reported
// or its location is suppressed.
struct MessagesState {
  std::vector<ErrorTextOverride> overrides;
  bool reportingError = false;
  bool locationSuppressed = false;
};
MessagesState messages;

bool inputStreamLocation(long *line, const char **fileName);
InputLocationQuery locationQuery = inputStreamLocation;

// The first match wins, so of two entries for one number the older applies. The pointer leads into
// the vector and holds only until an entry is added or removed.
const ErrorTextOverride *findOverride(int number) {
  for (const ErrorTextOverride &entry : messages.overrides)
    if (entry.number == number) return &entry;
  return nullptr;
}

} // namespace

namespace {
// The one place where the error printer asks the input layer where reading stands.
bool inputStreamLocation(long *line, const char **fileName) { return getCurrentInputLocation(line, fileName); }
} // namespace

void setInputLocationQuery(InputLocationQuery query) {
  locationQuery = query ? query : inputStreamLocation;
}

// ---------------------------------------------------------------------------------------
// Errors

int reportError(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  reportErrorV(number, fmt, ap);
  va_end(ap);
  return 1;
}

int reportErrorV(int number, const char *fmt, va_list ap) {
  // Without a format the caller's number is dropped too, and the report goes out as error 1.
  if (fmt == nullptr) return reportErrorText(1, kUnknownError);
  char text[kMessageSize];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return reportErrorText(number, text);
}

// The common end of the error path: reportError and reportErrorV both come here with finished
// text. The result is 1 whatever was printed, so a caller can return it directly as its failure
// code.
int reportErrorText(int number, const char *text) {
  messages.reportingError = true;
  printErrorText(number, text);
  if (!messages.locationSuppressed) printErrorLocation(number); // prints only where reading stands in a file
  resetConsoleBufferViaHook();
  messages.reportingError = false;
  return 1;
}

void printErrorText(int number, const char *text) {
  char scratch[kMessageSize];
  const char *explanation = nullptr;
  const char *headline = splitErrorText(number, text, scratch, &explanation);
  // The setting is forced to 1 for the report, and the caller's value is put back at the end.
  int monitor = setMonitorSetting(1);
  if (number != 0)
    printHooks.print("\nError(#%d): ", number);
  else
    printHooks.print("\nError: ");
  // Taken after the prefix is printed and before the headline, so the explanation is indented four
  // columns beyond where the headline starts. The indent goes back to 0 afterwards.
  int column = getOutputColumn();
  printHooks.print("\b%s\n", headline);
  if (explanation) {
    setIndent(column + 4);
    printHooks.print("%s\n", explanation);
    setIndent(0);
  }
  requestBlankLine();
  setMonitorSetting(monitor);
}

void printErrorLocation(int number) {
  // Errors under these two numbers are printed without a location; 107 is the one reportIoError
  // uses for a system error code.
  if (number == 106 || number == 107) return;
  long line;
  const char *fileName;
  // The line and name are set by the query, so they are used only when it returns true.
  if (!locationQuery(&line, &fileName)) return;
  printHooks.print("Error occurred while processing line %ld of file %s\n", line, fileName);
  requestBlankLine();
}

// Goes through the error hook, not straight to reportError, so an installed printer sees it. Code
// 0 means that no system reason is known: the report becomes 105, whose text after the tab is the
// explanation.
int reportIoError(int systemErrorCode, const char *path) {
  if (systemErrorCode != 0)
    return printHooks.error(107, "I/O error %d on file \"%s\" (%s).", systemErrorCode, path,
                            std::strerror(systemErrorCode));
  return printHooks.error(105,
                          "I/O error on file \"%s\"\tWe try to anticipate possible errors and "
                          "provide better messages; however, this one was not expected.",
                          path);
}

// ---------------------------------------------------------------------------------------
// Warnings

int reportWarning(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  reportWarningV(number, fmt, ap);
  va_end(ap);
  return 0;
}

// Mirrors reportErrorV, but returns 0, since a warning does not fail the operation.
int reportWarningV(int number, const char *fmt, va_list ap) {
  if (fmt == nullptr) {
    printWarningText(1, kUnknownError);
    return 0;
  }
  char text[kMessageSize];
  std::vsnprintf(text, sizeof text, fmt, ap);
  printWarningText(number, text);
  return 0;
}

void printWarningText(int number, const char *text) {
  char scratch[kMessageSize];
  const char *explanation = nullptr;
  // The split is used for the headline alone: text after a tab, or a registered override, is not
  // shown for a warning.
  const char *headline = splitErrorText(number, text, scratch, &explanation);
  int monitor = setMonitorSetting(1);
  beepOnError();
  outputNewline();
  // The prefix stays in force until it is set to null below, so it has to be cleared before
  // anything else is printed.
  setLinePrefix("******  ");
  printHooks.print("\nWarning: \b%s\n", headline);
  outputNewline();
  setLinePrefix(nullptr);
  setMonitorSetting(monitor);
}

// ---------------------------------------------------------------------------------------
// Headline, explanation and replacement explanations

const char *splitErrorText(int number, const char *text, char *scratch, const char **explanation) {
  // Text without a tab is returned as it is, with scratch unused. For "Bad name.\tUse letters."
  // the tab is at 9: scratch becomes "Bad name." and the explanation starts at text + 10.
  const char *headline = text;
  *explanation = nullptr;
  if (const char *tab = std::strchr(text, '\t')) {
    std::snprintf(scratch, kMessageSize, "%s", text);
    size_t at = static_cast<size_t>(tab - text);
    // The copy holds at most 1023 characters. A tab at 1023 or later is not in it, so the headline
    // is the cut text and there is no explanation.
    if (at < static_cast<size_t>(kMessageSize - 1)) {
      scratch[at] = '\0';
      *explanation = text + at + 1;
    }
    headline = scratch;
  }
  // An override wins over the text's own explanation and also supplies one where there was no tab.
  // The result points into the overrides or into the caller's text, so both must outlive its use.
  if (const ErrorTextOverride *entry = findOverride(number)) *explanation = entry->text;
  return headline;
}

void addErrorTextOverride(int number, const char *text) {
  ErrorTextOverride entry = {};
  entry.number = number;
  // Texts are cut to 255 characters. Null is stored as an empty text, which still replaces the
  // explanation.
  std::snprintf(entry.text, sizeof entry.text, "%s", text ? text : "");
  try {
    if (messages.overrides.empty()) messages.overrides.reserve(2);
    messages.overrides.push_back(entry);
  } catch (...) {
    // Without room the report keeps its own explanation.
  }
}

// Removes one entry per call, the oldest for that number, so each add needs its own remove.
void removeErrorTextOverride(int number) {
  for (auto it = messages.overrides.begin(); it != messages.overrides.end(); ++it)
    if (it->number == number) {
      messages.overrides.erase(it);
      // The erase invalidates the iterator, so the loop must end here.
      break;
    }
  // Swapping with an empty vector gives the storage back, which clearing alone would not do.
  if (messages.overrides.empty()) std::vector<ErrorTextOverride>().swap(messages.overrides);
}

bool isReportingError() { return messages.reportingError; }

// Returns the old setting for the caller to restore.
bool setErrorLocationSuppressed(bool on) {
  bool old = messages.locationSuppressed;
  messages.locationSuppressed = on;
  return old;
}

void reportInternalError(const char *fmt, ...) {
  char text[kMessageSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The finished text is passed as an argument, so a percent sign in it is not read as a format.
  syslog(LOG_ERR, "%s\n", text);
}
