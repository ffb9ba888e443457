// The NEXUS tokenizer over the current input: comment removal, quoted and plain tokens, the
// small readers of the command syntax, block skipping and the command loop of NEXUS blocks
// whose commands are looked up in a table of their own.
#include "lang/nexus_tokenizer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/console_writer.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "lang/console_buffer.h"
#include "lang/interp_options.h"
#include "lang/option_registry.h"


namespace {

// The tokenizer's own sets. Each character here ends a word and is a token by itself; with '+' and
// '-' in the set, "-5" reads as "-" and then "5". The single quote is absent because readToken
// handles it separately.
const char kDefaultPunctuation[] = "(){}/\\,;:=*\"+-";
// The default set without '+' and '-', so that a signed number such as "-1.5e-3" stays one token.
const char kNumberPunctuation[] = "(){}/\\,;:=*\"";
const char kDefaultWhitespace[] = " \n\t\r";

// Tokenizer state that belongs to one input: open comments, '#' comments and where the
// last token lay.
struct InputTokenState {
  // Serves as a key compared by address and is not followed. Null is a valid key: it stands for
  // having no current input.
  const InputStream *input = nullptr;
  // Brackets opened and not yet closed. It stays above zero after an unclosed comment, and
  // expectSemicolon reads that as "already reported".
  int commentDepth = 0;
  bool hashComments = false;
  TokenPosition position;
};

// The tokenizer's part of the console-and-input record: how tokens are read now, and the
// state of each input on the chain.
struct TokenizerState {
  // These four settings hold for all inputs alike, unlike the '#' comment switch, which each input
  // has for itself.
  bool keepUnderscores = false;
  bool skipComments = true;
  bool echoBangComments = true;
  bool inNexusBlock = false;
  std::vector<InputTokenState> inputStates;
};
TokenizerState tokenizer;

// Finds the state of the current input, adding a fresh one at the first request. The reference
// points into a vector, so it must not be kept across a change of input or a call of
// resetInputTokenState: either can move or erase the element.
InputTokenState &tokenState() {
  const InputStream *in = getCurrentInput();
  // Asked for on every token: the last one found is nearly always the one asked for again.
  if (!tokenizer.inputStates.empty() && tokenizer.inputStates.back().input == in) return tokenizer.inputStates.back();
  for (auto it = tokenizer.inputStates.rbegin(); it != tokenizer.inputStates.rend(); ++it)
    if (it->input == in) return *it;
  InputTokenState fresh;
  fresh.input = in;
  tokenizer.inputStates.push_back(fresh);
  return tokenizer.inputStates.back();
}

// Having no input at all counts as the console. Here a newline ends an open comment or quote,
// since the next line would be a new command.
bool isConsoleInput() {
  const InputStream *in = getCurrentInput();
  return !in || !in->hasSource;
}

// Text read from memory is left out, so readToken's end-of-file message is limited to real files.
bool isFileInput() {
  const InputStream *in = getCurrentInput();
  return in && in->hasSource && !in->memory;
}

uint64_t currentOffset() {
  const InputStream *in = getCurrentInput();
  return in ? static_cast<uint64_t>(in->offset) : 0;
}
uint64_t currentLine() {
  const InputStream *in = getCurrentInput();
  return in ? static_cast<uint64_t>(in->line) : 0;
}

void setAtLineStart(bool on) {
  if (InputStream *in = getCurrentInput()) in->atLineStart = on;
}
bool atLineStart() {
  const InputStream *in = getCurrentInput();
  return in && in->atLineStart;
}

int readCharRaw() { return nextInputChar(); }

// Called just after the token's first character was read: charPosition is where that character
// lies, while the stream's offset is already past it.
void recordTokenStart() {
  InputTokenState &st = tokenState();
  const InputStream *in = getCurrentInput();
  st.position.startOffset = in ? static_cast<uint64_t>(in->charPosition.offset) : 0;
  st.position.startLine = currentLine();
}
// Called once any look-ahead character has been put back, so the end lies just past the token. For
// "ab;" at offset 0 the ';' is read and returned, which gives start 0 and end 2.
void recordTokenEnd() {
  InputTokenState &st = tokenState();
  st.position.endOffset = currentOffset();
  st.position.endLine = currentLine();
}

// Collects the text of an echoed "[!" comment into output lines.
struct EchoLine {
  std::string text;
  // A line goes out as soon as it reaches the width, and what is over starts the next one. With 98
  // characters held and a width of 100, a tab makes 102: 100 are printed and 2 blanks remain.
  void add(int c) {
    if (c == '\t') {
      text.append(4, ' ');
    } else {
      text.push_back(static_cast<char>(c));
    }
    // The console writer never works below 100 columns, even before the width is set.
    size_t width = static_cast<size_t>(std::max(getOutputWidth(), 100));
    while (text.size() >= width) {
      printHooks.print("%s\n", text.substr(0, width).c_str());
      text.erase(0, width);
    }
  }
  // Prints even when nothing is held, so blank lines inside an echoed comment are kept.
  void flush() {
    printHooks.print("%s\n", text.c_str());
    text.clear();
  }
};

// Reads to the "]" that closes the comment just opened. Nested comments are counted rather
// than read by recursion, so that no depth of brackets can exhaust the stack; only the text
// of the outer comment is echoed.
int readCommentBody(bool echo, EchoLine *line) {
  // The opening '[' has been consumed by the caller, so it is counted before anything is read.
  InputTokenState &st = tokenState();
  st.commentDepth++;
  // Counts the brackets opened within this call, apart from the input's depth. In "[a[b]c]" the
  // first ']' takes it from 1 to 0 and reading goes on; the second finds 0 and ends the comment.
  // The echoed text is "ac".
  long nested = 0;
  for (;;) {
    int c = readCharRaw();
    // The depth is deliberately not lowered on this path; later checks see it above zero and do
    // not report the same comment twice.
    if (c < 0 || (c == '\n' && isConsoleInput())) {
      printHooks.error(110, "Comment not terminated.\tEach opening '[' character must be matched by a closing ']' character.");
      return -1;
    }
    if (c == '[') {
      st.commentDepth++;
      nested++;
      continue;
    }
    if (c == ']') {
      st.commentDepth--;
      if (nested-- > 0) continue;
      if (echo) line->flush();
      return 0;
    }
    if (echo && nested == 0) {
      if (c == '\n')
        line->flush();
      else
        line->add(c);
    }
  }
}

} // namespace

// Restores the reading settings but keeps the per-input states, so '#' comments and token
// positions survive. resetTokenizerState clears those too.
void initTokenizer() {
  tokenizer.keepUnderscores = false;
  tokenizer.skipComments = true;
  tokenizer.echoBangComments = true;
  tokenizer.inNexusBlock = false;
}

void resetTokenizerState() { tokenizer = TokenizerState{}; }

const char *getTokenPunctuation() { return kDefaultPunctuation; }
const char *getNumberPunctuation() { return kNumberPunctuation; }
const char *getWhitespaceChars() { return kDefaultWhitespace; }

// Returns the previous setting, as the other setters of switches do, so that a caller can change
// it for one read and put it back.
int setKeepUnderscores(int keep) {
  bool old = tokenizer.keepUnderscores;
  tokenizer.keepUnderscores = keep != 0;
  return old;
}
bool getKeepUnderscores() { return tokenizer.keepUnderscores; }
bool setSkipComments(bool on) {
  bool old = tokenizer.skipComments;
  tokenizer.skipComments = on;
  return old;
}
bool setEchoBangComments(bool on) {
  bool old = tokenizer.echoBangComments;
  tokenizer.echoBangComments = on;
  return old;
}
bool isInNexusBlock() { return tokenizer.inNexusBlock; }
bool setInNexusBlock(bool on) {
  bool old = tokenizer.inNexusBlock;
  tokenizer.inNexusBlock = on;
  return old;
}

int getCommentDepth() { return tokenState().commentDepth; }
void setCommentDepth(int depth) { tokenState().commentDepth = depth; }
// Acts on the current input alone; another input on the chain keeps its own setting.
bool setHashComments(bool on) {
  InputTokenState &st = tokenState();
  bool old = st.hashComments;
  st.hashComments = on;
  return old;
}

// A new input at an address used before starts with a clean state.
void resetInputTokenState() {
  const InputStream *in = getCurrentInput();
  for (auto &st : tokenizer.inputStates)
    if (st.input == in) {
      st = InputTokenState();
      st.input = in;
    }
  // Drop states of inputs that are no longer on the chain.
  std::vector<const InputStream *> chain;
  // Inputs below the current one are still waiting to be resumed, so their states must survive;
  // the walk along previous collects them.
  for (const InputStream *p = in; p; p = p->previous) chain.push_back(p);
  std::erase_if(tokenizer.inputStates, [&](const InputTokenState &st) {
    for (const InputStream *p : chain)
      if (p == st.input) return false;
    return true;
  });
}

// Gives the start and end of the last token together with the place where reading now stands.
void saveTokenPosition(TokenPosition *position) {
  InputTokenState &st = tokenState();
  *position = st.position;
  position->offset = currentOffset();
  position->line = currentLine();
}
// Brings back the start and end of the token but keeps the present reading place. It does not move
// the input: rereading needs restoreInputStream.
void restoreTokenPosition(const TokenPosition *position) {
  InputTokenState &st = tokenState();
  uint64_t offset = currentOffset(), line = currentLine();
  st.position = *position;
  st.position.offset = offset;
  st.position.line = line;
}
uint64_t getLastTokenLine() { return tokenState().position.startLine; }

// Expects the '[' to have been read. Returns 0 past the matching ']' and nonzero when the comment
// is not closed. A '!' is looked for just when no comment is open yet, so a nested one starts no
// echo.
int readComment() {
  InputTokenState &st = tokenState();
  bool echo = false;
  EchoLine line;
  if (st.commentDepth == 0) {
    int c = readCharRaw();
    if (c == '!' && tokenizer.echoBangComments) {
      echo = true;
    } else if (c >= 0) {
      // The character belongs to the comment's body and must be seen there: in "[]" it is the
      // closing bracket itself.
      ungetChar(c);
    }
  }
  return readCommentBody(echo, &line);
}

// Returns the newline rather than swallowing it, so that a '#' line looks to the caller like an
// empty one and the next line is again known to be at its start.
int skipRestOfLine() {
  for (;;) {
    int c = readCharRaw();
    if (c < 0) return -1;
    if (c == '\n') return c;
  }
}

// Returns a character, -1 at the end of input, or -2 for an unclosed comment that has been
// reported. A comment leaves nothing in its place, not even a blank: "ab[x]cd" reads as the one
// word "abcd".
int nextCharSkippingComments() {
  if (!tokenizer.skipComments) return readCharRaw();
  for (;;) {
    // Taken before the read, because the flag describes the character about to come.
    bool lineStart = atLineStart();
    int c = readCharRaw();
    if (c == '[') {
      // The bracket's place is noted before the body is read. If the comment never closes, it
      // becomes the start of the last token, so getLastTokenLine gives the line of the '[' and not
      // the line where the input ran out.
      const InputStream *in = getCurrentInput();
      uint64_t bracketOffset = in ? static_cast<uint64_t>(in->charPosition.offset) : 0;
      uint64_t bracketLine = in ? static_cast<uint64_t>(in->charPosition.line) : 0;
      if (readComment() != 0) {
        InputTokenState &st = tokenState();
        st.position.startOffset = bracketOffset;
        st.position.startLine = bracketLine;
        return -2;
      }
      continue;
    }
    if (c == '#' && lineStart && tokenState().hashComments) return skipRestOfLine();
    return c;
  }
}

// The sets are a few characters long: a plain loop beats a library call on every byte read.
static inline bool isIn(int c, const char *set) {
  // Turns away the negative end and error codes, so callers may test a character before checking
  // it for failure.
  if (c <= 0 || c >= 256) return false;
  for (; *set; set++)
    if (static_cast<unsigned char>(*set) == c) return true;
  return false;
}

// The next non-blank character; beganLine, when given, tells whether it opened its line.
static int nextNonBlank(const char *whitespace, bool *beganLine) {
  // Null selects the default blanks, here and in the functions that pass their set on.
  if (!whitespace) whitespace = kDefaultWhitespace;
  for (;;) {
    if (beganLine) *beganLine = atLineStart();
    int c = nextCharSkippingComments();
    if (c < 0) return c;
    // A newline marks the next character as opening a line, and the first non-blank takes the mark
    // away. If the caller's set does not hold '\n', the newline is itself the result and the mark
    // is cleared again at once.
    if (c == '\n') setAtLineStart(true);
    if (!isIn(c, whitespace)) {
      setAtLineStart(false);
      return c;
    }
  }
}

int nextNonBlankChar(const char *whitespace) { return nextNonBlank(whitespace, nullptr); }

// The character is put back for the next read, but blanks and comments before it are gone.
int peekNonBlankChar(const char *whitespace) {
  int c = nextNonBlankChar(whitespace);
  if (c >= 0) ungetChar(c);
  return c;
}

// Skips ordinary comments but stops before one that opens with "[&", when reading a file or
// memory, so that readBracketCommands can still find it. Returns the next character unread, -1 at
// the end, or -2 for an unclosed comment.
int peekPastPlainComments() {
  for (;;) {
    InputStream *in = getCurrentInput();
    InputStream before;
    // Telling "[&" from "[" takes two characters, and ungetChar can return just one. The whole
    // stream is therefore saved on each round, which leaves comments already passed behind.
    if (in) saveInputStream(&before);
    bool oldSkip = setSkipComments(false);
    bool beganLine = false;
    int c = nextNonBlank(nullptr, &beganLine);
    int next = c == '[' ? readCharRaw() : -1;
    setSkipComments(oldSkip);
    // With comment skipping off the '#' lines are not passed over by the read itself.
    if (c == '#' && beganLine && tokenState().hashComments) {
      if (skipRestOfLine() < 0) return -1;
      // The line's newline has been consumed here and nextNonBlank cleared the flag at the '#', so
      // the mark is set again by hand; otherwise a second '#' line would not be recognized.
      setAtLineStart(true);
      continue;
    }
    if (c != '[') {
      if (c >= 0) ungetChar(c);
      return c;
    }
    if (next == '&' && in && (in->memory || in->file)) {
      restoreInputStream(in, &before);
      return c;
    }
    // Needed for "[]" and "[!": readComment must see the character after the bracket itself.
    if (next >= 0) ungetChar(next);
    if (readComment() != 0) return -2;
  }
}

// Reads one character as a token and records its place. The two variants below differ in what they
// pass over: the next one returns blanks, and the raw one also returns the brackets and text of
// comments.
int nextCharToken(const char *whitespace) {
  int c = nextNonBlankChar(whitespace);
  if (c >= 0) {
    recordTokenStart();
    recordTokenEnd();
  }
  return c;
}

int nextCharTokenNoBlankSkip() {
  int c = nextCharSkippingComments();
  if (c >= 0) {
    recordTokenStart();
    recordTokenEnd();
  }
  return c;
}

int nextRawCharToken() {
  int c = readCharRaw();
  if (c >= 0) {
    recordTokenStart();
    recordTokenEnd();
  }
  return c;
}

// Works on characters, not tokens, so a target inside quotes counts as found. A blank target would
// never match, because blanks are passed over.
int skipPastChar(int target) {
  for (;;) {
    int c = nextNonBlankChar(nullptr);
    if (c < 0) return c;
    if (c == target) return c;
  }
}

// Returns 1 when a blank follows and 0 otherwise, the reverse of expectSemicolon. The blank is put
// back; an offending character stays consumed. The end of input gives 0 without a message here.
int expectWhitespace() {
  int c = nextCharSkippingComments();
  if (c < 0) return 0;
  if (isIn(c, kDefaultWhitespace)) {
    ungetChar(c);
    return 1;
  }
  if (c == ';')
    printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).");
  else
    printHooks.error(121, "Expecting whitespace (space, tab, or end-of-line), found '%c'.\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).", c);
  return 0;
}

// Undoes the last read. charPosition remembers a single position, so two calls in a row would step
// the source back twice but the offset once. The source and the counters must move together, or
// recorded token positions drift.
void ungetChar(int c) {
  InputStream *in = getCurrentInput();
  if (!in || c < 0) return;
  in->offset = in->charPosition.offset;
  in->line = in->charPosition.line;
  if (!in->hasSource) {
    stepBackConsoleBufferViaHook();
  } else if (in->memory) {
    if (in->bufferPosition > 0) in->bufferPosition--;
  } else if (in->file && in->file->stream) {
    std::ungetc(c, in->file->stream);
  }
}

// Reads a punctuation character, a quoted text or a plain word into buffer. What ends a word is
// put back, so the next read sees it. Null sets mean the defaults. With endOfInputAllowed the
// missing token is not reported, which lets callers give their own message.
int readToken(char *buffer, int size, const char *whitespace, const char *punctuation,
              TokenValidator validator, int endOfInputAllowed) {
  if (!whitespace) whitespace = kDefaultWhitespace;
  if (!punctuation) punctuation = kDefaultPunctuation;
  if (size) buffer[0] = 0;
  int c = nextNonBlankChar(whitespace);
  if (c < 0) {
    // An unclosed comment arrives as -2 and has had its message, so it ends the read quietly.
    if (c == -1 && isFileInput() && !endOfInputAllowed && getCommentDepth() == 0)
      printHooks.error(115, "Unexpected end-of-file was encountered.\tCheck for an incomplete command (including missing semicolon), unclosed comment, or other formatting problems.");
    return kTokenEndOfInput;
  }
  recordTokenStart();
  int n = 0;
  auto put = [&](int ch) {
    // Text beyond size - 1 characters is dropped, but reading goes on to the token's end, so the
    // input is left at the same place whatever the buffer's size.
    if (n + 1 < size) buffer[n++] = static_cast<char>(ch);
  };
  int result = kTokenPlain;
  if (isIn(c, punctuation)) {
    put(c);
  } else if (c == '\'') {
    result = kTokenQuoted;
    for (;;) {
      // Inside quotes characters are read raw: brackets and '#' are plain text, underscores stay,
      // and in a file a newline becomes part of the token.
      int q = readCharRaw();
      if (q < 0 || (q == '\n' && isConsoleInput())) {
        if (size) buffer[n] = 0;
        printHooks.error(111, "Unterminated quote.\tMake sure quotes are balanced.");
        return kTokenUnterminatedQuote;
      }
      if (q == '\'') {
        // A doubled quote stands for one: 'it''s' gives it's. Any other character after a quote
        // belongs to the next token and is returned.
        int next = readCharRaw();
        if (next == '\'') {
          put('\'');
          continue;
        }
        if (next >= 0) ungetChar(next);
        break;
      }
      put(q);
    }
  } else {
    for (;;) {
      // By default "Homo_sapiens" is stored as "Homo sapiens", so it equals the quoted form of the
      // name.
      put(c == '_' && !tokenizer.keepUnderscores ? ' ' : c);
      c = nextCharSkippingComments();
      // A comment left open inside the word (reported already) fails the word, as one before
      // it does: at the console it ends with the line, and the command must not run on.
      if (c == -2) {
        if (size) buffer[0] = 0;
        return kTokenEndOfInput;
      }
      // The plain end of input closes the word normally; a last word without a newline is still
      // returned.
      if (c < 0) break;
      if (isIn(c, whitespace) || isIn(c, punctuation) || c == '\'') {
        ungetChar(c);
        break;
      }
    }
  }
  if (size) buffer[n] = 0;
  recordTokenEnd();
  // Trailing blanks go, including those made from underscores: "ab_" gives "ab". The first
  // character always stays, so a lone "_" yields one blank and not an empty token.
  if (n > 1)
    while (n > 1 && (buffer[n - 1] == ' ' || buffer[n - 1] == '\t')) buffer[--n] = 0;
  if (validator && !validator(buffer, result == kTokenQuoted)) return kTokenRejected;
  return result;
}

int readNextToken(char *buffer, size_t size) {
  return readToken(buffer, static_cast<int>(size), nullptr, nullptr, nullptr, false);
}

int readFileNameToken(char *buffer, size_t size) {
  // A path must come through unchanged: underscores are kept, and with ';' as the sole punctuation
  // a name such as data/run-1.nex is one token.
  int old = setKeepUnderscores(1);
  int rc = readToken(buffer, static_cast<int>(size), nullptr, ";", nullptr, true);
  setKeepUnderscores(old);
  if (rc < 0) return 1;
  bool terminator = rc == kTokenPlain && isSemicolonToken(buffer);
  if (terminator) ungetChar(';');  // the command's terminator, left to end it
  // An empty quoted name is no name either: opened, it would name the input file's folder.
  if (terminator || !buffer[0]) {
    buffer[0] = 0;
    printHooks.error(129, "No file name was specified.\tThe current command was expecting specification of a file name, but none was found.");
    return 1;
  }
  return 0;
}

// Returns 1 without a message of its own for a bad number; the caller words the error. With '-'
// left out of the punctuation, "-0.5" is one token.
int readRealToken(char *buffer, size_t size, double *value) {
  int rc = readToken(buffer, static_cast<int>(size), nullptr, "(){}/\\,;:=*\"+", nullptr, false);
  if (rc < 0) return 1;
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(buffer, &end);
  // The whole token has to be a number: "1.5x" fails because text is left over. A result outside
  // the range of a double fails too, and value then receives the largest double.
  if (end == buffer || *end || errno == ERANGE) {
    *value = 1.7976931348623157e308;
    return 1;
  }
  *value = v;
  return 0;
}

// Accepts digits alone: no sign, no blanks, no empty text. On failure value is left untouched.
static bool parseUnsigned(const char *text, uint64_t limit, uint64_t *value) {
  if (!*text) return false;
  uint64_t v = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so v is at most limit before the next multiplication; with the
    // 32-bit limits used here the 64-bit sum cannot overflow. "4294967296" against 4294967295
    // fails at its last digit.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

// The default punctuation splits off a sign, so "-1" arrives as "-" and is refused.
int readUnsignedToken(char *buffer, size_t size, uint32_t *value) {
  if (readNextToken(buffer, size) < 0) return 1;
  uint64_t v;
  if (!parseUnsigned(buffer, 4294967295u, &v)) return printHooks.error(108, "Invalid integer value: %s", buffer);
  *value = static_cast<uint32_t>(v);
  return 0;
}

// One leading sign is stepped over and the rest checked as a magnitude up to 2147483647, so the
// negation cannot overflow; -2147483648 is refused, as is a sign alone.
int readIntegerToken(char *buffer, size_t size, int32_t *value) {
  if (readToken(buffer, static_cast<int>(size), nullptr, kNumberPunctuation, nullptr, false) < 0) return 1;
  const char *digits = buffer + (buffer[0] == '-' || buffer[0] == '+');
  uint64_t v;
  if (!parseUnsigned(digits, 2147483647u, &v)) return printHooks.error(108, "Invalid integer value: %s", buffer);
  *value = buffer[0] == '-' ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
  return 0;
}

// Returns how many numbers were stored, or -1 after an error. The closing ';' is consumed in
// either successful case: for a count of 3, "1 2;" returns 2 when a short list is allowed, and "1
// 2 3;" returns 3.
int readRealList(double *values, int count, bool allowNegative, bool semicolonIsError) {
  char token[32];
  for (int i = 0; i < count; i++) {
    if (readToken(token, sizeof token, nullptr, kNumberPunctuation, nullptr, false) < 0) return -1;
    if (isSemicolonToken(token)) {
      if (semicolonIsError) {
        printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).");
        return -1;
      }
      return i;
    }
    char *end = nullptr;
    double v = std::strtod(token, &end);
    if (end == token || *end) {
      printHooks.error(125, "\"%s\" is not a valid number.", token);
      return -1;
    }
    if (v < 0 && !allowNegative) {
      printHooks.error(126, "Negative numbers are not allowed in this context (\"%s\").", token);
      return -1;
    }
    values[i] = v;
  }
  return expectSemicolon() ? -1 : count;
}

// Follows the same rules as readRealList, one character per item. Blanks between items do not
// matter, so "A C G;" and "ACG;" store the same. The buffer gets no terminating zero.
int readCharList(char *buffer, int count, const char *allowed, bool semicolonIsError) {
  for (int i = 0; i < count; i++) {
    int c = nextNonBlankChar(nullptr);
    if (c < 0) return -1;
    if (c == ';') {
      if (semicolonIsError) {
        printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).");
        return -1;
      }
      return i;
    }
    if (!isIn(c, allowed)) {
      printHooks.error(124, "'%c' is not a valid character in this context.", c);
      return -1;
    }
    buffer[i] = static_cast<char>(c);
  }
  return expectSemicolon() ? -1 : count;
}

int readDelimitedToken(char *buffer, size_t size, const char delimiters[2]) {
  int c = nextNonBlankChar(nullptr);
  if (c != delimiters[0]) {
    if (delimiters[0] == '"')
      printHooks.error(0, "Expecting option to be embedded within %s; instead found '%c'.", "double quotes (\")", c);
    else if (delimiters[0] == '\'')
      printHooks.error(0, "Expecting option to be embedded within %s; instead found '%c'.", "single quotes (')", c);
    else
      printHooks.error(0, "Expecting option to be delimited by '%c' and '%c'; instead found '%c'.", delimiters[0], delimiters[1], c);
    return 1;
  }
  // An empty value ends here: readToken would skip the closing delimiter as a separator and
  // run on to the next one, through the commands that follow.
  int first = nextCharSkippingComments();
  if (first == delimiters[1]) {
    if (size) buffer[0] = 0;
    return 0;
  }
  if (first >= 0) ungetChar(first);
  // The closing delimiter is given as the only whitespace and there is no punctuation, so blanks,
  // commas and the like inside the value are kept. readToken puts the delimiter back, and the read
  // after it must find it there.
  char closing[2] = {delimiters[1], 0};
  if (readToken(buffer, static_cast<int>(size), closing, "", nullptr, false) < 0) return 1;
  int d = nextNonBlankChar(nullptr);
  if (d != delimiters[1]) return printHooks.error(122, "Expecting '%c', found '%c'.", delimiters[1], d);
  return 0;
}

// Reads the optional step after a range: "\3" gives 3, and without a backslash the step is 1 and
// the character is put back. Returns -1 when no valid number follows the backslash.
int readRangeStep() {
  int c = nextNonBlankChar(nullptr);
  if (c != '\\') {
    if (c >= 0) ungetChar(c);
    return 1;
  }
  char token[11];
  if (readNextToken(token, sizeof token) < 0) return -1;
  uint64_t v;
  if (!parseUnsigned(token, 2147483647u, &v)) return -1;
  return static_cast<int>(v);
}

int expectSemicolon() {
  char token[16];
  // The end of input is allowed here so that the message below is the one reported.
  int rc = readToken(token, sizeof token, nullptr, nullptr, nullptr, true);
  if (rc >= 0 && isSemicolonToken(token)) return 0;
  // The unclosed comment was reported when it was read; a second message would hide the cause.
  if (rc == kTokenEndOfInput && getCommentDepth() > 0) return 1;
  return printHooks.error(119, "Expecting semicolon (;), found \"%s\".\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct, ensure that tokens containing spaces or special characters are quoted, etc.).",
                          rc == kTokenEndOfInput ? "end-of-file" : token);
}

// Returns 0 when the token is "=". At the end of input it returns 1 without adding a message.
int expectEqualSign() {
  char token[16];
  int rc = readToken(token, sizeof token, nullptr, nullptr, nullptr, true);
  if (rc == kTokenEndOfInput) return 1;
  if (rc >= 0 && std::strcmp(token, "=") == 0) return 0;
  return printHooks.error(120, "Expecting equal sign (=), found \"%s\".\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).", token);
}

void skipToken() {
  char token[32];
  readToken(token, sizeof token, nullptr, nullptr, nullptr, true);
}

// Returns 1 once the target has been consumed and 0 at the end of input. Quoted text is read as a
// whole, so the ';' in 'a;b' does not stop the skip. An unterminated quote does not stop it
// either; reading simply goes on.
int skipPastToken(const char *target, const char *whitespace, const char *punctuation) {
  char token[64];
  for (;;) {
    int rc = readToken(token, sizeof token, whitespace, punctuation, nullptr, true);
    if (rc == kTokenEndOfInput) return 0;
    if (rc >= 0 && strcasecmp(token, target) == 0) return 1;
  }
}

// At the console an error drops the rest of the command: a skip after it must not read the
// next line, which is a new command.
static bool nothingLeftToSkip() { return !isReadingFile() && isConsoleCommandDropped(); }

int skipToSemicolon() {
  if (nothingLeftToSkip()) return 0;
  if (skipPastToken(";", nullptr, nullptr)) return 0;
  return printHooks.error(113, "End-of-file encountered while skipping for '%s'.\tThis error is sometimes caused by an unclosed comment or other formatting problems.",
                          "semicolon (';')");
}

// Always returns 1, so that a command can end with its result as the error code. From the console
// nothing is skipped.
int skipCommandAfterError() {
  if (isReadingFile()) skipToSemicolon();
  return 1;
}

int skipBlock() {
  if (nothingLeftToSkip()) return 0;
  // Text in a skipped block should not reach the output, so "[!" comments are passed silently; the
  // old setting is put back on both ways out of the loop.
  bool oldEcho = setEchoBangComments(false);
  char token[32];
  int result = 1;
  for (;;) {
    // With ';' as the only punctuation, "x-end" stays one word. The default set would split it and
    // take the "end" for the block's last command. A quoted 'end' is not accepted either. The ';'
    // after End is left unread.
    int rc = readToken(token, sizeof token, nullptr, ";", nullptr, true);
    if (rc == kTokenEndOfInput) break;
    if (rc == kTokenPlain && isEndCommand(token)) {
      result = 0;
      break;
    }
  }
  setEchoBangComments(oldEcho);
  if (result) reportMissingEnd();
  return result;
}

int reportMissingEnd() {
  return printHooks.error(116, "Missing 'End'\tEnd-of-file was reached while a Nexus block was still being processed.  If the \"End;\" seems to be present, look for incomplete commands or other formatting problems further up in the file.");
}

bool isSemicolonToken(const char *token) { return token[0] == ';' && token[1] == 0; }

// Accepts "end" and any longer beginning of "endblock", in either case: "endb" and "ENDBLOCK"
// match, while "ending" does not.
bool isEndCommand(const char *token) {
  if (strcasecmp(token, "end") == 0) return true;
  size_t n = std::strlen(token);
  return n >= 3 && n <= 8 && strncasecmp(token, "endblock", n) == 0;
}

// A quoted name may hold anything. For a plain one the first forbidden character is reported and
// the name refused.
int isValidNameToken(const char *token, int quoted) {
  if (quoted) return 1;
  for (const char *p = token; *p; p++) {
    if (!std::strchr("\"'()[],;=:-", *p)) continue;
    if (*p == ';')
      printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).");
    else
      printHooks.error(123, "Invalid character in name: %c", *p);
    return 0;
  }
  return 1;
}

// Returns 1 for tokens, 0 for no tokens, the default when neither bit is set, and -1 after an
// error when both are.
int chooseTokensOrNoTokens(uint32_t flags, uint32_t tokensBit, uint32_t noTokensBit, int defaultValue) {
  bool tokens = flags & tokensBit, noTokens = flags & noTokensBit;
  if (tokens && noTokens) {
    printHooks.error(127, "TOKENS and NOTOKENS cannot both be specified.");
    return -1;
  }
  return tokens ? 1 : noTokens ? 0 : defaultValue;
}

// The first choice gives 0 here and the second 1, the other way round from chooseTokensOrNoTokens.
int chooseStandardOrVector(uint32_t flags, uint32_t standardBit, uint32_t vectorBit, int defaultValue) {
  bool standard = flags & standardBit, vector = flags & vectorBit;
  if (standard && vector) {
    printHooks.error(128, "STANDARD and VECTOR cannot both be specified.");
    return -1;
  }
  return standard ? 0 : vector ? 1 : defaultValue;
}

// Handles a run of comments, calling the table's handler for those of the form "[&keyword". Stops
// at the first other character, which is put back. Returns 0, or -2 when a handler fails or a
// comment is not closed.
int readBracketCommands(const BracketCommand *table, int count) {
  // Skipping must be off, or the brackets would vanish before they could be examined.
  bool oldSkip = setSkipComments(false);
  int result = 0;
  for (;;) {
    int c = nextNonBlankChar(nullptr);
    if (c != '[') {
      if (c >= 0) ungetChar(c);
      break;
    }
    recordTokenStart();
    TokenPosition bracket;
    saveTokenPosition(&bracket);
    int next = readCharRaw();
    if (next == '&') {
      char keyword[16];
      // As punctuation the ']' ends the keyword and is put back: for "[&R]" the keyword is "R",
      // and readComment then finds the bracket. A handler must likewise leave the comment's
      // closing ']' unread.
      if (readToken(keyword, sizeof keyword, nullptr, "]", nullptr, false) < 0) {
        result = -2;
        break;
      }
      for (int i = 0; i < count; i++) {
        if (strcasecmp(keyword, table[i].keyword) != 0) continue;
        if (table[i].handler(table[i].argument) != 0) result = -2;
        break;
      }
      if (result) break;
    } else if (next >= 0) {
      ungetChar(next);
    }
    // Passes over whatever the handler did not read, and the whole text of plain comments and
    // unknown keywords.
    if (readComment() != 0) {
      // Makes the opening bracket the last token's place again, since the keyword may have moved
      // it.
      restoreTokenPosition(&bracket);
      result = -2;
      break;
    }
  }
  setSkipComments(oldSkip);
  return result;
}

// Returns 0 at End, 1 when no further token can be read or a skip fails, 2 after an interrupt, and
// otherwise the nonzero result of a handler or of the error report. The ';' after End is left for
// the caller.
static int runBlockCommandLoop(const char *blockName, const BlockCommand *table, int count) {
  setSkipComments(true);
  setEchoBangComments(true);
  setInNexusBlock(true);
  int result = 0;
  char token[32];
  for (;;) {
    if (readNextToken(token, sizeof token) < 0) {
      result = 1;
      break;
    }
    // Passes empty commands, and also a ';' that a handler has left unread.
    if (isSemicolonToken(token)) continue;
    if (isEndCommand(token)) break;
    const BlockCommand *found = nullptr;
    for (int i = 0; i < count && !found; i++)
      if (strcasecmp(token, table[i].name) == 0) found = &table[i];
    if (found) {
      result = found->handler();
      if (result) break;
      // Looked at between commands, after a handler has succeeded, so a handler's own failure code
      // takes precedence over the interrupt.
      if (isInterruptPending()) {
        result = 2;
        break;
      }
      continue;
    }
    static const char kUnknown[] =
        "Unrecognized command in %s block: \"%s\".\tIf the command is valid for the current block and it is spelled correctly, look for problems earlier in the file, such as an unterminated block (missing 'End;').";
    // With errorStop an unknown command ends the block; otherwise it is a warning, and reading
    // resumes after its ';'.
    if (interpOptions.errorStop) {
      result = printHooks.error(112, kUnknown, blockName, token);
      break;
    }
    printHooks.warning(112, kUnknown, blockName, token);
    if (skipToSemicolon()) {
      result = 1;
      break;
    }
  }
  // Fixed values are set on leaving, not those found on entry, so a caller that had other settings
  // must set them again.
  setInNexusBlock(false);
  setSkipComments(true);
  setEchoBangComments(true);
  return result;
}

int processBlockCommands(const char *blockName, const BlockCommand *table, int count) {
  return runBlockCommandLoop(blockName, table, count);
}

// Option hook: reads the new value through the descriptor and applies it to the input being read
// at that moment.
int onHashCommentsOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) setHashComments(*static_cast<uint8_t *>(option->variable) != 0);
  return 0;
}

// Unlike the '#' switch, this one holds for all inputs. A value of 0 turns underscores into
// blanks.
int onUnderscoresOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) setKeepUnderscores(*static_cast<uint8_t *>(option->variable));
  return 0;
}
