// The console writer: one line buffer that every printed character passes through, wrapped
// at the output width, copied to the screen (with paging), to standard error while an error
// or prompt is shown on redirected output, to the log file and to a caller's line sink.
#include "core/console_writer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/log_file.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "core/run_state.h"


namespace {

constexpr int kMinWidth = 100;
constexpr int kMaxWidth = 254;
constexpr int kLineBufferSize = kMaxWidth + 2;  // the width, the newline and the zero
constexpr int kFormatBufferSize = 4096;

struct ConsoleState {
  int width = 0;
  bool widthFixed = false;
  int indent = 0;
  const char *prefix = nullptr;
  int hangingColumn = 0;
  bool keepBlanks = false;
  bool blankLineRequested = false;
  bool suppressBlankLines = false;
  bool lastLineBlank = false;
  char line[kLineBufferSize] = {};
  int column = 0;
  int lastLength = 0;
  int pageLength = 0;
  int linesSincePause = 0;
  clock_t lastFlush = 0;
  // The processor clock as last read, and the monotonic wall clock then (nanoseconds).
  clock_t clockAtCheck = 0;
  int64_t wallAtCheck = 0;
  bool promptMode = false;
  bool inputNotTerminal = false;
  bool outputNotTerminal = false;
  bool errorNotTerminal = false;
  bool unbuffered = false;
  // Messages that arise while a line is being emitted are printed once the line is done,
  // so that they never write into the line buffer in use.
  bool deferredLogFailure = false;
  bool deferredMissingInput = false;
  int writeDepth = 0;
};

ConsoleState console;
volatile sig_atomic_t resizePending = 0;

void standardWriteScreen(const char *text) { std::fputs(text, stdout); }
void standardWriteError(const char *text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}
int standardReadLine(char *buffer, int size) {
  return std::fgets(buffer, size, stdin) != nullptr ? 1 : 0;
}
void standardFlushScreen() { std::fflush(stdout); }

const ConsoleDevice standardDevice = {standardWriteScreen, standardWriteError, standardReadLine,
                                      standardFlushScreen};
ConsoleDevice device = standardDevice;

int prefixLength() { return console.prefix ? static_cast<int>(std::strlen(console.prefix)) : 0; }

void applyPendingResize() {
  if (resizePending) {
    resizePending = 0;
    updateTerminalSize();
  }
}

// Columns 0..lead-1 of a fresh line: the prefix over blanks. The lead is kept inside the
// width so that a line always has room for text.
void fillLineLead(int P, int lead) {
  std::memset(console.line, ' ', static_cast<size_t>(lead));
  if (P > 0) std::memcpy(console.line, console.prefix, static_cast<size_t>(std::min(P, lead)));
}

void startLine(int P) {
  int lead = std::min(P + std::max(console.indent, 0), console.width - 1);
  fillLineLead(std::min(P, lead), lead);
  console.column = lead;
}

enum class LineEnd { Newline, Prompt, Request, Wrap };

// Sends columns 0..length-1 of the line buffer to the screen, the log and the sink.
// Returns false when the line was dropped as a second empty line.
bool emitLine(int length, LineEnd end, bool toScreen, ConsoleLineSink sink) {
  int P = prefixLength();
  if (end != LineEnd::Wrap && console.column == P + console.indent) {
    if (console.lastLineBlank || console.suppressBlankLines) {
      console.blankLineRequested = false;
      return false;
    }
    console.lastLineBlank = true;
  } else {
    console.lastLineBlank = false;
  }
  while (length > P && console.line[length - 1] == ' ') length--;
  console.lastLength = length;
  char text[kLineBufferSize + 1];
  std::memcpy(text, console.line, static_cast<size_t>(length));
  if (end != LineEnd::Prompt) text[length++] = '\n';
  text[length] = '\0';

  if (toScreen) writeScreenLine(text);
  if (console.outputNotTerminal && (isReportingError() || console.promptMode)) device.writeError(text);
  if (isLogging() && !console.deferredLogFailure && writeLogLine(text) != 0)
    console.deferredLogFailure = true;
  if (sink) sink(text);
  return true;
}

// The buffer is full: finds where to break it, emits the line and carries the rest to the
// next line. c is the character that did not fit; *text is advanced over blanks that would
// only start the next line.
void wrapLine(int c, const unsigned char **text, bool toScreen, ConsoleLineSink sink) {
  const int P = prefixLength();
  const int width = console.width;
  const int column = console.column;
  char *line = console.line;

  int S = P;
  while (S < column && line[S] == ' ') S++;

  int lineEnd = -1;    // the emitted line is columns 0..lineEnd-1
  int carryStart = -1; // columns carryStart..column-1 go to the next line
  if (c == ' ') {
    lineEnd = carryStart = std::min(column, width);
  } else {
    for (int k = std::min(width, column) - 1; k > S; k--) {
      if (line[k] == ' ') {
        lineEnd = carryStart = k;
        break;
      }
      if (line[k] == '-') {
        if (k <= 1) break;
        if (line[k - 1] == ' ') continue;
        // An exponent such as 1.5e-10 is never split.
        if (line[k - 1] == 'e' && std::isdigit(static_cast<unsigned char>(line[k - 2]))) continue;
        lineEnd = carryStart = k + 1;
        break;
      }
    }
  }

  if (console.hangingColumn == 0 && line[0] == ' ') {
    int first = 0;
    while (first < column && line[first] == ' ') first++;
    console.hangingColumn = std::max(first - P, 0);
  } else if (lineEnd >= 0 && lineEnd < P + console.hangingColumn) {
    // A break left of the hanging column would carry more than the continuation line holds.
    lineEnd = carryStart = -1;
  }
  if (P + console.hangingColumn >= width - 1) console.hangingColumn = 0;
  // Without a break the line is the first width columns; only a width made smaller in the
  // middle of a line leaves columns beyond it, and those are carried.
  if (lineEnd < 0) lineEnd = carryStart = std::min(column, width);

  char carried[kLineBufferSize];
  int carriedLength = column - carryStart;
  std::memcpy(carried, line + carryStart, static_cast<size_t>(carriedLength));

  emitLine(lineEnd, LineEnd::Wrap, toScreen, sink);

  int from = 0;
  if (!console.keepBlanks)
    while (from < carriedLength && carried[from] == ' ') from++;
  carriedLength -= from;
  if (carriedLength == 0)
    while (**text == ' ') (*text)++;

  int start = P + console.hangingColumn;
  // Only a width made smaller in the middle of a line can leave more than fits; the next
  // character then wraps again.
  if (start + carriedLength > width) start = P;
  fillLineLead(P, start);
  std::memmove(line + start, carried + from, static_cast<size_t>(carriedLength));
  console.column = start + carriedLength;
}

void finishDeferredMessages() {
  // A failed log is reported once the line being built is out, not in the middle of it.
  if (console.deferredLogFailure && console.column == 0) {
    console.deferredLogFailure = false;
    stopLogging(0);
  }
  if (console.deferredMissingInput) {
    console.deferredMissingInput = false;
    printHooks.print("Expected input not found (waitForReturnKey).\n");
  }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Hooks and formatted output

void installPrintHooks(PrintFunction print, NumberedPrintFunction error, NumberedPrintFunction warning) {
  if (print) printHooks.print = print;
  if (error) printHooks.error = error;
  if (warning) printHooks.warning = warning;
  console.inputNotTerminal = !isatty(STDIN_FILENO);
  console.outputNotTerminal = !isatty(STDOUT_FILENO);
  console.errorNotTerminal = !isatty(STDERR_FILENO);
  if (console.outputNotTerminal && console.unbuffered) std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

int myprintf(const char *fmt, ...) {
  char buffer[kFormatBufferSize];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (n > kFormatBufferSize - 1) {
    buffer[kFormatBufferSize - 2] = '\n';
    buffer[kFormatBufferSize - 1] = '\0';
  }
  writeConsoleText(buffer, nullptr);
  return n;
}

void writeConsoleText(const char *text, ConsoleLineSink lineSink) {
  if (text == nullptr) return;
  applyPendingResize();
  if (console.pageLength == 0) return;
  if (console.width < kMinWidth) console.width = kMinWidth;
  console.writeDepth++;

  const bool toScreen = monitorOption || isReportingError() || console.promptMode;
  const int P = prefixLength();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  bool finalPassDone = false;

  for (;;) {
    int c;
    if (*p != '\0')
      c = *p;
    else if (console.promptMode && !finalPassDone)
      c = -1;  // the final pass of a prompt: show the unfinished line
    else
      break;

    if (console.column == 0) {
      applyPendingResize();
      startLine(P);
    } else if (console.column >= console.width && c != '\r' && c != '\n' && c != -1) {
      wrapLine(c, &p, toScreen, lineSink);
      console.blankLineRequested = false;
      continue;
    }

    if (c == '\r' || c == '\n' || c == -1 || console.blankLineRequested) {
      LineEnd end = (c == '\r' || c == '\n') ? LineEnd::Newline
                    : c == -1                ? LineEnd::Prompt
                                             : LineEnd::Request;
      emitLine(console.column, end, toScreen, lineSink);
      console.hangingColumn = 0;
      console.keepBlanks = false;
      console.column = 0;
      if (end == LineEnd::Newline) p++;
      if (end == LineEnd::Prompt) finalPassDone = true;
    } else if (c == '\b' || c == '\v') {
      console.hangingColumn = console.column - P;
      if (c == '\v') console.keepBlanks = true;
      p++;
    } else {
      console.line[console.column++] = static_cast<char>(c);
      p++;
    }
    console.blankLineRequested = false;
  }

  if (--console.writeDepth == 0) finishDeferredMessages();
}

void finishPendingOutputLine() {
  const int P = prefixLength();
  bool pending = false;
  for (int k = P; k < console.column && !pending; k++) pending = console.line[k] != ' ';
  if (pending) writeConsoleText("\n", nullptr);
  device.flushScreen();
}

void outputText(const char *text) { writeConsoleText(text, nullptr); }
void outputNewline() { writeConsoleText("\n", nullptr); }
void outputChar(int c) {
  char text[2] = {static_cast<char>(c), '\0'};
  writeConsoleText(text, nullptr);
}

void outputPrompt(const char *text) {
  console.promptMode = true;
  writeConsoleText(text, nullptr);
  device.flushScreen();
  console.promptMode = false;
}

int printTextLine(const char *text) { return printHooks.print("%s\n", text); }
int printHookNewline() { return printHooks.print("\n"); }

int printFormattedVia(PrintFunction printFn, const char *fmt, va_list ap) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  return (printFn ? printFn : printHooks.print)("%s", buffer);
}

namespace {

// Whether a second of processor time may have passed since the last flush, told from the
// monotonic wall clock (*wall, in nanoseconds; read without a system call): since the processor
// clock was last read, the process cannot have used more processor time than the wall time
// gone by on every processor of the computer.
bool flushMayBeDue(int64_t *wall) {
  static const int64_t processors = std::max<long>(sysconf(_SC_NPROCESSORS_CONF), 1);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  *wall = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (console.wallAtCheck == 0 || *wall < console.wallAtCheck) return true;
  // Clock ticks are microseconds; the wall time's rounding down is made up.
  const int64_t most = ((*wall - console.wallAtCheck) / 1000 + 1) * processors;
  return int64_t(console.clockAtCheck) + most - int64_t(console.lastFlush) > 1000000;
}

} // namespace

int waitForReturnKey() {
  char answer[64];
  return device.readLine(answer, sizeof answer);
}

void writeScreenLine(const char *line) {
  applyPendingResize();
  bool due = pauseOption != PauseNo && console.linesSincePause >= console.pageLength &&
             !console.inputNotTerminal;
  size_t length = std::strlen(line);
  if (due && length > 0 && line[length - 1] == '\n') {
    std::string withoutNewline(line, length - 1);
    device.writeScreen(withoutNewline.c_str());
    if (pauseOption == PauseMsg) {
      device.writeScreen("\n--Press return to continue--");
    } else if (pauseOption == PauseBeep) {
      int8_t saved = queryBeepOption;
      queryBeepOption = 1;
      beepOnQuery();
      queryBeepOption = saved;
    }
    device.flushScreen();
    if (!waitForReturnKey()) {
      if (console.writeDepth > 0)
        console.deferredMissingInput = true;
      else
        printHooks.print("Expected input not found (waitForReturnKey).\n");
    }
    console.linesSincePause = 0;
  } else {
    device.writeScreen(line);
    if (due) console.linesSincePause = 0;
  }
  // Flush at most about once per second of processor time; the clock is polled, only when
  // the flush may be due (reading it is a system call, dearer than writing a short line).
  int64_t wall = 0;
  if (flushMayBeDue(&wall)) {
    clock_t now = std::clock();
    console.clockAtCheck = now;
    console.wallAtCheck = wall;
    if (now - console.lastFlush > 1000000) {
      device.flushScreen();
      console.lastFlush = now;
    }
  }
  console.linesSincePause++;
}

// ---------------------------------------------------------------------------------------
// Settings

int setIndent(int columns) {
  int old = console.indent;
  console.indent = columns;
  return old;
}
int changeIndent(int delta) {
  int old = console.indent;
  console.indent += delta;
  return old;
}
int getIndent() { return console.indent; }

const char *setLinePrefix(const char *prefix) {
  const char *old = console.prefix;
  console.prefix = prefix;
  console.lastLineBlank = false;
  return old;
}

void requestBlankLine() { console.blankLineRequested = true; }
void clearBlankLineRequest() { console.blankLineRequested = false; }
int setSuppressBlankLines(int on) {
  int old = console.suppressBlankLines;
  console.suppressBlankLines = on != 0;
  return old;
}
void resetOutputColumn() {
  console.column = 0;
  console.hangingColumn = 0;
  console.keepBlanks = false;
}
int getOutputColumn() { return console.column; }
int lastLineLength() { return console.lastLength - prefixLength(); }
int getOutputWidth() { return console.width; }

void setOutputWidth(int columns) {
  if (console.widthFixed) return;
  console.width = std::clamp(columns, kMinWidth, kMaxWidth);
}

int setOutputWidthFixed(int on) {
  int old = console.widthFixed;
  console.widthFixed = on != 0;
  return old;
}

void setPageLength(int lines) { console.pageLength = lines; }
int getPageLength() { return console.pageLength; }
void setPagingLineCount(int lines) { console.linesSincePause = lines; }
void clearLastLineBlankFlag() { console.lastLineBlank = false; }

int getMonitorSetting() { return monitorOption; }
int setMonitorSetting(int on) {
  int old = monitorOption;
  monitorOption = static_cast<int8_t>(on != 0);
  return old;
}

int setUnbufferedOutput(int on) {
  int old = console.unbuffered;
  console.unbuffered = on != 0;
  return old;
}

void flushLogAndOutputFile() {
  if (isLogging()) flushLogNow();
  flushCurrentOutputWriter();
}

int changeInterruptScope(int enter) {
  enterOrLeaveInterruptScope(enter);
  return enter;
}

int isInputRedirected() { return console.inputNotTerminal; }
int isOutputRedirected() { return console.outputNotTerminal; }
int isErrorRedirected() { return console.errorNotTerminal; }

// ---------------------------------------------------------------------------------------
// Terminal size

void readTerminalSize(int *columns, int *rows) {
  struct winsize size = {};
  int cols = 150, lines = 24;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    if (size.ws_col != 0) cols = size.ws_col;
    if (size.ws_row != 0) lines = size.ws_row;
  }
  if (columns) *columns = cols;
  if (rows) *rows = lines;
}

void updateTerminalSize() {
  int columns, rows;
  readTerminalSize(&columns, &rows);
  setOutputWidth(columns);
  console.pageLength = pauseOption == PauseMsg ? rows - 1 : rows;
  console.linesSincePause = 0;
}

void onTerminalResize(int) { resizePending = 1; }

void widenTerminal(int columns, int rows) {
  struct winsize size = {};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) return;
  if (size.ws_col < columns) size.ws_col = static_cast<unsigned short>(columns);
  if (rows > 0) size.ws_row = static_cast<unsigned short>(rows);
  ioctl(STDIN_FILENO, TIOCSWINSZ, &size);
}

int outwidthChanged(int previousValue) {
  if (outwidthOption == previousValue) return 0;
  int value = outwidthOption;
  if (value == 0) readTerminalSize(&value, nullptr);
  setOutputWidth(value);
  widenTerminal(value, -1);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Beeps

void beep() {
  if (console.errorNotTerminal) return;
  device.writeError("\a");
}
void beepOnError() {
  if (errorBeepOption) beep();
}
void beepOnQuery() {
  if (queryBeepOption) beep();
}
void beepOnNotify() {
  if (notifyBeepOption) beep();
}

// ---------------------------------------------------------------------------------------
// Printing utilities

void printRepeatedChar(int c, int count) {
  count = std::clamp(count, 0, 255);
  if (count == 0) return;
  char text[256];
  std::memset(text, c, static_cast<size_t>(count));
  text[count] = '\0';
  printHooks.print("%s", text);
}

void printCenteredHeading(const char *text, int width, int leading) {
  int length = static_cast<int>(std::strlen(text));
  int before = width > length ? (width - length) / 2 : 0;
  int after = width > length ? width - length - before : 0;
  printRepeatedChar(' ', leading);
  printRepeatedChar('-', before);
  printHooks.print("%s", text);
  printRepeatedChar('-', after);
}

void printDashedRule(int dashCount, int leadingBlanks) {
  if (dashCount == INT_MAX) dashCount = lastLineLength() - getIndent();
  else if (dashCount < 0 || dashCount > 255) dashCount = 255;
  printRepeatedChar(' ', std::min(leadingBlanks, 255));
  printRepeatedChar('-', dashCount);
  printHooks.print("\n");
}

unsigned fitColumns(int fieldWidth, int margin, unsigned *remainder) {
  if (fieldWidth <= 0) {
    if (remainder) *remainder = 0;
    return 0;
  }
  unsigned room = static_cast<unsigned>(console.width - margin);
  unsigned field = static_cast<unsigned>(fieldWidth);
  if (remainder) *remainder = room % field;
  return room / field;
}

char *formatArrayElement(int type, const void *data, int index, const char *fmt, char *buffer,
                         int *length) {
  int n = 0;
  const size_t size = 32;
  switch (type) {
  case ArrayInt8: n = std::snprintf(buffer, size, fmt, static_cast<const int8_t *>(data)[index]); break;
  case ArrayUInt8: n = std::snprintf(buffer, size, fmt, static_cast<const uint8_t *>(data)[index]); break;
  case ArrayInt16: n = std::snprintf(buffer, size, fmt, static_cast<const int16_t *>(data)[index]); break;
  case ArrayUInt16: n = std::snprintf(buffer, size, fmt, static_cast<const uint16_t *>(data)[index]); break;
  case ArrayInt32: n = std::snprintf(buffer, size, fmt, static_cast<const int32_t *>(data)[index]); break;
  case ArrayUInt32: n = std::snprintf(buffer, size, fmt, static_cast<const uint32_t *>(data)[index]); break;
  case ArrayFloat:
    n = std::snprintf(buffer, size, fmt, static_cast<double>(static_cast<const float *>(data)[index]));
    break;
  case ArrayDouble: n = std::snprintf(buffer, size, fmt, static_cast<const double *>(data)[index]); break;
  case ArrayInt64: {
    int64_t value = static_cast<const int64_t *>(data)[index];
    if (std::strchr(fmt, 'p'))
      n = std::snprintf(buffer, size, fmt, reinterpret_cast<void *>(static_cast<intptr_t>(value)));
    else
      n = std::snprintf(buffer, size, fmt, static_cast<long long>(value));
    break;
  }
  default: n = 0; break;
  }
  if (length) *length = std::clamp(n, 0, static_cast<int>(size) - 1);
  return buffer;
}

namespace {
const char *defaultArrayFormat(int type) {
  switch (type) {
  case ArrayInt8: case ArrayInt16: case ArrayInt32: return " %d";
  case ArrayUInt8: case ArrayUInt16: case ArrayUInt32: return " %u";
  case ArrayFloat: case ArrayDouble: return " %g";
  case ArrayInt64: return " %p";
  default: return nullptr;
  }
}
const char *defaultMatrixFormat(int type) {
  switch (type) {
  case ArrayInt8: case ArrayInt16: case ArrayInt32: return "%5d";
  case ArrayUInt8: case ArrayUInt16: case ArrayUInt32: return "%5u";
  case ArrayFloat: case ArrayDouble: return "%11.5g";
  default: return nullptr;
  }
}
} // namespace

void printArray(int type, const void *data, int count, int noNewline, const char *fmt,
                const char *titleFmt, ...) {
  if (titleFmt) {
    va_list ap;
    va_start(ap, titleFmt);
    printFormattedVia(nullptr, titleFmt, ap);
    va_end(ap);
  }
  if (!fmt) fmt = defaultArrayFormat(type);
  if (fmt) {
    char element[32];
    for (int i = 0; i < count; i++) {
      element[0] = '\0';
      printHooks.print("%s", formatArrayElement(type, data, i, fmt, element, nullptr));
    }
  }
  if (!noNewline) printHooks.print("\n");
}

void printMatrix(int type, const void *const *rows, int rowCount, int columnCount, const char *fmt,
                 const char *titleFmt, ...) {
  if (titleFmt) {
    va_list ap;
    va_start(ap, titleFmt);
    printFormattedVia(nullptr, titleFmt, ap);
    va_end(ap);
    printHooks.print("\n");
  }
  if (!fmt) fmt = defaultMatrixFormat(type);
  if (!fmt) return;
  char element[32];
  for (int r = 0; r < rowCount; r++) {
    for (int j = 0; j < columnCount; j++) {
      element[0] = '\0';
      printHooks.print("%s", formatArrayElement(type, rows[r], j, fmt, element, nullptr));
    }
    printHooks.print("\n");
  }
}

// ---------------------------------------------------------------------------------------
// Status hooks of a graphical front end: nothing to show in a terminal.

void showStatusText(const char *) {}
bool showBusyStatus(int, const char *) { return true; }
void clearStatusText() {}
void markPreformattedOutput(int) {}
void closeProgressDisplay() {}
int suspendStatusDisplay() { return 0; }
void resumeStatusDisplay(int) {}
int initConsoleFrontEnd() { return 0; }

// ---------------------------------------------------------------------------------------
// Test seams

void setConsoleDevice(const ConsoleDevice *replacement) {
  device = replacement ? *replacement : standardDevice;
  if (!device.writeScreen) device.writeScreen = standardWriteScreen;
  if (!device.writeError) device.writeError = standardWriteError;
  if (!device.readLine) device.readLine = standardReadLine;
  if (!device.flushScreen) device.flushScreen = standardFlushScreen;
}

void setTerminalFlags(int inputRedirected, int outputRedirected, int errorRedirected) {
  console.inputNotTerminal = inputRedirected != 0;
  console.outputNotTerminal = outputRedirected != 0;
  console.errorNotTerminal = errorRedirected != 0;
}

void resetConsoleWriterState() {
  // The width, the page length, the terminal flags and the device describe the process's
  // terminal and stay; the line being built and its layout go.
  ConsoleState fresh;
  fresh.width = console.width;
  fresh.widthFixed = console.widthFixed;
  fresh.pageLength = console.pageLength;
  fresh.inputNotTerminal = console.inputNotTerminal;
  fresh.outputNotTerminal = console.outputNotTerminal;
  fresh.errorNotTerminal = console.errorNotTerminal;
  fresh.unbuffered = console.unbuffered;
  fresh.lastFlush = console.lastFlush;
  fresh.clockAtCheck = console.clockAtCheck;
  fresh.wallAtCheck = console.wallAtCheck;
  console = fresh;
}
