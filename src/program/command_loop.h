// The command loop: reads the current input token by token, dispatches NEXUS blocks to their
// readers and commands to their handlers, and turns failures into the end of the file being
// read (and of every file that executed it). Also the execution of files and command text.
#pragma once

#include <cstddef>

struct FileRecord;

// Command result codes.
enum : int { kCommandDone = 0, kCommandError = 1, kCommandAborted = 2, kCommandCanceled = -1 };

constexpr int kMaxFileNesting = 16;

int runCommandLoop();
// Runs the commands of a file (by path, or an already open record from *openRecord) or of a
// text buffer (path null) as a nested input.
int executeFile(const char *path, const char *text, size_t textLength, FileRecord **openRecord);
int executeCommand();
void reportFileProcessingResult(int result);
const char *getResultWord(int result);

bool setSuppressProcessingLines(bool on);
bool areProcessingLinesSuppressed();
