// An interpreter of FORTRAN format statements for input, such as (A8,10F6.3): it checks the
// format, works out the record length it needs, and hands out the fields of the records one
// at a time as normalised text. Formats come from input files, so every count, width and
// position is bounded and computed with checked arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Delivers the next record of exactly needed characters into record; 0, 10 at the end of
// the input, or 24 when memory runs out.
using FortranRecordReader = int (*)(void *context, std::string &record, size_t needed);

struct FortranFormatSpec {
  const char *text = nullptr;  // the format, not necessarily terminated
  size_t length = 0;
  FortranRecordReader reader = nullptr;
  void *context = nullptr;
};

struct FortranGroup {
  size_t start;       // just after the group's '('
  int64_t position;   // record position reached (while checking)
  int64_t repeats;    // remaining repeats (while reading)
  bool hasSlash;
  bool hasData;
};

struct FortranDescriptor {
  int kind = 0;      // a row of the descriptor table
  int64_t r = 1;     // repeat count
  int64_t w = 0;     // width, or the count of X, T, TL, TR and nH, or the scale factor
  int64_t d = 0;     // decimals
  bool hasNumber = false;
  size_t start = 0;  // where the descriptor (with its repeat count) starts in the format
};

struct FortranFormatState {
  FortranFormatSpec spec;
  size_t position = 0;         // in the format
  size_t reversion = 0;        // where reading continues after the outer ')'
  std::vector<FortranGroup> groups;
  FortranDescriptor current;
  int64_t pendingRepeats = 0;  // further uses of the current data descriptor
  bool blanksAreZeros = true;
  int64_t scale = 0;
  std::string record;
  bool recordLoaded = false;
  int64_t recordPosition = 0;
  size_t recordLength = 0;     // the length the format needs
  int error = 0;
};

// Checks the format and resets the reading state; 0 or an error code.
int startFortranFormat(FortranFormatState *state, const FortranFormatSpec &spec);
// The next field, which must be an A field: its characters unchanged.
int readTextFormatField(FortranFormatState *state, std::string &out);
// The next field, which must be an F, E, EN, D or G field: a decimal text that the
// standard conversions read.
int readRealFormatField(FortranFormatState *state, std::string &out);
// The next field of the other kinds (Q, L, I, O, Z).
int readFormatItem(FortranFormatState *state, std::string &out);
// The message of an error code.
std::string formatErrorText(int code);
