// Reading lines from the user at the console: through the libtecla line editor when the
// console is a terminal, plain reads otherwise, and what happens when console input has
// run out (an empty line at a live terminal, otherwise the end of the program).
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

struct GetLine;
struct InputStream;

// The console-and-input record: the line editor and the parent recorded at start-up, where
// console lines come from, and the stream commands are read from now.
struct ConsoleInputState {
  GetLine *lineEditor = nullptr;
  pid_t recordedParent = 0;
  FILE *consoleSource = nullptr; // null: standard input
  int consoleTerminalOverride = -1;
  InputStream *currentInput = nullptr;
};
ConsoleInputState &consoleInputState();
// Between tests: the console source, its terminal override and the current input go back to
// their defaults; the line editor and the recorded parent are start-up wiring and stay.
void resetConsoleInputState();

// Reads one line at the prompt into buffer (with its newline when it had one).
// 0 a line; 1 interrupted ("\n" stored); -1 no input (end of input or a read error;
// buffer empty): the caller hands that to handleMissingInput.
int readUserLine(const char *prompt, char *buffer, size_t size, int repeatOnEmpty);
// Console input gave nothing. At a terminal whose parent process is unchanged, and with a
// counter below limit, counts the miss and stores "\n" in buffer (when given); otherwise
// reports error 161 (unless stop-on-error) and ends the program with status 1.
void handleMissingInput(char *buffer, int *counter, int limit);

// The parent process id recorded at start-up: console input ends when it changes.
void recordParentProcess();

// The libtecla line editor for lines of up to 1024 characters with 4096 bytes of history;
// an interrupt aborts the line being read and is not passed on. Null on failure.
GetLine *createLineEditor();
GetLine *deleteLineEditor(GetLine *editor);
GetLine *getLineEditor();
void setLineEditor(GetLine *editor);
// Key bindings, and history with "#" as the comment prefix; 0 success, 1 failure.
int configureLineEditor(GetLine *editor, const char *keyBindingFile);
int loadLineEditorHistory(GetLine *editor, const char *path);
int saveLineEditorHistory(GetLine *editor, const char *path, int maxLines);

// Whether console input comes from a terminal.
bool isConsoleInputTerminal();
// Where console lines are read from: standard input unless replaced (tests, null restores).
// terminal < 0 asks isatty; 0 or 1 forces the answer, for standard output as well.
void setConsoleInputSource(FILE *source, int terminal);
