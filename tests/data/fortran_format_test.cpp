// Tests of the FORTRAN format interpreter: format checks with their error codes, record
// lengths, field conversions, format reversion, and the bounds that keep formats read from
// files from running away.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/fortran_format.h"

namespace {

// Runs the format interpreter against records held in memory. A test fills a Lines, start() hands
// a format and that Lines to the interpreter, and the field-reading calls then fetch records back
// through readLine. Fields come out strictly in format order, so each test must make its read
// calls in the order of its descriptors. The Lines is the state shared between a test and the
// callback: next moves forward once per record delivered, and requested logs the length asked for.
struct Lines {
  std::vector<std::string> lines;
  size_t next = 0;
  std::vector<size_t> requested = {};
};

int readLine(void *context, std::string &record, size_t needed) {
  auto *in = static_cast<Lines *>(context);
  // Logged before the end check, so a request that finds no record left is recorded too.
  in->requested.push_back(needed);
  if (in->next >= in->lines.size()) return 10;
  // Cuts a long line to the requested length but returns a short one unpadded; filling up with
  // blanks is left to the interpreter, and ShortRecordsArePaddedAndRealFieldsNormalised relies on
  // that.
  record = in->lines[in->next++].substr(0, needed);
  return 0;
}

// The format text must outlive the reading (the interpreter keeps a pointer to it).
int start(FortranFormatState &state, const char *format, Lines *lines) {
  FortranFormatSpec spec;
  spec.text = format;
  spec.length = std::strlen(format);
  spec.reader = readLine;
  // Stored as a bare pointer that later field reads still use, so the Lines must live as long as
  // the reading.
  spec.context = lines;
  return startFortranFormat(&state, spec);
}

TEST(FortranFormat, ChecksFormatsAndReportsTheirErrorCodes) {
  struct Case {
    const char *format;
    int code;
  } cases[] = {
      {"(A8,10F6.3)", 0},     {"   (A8, 3F5.2)", 0},  {"A8,3F5.2", 2},        {"", 2},
      {"   ", 2},             {"(A8,3F5.2", 6},       {"(A8)X", 5},           {"(F3.4)", 16},
      {"(A8,())", 8},         {"(a8)", 4},            {"(5X)", 8},            {"(((((((((((A1)))))))))))", 15},
      {"((((((((((A1))))))))))", 0},
      {"(2HAB,A1)", 0},       {"(99HAB,A1)", 4},      {"(A1,'it''s',F4.1)", 0}, {"(A1,'open)", 4},
      {"(9999999A1)", 4},     {"(A1,T)", 4},          {"(-2PF5.1)", 0},       {"(-2A1)", 4},
      {"(A4/(3F4.1))", 0},    {"(I3.2,L2,O4,Z4,E9.2E2,EN9.2,D9.2,G9.2)", 0},
      {"(SP,SS,S,$,:,BN,BZ,A1)", 0}, {"(TR2,TL,T3,A1)", 0}, {"(Q)", 0},  {"(A1,P)", 4},
      {"(BX,A1)", 4},         {"(E8.2E)", 4},         {"(2(A1,1X)/A3)", 0}, {"(0(A1))", 4},
  };
  for (const Case &c : cases) {
    FortranFormatState state;
    // Holds no records, yet valid formats must still return 0: checking a format may not depend on
    // data being there.
    Lines lines;
    EXPECT_EQ(start(state, c.format, &lines), c.code) << c.format;
  }
}

TEST(FortranFormat, RecordLengthBoundsWidthsAndRepeatsWithCheckedArithmetic) {
  FortranFormatState state;
  Lines lines;
  ASSERT_EQ(start(state, "(A8,10F6.3)", &lines), 0);
  // 8 + 10 * 6 = 68.
  EXPECT_EQ(state.recordLength, 68u);
  ASSERT_EQ(start(state, "(A2,T20,A1,TL30,A1)", &lines), 0);
  // Moving back with TL30 does not shorten the record; the length keeps the furthest position
  // reached.
  EXPECT_EQ(state.recordLength, 21u);
  // Repeat counts and widths that multiply past any record a file could hold are refused,
  // not wrapped round.
  EXPECT_EQ(start(state, "(999999(999999F999999.1))", &lines), 4);
}

TEST(FortranFormat, ShortRecordsArePaddedAndRealFieldsNormalised) {
  // 8 + 4 * 6 = 32 characters, which fill A8 and the first four of the ten F6.3 fields.
  Lines lines{{"name    " "  1234" " 1.5  " "1.5E-2" "      "}};
  FortranFormatState state;
  ASSERT_EQ(start(state, "(A8,10F6.3)", &lines), 0);
  std::string field;
  ASSERT_EQ(readTextFormatField(&state, field), 0);
  EXPECT_EQ(field, "name    ");
  EXPECT_EQ(lines.requested[0], 68u);
  // "  1234" has no point, so F6.3 puts one before the last three digits; in " 1.5  " the trailing
  // blanks count as zeros, giving 1.500.
  const char *expected[] = {"1.234", "1.500", "1.5E-2", "0"};
  for (const char *e : expected) {
    ASSERT_EQ(readRealFormatField(&state, field), 0);
    EXPECT_EQ(field, e);
  }
  // Fields past the end of the 32-character line read as blanks: zero.
  ASSERT_EQ(readRealFormatField(&state, field), 0);
  EXPECT_EQ(std::stod(field), 0.0);
}

// An explicit point overrides the format's decimals. Blanks inside a number count as zeros unless
// BN is in force: " 1 2 3" under F6.3 is 10203, so 10.203, but with BN it is 123, so 0.123. An
// exponent may lack its E, as in " 1.2-3", and 2P divides a field without exponent by 100.
TEST(FortranFormat, ImpliedDecimalsSignsAndDataErrors) {
  struct Case {
    const char *format, *record, *text;
    int code;
  } cases[] = {
      {"(F6.3)", "    12", "0.012", 0},     {"(F6.3)", " -1234", "-1.234", 0},
      {"(BN,F6.3)", " 1 2 3", "0.123", 0}, {"(F6.3)", " 1 2 3", "10.203", 0},
      {"(F6.2)", "12.5E3", "12.5E+3", 0},   {"(F6.2)", " 1.2-3", "1.2E-3", 0},
      {"(F6.2)", "  1x.5", "", 22},          {"(2PF6.2)", "  12.5", "12.5E-2", 0},
  };
  for (const Case &c : cases) {
    Lines lines{{c.record}};
    FortranFormatState state;
    ASSERT_EQ(start(state, c.format, &lines), 0) << c.format;
    std::string field;
    EXPECT_EQ(readRealFormatField(&state, field), c.code) << c.format << " " << c.record;
    if (c.code == 0) {
      EXPECT_EQ(field, c.text) << c.format << " " << c.record;
    }
  }
}

TEST(FortranFormat, OtherFieldKinds) {
  // Splits by width into " -007", " .t", "  17" and "  1f".
  Lines lines{{" -007 .t  17  1f"}};
  FortranFormatState state;
  ASSERT_EQ(start(state, "(I5,L3,O4,Z4)", &lines), 0);
  std::string f;
  ASSERT_EQ(readFormatItem(&state, f), 0);
  EXPECT_EQ(f, "-7");
  ASSERT_EQ(readFormatItem(&state, f), 0);
  EXPECT_EQ(f, "T");
  ASSERT_EQ(readFormatItem(&state, f), 0);
  EXPECT_EQ(f, "017");
  ASSERT_EQ(readFormatItem(&state, f), 0);
  EXPECT_EQ(f, "0x1F");
}

TEST(FortranFormat, ReversionReadsEveryLaterRecordWithTheLastGroup) {
  Lines lines{{"head", " 1.0 2.0 3.0", " 4.0 5.0 6.0", " 7.0"}};
  FortranFormatState state;
  ASSERT_EQ(start(state, "(A4/(3F4.1))", &lines), 0);
  std::string f;
  ASSERT_EQ(readTextFormatField(&state, f), 0);
  EXPECT_EQ(f, "head");
  // After 3.0 and again after 6.0 the format is used up; reading resumes at (3F4.1) on a new
  // record, not at A4, which would take " 4.0" as text.
  for (const char *e : {"1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0"}) {
    ASSERT_EQ(readRealFormatField(&state, f), 0);
    EXPECT_EQ(f, e);
  }
  // The next record is missing: end of file.
  ASSERT_EQ(readRealFormatField(&state, f), 0);  // the rest of " 7.0" reads as blanks
  ASSERT_EQ(readRealFormatField(&state, f), 0);
  // 7.0 and two blank fields used up the group's three repeats, so only this read asks for a fifth
  // record, and readLine's 10 comes back unchanged.
  EXPECT_EQ(readRealFormatField(&state, f), 10);
  EXPECT_EQ(formatErrorText(10), "End-of-file encountered while reading data.");
}

// Each positioning and control descriptor while reading: fields are taken as text ('A'), as
// reals ('F') or as other items ('I'), in order; the expected texts follow FORTRAN's rules.
TEST(FortranFormat, EveryDescriptorWhileReading) {
  // Literals take no columns on input, and 4H swallows exactly "),A9", so that parenthesis does
  // not close the format. TL without a count moves back one column. Q gives the characters left:
  // at column 10 of 10, that is 1.
  const struct {
    const char *format;
    std::vector<std::string> records;
    const char *kinds;
    std::vector<std::string> expected;
  } cases[] = {
      {"(A2,3X,A2)", {"abXYZcd"}, "AA", {"ab", "cd"}},
      {"(A2,TR3,A2)", {"abXYZcd"}, "AA", {"ab", "cd"}},
      {"(T6,A2,T1,A2)", {"abXYZcd"}, "AA", {"cd", "ab"}},
      {"(A2,TL,A2)", {"abcd"}, "AA", {"ab", "bc"}},
      {"(A1,'it''s, (quoted)',A1)", {"xy"}, "AA", {"x", "y"}},
      {"(A1,4H),A9,A1)", {"pq"}, "AA", {"p", "q"}},
      {"(A1,SP,SS,S,$,:,A1)", {"pq"}, "AA", {"p", "q"}},
      {"(BN,F4.1,BZ,F4.1)", {" 1 2 1 2"}, "FF", {"1.2", "10.2"}},
      {"(A1,2(F1.0,1X),A1)", {"a1 2 z"}, "AFFA", {"a", "1.", "2.", "z"}},
      {"(A1/A2)", {"x", "yz"}, "AA", {"x", "yz"}},
      {"(E8.2,D8.2,G8.2,EN8.2)", {" 1.5D+02  2.5E-1    3.25    -4.0"}, "FFFF", {"1.5E+02", "2.5E-1", "3.25", "-4.0"}},
      {"(3I2)", {" 1-2 0"}, "III", {"1", "-2", "0"}},
      {"(A2,T10,Q)", {"abcdefghij"}, "AI", {"ab", "1"}},
  };
  for (const auto &c : cases) {
    Lines lines{c.records};
    FortranFormatState state;
    ASSERT_EQ(start(state, c.format, &lines), 0) << c.format;
    // The end of kinds ends the loop, so expected needs at least one entry for each letter.
    for (size_t k = 0; c.kinds[k]; k++) {
      std::string field;
      int rc = c.kinds[k] == 'A'   ? readTextFormatField(&state, field)
               : c.kinds[k] == 'F' ? readRealFormatField(&state, field)
                                   : readFormatItem(&state, field);
      ASSERT_EQ(rc, 0) << c.format << " field " << k;
      EXPECT_EQ(field, c.expected[k]) << c.format << " field " << k;
    }
  }
}

TEST(FortranFormat, TypeMismatchAndPositionsKeptInsideTheRecord) {
  Lines lines{{"abcdefgh"}};
  FortranFormatState state;
  ASSERT_EQ(start(state, "(A4,F4.1)", &lines), 0);
  std::string f;
  // The first descriptor is A4, so asking for a real fails before F4.1 is reached.
  EXPECT_EQ(readRealFormatField(&state, f), 9);
  EXPECT_EQ(formatErrorText(9), "Type mismatch between format field and program expectation.");

  // TL never moves before the first column.
  Lines more{{"abcdefgh"}};
  // Reuses the state that just reported error 9; starting a new format must clear it.
  ASSERT_EQ(start(state, "(A2,TL9,A3)", &more), 0);
  ASSERT_EQ(readTextFormatField(&state, f), 0);
  ASSERT_EQ(readTextFormatField(&state, f), 0);
  EXPECT_EQ(f, "abc");
  // A code without a text of its own gets this general message with its number.
  EXPECT_EQ(formatErrorText(11), "Internal error 11 in Fortran format parser.");
}

} // namespace
