// Partitions of the taxa or characters into named subsets and rate sets: the Partition
// record, the taxPartition/charPartition/codon-position-set/rateSet definitions in their
// standard and vector forms, the coverage check, the show commands, the option values that
// name a partition, and the vertical column headings of the dot plots.
#include "data/partitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/partitioned_list.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_lists.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// Turns partition and rate-set commands into data hung on NamedSet records, and lists, checks and
// resizes that data. A definition command reads its header, makes a new set, fills it and installs
// it at the very end, so a failed definition is freed without touching the installed sets. Subset
// members are kept in a PtnList that is filled first and then frozen with its subset count; later
// code walks it with getPtnListFirst and getPtnListNext until kNone. The same kNone marks an
// element without a subset in the index maps. Element and subset indices count from 0, while
// printed numbers count from 1.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Codon-position sets may name five positions even in a shorter matrix.
constexpr uint32_t kCodonPositions = 5;
// The order matters: a symbol's place in this string becomes its subset index in
// renumberCodonSubsets, so "1" is 0 and "?" is 4.
const char kCodonSymbols[] = "123N?";

// The charPartition option's value and snapshot, kept in the assumptions record.
NamedSet *&charPartitionSelection() { return getAssumptionsState()->charPartitionSelection; }
// Like the function above, this returns a reference, so assigning to the result of the call
// changes the stored option.
NamedSet *&charPartitionSnapshot() { return getAssumptionsState()->charPartitionSnapshot; }

// A matrix of 3 characters still gets room for 5 subsets, because "?" has index 4 however short
// the matrix is. newPartition sizes its lists with this and parsePartitionBody checks names
// against it, so the two must keep using the same limit.
uint32_t subsetCapacity(uint32_t elementCount) { return std::max(elementCount, kCodonPositions); }

const char *commandNameOr(int (*handler)(), const char *fallback) {
  const char *name = getCommandNameForHandler(handler);
  return name ? name : fallback;
}

// Subset names while a body is read: numbered in order of first appearance, compared
// byte for byte.
struct SubsetNames {
  std::vector<std::string> names;
  // An unknown name is appended and its new position returned: the names a, b, a give 0, 1, 0. The
  // name is stored before the caller can judge the index, so the caller has to compare the index
  // with the subset capacity before it adds an element there.
  uint32_t indexOf(const char *name) {
    for (uint32_t i = 0; i < names.size(); i++)
      if (names[i] == name) return i;
    names.emplace_back(name);
    return static_cast<uint32_t>(names.size() - 1);
  }
};

// Copies the names and sets subsetCount last, once the whole array is filled. With no names the
// partition keeps a count of 0 and a null array, which the defining commands then report as an
// error.
int moveNamesIntoPartition(Partition *p, const std::vector<std::string> &names) {
  uint32_t n = static_cast<uint32_t>(names.size());
  if (n == 0) return 0;
  p->subsetNames = static_cast<char **>(allocateArray(sizeof(char *), n));
  if (!p->subsetNames) return 1;
  for (uint32_t i = 0; i < n; i++) {
    p->subsetNames[i] = duplicateText(names[i].c_str());
    if (!p->subsetNames[i]) return 1;
  }
  p->subsetCount = n;
  return 0;
}

// Walks subsetCount entries, so the count must still match the name array when this runs. The
// array pointer is reset, so a later call finds nothing to free.
void freeSubsetNames(Partition *p) {
  if (!p->subsetNames) return;
  for (uint32_t i = 0; i < p->subsetCount; i++) freeMemory(p->subsetNames[i]);
  p->subsetNames = static_cast<char **>(freeMemory(p->subsetNames));
}

// The codon-position symbol of a name ("n" read as "N"), or 0 when it is none.
int codonSymbol(const char *text) {
  // The empty text has to be refused first: strchr given the character 0 would find the end of
  // kCodonSymbols and accept it. "n" gives 'N', "2" gives '2', and "12" gives 0 because it is
  // longer than one character.
  if (!text[0] || text[1]) return 0;
  int c = text[0] == 'n' ? 'N' : text[0];
  return std::strchr(kCodonSymbols, c) ? c : 0;
}

int reportBadCodonPosition(const char *text) {
  return printHooks.error(429, "Invalid position specifier in CodonPosSet command: \"%s\"", text);
}

// The element is a 0-based index. The value of printHooks.error is passed back so that the parsing
// loop takes it as its result and stops.
int reportDoubleAssignment(bool isTaxa, uint32_t element) {
  DataSet *ds = getActiveDataSet();
  const std::string what = isTaxa ? ds->taxa->taxonNames[element] : formatNumberedCharacterLabel(ds, element, 0);
  return printHooks.error(428, "Invalid partition. %s %s appears in more than one subset.\tMake sure that each %c%s is assigned to exactly one subset.",
                          isTaxa ? "Taxon" : "Character", what.c_str(), isTaxa ? 't' : 'c', isTaxa ? "axon" : "haracter");
}

// Renumbers the subsets of a codon-position set into the order "1", "2", "3", "N", "?".
int renumberCodonSubsets(Partition *p) {
  // Five entries are enough, since parsing let only the five codon symbols through as names. If
  // "3" was met before "1", the subsets 0 and 1 get the targets 2 and 0 and count becomes 3, which
  // leaves index 1 for a subset "2" without members.
  uint32_t target[kCodonPositions] = {};
  uint32_t count = 0;
  for (uint32_t i = 0; i < p->subsetCount; i++) {
    target[i] = static_cast<uint32_t>(std::strchr(kCodonSymbols, p->subsetNames[i][0]) - kCodonSymbols);
    count = std::max(count, target[i] + 1);
  }
  PtnList *list = newPtnList(subsetCapacity(p->elementCount), true);
  auto **names = static_cast<char **>(allocateArray(sizeof(char *), count));
  if (!list || !names) {
    freePtnList(list);
    freeMemory(names);
    return 1;
  }
  for (uint32_t i = 0; i < p->subsetCount; i++) {
    for (uint32_t e = getPtnListFirst(p->subsets, i); e != kNone; e = getPtnListNext(p->subsets, e))
      addToPtnList(list, target[i], e);
    // The name string moves to the new array. Its old slot is cleared so that freeSubsetNames
    // below does not release a string the new array now holds.
    names[target[i]] = p->subsetNames[i];
    p->subsetNames[i] = nullptr;
  }
  // Positions that no symbol used keep their symbol as name.
  for (uint32_t k = 0; k < count; k++) {
    if (names[k]) continue;
    char symbol[2] = {kCodonSymbols[k], 0};
    names[k] = duplicateText(symbol);
  }
  // The old names must go before subsetCount changes, because freeSubsetNames uses the old count
  // as the length of the old array.
  freeSubsetNames(p);
  freePtnList(p->subsets);
  freezePtnList(list, count);
  p->subsets = list;
  p->subsetNames = names;
  p->subsetCount = count;
  // Catches a failed allocation in the steps above. By now the partition holds the new lists and
  // names, so the caller can free the set as a whole.
  return allocationFailed() ? 1 : 0;
}

// A rate as rate sets show it.
std::string rateText(double rate, int width) {
  // A width of 0 gives the text without padding, which showRateSet uses to measure the widest
  // rate. 1.5 with width 10 becomes "  1.500000".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%*.6f", width, rate);
  return buffer;
}

int showPartitionPlain(NamedSet *set, const char *kindWord) {
  Partition *p = getSetPartition(set);
  printHooks.print("\nSubsets for %s partition \"%s\":\n\n", kindWord, set->name);
  int width = getLongestSubsetName(p, false) + 4;
  for (uint32_t i = 0; i < p->subsetCount; i++) {
    printHooks.print("    %-*s\b", width, getSubsetName(p, i).c_str());
    printSubsetAsRanges(p, i, printHooks.print);
    printHooks.print("\n");
  }
  return 0;
}

// Prints one row per subset with a star where the column's element belongs to it and a dot
// elsewhere, in as many blocks as the line width needs. Hidden elements are asked for, so deleted
// taxa and excluded characters get a column, while eliminated characters do not. Returns 1 when
// the map cannot be allocated and 2 on an interrupt.
int showPartitionDots(NamedSet *set, const char *kindWord, bool isTaxa) {
  Partition *p = getSetPartition(set);
  char title[300];
  std::snprintf(title, sizeof title, "\nSubsets for %s partition \"%s\"", kindWord, set->name);
  int longest = getLongestSubsetName(p, false);
  // "Subset" is six letters wide, so a shorter name is padded to that. With a longest name of 9,
  // start is 10: the name fills 9 places, a blank follows, and the dots begin under their
  // headings.
  int start = std::max(6, longest) + 1;
  uint32_t *map = makeSubsetIndexMap(p);
  std::vector<uint32_t> indices(p->elementCount + 1);
  if (!map) return 1;
  int32_t next = 0;
  bool firstBlock = true;
  while (next >= 0 && static_cast<uint32_t>(next) < p->elementCount) {
    uint32_t count = 0;
    int32_t after = printColumnHeadings(isTaxa, static_cast<uint32_t>(next), firstBlock, start, true, title, "Subset",
                                        indices.data(), &count, nullptr, 1);
    // A negative value means that no column was left to show or that an interrupt came; the return
    // after the loop tells the two apart.
    if (after < 0) break;
    for (uint32_t s = 0; s < p->subsetCount; s++) {
      printHooks.print("%-*s ", start - 1, getSubsetName(p, s).c_str());
      std::string row;
      for (uint32_t k = 0; k < count; k++) row += map[indices[k]] == s ? '*' : '.';
      printHooks.print("%s\n", row.c_str());
    }
    if (isInterruptPending()) {
      freeSubsetIndexMap(map);
      return 2;
    }
    firstBlock = false;
    next = after;
  }
  freeSubsetIndexMap(map);
  return isInterruptPending() ? 2 : 0;
}

int showRateSet(NamedSet *set) {
  DataSet *ds = getActiveDataSet();
  const double *rates = getRateSetValues(set);
  // Rates are gathered from characters that are not excluded, in order of first appearance, so a
  // rate held by excluded characters alone gets no row. They are compared as numbers and not as
  // text: two rates that differ past the sixth decimal get two rows that look the same.
  std::vector<double> distinct;
  int w = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & kCharExcluded) continue;
    if (std::find(distinct.begin(), distinct.end(), rates[c]) == distinct.end()) {
      distinct.push_back(rates[c]);
      w = std::max(w, static_cast<int>(rateText(rates[c], 0).size()));
    }
  }
  if (!dataOptions.dotPlot) {
    printHooks.print("\nRate-set \"%s\":\n\n", set->name);
    Set *members = newSet(ds->charCount);
    if (!members) return 1;
    for (double r : distinct) {
      clearSet(members);
      // The members are taken from the characters that are not eliminated, so an excluded
      // character is listed too if its rate was gathered above.
      for (uint32_t c = 0; c < ds->charCount; c++)
        if (!(ds->charStatus[c] & kCharEliminated) && rates[c] == r) addSetMember(members, c);
      printHooks.print("    %s    ", rateText(r, w).c_str());
      printSetAsRanges(members, printHooks.print);
      printHooks.print("\n");
    }
    freeSet(members);
    return 0;
  }
  char title[300];
  std::snprintf(title, sizeof title, "Rate-set \"%s\"", set->name);
  // "Rate" takes four places and a blank follows, hence at least 5. The rows pad the rate to
  // max(4, w) and add one blank, which puts the first dot at this same column. The two formulas
  // must change together.
  int start = std::max(5, w + 1);
  std::vector<uint32_t> indices(ds->charCount + 1);
  int32_t next = 0;
  bool firstBlock = true;
  while (next >= 0 && static_cast<uint32_t>(next) < ds->charCount) {
    uint32_t count = 0;
    int32_t after = printColumnHeadings(false, static_cast<uint32_t>(next), firstBlock, start, false, title, "Rate",
                                        indices.data(), &count, nullptr, 1);
    if (after < 0) break;
    for (double r : distinct) {
      std::string row;
      for (uint32_t k = 0; k < count; k++) row += rates[indices[k]] == r ? '*' : '.';
      printHooks.print("%s %s\n", rateText(r, std::max(4, w)).c_str(), row.c_str());
    }
    if (isInterruptPending()) return 2;
    firstBlock = false;
    next = after;
  }
  return isInterruptPending() ? 2 : 0;
}

// The shared body of the three show commands; emptyResult is what an empty list gives.
int showSets(NamedSet *first, const char *kindName, int emptyResult, int (*show)(NamedSet *)) {
  // Without a chosen set the whole list is shown, and the loop ends at the first failure or
  // interrupt. When the selection fails, an empty list gives emptyResult and a list with sets
  // gives 1.
  NamedSet *chosen = nullptr;
  if (selectNamedSet(first, kindName, &chosen, true)) return first ? 1 : emptyResult;
  // Cleared before the options are read, so that a dot plot asked for in an earlier command does
  // not carry over to this one.
  dataOptions.dotPlot = 0;
  if (peekNonBlankChar(nullptr) == '/') nextNonBlankChar(nullptr);
  if (parseOptionsToSemicolon(kShowPartitionsOptions)) return 1;
  changeInterruptScope(1);
  int result = 0;
  for (NamedSet *s = chosen ? chosen : first; s; s = s->next) {
    result = show(s);
    if (result || chosen) break;
  }
  // The loop above leaves by break and not by return, so the interrupt scope is closed on each way
  // out of it. A nonzero result of the show function takes precedence over the interrupt.
  bool interrupted = changeInterruptScope(0) != 0;
  return result ? result : interrupted ? 2 : 0;
}

int showCharPartition(NamedSet *s) {
  return dataOptions.dotPlot ? showPartitionDots(s, "character", false) : showPartitionPlain(s, "character");
}
int showTaxPartition(NamedSet *s) {
  return dataOptions.dotPlot ? showPartitionDots(s, "taxon", true) : showPartitionPlain(s, "taxon");
}

// The label of one column as text (numbers from 1).
std::string columnLabel(const DataSet *ds, bool isTaxa, uint32_t index) {
  // A name is used when labels are switched on and this character has a nonempty one; otherwise
  // the label is the number, so index 0 becomes "1".
  if (!isTaxa && !ds->characterNames.empty() && dataOptions.cmLabels && index < ds->characterNames.size() &&
      !ds->characterNames[index].empty())
    return ds->characterNames[index];
  return std::to_string(index + 1);
}

} // namespace

int printPartitionDefinition(NamedSet *set, const char *kindWord) { return showPartitionPlain(set, kindWord); }

// ---- The record ----

Partition *newPartition(uint32_t elementCount) {
  auto *p = static_cast<Partition *>(allocateMemory(sizeof(Partition)));
  if (!p) return nullptr;
  // Zeroing leaves the name array and the prefix null and the subset count 0, so freePartition can
  // release a partition that was never filled.
  std::memset(p, 0, sizeof *p);
  p->elementCount = elementCount;
  p->subsets = newPtnList(subsetCapacity(elementCount), true);
  if (!p->subsets) {
    freeMemory(p);
    return nullptr;
  }
  return p;
}

// Releases the names, the prefix and the lists along with the record, so anything handed over to
// another partition must be cleared here first, as replaceCharPartition does.
void freePartition(Partition *p) {
  if (!p) return;
  freeSubsetNames(p);
  freeMemory(p->namePrefix);
  freePtnList(p->subsets);
  freeMemory(p);
}

// The kind is checked before the cast because data has no type of its own: for a rate set it
// points to an array of doubles. Sets of other kinds and a null set give null, which the small
// getters below pass on as null or 0.
Partition *getSetPartition(const NamedSet *set) {
  return set && (set->kind == kTaxPartitionKind || set->kind == kCharPartitionKind || set->kind == kModelPartitionKind)
             ? static_cast<Partition *>(set->data)
             : nullptr;
}
PtnList *getSubsetLists(const Partition *p) { return p ? p->subsets : nullptr; }
PtnList *getPartitionSubsetListsOfSet(const NamedSet *set) { return getSubsetLists(getSetPartition(set)); }
uint32_t getSubsetCount(const Partition *p) { return p ? p->subsetCount : 0; }
uint32_t getNamedSetSubsetCount(const NamedSet *set) { return getSubsetCount(getSetPartition(set)); }
double *getRateSetValues(const NamedSet *set) {
  return set && set->kind == kRateSetKind ? static_cast<double *>(set->data) : nullptr;
}

// A subset without a stored name gets one made from the prefix and its number: with no prefix,
// index 2 becomes "untitled.3". The partition must not be null.
std::string getSubsetName(const Partition *p, uint32_t i) {
  if (p->subsetNames && i < p->subsetCount && p->subsetNames[i]) return p->subsetNames[i];
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s.%u", p->namePrefix ? p->namePrefix : "untitled", i + 1);
  return buffer;
}

// Compares the names as getSubsetName gives them, so a made-up name such as "untitled.3" is found
// as well. Case is ignored here but not while a body is read, so "a" and "A" can be two subsets,
// and the first of them is the one found.
int32_t findSubsetIndex(const Partition *p, const char *name) {
  if (!p) return -1;
  for (uint32_t i = 0; i < p->subsetCount; i++)
    if (compareIgnoringCase(getSubsetName(p, i).c_str(), name) == 0) return static_cast<int32_t>(i);
  return -1;
}

int getLongestSubsetName(const Partition *p, bool quoted) {
  int longest = 0;
  char buffer[300];
  for (uint32_t i = 0; i < p->subsetCount; i++) {
    // The string is held in a variable because name points into it until the length is taken.
    const std::string subsetName = getSubsetName(p, i);
    const char *name = subsetName.c_str();
    if (quoted) name = quoteNexusName(name, buffer, sizeof buffer);
    longest = std::max(longest, static_cast<int>(std::strlen(name)));
  }
  return longest;
}

// Inverts the subset lists into an array indexed by element. Subsets {0, 2} and {3} of four
// elements give 0, kNone, 0, 1. An empty partition still gets one entry, so null can be read as a
// failed allocation. The caller releases the map with freeSubsetIndexMap.
uint32_t *makeSubsetIndexMap(const Partition *p) {
  uint32_t n = p->elementCount ? p->elementCount : 1;
  auto *map = static_cast<uint32_t *>(allocateArray(sizeof(uint32_t), n));
  if (!map) return nullptr;
  std::fill(map, map + n, kNone);
  for (uint32_t s = 0; s < p->subsetCount; s++)
    for (uint32_t e = getPtnListFirst(p->subsets, s); e != kNone; e = getPtnListNext(p->subsets, e)) map[e] = s;
  return map;
}
void freeSubsetIndexMap(uint32_t *map) { freeMemory(map); }

// Lays the members of the subsets end to end in one array and points into it. Subsets {0, 2} and
// {1} give the members 0, 2, 1, the counts 2 and 1, and a second pointer at members + 1. An empty
// subset has a count of 0, and its pointer must not be read through.
SubsetMemberLists *makeSubsetMemberLists(const Partition *p) {
  auto *lists = static_cast<SubsetMemberLists *>(allocateMemory(sizeof(SubsetMemberLists)));
  if (!lists) return nullptr;
  uint32_t k = std::max(p->subsetCount, 1u), n = std::max(p->elementCount, 1u);
  lists->subsetCount = p->subsetCount;
  lists->firstOfSubset = static_cast<uint32_t **>(allocateArray(sizeof(uint32_t *), k));
  lists->counts = static_cast<uint32_t *>(allocateArray(sizeof(uint32_t), k));
  lists->members = static_cast<uint32_t *>(allocateArray(sizeof(uint32_t), n));
  // The three pointers are assigned before they are tested, so the cleanup never sees an unset
  // field.
  if (!lists->firstOfSubset || !lists->counts || !lists->members) {
    freeSubsetMemberLists(lists);
    return nullptr;
  }
  uint32_t used = 0;
  for (uint32_t s = 0; s < p->subsetCount; s++) {
    lists->firstOfSubset[s] = lists->members + used;
    lists->counts[s] = 0;
    for (uint32_t e = getPtnListFirst(p->subsets, s); e != kNone; e = getPtnListNext(p->subsets, e)) {
      lists->members[used++] = e;
      lists->counts[s]++;
    }
  }
  return lists;
}

void freeSubsetMemberLists(SubsetMemberLists *lists) {
  if (!lists) return;
  // The per-subset pointers lead into members, so they are not freed one by one.
  freeMemory(lists->firstOfSubset);
  freeMemory(lists->counts);
  freeMemory(lists->members);
  freeMemory(lists);
}

// Makes a set whose name slots are null, to be filled by the caller; until then getSubsetName
// makes up names for them. subsetCount is set after the slots exist, so a failure here frees a
// partition that still counts no subsets. A kind that is not a partition comes back as newNamedSet
// made it.
NamedSet *newNamedPartitionSet(const char *name, uint32_t kind, uint32_t subsetCount) {
  NamedSet *set = newNamedSet(name, kind);
  Partition *p = getSetPartition(set);
  if (!p) return set;
  if (subsetCount) {
    p->subsetNames = static_cast<char **>(allocateArray(sizeof(char *), subsetCount));
    if (!p->subsetNames) return freeNamedSet(set, kind);
    std::memset(p->subsetNames, 0, sizeof(char *) * subsetCount);
  }
  p->subsetCount = subsetCount;
  return set;
}

void installModelPartition(NamedSet *set, bool note) { installNamedSet(set, kModelPartitionKind, "Model-partition", note); }
void installTaxPartition(NamedSet *set, bool note) { installNamedSet(set, kTaxPartitionKind, "Taxon-partition", note); }
void installCharPartition(NamedSet *set, bool note) { installNamedSet(set, kCharPartitionKind, "Character-partition", note); }
void installRateSet(NamedSet *set, bool note) { installNamedSet(set, kRateSetKind, "Rate-set", note); }

NamedSet *findTaxPartition(const char *name) { return findSetByName(name, getAssumptionsState()->taxPartitions); }

// Splits at the first dot: "genes.cox1" looks for the subset "cox1" in a partition "genes", so a
// partition whose own name holds a dot cannot be reached this way. If a partition of that name
// lacks the subset, the search goes on through the list. A token without a dot, or starting with
// one, gives -1.
int32_t findSubsetByName(const char *token, NamedSet *first, Partition **partition) {
  const char *dot = std::strchr(token, '.');
  if (!dot || dot == token) return -1;
  std::string name(token, dot);
  for (NamedSet *s = first; s; s = s->next) {
    if (compareIgnoringCase(s->name, name.c_str()) != 0) continue;
    int32_t i = findSubsetIndex(getSetPartition(s), dot + 1);
    if (i >= 0) {
      if (partition) *partition = getSetPartition(s);
      return i;
    }
  }
  return -1;
}

// The caller owns the set. The universe has to be large enough for the partition's elements, since
// members are added without a check. A failed allocation is looked for once at the end, and the
// half-filled set is then dropped.
Set *newSetFromSubset(const Partition *p, uint32_t subset, uint32_t universe) {
  Set *set = newSet(universe);
  if (!set) return nullptr;
  for (uint32_t e = getPtnListFirst(p->subsets, subset); e != kNone; e = getPtnListNext(p->subsets, e))
    addSetMember(set, e);
  return allocationFailed() ? freeSet(set) : set;
}

// A null print function stands for the normal output. If the temporary set cannot be made, nothing
// is printed and the caller is not told.
void printSubsetMembers(const Partition *p, uint32_t subset, PrintFunction print, uint32_t universe,
                        const char *separator) {
  Set *set = newSetFromSubset(p, subset, universe);
  if (!set) return;
  outputSetMembers(set, print ? print : printHooks.print, kNoSetMember, nullptr, separator, nullptr, 0, 1);
  freeSet(set);
}

void printSubsetAsRanges(const Partition *p, uint32_t subset, PrintFunction print) {
  printSubsetMembers(p, subset, print, p->elementCount, nullptr);
}

// With order given, row k shows subset order[k]; without it, the first count subsets are shown in
// their own order. The indent is raised for the listing and must be lowered by the same amount at
// the end.
void printSubsetMembership(DataSet *, NamedSet *partitionSet, int width, uint32_t count, const uint32_t *order) {
  Partition *p = getSetPartition(partitionSet);
  printHooks.print("\nSubset membership for partition %s:\n", partitionSet->name);
  changeIndent(4);
  printHooks.print("\n%*s  characters\n", width, "subset");
  for (uint32_t k = 0; k < count; k++) {
    uint32_t s = order ? order[k] : k;
    printHooks.print("%*s ", width, getSubsetName(p, s).c_str());
    printSubsetAsRanges(p, s, printHooks.print);
    printHooks.print("\n");
  }
  changeIndent(-4);
}

// Makes two separate checks. Subsets that hold excluded characters bring a warning with a count
// for each such subset, and the result stays 0. An included nucleotide character without a subset
// is an error: the first one found is reported and the result is 1. The excluded argument affects
// the warning alone, as the error test goes by charStatus.
int checkPartitionCoverage(DataSet *ds, NamedSet *partitionSet, const Set *excluded) {
  Partition *p = getSetPartition(partitionSet);
  if (!p) return 0;
  if (!excluded) excluded = ds->excludedChars;
  // The old setting is kept and put back before the return, so no path between here and that call
  // may leave the function early.
  int oldSuppress = setSuppressBlankLines(0);
  bool warned = false;
  for (uint32_t s = 0; s < p->subsetCount; s++) {
    uint32_t n = 0;
    for (uint32_t e = getPtnListFirst(p->subsets, s); e != kNone; e = getPtnListNext(p->subsets, e))
      if (excluded && isSetMember(excluded, e)) n++;
    if (!n) continue;
    if (!warned) printHooks.warning(436, "Partition '%s' is defined for characters that are currently excluded:", partitionSet->name);
    warned = true;
    printHooks.print("%9c%u %s in subset %s\n", ' ', n, n == 1 ? "character" : "characters", getSubsetName(p, s).c_str());
  }
  if (warned) requestBlankLine();
  int result = 0;
  uint32_t *map = makeSubsetIndexMap(p);
  if (!map) result = 1;
  for (uint32_t c = 0; map && c < ds->charCount && c < p->elementCount; c++) {
    uint32_t status = ds->charStatus[c];
    // Characters that are excluded, already assigned or not nucleotides need no subset and are
    // passed over.
    if ((status & kCharExcluded) || map[c] != kNone || !(status & kCharNucleotide)) continue;
    printHooks.error(437, "Character '%s' is not assigned to any subset in the partition. Either exclude it or add it to one of the subsets.",
                     formatNumberedCharacterLabel(ds, c, 0).c_str());
    result = 1;
    break;
  }
  freeSubsetIndexMap(map);
  setSuppressBlankLines(oldSuppress);
  return result;
}

uint32_t *listSubsetsWithIncludedChars(const Partition *p, DataSet *ds, uint32_t *count) {
  *count = 0;
  // Has room for each subset and for at least one entry, so null means a failed allocation. A
  // partition without included characters gives an array with a count of 0. The caller frees it.
  auto *list = static_cast<uint32_t *>(allocateArray(sizeof(uint32_t), std::max(p->subsetCount, 1u)));
  if (!list) return nullptr;
  for (uint32_t s = 0; s < p->subsetCount; s++)
    for (uint32_t e = getPtnListFirst(p->subsets, s); e != kNone; e = getPtnListNext(p->subsets, e))
      if (e < ds->charCount && !(ds->charStatus[e] & kCharExcluded)) {
        // One included character is enough; the break keeps the subset from being listed again for
        // its next one.
        list[(*count)++] = s;
        break;
      }
  return list;
}

// Grows the array and gives the new characters rate 1. A count that is equal or smaller changes
// nothing, so the array may be longer than the matrix afterwards.
int resizeRateSet(NamedSet *set, uint32_t newCount, uint32_t oldCount) {
  if (!set || newCount <= oldCount) return 0;
  // The resize works on a local pointer, and the set gets the new one only after it succeeded.
  void *data = set->data;
  if (resizeArray(&data, newCount, sizeof(double), oldCount)) return 1;
  auto *rates = static_cast<double *>(data);
  for (uint32_t i = oldCount; i < newCount; i++) rates[i] = 1.0;
  set->data = rates;
  return 0;
}

// Builds the member lists for a new character count and leaves the set as it is. Going from 10 to
// 6 characters drops the elements 6 to 9; going up leaves the added ones without a subset. Null
// means either that nothing has to change or that memory ran out, and only the second sets
// *failed, so the caller must clear it beforehand. Names are not copied: replaceCharPartition
// hands them over.
Partition *makeResizedCharPartition(const NamedSet *set, uint32_t newCount, bool *failed) {
  Partition *old = getSetPartition(set);
  if (!old || newCount == old->elementCount) return nullptr;
  Partition *p = newPartition(newCount);
  if (!p) {
    *failed = true;
    return nullptr;
  }
  for (uint32_t s = 0; s < old->subsetCount; s++)
    for (uint32_t e = getPtnListFirst(old->subsets, s); e != kNone; e = getPtnListNext(old->subsets, e))
      if (e < newCount) addToPtnList(p->subsets, s, e);
  freezePtnList(p->subsets, old->subsetCount);
  return p;
}

// The second half of a resize: it takes a result of makeResizedCharPartition for this same set,
// which must not be null. Names and prefix change owner, so they are cleared in the old record
// before freePartition would release them.
void replaceCharPartition(NamedSet *set, Partition *resized) {
  Partition *old = getSetPartition(set);
  resized->subsetNames = old->subsetNames;
  resized->namePrefix = old->namePrefix;
  resized->subsetCount = old->subsetCount;
  resized->codon = old->codon;
  old->subsetNames = nullptr;
  old->namePrefix = nullptr;
  freePartition(old);
  set->data = resized;
}

// ---- Definitions ----

int parsePartitionBody(bool isTaxa, bool isCodon, Partition *p, bool vector, bool tokens, const char *name) {
  // Fills the partition's lists and names from either form of the body. On failure it returns
  // nonzero and leaves the partition half filled, for the caller to free.
  DataSet *ds = getActiveDataSet();
  uint32_t n = p->elementCount;
  SubsetNames names;
  uint32_t capacity = subsetCapacity(n);
  Set *assigned = newSet(n);
  if (!assigned) return 1;
  int result = 0;
  char token[256];
  if (!vector) {
    // The elements not yet named, for "remainder".
    Set *unassigned = newSet(n);
    Set *list = newSet(n);
    if (!list || !unassigned) result = 1;
    if (!result) fillSet(unassigned, n);
    while (!result) {
      int rc = readToken(token, sizeof token, nullptr, nullptr, nullptr, false);
      if (rc < 0) {
        result = 1;
        break;
      }
      // The token kind is tested as well as the text, so that a ";" read as another kind of token
      // is taken as a subset name and does not end the body.
      if (rc == kTokenPlain && std::strcmp(token, ";") == 0) break;
      if (isCodon) {
        int symbol = codonSymbol(token);
        if (!symbol) {
          result = reportBadCodonPosition(token);
          break;
        }
        // Writing the symbol back turns "n" into "N", so both spellings fall into one subset.
        token[0] = static_cast<char>(symbol);
      }
      char colon[8];
      if (readToken(colon, sizeof colon, nullptr, nullptr, nullptr, false) < 0) {
        result = 1;
        break;
      }
      if (std::strcmp(colon, ":") != 0) {
        result = reportMissingColon(colon[0]);
        break;
      }
      clearSet(list);
      if (parseList(ds, ";,", list, unassigned, isTaxa, false)) {
        result = 1;
        break;
      }
      // A name may come back later in the body: "a: 1-3, b: 4, a: 5" puts element 5 into the same
      // subset as 1 to 3.
      uint32_t index = names.indexOf(token);
      if (index >= capacity) {
        result = printHooks.error(0, "Partition \"%s\" has more subsets than elements.", name);
        break;
      }
      SetIterator it;
      for (uint32_t e = firstSetMember(list, &it); e != kNoSetMember; e = nextSetMember(&it)) {
        // An element named twice is an error even when both places have the same subset name.
        if (isSetMember(assigned, e)) {
          result = reportDoubleAssignment(isTaxa, e);
          break;
        }
        addToPtnList(p->subsets, index, e);
        addSetMember(assigned, e);
      }
      if (result) break;
      int c = peekNonBlankChar(nullptr);
      // The comma is skipped here, while a ";" is left for readToken at the top of the loop, which
      // ends the body. A comma just before the ";" is accepted too.
      if (c == ',') nextNonBlankChar(nullptr);
    }
    freeSet(list);
    freeSet(unassigned);
  } else {
    // In the vector form the position is the element: read counts the entries and is the index
    // each entry is assigned to. The characters 112 put elements 0 and 1 into subset 0 and element
    // 2 into subset 1.
    uint32_t read = 0;
    bool early = false;
    for (; read < n && !result; read++) {
      if (tokens) {
        int rc = readToken(token, sizeof token, nullptr, nullptr, nullptr, false);
        if (rc < 0) {
          result = 1;
          break;
        }
        if (rc == kTokenPlain && std::strcmp(token, ";") == 0) {
          early = true;
          break;
        }
      } else {
        int c = nextNonBlankChar(nullptr);
        if (c < 0) {
          result = 1;
          break;
        }
        if (c == ';') {
          early = true;
          break;
        }
        token[0] = static_cast<char>(c);
        token[1] = 0;
      }
      if (isCodon) {
        int symbol = codonSymbol(token[0] == 'n' || token[0] == 'N' || !token[1] ? token : "");
        if (!symbol) {
          result = reportBadCodonPosition(token);
          break;
        }
        token[0] = static_cast<char>(symbol);
        token[1] = 0;
      }
      uint32_t index = names.indexOf(token);
      if (index >= capacity) {
        result = printHooks.error(0, "Partition \"%s\" has more subsets than elements.", name);
        break;
      }
      addToPtnList(p->subsets, index, read);
    }
    // A full vector still needs its ";". After a short one the ";" has been read already, so
    // asking for it again would take a token from the next command.
    if (!result && !early) result = expectSemicolon();
    if (!result && early) {
      char what[300];
      if (isTaxa)
        std::snprintf(what, sizeof what, "taxon partition \"%s\" (= %u) less than 'NTax'", name, read);
      else if (isCodon)
        std::snprintf(what, sizeof what, "codon position set \"%s\" (= %u) less than 'NChar'", name, read);
      else
        std::snprintf(what, sizeof what, "character partition \"%s\" (= %u) less than 'NChar'", name, read);
      // A short vector is accepted with a warning, and the remaining elements stay without a
      // subset.
      printHooks.print("\nWarning: \bVector length for %s.\n", what);
    }
  }
  freeSet(assigned);
  if (!result) {
    // The lists are frozen with the number of names, which makes the subset count and the name
    // array agree. After an error this is skipped, because the partition is about to be freed.
    freezePtnList(p->subsets, static_cast<uint32_t>(names.names.size()));
    result = moveNamesIntoPartition(p, names.names);
  }
  return result;
}

// Shared by the taxon and character commands; which is 1 for taxa. A negative header result ends
// the command as a success without defining a set, and a positive one is an error.
int definePartition(int which, uint32_t kind, const char *kindWord, const char *commandName) {
  char status[64];
  std::snprintf(status, sizeof status, "Defining %s partition...", kindWord);
  showStatusText(status);
  char name[128];
  uint32_t formats = 0;
  int rc = readSetCommandHeader(commandName, "standard\0vector\0tokens\0notokens\0", name, sizeof name, nullptr,
                                &formats);
  if (rc) return rc < 0 ? 0 : 1;
  // The bits 1, 2, 4 and 8 follow the order of the four words in the string given to
  // readSetCommandHeader, so a change to that string has to be matched here.
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  int tokens = chooseTokensOrNoTokens(formats, 4, 8, 1);
  if (tokens < 0) return 1;
  NamedSet *set = newNamedSet(name, kind);
  if (!set) return 1;
  Partition *p = getSetPartition(set);
  if (parsePartitionBody(which == 1, false, p, vector == 1, tokens == 1, name)) {
    freeNamedSet(set, kind);
    return 1;
  }
  if (p->subsetCount == 0) {
    printHooks.error(426, "Partition \"%s\" has no subsets.", name);
    freeNamedSet(set, kind);
    return 1;
  }
  p->codon = 0;
  // Comes after the last check that can fail, because from here on the set is no longer this
  // function's to free.
  installNamedSet(set, kind, getNamedSetKindName(kind), dataOptions.warnRedef);
  return 0;
}

int taxPartitionCommand() {
  return definePartition(1, kTaxPartitionKind, "taxon", commandNameOr(taxPartitionCommand, "taxPartition"));
}
int charPartitionCommand() {
  return definePartition(0, kCharPartitionKind, "character", commandNameOr(charPartitionCommand, "charPartition"));
}

// Stores the codon positions as a character partition with its codon mark set, so these sets share
// a list with those of charPartition. In the vector form each character of the text is one
// position, as no token form is offered.
int codonPosSetCommand() {
  showStatusText("Processing codon-position set...");
  char name[128];
  uint32_t formats = 0;
  bool current = false;
  int rc = readSetCommandHeader("CodonPosSet", "standard\0vector\0", name, sizeof name, &current, &formats);
  if (rc) return rc < 0 ? 0 : 1;
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  NamedSet *set = newNamedSet(name, kCharPartitionKind);
  if (!set) return 1;
  Partition *p = getSetPartition(set);
  if (parsePartitionBody(false, true, p, vector == 1, false, name)) {
    freeNamedSet(set, kCharPartitionKind);
    return 1;
  }
  if (p->subsetCount == 0) {
    printHooks.error(427, "No position information specified for codon-position-set \"%s\".", name);
    freeNamedSet(set, kCharPartitionKind);
    return 1;
  }
  // Needs the finished names and lists, so it follows the parsing. Afterwards index 0 is position
  // 1 whatever order the body used.
  if (renumberCodonSubsets(p)) {
    freeNamedSet(set, kCharPartitionKind);
    return 1;
  }
  p->codon = 1;
  installCharPartition(set, dataOptions.warnRedef);
  return 0;
}

// Writes rates straight into the new set's array and installs the set once the body was read
// without error. Characters the body does not mention keep the value newNamedSet gave them.
int rateSetCommand() {
  showStatusText("Defining rate set...");
  char name[128];
  uint32_t formats = 0;
  bool current = false;
  int rc = readSetCommandHeader(commandNameOr(rateSetCommand, "rateSet"), "standard\0vector\0tokens\0notokens\0", name,
                                sizeof name, &current, &formats);
  if (rc) return rc < 0 ? 0 : 1;
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  int tokens = chooseTokensOrNoTokens(formats, 4, 8, 1);
  if (tokens < 0) return 1;
  DataSet *ds = getActiveDataSet();
  NamedSet *set = newNamedSet(name, kRateSetKind);
  if (!set) return 1;
  auto *rates = static_cast<double *>(set->data);
  uint32_t n = ds->charCount;
  int failed = 0;
  if (vector == 1) {
    int read = 0;
    if (tokens) {
      read = readRealList(rates, static_cast<int>(n), false, false);
      // A full list of numbers still has its ";" to come; turning a missing one into -1 lets it
      // share the failure path below.
      if (read == static_cast<int>(n) && expectSemicolon()) read = -1;
    } else {
      // Without tokens each digit is a whole rate, so 0123 gives the rates 0, 1, 2 and 3. The
      // extra place keeps the buffer from being empty when there are no characters.
      std::vector<char> digits(n + 1);
      read = readCharList(digits.data(), static_cast<int>(n), "0123456789", false);
      for (int i = 0; i < read; i++) rates[i] = digits[static_cast<size_t>(i)] - '0';
    }
    if (read < 0)
      failed = 1;
    else if (static_cast<uint32_t>(read) < n)
      printHooks.warning(423, "Number of rates read for rate-set \"%s\" (= %d) less than 'NChar'; remainder set to 1.", name, read);
  } else {
    Set *unassigned = newSet(n);
    Set *list = newSet(n);
    if (!list || !unassigned) failed = 1;
    if (!failed) fillSet(unassigned, n);
    char token[256];
    while (!failed) {
      // Number punctuation: a minus sign stays with its number.
      int tc = readToken(token, sizeof token, nullptr, getNumberPunctuation(), nullptr, false);
      if (tc < 0) {
        failed = 1;
        break;
      }
      if (tc == kTokenPlain && std::strcmp(token, ";") == 0) break;
      double rate = 0;
      // Zero is a valid rate; negative numbers and text that is not a finite number are refused.
      if (parseFiniteReal(token, &rate) || rate < 0) {
        failed = printHooks.error(424, "Rate \"%s\" is not valid.", token);
        break;
      }
      char colon[8];
      if (readToken(colon, sizeof colon, nullptr, nullptr, nullptr, false) < 0) {
        failed = 1;
        break;
      }
      if (std::strcmp(colon, ":") != 0) {
        failed = reportMissingColon(colon[0]);
        break;
      }
      clearSet(list);
      if (parseCharacterList(ds, nullptr, list, unassigned, false)) {
        failed = 1;
        break;
      }
      SetIterator it;
      // No record of earlier assignments is kept here, unlike in parsePartitionBody: when two
      // lists name the same character, the later rate replaces the earlier one.
      for (uint32_t c = firstSetMember(list, &it); c != kNoSetMember; c = nextSetMember(&it)) rates[c] = rate;
      if (peekNonBlankChar(nullptr) == ',') nextNonBlankChar(nullptr);
    }
    freeSet(list);
    freeSet(unassigned);
  }
  if (failed) {
    freeNamedSet(set, kRateSetKind);
    return 1;
  }
  installRateSet(set, dataOptions.warnRedef);
  return 0;
}

// ---- Show commands ----

int showRateSetsCommand() { return showSets(getAssumptionsState()->rateSets, "Rate-set", 1, showRateSet); }
// An empty list counts as success here and for character partitions, whereas showRateSetsCommand
// returns 1 for it.
int showTPartitionCommand() {
  return showSets(getAssumptionsState()->taxPartitions, "Taxon-partition", 0, showTaxPartition);
}
int showCPartitionCommand() {
  return showSets(getAssumptionsState()->charPartitions, "Character-partition", 0, showCharPartition);
}

// ---- Options that name a partition ----

int partitionOptionValue(int operation, OptionDescriptor *, NamedSet **value, NamedSet *const *list, bool allowNone) {
  switch (operation) {
  case OptionParse: {
    char token[256];
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
    // Tested before the look-up, so where "none" is allowed a partition of that name cannot be
    // picked.
    if (allowNone && compareIgnoringCase(token, "none") == 0) {
      *value = nullptr;
      return 0;
    }
    NamedSet *set = findSetByName(token, *list);
    if (!set) {
      // The kind is told by the list itself: two empty lists have the same (null) first set.
      AssumptionsState *a = getAssumptionsState();
      if (list == &a->taxPartitions) return printHooks.error(611, "Taxon partition '%s' has not been defined.", token);
      if (list == &a->modelPartitions) return printHooks.error(845, "Model partition '%s' has not been defined.", token);
      return printHooks.error(844, "Character partition \"%s\" has not been defined.", token);
    }
    *value = set;
    return 0;
  }
  default: return 0;
  }
}

// Keeps the selection and its snapshot in step with the option operations: compare reports whether
// they differ, save copies the selection to the snapshot, and restore copies it back. The type
// behind place depends on the operation: a std::string for the value text, but a char buffer of
// OptionStringSize for the placeholder.
int charPartitionOptionHandler(int operation, OptionDescriptor *option, void *place) {
  switch (operation) {
  case OptionParse:
    return partitionOptionValue(operation, option, &charPartitionSelection(), &getAssumptionsState()->charPartitions, false);
  case OptionValueText:
    if (place) *static_cast<std::string *>(place) = getSetNameOrNone(charPartitionSelection());
    return 0;
  case OptionPlaceholder:
    if (place) std::snprintf(static_cast<char *>(place), OptionStringSize, "%s", "<charpartition-name>");
    return 0;
  case OptionCompare: return charPartitionSelection() != charPartitionSnapshot();
  case OptionSave: charPartitionSnapshot() = charPartitionSelection(); return 0;
  case OptionRestore: charPartitionSelection() = charPartitionSnapshot(); return 0;
  default: return 0;
  }
}

NamedSet *getCharPartitionOption() { return charPartitionSelection(); }
// Clearing the selection clears the snapshot too, so a later restore cannot bring back a set that
// was meant to be let go.
void setCharPartitionOption(NamedSet *set) {
  charPartitionSelection() = set;
  if (!set) charPartitionSnapshot() = nullptr;
}

// ---- Column headings ----

int32_t printColumnHeadings(bool isTaxa, uint32_t first, bool firstBlock, int startColumn, bool includeHidden,
                            const char *title, const char *rowLabel, uint32_t *indices, uint32_t *count,
                            uint32_t *statusOr, int columnWidth) {
  // Picks the columns that fit from first on, prints their labels downwards and returns the index
  // at which the next block starts. Returns -1 when no column is left or an interrupt came. The
  // caller's indices array needs room for as many elements as one block can show, and count tells
  // how many were filled in.
  DataSet *ds = getActiveDataSet();
  uint32_t n = isTaxa ? ds->taxonCount : ds->charCount;
  int width = getOutputWidth();
  if (width <= 0) width = 100;  // no width known yet: the program's starting width
  bool numbersOnly = isTaxa || ds->characterNames.empty() || !dataOptions.cmLabels;
  std::vector<std::string> labels;
  uint32_t shown = 0, orBits = 0, i = first;
  // In 64 bits, so that no column width can wrap the sum; a column wider than the line is
  // still shown alone rather than never.
  int64_t column = startColumn;
  // With width 80, start 10 and one place per column, 70 columns fit. Hidden elements move i on
  // but take no room, so the next block does not meet them again.
  for (; i < n && (shown == 0 || column + columnWidth <= width); i++) {
    if (isTaxa) {
      if (!includeHidden && isTaxonDeleted(i, ds)) continue;
    } else {
      uint32_t status = ds->charStatus[i];
      // Eliminated characters are left out even when hidden ones are asked for.
      if (status & kCharEliminated) continue;
      if (!includeHidden && (status & kCharExcluded)) continue;
      orBits |= status;
    }
    indices[shown++] = i;
    labels.push_back(columnLabel(ds, isTaxa, i));
    column += columnWidth;
  }
  *count = shown;
  if (statusOr) *statusOr = orBits;
  // Also reached when the elements left over are all hidden, which ends the callers' loops in the
  // normal way.
  if (shown == 0 || isInterruptPending()) return -1;
  printHooks.print(firstBlock ? "\n%s:\n" : "\n%s (continued):\n", title);
  requestBlankLine();
  size_t tallest = 0;
  for (const std::string &l : labels) tallest = std::max(tallest, l.size());
  std::string previousLine;
  size_t lastLength = 0;
  for (size_t k = 0; k < tallest; k++) {
    // The line is at least one place longer than startColumn, so the first column can be written
    // even on a very narrow output.
    std::string line(static_cast<size_t>(std::max(width, startColumn + 1)), ' ');
    if (k + 1 == tallest) line.replace(0, std::min(std::strlen(rowLabel), line.size()), rowLabel, std::min(std::strlen(rowLabel), line.size()));
    size_t end = 0;
    int previousChar = -1;
    for (uint32_t j = 0; j < shown; j++) {
      const std::string &l = labels[j];
      // Labels stand on a common bottom line, so shorter ones start lower. For 9 and 10 the first
      // line has a blank and "1", the second "9" and "0".
      size_t offset = tallest - l.size();
      if (k < offset) continue;
      char ch = l[k - offset];
      size_t pos = static_cast<size_t>(startColumn) + j * static_cast<size_t>(columnWidth);
      bool write = true;
      // Thins out repeated digits in plain numbers. For columns 8 to 12 the upper line has a "1"
      // over 10 and over 12 but none over 11, and the lower line reads 89012. The first and last
      // columns are written in full, and so is a digit below a printed one, so that a number begun
      // above is not broken off.
      if (numbersOnly) {
        bool edge = j == 0 || j + 1 == shown;
        bool aboveNonBlank = pos < previousLine.size() && previousLine[pos] != ' ';
        write = edge || ch != previousChar || aboveNonBlank;
      }
      // Remembers the digit even when it was not written, so a run is compared with the real digit
      // and not with the blank left in its place.
      previousChar = ch;
      if (write && pos < line.size()) line[pos] = ch;
      end = pos + 1;
    }
    // Cuts the padding after the last label character; the length of the final line then sets the
    // length of the dashed rule.
    line.resize(std::min(end, line.size()));
    printHooks.print("%s\n", line.c_str());
    previousLine = line;
    lastLength = line.size();
    if (isInterruptPending()) return -1;
  }
  printDashedRule(static_cast<int>(lastLength), 0);
  return static_cast<int32_t>(i);
}
