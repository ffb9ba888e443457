// Lines typed by the user: the libtecla line editor at a terminal, plain reads otherwise,
// echo and logging of what was read, and the end of the program when console input has
// run out for good.
#include "core/console_input.h"

#include "core/console_writer.h"
#include "core/log_file.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/run_state.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <libtecla.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

namespace {
ConsoleInputState consoleInput;

const char kMissingInputText[] =
    "Expected input not found or invalid. If you are not running interactively you should specify the -n "
    "(-Noninteractive) flag at program startup.";

FILE *source() { return consoleInput.consoleSource ? consoleInput.consoleSource : stdin; }

// One byte of console input; EOF at its end or on a read error. A read broken by a signal
// other than the user's interrupt (a window-size change) is simply repeated.
int readConsoleByte() {
  FILE *in = source();
  while (true) {
    int c = std::fgetc(in);
    if (c != EOF) return c;
    if (std::ferror(in) && errno == EINTR && !isInterruptPending()) {
      std::clearerr(in);
      continue;
    }
    return EOF;
  }
}

void logText(const char *text) {
  if (isLogging() && writeLogLine(text) != 0) stopLogging(0);
}

// A source forced to count as a terminal (tests) stands for a whole terminal session.
bool isStandardOutputTerminal() {
  if (consoleInput.consoleTerminalOverride >= 0) return consoleInput.consoleTerminalOverride != 0;
  return isatty(STDOUT_FILENO) != 0;
}

// The user's interrupt ends the read: "\n" stands for the line.
int finishInterrupted(char *buffer) {
  requestBlankLine();
  std::clearerr(source());
  buffer[0] = '\n';
  buffer[1] = '\0';
  return 1;
}

int finishLine(char *buffer) {
  requestBlankLine();
  if (isInterruptPending()) return finishInterrupted(buffer);
  logText(buffer);
  return 0;
}

// Input that is not a terminal: one line of at most size - 1 bytes. The rest of a longer
// line is discarded, so that its tail is never taken for a line (a command) of its own.
int readRedirectedLine(char *buffer, size_t size) {
  size_t n = 0;
  int c = EOF;
  while (n < size - 1 && (c = readConsoleByte()) != EOF) {
    // A NUL byte would end the line's text early and lose what follows it: skipped, as in files.
    if (c == '\0') continue;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  if (n == size - 1 && c != '\n') {
    while ((c = readConsoleByte()) != EOF && c != '\n') {
    }
  }
  if (isInterruptPending()) return 1;
  return n > 0 ? 0 : -1;
}

// The line editor: asks until a line that is not empty comes. The end of input or an
// error gives -1 at once (libtecla returns null for ever then); an aborted line asks again.
int readEditedLine(const char *prompt, char *buffer, size_t size) {
  while (true) {
    char *line = gl_get_line(consoleInput.lineEditor, prompt, nullptr, -1);
    if (!line) {
      if (isInterruptPending()) return 1;
      GlReturnStatus status = gl_return_status(consoleInput.lineEditor);
      if (status == GLR_EOF || status == GLR_ERROR) return -1;
      continue;
    }
    if (line[0] == '\n' || line[0] == '\0') continue;
    size_t n = std::strcspn(line, "\n");
    if (n > size - 2) n = size - 2;
    std::memcpy(buffer, line, n);
    buffer[n] = '\n';
    buffer[n + 1] = '\0';
    clearLastLineBlankFlag();
    logText(prompt);
    return 0;
  }
}

// The line editor cannot lay out a line on a terminal one column wide (it recurses until the
// stack is gone): such a terminal is read plainly. The size is read again for every line.
bool terminalFitsLineEditor() {
  struct winsize size = {};
  return ioctl(fileno(source()), TIOCGWINSZ, &size) != 0 || size.ws_col != 1;
}

// A terminal without the line editor. Returns as readUserLine.
int readTerminalLine(const char *prompt, char *buffer, size_t size, int repeatOnEmpty) {
  while (true) {
    outputPrompt(prompt);
    size_t n = 0;
    bool any = false;
    while (true) {
      if (isInterruptPending()) return 1;
      int c = readConsoleByte();
      if (c == EOF) {
        if (isInterruptPending()) return 1;
        if (!any) return -1;
        break;
      }
      any = true;
      if (c == '\n') {
        buffer[n++] = '\n';
        break;
      }
      if (n >= size - 2) {
        printHooks.print("Line too long.");
        buffer[n++] = '\n';
        while ((c = readConsoleByte()) != EOF && c != '\n') {
        }
        break;
      }
      buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    if (!isStandardOutputTerminal()) writeScreenLine(buffer);
    if (repeatOnEmpty && std::strcmp(buffer, "\n") == 0) {
      logText("\n");
      continue;
    }
    return 0;
  }
}
} // namespace

bool isConsoleInputTerminal() {
  if (consoleInput.consoleTerminalOverride >= 0) return consoleInput.consoleTerminalOverride != 0;
  int fd = fileno(source());
  return fd >= 0 && isatty(fd);
}

void setConsoleInputSource(FILE *in, int terminal) {
  consoleInput.consoleSource = in;
  consoleInput.consoleTerminalOverride = terminal;
}

int readUserLine(const char *prompt, char *buffer, size_t size, int repeatOnEmpty) {
  if (size < 3) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  setPagingLineCount(1);
  printHooks.print("\n");
  int rc;
  if (!isConsoleInputTerminal()) {
    outputPrompt(prompt);
    rc = readRedirectedLine(buffer, size);
    if (rc < 0) {
      buffer[0] = '\0';
      return -1;
    }
    if (rc == 1) return finishInterrupted(buffer);
    writeScreenLine(buffer);
    logText(buffer);
    return 0;
  }
  if (repeatOnEmpty && consoleInput.lineEditor && isStandardOutputTerminal() && !RUNNING_ON_VALGRIND &&
      terminalFitsLineEditor())
    rc = readEditedLine(prompt, buffer, size);
  else
    rc = readTerminalLine(prompt, buffer, size, repeatOnEmpty);
  if (rc < 0) {
    requestBlankLine();
    std::clearerr(source());
    buffer[0] = '\0';
    return -1;
  }
  if (rc == 1) return finishInterrupted(buffer);
  return finishLine(buffer);
}

void recordParentProcess() { consoleInput.recordedParent = getppid(); }

void handleMissingInput(char *buffer, int *counter, int limit) {
  bool parentUnchanged = consoleInput.recordedParent == 0 || getppid() == consoleInput.recordedParent;
  if (parentUnchanged && isConsoleInputTerminal() && counter) {
    if ((*counter)++ < limit) {
      if (buffer) std::strcpy(buffer, "\n");
      return;
    }
  }
  if (!isStopOnError()) {
    printHooks.print(" \n");
    reportErrorText(161, kMissingInputText);
  }
  exitProgramViaHook(1);
}

GetLine *createLineEditor() {
  GetLine *editor = new_GetLine(1024, 4096);
  if (!editor) return nullptr;
  if (gl_trap_signal(editor, SIGINT, GLS_DONT_FORWARD, GLS_ABORT, EINTR) != 0) return del_GetLine(editor);
  // A new terminal size is taken when the next line starts, where a width too small for the
  // editor can still be refused; mid-line, a resize to one column would crash it.
  if (gl_ignore_signal(editor, SIGWINCH) != 0) return del_GetLine(editor);
  return editor;
}

GetLine *deleteLineEditor(GetLine *editor) {
  if (editor) del_GetLine(editor);
  if (editor == consoleInput.lineEditor) consoleInput.lineEditor = nullptr;
  return nullptr;
}

GetLine *getLineEditor() { return consoleInput.lineEditor; }

void setLineEditor(GetLine *editor) { consoleInput.lineEditor = editor; }

int configureLineEditor(GetLine *editor, const char *keyBindingFile) {
  if (!editor) return 1;
  return gl_configure_getline(editor, nullptr, nullptr, keyBindingFile) == 0 ? 0 : 1;
}

int loadLineEditorHistory(GetLine *editor, const char *path) {
  if (!editor) return 1;
  return gl_load_history(editor, path, "#") == 0 ? 0 : 1;
}

int saveLineEditorHistory(GetLine *editor, const char *path, int maxLines) {
  if (!editor) return 1;
  return gl_save_history(editor, path, "#", maxLines) == 0 ? 0 : 1;
}

ConsoleInputState &consoleInputState() { return consoleInput; }

void resetConsoleInputState() {
  consoleInput.consoleSource = nullptr;
  consoleInput.consoleTerminalOverride = -1;
  consoleInput.currentInput = nullptr;
}
