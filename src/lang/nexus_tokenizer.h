// The NEXUS tokenizer: turns the characters of the current input into tokens (punctuation,
// quoted strings, words with underscores read as blanks), removes bracketed comments, and
// offers the small readers of the command syntax, block skipping and the block command loop.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of readToken.
enum : int {
  kTokenPlain = 0,
  kTokenQuoted = 1,
  kTokenEndOfInput = -1,
  kTokenRejected = -2,
  kTokenUnterminatedQuote = -3,
};

using TokenValidator = int (*)(const char *token, int quoted);  // non-zero accepts

struct TokenPosition {
  uint64_t offset = 0, line = 0;
  uint64_t startOffset = 0, startLine = 0;
  uint64_t endOffset = 0, endLine = 0;
};

struct BracketCommand {
  const char *keyword;
  int (*handler)(void *argument);
  void *argument;
};

struct BlockCommand {
  const char *name;
  int (*handler)();
};

void initTokenizer();
// The whole tokenizer record as at start-up, the states of all inputs dropped (between tests).
void resetTokenizerState();
const char *getTokenPunctuation();
const char *getNumberPunctuation();
const char *getWhitespaceChars();
int setKeepUnderscores(int keep);  // returns the previous setting
bool getKeepUnderscores();
bool setSkipComments(bool on);
bool setEchoBangComments(bool on);
bool isInNexusBlock();
bool setInNexusBlock(bool on);

// Per-input tokenizer state of the current input.
int getCommentDepth();
void setCommentDepth(int depth);
bool setHashComments(bool on);
void resetInputTokenState();
void saveTokenPosition(TokenPosition *position);
void restoreTokenPosition(const TokenPosition *position);
uint64_t getLastTokenLine();

// Character level: each returns the character, or a negative value at the end of input.
int nextCharSkippingComments();
int nextNonBlankChar(const char *whitespace);
int peekNonBlankChar(const char *whitespace);
// As peekNonBlankChar, but a command comment ("[&...]", which belongs to what follows it) is
// not passed over: '[' is returned with the comment left unread (a file or memory input).
// '#' comment lines are passed over when the input takes them.
// -2 after a comment that does not end (reported).
int peekPastPlainComments();
int nextCharToken(const char *whitespace);
int nextCharTokenNoBlankSkip();
int nextRawCharToken();
int skipPastChar(int c);
int expectWhitespace();
int readComment();
void ungetChar(int c);
int skipRestOfLine();

// Token level.
int readToken(char *buffer, int size, const char *whitespace, const char *punctuation,
              TokenValidator validator, int endOfInputAllowed);
int readNextToken(char *buffer, size_t size);
int readFileNameToken(char *buffer, size_t size);
int readRealToken(char *buffer, size_t size, double *value);
int readUnsignedToken(char *buffer, size_t size, uint32_t *value);
int readIntegerToken(char *buffer, size_t size, int32_t *value);
int readRealList(double *values, int count, bool allowNegative, bool semicolonIsError);
int readCharList(char *buffer, int count, const char *allowed, bool semicolonIsError);
int readDelimitedToken(char *buffer, size_t size, const char delimiters[2]);
int readRangeStep();
int expectSemicolon();
int expectEqualSign();
void skipToken();
int skipPastToken(const char *token, const char *whitespace, const char *punctuation);
int skipToSemicolon();
// After an error report, the rest of the command is not to be read as further commands: in a
// file it is skipped to ";"; at the console the report has already dropped it, and a skip
// would swallow the next command typed. Returns 1 (the failure being reported).
int skipCommandAfterError();
int skipBlock();
// Error 116: the input ended inside a block; returns 1.
int reportMissingEnd();
bool isSemicolonToken(const char *token);
bool isEndCommand(const char *token);
int isValidNameToken(const char *token, int quoted);
int chooseTokensOrNoTokens(uint32_t flags, uint32_t tokensBit, uint32_t noTokensBit, int defaultValue);
int chooseStandardOrVector(uint32_t flags, uint32_t standardBit, uint32_t vectorBit, int defaultValue);
int readBracketCommands(const BracketCommand *table, int count);
int processBlockCommands(const char *blockName, const BlockCommand *table, int count);

// Post-set hooks of the options `hashComments` and `underscores`.
struct OptionDescriptor;
int onHashCommentsOptionSet(OptionDescriptor *option);
int onUnderscoresOptionSet(OptionDescriptor *option);
