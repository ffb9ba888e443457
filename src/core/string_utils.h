// Small routines on texts and numbers: case-insensitive comparison and abbreviation
// matching, NEXUS name quoting and comment-safe text, bounded copies, checked parsing of
// integers, reals and seeds, formatting of reals to a column width, and the StringList and
// TextBuffer records.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Texts ----

int compareIgnoringCase(const char *a, const char *b);
int compareIgnoringCaseN(const char *a, const char *b, size_t n);
int compareText(const char *a, const char *b, int caseSensitive);
// True when token is a case-insensitive prefix of name of at least minLength characters
// (minLength 0: the whole name is needed).
bool matchesAbbreviation(const char *token, const char *name, int minLength);
// Looks a typed name up in a list: an exact case-insensitive match wins, otherwise a
// unique case-insensitive prefix. Returns the index, -1 when nothing matches, or -2 when
// two names match by prefix (their indices in *first and *second when given).
int matchNameInList(const char *token, const char *const *names, int count, int *first, int *second);
int findCharIndex(const char *text, int c, int caseSensitive);
char *upperCaseText(char *text);
char *lowerCaseText(char *text);
char *trimBlanks(char *text, int keepLeading);
char *trimTrailingZeros(char *text);
char *replaceChar(char *text, int c, int replacement);
char *removeChars(char *text, const char *set);
// Copies source without a terminator; returns the position just after the copy.
char *appendText(char *destination, const char *source);
// At most size - 1 characters and a terminator; 1 when the source was cut.
int copyStringBounded(char *destination, const char *source, size_t size);
char *copyTextPrefix(const char *source, size_t length, char *destination);
char *duplicateText(const char *text);
const char *pluralSuffix(int64_t n);
// The form in which a name is written into a NEXUS file (quoted, blanks as '_', or as is).
char *quoteNexusName(const char *name, char *out, size_t size);
// Text to copy into a NEXUS comment: its brackets, which would end the comment early or open
// one that swallows the rest of the file, become parentheses.
std::string commentSafe(std::string text);
int decimalsInText(const char *text);
int countDecimalPlaces(const char *text);

// ---- Numbers to text: into the caller's buffer, or as a string ----

char *formatLongText(int64_t n, char *buffer, size_t size);
char *formatIntText(int32_t n, char *buffer, size_t size);
char *formatUnsignedText(uint32_t n, char *buffer, size_t size);
int printWidthOfUnsigned(uint32_t n);
int printWidthOfFixed(int decimals, double x);
// x with the given decimals (0: up to six, trailing zeros dropped); tiny values in %.3g.
std::string formatRealShort(int decimals, double x);
int formatRealToWidth(int maxDecimals, int width, int minDecimals, int maxFixedDecimals, int signRoom,
                      int zeroAsText, double x, char *out, size_t size);
std::string formatRealToWidthText(int maxDecimals, int width, int minDecimals, int maxFixedDecimals,
                                  int signRoom, int zeroAsText, double x);
char *formatRealForColumn(int decimals, int width, int trimZeros, size_t size, char *buffer, double x,
                          double limit, double zeroTolerance);
void printRealFixedOrExp(int width, int decimals, double x);
std::string unsignedTextOrEmpty(uint32_t n, int show);

// ---- Text to numbers: base 10, the whole text must be the number ----

// 0 success, 1 junk (an empty text included), 2 out of range.
int parseUnsignedLong(const char *text, int wide, uint64_t *value);
int parseLong(const char *text, int wide, int64_t *value);
int parseInt32(const char *text, int32_t *value);
int parseInt8(const char *text, int8_t *value);
int parseLong64(const char *text, int64_t *value);
bool isAllDigits(const char *text);
int parseUnsignedDigits(const char *text, uint32_t *value);
// 0 and the value stored; 1 for junk, NaN, infinity or a range error.
int parseReal(const char *text, double *value);
int parseSeedText(const char *text, uint32_t words[4]);

// ---- StringList: owned texts, items may be null ----

struct StringList {
  char **items;
  uint32_t count;
};

StringList *newStringList(uint32_t count);
char *setStringListItem(StringList *list, const char *text, uint32_t index);
char **getStringListItems(const StringList *list);
uint32_t getStringListCount(const StringList *list);
char *getStringListItem(const StringList *list, uint32_t index);
StringList *joinStringLists(StringList *list, uint32_t count, StringList *other, uint32_t otherCount);
StringList *freeStringList(StringList *list, int freeItems);

// ---- Formatting of any length ----

// Formats into `small` when the text fits, else into `large` sized from its real length, so
// long texts (tree descriptions) are never cut and short ones need no allocation. Returns the
// text, or null on a format error; *length gets the formatted length (negative on an error).
const char *formatVarArgs(char *small, size_t smallSize, std::string &large, int *length,
                          const char *fmt, va_list ap);
// Appends printf-style text of any length to out.
void appendFormatted(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- TextBuffer: a growable byte string, always followed by a zero byte ----

struct TextBuffer {
  char *data;
  uint64_t length;
  uint64_t capacity;
  int32_t failed;
};

TextBuffer *newTextBuffer(uint64_t capacity);
// 0 success; 1 when growing failed (the buffer then refuses every later append).
int appendToTextBuffer(TextBuffer *buffer, const void *bytes, uint64_t length);
int appendTextToTextBuffer(const char *text, TextBuffer *buffer);
int appendBytesToTextBuffer(const void *bytes, uint64_t length, TextBuffer *buffer);
int appendCharToTextBuffer(int c, TextBuffer *buffer);
int printToTextBuffer(TextBuffer *buffer, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
char *getTextBufferData(const TextBuffer *buffer);
uint64_t getTextBufferLength(const TextBuffer *buffer);
void setTextBufferLength(TextBuffer *buffer, uint64_t length);
void clearTextBuffer(TextBuffer *buffer);
TextBuffer *freeTextBuffer(TextBuffer *buffer);
