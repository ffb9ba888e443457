// Small routines on the data set shared by the analyses: included characters, number and
// label formatting, taxon look-up by name or number, the minimum-taxa check and tree counts.
#include "data/data_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/hash_table.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "trees/tree_options.h"

namespace {
TaxonLabelFunction taxonLabelFunction = getTaxonName;

constexpr uint32_t kExcluded = 0x400;

bool isIncluded(const DataSet *ds, uint32_t c, uint32_t mask) {
  uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
  if (status & kExcluded) return false;
  return mask == 0 || (status & mask) != 0;
}
} // namespace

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
  if (ds->charStatus.empty()) return ds->charCount > 0;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & kExcluded)) return true;
  return false;
}

uint32_t *listIncludedCharIndices(const DataSet *ds, uint32_t mask, uint32_t *count) {
  *count = 0;
  uint32_t n = ds ? ds->charCount : 0;
  auto *indices = static_cast<uint32_t *>(allocateMemory((n ? n : 1) * sizeof(uint32_t)));
  if (indices == nullptr || ds == nullptr) return indices;
  for (uint32_t c = 0; c < n; c++)
    if (isIncluded(ds, c, mask)) indices[(*count)++] = c;
  return indices;
}

double sumIncludedWeights(const DataSet *ds) {
  if (ds == nullptr) return 0.0;
  double sum = 0.0;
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
    int integerDigits = static_cast<int>(std::log10(x)) + 1;
    if (decimals + integerDigits < width) {
      std::snprintf(text, sizeof text, "%.*f", decimals, x);
      std::strcpy(out, text);
      return out;
    }
    // The exponent form with as many decimals as fit, one fewer than the first that fits.
    int d = decimals;
    std::snprintf(text, sizeof text, "%.*e", d, x);
    while (static_cast<int>(std::strlen(text)) > width && d > 0)
      std::snprintf(text, sizeof text, "%.*e", --d, x);
    std::snprintf(text, sizeof text, "%.*e", d > 0 ? d - 1 : 0, x);
  } else {
    int d = decimals;
    std::snprintf(text, sizeof text, "%#.*g", d, x);
    while (static_cast<int>(std::strlen(text)) > width && d > 0)
      std::snprintf(text, sizeof text, "%#.*g", --d, x);
  }
  if (std::strchr(text, 'e') == nullptr) std::snprintf(text, sizeof text, "%.*f", decimals, x);
  std::strcpy(out, text);
  return out;
}

char *copyTaxonLabelPrefix(const DataSet *ds, uint32_t activeIndex, size_t n, char *out) {
  const char *label = getTaxonName(ds, activeIndex);
  return copyTextPrefix(label ? label : "", n, out);
}

const char *formatNumberedCharacterLabel(const DataSet *ds, uint32_t c, int maxWidth) {
  static char text[512];
  const char *label = nullptr;
  if (ds != nullptr && c < ds->characterNames.size() && !ds->characterNames[c].empty())
    label = ds->characterNames[c].c_str();
  if (label == nullptr) {
    std::snprintf(text, sizeof text, "%u", c + 1);
    return text;
  }
  char number[16];
  int numberWidth = std::snprintf(number, sizeof number, "%u", c + 1);
  int room = static_cast<int>(sizeof text) - numberWidth - 4;
  if (maxWidth > 0) room = maxWidth - numberWidth - 3;
  if (room < 0) room = 0;
  std::snprintf(text, sizeof text, "%s (%.*s)", number, room, label);
  return text;
}

int32_t findTaxon(const char *token, const HashTable *translation, const std::vector<std::string> *labels,
                  const DataSet *ds, uint32_t count) {
  if (labels == nullptr) {
    if (ds == nullptr || ds->taxa == nullptr) return -1;
    labels = &ds->taxa->taxonNames;
    count = ds->taxonCount;
  }
  if (count > labels->size()) count = static_cast<uint32_t>(labels->size());
  if (std::strcmp(token, ".") == 0) return count > 0 ? static_cast<int32_t>(count - 1) : -1;
  const char *name = mapTaxonLabel(token);
  bool digits = isAllDigits(name);
  if (!digits || (ds != nullptr && ds->allDigitTaxonLabels)) {
    if (translation != nullptr) {
      // The index is over the labels as written; a miss still falls back to the scan below,
      // which ignores case.
      for (uint32_t e = getHashBucketHead(translation, hashBucketOfText(name, translation)); e != 0;
           e = getHashChainNextOf(translation, e)) {
        if (e <= count && compareIgnoringCase((*labels)[e - 1].c_str(), name) == 0)
          return static_cast<int32_t>(e - 1);
      }
    }
    for (uint32_t i = 0; i < count; i++)
      if (compareIgnoringCase((*labels)[i].c_str(), name) == 0) return static_cast<int32_t>(i);
  }
  if (!digits || ds == nullptr || ds->taxa == nullptr || !ds->taxa->taxonNumbersValid) return -1;
  uint32_t number = 0;
  if (parseUnsignedDigits(name, &number) != 0 || number < 1 || number > count) return -1;
  return static_cast<int32_t>(number - 1);
}

void makeLogTreeCounts(double *values, uint32_t maxTaxa, bool rooted) {
  for (uint32_t n = 0; n <= maxTaxa && n <= 3; n++) values[n] = 0.0;
  // A rooted tree of n taxa is an unrooted one of n + 1, so the factors shift by two.
  uint32_t first = rooted ? 3 : 4;
  for (uint32_t n = first; n <= maxTaxa; n++)
    values[n] = values[n - 1] + std::log(static_cast<double>(2 * n - (rooted ? 3 : 5)));
}

int requireMinTaxa(uint32_t n, const char *subject, const char *suffix) {
  const DataSet *ds = getActiveDataSet();
  uint32_t active = ds ? ds->activeTaxonCount : 0;
  if (active >= n) return 0;
  return printHooks.error(606,
                          "%s%s is not allowed when there are fewer than %u nondeleted taxa.\tIf you "
                          "want to do this, you will have to include additional taxa in the analysis.",
                          subject ? subject : "This operation", suffix ? suffix : "", n);
}

bool symbolsEqual(int a, int b, bool respectCase) {
  if (a == b) return true;
  return !respectCase && std::toupper(a) == std::toupper(b);
}

char *getStateSetSymbols(uint64_t mask, const char *symbols, char *out) {
  if (mask == ~0ull) {
    std::strcpy(out, "?");
    return out;
  }
  size_t k = 0, n = std::strlen(symbols);
  for (size_t i = 0; i < 64 && i < n; i++)
    if (mask & (1ull << i)) out[k++] = symbols[i];
  out[k] = '\0';
  return out;
}

bool canComputeBranchLengths(const DataSet *ds) {
  if (ds != nullptr && (ds->dataFlags & (0x2 | 0x4))) return true;
  return treeOptions.storeBrLens != 0;
}

bool branchLengthsUsable() {
  const DataSet *ds = getActiveDataSet();
  return treeOptions.storeBrLens != 0 && (ds == nullptr || !(ds->dataFlags & (0x2 | 0x4)));
}
