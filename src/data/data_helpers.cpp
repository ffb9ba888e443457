// Small routines on the data set shared by the analyses: included characters, number and
// label formatting, taxon look-up by name or number, the minimum-taxa check and tree counts.
#include "data/data_options.h"
#include "data/data_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/hash_table.h"
#include "core/input_stream.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/analysis_preparation.h"
#include "data/taxon_status.h"
#include "data/analysis_preparation.h"

namespace {
// Never null: it starts as getTaxonName, and setTaxonLabelFunction turns a null argument back into
// it, so users of getTaxonLabelFunction can call the result unchecked.
TaxonLabelFunction taxonLabelFunction = getTaxonName;
// The helpers' record: the summary of the character weights last taken.
struct DataHelpersState {
  // One shared record, overwritten by each scanCharWeights; the reference handed out by
  // getWeightSummary therefore shows the latest scan, not the one current when it was taken.
  WeightSummary weightSummary{};
};
DataHelpersState helpers;
constexpr int kMsTaxaVariable = 2;
// The low five bits of a status word hold the character type as one number, so the types below are
// compared for equality, not tested as single bits.
constexpr uint32_t kTypeMask = 0x1F;
constexpr uint32_t kOrdered = 1, kIrreversible = 4, kDollo = 8;
constexpr uint32_t kConstant = 0x800;

int bitCount(uint64_t x) { return __builtin_popcountll(x); }

// The two symbol strings hold the same symbols, in any order.
bool sameSymbolSet(const char *a, const char *b, bool respectCase) {
  auto contains = [respectCase](const char *text, char ch) {
    for (; *text; text++)
      if (symbolsEqual(static_cast<unsigned char>(*text), static_cast<unsigned char>(ch), respectCase))
        return true;
    return false;
  };
  // Containment is tested in both directions, since one alone would accept a subset: "AC" lies
  // within "ACG" but is not the same set. Repeats do not matter, so "AAC" equals "AC".
  for (const char *p = a; *p; p++)
    if (!contains(b, *p)) return false;
  for (const char *p = b; *p; p++)
    if (!contains(a, *p)) return false;
  return true;
}

constexpr uint32_t kExcluded = 0x400;

bool isIncluded(const DataSet *ds, uint32_t c, uint32_t mask) {
  // A character beyond the status array reads as status 0: included when mask is 0, but never
  // matched by a nonzero mask.
  uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
  if (status & kExcluded) return false;
  return mask == 0 || (status & mask) != 0;
}
} // namespace

// Passing null restores getTaxonName. A caller that installs a function for a while keeps the
// returned one and sets it again afterwards.
TaxonLabelFunction setTaxonLabelFunction(TaxonLabelFunction function) {
  TaxonLabelFunction previous = taxonLabelFunction;
  taxonLabelFunction = function ? function : getTaxonName;
  return previous;
}

TaxonLabelFunction getTaxonLabelFunction() { return taxonLabelFunction; }

uint32_t countIncludedChars(const DataSet *ds, uint32_t mask) {
  if (ds == nullptr) return 0;
  uint32_t count = 0;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (isIncluded(ds, c, mask)) count++;
  return count;
}

bool hasIncludedChars(const DataSet *ds) {
  if (ds == nullptr) return false;
  // Without status words nothing is excluded, in agreement with isIncluded, so having characters
  // at all is enough.
  if (ds->charStatus.empty()) return ds->charCount > 0;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & kExcluded)) return true;
  return false;
}

uint32_t *listIncludedCharIndices(const DataSet *ds, uint32_t mask, uint32_t *count) {
  *count = 0;
  uint32_t n = ds ? ds->charCount : 0;
  // At least one entry is requested, so that a null result means memory ran out and not that there
  // were no characters. A null data set still gives an array, with count 0.
  auto *indices = static_cast<uint32_t *>(allocateMemory((n ? n : 1) * sizeof(uint32_t)));
  if (indices == nullptr || ds == nullptr) return indices;
  for (uint32_t c = 0; c < n; c++)
    if (isIncluded(ds, c, mask)) indices[(*count)++] = c;
  return indices;
}

double sumIncludedWeights(const DataSet *ds) {
  if (ds == nullptr) return 0.0;
  double sum = 0.0;
  // Characters past the end of the weight array add nothing to the sum.
  for (uint32_t c = 0; c < ds->charCount && c < ds->weights.size(); c++)
    if (isIncluded(ds, c, 0)) sum += ds->weights[c].weight;
  return sum;
}

bool isListedConsensusType(int type) {
  switch (type) {
  case 2: case 3: case 5: case 6: case 7: case 11: case 13:
    return true;
  default:
    return false;
  }
}

char *formatRealSwitchingToExponent(const char *fixedFormat, const char *exponentFormat, char *buffer,
                                    size_t size, double x, double threshold) {
  // Zero is ruled out explicitly because it would pass the threshold test. With a threshold of
  // 0.001, both 0.0004 and -0.0004 take the exponent form, while 0 keeps the fixed one.
  const char *format = (x != 0.0 && std::fabs(x) < threshold) ? exponentFormat : fixedFormat;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, size, format, x);
#pragma GCC diagnostic pop
  return buffer;
}

char *formatRealInWidth(int width, int decimals, char *out, double x) {
  char text[512];
  decimals = std::clamp(decimals, 0, 60);
  if (x >= 1.0) {
    // Digits before the point: 123.4 has log10 about 2.09, giving 3. The strict comparison below
    // leaves room for the point itself: with 4 decimals and width 8, 4 + 3 < 8 and "123.4000"
    // fills the width exactly.
    int integerDigits = static_cast<int>(std::log10(x)) + 1;
    if (decimals + integerDigits < width) {
      std::snprintf(text, sizeof text, "%.*f", decimals, x);
      std::strcpy(out, text);
      return out;
    }
    // The exponent form with as many decimals as fit, one fewer than the first that fits.
    int d = decimals;
    std::snprintf(text, sizeof text, "%.*e", d, x);
    // For 12345.678 with width 8 and 4 decimals, the text shrinks from "1.2346e+04" to "1.23e+04",
    // which fits at d = 2; the last formatting then uses one decimal and gives "1.2e+04".
    while (static_cast<int>(std::strlen(text)) > width && d > 0)
      std::snprintf(text, sizeof text, "%.*e", --d, x);
    std::snprintf(text, sizeof text, "%.*e", d > 0 ? d - 1 : 0, x);
  } else {
    // Zero and negative values come here too, since the branch above needs x >= 1. In this form d
    // counts significant digits, and '#' keeps trailing zeros.
    int d = decimals;
    std::snprintf(text, sizeof text, "%#.*g", d, x);
    while (static_cast<int>(std::strlen(text)) > width && d > 0)
      std::snprintf(text, sizeof text, "%#.*g", --d, x);
  }
  // The 'g' form above only decides whether an exponent is needed. If it used none, the value is
  // written again in fixed form with all the requested decimals: 0.05 with 4 decimals becomes
  // "0.05000" first and ends as "0.0500".
  if (std::strchr(text, 'e') == nullptr) std::snprintf(text, sizeof text, "%.*f", decimals, x);
  std::strcpy(out, text);
  return out;
}

char *copyTaxonLabelPrefix(const DataSet *ds, uint32_t activeIndex, size_t n, char *out) {
  const char *label = getTaxonName(ds, activeIndex);
  return copyTextPrefix(label ? label : "", n, out);
}

std::string formatNumberedCharacterLabel(const DataSet *ds, uint32_t c, int maxWidth) {
  char text[512];
  const char *label = nullptr;
  if (ds != nullptr && c < ds->characterNames.size() && !ds->characterNames[c].empty())
    label = ds->characterNames[c].c_str();
  if (label == nullptr) {
    std::snprintf(text, sizeof text, "%u", c + 1);
    return text;
  }
  char number[16];
  int numberWidth = std::snprintf(number, sizeof number, "%u", c + 1);
  // Without a limit the buffer sets the room: four characters go to " (", ")" and the terminator.
  int room = static_cast<int>(sizeof text) - numberWidth - 4;
  // Three characters go to " (" and ")". For character index 6 and maxWidth 10, the number "7"
  // leaves room for 6 characters of label, 10 in all. Only the label is cut, never the number.
  if (maxWidth > 0) room = maxWidth - numberWidth - 3;
  // A negative precision would make snprintf ignore the limit and print the whole label.
  if (room < 0) room = 0;
  std::snprintf(text, sizeof text, "%s (%.*s)", number, room, label);
  return text;
}

// The tries run in a fixed order: "." first, then the label through the index if there is one,
// then a scan of the labels, and last the taxon number. The token passes through mapTaxonLabel
// before the label and number tries.
int32_t findTaxon(const char *token, const HashTable *translation, const std::vector<std::string> *labels,
                  const DataSet *ds, uint32_t count) {
  // The count passed in is used only together with the caller's own labels; here both are replaced
  // by the data set's.
  if (labels == nullptr) {
    if (ds == nullptr || ds->taxa == nullptr) return -1;
    labels = &ds->taxa->taxonNames;
    count = ds->taxonCount;
  }
  if (count > labels->size()) count = static_cast<uint32_t>(labels->size());
  if (std::strcmp(token, ".") == 0) return count > 0 ? static_cast<int32_t>(count - 1) : -1;
  const char *name = mapTaxonLabel(token);
  bool digits = isAllDigits(name);
  // A token of digits is tried as a label only if the data set has all-digit labels, and then the
  // label wins over the number. If the third taxon is labelled "12", the token "12" gives index 2;
  // without such labels it gives 11, provided there are that many taxa.
  if (!digits || (ds != nullptr && ds->allDigitTaxonLabels)) {
    if (translation != nullptr) {
      // The index is over the labels as written; a miss still falls back to the scan below,
      // which ignores case.
      for (uint32_t e = getHashBucketHead(translation, hashBucketOfText(name, translation)); e != 0;
           e = getHashChainNextOf(translation, e)) {
        // Entries count from 1, as 0 ends the chain. Different texts can share a bucket, so the
        // label itself must still be compared, and entries above count are passed over.
        if (e <= count && compareIgnoringCase((*labels)[e - 1].c_str(), name) == 0)
          return static_cast<int32_t>(e - 1);
      }
    }
    // When labels differ only in case or are repeated, the scan returns the first.
    for (uint32_t i = 0; i < count; i++)
      if (compareIgnoringCase((*labels)[i].c_str(), name) == 0) return static_cast<int32_t>(i);
  }
  // Names that matched no label end here. Numbers go on only while the data set declares its taxon
  // numbers valid.
  if (!digits || ds == nullptr || ds->taxa == nullptr || !ds->taxa->taxonNumbersValid) return -1;
  uint32_t number = 0;
  if (parseUnsignedDigits(name, &number) != 0 || number < 1 || number > count) return -1;
  return static_cast<int32_t>(number - 1);
}

// values needs maxTaxa + 1 entries, since index maxTaxa is written too.
void makeLogTreeCounts(double *values, uint32_t maxTaxa, bool rooted) {
  for (uint32_t n = 0; n <= maxTaxa && n <= 3; n++) values[n] = 0.0;
  // A rooted tree of n taxa is an unrooted one of n + 1, so the factors shift by two.
  uint32_t first = rooted ? 3 : 4;
  // Each added taxon multiplies the count by the number of places it can join, here added as a
  // logarithm. Unrooted, 4 taxa give ln 3 and 5 give ln 3 + ln 5 = ln 15; rooted, the same values
  // appear at 3 and 4 taxa.
  for (uint32_t n = first; n <= maxTaxa; n++)
    values[n] = values[n - 1] + std::log(static_cast<double>(2 * n - (rooted ? 3 : 5)));
}

int requireMinTaxa(uint32_t n, const char *subject, const char *suffix) {
  const DataSet *ds = getActiveDataSet();
  // With no active data set the count is 0, so any n above 0 reports the error.
  uint32_t active = ds ? ds->activeTaxonCount : 0;
  if (active >= n) return 0;
  return printHooks.error(606,
                          "%s%s is not allowed when there are fewer than %u nondeleted taxa.\tIf you "
                          "want to do this, you will have to include additional taxa in the analysis.",
                          subject ? subject : "This operation", suffix ? suffix : "", n);
}

bool symbolsEqual(int a, int b, bool respectCase) {
  if (a == b) return true;
  // toupper accepts only unsigned char values and EOF, so callers must cast plain chars first, as
  // sameSymbolSet does.
  return !respectCase && std::toupper(a) == std::toupper(b);
}

char *getStateSetSymbols(uint64_t mask, const char *symbols, char *out) {
  // The all-bits mask has to be caught before the loop, which would otherwise list every symbol.
  if (mask == ~0ull) {
    std::strcpy(out, "?");
    return out;
  }
  size_t k = 0, n = std::strlen(symbols);
  // Bits without a symbol are dropped, and the bound of 64 keeps the shift defined. Mask 5 with
  // "ACGT" gives "AG". out needs up to 65 bytes.
  for (size_t i = 0; i < 64 && i < n; i++)
    if (mask & (1ull << i)) out[k++] = symbols[i];
  out[k] = '\0';
  return out;
}

int findEquateSymbolForSet(uint64_t mask, const char *symbols, int polymorphic, const DataSet *ds) {
  if (ds == nullptr || bitCount(mask) == 1) return 0;
  char members[70];
  getStateSetSymbols(mask, symbols, members);
  bool respectCase = ds->respectCase != 0;
  for (const EquateMacro &macro : ds->equateList) {
    // The first macro in list order that passes these tests supplies the answer. One without
    // symbols is skipped because the last symbol is read below.
    if (macro.symbolCount == 0 || !sameSymbolSet(macro.expansion, members, respectCase)) continue;
    // The form matters only under this msTaxa setting and when the caller gave one; a negative
    // polymorphic accepts either.
    if (polymorphic >= 0 && dataOptions.msTaxa == kMsTaxaVariable &&
        (macro.polymorphism != 0) != (polymorphic != 0))
      continue;
    // The macro's last symbol is the answer, but its case is open if the macro lists that letter
    // in both cases. For "Rr", symbolCase 1 gives 'r' and any other value 'R'; a macro with just
    // "r" keeps 'r'.
    int answer = static_cast<unsigned char>(macro.symbols[macro.symbolCount - 1]);
    bool upper = false, lower = false;
    for (uint32_t i = 0; i < macro.symbolCount; i++) {
      int ch = static_cast<unsigned char>(macro.symbols[i]);
      if (std::toupper(ch) == std::toupper(answer)) {
        upper |= std::isupper(ch) != 0;
        lower |= std::islower(ch) != 0;
      }
    }
    if (upper && lower) answer = ds->symbolCase == 1 ? std::tolower(answer) : std::toupper(answer);
    return answer;
  }
  return 0;
}

// The longest text, 64 symbols in brackets followed by "=" and an EQUATE symbol, takes 69 bytes
// with its terminator.
char *formatStateSet(uint64_t mask, const char *symbols, const DataSet *ds, int32_t activeTaxon, uint32_t c,
                     bool withEquate, char *out) {
  // The gap test comes before the mask is looked at, so a gap cell prints as a gap whatever its
  // mask. A negative activeTaxon skips the cell look-up.
  if (activeTaxon >= 0 && isCellGap(getCellCode(ds, static_cast<uint32_t>(activeTaxon), c))) {
    out[0] = static_cast<char>(ds->gapSymbol ? ds->gapSymbol : '-');
    out[1] = '\0';
    return out;
  }
  if (mask == ~0ull) {
    std::strcpy(out, "?");
    return out;
  }
  char members[70];
  getStateSetSymbols(mask, symbols, members);
  bool polymorphic = isCellPolymorphic(ds, activeTaxon, c);
  if (bitCount(mask) == 1)
    std::strcpy(out, members);
  else
    std::sprintf(out, polymorphic ? "(%s)" : "{%s}", members);
  // An uncertainty between A and G that has the EQUATE symbol R comes out as "{AG}=R".
  if (withEquate) {
    int symbol = findEquateSymbolForSet(mask, symbols, polymorphic ? 1 : 0, ds);
    if (symbol != 0) std::sprintf(out + std::strlen(out), "=%c", symbol);
  }
  return out;
}

// The result points into the data set's own strings and must not be freed or kept after they
// change.
const char *getCharacterStateSymbols(const DataSet *ds, uint32_t c) {
  const char *observed = c < ds->stateStrings.size() && ds->stateStrings[c] ? ds->stateStrings[c] : "";
  uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
  if (status & (kExcluded | kConstant)) return observed;
  uint32_t type = status & kTypeMask;
  // For these types the symbols run from the lowest observed state to the end of the symbol list,
  // including states not observed. With symbols "01234" and states 2 and 4 seen, the result is
  // "234".
  if ((type == kOrdered || type == kIrreversible || type == kDollo) && c < ds->observedStateMasks.size()) {
    uint64_t seen = ds->observedStateMasks[c];
    // Counting the trailing zeros of an empty mask is undefined, so a character with no observed
    // states falls back to its state string.
    if (seen != 0) {
      size_t lowest = static_cast<size_t>(__builtin_ctzll(seen));
      if (lowest < std::strlen(ds->symbols)) return ds->symbols + lowest;
    }
  }
  return observed;
}

void scanCharWeights(const DataSet *ds, int) {
  // Cleared before the null check, so that a missing data set leaves an empty summary and not the
  // previous one.
  helpers.weightSummary = WeightSummary{};
  if (ds == nullptr) return;
  for (uint32_t c = 0; c < ds->charCount && c < ds->weights.size(); c++) {
    const CharacterWeight &w = ds->weights[c];
    bool included = isIncluded(ds, c, 0);
    bool notOne = w.weight != 1.0f;
    bool nonInteger = w.weight != std::floor(w.weight);
    helpers.weightSummary.someNotOne |= notOne;
    helpers.weightSummary.someNonInteger |= nonInteger;
    // Decimals are counted for non-integer weights only, so the maximum stays 0 when all weights
    // are whole numbers.
    if (nonInteger) helpers.weightSummary.maxDecimals = std::max(helpers.weightSummary.maxDecimals, static_cast<int>(w.decimals));
    // Excluded characters count towards the general fields set above but not towards the included
    // ones below.
    if (!included) continue;
    helpers.weightSummary.someIncludedNotOne |= notOne;
    helpers.weightSummary.someIncludedNonInteger |= nonInteger;
    if (nonInteger)
      helpers.weightSummary.maxIncludedDecimals = std::max(helpers.weightSummary.maxIncludedDecimals, static_cast<int>(w.decimals));
  }
}

const WeightSummary &getWeightSummary() { return helpers.weightSummary; }

char *makeTreeFileNameFromData(char *out) { return makeFileNameWithExtension(getDataFileName(), ".tre", out); }

namespace {
// Whether a tree-file name (as typed, relative to where the tree file is written) names the
// data file itself, which a default must never replace.
bool namesDataFile(const char *name, const char *dataFile) {
  if (compareIgnoringCase(name, dataFile) == 0) return true;
  char target[kPathSize], data[kPathSize];
  // A name that cannot be resolved is taken as different from the data file.
  if (resolvePath(name, nullptr, target) != 0 || resolvePath(dataFile, nullptr, data) != 0) return false;
  return std::strcmp(target, data) == 0 || isSameExistingFile(target, data);
}
} // namespace

char *getDefaultTreeFileName(char *out) {
  // This is the remembered buffer itself, not a copy: the default written into it below is what
  // later calls find.
  char *remembered = getRememberedTreeFileName();
  const char *dataFile = getDataFileName();
  if (dataFile == nullptr || *dataFile == '\0') dataFile = "untitled";
  // Any other remembered name is kept as it is, even after the data file changes.
  if (remembered[0] == '\0' || namesDataFile(remembered, dataFile)) {
    char path[kPathSize];
    copyStringBounded(remembered, makeTreeFileNameFromData(path), kPathSize);
  }
  // out must have room for kPathSize characters. With a null out the caller gets the shared
  // buffer, which a later call may rewrite.
  if (out != nullptr) std::strcpy(out, remembered);
  return out != nullptr ? out : remembered;
}

const char *getDefaultTreeFileName() { return getDefaultTreeFileName(nullptr); }

int reportMissingColon(int found) {
  // The end of the input, a negative found, is shown as a blank because '%c' needs a character.
  return printHooks.error(203, "Expecting colon (:) found '%c'.\tIt is possible that this is a downstream effect "
                               "of an earlier formatting mistake.",
                          found < 0 ? ' ' : found);
}

int checkMatrixSize(uint32_t taxa, uint32_t characters, uint32_t copies, const char *advice) {
  constexpr uint64_t kMaxCells = UINT32_MAX - 1;
  // Widened before multiplying: 70000 taxa by 70000 characters make 4,900,000,000 cells, which
  // would wrap to 605,032,704 in 32 bits and pass the test.
  const uint64_t cells = static_cast<uint64_t>(taxa) * characters;
  if (cells > kMaxCells)
    return printHooks.error(0, "The data matrix is too large (%u taxa, %u characters).\tA data matrix may hold "
                               "at most %llu cells.",
                            taxa, characters, static_cast<unsigned long long>(kMaxCells));
  // More than the computer holds can only end in a long wait and a failure.
  constexpr uint64_t kBytesPerCharacter = 40;
  // Each copy takes one byte per cell: 100 taxa by 1000 characters in 2 copies need 200,000 +
  // 40,000 bytes.
  const uint64_t needed = cells * copies + kBytesPerCharacter * characters;
  const uint64_t available = getPhysicalMemoryBytes();
  // A memory size of 0 means it is not known, and the test is skipped.
  if (available && needed > available)
    return printHooks.error(0, "The data matrix (%u taxa, %u characters) needs about %llu MB of memory, more than "
                               "this computer has (%llu MB).\t%s",
                            taxa, characters, static_cast<unsigned long long>(needed >> 20),
                            static_cast<unsigned long long>(available >> 20), advice);
  return 0;
}

int checkMatrixFitsInput(uint64_t minimumBytes, const char *what) {
  int64_t remaining = getRemainingInputBytes();
  // A character or two may already wait in the tokenizer.
  constexpr int64_t kLookAhead = 16;
  // A negative count means the size is unknown and must be tested first, since adding the
  // allowance to -1 would give 15. With 84 characters left, a minimum of 100 passes and 101 is
  // refused.
  if (remaining < 0 || minimumBytes <= static_cast<uint64_t>(remaining + kLookAhead)) return 0;
  return printHooks.error(0, "The %s cannot be complete: it needs at least %llu characters of input, but only "
                             "%lld remain.\tThis often occurs because the number of characters or taxa has been "
                             "incorrectly specified.",
                          what, static_cast<unsigned long long>(minimumBytes), static_cast<long long>(remaining));
}
