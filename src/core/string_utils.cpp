// Text and number utilities shared by every subsystem: the matching rule for typed
// names, NEXUS quoting, checked number parsing and column formatting of reals, and the
// two text containers (StringList and TextBuffer).
#include "core/string_utils.h"

#include "core/memory.h"
#include "core/print_hooks.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- Texts ----

int compareIgnoringCase(const char *a, const char *b) {
  // Folding to upper case decides the order of unequal texts too: '_' sorts after the letters. The
  // unsigned cast keeps bytes above 127 within what toupper accepts.
  for (;; a++, b++) {
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Stops at a shared zero byte, so n may exceed the length of both texts.
int compareIgnoringCaseN(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int ca = std::toupper(static_cast<unsigned char>(a[i]));
    int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int compareText(const char *a, const char *b, int caseSensitive) {
  return caseSensitive ? std::strcmp(a, b) : compareIgnoringCase(a, b);
}

// With name "Execute" and minLength 3, "exe" and "EXECUTE" match, while "ex" is too short and
// "exit" differs. A minLength of 0 or less demands the whole name.
bool matchesAbbreviation(const char *token, const char *name, int minLength) {
  size_t tokenLength = std::strlen(token);
  size_t nameLength = std::strlen(name);
  if (tokenLength > nameLength) return false;
  size_t needed = minLength > 0 ? static_cast<size_t>(minLength) : nameLength;
  if (tokenLength < needed) return false;
  return compareIgnoringCaseN(token, name, tokenLength) == 0;
}

// Returns the index of the match, -1 for none, or -2 when several names start with the token and
// none equals it. For "se" in {"Set", "Setup"} the result is -2 with *first = 0 and *second = 1.
// Both outputs may be null and are written only on -2.
int matchNameInList(const char *token, const char *const *names, int count, int *first, int *second) {
  size_t tokenLength = std::strlen(token);
  int found = -1;
  int other = -1;
  for (int i = 0; i < count; i++) {
    if (!names[i]) continue;
    if (compareIgnoringCase(token, names[i]) == 0) return i;
    // An empty token is a prefix of every name, so it is kept out here and can match only an empty
    // name.
    if (tokenLength > 0 && compareIgnoringCaseN(token, names[i], tokenLength) == 0) {
      if (found < 0)
        found = i;
      else if (other < 0)
        other = i;
    }
  }
  if (other >= 0) {
    // An exact match later in the list still wins over the prefix matches.
    for (int i = other + 1; i < count; i++)
      if (names[i] && compareIgnoringCase(token, names[i]) == 0) return i;
    if (first) *first = found;
    if (second) *second = other;
    return -2;
  }
  return found;
}

// The character is reduced to one byte so that a negative char value still finds its match. The
// terminating zero is never found, because the loop stops there.
int findCharIndex(const char *text, int c, int caseSensitive) {
  int target = caseSensitive ? (c & 0xFF) : std::toupper(c & 0xFF);
  for (int i = 0; text[i]; i++) {
    int ch = static_cast<unsigned char>(text[i]);
    if ((caseSensitive ? ch : std::toupper(ch)) == target) return i;
  }
  return -1;
}

char *upperCaseText(char *text) {
  for (char *p = text; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char *lowerCaseText(char *text) {
  for (char *p = text; *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

// Cuts the end first, so a text of blanks is already empty when the front is examined. Line ends
// are not blanks here and stay.
char *trimBlanks(char *text, int keepLeading) {
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
  text[n] = '\0';
  if (!keepLeading) {
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t') start++;
    // The ranges overlap, hence memmove; the extra byte carries the terminating zero along.
    if (start > 0) std::memmove(text, text + start, n - start + 1);
  }
  return text;
}

// Meant for fixed notation: "2.500" becomes "2.5" and "3.000" becomes "3", while "100" has no
// point and keeps its zeros.
char *trimTrailingZeros(char *text) {
  if (!std::strchr(text, '.')) return text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '0') n--;
  if (n > 0 && text[n - 1] == '.') n--;
  text[n] = '\0';
  return text;
}

char *replaceChar(char *text, int c, int replacement) {
  for (char *p = text; *p; p++)
    if (*p == static_cast<char>(c)) *p = static_cast<char>(replacement);
  return text;
}

// Compacts in place; the write position never overtakes the read position.
char *removeChars(char *text, const char *set) {
  char *out = text;
  for (const char *p = text; *p; p++)
    if (!std::strchr(set, *p)) *out++ = *p;
  *out = '\0';
  return text;
}

// Returns the end of the copied text so that calls can be chained. No zero byte is written: the
// caller terminates the text after the last piece.
char *appendText(char *destination, const char *source) {
  while (*source) *destination++ = *source++;
  return destination;
}

// Returns 1 when the text was cut: "abcdef" into 4 bytes gives "abc" and 1. A size of 0 leaves the
// destination untouched and returns 0.
int copyStringBounded(char *destination, const char *source, size_t size) {
  if (size == 0) return 0;
  size_t n = std::strlen(source);
  int cut = n > size - 1;
  if (cut) n = size - 1;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
  return cut;
}

// The destination needs length + 1 bytes, as the zero byte is added even when the full length is
// copied.
char *copyTextPrefix(const char *source, size_t length, char *destination) {
  size_t n = 0;
  while (n < length && source[n]) {
    destination[n] = source[n];
    n++;
  }
  destination[n] = '\0';
  return destination;
}

// The copy belongs to the caller. Null comes back for a null text as well as for a failed
// allocation.
char *duplicateText(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(allocateMemory(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

const char *pluralSuffix(int64_t n) { return n == 1 ? "" : "s"; }

// Characters that NEXUS treats as punctuation: a name holding one must be quoted. Tabs
// and other control characters would split or corrupt an unquoted token, so they force
// quoting as well.
static bool needsNexusQuotes(const std::string &name) {
  static const char punctuation[] = "()[]{}/\\,;:=*'\"+-_<>`";
  if (name.empty()) return true; // written bare, an empty name would vanish from the row
  for (unsigned char c : name)
    if (std::strchr(punctuation, c) || (c < 32 && c != 0) || c == 127) return true;
  return false;
}

// With size 8, O'Neil becomes 'O''Ne', exactly 7 characters and the zero byte. If fewer than two
// characters fit, a name that needs quotes yields an empty text.
char *quoteNexusName(const char *name, char *out, size_t size) {
  if (size == 0) return out;
  std::string source(name); // the name may be the output buffer itself
  std::string result;
  size_t limit = size - 1;
  if (needsNexusQuotes(source)) {
    // Keep room for the closing quote, and never split a doubled quote, so that a cut
    // name still reads as one balanced quoted token.
    if (limit >= 2) {
      result = "'";
      for (char c : source) {
        size_t piece = c == '\'' ? 2 : 1;
        if (result.size() + piece + 1 > limit) break;
        result.append(piece, c);
      }
      result += '\'';
    }
  } else {
    // Blanks become underscores only in this branch. A name with a real underscore is quoted, so
    // "a b" and "a_b" stay distinguishable as a_b and 'a_b'.
    result = source;
    for (char &c : result)
      if (c == ' ') c = '_';
    if (result.size() > limit) result.resize(limit);
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

// A bracket inside a NEXUS comment would open or close one, so brackets become parentheses. The
// caller's text is unchanged, since the parameter is a copy.
std::string commentSafe(std::string text) {
  for (char &c : text) {
    if (c == '[') c = '(';
    if (c == ']') c = ')';
  }
  return text;
}

// Trailing zeros count here, unlike in countDecimalPlaces: "1.50" gives 2.
int decimalsInText(const char *text) {
  const char *dot = std::strchr(text, '.');
  return dot ? static_cast<int>(std::strlen(dot + 1)) : 0;
}

// Remembers the position of the last nonzero digit, so "1.2500" gives 2 and "3.000" gives 0.
static int countFixedDecimals(const char *text) {
  const char *dot = std::strchr(text, '.');
  if (!dot) return 0;
  int count = 0;
  for (int i = 1; std::isdigit(static_cast<unsigned char>(dot[i])); i++)
    if (dot[i] != '0') count = i;
  return count;
}

// A text with an exponent is first rewritten in general notation: "1.25e-3" becomes 0.00125 and
// gives 5. If the rewritten text still has an exponent the answer is 8; text that is no number
// gives 0.
int countDecimalPlaces(const char *text) {
  if (!std::strpbrk(text, "eE")) return countFixedDecimals(text);
  double x;
  if (parseReal(text, &x) != 0) return 0;
  char again[64];
  std::snprintf(again, sizeof again, "%.14g", x);
  if (std::strpbrk(again, "eE")) return 8;
  return countFixedDecimals(again);
}

// ---- Numbers to text ----

char *formatLongText(int64_t n, char *buffer, size_t size) {
  std::snprintf(buffer, size, "%lld", static_cast<long long>(n));
  return buffer;
}

char *formatIntText(int32_t n, char *buffer, size_t size) { return formatLongText(n, buffer, size); }

char *formatUnsignedText(uint32_t n, char *buffer, size_t size) {
  std::snprintf(buffer, size, "%u", n);
  return buffer;
}

// With a null buffer and size 0, snprintf writes nothing and returns the length the text would
// have.
int printWidthOfUnsigned(uint32_t n) { return std::snprintf(nullptr, 0, "%u", n); }

int printWidthOfFixed(int decimals, double x) { return std::snprintf(nullptr, 0, "%.*f", decimals, x); }

// Magnitudes below 1e-4 switch to three significant digits, as fixed decimals would show mostly
// zeros. A decimals value of 0 means up to six decimals without trailing zeros: 2.5 stays "2.5".
std::string formatRealShort(int decimals, double x) {
  char text[64];
  if (std::fabs(x) < 1e-4)
    std::snprintf(text, sizeof text, "%.3g", x);
  else if (decimals != 0)
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
  else {
    std::snprintf(text, sizeof text, "%.6f", x);
    trimTrailingZeros(text);
  }
  return text;
}

// Returns the length of the full text even when out receives a shortened copy; a null out only
// measures. For x = 3.14159265, maxDecimals 6, width 8, minDecimals 2, maxFixedDecimals 4 and
// signRoom set, the width drops to 7, the first text is 3.14159, and its five decimals are capped
// at four: "3.1416".
int formatRealToWidth(int maxDecimals, int width, int minDecimals, int maxFixedDecimals, int signRoom,
                      int zeroAsText, double x, char *out, size_t size) {
  char text[512];
  if (width == INT_MAX) width = 254;
  if (width > 254) width = 254;
  if (width < 1) width = 1;
  if (x == 1.7976931348623157e308)
    std::strcpy(text, "-");
  else if (std::isnan(x))
    std::strcpy(text, "NaN");
  else if (std::isinf(x))
    std::strcpy(text, "Inf");
  else if (x == 0.0 && zeroAsText)
    std::strcpy(text, "0");
  else {
    // Leaves the sign column free for values that have no minus, so they take no more room than
    // negative ones.
    if (x >= 0 && signRoom && width > 1) width--;
    int p = width - 1;
    if (maxDecimals < p) p = maxDecimals;
    if (p > 20) p = 20;
    if (p < 0) p = 0;
    std::snprintf(text, sizeof text, "%#.*g", p, x);
    if (std::strpbrk(text, "eE")) {
      // Drops one significant digit at a time until the text fits. When no digits are left to
      // drop, plain %g is accepted even if it exceeds the width.
      while (static_cast<int>(std::strlen(text)) > width) {
        if (p <= 0) {
          std::snprintf(text, sizeof text, "%g", x);
          break;
        }
        std::snprintf(text, sizeof text, "%.*g", p, x);
        p--;
      }
    } else {
      int d = countDecimalPlaces(text);
      // The decimals found are held between the minimum and the maximum; where these conflict, the
      // maximum wins.
      int decimals = d > maxFixedDecimals ? maxFixedDecimals : (d > minDecimals ? d : minDecimals);
      if (decimals < 0) decimals = 0;
      std::snprintf(text, sizeof text, "%.*f", decimals, x);
      // Width takes priority over minDecimals: decimals go one by one, but the integer part is
      // never shortened.
      while (static_cast<int>(std::strlen(text)) > width && decimals > 0)
        std::snprintf(text, sizeof text, "%.*f", --decimals, x);
    }
  }
  if (out) copyStringBounded(out, text, size);
  return static_cast<int>(std::strlen(text));
}

// The local buffer limits the result to 31 characters, whatever the width asked for.
std::string formatRealToWidthText(int maxDecimals, int width, int minDecimals, int maxFixedDecimals,
                                  int signRoom, int zeroAsText, double x) {
  char text[32];
  formatRealToWidth(maxDecimals, width, minDecimals, maxFixedDecimals, signRoom, zeroAsText, x, text,
                    sizeof text);
  return text;
}

// Starts from fixed notation, then replaces it with an exponent form where that is too wide or
// would lose a small value. With trimZeros no exponent form is tried.
char *formatRealForColumn(int decimals, int width, int trimZeros, size_t size, char *buffer, double x,
                          double limit, double zeroTolerance) {
  if (size == 0) return buffer;
  double ax = std::fabs(x);
  if (ax <= zeroTolerance) {
    copyStringBounded(buffer, "0", size);
    return buffer;
  }
  // Two columns are set aside for a leading digit and the point.
  int fixed = decimals < width - 2 ? decimals : width - 2;
  if (fixed < 0) fixed = 0;
  std::snprintf(buffer, size, "%.*f", fixed, x);
  if (ax > 1) {
    if (static_cast<int>(std::strlen(buffer)) > width || x > limit) {
      if (trimZeros)
        trimTrailingZeros(buffer);
      else {
        // Lowers the precision until the text fits: at width 7, 123456789 gives 1.23e+08, one too
        // long, then 1.2e+08. If even precision 0 is too wide, that last text stays.
        for (int e = width; e >= 0; e--) {
          std::snprintf(buffer, size, "%#.*e", e, x);
          char *dotE = std::strstr(buffer, ".e");
          // The # flag keeps a point at precision 0, as in "1.e+08"; closing the gap saves a
          // column. The length moved includes the zero byte.
          if (dotE) std::memmove(dotE, dotE + 1, std::strlen(dotE));
          if (static_cast<int>(std::strlen(buffer)) <= width) break;
        }
      }
    }
  } else if (x != 0 && !trimZeros) {
    char general[512];
    int digits = decimals < width - 1 ? decimals : width - 1;
    if (digits > 100) digits = 100; // beyond what a double holds anyway
    if (digits < 1) digits = 1;
    // At width 8 and 4 decimals, 0.00001234 is 0.0000 in fixed form; here 1.234e-05 is too long
    // and 1.23e-05 fits.
    for (;; digits--) {
      std::snprintf(general, sizeof general, "%#.*g", digits, x);
      if (static_cast<int>(std::strlen(general)) <= width || digits <= 1) break;
    }
    // General notation picks an exponent only for very small values here; otherwise the fixed text
    // already in the buffer stands.
    if (std::strpbrk(general, "eE")) copyStringBounded(buffer, general, size);
  }
  return buffer;
}

// Decimals give way to the sign and to further integer digits. At width 10 with 6 decimals,
// 12345.678 loses four and prints as 12345.68; 1e9 is left with none, reaches the bound of 10^7
// and prints as 1e+09.
void printRealFixedOrExp(int width, int decimals, double x) {
  if (decimals > width - 4) decimals = width - 4;
  if (x < 0) decimals--;
  double ax = std::fabs(x);
  if (ax > 1) decimals -= static_cast<int>(std::log10(ax));
  if (decimals < 0) decimals = 0;
  if (ax >= std::pow(10.0, width - decimals - 3))
    printHooks.print("%*.*e", width, decimals, x);
  else
    printHooks.print("%*.*f", width, decimals, x);
}

std::string unsignedTextOrEmpty(uint32_t n, int show) {
  char text[16];
  if (!show) return "";
  std::snprintf(text, sizeof text, "%u", n);
  return text;
}

// ---- Text to numbers ----

// A number text starts with a digit or a sign directly; leading blanks are junk.
static bool startsLikeNumber(const char *text) {
  return text && *text && !std::isspace(static_cast<unsigned char>(*text));
}

// Returns 0 for success, 1 for text that is not a number and 2 for a number out of range; *value
// is written only on 0. Without wide the limit is 4294967295. A minus is refused up front because
// strtoull would accept "-1" and wrap it to a huge value.
int parseUnsignedLong(const char *text, int wide, uint64_t *value) {
  if (!startsLikeNumber(text) || text[0] == '-') return 1;
  char *end;
  // The library sets errno on failure but does not clear it on success, so an old ERANGE would be
  // mistaken for this call's.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end) return 1;
  if (errno == ERANGE) return 2;
  if (!wide && v > 4294967295ULL) return 2;
  *value = v;
  return 0;
}

// Uses the same return codes as parseUnsignedLong, with the signed 32-bit range applied unless
// wide is set.
int parseLong(const char *text, int wide, int64_t *value) {
  if (!startsLikeNumber(text)) return 1;
  char *end;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || *end) return 1;
  if (errno == ERANGE) return 2;
  if (!wide && (v < INT32_MIN || v > INT32_MAX)) return 2;
  *value = v;
  return 0;
}

int parseInt32(const char *text, int32_t *value) {
  int64_t v;
  int rc = parseLong(text, 0, &v);
  if (rc == 0) *value = static_cast<int32_t>(v);
  return rc;
}

int parseInt8(const char *text, int8_t *value) {
  int64_t v;
  int rc = parseLong(text, 0, &v);
  if (rc == 0) *value = static_cast<int8_t>(v);
  return rc;
}

int parseLong64(const char *text, int64_t *value) { return parseLong(text, 1, value); }

// An empty text counts as all digits, so callers that need at least one must test for it
// themselves.
bool isAllDigits(const char *text) {
  for (; *text; text++)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// Stricter than parseUnsignedLong in refusing a plus sign, but an empty text is accepted as 0.
int parseUnsignedDigits(const char *text, uint32_t *value) {
  if (!isAllDigits(text)) return 1;
  if (!*text) {
    *value = 0;
    return 0;
  }
  uint64_t v;
  int rc = parseUnsignedLong(text, 0, &v);
  if (rc == 0) *value = static_cast<uint32_t>(v);
  return rc;
}

// Returns 0 or 1, with no separate code for range: "1e999" is simply refused. A null value makes
// the call a pure check.
int parseReal(const char *text, double *value) {
  // Only decimal notation: this keeps out "nan", "inf" and hexadecimal forms.
  if (!startsLikeNumber(text) || text[std::strspn(text, "+-.0123456789eE")] != '\0') return 1;
  char *end;
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || *end || errno == ERANGE || !std::isfinite(v)) return 1;
  if (value) *value = v;
  return 0;
}

// Accepts one number, "42" giving {42, 0, 0, 0}, or four separated by colons, as in "1:2:3:4". An
// empty text gives four zeros and success. After a failure the words are all zero, since parts are
// collected in a local array and copied only when all four are good.
int parseSeedText(const char *text, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
  if (isAllDigits(text)) {
    uint32_t v;
    if (parseUnsignedDigits(text, &v) != 0) return 1;
    words[0] = v;
    return 0;
  }
  char copy[64];
  copyStringBounded(copy, text, sizeof copy);
  uint32_t parsed[4];
  char *part = copy;
  for (int i = 0; i < 4; i++) {
    char *colon = std::strchr(part, ':');
    if (i < 3) {
      if (!colon) return 1;
      *colon = '\0';
    } else if (colon) {
      *colon = '\0'; // a fifth part is not read
    }
    // The empty test is needed because parseUnsignedDigits reads an empty text as 0; "1::3:4" must
    // fail.
    if (!*part || parseUnsignedDigits(part, &parsed[i]) != 0) return 1;
    part = colon ? colon + 1 : part + std::strlen(part);
  }
  for (int i = 0; i < 4; i++) words[i] = parsed[i];
  return 0;
}

// ---- StringList ----

StringList *newStringList(uint32_t count) {
  // There is no empty list: a count of 0 gives null just as a failed allocation does, and the
  // other functions accept null as a list without items.
  if (count == 0) return nullptr;
  StringList *list = static_cast<StringList *>(allocateMemory(sizeof(StringList)));
  if (!list) return nullptr;
  list->items = static_cast<char **>(allocateArray(sizeof(char *), count));
  if (!list->items) return static_cast<StringList *>(freeMemory(list));
  list->count = count;
  return list;
}

// The list owns its copy, and the returned pointer is valid until the slot is replaced or freed. A
// null text empties the slot. Allocation failure is made fatal just for this copy, then the
// previous setting is restored.
char *setStringListItem(StringList *list, const char *text, uint32_t index) {
  if (!list || index >= list->count) return nullptr;
  bool wasFatal = setAllocationFailureFatal(true);
  // Copying before the old item is freed lets text point at the very item being replaced.
  char *copy = duplicateText(text);
  setAllocationFailureFatal(wasFatal);
  freeMemory(list->items[index]);
  list->items[index] = copy;
  return copy;
}

char **getStringListItems(const StringList *list) { return list ? list->items : nullptr; }

uint32_t getStringListCount(const StringList *list) { return list ? list->count : 0; }

char *getStringListItem(const StringList *list, uint32_t index) {
  if (!list || index >= list->count) return nullptr;
  return list->items[index];
}

// Takes over both lists on success: taking 2 of 3 items and 1 of 1 gives a list of 3, and the item
// left over is freed. On null, which includes nothing to join, both lists still belong to the
// caller. The two must be different lists.
StringList *joinStringLists(StringList *list, uint32_t count, StringList *other, uint32_t otherCount) {
  uint32_t fromList = list ? (count < list->count ? count : list->count) : 0;
  uint32_t fromOther = other ? (otherCount < other->count ? otherCount : other->count) : 0;
  StringList *joined = newStringList(fromList + fromOther);
  if (!joined) return nullptr;
  for (uint32_t i = 0; i < fromList; i++) {
    joined->items[i] = list->items[i];
    // The moved text now belongs to the joined list; clearing the old slot keeps freeStringList
    // from freeing it below.
    list->items[i] = nullptr;
  }
  for (uint32_t i = 0; i < fromOther; i++) {
    joined->items[fromList + i] = other->items[i];
    other->items[i] = nullptr;
  }
  // Items beyond the counts taken were not moved; they go with their old lists.
  freeStringList(list, 1);
  freeStringList(other, 1);
  return joined;
}

// With freeItems 0 the texts survive, for callers that hold or have passed on their pointers.
StringList *freeStringList(StringList *list, int freeItems) {
  if (!list) return nullptr;
  if (freeItems && list->items)
    for (uint32_t i = 0; i < list->count; i++) freeMemory(list->items[i]);
  freeMemory(list->items);
  return static_cast<StringList *>(freeMemory(list));
}

// ---- TextBuffer ----

TextBuffer *newTextBuffer(uint64_t capacity) {
  TextBuffer *buffer = static_cast<TextBuffer *>(allocateMemory(sizeof(TextBuffer)));
  if (!buffer) return nullptr;
  buffer->data = static_cast<char *>(allocateMemory(capacity + 1)); // room for the zero byte
  if (!buffer->data) return static_cast<TextBuffer *>(freeMemory(buffer));
  // Capacity counts text bytes without the zero byte. The other functions keep length at or below
  // it, so data[length] can always be written.
  buffer->capacity = capacity;
  return buffer;
}

// A length of 0 means that bytes is a zero-terminated text to be measured. After one failure the
// buffer refuses all further appends, so a caller can check once at the end. With capacity 64 and
// length 60, adding 10 bytes grows it to 128. The bytes must not lie inside the buffer, because
// growing may move it.
int appendToTextBuffer(TextBuffer *buffer, const void *bytes, uint64_t length) {
  if (!buffer || buffer->failed) return 1;
  if (length == 0) length = std::strlen(static_cast<const char *>(bytes));
  // Written as a subtraction so that the test cannot overflow itself; the 1 is the zero byte.
  if (length > UINT64_MAX - 1 - buffer->length) {
    buffer->failed = 1;
    return 1;
  }
  uint64_t needed = buffer->length + length;
  if (needed > buffer->capacity) {
    // Doubling from 0 would never grow, so an empty capacity starts at 64.
    uint64_t capacity = buffer->capacity ? buffer->capacity : 64;
    while (capacity < needed) {
      // Another doubling would wrap around, so the exact need is taken instead.
      if (capacity > UINT64_MAX / 2) {
        capacity = needed;
        break;
      }
      capacity *= 2;
    }
    void *data = buffer->data;
    // Growth goes through a local pointer; the buffer's pointer and capacity change only together,
    // after success.
    if (reallocateMemory(&data, capacity + 1) != 0) {
      buffer->failed = 1;
      return 1;
    }
    buffer->data = static_cast<char *>(data);
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data + buffer->length, bytes, length);
  buffer->length += length;
  buffer->data[buffer->length] = '\0';
  return 0;
}

int appendTextToTextBuffer(const char *text, TextBuffer *buffer) {
  if (!*text) return buffer && !buffer->failed ? 0 : 1;
  return appendToTextBuffer(buffer, text, std::strlen(text));
}

// A length of 0 must not reach appendToTextBuffer, which would look for a terminating zero that
// raw bytes may lack.
int appendBytesToTextBuffer(const void *bytes, uint64_t length, TextBuffer *buffer) {
  if (length == 0) return buffer && !buffer->failed ? 0 : 1;
  return appendToTextBuffer(buffer, bytes, length);
}

// The explicit length of 1 lets even a zero character be appended.
int appendCharToTextBuffer(int c, TextBuffer *buffer) {
  char ch = static_cast<char>(c);
  return appendToTextBuffer(buffer, &ch, 1);
}

// Formatting finishes before the buffer is touched, so arguments may point into its own text.
// Results up to 2047 characters need no heap memory for formatting.
int printToTextBuffer(TextBuffer *buffer, const char *fmt, ...) {
  char small[2048];
  std::string large;
  int n;
  va_list ap;
  va_start(ap, fmt);
  const char *text = formatVarArgs(small, sizeof small, large, &n, fmt, ap);
  va_end(ap);
  if (!text) return 1;
  if (n == 0) return buffer && !buffer->failed ? 0 : 1;
  return appendToTextBuffer(buffer, text, n);
}

// Returns a pointer into small or large, so both must outlive its use; null means that formatting
// failed. The length excludes the zero byte, so a result of exactly smallSize characters already
// goes to large.
const char *formatVarArgs(char *small, size_t smallSize, std::string &large, int *length,
                          const char *fmt, va_list ap) {
  va_list again;
  // The first vsnprintf uses up ap, so a second pass needs a copy made beforehand.
  va_copy(again, ap);
  int n = std::vsnprintf(small, smallSize, fmt, ap);
  *length = n;
  const char *text = small;
  if (n < 0) {
    text = nullptr;
  } else if (static_cast<size_t>(n) >= smallSize) {
    large.assign(static_cast<size_t>(n), '\0');
    std::vsnprintf(large.data(), large.size() + 1, fmt, again);
    text = large.c_str();
  }
  va_end(again);
  return text;
}

char *getTextBufferData(const TextBuffer *buffer) { return buffer ? buffer->data : nullptr; }

uint64_t getTextBufferLength(const TextBuffer *buffer) { return buffer ? buffer->length : 0; }

// May also lengthen the text up to the capacity, for a caller that wrote into the data directly;
// the bytes in between are taken as they are. A length beyond the capacity is ignored.
void setTextBufferLength(TextBuffer *buffer, uint64_t length) {
  if (!buffer || length > buffer->capacity) return;
  buffer->length = length;
  buffer->data[length] = '\0';
}

// Keeps the memory for reuse and leaves the failed flag as it was.
void clearTextBuffer(TextBuffer *buffer) { setTextBufferLength(buffer, 0); }

TextBuffer *freeTextBuffer(TextBuffer *buffer) {
  if (!buffer) return nullptr;
  freeMemory(buffer->data);
  return static_cast<TextBuffer *>(freeMemory(buffer));
}

// Adds to the end of out, which stays unchanged when formatting fails or produces nothing.
void appendFormatted(std::string &out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  std::string large;
  int length = 0;
  const char *text = formatVarArgs(small, sizeof small, large, &length, fmt, ap);
  va_end(ap);
  if (text && length > 0) out.append(text, static_cast<size_t>(length));
}
