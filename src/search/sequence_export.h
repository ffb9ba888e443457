// The sequence files handed to outside programs: rows of the active taxa over a list of
// characters, names NEXUS-quoted or made safe for the program, in blocks of a given width,
// and whole relaxed PHYLIP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DataSet;

// How the rows are written: the text of every cell code, the block width (-1: no limit),
// the width of the name column, the missing-data character and a prefix before each name.
struct ExportLayout {
  const DataSet *dataSet = nullptr;
  char symbols[256] = {};
  int32_t lineWidth = -1;  // 0 or below: no limit
  size_t nameWidth = 0;
  char missing = '?';
  std::string prefix;
  bool quoteNames = false;
};

void makeExportLayout(ExportLayout &layout, const DataSet *dataSet, bool quoteNames, int32_t lineWidth, char missing,
                      const char *prefix);
// The name of an active taxon as the files write it: NEXUS-quoted, or made safe for the
// programs (without the characters that end a Newick label, blanks and underscores as '_').
std::string exportTaxonName(const DataSet *dataSet, uint32_t activeTaxon, bool quoted);
// Two taxa whose safe names agree, or a name with nothing left once made safe, could not be
// told apart in the trees a program writes back: an error that names them (1), else 0.
int checkExportTaxonNames(const DataSet *dataSet, const char *programName);
// The characters that are not excluded, in order.
std::vector<uint32_t> listIncludedCharacters(const DataSet *dataSet);
// Appends one block of rows (one per active taxon, or per taxon of taxonOrder): the characters
// of the list from first on, at most lineWidth of them. Returns the index of the next
// character of the list.
size_t appendSequenceRows(const ExportLayout &layout, const std::vector<uint32_t> &characters, size_t first,
                          const std::vector<uint32_t> *taxonOrder, std::string &out);
// A relaxed PHYLIP file of the included characters: "ntax nchar", then blocks separated by
// an empty line.
std::string relaxedPhylipText(const ExportLayout &layout, const std::vector<uint32_t> *taxonOrder);

struct Partition;
struct Set;
// The members of a set as the set listings print them (numbers from 1, runs as ranges), joined
// by separator.
std::string setMembersText(const Set *set, const char *separator);
// The characters of one subset of a character partition that are among the written ones
// (characters, in order), numbered by their place in that list from 1: as ranges joined by
// separator. Empty when none of them is written.
std::string writtenSubsetRanges(const Partition *partition, uint32_t subset, const std::vector<uint32_t> &characters,
                                const char *separator);
