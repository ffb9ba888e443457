// The QUARTETS block: qlist reads quartets "a,b|c,d[:weight]" from the block text, readqmc from
// a quartet file in the same form; the quartets read become the data set's stored quartets.
// A list that fails to read leaves the stored quartets as they were.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/input_stream.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "species/quartet_data.h"
#include "species/services.h"
#include "species/species_options.h"

namespace {

constexpr int kTokenSize = 256;

// The active index of a taxon identifier, or -1 after the error.
int32_t resolveTaxon(const char *token, const DataSet *ds) {
  int32_t taxon = findTaxon(token, nullptr, nullptr, ds, 0);
  if (taxon < 0) {
    reportBadTaxonIdentifier(token, ds);
    return -1;
  }
  if (ds->taxa && static_cast<uint32_t>(taxon) < ds->taxa->taxonToActive.size()) {
    // A deleted taxon maps to the active index of the taxon after it: test the deletion itself.
    uint32_t active = ds->taxa->taxonToActive[taxon];
    if (isTaxonDeleted(static_cast<uint32_t>(taxon), ds) || active >= ds->activeTaxonCount) {
      printHooks.error(0, "Taxon \"%s\" has been deleted and cannot be part of a quartet.", token);
      return -1;
    }
    return static_cast<int32_t>(active);
  }
  return taxon;
}

// Whether the tokenizer itself reports an input that ends inside a command (a file does).
bool tokenizerReportsEnd() {
  const InputStream *in = getCurrentInput();
  return in && in->hasSource && !in->memory;
}

// Reads one taxon token with the given punctuation; -1 after an error, -2 at the list's end.
// *ended is set when the input ended inside the list.
int32_t readTaxon(const DataSet *ds, const char *punctuation, bool fromFile, bool first, bool *ended) {
  char token[kTokenSize];
  int rc = readToken(token, sizeof token, nullptr, punctuation, nullptr, fromFile && first);
  if (rc == kTokenEndOfInput) {
    if (fromFile && first) return -2;
    *ended = true;
    // One report of the end: the tokenizer's where it gives one.
    if (!tokenizerReportsEnd()) printHooks.error(0, "Unexpected end of input while reading quartets.");
    return -1;
  }
  if (rc < 0) return -1;
  if (first && !fromFile && rc == kTokenPlain && std::strcmp(token, ";") == 0) return -2;
  return resolveTaxon(token, ds);
}

bool expectComma(bool *ended) {
  int c = nextNonBlankChar(nullptr);
  if (c == ',') return true;
  if (c >= 0)
    ungetChar(c);
  else
    *ended = true;
  printHooks.error(0, "Expecting comma");
  return false;
}

// Reads the list into record's store; 0 or 1. *ended is set when the input ended inside the list.
int readQuartetText(const DataSet *ds, QuartetData *record, bool fromFile, bool *ended) {
  bool weighted = false;
  for (;;) {
    int32_t a = readTaxon(ds, "(),|;", fromFile, true, ended);
    if (a == -2) break;
    if (a < 0 || !expectComma(ended)) return 1;
    int32_t b = readTaxon(ds, "(),|", fromFile, false, ended);
    if (b < 0) return 1;
    char token[kTokenSize];
    int rc = readToken(token, sizeof token, nullptr, "(),|", nullptr, false);
    *ended = rc == kTokenEndOfInput;
    if (rc < 0) return 1;
    if (std::strcmp(token, "|") != 0)
      return printHooks.error(0, "Expecting vertical bar (|), found \"%s\".", token);
    int32_t c = readTaxon(ds, "(),|;:", fromFile, false, ended);
    if (c < 0 || !expectComma(ended)) return 1;
    int32_t d = readTaxon(ds, "(),|;:", fromFile, false, ended);
    if (d < 0) return 1;
    double weight = 1.0;
    int next = peekNonBlankChar(nullptr);
    if (next == ':') {
      nextNonBlankChar(nullptr);
      rc = readToken(token, sizeof token, nullptr, "(),|;", nullptr, false);
      *ended = rc == kTokenEndOfInput;
      if (rc < 0) return 1;
      char *end = nullptr;
      weight = std::strtod(token, &end);
      // Weights are stored in single precision: a larger one would be stored as infinite.
      if (end == token || *end != '\0' || !std::isfinite(static_cast<float>(weight)))
        return printHooks.error(0, "Invalid quartet weight \"%s\".", token);
    }
    if (a == b || a == c || a == d || b == c || b == d || c == d)
      return printHooks.error(0, "A quartet must name four different taxa.");
    if (weight < 0.0) return printHooks.error(0, "Quartet weights cannot be negative (%g).", weight);
    if (weight != 0.0 && weight != 1.0) weighted = true;
    float sum = addQuartetWeight(record->store.get(), a, b, c, d, static_cast<float>(weight));
    if (record->store->failed) return printHooks.error(0, "Not enough memory to store the quartets.");
    if (!std::isfinite(sum))
      return printHooks.error(0, "The weights given for one quartet add up to more than can be stored.");
  }
  record->weighted = weighted;
  return 0;
}

// A new record for the active taxa, read from the current input; hung on the data set only
// when the whole list was read.
int readIntoNewRecord(DataSet *ds, bool fromFile) {
  if (ds->activeTaxonCount < 4)
    return printHooks.error(0, "Quartets need at least four taxa, but only %u are active.", ds->activeTaxonCount);
  std::unique_ptr<QuartetData> record = newQuartetData(ds->activeTaxonCount, true, false, nullptr, 1);
  if (!record) return 1;
  bool ended = false;
  if (readQuartetText(ds, record.get(), fromFile, &ended) != 0) {
    // Nothing is left to skip once the input has ended (the end is reported already).
    if (!fromFile && !ended) skipToSemicolon();
    return 1;
  }
  replaceQuartetData(ds, std::move(record));
  return 0;
}

int qlistCommand() { return readIntoNewRecord(getActiveDataSet(), false); }

int readqmcCommand() {
  DataSet *ds = getActiveDataSet();
  char *&name = speciesOptions.qmcFile;
  auto clearName = [&name]() {
    if (name) name[0] = '\0';
  };
  if (ensurePathBuffer(&name, "") != 0) return 1;
  if (parseCommandOptions(kReadQmcOptions, nullptr, nullptr) == 0) {
    clearName();
    return 1;
  }
  if (!name || !name[0]) {
    clearName();
    return printHooks.error(129, "No file name was specified.\tThe current command was expecting specification of a "
                                 "file name, but none was found.");
  }
  std::string path = name;
  clearName();
  InputStream stream;
  InputStream *saved = getCurrentInput();
  if (openInputStream(path.c_str(), 0, nullptr, &stream) != 0) {
    setCurrentInput(saved);
    return 1;
  }
  setCurrentInput(&stream);
  int rc = readIntoNewRecord(ds, true);
  setCurrentInput(saved);
  closeInputStream(&stream);
  return rc;
}

const BlockCommand kQuartetsCommands[] = {
    {"qlist", qlistCommand},
    {"readqmc", readqmcCommand},
};

} // namespace

int readQuartetsBlock() {
  DataSet *ds = getActiveDataSet();
  if (!ds || !(ds->dataFlags & kDataTaxa)) {
    printHooks.error(331, "A %s block is not allowed unless an active DATA or TAXA block exists.\tMake sure that a "
                          "DATA or TAXA block precedes this one, and that its name is not misspelled or commented out.",
                     "QUARTETS");
    skipBlock();
    return 1;
  }
  return processBlockCommands("QUARTETS", kQuartetsCommands, 2);
}
