// Numbered errors and warnings. A message text is a headline, a TAB and an explanation:
// errors print both (and the line and file when reading a file), warnings the headline only.
// Code may register a replacement explanation for one error number around one report.
#pragma once

#include <cstdarg>

int reportError(int number, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int reportErrorV(int number, const char *fmt, va_list ap);
int reportErrorText(int number, const char *text);
void printErrorText(int number, const char *text);
void printErrorLocation(int number);
int reportIoError(int systemErrorCode, const char *path);

int reportWarning(int number, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int reportWarningV(int number, const char *fmt, va_list ap);
void printWarningText(int number, const char *text);

// Returns the headline of text; *explanation becomes the explanation (a registered
// replacement wins) or null. scratch holds 1024 bytes.
const char *splitErrorText(int number, const char *text, char *scratch, const char **explanation);

void addErrorTextOverride(int number, const char *text);
void removeErrorTextOverride(int number);

bool isReportingError();
// While an interactive question is answered at the console, errors do not name the line
// and file of the input; returns the previous setting.
bool setErrorLocationSuppressed(bool on);

// Sends the formatted text to the system log (for a child process after fork).
void reportInternalError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Where an error occurred: the current input's line (from 1) and file name when it reads a
// file; false otherwise. Replaceable so the error printer can be tested without files.
using InputLocationQuery = bool (*)(long *line, const char **fileName);
void setInputLocationQuery(InputLocationQuery query);  // null restores the input-stream query
