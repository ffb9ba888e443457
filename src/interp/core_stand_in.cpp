// Temporary stand-ins for the core I/O layer; see core_stand_in.h. Behaviour in outline only:
// plain line output without wrapping, the message layout, file streams, the log file copy
// and console lines read through the line editor when the console is a terminal.
#include "interp/core_stand_in.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libtecla.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/run_state.h"
#include "interp/program.h"

namespace standin {

namespace {
int outputWidth = 100;
// While this is set, setOutputWidth returns early, so updateTerminalSize cannot change the width
// either.
bool widthFixed = false;
int indent = 0;
bool blankLineRequested = false;
FILE *logFile = nullptr;
std::string logName;
InputStream *currentInput = nullptr;
GetLine *lineEditor = nullptr;
pid_t parentProcess = 0;
// Kept between calls to writeText, so a line printed in several pieces gets its indent once, at
// its first character.
bool atLineStartOut = true;

// Writes text to the screen and the log: the hanging-indent marks are dropped, and the
// indent is put before every line that starts.
void writeText(const char *text) {
  std::string out;
  for (const char *p = text; *p; p++) {
    if (*p == '\b' || *p == '\v') continue;
    // A newline at the start of a line gets no indent, so blank lines stay empty: with indent 4,
    // "a\n\nb" becomes four blanks and a, an empty line, then four blanks and b.
    if (atLineStartOut && *p != '\n' && indent > 0) out.append(indent, ' ');
    out.push_back(*p);
    atLineStartOut = (*p == '\n');
  }
  std::fputs(out.c_str(), stdout);
  if (logFile) std::fputs(out.c_str(), logFile);
}

void vprint(const char *fmt, va_list ap) {
  // Formatted text is cut at 4095 bytes.
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  writeText(buf);
}

// The formatted message is split at its first tab: the part before it is the message, the part
// after it the explanation, which reportError shows and reportWarning leaves out.
void printNumbered(const char *label, int number, const char *fmt, va_list ap, bool withExplanation) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  char *tab = std::strchr(text, '\t');
  if (tab) *tab = 0;
  char head[64];
  // Number 0 means an unnumbered message: "Error: " where number 102 gives "Error(#102): ".
  if (number)
    std::snprintf(head, sizeof head, "\n%s(#%d): ", label, number);
  else
    std::snprintf(head, sizeof head, "\n%s: ", label);
  writeText(head);
  writeText(text);
  writeText("\n");
  if (tab && withExplanation) {
    // The explanation is set 4 columns in whatever the indent was, and the caller's indent is put
    // back afterwards.
    int old = indent;
    indent = 4;
    writeText(tab + 1);
    writeText("\n");
    indent = old;
  }
}
} // namespace

int myprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint(fmt, ap);
  va_end(ap);
  return 0;
}

// Returns 1 so that a caller can report and fail in one statement; reportWarning returns 0 in the
// same way.
int reportError(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printNumbered("Error", number, fmt, ap, true);
  va_end(ap);
  InputStream *in = currentInput;
  // A file position is added just for input read from a file, not for the console or a memory
  // buffer. Lines are counted from 0, hence the + 1.
  if (in && in->hasSource && in->file && !in->memory && number != 106 && number != 107)
    myprintf("Error occurred while processing line %d of file %s\n", (int)in->line + 1,
             baseName(in->file->path.c_str()).c_str());
  resetConsoleBufferViaHook();
  return 1;
}

int reportWarning(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printNumbered("Warning", number, fmt, ap, false);
  va_end(ap);
  return 0;
}

// Returns the indent before the change. The result stops at 0, so the opposite delta need not
// restore it: from 2, a delta of -5 gives 0, and +5 then gives 5.
int changeIndent(int delta) {
  int old = indent;
  indent = std::max(0, indent + delta);
  return old;
}
void requestBlankLine() { blankLineRequested = true; }
int getOutputWidth() { return outputWidth; }
void setOutputWidth(int columns) {
  if (widthFixed) return;
  // Keeps the width within 100 to 254: a terminal of 80 columns gives 100, one of 300 gives 254.
  outputWidth = columns < 100 ? 100 : columns > 254 ? 254 : columns;
}
void setOutputWidthFixed(bool on) { widthFixed = on; }
bool isOutputWidthFixed() { return widthFixed; }

void updateTerminalSize() {
  struct winsize ws {};
  // Used when standard input is not a terminal or the terminal reports zero columns.
  int cols = 150;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col) cols = ws.ws_col;
  setOutputWidth(cols);
}

void printDashedRule(int dashCount, int leadingBlanks) {
  std::string s(std::min(leadingBlanks, 255), ' ');
  // A negative count draws the longest rule, 255 dashes, and larger counts are cut to it.
  s.append(std::min(dashCount < 0 ? 255 : dashCount, 255), '-');
  s.push_back('\n');
  writeText(s.c_str());
}

// Bypasses writeText, so a prompt gets no indent and does not reach the log. The flush is needed
// because a prompt need not end in a newline.
void outputPrompt(const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void flushLogAndOutputFile() {
  if (logFile) std::fflush(logFile);
}

// Switches stdout to line buffering; false changes nothing. The C library requires this before any
// other operation on the stream.
void setUnbufferedOutput(bool on) {
  if (on) std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// On success the caller owns the new record and gives it back through closeFile; on failure *out
// stays null.
int openFileForReading(const char *path, bool quiet, FileRecord **out) {
  *out = nullptr;
  FILE *fp = std::fopen(path, "rb");
  if (!fp) {
    if (!quiet)
      reportError(102,
                  "Cannot find file \"%s\"\tMake sure the filename has been specified correctly (including "
                  "upper- vs. lower-case on operating systems where case is important in filenames).",
                  path);
    return 1;
  }
  *out = new FileRecord{fp, path};
  return 0;
}

// The record is deleted even when fclose fails, so the pointer is dead after the call whatever it
// returns. Null counts as success.
int closeFile(FileRecord *file) {
  if (!file) return 0;
  int rc = file->fp ? std::fclose(file->fp) : 0;
  delete file;
  return rc != 0;
}

std::string resolvePath(const char *name) {
  if (name[0] == '/') return name;
  if (name[0] == '~') {
    std::string home;
    getHomeDirectory(home);
    return home + (name + 1);
  }
  // A relative name belongs to the folder of the file being read: from /data/run.nex, trees.nex
  // becomes /data/trees.nex. With console or memory input, or a current file without a slash in
  // its path, the name is returned as given.
  InputStream *in = currentInput;
  if (in && in->hasSource && in->file && !in->memory) {
    const std::string &p = in->file->path;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) return p.substr(0, slash + 1) + name;
  }
  return name;
}

std::string displayName(const FileRecord *file) { return file ? file->path : std::string(); }

std::string baseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

namespace {
std::string currentFileName;
}
const char *getDataFileName() { return currentFileName.c_str(); }
void setDataFileName(const char *name) { currentFileName = name ? name : ""; }

// HOME takes precedence; the user's password entry is the fallback. False leaves home unchanged.
bool getHomeDirectory(std::string &home) {
  const char *h = std::getenv("HOME");
  if (!h) {
    struct passwd *pw = getpwuid(getuid());
    if (!pw) return false;
    h = pw->pw_dir;
  }
  home = h;
  return true;
}

int startLogging(const char *name, bool replace, bool append) {
  logFile = std::fopen(name, append ? "a" : "w");
  if (!logFile) {
    myprintf("\nLog file not opened.\n\n");
    return 1;
  }
  logName = name;
  // Printed after logFile is set, so the notice is also written to the log.
  myprintf("\nLogging output to file \"%s\".\n", name);
  return 0;
}

int stopLogging(bool quiet) {
  if (!logFile) return 0;
  // Printed while the log is still open, so the log records its own end.
  if (!quiet) myprintf("\nLogging of output to file \"%s\" discontinued.\n", logName.c_str());
  int rc = std::fclose(logFile);
  logFile = nullptr;
  return rc != 0;
}

bool isLogging() { return logFile != nullptr; }

InputStream *getCurrentInput() { return currentInput; }
void setCurrentInput(InputStream *stream) { currentInput = stream; }
bool isReadingFile() { return currentInput && currentInput->hasSource; }
void setInputHasSource(bool on) {
  if (currentInput) currentInput->hasSource = on;
}
FileRecord *getCurrentInputFile() { return currentInput ? currentInput->file : nullptr; }

// Resets the position and makes the stream current. The file or memory buffer is not touched, so
// the caller sets those fields itself.
void initInputStream(InputStream *stream) {
  stream->hasSource = true;
  stream->atLineStart = true;
  stream->offset = stream->line = stream->bufferPosition = 0;
  currentInput = stream;
}

// Delivers the next character from the console, a memory buffer or a file, or -1 at the end or
// without a stream.
int nextInputChar() {
  InputStream *in = currentInput;
  for (;;) {
    if (!in) return -1;
    // Remembers where this character starts, so that unreadInputChar can return to it. There is
    // room for one position, hence one step back.
    in->charOffset = in->offset;
    in->charLine = in->line;
    int c;
    if (!in->hasSource) {
      if (isStopOnError() && isatty(STDIN_FILENO)) exitProgram(16);
      c = nextConsoleCharViaHook();
      if (c < 0) return -1;
      in->offset++;
    } else if (in->memory) {
      if (in->bufferPosition >= in->bufferLength) return -1;
      // The cast keeps bytes above 127 positive; a negative value would be taken for the end of
      // input.
      c = (unsigned char)in->buffer[in->bufferPosition++];
      in->offset++;
    } else {
      c = in->file && in->file->fp ? std::fgetc(in->file->fp) : -1;
      if (c < 0) return -1;
      // Carriage returns in files are dropped before the offset is counted, so "\r\n" reads as one
      // newline and moves the offset by 1.
      if (c == '\r') continue;
      in->offset++;
      if (c == '\n') {
        in->line++;
        in->atLineStart = true;
      }
    }
    if ((c < 32 && c != '\t' && c != '\n') || c == 127) continue;
    return c;
  }
}

void unreadInputChar(int c) {
  InputStream *in = currentInput;
  if (!in || c < 0) return;
  in->offset = in->charOffset;
  in->line = in->charLine;
  if (!in->hasSource)
    stepBackConsoleBufferViaHook();
  else if (in->memory)
    in->bufferPosition--;
  else if (in->file && in->file->fp)
    std::ungetc(c, in->file->fp);
}

// Returns 0 with a line in buffer, 1 without one. After an interrupt the buffer holds a bare
// newline, so it can still be read as an empty answer.
int readUserLine(const char *prompt, char *buffer, int size, bool repeatOnEmpty) {
  std::fflush(stdout);
  if (!isatty(STDIN_FILENO)) {
    outputPrompt(prompt);
    if (!std::fgets(buffer, size, stdin)) {
      handleMissingInput(nullptr, nullptr, 0);
      buffer[0] = 0;
      return 1;
    }
    // Piped input is not echoed by a terminal, so the answer is written here, to the screen and
    // the log.
    writeText(buffer);
    if (!std::strchr(buffer, '\n')) writeText("\n");
    if (logFile) std::fflush(logFile);
    return 0;
  }
  if (lineEditor && repeatOnEmpty && isatty(STDOUT_FILENO)) {
    for (;;) {
      char *line = gl_get_line(lineEditor, prompt, nullptr, -1);
      if (!line) {
        GlReturnStatus st = gl_return_status(lineEditor);
        if (st == GLR_EOF) {
          handleMissingInput(buffer, nullptr, 0);
          return 1;
        }
        if (isInterruptPending()) {
          std::strcpy(buffer, "\n");
          return 1;
        }
        continue;
      }
      if (!*line) continue;
      std::snprintf(buffer, size, "%s", line);
      // The line editor writes to the terminal itself, so the prompt and answer have to be copied
      // to the log here.
      if (logFile) std::fprintf(logFile, "%s%s", prompt, buffer);
      return 0;
    }
  }
  outputPrompt(prompt);
  if (!std::fgets(buffer, size, stdin)) {
    if (isInterruptPending()) {
      // The end or error flag of stdin stays set after an interrupted read and could make the next
      // read fail.
      std::clearerr(stdin);
      std::strcpy(buffer, "\n");
      return 1;
    }
    handleMissingInput(buffer, nullptr, 0);
    return 1;
  }
  return 0;
}

// With a counter, on a terminal and under the original parent process, missing input is tolerated
// limit times: with limit 3, counts 0, 1 and 2 return a newline and the fourth call goes on to
// exitProgram(1). readUserLine passes no counter, so its calls go straight there.
void handleMissingInput(char *buffer, int *counter, int limit) {
  if (getppid() == parentProcess && isatty(STDIN_FILENO) && counter) {
    bool over = *counter >= limit;
    ++*counter;
    if (!over) {
      if (buffer) std::strcpy(buffer, "\n");
      return;
    }
  }
  if (!isStopOnError()) {
    myprintf(" \n");
    reportError(161, "Expected input not found or invalid. If you are not running interactively you should "
                     "specify the -n (-Noninteractive) flag at program startup.");
  }
  exitProgram(1);
}

void *createLineEditor() {
  lineEditor = new_GetLine(1024, 4096);
  // Ctrl-C makes gl_get_line give up and return null instead of carrying on, which lets
  // readUserLine look for a pending interrupt.
  if (lineEditor) gl_trap_signal(lineEditor, SIGINT, GLS_DONT_FORWARD, GLS_ABORT, EINTR);
  return lineEditor;
}

void *deleteLineEditor(void *editor) {
  if (editor) del_GetLine(static_cast<GetLine *>(editor));
  // Clearing the shared pointer sends readUserLine back to plain fgets instead of a deleted
  // editor. The null result lets the caller overwrite its own pointer.
  if (editor == lineEditor) lineEditor = nullptr;
  return nullptr;
}

void *getLineEditor() { return lineEditor; }
void setParentProcess() { parentProcess = getppid(); }

std::string currentDateTimeText() {
  time_t now = time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", localtime(&now));
  return buf;
}

} // namespace standin
