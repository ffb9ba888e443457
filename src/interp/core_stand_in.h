// Temporary stand-ins for the core I/O layer (console writer, messages, input streams, files,
// paths, log file) while that layer is being written: the same names and behaviour in outline,
// kept in their own namespace so that nothing collides once the real layer is linked in.
// The interpreter no longer uses them; remove this file and its .cpp once nothing includes it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace standin {

// ---- console writer and messages
int myprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int reportError(int number, const char *fmt, ...);
int reportWarning(int number, const char *fmt, ...);
int changeIndent(int delta);
void requestBlankLine();
int getOutputWidth();
void setOutputWidth(int columns);
void setOutputWidthFixed(bool on);
bool isOutputWidthFixed();
void updateTerminalSize();
void printDashedRule(int dashCount, int leadingBlanks);
void outputPrompt(const char *text);
void flushLogAndOutputFile();
void setUnbufferedOutput(bool on);

// ---- files and paths
struct FileRecord {
  FILE *fp = nullptr;
  std::string path;
};
// 0 success, 1 error (reported unless quiet).
int openFileForReading(const char *path, bool quiet, FileRecord **out);
int closeFile(FileRecord *file);
std::string resolvePath(const char *name);  // relative names against the current input's folder
std::string displayName(const FileRecord *file);
std::string baseName(const char *path);
bool getHomeDirectory(std::string &home);
const char *getDataFileName();  // the current file name
void setDataFileName(const char *name);

// ---- log file
int startLogging(const char *name, bool replace, bool append);
int stopLogging(bool quiet);
bool isLogging();

// ---- input streams
struct InputStream {
  FileRecord *file = nullptr;
  const char *buffer = nullptr;
  uint64_t bufferLength = 0;
  InputStream *previous = nullptr;
  uint64_t bufferPosition = 0;
  uint64_t offset = 0;
  uint64_t line = 0;
  uint64_t charOffset = 0, charLine = 0;
  bool hasSource = false;
  bool memory = false;
  bool atLineStart = true;
  int lineEndingKind = 0;
  bool stopAtEnd = false;
  int nestingDepth = 0;
};
InputStream *getCurrentInput();
void setCurrentInput(InputStream *stream);
bool isReadingFile();
void setInputHasSource(bool on);
FileRecord *getCurrentInputFile();
void initInputStream(InputStream *stream);
int nextInputChar();
void unreadInputChar(int c);  // the stream side of ungetChar

// ---- console input
int readUserLine(const char *prompt, char *buffer, int size, bool repeatOnEmpty);
void handleMissingInput(char *buffer, int *counter, int limit);
void *createLineEditor();
void *deleteLineEditor(void *editor);
void *getLineEditor();
void setParentProcess();

// ---- time
std::string currentDateTimeText();

} // namespace standin
