// The console command buffer and the prompts. A command may run over several lines that end
// in '+'; at a terminal a missing ';' is added, so that a typed line runs at once.
#include "lang/console_buffer.h"

#include <cstring>
#include <string>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/console_input.h"
#include "lang/product_names.h"

namespace {

constexpr size_t kMaxCommandLength = 253;
constexpr int kMissingInputLimit = 50;
const char kContinuationPrompt[] = "continuation> ";

// The command language's part of the console-and-input record: the command being read at the
// console, where reading stands in it, the prompt shown for the next line, and whether the
// console counts as a terminal (set once, or by a test; a reset of the buffer keeps it).
struct ConsoleBufferState {
  std::string command;
  size_t position = 0;
  const char *prompt = nullptr;
  int isTerminalOverride = -1;
  bool dropped = false;  // emptied after an error, no line read since
};
ConsoleBufferState consoleBuffer;

// Wiring, set once (or by a test): where lines come from.

int readConsoleLine(const char *prompt, char *buffer, int size) {
  return readUserLine(prompt, buffer, static_cast<size_t>(size), 1);
}
ConsoleLineSource lineSource = readConsoleLine;

bool stdinIsTerminal() {
  if (consoleBuffer.isTerminalOverride >= 0) return consoleBuffer.isTerminalOverride != 0;
  return isConsoleInputTerminal();
}

void trimTrailingBlanks(std::string &s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// Reads lines until a whole command is in the buffer.
void readCommand() {
  for (;;) {
    selectPrompt(0);
    consoleBuffer.command.clear();
    consoleBuffer.position = 0;
    setInterruptPending(0);
    int missing = 0;
    bool restart = false;
    for (;;) {
      char line[256];
      line[0] = 0;
      if (lineSource(getCurrentPrompt(), line, sizeof line) != 0) {
        handleMissingInput(nullptr, &missing, kMissingInputLimit);
        restart = true;
        break;
      }
      if (isInterruptPending()) {
        restart = true;
        break;
      }
      const char *p = line;
      while (*p == ' ' || *p == '\t') p++;
      std::string text = p;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (consoleBuffer.command.size() + text.size() > kMaxCommandLength) {
        printHooks.error(109, "Command too long.");
        consoleBuffer.command.clear();
      } else {
        consoleBuffer.command += text;
      }
      trimTrailingBlanks(consoleBuffer.command);
      if (!consoleBuffer.command.empty() && consoleBuffer.command.back() == '+') {
        consoleBuffer.command.back() = ' ';
        selectPrompt(1);
        continue;
      }
      break;
    }
    if (restart) continue;
    consoleBuffer.dropped = false;
    if (stdinIsTerminal() && (consoleBuffer.command.empty() || consoleBuffer.command.back() != ';')) consoleBuffer.command.push_back(';');
    consoleBuffer.command.push_back('\n');
    consoleBuffer.position = 0;
    return;
  }
}

} // namespace

int allocateConsoleBuffer() {
  consoleBuffer.command.reserve(256);
  consoleBuffer.command.clear();
  consoleBuffer.position = 0;
  consoleBuffer.dropped = false;
  return 0;
}

void installConsoleBufferHooks() {
  setConsoleInputHooks(ConsoleInputHooks{nextConsoleChar, resetConsoleBuffer, stepBackConsoleBuffer});
}

int nextConsoleChar() {
  if (consoleBuffer.position >= consoleBuffer.command.size()) readCommand();
  return static_cast<unsigned char>(consoleBuffer.command[consoleBuffer.position++]);
}

void resetConsoleBuffer() {
  consoleBuffer.command.clear();
  consoleBuffer.position = 0;
  consoleBuffer.dropped = true;
}

bool isConsoleCommandDropped() { return consoleBuffer.dropped && consoleBuffer.position >= consoleBuffer.command.size(); }

void stepBackConsoleBuffer() {
  if (consoleBuffer.position > 0) consoleBuffer.position--;
}

void selectPrompt(int continuation) { consoleBuffer.prompt = continuation == 1 ? kContinuationPrompt : getMainPrompt(); }

const char *getCurrentPrompt() { return consoleBuffer.prompt ? consoleBuffer.prompt : getMainPrompt(); }

void setConsoleLineSource(ConsoleLineSource source) { lineSource = source ? source : readConsoleLine; }
void setConsoleIsTerminal(bool on) { consoleBuffer.isTerminalOverride = on ? 1 : 0; }
