/*
 * Covers the text layer: matching abbreviated names, writing NEXUS tokens and comments, parsing
 * numbers strictly, formatting reals for columns, and the growing buffer and string list types.
 * Parsers return a status and pass the value through a pointer, so the tests preset that value to
 * see what a call writes. Output functions with a fixed buffer take its size including the
 * terminator, and several cases sit right at that limit.
 */
#include "core/string_utils.h"

#include "core/print_hooks.h"
#include "support/print_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using testing_support::printed;

TEST(StringUtilsTest, AbbreviationNeedsMinimumLengthAndPrefix) {
  EXPECT_FALSE(matchesAbbreviation("hs", "hsearch", 0)); // minLength 0: the whole name
  EXPECT_TRUE(matchesAbbreviation("hs", "hsearch", 2));
  EXPECT_TRUE(matchesAbbreviation("HSEARCH", "hsearch", 0));
  EXPECT_FALSE(matchesAbbreviation("h", "hsearch", 2));
  EXPECT_FALSE(matchesAbbreviation("hsearchx", "hsearch", 2)); // longer than the name
  EXPECT_FALSE(matchesAbbreviation("hx", "hsearch", 2));
}

TEST(StringUtilsTest, NameMatchingPrefersExactThenUniquePrefix) {
  const char *names[] = {"logFile", "hsearch", "hsave", "log"};
  int first = -1, second = -1;
  // A result of 0 or more is the index in the list, so 0 is a match and not a failure.
  EXPECT_EQ(matchNameInList("hse", names, 4, &first, &second), 1);
  EXPECT_EQ(matchNameInList("HSA", names, 4, &first, &second), 2);
  // "hs" begins both "hsearch" and "hsave": -2 reports the ambiguity and the two indices name the
  // candidates. For -1 nothing matches.
  EXPECT_EQ(matchNameInList("hs", names, 4, &first, &second), -2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // "log" is also a prefix of "logFile", but the exact match wins wherever it stands.
  EXPECT_EQ(matchNameInList("LOG", names, 4, nullptr, nullptr), 3);
  // Longer than "log", so only "logFile" can match.
  EXPECT_EQ(matchNameInList("logf", names, 4, nullptr, nullptr), 0);
  EXPECT_EQ(matchNameInList("x", names, 4, nullptr, nullptr), -1);
  // Empty text would be a prefix of each name, yet it counts as no match, not as ambiguous.
  EXPECT_EQ(matchNameInList("", names, 4, nullptr, nullptr), -1);
}

TEST(StringUtilsTest, QuoteNexusName) {
  struct Case {
    const char *name;
    // Size includes the terminator. "ab'cd-" at size 7 holds the six characters 'ab''' exactly; at
    // size 6 the doubled quote no longer fits and is dropped whole. Underscores force quoting,
    // because an unquoted underscore in NEXUS stands for a blank.
    size_t size;
    const char *expected;
  } cases[] = {
      {"Homo sapiens", 64, "Homo_sapiens"},
      {"Homo_sapiens", 64, "'Homo_sapiens'"},
      {"a-b", 64, "'a-b'"},
      {"it's (x)", 64, "'it''s (x)'"},
      {"a\tb", 64, "'a\tb'"},          // a tab would split the token
      {"plain", 64, "plain"},
      {"abcdefgh-", 6, "'abc'"},       // cut, still closed by a quote
      {"ab'cd-", 6, "'ab'"},           // a doubled quote is never split
      {"ab'cd-", 7, "'ab'''"},
      {"a b c d", 4, "a_b"},
      {"", 64, "''"},                  // an empty name still makes a token
  };
  for (const Case &c : cases) {
    char out[64];
    quoteNexusName(c.name, out, c.size);
    EXPECT_STREQ(out, c.expected) << c.name << " size " << c.size;
  }
  char same[64] = "x y";
  // Source and destination may be the same buffer.
  EXPECT_STREQ(quoteNexusName(same, same, sizeof same), "x_y");
}

TEST(StringUtilsTest, CommentSafeTextCannotEndOrOpenAComment) {
  // Square brackets delimit NEXUS comments, so both kinds become round ones; quotes and line ends
  // pass unchanged.
  EXPECT_EQ(commentSafe("reference taxon = a]b"), "reference taxon = a)b");
  EXPECT_EQ(commentSafe("x[y] and [!z"), "x(y) and (!z");
  EXPECT_EQ(commentSafe(">Data file = 'a b'.nex\n"), ">Data file = 'a b'.nex\n");
  EXPECT_EQ(commentSafe(""), "");
}

TEST(StringUtilsTest, IntegerParsing) {
  struct Case {
    const char *text;
    // 0 limits the value to 32 bits, 1 to 64. The return code is 0 for success, 1 for malformed
    // text and 2 for a number out of range.
    int wide;
    int rc;
    int64_t value;
  } cases[] = {
      {"2147483647", 0, 0, 2147483647},
      {"2147483648", 0, 2, 0},
      {"-2147483648", 0, 0, -2147483648LL},
      {"-2147483649", 0, 2, 0},
      {"2147483648", 1, 0, 2147483648LL},
      {"9223372036854775808", 1, 2, 0},
      {"12x", 0, 1, 0},
      {"", 0, 1, 0},
      {" 12", 0, 1, 0},
      {"+7", 0, 0, 7},
  };
  for (const Case &c : cases) {
    int64_t v = -99;
    EXPECT_EQ(parseLong(c.text, c.wide, &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  uint64_t u = 0;
  EXPECT_EQ(parseUnsignedLong("-1", 1, &u), 1); // no wrap-around of negative numbers
  EXPECT_EQ(parseUnsignedLong("4294967296", 0, &u), 2);
  EXPECT_EQ(parseUnsignedLong("4294967296", 1, &u), 0);
  EXPECT_EQ(u, 4294967296ULL);
  uint32_t d = 5;
  // Empty text is accepted as 0 here, whereas parseLong rejects it. The preset 5 shows that the 0
  // is stored.
  EXPECT_EQ(parseUnsignedDigits("", &d), 0);
  EXPECT_EQ(d, 0u);
  // Digits only: even the plus sign that parseLong takes is refused.
  EXPECT_EQ(parseUnsignedDigits("+3", &d), 1);
  int8_t b = 0;
  EXPECT_EQ(parseInt8("-5", &b), 0);
  EXPECT_EQ(b, -5);
}

TEST(StringUtilsTest, RealParsingRejectsNonFiniteAndJunk) {
  double x = 0;
  EXPECT_EQ(parseReal("1.5e3", &x), 0);
  EXPECT_EQ(x, 1500.0);
  EXPECT_EQ(parseReal("-.25", &x), 0);
  EXPECT_EQ(x, -0.25);
  // A null target allows checking the text without storing a value.
  EXPECT_EQ(parseReal("7", nullptr), 0);
  // Many of these, such as "nan", "0x10" and " 1", are accepted by the C library's strtod, and
  // 1e400 overflows to infinity, so the parser has to refuse them itself.
  for (const char *bad : {"nan", "NaN", "inf", "-Infinity", "1e400", "0x10", "", "1.5x", " 1", "abc"}) {
    x = 42;
    EXPECT_EQ(parseReal(bad, &x), 1) << bad;
    EXPECT_EQ(x, 42) << bad; // nothing stored
  }
}

TEST(StringUtilsTest, SeedText) {
  uint32_t w[4] = {9, 9, 9, 9};
  EXPECT_EQ(parseSeedText("1:2:3:4", w), 0);
  EXPECT_EQ(w[0], 1u);
  EXPECT_EQ(w[3], 4u);
  // A single number fills the first word and clears the other three; the 1:2:3:4 form needs all
  // four fields.
  EXPECT_EQ(parseSeedText("123", w), 0);
  EXPECT_EQ(w[0], 123u);
  EXPECT_EQ(w[1], 0u);
  for (const char *bad : {"1:2:3", "1::3:4", "1:2:x:4", "99999999999"}) {
    w[0] = w[1] = w[2] = w[3] = 9;
    EXPECT_EQ(parseSeedText(bad, w), 1) << bad;
    // The OR is 0 only when all four words are, so a failed parse leaves no partial seed behind.
    EXPECT_EQ(w[0] | w[1] | w[2] | w[3], 0u) << bad;
  }
}

TEST(StringUtilsTest, DecimalPlaces) {
  // Trailing zeros do not count here, while decimalsInText below counts them as written: 4 for
  // "3.1400".
  EXPECT_EQ(countDecimalPlaces("1.2500"), 2);
  EXPECT_EQ(countDecimalPlaces("17"), 0);
  EXPECT_EQ(countDecimalPlaces("1.5e-3"), 4); // 0.0015
  EXPECT_EQ(countDecimalPlaces("1e-20"), 8);  // still an exponent form
  EXPECT_EQ(decimalsInText("3.1400"), 4);
}

TEST(StringUtilsTest, FormatRealToWidth) {
  char out[32];
  // The largest double is shown as a dash, not as a number.
  formatRealToWidth(6, 10, 0, 6, 0, 0, 1.7976931348623157e308, out, sizeof out);
  EXPECT_STREQ(out, "-");
  formatRealToWidth(6, 10, 0, 6, 0, 1, 0.0, out, sizeof out);
  EXPECT_STREQ(out, "0");
  // Six significant digits give "3.14159", and the return value is its length, 7.
  EXPECT_EQ(formatRealToWidth(6, 10, 0, 6, 0, 0, 3.14159265, out, sizeof out), 7);
  EXPECT_STREQ(out, "3.14159");
  formatRealToWidth(6, 10, 2, 6, 0, 0, 2.5, out, sizeof out);
  EXPECT_STREQ(out, "2.50"); // at least minDecimals
  EXPECT_EQ(formatRealToWidthText(6, 10, 0, 6, 0, 0, std::nan("")), "NaN");
}


// Expected texts worked out with python's % formatting.
TEST(StringUtilsTest, ColumnFormats) {
  EXPECT_EQ(formatRealShort(0, 0.00001234), "1.23e-05");
  EXPECT_EQ(formatRealShort(2, 3.14159), "3.14");
  EXPECT_EQ(formatRealShort(0, 2.5), "2.5");
  char out[32];
  EXPECT_STREQ(formatRealForColumn(4, 8, 0, sizeof out, out, 123456789.0, 1e6, 0), "1.23e+08");
  // Four decimals still show a digit of 0.000123. The next value, 1.5e-7, would round to 0.0000
  // and switches to exponent form, while 1e-9 lies below the given 1e-8 and becomes "0".
  EXPECT_STREQ(formatRealForColumn(4, 8, 0, sizeof out, out, 0.000123, 1e6, 0), "0.0001");
  EXPECT_STREQ(formatRealForColumn(4, 8, 0, sizeof out, out, 1.5e-7, 1e6, 0), "1.50e-07");
  EXPECT_STREQ(formatRealForColumn(4, 8, 0, sizeof out, out, 1e-9, 1e6, 1e-8), "0");
  // With the flag set, the value is written out in full although it exceeds the 1e6 limit.
  EXPECT_STREQ(formatRealForColumn(4, 8, 1, sizeof out, out, 1234567.5, 1e6, 0), "1234567.5");

  {
    testing_support::PrintCapture capture;
    printRealFixedOrExp(10, 4, 3.14159);
    printRealFixedOrExp(10, 4, 123456.0);
    printRealFixedOrExp(10, 4, 1e9);
  }
  // Three fields of width 10. The decimals disappear once the number grows, and 1e9 goes to
  // exponent form.
  EXPECT_EQ(printed, "    3.1416    123456     1e+09");
}

TEST(StringUtilsTest, TrimAndCopy) {
  char text[32] = " \tab c \t ";
  // Blanks inside the text stay; the flag, when 1, keeps the leading ones as well.
  EXPECT_STREQ(trimBlanks(text, 0), "ab c");
  char kept[32] = "  x  ";
  EXPECT_STREQ(trimBlanks(kept, 1), "  x");
  char fixed[16] = "2.5000";
  EXPECT_STREQ(trimTrailingZeros(fixed), "2.5");
  // When no decimals remain, the point goes too.
  char whole[16] = "3.000";
  EXPECT_STREQ(trimTrailingZeros(whole), "3");
  char small[4];
  // Four bytes hold three characters and the terminator; 1 reports that the text was cut.
  EXPECT_EQ(copyStringBounded(small, "abcdef", sizeof small), 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(copyStringBounded(small, "ab", sizeof small), 0);
  // The last argument turns on case-sensitive search: 0 finds 'C' for 'c', 1 does not.
  EXPECT_EQ(findCharIndex("abC", 'c', 0), 2);
  EXPECT_EQ(findCharIndex("abC", 'c', 1), -1);
}

TEST(StringUtilsTest, TextBufferGrowsAndNeverCutsFormattedText) {
  TextBuffer *b = newTextBuffer(1024);
  ASSERT_NE(b, nullptr);
  std::string big(5000, 'x');
  EXPECT_EQ(appendToTextBuffer(b, big.data(), big.size()), 0);
  // 8192 is the first doubling of 1024 that holds 5000 characters: 2048 and 4096 are too small.
  EXPECT_EQ(b->capacity, 8192u);
  EXPECT_EQ(getTextBufferLength(b), 5000u);
  clearTextBuffer(b);
  std::string tree(10000, 'T');
  EXPECT_EQ(printToTextBuffer(b, "tree t = %s;", tree.c_str()), 0);
  // The 10 extra characters are "tree t = " and the semicolon. At 10010 the text also exceeds the
  // 8192 bytes reached before, so formatting has to grow the buffer.
  EXPECT_EQ(getTextBufferLength(b), tree.size() + 10); // nothing lost beyond 2047
  EXPECT_EQ(std::strlen(getTextBufferData(b)), getTextBufferLength(b));
  freeTextBuffer(b);

  TextBuffer *empty = newTextBuffer(0); // capacity 0 must still grow
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(appendTextToTextBuffer("hello", empty), 0);
  EXPECT_EQ(appendCharToTextBuffer('!', empty), 0);
  EXPECT_STREQ(getTextBufferData(empty), "hello!");
  freeTextBuffer(empty);
}

TEST(StringUtilsTest, StringLists) {
  EXPECT_EQ(newStringList(0), nullptr);
  StringList *a = newStringList(2);
  StringList *b = newStringList(3);
  setStringListItem(a, "one", 0);
  setStringListItem(a, "two", 1);
  setStringListItem(b, "three", 0);
  EXPECT_EQ(getStringListItem(a, 2), nullptr);
  // The counts say how many items to take from each list, so the two unset slots of b are left out
  // and the result has 2 + 1 items.
  StringList *joined = joinStringLists(a, 2, b, 1);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(getStringListCount(joined), 3u);
  EXPECT_STREQ(getStringListItem(joined, 0), "one");
  EXPECT_STREQ(getStringListItem(joined, 2), "three");
  EXPECT_EQ(freeStringList(joined, 1), nullptr);
}

} // namespace
