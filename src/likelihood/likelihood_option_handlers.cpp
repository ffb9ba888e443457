// Value handlers of the composite lset options (parameters that may be a number, "estimate" or
// "previous"; frequency lists; rate matrices; substitution classes; site rates; ...) and the
// post-set hooks that forget likelihood results when a setting changes.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/ry_coding.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_catalogue.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"
#include "likelihood/site_patterns.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

// Gives composite likelihood options their behaviour: a handler gets an operation code, an option
// descriptor and a place for output, and reads or writes the live values held in likelihoodOptions
// and likelihoodUserValues. Parsing takes tokens from the command, checks them and then stores
// them; value text goes back as a string. Snapshot operations go through a shared template that
// keeps a heap copy behind option->saved.pointer, so registration has to come before save, compare
// or restore can have an effect. The post-set hooks rely on that comparison to decide whether
// likelihood results are dropped. Further functions clear pointers and lists that would outlive a
// released named set or data matrix.
LikelihoodUserValues likelihoodUserValues = [] {
  LikelihoodUserValues v{};
  for (double &f : v.baseFreqs) f = 0.25;
  for (double &f : v.aaFreqs) f = 0.05;
  for (double &f : v.genFreqs) f = 0.25;
  for (double &f : v.codonFreqs) f = 1.0 / 64;
  for (double &r : v.aaRates) r = 1.0;
  // Mode 3 is "CF3x4" in the codon keyword list. A reset of the codon option restores the same
  // mode and the same 1/64 values, so the two places must agree.
  v.codonFreqMode = 3;
  v.approxLim = 5.0;
  // 1000 is the value that "no" and a reset store as well.
  v.useBeagle = 1000;
  return v;
}();

namespace {

constexpr int kTokenSize = 256;
// A value token ends at a blank, a double quote, a semicolon or a slash.
constexpr const char *kValuePunctuation = "\";/";
constexpr const char *kListPunctuation = "\";/()";

// Quotes, semicolons and slashes end the token here, while parentheses do not. Options that accept
// a list read with kListPunctuation instead, so that "(" and ")" arrive as tokens of their own.
int readValueToken(char *token) { return readOptionToken(token, kTokenSize, nullptr, kValuePunctuation); }

// ---- Snapshot records kept behind option->saved.pointer (allocated on registration).

template <typename T> T *snapshotOf(OptionDescriptor *option) { return static_cast<T *>(option->saved.pointer); }

// Runs one snapshot operation on a copy of type T. T needs a copy constructor, assignment and ==.
// The return value means failure for a registration (1 when memory runs out) but "changed" for a
// comparison.
template <typename T> int handleSnapshot(int operation, OptionDescriptor *option, T &live) {
  T *saved = snapshotOf<T>(option);
  switch (operation) {
  case OptionRegister:
    option->saved.pointer = new (std::nothrow) T(live);
    return option->saved.pointer == nullptr ? 1 : 0;
  case OptionRelease:
    // Deleting a null pointer is harmless, and clearing it afterwards makes later compare, save
    // and restore calls skip the record instead of using freed memory.
    delete saved;
    option->saved.pointer = nullptr;
    return 0;
  case OptionCompare:
    // Without a record the option counts as unchanged, so a failed registration does not make the
    // hooks discard results.
    return saved != nullptr && !(*saved == live) ? 1 : 0;
  case OptionSave:
    if (saved != nullptr) *saved = live;
    return 0;
  case OptionRestore:
    if (saved != nullptr) live = *saved;
    return 0;
  default:
    return 0;
  }
}

// A snapshot operation on a value held in several variables: live is the value now, store
// writes a restored value back.
template <typename T, typename Store>
int snapshotThrough(int operation, OptionDescriptor *option, T live, Store store) {
  // live is a local copy. On a restore handleSnapshot overwrites that copy, and store then carries
  // it to the real variables. When there is no record, the copy still holds the current values and
  // storing them changes nothing.
  int r = handleSnapshot(operation, option, live);
  if (operation == OptionRestore) store(live);
  return r;
}

// The handlers test this first, so their own switches have to deal with just parsing, value text,
// reset and placeholder. A new snapshot operation must be added here as well as in handleSnapshot.
bool isSnapshotOperation(int operation) {
  return operation == OptionRegister || operation == OptionRelease || operation == OptionCompare ||
         operation == OptionSave || operation == OptionRestore;
}

void setValueText(void *place, const std::string &text) {
  if (place != nullptr) *static_cast<std::string *>(place) = text;
}
// The place is a char buffer of OptionStringSize bytes here, but a std::string in setValueText.
// The operation decides which one is passed, so the two helpers must not be swapped. Longer text
// is cut to fit.
void setPlaceholder(void *place, const char *text) {
  if (place != nullptr) std::snprintf(static_cast<char *>(place), OptionStringSize, "%s", text);
}

// ---- Parameters that are a number, "estimate" or "previous".

struct ParameterPair {
  double value;
  // Nonzero when the value is to be estimated. The approxLim handler reuses this pair with the
  // flag meaning that the limit is in use.
  uint8_t estimate;
  bool operator==(const ParameterPair &) const = default;
};

// Ties the shared parameter handler to one option: where its number and estimate flag live, how
// the number is shown and checked, and where a previous estimate is found. The pointers go to the
// live option fields, so writing through them changes the setting at once.
struct ParameterSpec {
  double *user;
  uint8_t *estimate;
  const char *format;
  // 0 when the number is valid; else reports the error and returns 1.
  int (*validate)(double x);
  // The previous estimate of the default model (negative: none).
  double (*previous)(const Model *model);
  // Error number and text for "previous" when the model has no earlier estimate.
  int missingNumber;
  const char *missingText;
};

int validatePositiveRatio(double x) {
  return x > 0 ? 0 : printHooks.error(832, "The ti/tv ratio ('TRatio') must be nonnegative.");
}
// Accepts values above 0 up to and including 500: 0.5 and 500 pass, 0 and 500.1 are refused.
int validateShape(double x) {
  if (x <= 0) return printHooks.error(805, "Gamma shape parameter must be greater than 0.");
  if (x > 500) return printHooks.error(806, "Gamma shape parameter exceeds maximum allowed (=%.0f)", 500.0);
  return 0;
}
// 0 is allowed, meaning no invariable sites, but 1 is not, since it would leave no site free to
// vary.
int validatePinvar(double x) {
  return x >= 0 && x < 1 ? 0
                         : printHooks.error(818, "Proportion of invariable sites ('PInvar') must be greater than or "
                                                 "equal to 0 and less than 1.");
}
int validateOmega(double x) { return x > 0 ? 0 : printHooks.error(0, "'Omega' value must be greater than 0."); }

const Model *defaultModelOrNull() { return getDefaultModel(); }

// These readers return -1.0 when there is no default model. The parser takes a negative number as
// "none", so a missing model and a missing estimate end in the same error message.
double previousTiTv(const Model *m) { return m ? m->prevTiTv : -1.0; }
double previousKappa(const Model *m) { return m ? m->prevKappa : -1.0; }
double previousShape(const Model *m) { return m ? m->prevShape : -1.0; }
double previousPInvar(const Model *m) { return m ? m->prevPInvar : -1.0; }
double previousOmega(const Model *m) { return m ? m->prevOmega : -1.0; }

// Serves the options described by a ParameterSpec. A number or "previous" stores a value and
// clears the estimate flag; "estimate" sets the flag and leaves the number as it was.
int parameterHandler(int operation, OptionDescriptor *option, void *place, const ParameterSpec &spec) {
  ParameterPair live{*spec.user, *spec.estimate};
  if (isSnapshotOperation(operation))
    return snapshotThrough(operation, option, live, [&spec](const ParameterPair &v) {
      *spec.user = v.value;
      *spec.estimate = v.estimate;
    });
  switch (operation) {
  case OptionParse: {
    char token[kTokenSize];
    if (readValueToken(token) < 0) return 1;
    double x;
    // Numbers are tried before keywords. The check runs before either field is written, so a
    // refused number leaves the old setting whole.
    if (parseFiniteReal(token, &x) == 0) {
      if (spec.validate(x) != 0) return 1;
      *spec.user = x;
      *spec.estimate = 0;
      return 0;
    }
    // The result is the position in the NUL-separated list, 0 for "estimate" and 1 for "previous";
    // another result falls through to the invalid-value report.
    int which = matchValueName("estimate\0previous\0", token);
    if (which == 0) {
      *spec.estimate = 1;
      return 0;
    }
    if (which == 1) {
      double previous = spec.previous(defaultModelOrNull());
      // The test is for below zero and not for zero, because 0 is a proper estimate for the
      // proportion of invariable sites.
      if (previous < 0) return printHooks.error(spec.missingNumber, "%s", spec.missingText);
      *spec.user = previous;
      *spec.estimate = 0;
      return 0;
    }
    return reportInvalidOptionValue(option->name, token, nullptr);
  }
  case OptionValueText:
    setValueText(place, *spec.estimate ? std::string("estimate") : formatOptionText(spec.format, *spec.user));
    return 0;
  // Reset and placeholder requests are accepted and change nothing here.
  default:
    return 0;
  }
}

// The parameter options' specifications (formats follow what each option has always shown).
const ParameterSpec kTratioSpec{&likelihoodOptions.userTratio, &likelihoodOptions.estTratio, "%.6g",
                                validatePositiveRatio, previousTiTv, 836,
                                "No \"previous\" value is available for the ti/tv ratio."};
// Kappa has its own number and flag, apart from the ti/tv ratio, but shares its check and its
// error message.
const ParameterSpec kKappaSpec{&likelihoodOptions.userKappa, &likelihoodOptions.estTKappa, "%.6g",
                               validatePositiveRatio, previousKappa, 836,
                               "No \"previous\" value is available for the ti/tv ratio."};
const ParameterSpec kShapeSpec{&likelihoodOptions.userGammaShape, &likelihoodOptions.estGammaShape, "%.10g",
                               validateShape, previousShape, 837,
                               "No \"previous\" value is available for the gamma shape."};
const ParameterSpec kPinvarSpec{&likelihoodOptions.userPInvar, &likelihoodOptions.estPInvar, "%.10g",
                                validatePinvar, previousPInvar, 838,
                                "No \"previous\" value is available for the invariant-sites proportion."};
const ParameterSpec kOmegaSpec{&likelihoodOptions.userOmega, &likelihoodOptions.estOmega, "%.10g", validateOmega,
                               previousOmega, 0,
                               "No \"previous\" value is available for the omega (dN/dS) parameter."};

// ---- Frequency lists.

struct FrequencySnapshot {
  // 0 empirical, 1 equal, 2 estimate, 3 user list and 4 intrinsic (amino acids). The codon option
  // has its own numbering, the order of its keywords from 0 to 5, with 6 for a user list.
  int32_t mode;
  // Stays 0 for the amino-acid and codon lists, whose lengths are fixed.
  int32_t count;
  // Sized for the longest list. Shorter lists leave the tail at zero, which the comparison relies
  // on, since it covers the whole array.
  double values[64];
  bool operator==(const FrequencySnapshot &) const = default;
};

enum class FreqList { Base, AminoAcid, KState, Codon };

const char *freqDisplayName(FreqList which) {
  switch (which) {
  case FreqList::Base: return "BaseFreq";
  case FreqList::AminoAcid: return "AAFreq";
  case FreqList::KState: return "KStateFreq";
  default: return "CodonFreq";
  }
}

// Returns a reference so that callers can assign through it. The modes are split over two
// structures: base and codon modes are in likelihoodUserValues, amino-acid and k-state modes in
// likelihoodOptions.
int32_t &freqMode(FreqList which) {
  switch (which) {
  case FreqList::Base: return likelihoodUserValues.baseFreqMode;
  case FreqList::AminoAcid: return likelihoodOptions.aaFreqMode;
  case FreqList::KState: return likelihoodOptions.genFreqMode;
  default: return likelihoodUserValues.codonFreqMode;
  }
}
double *freqValues(FreqList which) {
  switch (which) {
  case FreqList::Base: return likelihoodUserValues.baseFreqs;
  case FreqList::AminoAcid: return likelihoodUserValues.aaFreqs;
  case FreqList::KState: return likelihoodUserValues.genFreqs;
  default: return likelihoodUserValues.codonFreqs;
  }
}
// The room in the array, not the number of states in use. The base list keeps 4 places even when
// purine/pyrimidine data use 2 of them.
int freqArraySize(FreqList which) {
  return which == FreqList::AminoAcid ? 20 : which == FreqList::Base ? 4 : 64;
}
// Null for the lists of fixed length, so callers must test the pointer before they read or write a
// count.
int32_t *freqCount(FreqList which) {
  switch (which) {
  case FreqList::Base: return &likelihoodUserValues.baseFreqCount;
  case FreqList::KState: return &likelihoodUserValues.genFreqCount;
  default: return nullptr;
  }
}

// Worked out from the data when not known yet: the data read since decide the list's length.
bool isRYCodedData(DataSet *ds) { return ds != nullptr && isRYCoded(ds); }

// The number of states of a list; 0 when it cannot be known.
int freqStateCount(FreqList which) {
  DataSet *ds = getActiveDataSet();
  switch (which) {
  case FreqList::Base: {
    // The compressed nucleotide patterns know their state count (4, or 2 for purines and
    // pyrimidines); before compression the data tell.
    const PatternData *patterns = getGeneralPatternData();
    // The pattern kind is checked too, because patterns built for another kind of model say
    // nothing about bases. When the test fails, the answer comes from the data set: 2 if
    // purine/pyrimidine coded, otherwise 4, also when no data are loaded.
    if (patterns != nullptr && patternsCompressed(patterns) &&
        (patterns->kind == kModelNucleotide || patterns->kind == kModelPurinePyrimidine) &&
        (patterns->stateCount == 2 || patterns->stateCount == 4))
      return static_cast<int>(patterns->stateCount);
    return isRYCodedData(ds) ? 2 : 4;
  }
  case FreqList::AminoAcid: return 20;
  case FreqList::Codon: return 64;
  default: {
    // No data, fewer than 2 symbols or more than 64 give 0, which callers read as unknown. The
    // upper limit matches the 64 places in the frequency arrays.
    uint32_t n = ds != nullptr ? getStateSymbolCount(ds) : 0;
    return n >= 2 && n <= 64 ? static_cast<int>(n) : 0;
  }
  }
}

// Reads "(" ... ")" of n frequencies (the "(" already read) into values; 0 or 1.
int parseFrequencyList(int n, double *values) {
  char token[kTokenSize];
  // Numbers gather here and reach the caller's array after the whole list has passed, so an error
  // halfway leaves that array untouched.
  std::vector<double> read;
  double sum = 0;
  for (;;) {
    if (readOptionToken(token, kTokenSize, nullptr, kListPunctuation) < 0) return 1;
    if (std::strcmp(token, ")") == 0) {
      // One number fewer than the states is allowed, and the last one is worked out. With n = 4,
      // "(0.1 0.2 0.3)" sums to 0.6 and the fourth frequency becomes 0.4. A sum of 1 or more would
      // leave nothing for it and is refused.
      if (static_cast<int>(read.size()) == n - 1) {
        if (sum >= 1.0)
          return printHooks.error(834, "User-input state frequencies are invalid.\tIf the number of frequencies "
                                       "supplied is one less than the number of possible states, the frequencies "
                                       "must sum must be less than 1.");
        read.push_back(1.0 - sum);
        break;
      }
      return printHooks.error(206, "Unexpected right parenthesis.\tIt is possible that this is a downstream "
                                   "effect of an earlier formatting mistake.");
    }
    double x;
    // 0 is accepted but 1 is not, as one state would then take the whole sum.
    if (parseFiniteReal(token, &x) != 0 || x < 0 || x >= 1)
      return printHooks.error(848, "State frequency \"%s\" is not valid.", token);
    read.push_back(x);
    sum += x;
    // Once n numbers are in, the next token has to be the closing parenthesis, so a longer list is
    // caught here.
    if (static_cast<int>(read.size()) == n) {
      if (readOptionToken(token, kTokenSize, nullptr, kListPunctuation) < 0) return 1;
      if (std::strcmp(token, ")") != 0)
        return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible that this is "
                                     "a downstream effect of an earlier formatting mistake.",
                                token);
      // Allows for rounding in typed values. With n = 3, "(0.3333 0.3333 0.3333)" sums to 0.9999,
      // passes, and is divided by that sum so that the stored values add up to 1.
      if (std::fabs(sum - 1.0) > 0.001)
        return printHooks.error(834, "User-input state frequencies are invalid.\tState frequencies must sum to 1.");
      for (double &v : read) v /= sum;
      break;
    }
  }
  std::copy(read.begin(), read.end(), values);
  return 0;
}

// "baseFreq" with data that are not nucleotides: 0 when the option may be used.
int checkBaseFreqData() {
  const DataSet *ds = getActiveDataSet();
  // Without a data set, or with one that has no characters, the option passes, so it can be set
  // before a matrix is read.
  if (ds == nullptr || !(ds->dataFlags & kDataCharacters) || isNucleotideDataType(ds->dataType)) return 0;
  const char *detail = ds->dataType == kDataTypeProtein
                           ? "You should use the 'aaFreq' option for amino-acid data."
                           : "You should use the 'genFreq' option for \"standard\" (non-sequence) data.";
  return printHooks.error(0, "The 'baseFreq' option can only be used with nucleotide data.\t%s", detail);
}

// Reads either a parenthesised list or a keyword. The live values change after the input has been
// accepted, so the error returns leave the old mode and frequencies in place.
int parseFrequencyOption(OptionDescriptor *option, FreqList which) {
  if (which == FreqList::Base && checkBaseFreqData() != 0) return 1;
  // Can be 0 for the k-state list when no usable matrix is loaded. Keywords still work then, but a
  // list is refused because its length cannot be checked.
  int n = freqStateCount(which);
  char token[kTokenSize];
  if (readOptionToken(token, kTokenSize, nullptr, kListPunctuation) < 0) return 1;
  if (std::strcmp(token, "(") == 0) {
    if (n == 0) return printHooks.error(0, "The number of states is not known until a data matrix has been read.");
    double values[64];
    if (parseFrequencyList(n, values) != 0) return 1;
    std::copy(values, values + n, freqValues(which));
    if (int32_t *count = freqCount(which)) *count = n;
    // The codon option uses 6 for a user list because its keyword "CF3x4" already has 3.
    freqMode(which) = which == FreqList::Codon ? 6 : 3;
    return 0;
  }
  if (which == FreqList::Codon) {
    // The keyword positions are the mode numbers stored below and the indices of kCodonModes in
    // formatFrequencyOption. The order must stay the same in both.
    int m = matchValueName("equal\0F1x4\0F3x4\0CF3x4\0F6n\0estimate\0previous\0", token);
    if (m == -2)
      return printHooks.error(142, "Abbreviation \"%s\" for %s value is ambiguous.\tYou should type enough of the "
                                   "value string to distinguish it from other possible values.",
                              token, freqDisplayName(which));
    if (m < 0) return reportInvalidOptionValue(option->name, token, nullptr);
    if (m <= 5) freqMode(which) = m;  // "previous" changes nothing
    return 0;
  }
  // Positions 0, 1, 2 and 4 are stored as modes. "previous" at 3 is handled apart: it copies the
  // old frequencies, and mode 3 then marks them as a user list. Changing the order would change
  // what the stored modes mean.
  const char *names = which == FreqList::AminoAcid ? "empirical\0equal\0estimate\0previous\0intrinsic\0"
                                                   : "empirical\0equal\0estimate\0previous\0";
  int m = matchValueName(names, token);
  if (m == -2)
    return printHooks.error(142, "Abbreviation \"%s\" for %s value is ambiguous.\tYou should type enough of the value "
                                 "string to distinguish it from other possible values.",
                            token, freqDisplayName(which));
  if (m < 0) {
    // A bare number such as "0.25" most likely means that the parentheses were left out, so the
    // message gets a hint about them.
    bool numeric = std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '.';
    return reportInvalidOptionValue(option->name, token,
                                    numeric ? "Make sure that the set of numeric values is enclosed in parentheses."
                                            : nullptr);
  }
  if (m == 3) {
    const Model *model = defaultModelOrNull();
    // A negative first frequency marks the record as empty, in the same way as the -1.0 of the
    // single parameters.
    if (model == nullptr || model->prevFreqs == nullptr || model->prevFreqs[0] < 0)
      return printHooks.error(841, "No \"previous\" base frequencies are available.");
    int count = static_cast<int>(model->params.stateCount);
    if (count <= 0 || count > 64) count = n;
    std::copy(model->prevFreqs, model->prevFreqs + count, freqValues(which));
    if (int32_t *c = freqCount(which)) *c = count;
    freqMode(which) = 3;
    return 0;
  }
  freqMode(which) = m == 4 ? 4 : m;
  return 0;
}

// Gives the text shown for the current setting. Numbers appear just for a user list; the codon
// list is too long and is reported as "user-specified".
std::string formatFrequencyOption(FreqList which) {
  int mode = freqMode(which);
  if (which == FreqList::Codon) {
    static const char *const kCodonModes[] = {"equal", "F1x4", "F3x4", "CF3x4", "F6n", "estimate", "user-specified"};
    return mode >= 0 && mode <= 6 ? kCodonModes[mode] : "equal";
  }
  switch (mode) {
  case 0: return "empirical";
  case 2: return "estimate";
  case 3: break;
  default: return "equal";  // also "intrinsic" (mode 4) shows as "equal"
  }
  const double *v = freqValues(which);
  int n = freqCount(which) ? *freqCount(which) : (which == FreqList::AminoAcid ? 20 : 0);
  // The last base frequency is left out, since it follows from the others. The parser accepts the
  // short form, so (0.1 0.2 0.3) can be typed back and gives 0.4 for the fourth.
  if (which == FreqList::Base && n == 2) return formatOptionText("(%.6g)", v[0]);
  if (which == FreqList::Base) return formatOptionText("(%.6g %.6g %.6g)", v[0], v[1], v[2]);
  std::string text = "(";
  for (int i = 0; i < n; i++) text += formatOptionText("%.2g ", v[i]);
  return text + ")";
}

int frequencyHandler(int operation, OptionDescriptor *option, void *place, FreqList which) {
  // Starting from zeros matters: the places past a list's end must be equal in the live and saved
  // copies, or an unchanged option would compare as changed.
  FrequencySnapshot live{};
  live.mode = freqMode(which);
  live.count = freqCount(which) ? *freqCount(which) : 0;
  std::copy(freqValues(which), freqValues(which) + freqArraySize(which), live.values);
  if (isSnapshotOperation(operation))
    return snapshotThrough(operation, option, live, [which](const FrequencySnapshot &v) {
      // Puts back mode, count and values together. Restoring the mode alone could pair a user list
      // with the wrong numbers or length.
      freqMode(which) = v.mode;
      if (int32_t *c = freqCount(which)) *c = v.count;
      std::copy(v.values, v.values + freqArraySize(which), freqValues(which));
    });
  switch (operation) {
  case OptionParse: return parseFrequencyOption(option, which);
  case OptionValueText: setValueText(place, formatFrequencyOption(which)); return 0;
  case OptionReset: {
    int n = which == FreqList::Codon ? 64 : freqStateCount(which);
    // When the state count is unknown, 4 stands in for it, which gives 0.25. The whole array is
    // filled, so the places beyond n hold the same value.
    if (n == 0) n = 4;
    double *v = freqValues(which);
    for (int i = 0; i < freqArraySize(which); i++) v[i] = 1.0 / n;
    if (int32_t *c = freqCount(which)) *c = n;
    // Back to "CF3x4" for codons and "empirical" for the others, so the equal values filled in
    // above are not used as a user list.
    freqMode(which) = which == FreqList::Codon ? 3 : 0;
    return 0;
  }
  case OptionPlaceholder:
    switch (which) {
    case FreqList::Base:
      setPlaceholder(place, isRYCodedData(getActiveDataSet()) ? "empirical|equal|estimate|previous|(<frqA+frqG>)"
                                                              : "empirical|equal|estimate|previous|(<frqA><frqC><frqG>)");
      break;
    case FreqList::AminoAcid: setPlaceholder(place, "empirical|equal|estimate|previous|(<list>)|Intrinsic"); break;
    case FreqList::KState: setPlaceholder(place, "empirical|equal|estimate|previous|(<list>)"); break;
    default:
      setPlaceholder(place, "equal|F1x4|F3x4|CF3x4|F6n|estimate|previous|(<frqAAA>,<frqAAC>,...,<frqTTT>)");
      break;
    }
    return 0;
  default: return 0;
  }
}

// ---- Rate matrices.

struct RateMatrixSnapshot {
  // Empty for k-state data when no arrays exist yet; storeRates then leaves the live rates alone.
  std::vector<double> rates;
  uint8_t estimate;
  // 0 is "oneST", small numbers are rows of the amino-acid table, and two values at the top of the
  // integer range stand for estimated and user matrices. Nucleotide snapshots keep it at 0.
  int32_t type;
  bool operator==(const RateMatrixSnapshot &) const = default;
};

enum class RateList { Nucleotide, AminoAcid, KState };

// The order AC, AG, AT, CG, CT, GT is the order in which a typed list is read and shown. The class
// pointers further down follow it too, so position i means the same pair in both.
double *const kNucleotideRates[6] = {&likelihoodOptions.rAC, &likelihoodOptions.rAG, &likelihoodOptions.rAT,
                                     &likelihoodOptions.rCG, &likelihoodOptions.rCT, &likelihoodOptions.rGT};

// The number of unordered state pairs, n(n-1)/2: 6 for 4 states and 190 for 20. An unknown k-state
// count gives 0, and callers check for that before they read a list.
int rateCount(RateList which) {
  switch (which) {
  case RateList::Nucleotide: return 6;
  case RateList::AminoAcid: return 190;
  default: {
    int n = freqStateCount(FreqList::KState);
    return n * (n - 1) / 2;
  }
  }
}

// The k-state exchangeabilities and classes, (re)made for m pairs; false when memory runs out.
bool ensureKStateArrays(int m) {
  LikelihoodUserValues &u = likelihoodUserValues;
  if (m <= 0) return false;
  // When the size already fits, both arrays keep their contents. A different size replaces both,
  // which returns the rates to 1 and puts each pair in a class of its own.
  if (u.genRates != nullptr && u.genPairCount == m) return true;
  auto *rates = new (std::nothrow) double[static_cast<size_t>(m)];
  auto *classes = new (std::nothrow) int32_t[static_cast<size_t>(m)];
  // Both allocations are checked before the old arrays are released, so running out of memory
  // leaves the present rates and classes usable.
  if (rates == nullptr || classes == nullptr) {
    delete[] rates;
    delete[] classes;
    return false;
  }
  for (int i = 0; i < m; i++) {
    rates[i] = 1.0;
    classes[i] = i;
  }
  delete[] u.genRates;
  delete[] u.genClasses;
  u.genRates = rates;
  u.genClasses = classes;
  u.genPairCount = m;
  return true;
}

uint8_t &rateEstimateFlag(RateList which) {
  switch (which) {
  case RateList::Nucleotide: return likelihoodOptions.estRmatrixDna;
  case RateList::AminoAcid: return likelihoodOptions.estRmatrixAA;
  default: return likelihoodOptions.estRmatrixKst;
  }
}

// Copies the live rates, flag and type into one record. Both the snapshot code and the parser
// start from it, so the parser can change one part and store the rest back as it was.
RateMatrixSnapshot currentRates(RateList which) {
  RateMatrixSnapshot s;
  s.estimate = rateEstimateFlag(which);
  s.type = 0;
  switch (which) {
  case RateList::Nucleotide:
    for (double *r : kNucleotideRates) s.rates.push_back(*r);
    break;
  case RateList::AminoAcid:
    s.rates.assign(likelihoodUserValues.aaRates, likelihoodUserValues.aaRates + 190);
    s.type = likelihoodOptions.aaRMatrixType;
    break;
  default:
    if (likelihoodUserValues.genRates != nullptr)
      s.rates.assign(likelihoodUserValues.genRates, likelihoodUserValues.genRates + likelihoodUserValues.genPairCount);
    s.type = likelihoodOptions.genRMatrixType;
    break;
  }
  return s;
}

// The counterpart of currentRates. The length checks keep a short or long record from running past
// the fixed arrays of 6 and 190.
void storeRates(RateList which, const RateMatrixSnapshot &s) {
  rateEstimateFlag(which) = s.estimate;
  switch (which) {
  case RateList::Nucleotide:
    for (size_t i = 0; i < 6 && i < s.rates.size(); i++) *kNucleotideRates[i] = s.rates[i];
    break;
  case RateList::AminoAcid:
    std::copy(s.rates.begin(), s.rates.begin() + std::min<size_t>(190, s.rates.size()), likelihoodUserValues.aaRates);
    likelihoodOptions.aaRMatrixType = s.type;
    break;
  default:
    // The arrays are sized before the copy. If the pair count differs from the present one, the
    // k-state classes go back to their defaults as well, because both arrays are rebuilt together.
    if (!s.rates.empty() && ensureKStateArrays(static_cast<int>(s.rates.size())))
      std::copy(s.rates.begin(), s.rates.end(), likelihoodUserValues.genRates);
    likelihoodOptions.genRMatrixType = s.type;
    break;
  }
}

// These two markers lie far above the table's row numbers, so a type can be compared with them
// without being taken for a row.
constexpr int32_t kEstimatedMatrixType = 2147483647;
constexpr int32_t kUserMatrixType = 2147483646;

// The amino-acid model keywords ("oneST" first), as a NUL-separated list.
std::string aminoAcidModelKeywords() {
  std::string list;
  // The list ends at an empty string. Appending a C string drops its NUL, so the separator is
  // added by hand; without it matchValueName would see the keywords run together.
  for (const char *p = getAminoAcidMatrixKeywords(); p != nullptr && *p; p += std::strlen(p) + 1) {
    list += p;
    list.push_back('\0');
  }
  return list;
}

// Reads m rates, or m - 1 with the last taken as 1, after the "(" has been consumed. Rates are
// relative, so zeros are allowed except in the last place, which sets the scale.
int parseRateList(int m, std::vector<double> &out) {
  char token[kTokenSize];
  out.clear();
  for (;;) {
    if (readOptionToken(token, kTokenSize, nullptr, kListPunctuation) < 0) return 1;
    if (std::strcmp(token, ")") == 0) {
      // With six nucleotide rates, "(1 2 1 1 2)" leaves GT out and it becomes 1. The given rates
      // are then already relative to it and need no scaling.
      if (static_cast<int>(out.size()) == m - 1) {
        out.push_back(1.0);
        return 0;
      }
      return printHooks.error(206, "Unexpected right parenthesis.\tIt is possible that this is a downstream "
                                   "effect of an earlier formatting mistake.");
    }
    double x;
    if (parseFiniteReal(token, &x) != 0 || x < 0)
      return printHooks.error(847, "Rate-matrix parameter \"%s\" is not valid.", token);
    out.push_back(x);
    if (static_cast<int>(out.size()) == m) break;
  }
  if (readOptionToken(token, kTokenSize, nullptr, kListPunctuation) < 0) return 1;
  if (std::strcmp(token, ")") != 0)
    return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible that this is a "
                                 "downstream effect of an earlier formatting mistake.",
                            token);
  double last = out.back();
  if (last == 0)
    return printHooks.error(847, "Rate-matrix parameter \"%s\" is not valid.\tThe last rate must be greater than 0, "
                                 "since the rates are scaled to make it 1.",
                            "0");
  // Scales the list so that the last rate is 1: (2 4 2 2 4 2) becomes (1 2 1 1 2 1). Both ways of
  // typing a matrix therefore end in the same form.
  if (last != 1.0)
    for (double &r : out) r /= last;
  return 0;
}

int parseRateMatrixOption(OptionDescriptor *option, RateList which) {
  int m = rateCount(which);
  char token[kTokenSize];
  if (readOptionToken(token, kTokenSize, nullptr, kListPunctuation) < 0) return 1;
  // Works on a copy of the current setting. Choosing "estimate" thus keeps the present rates, and
  // an error in the list leaves the live ones untouched.
  RateMatrixSnapshot s = currentRates(which);
  if (std::strcmp(token, "(") == 0) {
    if (m <= 0) return printHooks.error(0, "The number of states is not known until a data matrix has been read.");
    if (parseRateList(m, s.rates) != 0) return 1;
    s.estimate = 0;
    if (which != RateList::Nucleotide) s.type = kUserMatrixType;
    storeRates(which, s);
    return 0;
  }
  // Each keyword needs its NUL added explicitly, since building a string from a literal stops at
  // the first one. The terminator from c_str() then supplies the empty entry that ends the list.
  std::string keywords = std::string("estimate") + '\0' + "previous" + '\0';
  if (which == RateList::KState) keywords += std::string("oneST") + '\0';
  if (which == RateList::AminoAcid) keywords += aminoAcidModelKeywords();
  int k = matchValueName(keywords.c_str(), token);
  if (k == -2)
    return printHooks.error(142, "Abbreviation \"%s\" for %s value is ambiguous.\tYou should type enough of the value "
                                 "string to distinguish it from other possible values.",
                            token, option->name);
  if (k < 0) return reportInvalidOptionValue(option->name, token, nullptr);
  if (k == 0) {
    s.estimate = 1;
    if (which != RateList::Nucleotide) s.type = kEstimatedMatrixType;
  } else if (k == 1) {
    const Model *model = defaultModelOrNull();
    // Written as "not greater than 0" so that a NaN is refused along with zero and negative rates.
    if (model == nullptr || model->prevRates == nullptr || !(model->prevRates[0] > 0))
      return printHooks.error(840, "No \"previous\" R-matrix is available.");
    if (m <= 0) return printHooks.error(840, "No \"previous\" R-matrix is available.");
    s.rates.assign(model->prevRates, model->prevRates + m);
    s.estimate = 0;
    if (which != RateList::Nucleotide) s.type = kUserMatrixType;
  } else if (which == RateList::KState) {
    // The stored rates are kept; the type alone says that they are not in use.
    s.estimate = 0;
    s.type = 0;
  } else {
    s.estimate = 0;
    // The first two keywords are "estimate" and "previous", so "oneST" at position 2 gives type 0
    // and the next model gives 1.
    s.type = k - 2;  // 0 oneST, 1..7 the table's rows
  }
  storeRates(which, s);
  return 0;
}

std::string formatRateMatrixOption(RateList which) {
  RateMatrixSnapshot s = currentRates(which);
  // The estimate flag is tested first and hides whatever rates or type are stored beneath it.
  if (s.estimate) return "estimate";
  // Shows five rates and leaves out GT, which matches the short form that parseRateList completes
  // with 1.
  if (which == RateList::Nucleotide)
    return formatOptionText("(%.10g %.10g %.10g %.10g %.10g)", s.rates[0], s.rates[1], s.rates[2], s.rates[3],
                            s.rates[4]);
  if (which == RateList::AminoAcid) {
    if (s.type == kUserMatrixType) return "user-specified";
    if (s.type == 0) return "oneST";
    // The keyword of the chosen row (the list starts with "oneST", index 0).
    const char *p = getAminoAcidMatrixKeywords();
    // Walks the keyword list until the index equals the type. A type beyond the end of the list
    // falls through to the general text below.
    for (int32_t i = 0; p != nullptr && *p; p += std::strlen(p) + 1, i++)
      if (i == s.type) return p;
  } else {
    if (s.type == 0) return "oneST";
    if (s.type == kUserMatrixType) return "user-specified";
  }
  return "(1 1 ... )";
}

int rateMatrixHandler(int operation, OptionDescriptor *option, void *place, RateList which) {
  if (isSnapshotOperation(operation))
    return snapshotThrough(operation, option, currentRates(which),
                           [which](const RateMatrixSnapshot &v) { storeRates(which, v); });
  switch (operation) {
  case OptionParse: return parseRateMatrixOption(option, which);
  case OptionValueText: setValueText(place, formatRateMatrixOption(which)); return 0;
  case OptionReset:
    if (which == RateList::AminoAcid) {
      for (double &r : likelihoodUserValues.aaRates) r = 1.0;
    } else if (which == RateList::KState && likelihoodUserValues.genRates != nullptr) {
      // Resets the rates without touching their number, so the class array beside them stays
      // valid.
      for (int i = 0; i < likelihoodUserValues.genPairCount; i++) likelihoodUserValues.genRates[i] = 1.0;
    }
    return 0;  // the nucleotide rates and the types are reset as options of their own
  case OptionPlaceholder:
    if (which == RateList::AminoAcid) setPlaceholder(place, getAminoAcidMatrixUsage());
    return 0;
  default: return 0;
  }
}

// ---- Substitution classes.

int32_t *const kNucleotideClasses[6] = {&likelihoodOptions.cAC, &likelihoodOptions.cAG, &likelihoodOptions.cAT,
                                        &likelihoodOptions.cCG, &likelihoodOptions.cCT, &likelihoodOptions.cGT};

struct ClassSnapshot {
  std::vector<int32_t> classes;
  bool operator==(const ClassSnapshot &) const = default;
};

// The k-state result is empty when no arrays exist, which the display code shows as "fullrev" and
// storeClasses ignores.
ClassSnapshot currentClasses(bool nucleotide) {
  ClassSnapshot s;
  if (nucleotide) {
    for (int32_t *c : kNucleotideClasses) s.classes.push_back(*c);
  } else if (likelihoodUserValues.genClasses != nullptr) {
    s.classes.assign(likelihoodUserValues.genClasses, likelihoodUserValues.genClasses + likelihoodUserValues.genPairCount);
  }
  return s;
}

// A k-state record of another length rebuilds both arrays, so the rates return to 1 along with the
// change of classes.
void storeClasses(bool nucleotide, const ClassSnapshot &s) {
  if (nucleotide) {
    for (size_t i = 0; i < 6 && i < s.classes.size(); i++) *kNucleotideClasses[i] = s.classes[i];
  } else if (!s.classes.empty() && ensureKStateArrays(static_cast<int>(s.classes.size()))) {
    std::copy(s.classes.begin(), s.classes.end(), likelihoodUserValues.genClasses);
  }
}

int parseClassOption(bool nucleotide) {
  ClassSnapshot s;
  if (parseSubstitutionClasses(nucleotide ? 6 : rateCount(RateList::KState), nucleotide, s.classes)) return 1;
  // An empty result without an error leaves the present classes as they are.
  if (!s.classes.empty()) storeClasses(nucleotide, s);
  return 0;
}

int classHandler(int operation, OptionDescriptor *, void *place, bool nucleotide) {
  ClassSnapshot live = currentClasses(nucleotide);
  switch (operation) {
  case OptionParse: return parseClassOption(nucleotide);
  case OptionValueText: {
    // Only the k-state form can be shortened to "fullrev": pair i must be in class i throughout,
    // so 0 1 2 passes and 0 1 1 does not. With no classes stored the loop does not run and the
    // text is "fullrev" too.
    bool ordered = !nucleotide;
    for (size_t i = 0; i < live.classes.size() && ordered; i++) ordered = live.classes[i] == static_cast<int32_t>(i);
    if (ordered) {
      setValueText(place, "fullrev");
      return 0;
    }
    char buffer[2048];
    formatSubstitutionClasses(live.classes.data(), nucleotide, false, buffer, sizeof buffer);
    setValueText(place, buffer);
    return 0;
  }
  // The nucleotide classes are options of their own; the k-state classes outlive a reset and go
  // with the data they were given for (forgetDataBoundLikelihoodSettings).
  default: return 0;
  }
}

// Adds the snapshot operations on top of classHandler, which ignores them. The option entry points
// must call this one for changes to be noticed and undone.
int classSnapshotHandler(int operation, OptionDescriptor *option, void *place, bool nucleotide) {
  if (isSnapshotOperation(operation))
    return snapshotThrough(operation, option, currentClasses(nucleotide),
                           [nucleotide](const ClassSnapshot &v) { storeClasses(nucleotide, v); });
  return classHandler(operation, option, place, nucleotide);
}

// ---- Site rates, model partition and model rates.

// The two internal 8-byte options hold the chosen character partition and rate set.
class InternalPointer {
 public:
  // Keeps the address of the option word and not its content, so a temporary object can read and
  // assign the setting. The word must outlive the object.
  explicit InternalPointer(int64_t *word) : word_(word) {}
  operator NamedSet *() const {
    NamedSet *set;
    // The word is declared as an integer, so the pointer is copied byte by byte instead of being
    // read through a cast, which the aliasing rules forbid.
    std::memcpy(&set, word_, sizeof set);
    return set;
  }
  NamedSet *operator->() const { return static_cast<NamedSet *>(*this); }
  InternalPointer &operator=(NamedSet *set) {
    std::memcpy(word_, &set, sizeof set);
    return *this;
  }

 private:
  int64_t *word_;
};
// The copies take the size of a pointer, so the build stops on platforms where that is not the
// full 8 bytes of the option word.
static_assert(sizeof(NamedSet *) == sizeof(int64_t));
InternalPointer siteRatePartition() { return InternalPointer(&likelihoodOptions.internal1); }
InternalPointer siteRateSet() { return InternalPointer(&likelihoodOptions.internal2); }

int parseSiteRatesOption() {
  char token[kTokenSize];
  // A colon ends the token here, so "partition:name" is read as the keyword, then the colon, then
  // the name.
  if (readOptionToken(token, kTokenSize, nullptr, "\";/:") < 0) return 1;
  int which = matchValueName("partition\0rateset\0previous\0", token);
  if (which < 0) return reportInvalidOptionValue("siteRates", token, nullptr);
  AssumptionsState *state = getAssumptionsState();
  if (which == 2) {
    const Model *model = defaultModelOrNull();
    if (model == nullptr || model->prevSiteRates == nullptr)
      return printHooks.error(839, "There are no \"previous\" site-specific rates available for model '%s'.\tTo use "
                                   "this option, site-specific rates need to have been estimated in the most recent "
                                   "likelihood optimization.",
                              getModelName(model));
    // The partition stays selected with estimation off, and that combination is what
    // formatSiteRatesOption shows as "<previously-estimated>".
    likelihoodOptions.estSiteRates = 0;
    return 0;
  }
  // The colon is peeked at first, since without one the next character belongs to the following
  // option and must stay unread.
  bool named = peekNonBlankChar(nullptr) == ':';
  if (named) {
    nextNonBlankChar(nullptr);
    char name[kTokenSize];
    if (readValueToken(name) < 0) return 1;
    if (which == 1) {
      NamedSet *set = findSetByName(name, state->rateSets);
      if (set == nullptr) return printHooks.error(846, "Rate set \"%s\" is undefined.", name);
      siteRateSet() = set;
      // A rate set and a partition exclude each other, so choosing one clears the other. If both
      // stayed set, the display code would have to guess which is in force.
      siteRatePartition() = nullptr;
      likelihoodOptions.estSiteRates = 0;
    } else {
      NamedSet *set = findSetByName(name, state->charPartitions);
      if (set == nullptr) return printHooks.error(844, "Character partition \"%s\" has not been defined.", name);
      siteRatePartition() = set;
      siteRateSet() = nullptr;
      likelihoodOptions.estSiteRates = 1;
    }
    return 0;
  }
  // A keyword without a name refers to the set chosen earlier, so there has to be one.
  if (which == 1 && siteRateSet() == nullptr)
    return printHooks.error(830, "No rate-set has been specified for site-specific rates.\tEither change the setting "
                                 "for among-site rate variation, or define and specify a rate set.");
  if (which == 0 && siteRatePartition() == nullptr)
    return printHooks.error(829, "No character-partition has been specified for site-specific rates.\tEither change "
                                 "the setting for among-site rate variation, or define and specify a character "
                                 "partition.");
  likelihoodOptions.estSiteRates = which == 0 ? 1 : 0;
  if (which == 0) siteRateSet() = nullptr;
  else siteRatePartition() = nullptr;
  return 0;
}

// A partition kept without estimation stands for the rates estimated on it last time.
std::string formatSiteRatesOption() {
  // The order of the tests matters: a partition counts as such while its rates are being
  // estimated, then a rate set is looked for, and a partition left over without estimation comes
  // last.
  if (siteRatePartition() != nullptr && likelihoodOptions.estSiteRates)
    return std::string("Partition:") + siteRatePartition()->name;
  if (siteRateSet() != nullptr) return std::string("Rateset:") + siteRateSet()->name;
  if (siteRatePartition() != nullptr) return "<previously-estimated>";
  return "(none)";
}

struct ModelRatesSnapshot {
  uint8_t estimate;
  int32_t previous;
  int32_t equal;
  bool operator==(const ModelRatesSnapshot &) const = default;
};

} // namespace

// Clears the pointers to a named set that is being released, in the options and in the models; a
// pointer left behind would be followed later, for instance when the option's text asks for the
// set's name. Addresses are compared and the set itself is not read.
void forgetReleasedNamedSet(const NamedSet *set) {
  if (siteRatePartition() == set) siteRatePartition() = nullptr;
  if (siteRateSet() == set) siteRateSet() = nullptr;
  if (likelihoodUserValues.modelPartition == set) likelihoodUserValues.modelPartition = nullptr;
  auto forget = [set](Model *m) {
    if (m->siteRatePartition == set) m->siteRatePartition = nullptr;
    if (m->siteRateSet == set) m->siteRateSet = nullptr;
    if (m->prevSiteRatePartition == set) m->prevSiteRatePartition = nullptr;
  };
  for (Model *m = getDefaultModel(); m; m = getNextNamedModel(m)) forget(m);
  // The models in effect form a list of their own, separate from the named models, and exist when
  // the session has a context.
  if (const LikelihoodContext *context = sessionLikelihoodContext())
    for (Model *m = getFirstModelInEffect(*context); m; m = getNextModelInEffect(m)) forget(m);
}

// ---------------------------------------------------------------- the handlers

int tratioOptionHandler(int op, OptionDescriptor *o, void *p) { return parameterHandler(op, o, p, kTratioSpec); }
int kappaOptionHandler(int op, OptionDescriptor *o, void *p) { return parameterHandler(op, o, p, kKappaSpec); }
int shapeOptionHandler(int op, OptionDescriptor *o, void *p) { return parameterHandler(op, o, p, kShapeSpec); }
int pinvarOptionHandler(int op, OptionDescriptor *o, void *p) { return parameterHandler(op, o, p, kPinvarSpec); }
int omegaOptionHandler(int op, OptionDescriptor *o, void *p) { return parameterHandler(op, o, p, kOmegaSpec); }

int gRateScaleOptionHandler(int op, OptionDescriptor *o, void *p) {
  // Reuses the number-and-flag pair but not parameterHandler, because this option also accepts
  // "no" and has its own check.
  ParameterPair live{likelihoodOptions.userRateScaler, likelihoodOptions.estRateScaler};
  if (isSnapshotOperation(op))
    return snapshotThrough(op, o, live, [](const ParameterPair &v) {
      likelihoodOptions.userRateScaler = v.value;
      likelihoodOptions.estRateScaler = v.estimate;
    });
  if (op == OptionValueText) {
    setValueText(p, live.estimate ? std::string("estimate") : formatOptionText("%.6g", live.value));
    return 0;
  }
  if (op != OptionParse) return 0;
  char token[kTokenSize];
  if (readValueToken(token) < 0) return 1;
  double x;
  if (parseFiniteReal(token, &x) == 0) {
    // Every branch length is multiplied by the scaler: none of 0 or below gives a tree.
    if (x <= 0) return reportInvalidOptionValue(o->name, token, "The value must be greater than 0.");
    likelihoodOptions.userRateScaler = x;
    likelihoodOptions.estRateScaler = 0;
    return 0;
  }
  switch (matchValueName("no\0estimate\0previous\0", token)) {
  // "no" turns estimation off and keeps the stored number.
  case 0: likelihoodOptions.estRateScaler = 0; return 0;
  case 1: likelihoodOptions.estRateScaler = 1; return 0;
  case 2:
    if (getPreviousRateScaler() < 0)
      return printHooks.error(854, "No \"previous\" value is available for the ScaleBrlen parameter.");
    likelihoodOptions.userRateScaler = getPreviousRateScaler();
    likelihoodOptions.estRateScaler = 0;
    return 0;
  default: return reportInvalidOptionValue(o->name, token, nullptr);
  }
}

int approxLimOptionHandler(int op, OptionDescriptor *o, void *p) {
  // The second field holds useApproxLim here, so a set flag means that the number is shown and a
  // clear one means "none".
  ParameterPair live{likelihoodUserValues.approxLim, likelihoodOptions.useApproxLim};
  if (isSnapshotOperation(op))
    return snapshotThrough(op, o, live, [](const ParameterPair &v) {
      likelihoodUserValues.approxLim = v.value;
      likelihoodOptions.useApproxLim = v.estimate;
    });
  switch (op) {
  case OptionParse: {
    char token[kTokenSize];
    if (readValueToken(token) < 0) return 1;
    double x;
    if (parseFiniteReal(token, &x) == 0) {
      if (x <= 0)
        return printHooks.error(147, "The value specified for '%s' must be greater than zero.\tYou need to specify a "
                                     "positive number instead of \"%s\".",
                                o->name, token);
      likelihoodUserValues.approxLim = x;
      likelihoodOptions.useApproxLim = 1;
      return 0;
    }
    if (matchValueName("none\0", token) == 0) {
      // The number is kept while the limit is off, so just the flag separates "none" from a limit
      // in use.
      likelihoodOptions.useApproxLim = 0;
      return 0;
    }
    return printHooks.error(859, "Expecting a positive number or 'none' for '%s'.\tPlease supply a valid option "
                                 "instead of \"%s\".",
                            o->name, token);
  }
  case OptionValueText:
    setValueText(p, live.estimate ? formatOptionText("%.6g", live.value) : std::string("none"));
    return 0;
  case OptionReset:
    likelihoodOptions.useApproxLim = 1;
    // The same 5.0 as the start value in likelihoodUserValues; a change has to be made in both
    // places.
    likelihoodUserValues.approxLim = 5.0;
    return 0;
  default: return 0;
  }
}

int initBrLenOptionHandler(int op, OptionDescriptor *o, void *p) {
  struct Lengths {
    // 0 is Rogers, with or without the acctran flag, 1 is least squares ("LS") and 2 is the fixed
    // length typed by the user.
    int32_t method;
    uint8_t acctran;
    double arbitrary;
    bool operator==(const Lengths &) const = default;
  } live{likelihoodOptions.initBrLenMethod, likelihoodOptions.useAcctran, likelihoodOptions.initArbBrLen};
  if (isSnapshotOperation(op))
    return snapshotThrough(op, o, live, [](const Lengths &v) {
      likelihoodOptions.initBrLenMethod = v.method;
      likelihoodOptions.useAcctran = v.acctran;
      likelihoodOptions.initArbBrLen = v.arbitrary;
    });
  switch (op) {
  case OptionParse: {
    char token[kTokenSize];
    if (readValueToken(token) < 0) return 1;
    double x;
    if (parseFiniteReal(token, &x) == 0) {
      if (x <= 0)
        return printHooks.error(849, "Initial branch lengths must be greater than 0 for maximum-likelihood analysis.");
      // The length is stored together with method 2. The keywords leave it alone, so it has no
      // effect while another method is chosen.
      likelihoodOptions.initArbBrLen = x;
      likelihoodOptions.initBrLenMethod = 2;
      return 0;
    }
    switch (matchValueName("rogers\0acctranRog\0LS\0", token)) {
    case 0:
      likelihoodOptions.initBrLenMethod = 0;
      likelihoodOptions.useAcctran = 0;
      return 0;
    case 1:
      likelihoodOptions.initBrLenMethod = 0;
      likelihoodOptions.useAcctran = 1;
      return 0;
    // The acctran flag is not touched, as the display reads it for method 0 alone.
    case 2: likelihoodOptions.initBrLenMethod = 1; return 0;
    default: return reportInvalidOptionValue(o->name, token, nullptr);
    }
  }
  case OptionValueText:
    if (live.method == 2) setValueText(p, formatOptionText("%.6g", live.arbitrary));
    else if (live.method == 1) setValueText(p, "LS");
    else setValueText(p, live.acctran ? "AccTran" : "Rogers");
    return 0;
  default: return 0;
  }
}

int modelRatesOptionHandler(int op, OptionDescriptor *o, void *p) {
  ModelRatesSnapshot live{likelihoodOptions.estModelRates, likelihoodUserValues.modelRatesFromPrevious,
                          likelihoodUserValues.modelRatesEqual};
  if (isSnapshotOperation(op))
    return snapshotThrough(op, o, live, [](const ModelRatesSnapshot &v) {
      likelihoodOptions.estModelRates = v.estimate;
      likelihoodUserValues.modelRatesFromPrevious = v.previous;
      likelihoodUserValues.modelRatesEqual = v.equal;
    });
  switch (op) {
  case OptionParse: {
    char token[kTokenSize];
    if (readValueToken(token) < 0) return 1;
    int which = matchValueName("estimate\0previous\0equal\0", token);
    if (which < 0) return reportInvalidOptionValue(o->name, token, nullptr);
    if (which == 1 && !werePreviousSubsetRatesEstimated())
      return printHooks.error(0, "There are no \"previous\" model-subset rates available.\tTo use this option, these "
                                 "rates need to have been estimated in the most recent likelihood optimization.");
    // Repeating "estimate" or "equal" keeps the results. "previous" is not treated as a repeat, so
    // choosing it drops them each time.
    bool already = (which == 0 && live.estimate) || (which == 2 && live.equal);
    // The three flags are written together from one keyword, so exactly one of them is set after a
    // successful parse.
    likelihoodOptions.estModelRates = which == 0;
    likelihoodUserValues.modelRatesFromPrevious = which == 1;
    likelihoodUserValues.modelRatesEqual = which == 2;
    if (!already) invalidateLikelihoodResults();
    return 0;
  }
  case OptionValueText:
    setValueText(p, live.estimate ? "estimate" : live.previous ? "<previously-estimated>" : "(none)");
    return 0;
  case OptionReset:
    likelihoodUserValues.modelRatesFromPrevious = 0;
    likelihoodUserValues.modelRatesEqual = 0;
    return 0;
  default: return 0;
  }
}

int siteRatesOptionHandler(int op, OptionDescriptor *o, void *p) {
  // Holds the pointers, not copies of the sets, so two settings are equal when they refer to the
  // same objects.
  struct SiteRates {
    NamedSet *partition;
    NamedSet *rateSet;
    uint8_t estimate;
    bool operator==(const SiteRates &) const = default;
  } live{siteRatePartition(), siteRateSet(), likelihoodOptions.estSiteRates};
  if (isSnapshotOperation(op))
    return snapshotThrough(op, o, live, [](const SiteRates &v) {
      siteRatePartition() = v.partition;
      siteRateSet() = v.rateSet;
      likelihoodOptions.estSiteRates = v.estimate;
    });
  switch (op) {
  case OptionParse: return parseSiteRatesOption();
  case OptionValueText: setValueText(p, formatSiteRatesOption()); return 0;
  default: return 0;
  }
}

int mpartitionOptionHandler(int op, OptionDescriptor *o, void *p) {
  NamedSet *live = likelihoodUserValues.modelPartition;
  if (isSnapshotOperation(op))
    return snapshotThrough(op, o, live, [](NamedSet *v) { likelihoodUserValues.modelPartition = v; });
  switch (op) {
  case OptionParse: {
    char token[kTokenSize];
    if (readValueToken(token) < 0) return 1;
    // Tested before the lookup, so a model partition that is itself called "none" cannot be chosen
    // by name.
    if (compareIgnoringCase(token, "none") == 0) {
      likelihoodUserValues.modelPartition = nullptr;
      return 0;
    }
    NamedSet *set = findSetByName(token, getAssumptionsState()->modelPartitions);
    if (set == nullptr) return printHooks.error(845, "Model partition '%s' has not been defined.", token);
    likelihoodUserValues.modelPartition = set;
    return 0;
  }
  case OptionValueText: setValueText(p, live != nullptr ? live->name : "(none)"); return 0;
  // A reset keeps the choice; it goes with the partition (forgetReleasedNamedSet) or the data
  // (forgetDataBoundLikelihoodSettings).
  default: return 0;
  }
}

int useBeagleOptionHandler(int op, OptionDescriptor *o, void *p) {
  switch (op) {
  case OptionParse: {
    char token[kTokenSize];
    if (readValueToken(token) < 0) return 1;
    const int keyword = matchValueName("no\0GPU\0CPU\0", token);
    if (keyword == 0) {
      likelihoodUserValues.useBeagle = 1000;
      return 0;
    }
    // A device or resource number names the accelerator library, which this build lacks.
    char *end = nullptr;
    // strtol must use up the whole token: "12" counts as a resource number, while "12x" stops at
    // the x and gets the general message. The comma makes sure that end is set before it is read.
    const bool resourceNumber = token[0] != '\0' && (std::strtol(token, &end, 10), *end == '\0');
    if (keyword > 0 || resourceNumber)
      return printHooks.error(0, "BEAGLE is not supported in the currrent executable.\tUse a BEAGLE-enabled version "
                                 "of the program, or do 'lset usebeagle=no;'");
    return printHooks.error(0,
                            "'%s' is not a valid option for 'beagleResource'.\tValid options are 'GPUdefault', "
                            "'CPUdefault', or an integer resource ID.",
                            token);
  }
  case OptionValueText: setValueText(p, "no"); return 0;
  case OptionReset: likelihoodUserValues.useBeagle = 1000; return 0;
  default: return 0;
  }
}

int baseFreqOptionHandler(int op, OptionDescriptor *o, void *p) { return frequencyHandler(op, o, p, FreqList::Base); }
int aaFreqOptionHandler(int op, OptionDescriptor *o, void *p) { return frequencyHandler(op, o, p, FreqList::AminoAcid); }
int genFreqOptionHandler(int op, OptionDescriptor *o, void *p) { return frequencyHandler(op, o, p, FreqList::KState); }
int codonFreqOptionHandler(int op, OptionDescriptor *o, void *p) { return frequencyHandler(op, o, p, FreqList::Codon); }

int rmatrixOptionHandler(int op, OptionDescriptor *o, void *p) { return rateMatrixHandler(op, o, p, RateList::Nucleotide); }
int aaRMatrixOptionHandler(int op, OptionDescriptor *o, void *p) { return rateMatrixHandler(op, o, p, RateList::AminoAcid); }
int genRmatrixOptionHandler(int op, OptionDescriptor *o, void *p) { return rateMatrixHandler(op, o, p, RateList::KState); }

int rclassOptionHandler(int op, OptionDescriptor *o, void *p) { return classSnapshotHandler(op, o, p, true); }
int genRclassOptionHandler(int op, OptionDescriptor *o, void *p) { return classSnapshotHandler(op, o, p, false); }

// Writes one letter for each state pair, 'a' for class 0, and '0' for a negative class. Classes 0
// 1 0 0 1 0 give '(abaaba)' with the quotes, or ( a b a a b a ) when spaced. The classes array
// must hold n(n-1)/2 entries, and text longer than size - 1 is cut.
char *formatSubstitutionClasses(const int32_t *classes, bool nucleotide, bool spaced, char *buffer, int size) {
  int n = nucleotide ? 4 : freqStateCount(FreqList::KState);
  int m = n * (n - 1) / 2;
  std::string text = spaced ? "(" : "'(";
  for (int i = 0; i < m; i++) {
    char c = classes[i] < 0 ? '0' : static_cast<char>('a' + classes[i]);
    if (spaced) text += ' ';
    text += c;
  }
  text += spaced ? " )" : ")'";
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
  return buffer;
}

const char *lsetModelOptionName() { return getOptionNameForVariable(kLsetOptions, likelihoodOptions.model); }

// ---------------------------------------------------------------- data released

void forgetDataBoundLikelihoodSettings() {
  LikelihoodUserValues &u = likelihoodUserValues;
  // A typed list belongs to the states of the old matrix, so mode 3 falls back to 0, "empirical".
  // The other modes do not depend on stored numbers and stay.
  if (u.baseFreqMode == 3) u.baseFreqMode = 0;
  if (likelihoodOptions.aaFreqMode == 3) likelihoodOptions.aaFreqMode = 0;
  if (likelihoodOptions.genFreqMode == 3) likelihoodOptions.genFreqMode = 0;
  delete[] u.genRates;
  delete[] u.genClasses;
  u.genRates = nullptr;
  u.genClasses = nullptr;
  // The count goes to 0 with the pointers, so ensureKStateArrays builds fresh arrays for the next
  // data and the display code finds nothing to read.
  u.genPairCount = 0;
  u.modelPartition = nullptr;
}

void forgetModelRatesWithoutPartition() {
  // Estimated and previous rates belong to the subsets of a partition, so both flags go; the
  // "equal" flag is left alone.
  likelihoodOptions.estModelRates = 0;
  likelihoodUserValues.modelRatesFromPrevious = 0;
}

// ---------------------------------------------------------------- user branch lengths

int confirmUserBranchLengths() {
  // Returns 0 when the analysis may go ahead and -1 when the user declines. Nothing is asked
  // unless user branch lengths were requested.
  if (!likelihoodOptions.userBrLens) return 0;
  // Lengths read with the trees, not a store alone: storeBrLens keeps one (of zeros) for trees
  // read without lengths too.
  const DataSet *ds = getActiveDataSet();
  bool stored = ds != nullptr && ds->treeBuffer != nullptr && hasStoredBranchLengths(ds->treeBuffer) &&
                usesStoredBranchLengths();
  if (stored) return 0;
  if (askYesNo(1, "User-input branch lengths are not available.  OK to estimate branch lengths?") == 0) return -1;
  // Turning the option off after a yes makes the lengths be estimated and keeps the question from
  // coming up again on the next call.
  likelihoodOptions.userBrLens = 0;
  return 0;
}

// ---------------------------------------------------------------- post-set hooks

int invalidateResultsOnChange(OptionDescriptor *option) {
  // Compares the live value with the saved one, so it has to run before the new value is saved;
  // afterwards the two would be equal and old results would survive.
  if (hasOptionValueChanged(option)) invalidateLikelihoodResults();
  return 0;
}

// Checks the new number of gamma categories after it has been stored. A refused value is replaced
// by the saved one, so the option keeps its last valid setting.
int checkNcatOption(OptionDescriptor *option) {
  auto *ncat = static_cast<int32_t *>(option->variable);
  if (*ncat <= 1) {
    printHooks.error(826, "Number of rate categories for discrete gamma distribution ('NCat') must be greater than 1.");
    *ncat = option->saved.integer;
    return 1;
  }
  // The least that each category costs whatever the data: its rate and probability, and the
  // transition matrix of four states with its two derivatives. A number that asks for more
  // than the computer has is refused now rather than allocated (and paged) for minutes later.
  constexpr uint64_t kBytesPerCategory = 2 * sizeof(double) + 3 * 16 * sizeof(double);
  // A category costs 2 * 8 + 3 * 16 * 8 = 400 bytes, so a million of them need 400,000,000 bytes,
  // reported as 381 MB. The count is widened to 64 bits first, since the product can exceed 32
  // bits.
  const uint64_t needed = static_cast<uint64_t>(*ncat) * kBytesPerCategory;
  const uint64_t available = getPhysicalMemoryBytes();
  // A reported memory of 0 is taken as unknown and skips the check instead of refusing every
  // number.
  if (available && needed > available) {
    printHooks.error(0, "%d rate categories need at least %llu MB of memory, more than this computer has (%llu MB).",
                     *ncat, static_cast<unsigned long long>(needed >> 20),
                     static_cast<unsigned long long>(available >> 20));
    *ncat = option->saved.integer;
    return 1;
  }
  return invalidateResultsOnChange(option);
}
