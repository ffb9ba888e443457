// Rows of sequences for the files of outside programs. The whole text is built in memory; the
// runners write it to its file in one piece.
#include "search/sequence_export.h"

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/integer_set.h"
#include "core/partitioned_list.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_export.h"
#include "data/data_set.h"
#include "data/partitions.h"

// Turns the active taxa of a data set into text rows for outside programs. A layout is filled
// first, fixing the symbol table, the missing-data character and the name column; the row writer
// then reads it for each block and returns where the next block starts, so a caller loops until
// the character list is used up. Subsets of a partition are renumbered to match the columns
// written, and their listing is caught through a file-level string pointer.
std::string exportTaxonName(const DataSet *ds, uint32_t activeTaxon, bool quoted) {
  const char *name = getTaxonName(ds, activeTaxon);
  // Room for each character doubled, as NEXUS does with a quote inside a quoted name, plus the
  // outer quotes and the terminator.
  std::vector<char> out(2 * std::strlen(name) + 8);
  if (quoted) return quoteNexusName(name, out.data(), out.size());
  return formatExportName(name, true, false, out.data(), out.size());
}

int checkExportTaxonNames(const DataSet *ds, const char *programName) {
  std::map<std::string, uint32_t> seen;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    std::string name = exportTaxonName(ds, t, false);
    if (name.empty())
      return printHooks.error(0, "Taxon name '%s' has no characters that can be passed on to %s.\tRename the taxon "
                                 "before running %s.",
                              getTaxonName(ds, t), programName, programName);
    // emplace leaves an existing entry alone, so on a clash at->second is still the earlier taxon
    // and the error can name both.
    auto [at, added] = seen.emplace(name, t);
    if (!added)
      return printHooks.error(0, "Taxa '%s' and '%s' would both be called '%s' in the files written for %s.\tRename "
                                 "one of them before running %s.",
                              getTaxonName(ds, at->second), getTaxonName(ds, t), name.c_str(), programName,
                              programName);
  }
  return 0;
}

void makeExportLayout(ExportLayout &layout, const DataSet *ds, bool quoteNames, int32_t lineWidth, char missing,
                      const char *prefix) {
  layout.dataSet = ds;
  layout.quoteNames = quoteNames;
  layout.lineWidth = lineWidth;
  layout.missing = missing;
  layout.prefix = prefix ? prefix : "";
  fillExportSymbolTable(ds, layout.symbols, missing);
  // Measured with the same quoting the rows will use. With a longest name of 10 the column is 14
  // wide, so a name of 7 gets 7 blanks and the longest gets 4. The prefix is not counted; it
  // shifts every row equally.
  size_t longest = 0;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    longest = std::max(longest, exportTaxonName(ds, t, quoteNames).size());
  layout.nameWidth = longest + 4;
}

std::vector<uint32_t> listIncludedCharacters(const DataSet *ds) {
  std::vector<uint32_t> characters;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & (kCharExcluded | kCharEliminated))) characters.push_back(c);
  return characters;
}

size_t appendSequenceRows(const ExportLayout &layout, const std::vector<uint32_t> &characters, size_t first,
                          const std::vector<uint32_t> *taxonOrder, std::string &out) {
  const DataSet *ds = layout.dataSet;
  const size_t count = characters.size();
  size_t end = count;
  // The sign is tested before the cast, since a negative width would become a huge size_t. With
  // 250 characters and a width of 100, the blocks end at 100, 200 and 250.
  if (layout.lineWidth > 0 && first + static_cast<size_t>(layout.lineWidth) < count)
    end = first + static_cast<size_t>(layout.lineWidth);
  const uint32_t rows = taxonOrder ? static_cast<uint32_t>(taxonOrder->size()) : ds->activeTaxonCount;
  for (uint32_t row = 0; row < rows; row++) {
    const uint32_t t = taxonOrder ? (*taxonOrder)[row] : row;
    std::string name = exportTaxonName(ds, t, layout.quoteNames);
    if (layout.quoteNames) out += "  ";
    out += layout.prefix;
    out += name;
    if (name.size() < layout.nameWidth) out.append(layout.nameWidth - name.size(), ' ');
    for (size_t k = first; k < end; k++) {
      const CellCode code = getCellCode(ds, t, characters[k]);
      // The gap code is handled before the table is consulted; a code whose entry is 0 is written
      // as missing, which keeps NUL characters out of the text.
      char symbol = code == kGapCode ? '-' : layout.symbols[code];
      out += symbol ? symbol : layout.missing;
    }
    if (end > first) out += '\n';
  }
  return end;
}

std::string relaxedPhylipText(const ExportLayout &layout, const std::vector<uint32_t> *taxonOrder) {
  const std::vector<uint32_t> characters = listIncludedCharacters(layout.dataSet);
  const uint32_t rows = taxonOrder ? static_cast<uint32_t>(taxonOrder->size()) : layout.dataSet->activeTaxonCount;
  char header[64];
  std::snprintf(header, sizeof header, "%u %zu\n", rows, characters.size());
  std::string out = header;
  size_t next = 0;
  // The body runs once even with no included characters. Each pass moves next forward by at most
  // lineWidth, and names are repeated in every block.
  do {
    if (next > 0) out += '\n';
    next = appendSequenceRows(layout, characters, next, taxonOrder, out);
  } while (next < characters.size());
  return out;
}

namespace {

// The text of one listing (the set printers write through a printf-like function).
std::string *listingText = nullptr;

__attribute__((format(printf, 1, 2))) int appendListing(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char buffer[256];
  int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  // vsnprintf returns the length the full text needed, which can exceed the buffer; the clamp
  // appends at most the 255 characters really stored.
  if (listingText && n > 0) listingText->append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
  return n;
}

} // namespace

std::string setMembersText(const Set *set, const char *separator) {
  std::string text;
  // The printer's callback takes no context argument, so the target goes through the shared
  // pointer. Calls must therefore not overlap, and the pointer is cleared before the local string
  // goes away.
  listingText = &text;
  outputSetMembers(set, appendListing, kNoSetMember, nullptr, separator, nullptr, 0, 1);
  listingText = nullptr;
  return text;
}

std::string writtenSubsetRanges(const Partition *partition, uint32_t subset, const std::vector<uint32_t> &characters,
                                const char *separator) {
  if (!partition || characters.empty()) return "";
  // Inverse of characters: maps a character index to its column, or kNoSetMember when it is not
  // written. For characters {0, 2, 5, 6} and a subset {2, 5, 6}, the columns are 1, 2 and 3,
  // printed from 1 as the range 2-4.
  std::vector<uint32_t> place(partition->elementCount, kNoSetMember);
  for (size_t k = 0; k < characters.size(); k++)
    if (characters[k] < place.size()) place[characters[k]] = static_cast<uint32_t>(k);
  // Sized by the columns written, not by the partition's elements, because columns are what it
  // holds. The deleter frees it on every return.
  std::unique_ptr<Set, Set *(*)(Set *)> members(newSet(static_cast<uint32_t>(characters.size())), freeSet);
  if (!members) return "";
  bool any = false;
  for (uint32_t c = getPtnListFirst(partition->subsets, subset); c != kNoSetMember;
       c = getPtnListNext(partition->subsets, c)) {
    if (c < place.size() && place[c] != kNoSetMember) {
      addSetMember(members.get(), place[c]);
      any = true;
    }
  }
  return any ? setMembersText(members.get(), separator) : "";
}
