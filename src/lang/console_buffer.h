// The console command buffer: gathers one command from the lines typed at the prompt
// (continuation lines ending in '+', the automatic ';' at a terminal) and hands it to the
// tokenizer one character at a time; also the main and continuation prompts.
#pragma once

int allocateConsoleBuffer();
void installConsoleBufferHooks();
int nextConsoleChar();
void resetConsoleBuffer();
// True when an error dropped the rest of the console command and no line has been read since:
// nothing of the failed command is left to skip, and the next line is a new command.
bool isConsoleCommandDropped();
void stepBackConsoleBuffer();
void selectPrompt(int continuation);
const char *getCurrentPrompt();

// Where console lines come from (the console reader unless replaced, for tests): 0 a line,
// otherwise no line (end of input or an interrupt).
using ConsoleLineSource = int (*)(const char *prompt, char *buffer, int size);
void setConsoleLineSource(ConsoleLineSource source);
void setConsoleIsTerminal(bool on);
