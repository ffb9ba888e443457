// Taxon deletion and the outgroup (delete, undelete, restore, outgroup, ingroup), the maps
// between active and input-order taxon numbers, the tstatus listing, taxon lists printed in
// columns, and the taxon-label map that mapTaxLabels defines for the blocks read after it.
#include "data/taxon_status.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "lang/option_sets.h"

namespace {
// Option sets of the commands: delete, undelete and restore, outgroup and ingroup.

const char *taxonWord(uint32_t n) { return n == 1 ? "taxon" : "taxa"; }

// The guard matters because printf takes a negative "*" width as left justification: -3 would
// print three blanks instead of none.
void printBlanks(int n) {
  if (n > 0) printHooks.print("%*s", n, "");
}

// Members of a that are not in b.
uint32_t countMissingFrom(const Set *a, const Set *b) {
  uint32_t n = 0;
  SetIterator it;
  // A null b counts as an empty set, so all members of a are counted.
  for (uint32_t i = firstSetMember(a, &it); i != kNoSetMember; i = nextSetMember(&it))
    if (b == nullptr || !isSetMember(b, i)) n++;
  return n;
}

uint32_t nondeletedCount(const Set *set, const DataSet *ds) {
  return countMissingFrom(set, ds->taxa ? ds->taxa->deletedTaxa : nullptr);
}

// Takes an input-order number, unlike getTaxonName(), which is called with active numbers here.
// The pointer belongs to the data set's name table; an unknown taxon gives an empty string, not
// null.
const char *inputLabel(const DataSet *ds, uint32_t taxon) {
  const TaxaPart *taxa = ds->taxa.get();
  return taxa != nullptr && taxon < taxa->taxonNames.size() ? taxa->taxonNames[taxon].c_str() : "";
}

// ---------------------------------------------------------------- the taxon-label map

struct LabelMapEntry {
  // Kept as spelled in the command; the lower-cased form exists in the index.
  std::string input;
  std::string name;
  // Numbers the new names from 1; input labels listed under the same name share the number.
  int group;
};

// The index stores positions rather than pointers, so it does not depend on where the vector keeps
// its entries.
struct TaxonLabelMap {
  std::vector<LabelMapEntry> entries;
  std::unordered_map<std::string, size_t> index;  // lower-cased input label -> entry
};

// Null while no map is defined. The map is owned here, and mapTaxLabelsCommand() stores it once it
// is complete.
TaxonLabelMap *globalLabelMap = nullptr;

std::string lowerCased(const char *text) {
  std::string s(text);
  // The cast is needed because tolower() is undefined for negative values, which a plain char
  // above 127 may have.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------- changes of the Sets

int countSetChanges(const Set *current, const Set *previous, uint32_t *added, uint32_t *removed) {
  *added = countMissingFrom(current, previous);
  *removed = countMissingFrom(previous, current);
  // With previous {1,2} and current {2,3,4}, added is 2 and removed is 1. Testing both counts also
  // catches an exchange of members that leaves the size equal.
  return *added + *removed != 0;
}

// Returns 0 so that settleTreesBeforeDeletion() can pass the result on as permission to continue.
int clearTreesInMemory() {
  analysisServices().clearTrees();
  printHooks.print("\nAll trees cleared from memory.\n");
  return 0;
}

// The questions and checks made before a deletion changes trees in memory, then the trees
// cleared or pruned of the taxa of current; 0 go on.
int settleTreesBeforeDeletion(DataSet *ds, const Set *current, uint32_t remaining, uint32_t added,
                              uint32_t removed) {
  // Without trees the PRUNE and CLEAR options have no effect and are not checked, even if both
  // were given.
  if (analysisServices().treeCount(ds) == 0) return 0;
  if (dataOptions.clearTrees && dataOptions.prune)
    return printHooks.error(750, "The options PRUNE and CLEAR are incompatible.");
  if (dataOptions.prune && analysisServices().treeFilterActive())
    return printHooks.error(744, "Condensing of trees that become identical after taxon deletion is not allowed "
                                 "while a filter is in effect.");
  if (dataOptions.prune && remaining <= 1)
    return printHooks.error(751, "Pruning of deleted taxa is not allowed when fewer than two taxa remain "
                                 "undeleted.");
  // One command can both add and remove deletions, for example with the "only" option. A restored
  // taxon is absent from the trees, so this case is tested first, and setting clearTrees overrides
  // prune below.
  if (removed > 0 && !dataOptions.clearTrees) {
    // Any nonzero result stops the change; the callers then put the old set back.
    if (!askYesNo(1, "Trees in memory will be lost if taxa are restored. Do you want to proceed anyway?"))
      return -1;
    dataOptions.clearTrees = 1;
  } else if (added > 0 && !dataOptions.clearTrees && !dataOptions.prune) {
    // The question stores its answer in dataOptions, which is why prune and clearTrees are read
    // again after this branch.
    if (askTreesOnDeletion(remaining) != 0) {
      printHooks.print("\nNo taxa deleted.\n");
      return 2;
    }
  }
  // Trees cannot take back restored taxa: restoring clears them, prune or not.
  if (dataOptions.prune && !dataOptions.clearTrees)
    return analysisServices().pruneTrees(ds, current, dataOptions.condense != 0);
  // clearTrees is set whenever control gets here: by the caller, by the restoring branch or by the
  // answer. A call with neither added nor removed taxa would also clear the trees, but
  // applyTaxonStatusChange() returns before that.
  return clearTreesInMemory();
}

int applyDeletionChange(const Set *current, DataSet *ds, uint32_t added, uint32_t removed, uint32_t size,
                        bool reportAdded, bool reportRemoved) {
  uint32_t n = ds->taxonCount;
  uint32_t remaining = n - size;
  // Comes first because it can still refuse: up to here the set has changed but the active maps
  // have not, so the caller can undo by copying the old set back.
  int rc = settleTreesBeforeDeletion(ds, current, remaining, added, removed);
  if (rc != 0) return rc;
  makeActiveTaxonNameList(ds, remaining, n, current);
  // Running out of memory has to be noticed before the announcement and the rebuilding of the
  // maps, after which restoring the set alone would not be enough.
  if (allocationFailed()) return 1;
  // What was computed over the taxa active before goes.
  dataEvents().activeTaxaChanging.announce();
  markTaxaChanged(ds);
  // From here on ds->activeTaxonCount equals remaining, and active numbers obtained earlier may
  // mean other taxa.
  rebuildActiveTaxa(ds);
  printHooks.print("\nTaxon-deletion status changed:\n");
  changeIndent(2);
  if (added > 0 || reportAdded) printHooks.print("%u %s deleted\n", added, taxonWord(added));
  // A count of zero is printed when the command was meant to restore taxa, but not under "only",
  // where restoring is a side effect.
  if (removed > 0 || (reportRemoved && !dataOptions.only))
    printHooks.print("%u %s restored\n", removed, taxonWord(removed));
  printHooks.print("Total number of taxa now deleted = %u\n", size);
  printHooks.print("Number of nondeleted taxa = %u\n", remaining);
  return 0;
}

void applyOutgroupChange(const Set *current, DataSet *ds, uint32_t added, uint32_t removed, uint32_t size,
                         bool reportAdded, bool reportRemoved) {
  bool someDeleted = hasSomeDeletedTaxa(ds);
  // Say 10 taxa with 2 deleted, and an outgroup of 3 with 1 deleted. Then 2 outgroup taxa are
  // nondeleted and 8 - 2 = 6 ingroup taxa are; the ingroup line reads 7, of which 6 are
  // nondeleted.
  uint32_t outgroupNondeleted = someDeleted ? nondeletedCount(current, ds) : size;
  uint32_t ingroupNondeleted = ds->activeTaxonCount - outgroupNondeleted;
  printHooks.print("\nOutgroup status changed:\n");
  changeIndent(2);
  if (added > 0 || reportAdded) printHooks.print("%u %s transferred to outgroup\n", added, taxonWord(added));
  if (removed > 0 || (reportRemoved && !dataOptions.only))
    printHooks.print("%u %s transferred to ingroup\n", removed, taxonWord(removed));
  printHooks.print("Total number of taxa now in outgroup = %u", size);
  if (someDeleted) printNondeletedCount(size, outgroupNondeleted);
  printHooks.print("\n");
  printHooks.print("Number of ingroup taxa = %u", ds->taxonCount - size);
  if (someDeleted) printNondeletedCount(ds->taxonCount - size, ingroupNondeleted);
  printHooks.print("\n");
}
} // namespace

// ---------------------------------------------------------------- commands

int taxonStatusCommand(int add, int outgroup) {
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr || ds->taxa == nullptr || ds->taxa->deletedTaxa == nullptr ||
      ds->taxa->outgroupTaxa == nullptr) {
    // The rest of the command is consumed, so that reading resumes after it.
    skipToSemicolon();
    return printHooks.error(0, "No taxa have been defined.");
  }
  Set *list = newSet(ds->taxonCount);
  if (list == nullptr) return 1;
  if (parseTaxonList(ds, ";/,", list, nullptr) != 0) {
    freeSet(list);
    return skipCommandAfterError();
  }
  // dataOptions is shared between commands and may hold earlier values: applyTaxonStatusChange()
  // leaves prune set after mergeTaxa, for instance. They must be cleared before the options are
  // parsed.
  dataOptions.only = 0;
  dataOptions.clearTrees = 0;
  dataOptions.prune = 0;
  // Points at the data set's own set, which is edited in place below; saved is both the "previous"
  // state for the comparison and the way back.
  Set *target = outgroup ? ds->taxa->outgroupTaxa : ds->taxa->deletedTaxa;
  Set *saved = duplicateSet(target);
  if (saved == nullptr) {
    freeSet(list);
    return 1;
  }
  int optionSet = outgroup ? kOutgroupOptions : (add ? kDeleteOptions : kUndeleteOptions);
  int parsed = parseCommandOptions(optionSet, nullptr, nullptr);
  int rc = 0;
  if (parsed < 1) {
    // A parse result of 0 is an error and gives 1, a negative one gives 0; in both cases target
    // has not been touched.
    rc = parsed == 0 ? 1 : 0;  // a help request changes nothing
  } else {
    if (add) {
      // With target {1,2} and list {2,3}, adding gives {1,2,3}, and {2,3} with "only". Removing
      // gives {1}, and with "only" all taxa except 2 and 3.
      rc = dataOptions.only ? copySet(list, target) : setUnion(target, list, target);
    } else if (dataOptions.only) {
      rc = setComplement(list, target);
    } else {
      rc = setDifference(target, list, target);
    }
    if (rc == 0)
      rc = applyTaxonStatusChange(saved, target, ds, dataOptions.prune != 0, dataOptions.clearTrees != 0,
                                  outgroup != 0, add != 0, add == 0);
  }
  // Copying the set back is enough here, because applyTaxonStatusChange() fails before it rebuilds
  // the active maps.
  if (rc != 0 || parsed < 1) copySet(saved, target);
  freeSet(saved);
  freeSet(list);
  return rc;
}

int applyTaxonStatusChange(const Set *previous, const Set *current, DataSet *ds, bool prune, bool clearTrees,
                           bool outgroup, bool reportAdded, bool reportRemoved) {
  uint32_t added = 0, removed = 0;
  // An unchanged set ends here without output, questions or announcements, so naming taxa that are
  // already deleted leaves the trees alone.
  if (!countSetChanges(current, previous, &added, &removed)) return 0;
  uint32_t size = setSize(current);
  // The choice travels through dataOptions because the tree questions both read and rewrite it
  // there. The caller's settings are overwritten.
  dataOptions.prune = prune;
  dataOptions.clearTrees = clearTrees;
  int indent = getIndent();
  int rc = 0;
  if (outgroup)
    applyOutgroupChange(current, ds, added, removed, size, reportAdded, reportRemoved);
  else
    rc = applyDeletionChange(current, ds, added, removed, size, reportAdded, reportRemoved);
  setIndent(indent);
  // Announced for outgroup changes as well as deletions, but not after a refusal, when nothing
  // changed.
  if (rc == 0) dataEvents().treeScoresInvalid.announce();
  return rc;
}

// Returns 0 to go on, with the choice left in dataOptions, or -1 when the user backs out.
int askTreesOnDeletion(uint32_t remaining) {
  // Matches the check in settleTreesBeforeDeletion(), which refuses to prune when fewer than two
  // taxa would remain.
  bool offerPrune = remaining > 1;
  beep();
  std::string question = "\nTrees in memory will be invalidated by deletion of taxa. Specify one of the "
                         "following options:\n   (1) Clear trees from memory\n   (2) Abort taxon deletion";
  if (offerPrune) question += "\n   (3) Prune deleted taxa from trees";
  // The answer is the zero-based position in the list of keys: 0 clears, 1 aborts, 2 prunes, and a
  // negative value is treated as an abort.
  int answer = askChoice(question.c_str(), "\n(1)> ", '1', offerPrune ? "123" : "12");
  // Cleared before the answer is examined, so an abort leaves none of the three options set.
  dataOptions.condense = 0;
  dataOptions.clearTrees = 0;
  dataOptions.prune = 0;
  if (answer == 1 || answer < 0) return -1;
  if (answer == 2) {
    dataOptions.prune = 1;
    // Condensing is not offered under a tree filter, the same combination that is refused when
    // PRUNE is given as an option.
    if (remaining >= 2 && !analysisServices().treeFilterActive())
      dataOptions.condense = askYesNo(1, "Condense trees that become identical after pruning?") ? 1 : 0;
  } else {
    dataOptions.clearTrees = 1;
  }
  return 0;
}

int tstatusCommand() {
  DataSet *ds = getActiveDataSet();
  int parsed = parseCommandOptions(kTstatusOptions, nullptr, nullptr);
  // The options are parsed before the data set is checked, so the command text is consumed even
  // when there are no data.
  if (parsed < 1) return parsed == 0 ? 1 : 0;
  if (ds == nullptr || ds->taxonCount == 0) return 0;
  bool full = dataOptions.tstatusFull != 0;
  uint32_t n = ds->taxonCount;
  uint32_t deleted = setSize(ds->taxa->deletedTaxa);
  printHooks.print("\nTaxon-status summary:\n");
  printHooks.print("   Original data matrix contains %u taxa\n", n);
  // These two flags affect wording only: once deleted or outgroup taxa were listed, the
  // default-outgroup message has to say "nondeleted" to be clear.
  bool deletedListed = false;
  if (deleted == 0) {
    printHooks.print("   No taxa have been deleted\n");
  } else {
    if (full) {
      printHooks.print("   %u taxa have been deleted\n", deleted);
    } else {
      printHooks.print("   The following ");
      if (deleted == 1) printHooks.print("taxon has");
      else printHooks.print("%u taxa have", deleted);
      printHooks.print(" been deleted:\n");
      printTaxonColumns(ds->taxa->deletedTaxa, nullptr, ds, 6);
      deletedListed = true;
    }
    printHooks.print("   Number of nondeleted taxa = %u\n", n - deleted);
  }
  uint32_t outgroupSize = setSize(ds->taxa->outgroupTaxa);
  uint32_t outgroupActive = nondeletedCount(ds->taxa->outgroupTaxa, ds);
  bool outgroupListed = false;
  if (outgroupSize > 0) {
    if (full) {
      printHooks.print("   Number of (nondeleted) outgroup taxa = %u\n", outgroupActive);
    } else {
      printHooks.print("   Designated outgroup taxa:\n");
      printTaxonColumns(ds->taxa->outgroupTaxa, ds->taxa->deletedTaxa, ds, 6);
      outgroupListed = true;
      // The columns above left out deleted members, so their number is given separately; with 5
      // outgroup taxa of which 3 are active, it is 2.
      uint32_t outgroupDeleted = outgroupSize - outgroupActive;
      if (outgroupDeleted > 0)
        printHooks.print("      \bOutgroup %scontains %u deleted %s\n", outgroupActive > 0 ? "also " : "",
                         outgroupDeleted, taxonWord(outgroupDeleted));
    }
  }
  // Active taxon 0 is the first nondeleted one. The message also appears when an outgroup exists
  // but all its members are deleted.
  if (outgroupActive == 0 && ds->activeTaxonCount > 0)
    printHooks.print("   No \b%staxa have been assigned to the outgroup: outgroup defaults to first %staxon (%s)\n",
                     outgroupListed ? "nondeleted " : "", deletedListed ? "nondeleted " : "",
                     getTaxonName(ds, 0));
  if (!full) return 0;
  // Taxa are numbered from 1, so n is the largest number in the column and sets its width.
  int numberWidth = printWidthOfUnsigned(n);
  int labelWidth = std::max(10, getLongestLabelInTaxonSet(nullptr, false, false, ds));
  printHooks.print("\nCurrent status of all taxa:\n");
  printHooks.print("\n%*s %-*s  Status\n", numberWidth, "", labelWidth, "Taxon");
  bool hideDeleted = dataOptions.tstatusDeleted == 1;
  for (uint32_t j = 0; j < n; j++) {
    if (isInterruptPending()) break;
    bool isDeleted = isSetMember(ds->taxa->deletedTaxa, j);
    bool isOutgroup = isSetMember(ds->taxa->outgroupTaxa, j);
    if (isDeleted && hideDeleted) continue;
    // The blank in " O" puts the O in the second column, under the O of "DO".
    const char *status = isDeleted ? (isOutgroup ? "DO" : "D") : (isOutgroup ? " O" : "-");
    printHooks.print("%*u %-*s  %s\n", numberWidth, j + 1, labelWidth, inputLabel(ds, j), status);
  }
  return 0;
}

// ---------------------------------------------------------------- maps and labels

void setActiveTaxonCount(DataSet *ds, uint32_t n) {
  ds->activeTaxonCount = n;
  // The inner test keeps n - 1 from wrapping when n is 0; 5 taxa give 5 * 4 / 2 = 10 pairs.
  if (ds->taxa != nullptr) ds->taxa->taxonPairCount = n * (n - (n > 0 ? 1 : 0)) / 2;
}

void rebuildActiveTaxa(DataSet *ds) {
  TaxaPart *taxa = ds->taxa.get();
  uint32_t active = 0;
  for (uint32_t j = 0; taxa != nullptr && j < ds->taxonCount; j++) {
    // Written before the deletion test, so a deleted taxon gets the active number of the next
    // nondeleted one. With 5 taxa and taxon 1 deleted, taxonToActive is 0,1,1,2,3 and
    // activeToTaxon is 0,2,3,4. Check isTaxonDeleted() before relying on an entry.
    if (j < taxa->taxonToActive.size()) taxa->taxonToActive[j] = active;
    if (taxa->deletedTaxa != nullptr && isSetMember(taxa->deletedTaxa, j)) continue;
    if (active < taxa->activeToTaxon.size()) taxa->activeToTaxon[active] = j;
    active++;
  }
  setActiveTaxonCount(ds, active);
  setTaxonLabelFunction(getTaxonName);
  if (taxa != nullptr) {
    // Zero means unknown and makes getLongestTaxonLabel() measure again, since the longest label
    // may have belonged to a taxon that is now deleted.
    taxa->longestTaxonLabel = 0;
    taxa->taxaChanged = 0;
  }
}

bool isTaxonDeleted(uint32_t taxon, const DataSet *ds) {
  return ds != nullptr && ds->taxa != nullptr && ds->taxa->deletedTaxa != nullptr && isSetMember(ds->taxa->deletedTaxa, taxon);
}

bool isActiveTaxonInOutgroup(uint32_t activeIndex, const DataSet *ds) {
  if (ds == nullptr || ds->taxa == nullptr || activeIndex >= ds->activeTaxonCount || ds->taxa->outgroupTaxa == nullptr)
    return false;
  // The outgroup is stored by input number, hence the translation. No deletion test is needed,
  // because rebuildActiveTaxa() gives active numbers to nondeleted taxa only.
  return isSetMember(ds->taxa->outgroupTaxa, ds->taxa->activeToTaxon[activeIndex]);
}

// The caller owns the copy and frees it. ds->taxa must exist, as it is not checked here.
Set *copyDeletedTaxa(const DataSet *ds) { return duplicateSet(ds->taxa->deletedTaxa); }

uint32_t getOutgroupSize(const DataSet *ds, bool includeDeleted) {
  if (ds == nullptr || ds->taxa == nullptr || ds->taxa->outgroupTaxa == nullptr) return 0;
  return includeDeleted ? setSize(ds->taxa->outgroupTaxa) : nondeletedCount(ds->taxa->outgroupTaxa, ds);
}

int getLongestTaxonLabel(DataSet *ds, int limit) {
  if (ds->taxa->longestTaxonLabel == 0 || ds->taxa->taxaChanged) {
    TaxonLabelFunction label = getTaxonLabelFunction();
    int longest = 0;
    for (uint32_t i = 0; i < ds->activeTaxonCount; i++) {
      const char *text = label(ds, i);
      longest = std::max(longest, text ? static_cast<int>(std::strlen(text)) : 0);
    }
    // The full length is cached and the limit is applied to the result alone, so a call with limit
    // 32 does not shorten what a later call without a limit gets.
    ds->taxa->longestTaxonLabel = longest;
  }
  if (limit > 0 && ds->taxa->longestTaxonLabel >= limit) return limit;
  return ds->taxa->longestTaxonLabel;
}

int getLongestLabelInTaxonSet(const Set *set, bool complement, bool quoted, const DataSet *ds) {
  int longest = 0;
  // Recognized by address: the data set's own outgroup set leaves out deleted taxa, while a copy
  // with the same members would include them.
  bool skipDeleted = set != nullptr && set == ds->taxa->outgroupTaxa;
  for (uint32_t j = 0; j < ds->taxonCount; j++) {
    // A null set means all taxa. Otherwise members are measured, or non-members when complement is
    // true.
    if (set != nullptr && isSetMember(set, j) == complement) continue;
    if (skipDeleted && isTaxonDeleted(j, ds)) continue;
    const char *label = inputLabel(ds, j);
    int length = static_cast<int>(std::strlen(label));
    if (quoted) {
      char buffer[1024];
      length = static_cast<int>(std::strlen(quoteNexusName(label, buffer, sizeof buffer)));
    }
    longest = std::max(longest, length);
  }
  return longest;
}

void printTaxonColumns(const Set *set, const Set *exceptSet, const DataSet *ds, int indent) {
  std::vector<uint32_t> taxa;
  int longest = 0;
  SetIterator it;
  for (uint32_t j = firstSetMember(set, &it); j != kNoSetMember; j = nextSetMember(&it)) {
    if (exceptSet != nullptr && isSetMember(exceptSet, j)) continue;
    taxa.push_back(j);
    longest = std::max(longest, static_cast<int>(std::strlen(inputLabel(ds, j))));
  }
  // Two more than the longest label, for the comma and at least one blank.
  int width = longest + 2;
  // At least one column, because k % columns below would otherwise divide by zero when the labels
  // are wider than the line.
  uint32_t columns = std::max(1u, fitColumns(width, indent, nullptr));
  // A list that fits on one row is separated by plain ", "; alignment matters from the second row
  // on.
  bool padded = taxa.size() > columns;
  printBlanks(indent);
  for (size_t k = 0; k < taxa.size(); k++) {
    if (k > 0) {
      const char *previous = inputLabel(ds, taxa[k - 1]);
      if (k % columns == 0) {
        printHooks.print(",\n");
        printBlanks(indent);
      } else if (padded) {
        printHooks.print(",");
        // Fills the previous cell up to the full width: with width 12 and a label of 4 letters, 4
        // + 1 comma + 7 blanks = 12.
        printBlanks(width - static_cast<int>(std::strlen(previous)) - 1);
      } else {
        printHooks.print(", ");
      }
    }
    printHooks.print("%s", inputLabel(ds, taxa[k]));
  }
  printHooks.print("\n");
}

void printNondeletedCount(uint32_t total, uint32_t nondeleted) {
  // Also covers an empty group, so "it is" and "all are" below refer to at least one taxon. The
  // caller ends the line.
  if (total == nondeleted) return;
  if (nondeleted == 0)
    printHooks.print(" (but %s deleted)", total == 1 ? "it is" : "all are");
  else
    printHooks.print(" (of which %u %s nondeleted)", nondeleted, nondeleted == 1 ? "is" : "are");
}

void noteArbitraryRooting(uint32_t treeSelection, const DataSet *ds) {
  // A single nondeleted outgroup taxon makes the note unnecessary; past this point the outgroup is
  // either empty or wholly deleted, and the text tells which.
  if (getOutgroupSize(ds, false) > 0) return;
  printHooks.print("\nNote: ");
  printHooks.print(setSize(ds->taxa->outgroupTaxa) == 0 ? "No outgroup has been defined"
                                                  : "All outgroup taxa have been deleted");
  printHooks.print("; tree%s (arbitrarily) rooted at first %staxon.\n", treeSelection == 1 ? " is" : "s are",
                   hasSomeDeletedTaxa(ds) ? "nondeleted " : "");
}

int mapTaxLabelsCommand() {
  // The old map goes before anything is read, so a command that fails or is empty leaves no map
  // rather than the previous one.
  dropTaxonLabelMap();
  auto *map = new TaxonLabelMap;
  map->entries.reserve(128);
  constexpr int kLabelSize = 128;
  int group = 0;
  bool atSemicolon = false;
  for (;;) {
    char name[kLabelSize];
    if (readToken(name, kLabelSize, nullptr, ":;", nullptr, false) < 0) break;
    if (isSemicolonToken(name)) {
      // Also reached when the last label list ends in a comma, in which case the entries read so
      // far are discarded.
      delete map;  // a ";" in place of a new name leaves no map
      return 0;
    }
    int c = nextNonBlankChar(nullptr);
    if (c != ':') {
      // The semicolon has already been read, so the error path must not skip to the next one and
      // swallow the following command.
      if (c == ';') atSemicolon = true;
      reportMissingColon(c);
      break;
    }
    group++;
    // 0 means a comma ended the list and another name follows, 1 that the semicolon completed the
    // map, and -1 that reading failed.
    int end = 0;
    for (;;) {
      char label[kLabelSize];
      if (readToken(label, kLabelSize, nullptr, ",;", nullptr, false) < 0) {
        end = -1;
        break;
      }
      if (std::strcmp(label, ",") == 0) break;
      if (std::strcmp(label, ";") == 0) {
        atSemicolon = true;
        end = 1;
        break;
      }
      // For "x: a b, y: c;" the entries are (a, x, 1), (b, x, 1) and (c, y, 2). The strings copy
      // the buffers, which are reused for the next token.
      map->entries.push_back({label, name, group});
    }
    if (end < 0) break;
    if (end > 0) {
      // emplace() does not replace an existing key, so when two input labels differ in case alone,
      // or are repeated, the first one decides the name.
      for (size_t i = 0; i < map->entries.size(); i++)
        map->index.emplace(lowerCased(map->entries[i].input.c_str()), i);
      globalLabelMap = map;
      printHooks.print("\nGlobal taxon-label mapping defined.\n\n");
      return 0;
    }
  }
  // The breaks above lead here with an unfinished map that has not been stored globally, so it is
  // freed here.
  delete map;
  return atSemicolon ? 1 : skipCommandAfterError();
}

// Returns the argument itself when nothing matches, otherwise a string owned by the map, which
// becomes invalid when the map is dropped or redefined. Case is ignored in the lookup.
const char *mapTaxonLabel(const char *label) {
  if (globalLabelMap == nullptr || label == nullptr) return label;
  auto found = globalLabelMap->index.find(lowerCased(label));
  return found == globalLabelMap->index.end() ? label : globalLabelMap->entries[found->second].name.c_str();
}

bool hasTaxonLabelMap() { return globalLabelMap != nullptr; }

void dropTaxonLabelMap() {
  delete globalLabelMap;
  // Resetting the pointer makes a second call harmless and lets hasTaxonLabelMap() and
  // mapTaxonLabel() see that there is no map.
  globalLabelMap = nullptr;
}
