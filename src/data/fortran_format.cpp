// The FORTRAN format interpreter: descriptors are recognised one at a time from the format
// text, both when the format is checked and while fields are read.
#include "data/fortran_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {
// Rows of the descriptor table.
enum Kind : int {
  // The order of the values matters: isDataKind and isRealKind test ranges, so L to G must stay
  // contiguous, with F to G at the end of that run. H stands after G because it only skips text
  // and delivers no field.
  kQ = 1, kComma = 2, kClose = 3, kSlash = 4, kBN = 5, kBZ = 6, kSP = 7, kSS = 8, kS = 9,
  kDollar = 10, kColon = 11, kTL = 12, kTR = 13, kT = 14, kQuoted = 15, kP = 16, kX = 17,
  kOpen = 18, kL = 19, kA = 20, kI = 21, kO = 22, kZ = 23, kF = 24, kE = 25, kEN = 26, kD = 27,
  kG = 28, kH = 29,
};

// Counts, widths and positions stay far below what a record could hold in memory.
constexpr int64_t kMaxNumber = 1000000;
// Checked after every step of checkFormat, so a format that would need a longer record is refused
// as a syntax error before a record of that length is built.
constexpr int64_t kMaxRecord = 1024 * 1024;
// The outermost parentheses count as a level, so nine further groups can be open inside them and
// the next '(' gives error 15.
constexpr int kMaxDepth = 10;

// Q takes no characters from the record but still produces a value, so it ends the search for the
// next field as L to G do.
bool isDataKind(int k) { return k == kQ || (k >= kL && k <= kG); }
bool isRealKind(int k) { return k >= kF && k <= kG; }

// The range test keeps -1, the end mark of Cursor::peek, from passing as a control character.
bool skippable(int c) { return c == ' ' || (c >= 0 && c < 32) || c == 127; }

// Bytes are read as unsigned, so a character above 127 cannot be confused with the -1 that marks
// the end.
struct Cursor {
  const char *text;
  size_t length;
  size_t pos;
  int peek() const { return pos < length ? static_cast<unsigned char>(text[pos]) : -1; }
  int take() { return pos < length ? static_cast<unsigned char>(text[pos++]) : -1; }
  void skip() {
    while (pos < length && skippable(static_cast<unsigned char>(text[pos]))) pos++;
  }
  // An unsigned number; false when none or too large.
  bool number(int64_t &value, bool &present) {
    // No digits at all is not a failure: the result is true with present false, and the caller
    // decides whether a number was required. The limit is tested after each digit, so value cannot
    // overflow however long the digit run is; 1000000 passes and 1000001 fails.
    skip();
    present = false;
    value = 0;
    while (pos < length && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      present = true;
      value = value * 10 + (text[pos++] - '0');
      if (value > kMaxNumber) return false;
    }
    return true;
  }
};

// Recognises the next descriptor; 0, or 4 for a syntax error, or -1 at the end of the text.
int parseDescriptor(Cursor &in, FortranDescriptor &out) {
  out = FortranDescriptor();
  in.skip();
  // Taken before the repeat count is read, so that going back to this position reads the count
  // again.
  out.start = in.pos;
  int c = in.peek();
  if (c < 0) return -1;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.take();
  }
  int64_t n = 0;
  bool hasNumber = false;
  if (!in.number(n, hasNumber)) return 4;
  if ((c == '+' || c == '-') && !hasNumber) return 4;
  in.skip();
  c = in.take();
  if (c < 0) return -1;
  // Takes the letter only when it is the next one after blanks; otherwise it stays for the next
  // test, which lets TL, TR and T be tried in turn.
  auto need = [&](int letter) {
    in.skip();
    if (in.peek() != letter) return false;
    in.take();
    return true;
  };
  auto width = [&](bool required) {
    bool present;
    if (!in.number(out.w, present)) return false;
    return present || !required;
  };
  auto decimals = [&]() {
    in.skip();
    if (in.peek() != '.') return false;
    in.take();
    bool present;
    return in.number(out.d, present) && present;
  };
  auto exponentPart = [&]() {
    in.skip();
    if (in.peek() == 'E') {
      in.take();
      int64_t e;
      bool present;
      return in.number(e, present) && present;
    }
    return true;
  };
  // Only the scale factor may be negative; a plus sign before a number is accepted for the other
  // kinds too.
  if (negative && c != 'P') return 4;
  out.hasNumber = hasNumber;
  out.r = hasNumber ? n : 1;
  switch (c) {
  case ',': out.kind = kComma; return hasNumber ? 4 : 0;
  case ')': out.kind = kClose; return hasNumber ? 4 : 0;
  case '/': out.kind = kSlash; return 0;
  case '$': out.kind = kDollar; return hasNumber ? 4 : 0;
  case ':': out.kind = kColon; return hasNumber ? 4 : 0;
  case '(': out.kind = kOpen; return out.r < 1 ? 4 : 0;
  case '\'':
  case '"': {
    if (hasNumber) return 4;
    out.kind = kQuoted;
    for (;;) {
      int d = in.take();
      if (d < 0) return 4;
      if (d == c) {
        // A doubled quote stands for one quote inside the text, so 'it''s' is a single descriptor.
        // The text is only stepped over, not kept.
        if (in.peek() != c) return 0;
        in.take();
      }
    }
  }
  case 'Q': out.kind = kQ; return hasNumber ? 4 : 0;
  case 'B':
    if (hasNumber) return 4;
    if (need('N')) out.kind = kBN;
    else if (need('Z')) out.kind = kBZ;
    else return 4;
    return 0;
  case 'S':
    if (hasNumber) return 4;
    // The sign descriptors are recognised so that such formats pass, but they have no effect while
    // fields are read.
    out.kind = need('P') ? kSP : need('S') ? kSS : kS;
    return 0;
  case 'T': {
    if (hasNumber) return 4;
    out.kind = need('L') ? kTL : need('R') ? kTR : kT;
    bool present;
    if (!in.number(out.w, present)) return 4;
    if (!present) {
      // TL and TR without a number move by one column, while T names a column and has no default.
      if (out.kind == kT) return 4;
      out.w = 1;
    }
    return 0;
  }
  case 'P': out.kind = kP; out.w = negative ? -n : n; return hasNumber ? 0 : 4;
  // The number before X is a distance and not a repeat count, so it moves to w and r goes back to
  // 1: 3X is one step of three columns.
  case 'X': out.kind = kX; out.w = hasNumber ? n : 1; out.r = 1; return 0;
  case 'H': {
    if (!hasNumber || n < 1) return 4;
    out.kind = kH;
    out.w = n;
    out.r = 1;
    // The n characters must lie inside the format.
    if (static_cast<int64_t>(in.length - in.pos) < n) return 4;
    // Jumps over the text without looking at it, so a parenthesis or quote inside it does not
    // disturb the parse.
    in.pos += static_cast<size_t>(n);
    return 0;
  }
  case 'L': out.kind = kL; return width(true) && out.r >= 1 ? 0 : 4;
  case 'A': out.kind = kA; return width(false) && out.r >= 1 ? 0 : 4;
  case 'I':
  case 'O':
  case 'Z': {
    out.kind = c == 'I' ? kI : c == 'O' ? kO : kZ;
    if (!width(true) || out.r < 1) return 4;
    in.skip();
    // The minimum digit count of a form such as I5.3 is checked for syntax and then dropped, as it
    // matters only for output.
    if (in.peek() == '.') {
      in.take();
      int64_t m;
      bool present;
      if (!in.number(m, present) || !present) return 4;
    }
    return 0;
  }
  case 'F':
  case 'D':
  case 'G':
  case 'E': {
    out.kind = c == 'F' ? kF : c == 'D' ? kD : c == 'G' ? kG : kE;
    // The N has to be tested before the width is read, or EN12.3 would fail for want of a number
    // after E.
    if (c == 'E' && need('N')) out.kind = kEN;
    if (!width(true) || !decimals() || out.r < 1) return 4;
    if (out.kind != kF && !exponentPart()) return 4;
    return out.w < out.d ? 16 : 0;
  }
  default: return 4;
  }
}

// Walks through the format once without reading data. It follows the record position through
// nested groups to find the longest record needed, and refuses formats that nextField could not
// run. For (2(A4,2X),F6.3) the group reaches 6, its two passes make 12, and F6.3 brings
// recordLength to 18.
int checkFormat(FortranFormatState *s) {
  Cursor in{s->spec.text, s->spec.length, 0};
  in.skip();
  if (in.peek() != '(') return 2;
  in.take();
  std::vector<FortranGroup> stack{{in.pos, 0, 1, false, false}};
  int64_t longest = 0;
  auto note = [&](int64_t position) {
    longest = std::max(longest, position);
    return position <= kMaxRecord;
  };
  for (;;) {
    FortranDescriptor d;
    int rc = parseDescriptor(in, d);
    if (rc < 0) return 6;
    if (rc != 0) return rc;
    FortranGroup &top = stack.back();
    int64_t &p = top.position;
    switch (d.kind) {
    case kOpen:
      if (static_cast<int>(stack.size()) >= kMaxDepth) return 15;
      // The new group counts its position from 0; its total is added to the parent at the closing
      // parenthesis.
      stack.push_back({in.pos, 0, d.r, false, false});  // top and p are not used after this
      continue;
    case kClose: {
      // Every group must hold a data descriptor. This guarantees that each pass through the format
      // delivers a field, so the search loop in nextField cannot circle without producing one.
      if (!top.hasData) return 8;
      if (stack.size() == 1) {
        in.skip();
        if (in.peek() >= 0) return 5;
        // A format such as (Q) takes no characters, so the length is raised to at least 1.
        s->recordLength = static_cast<size_t>(std::max<int64_t>(longest, 1));
        return 0;
      }
      FortranGroup closed = top;
      stack.pop_back();
      // Both factors are at most kMaxRecord and kMaxNumber, so the product cannot overflow.
      int64_t add = closed.hasSlash ? closed.position : closed.position * closed.repeats;
      FortranGroup &parent = stack.back();
      parent.position += add;
      parent.hasData = true;
      parent.hasSlash = parent.hasSlash || closed.hasSlash;
      if (!note(parent.position)) return 4;
      continue;
    }
    case kSlash:
      top.hasSlash = true;
      // A slash starts a new record for the enclosing groups as well, so the positions of all open
      // groups go back to 0.
      for (FortranGroup &g : stack) g.position = 0;
      break;
    case kX:
    case kTR: p += d.w; break;
    case kTL: p = std::max<int64_t>(0, p - d.w); break;
    case kT: p = d.w; break;
    default:
      if (isDataKind(d.kind)) {
        top.hasData = true;
        // The product is at most 10^12 and fits in 64 bits; the call of note after the switch then
        // refuses it if it is too long.
        p += d.r * d.w;
      }
      break;
    }
    if (!note(p)) return 4;
  }
}

// The code stays in the state, and nextField returns it at once on later calls, so reading does
// not resume after an error.
int fail(FortranFormatState *s, int code) {
  s->error = code;
  return code;
}

int loadRecord(FortranFormatState *s) {
  s->record.clear();
  int rc = s->spec.reader(s->spec.context, s->record, s->recordLength);
  if (rc != 0) return rc;
  // Short records are filled with blanks up to the checked length, so fields beyond the end of a
  // line read as blank.
  if (s->record.size() < s->recordLength) s->record.append(s->recordLength - s->record.size(), ' ');
  s->recordLoaded = true;
  s->recordPosition = 0;
  return 0;
}

// Runs the format up to the next data descriptor and takes its field's characters.
int nextField(FortranFormatState *s, std::string &field) {
  if (s->error) return s->error;
  // The first record is fetched with the first field, not when the format is started.
  if (!s->recordLoaded) {
    int rc = loadRecord(s);
    if (rc) return fail(s, rc);
  }
  // A repeated descriptor is parsed once: 3F6.3 sets pendingRepeats to 2, and the next two calls
  // reuse current without touching the format text.
  if (s->pendingRepeats > 0) {
    s->pendingRepeats--;
  } else {
    Cursor in{s->spec.text, s->spec.length, s->position};
    for (;;) {
      FortranDescriptor d;
      int rc = parseDescriptor(in, d);
      // The end of the text should not be met here, since checkFormat has matched the parentheses;
      // code 23 marks that case.
      if (rc != 0) return fail(s, rc < 0 ? 23 : rc);
      int64_t recordSize = static_cast<int64_t>(s->record.size());
      switch (d.kind) {
      // While reading, a group's position field keeps where its descriptor starts, so that
      // reversion re-enters it with its repeat count.
      case kOpen: s->groups.push_back({in.pos, static_cast<int64_t>(d.start), d.r - 1, false, false}); break;
      case kClose:
        if (s->groups.size() > 1) {
          FortranGroup &top = s->groups.back();
          // repeats holds the passes still to come, so 2( starts with 1: the first ')' goes back
          // to the group's start and the second one leaves the group.
          if (top.repeats > 0) {
            top.repeats--;
            in.pos = top.start;
          } else {
            // With two groups open, the one being closed lies directly inside the outer
            // parentheses. In (A8,2(F6.3,1X)) reversion becomes 4, the position of the 2, so later
            // records use only 2(F6.3,1X) and not A8 again.
            if (s->groups.size() == 2) s->reversion = static_cast<size_t>(top.position);
            s->groups.pop_back();
          }
        } else {
          // The outer ')': a new record, and on from the reversion point.
          if ((rc = loadRecord(s)) != 0) return fail(s, rc);
          in.pos = s->reversion;
        }
        break;
      case kSlash:
        if ((rc = loadRecord(s)) != 0) return fail(s, rc);
        break;
      case kBN: s->blanksAreZeros = false; break;
      case kBZ: s->blanksAreZeros = true; break;
      // The scale factor stays in force for later fields and records until another P changes it;
      // the BN and BZ setting persists in the same way.
      case kP: s->scale = d.w; break;
      case kX:
      case kTR:
        if (s->recordPosition + d.w > recordSize) return fail(s, 11);
        s->recordPosition += d.w;
        break;
      case kTL: s->recordPosition = std::max<int64_t>(0, s->recordPosition - d.w); break;
      case kT:
        if (d.w < 1 || d.w - 1 > recordSize) return fail(s, 11);
        // T counts columns from 1, recordPosition from 0: T5 sets it to 4.
        s->recordPosition = d.w - 1;
        break;
      default: break;
      }
      if (isDataKind(d.kind)) {
        s->current = d;
        s->pendingRepeats = d.r - 1;
        // The position just after the descriptor, where the search goes on once its repeats are
        // used up.
        s->position = in.pos;
        // Being outside the switch, this break leaves the search loop.
        break;
      }
    }
  }
  const FortranDescriptor &d = s->current;
  if (d.kind == kQ) {
    // The number of characters left in the record; the position does not move.
    field = std::to_string(static_cast<int64_t>(s->record.size()) - s->recordPosition);
    return 0;
  }
  int64_t left = static_cast<int64_t>(s->record.size()) - s->recordPosition;
  // A field is not split between records: when the rest is too short, it is dropped and the field
  // is taken from the start of the next record.
  if (left < d.w) {
    int rc = loadRecord(s);
    if (rc) return fail(s, rc);
    if (static_cast<int64_t>(s->record.size()) < d.w) return fail(s, 11);
  }
  field = s->record.substr(static_cast<size_t>(s->recordPosition), static_cast<size_t>(d.w));
  s->recordPosition += d.w;
  return 0;
}

// Digits with blanks as zeros (or skipped under BN); stops at anything else.
void takeDigits(const std::string &f, size_t &i, bool blanksAreZeros, std::string &digits, bool hex = false) {
  // Leaves i at the first character not taken, so the caller can tell what stopped it. The
  // characters "1 2 " give 1020 when blanks are zeros and 12 under BN.
  for (; i < f.size(); i++) {
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (hex ? std::isxdigit(c) : std::isdigit(c))
      digits += static_cast<char>(std::toupper(c));
    else if (c == ' ' && blanksAreZeros)
      digits += '0';
    else if (c == ' ')
      continue;
    else
      break;
  }
}

// Rebuilds the field as sign, whole part, point, fraction and optional exponent. Under F6.2 the
// field "  1234" becomes 12.34, and with 2P in force 12.34E-2.
int convertReal(const FortranFormatState *s, const std::string &f, std::string &out) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') i++;
  // A blank field is zero under both blank settings.
  if (i == f.size()) {
    out = "0";
    return 0;
  }
  std::string sign;
  if (f[i] == '+' || f[i] == '-') {
    if (f[i] == '-') sign = "-";
    i++;
  }
  std::string whole, fraction, exponent, exponentSign;
  takeDigits(f, i, s->blanksAreZeros, whole);
  bool point = false;
  // A point written in the field decides the place of the decimals; the d of the descriptor then
  // plays no part.
  if (i < f.size() && f[i] == '.') {
    point = true;
    i++;
    takeDigits(f, i, s->blanksAreZeros, fraction);
  }
  bool hasExponent = false;
  // The exponent may start with its sign alone, as in 1.5+3, which becomes 1.5E+3. D is accepted
  // like E and written as E, which the standard conversions understand.
  if (i < f.size() && (f[i] == 'E' || f[i] == 'D' || f[i] == 'e' || f[i] == 'd' || f[i] == '+' || f[i] == '-')) {
    hasExponent = true;
    if (f[i] != '+' && f[i] != '-') i++;
    while (i < f.size() && f[i] == ' ') i++;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) exponentSign = f[i++] == '-' ? "-" : "+";
    takeDigits(f, i, s->blanksAreZeros, exponent);
    if (exponent.size() > 19) return 21;
    if (exponent.empty()) exponent = "0";
  }
  if (i < f.size()) return 22;
  if (!point) {
    size_t d = static_cast<size_t>(s->current.d);
    // Zeros on the left make sure that d digits can be split off: 5 under F5.3 is widened to 005
    // and ends as 0.005.
    if (whole.size() < d) whole.insert(0, d - whole.size(), '0');
    fraction = whole.substr(whole.size() - d);
    whole.resize(whole.size() - d);
  }
  if (whole.empty()) whole = "0";
  out = sign + whole + "." + fraction;
  // An exponent in the field switches the scale factor off for that field.
  if (hasExponent)
    out += "E" + (exponentSign.empty() ? std::string("+") : exponentSign) + exponent;
  else if (s->scale != 0)
    out += "E" + std::to_string(-s->scale);  // FORTRAN's input rule: the value is divided by 10^k
  return 0;
}

// Writes the value in C notation, so the prefix carries the base: 17 read by O gives 017, and 1F
// read by Z gives 0x1F. A blank field gives zero.
int convertInteger(const FortranFormatState *s, const std::string &f, int kind, std::string &out) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') i++;
  std::string sign;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
    if (f[i] == '-') sign = "-";
    i++;
  }
  std::string digits;
  takeDigits(f, i, s->blanksAreZeros, digits, kind == kZ);
  while (i < f.size() && f[i] == ' ') i++;
  int code = kind == kI ? 18 : kind == kO ? 19 : 20;
  if (i < f.size()) return code;
  // takeDigits accepts all decimal digits, so 8 and 9 have to be refused here for octal fields.
  if (kind == kO && digits.find_first_of("89") != std::string::npos) return code;
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "0" : digits.substr(nz);
  out = sign + (kind == kO ? "0" : kind == kZ ? "0x" : "") + digits;
  return 0;
}
} // namespace

int startFortranFormat(FortranFormatState *state, const FortranFormatSpec &spec) {
  *state = FortranFormatState();
  // Only the pointers are copied, so the format text and the reader's context must stay valid for
  // as long as fields are read.
  state->spec = spec;
  if (!spec.text || !spec.reader) return state->error = 7;
  int rc = checkFormat(state);
  if (rc) return state->error = rc;
  Cursor in{spec.text, spec.length, 0};
  in.skip();
  in.take();
  state->position = in.pos;
  state->reversion = in.pos;
  // The outer group stays at the bottom of the stack throughout reading; nextField recognises the
  // last ')' by finding only this group left.
  state->groups.push_back({in.pos, 0, 0, false, false});
  return 0;
}

int readTextFormatField(FortranFormatState *state, std::string &out) {
  std::string field;
  int rc = nextField(state, field);
  if (rc) return rc;
  // The field has already been taken when its kind is checked, so a mismatch cannot be retried
  // with another read function; the error remains.
  if (state->current.kind != kA) return fail(state, 9);
  out = field;
  return 0;
}

int readRealFormatField(FortranFormatState *state, std::string &out) {
  std::string field;
  int rc = nextField(state, field);
  if (rc) return rc;
  if (!isRealKind(state->current.kind)) return fail(state, 9);
  rc = convertReal(state, field, out);
  return rc ? fail(state, rc) : 0;
}

int readFormatItem(FortranFormatState *state, std::string &out) {
  std::string field;
  int rc = nextField(state, field);
  if (rc) return rc;
  int kind = state->current.kind;
  if (kind == kQ) {
    out = field;
    return 0;
  }
  if (kind == kL) {
    size_t i = field.find_first_not_of(' ');
    if (i != std::string::npos && field[i] == '.') i++;
    // A field that is blank or holds only a point leaves no letter, and the blank used instead
    // leads to error 17. Only the first letter counts, so .TRUE. gives T.
    char c = i < field.size() ? field[i] : ' ';
    if (c == 'T' || c == 't') out = "T";
    else if (c == 'F' || c == 'f') out = "F";
    else return fail(state, 17);
    return 0;
  }
  if (kind == kI || kind == kO || kind == kZ) {
    rc = convertInteger(state, field, kind, out);
    return rc ? fail(state, rc) : 0;
  }
  // A fields and real fields have their own read functions and are a type mismatch here.
  return fail(state, 9);
}

std::string formatErrorText(int code) {
  switch (code) {
  case 2: return "Bad format specification: first character not '('.";
  case 3: return "Bad format specification: blank line.";
  case 4: return "Bad format specification: syntax error.";
  case 5: return "Bad format specification: unexpected characters after last ')' or parentheses imbalanced.";
  case 6: return "Bad format specification: too few right parentheses.";
  case 8: return "Bad format specification: must have some emiting field inside each () block.";
  case 9: return "Type mismatch between format field and program expectation.";
  case 10: return "End-of-file encountered while reading data.";
  case 15: return "Bad format specification: parenthesis nesting too deep (>10).";
  case 16: return "Bad format specification: W < D in \"D\", \"E\", \"EN\", \"F\", or \"G\" field.";
  case 17: return "Data syntax error in \"L\" field.";
  case 18: return "Data syntax error in \"I\" field.";
  case 19: return "Data syntax error in \"O\" field.";
  case 20: return "Data syntax error in \"Z\" field.";
  case 21: return "Data syntax error in real field, exponent overflow.";
  case 22: return "Data syntax error in real field.";
  // Codes without a text of their own, such as 7, 11 and 23, are reported by number.
  default: {
    char text[64];
    std::snprintf(text, sizeof text, "Internal error %d in Fortran format parser.", code);
    return text;
  }
  }
}
