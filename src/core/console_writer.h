// The console writer: the printf-style entry `myprintf`, the line writer that wraps words
// at the output width with a prefix, an indent and a hanging indent, paging, the copy of
// every line to the log, the console settings, the terminal size, beeps and small printers.
#pragma once

#include "core/core_options.h"
#include <cstdarg>
#include <cstdint>

#include "core/print_hooks.h"

// Option variables read by the console (registered by the option catalogue).
// The console's options, fields of the core's option record.
inline int8_t &monitorOption = coreOptions.monitor;
inline int32_t &pauseOption = coreOptions.pause;
inline int32_t &outwidthOption = coreOptions.outwidth;
inline int8_t &errorBeepOption = coreOptions.errorBeep;
inline int8_t &queryBeepOption = coreOptions.queryBeep;
inline int8_t &notifyBeepOption = coreOptions.notifyBeep;

enum : int32_t { PauseNo = 0, PauseSilent = 1, PauseBeep = 2, PauseMsg = 3 };

// Called with each finished line (newline included, except for a prompt's last line).
using ConsoleLineSink = void (*)(const char *line);

// Hooks and formatted output.
void installPrintHooks(PrintFunction print, NumberedPrintFunction error, NumberedPrintFunction warning);
int myprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void writeConsoleText(const char *text, ConsoleLineSink lineSink);
// Ends the line still waiting for its line end (text printed without "\n") and flushes the
// screen: called on every way out of the program, so that no output is lost.
void finishPendingOutputLine();
void outputText(const char *text);
void outputNewline();
void outputChar(int c);
void outputPrompt(const char *text);
int printTextLine(const char *text);
int printHookNewline();
int printFormattedVia(PrintFunction printFn, const char *fmt, va_list ap);
// Writes one finished line to the screen, pausing after a page when `pause` asks for it.
void writeScreenLine(const char *line);

// Settings.
int setIndent(int columns);
int changeIndent(int delta);
int getIndent();
const char *setLinePrefix(const char *prefix);
void requestBlankLine();
void clearBlankLineRequest();
int setSuppressBlankLines(int on);
void resetOutputColumn();
int getOutputColumn();
int lastLineLength();
int getOutputWidth();
void setOutputWidth(int columns);
int setOutputWidthFixed(int on);  // the -w switch; returns the old value
void setPageLength(int lines);
int getPageLength();
void setPagingLineCount(int lines);  // lines counted since the last pause
void clearLastLineBlankFlag();
int getMonitorSetting();
int setMonitorSetting(int on);
int setUnbufferedOutput(int on);  // the -u switch; returns the old value
void flushLogAndOutputFile();
int changeInterruptScope(int enter);

// Whether the standard streams were found not to be terminals by installPrintHooks.
int isInputRedirected();
int isOutputRedirected();
int isErrorRedirected();

// Terminal size. onTerminalResize is the SIGWINCH handler: it only raises a flag, and the
// size is read again before the next line is written.
void readTerminalSize(int *columns, int *rows);
void updateTerminalSize();
void onTerminalResize(int signalNumber);
void widenTerminal(int columns, int rows);
int outwidthChanged(int previousValue);

// Beeps (the bell on standard error, when it is a terminal).
void beep();
void beepOnError();
void beepOnQuery();
void beepOnNotify();

// Printing utilities, all through the print hook.
void printRepeatedChar(int c, int count);
void printCenteredHeading(const char *text, int width, int leading);
void printDashedRule(int dashCount, int leadingBlanks);
unsigned fitColumns(int fieldWidth, int margin, unsigned *remainder);
// Element types of formatArrayElement, printArray and printMatrix.
enum : int {
  ArrayInt8 = 0, ArrayUInt8 = 1, ArrayInt16 = 2, ArrayUInt16 = 3, ArrayInt32 = 4,
  ArrayUInt32 = 5, ArrayFloat = 6, ArrayDouble = 7, ArrayInt64 = 8
};
char *formatArrayElement(int type, const void *data, int index, const char *fmt, char *buffer,
                         int *length);
void printArray(int type, const void *data, int count, int noNewline, const char *fmt,
                const char *titleFmt, ...) __attribute__((format(printf, 6, 7)));
void printMatrix(int type, const void *const *rows, int rowCount, int columnCount, const char *fmt,
                 const char *titleFmt, ...) __attribute__((format(printf, 6, 7)));

// Status hooks of a graphical front end: they do nothing in the terminal program.
void showStatusText(const char *text);
bool showBusyStatus(int mode, const char *text);
void clearStatusText();
void markPreformattedOutput(int on);
void closeProgressDisplay();
int suspendStatusDisplay();
void resumeStatusDisplay(int state);
int initConsoleFrontEnd();

// Where the console's bytes go and come from; tests replace the standard streams here.
struct ConsoleDevice {
  void (*writeScreen)(const char *text);  // standard output
  void (*writeError)(const char *text);   // standard error
  int (*readLine)(char *buffer, int size); // standard input: 1 a line was read, 0 none
  void (*flushScreen)();
};
// Null restores the standard streams.
void setConsoleDevice(const ConsoleDevice *device);
// Overrides what installPrintHooks found out about the standard streams (tests).
void setTerminalFlags(int inputRedirected, int outputRedirected, int errorRedirected);

// Drops the line being built and its layout (indent, prefix, blank-line requests) and
// keeps what describes the terminal; part of the reset of the program state.
void resetConsoleWriterState();
