// The species assignment of a taxon partition: the labels and outgroup species installed on
// the data set and tree buffer for species trees, and the lineage-by-species map of the
// quartet methods.
#include "species/species_map.h"

#include <algorithm>
#include <string>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/taxon_status.h"
#include "lang/option_registry.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

namespace {

// The non-deleted members of subset i, in the partition's order.
std::vector<uint32_t> activeMembersOf(const Partition *partition, uint32_t subset, const DataSet *dataSet) {
  // Members are matrix taxon numbers, not active indices; callers that need the latter go through
  // taxonToActive. The result is also empty when the temporary set cannot be made.
  std::vector<uint32_t> members;
  Set *set = newSetFromSubset(partition, subset, partition->elementCount);
  if (!set) return members;
  SetIterator it;
  for (uint32_t t = firstSetMember(set, &it); t != kNoSetMember; t = nextSetMember(&it))
    if (t < dataSet->taxonCount && !isTaxonDeleted(t, dataSet)) members.push_back(t);
  freeSet(set);
  return members;
}

// Live SpeciesMapKeepers.
int speciesMapKeepers = 0;

// The species of the partition that hold a non-deleted taxon of the data set's outgroup now
// become the members of its outgroup-species set.
void fillOutgroupSpecies(const Partition *partition, DataSet *dataSet) {
  Set *species = dataSet->outgroupSpecies;
  // Clearing comes first, so a data set without an outgroup ends with no outgroup species rather
  // than the old ones.
  clearSet(species);
  const Set *outgroup = dataSet->taxa ? dataSet->taxa->outgroupTaxa : nullptr;
  if (!outgroup) return;
  // The smaller of the two sizes bounds the loop, since the partition may have more subsets than
  // the set was made for. One outgroup taxon is enough to mark a species, even if its other
  // members are ingroup taxa.
  for (uint32_t i = 0, n = std::min(getSubsetCount(partition), getSetUniverseSize(species)); i < n; i++)
    for (uint32_t t : activeMembersOf(partition, i, dataSet))
      if (isSetMember(outgroup, t)) addSetMember(species, i);
}

} // namespace

// A count rather than a flag lets keepers nest: the assignment stays protected until the last one
// is gone.
SpeciesMapKeeper::SpeciesMapKeeper() { speciesMapKeepers++; }
SpeciesMapKeeper::~SpeciesMapKeeper() { speciesMapKeepers--; }

void forgetSpeciesOfReplacedTrees() {
  DataSet *dataSet = getActiveDataSet();
  // With no species names installed there is nothing to undo, so ordinary tree replacements stop
  // here.
  if (speciesMapKeepers > 0 || !dataSet || !dataSet->speciesNames) return;
  buildSpeciesMap(nullptr, dataSet, dataSet->treeBuffer);
  if (dataSet->treeBuffer) dataSet->treeBuffer->speciesTrees = 0;
}

// A tree buffer may share the outgroupSpecies set freed here, so its pointer has to be reset
// afterwards, as buildSpeciesMap does.
void clearSpeciesMap(DataSet *dataSet) {
  if (!dataSet) return;
  dataSet->speciesNames = freeStringList(dataSet->speciesNames, 1);
  dataSet->outgroupSpecies = freeSet(dataSet->outgroupSpecies);
  dataSet->speciesPartition = nullptr;
  dataSet->speciesPartitionName.clear();
}

const NamedSet *speciesPartitionInForce(const DataSet *dataSet) {
  const TreeBuffer *buffer = getTreeBuffer(nullptr);
  // Both sides must carry labels: the data set its species names and the current buffer its taxon
  // names.
  if (!dataSet || !dataSet->speciesNames || !buffer || !getBufferTaxonNames(buffer)) return nullptr;
  return findTaxPartition(dataSet->speciesPartitionName.c_str());
}

bool speciesAreTaxaInOrder(const DataSet *dataSet, const NamedSet *taxPartition) {
  const Partition *partition = taxPartition ? getSetPartition(taxPartition) : nullptr;
  // Surplus subsets are allowed and not examined; only the first activeTaxonCount ones must match.
  if (!partition || getSubsetCount(partition) < dataSet->activeTaxonCount) return false;
  for (uint32_t i = 0; i < dataSet->activeTaxonCount; i++) {
    std::vector<uint32_t> members = activeMembersOf(partition, i, dataSet);
    // The comparison uses active indices. With matrix taxon 1 deleted, taxon 2 has active index 1,
    // so species 1 must hold taxon 2 as its only non-deleted member.
    if (members.size() != 1 || dataSet->taxa->taxonToActive[members[0]] != i) return false;
  }
  return true;
}

// Clears the old assignment, builds the new one on the data set, then points the working tree and
// buffer at the result. That last step runs in all cases, so on failure or with no partition the
// null labels bring the taxon names back.
int buildSpeciesMap(const NamedSet *taxPartition, DataSet *dataSet, TreeBuffer *buffer) {
  if (!buffer) buffer = getTreeBuffer(nullptr);
  clearSpeciesMap(dataSet);
  const StringList *labels = nullptr;  // the data set's own taxon names
  const Partition *partition = taxPartition ? getSetPartition(taxPartition) : nullptr;
  int rc = 0;
  if (partition && dataSet) {
    uint32_t n = getSubsetCount(partition);
    dataSet->speciesNames = newStringList(n);
    dataSet->outgroupSpecies = newSet(n);
    if (dataSet->outgroupSpecies) fillOutgroupSpecies(partition, dataSet);
    // Names are filled in order and the loop stops at the first failure, so a missing last name is
    // enough to show that the list is incomplete. The test of n in that check keeps n - 1 from
    // wrapping when there are no subsets.
    for (uint32_t i = 0; dataSet->speciesNames && dataSet->outgroupSpecies && i < n; i++)
      if (!setStringListItem(dataSet->speciesNames, getSubsetName(partition, i).c_str(), i)) break;
    if (!dataSet->speciesNames || !dataSet->outgroupSpecies ||
        (n && !getStringListItem(dataSet->speciesNames, n - 1))) {
      clearSpeciesMap(dataSet);
      rc = 1;
    } else {
      labels = dataSet->speciesNames;
      dataSet->speciesPartition = taxPartition;
      dataSet->speciesPartitionName = taxPartition->name;
    }
  }
  // The species flag is only taken off here; installing a partition does not set it on the working
  // tree.
  if (Tree *tree = getWorkingTree()) {
    setTreeTaxonNames(tree, labels);
    if (!taxPartition) tree->flags &= ~kTreeSpecies;
  }
  if (buffer) {
    setBufferTaxonNames(buffer, labels);
    // The buffer shares the data set's set instead of owning a copy, so a refill by
    // fillOutgroupSpecies is seen through both.
    buffer->outgroupSpecies = labels && dataSet ? dataSet->outgroupSpecies : nullptr;
  }
  return rc;
}

void splitSpeciesByOutgroup(Set *outgroupSet, Set *ingroupSet) {
  const TreeBuffer *buffer = getTreeBuffer(nullptr);
  const Set *species = buffer ? buffer->outgroupSpecies : nullptr;
  // Without outgroup species both sets are left as they came in.
  if (!species) return;
  // The outgroup may have changed since the species were installed: the one in force roots.
  DataSet *dataSet = getActiveDataSet();
  // The refill is done only if the buffer's set is the active data set's own, since the outgroup
  // of another data set would give wrong members. It happens in place, so the species pointer
  // stays valid.
  const NamedSet *named = dataSet && dataSet->outgroupSpecies == species ? speciesPartitionInForce(dataSet) : nullptr;
  if (const Partition *partition = named ? getSetPartition(named) : nullptr)
    fillOutgroupSpecies(partition, dataSet);
  // Species are added without clearing either set, so the caller should pass empty ones. With five
  // species and outgroup {4}, species 4 goes to outgroupSet and 0 to 3 to ingroupSet.
  for (uint32_t i = 0, n = getSetUniverseSize(species); i < n; i++)
    addSetMember(isSetMember(species, i) ? outgroupSet : ingroupSet, i);
}

SpeciesMap *newSpeciesMap(const DataSet *dataSet, const NamedSet *taxPartition) {
  const Partition *partition = taxPartition ? getSetPartition(taxPartition) : nullptr;
  // A missing partition counts as 0 species and so ends in the same error as one that is too
  // small.
  uint32_t n = partition ? getSubsetCount(partition) : 0;
  if (n < 4) {
    printHooks.error(0, "\"Species-tree\" estimation with SVDQuartets is permitted only with taxon partitions "
                        "containing four or more subsets.\tFor fewer than four species, there is only one possible "
                        "unrooted tree, so the analysis would not be meaningful.");
    return nullptr;
  }
  auto *map = new SpeciesMap;
  map->speciesCount = n;
  map->speciesOfLineage.assign(dataSet->taxonCount, 0);
  map->members.reserve(dataSet->activeTaxonCount);
  map->firstMember.assign(n, nullptr);  // sized by the species, which may outnumber the taxa
  map->memberCounts.assign(n, 0);
  // Offsets are noted instead of pointers while members grows, as growth could move the array. If
  // the first two species hold taxa {0,3} and {1}, members begins 0, 3, 1 and their offsets are 0
  // and 2.
  std::vector<size_t> offsets(n);
  for (uint32_t j = 0; j < n; j++) {
    offsets[j] = map->members.size();
    for (uint32_t t : activeMembersOf(partition, j, dataSet)) {
      map->members.push_back(t);
      // The index is the active taxon number, while members holds matrix numbers; mixing the two
      // goes wrong as soon as a taxon is deleted. Entries past the active taxa keep their initial
      // 0.
      map->speciesOfLineage[dataSet->taxa->taxonToActive[t]] = j;
      map->memberCounts[j]++;
    }
    if (map->memberCounts[j] == 0) {
      printHooks.error(0, "Subset '%s' of partition '%s' has no (non-deleted) members.\tFor species-tree estimation "
                          "with multiple lineages per species, the taxon partition defining species membership must "
                          "assign at least one lineage to each species.",
                       getSubsetName(partition, j).c_str(), taxPartition->name);
      // Frees the partly built map and returns null in one step.
      return freeSpeciesMap(map);
    }
  }
  // The pointers are taken once the member array has stopped growing.
  for (uint32_t j = 0; j < n; j++) map->firstMember[j] = map->members.data() + offsets[j];
  // The caller owns the map and releases it with freeSpeciesMap. It must not be copied by value,
  // because the copy's firstMember pointers would still lead into the original's members.
  return map;
}

SpeciesMap *freeSpeciesMap(SpeciesMap *map) {
  delete map;
  return nullptr;
}

int parseSpeciesPartitionOption(char *optionText, const DataSet *dataSet, int optionSet, SpeciesMap **map,
                                const NamedSet **partition) {
  // The word is tested before the lookup, so a partition that is itself named "none" cannot be
  // chosen here.
  if (compareIgnoringCase(optionText, "none") == 0) {
    optionText[0] = '\0';
    return 0;
  }
  const NamedSet *found = findTaxPartition(optionText);
  if (!found) {
    // The option is found by the address of its text, so optionText must be the option's own
    // variable; a copy would end in the fallback name.
    const char *option = getOptionNameForVariable(optionSet, optionText);
    if (!option) option = "taxpartition";
    return printHooks.error(0, "No taxon partition matching the name '%s' has been defined.\tThe name specified for "
                               "'%s' must match a previously defined taxon partition (specify \"%s=none\" to turn "
                               "this option off).",
                            optionText, option, option);
  }
  *partition = found;
  *map = newSpeciesMap(dataSet, found);
  // The partition is already set when the map fails, so callers must go by the return value and
  // not by a non-null partition.
  return *map ? 0 : 1;
}

int printSpeciesMembership(const NamedSet *taxPartition) {
  const Partition *partition = getSetPartition(taxPartition);
  if (!partition) return 0;
  // The widest species name plus four sets the name column for headings and rows alike.
  int w = getLongestSubsetName(partition, false) + 4;
  printHooks.print("\nSpecies membership defined by taxon partition \"%s\" (used in quartet output files):\n\n",
                   taxPartition->name);
  printHooks.print("    %-*s%8s  %s\n", w, "", "Species", "Lineage");
  char line[512];
  // The length returned sets the rule of dashes: with w = 10 it is 4 + 10 + 8 + 2 + 7 = 31. A
  // negative result, which reports a formatting error, is taken as 0.
  int length = std::snprintf(line, sizeof line, "    %-*s%8s  %s", w, "Name", "index", "indices");
  printHooks.print("%s\n%s\n", line, std::string(std::max(length, 0), '-').c_str());
  for (uint32_t i = 0, n = getSubsetCount(partition); i < n; i++) {
    // The backspace steps back over one of the two spaces after the index, so the list starts one
    // column earlier. Species are numbered from 1 in print.
    printHooks.print("    %-*s%8d  \b", w, getSubsetName(partition, i).c_str(), static_cast<int>(i) + 1);
    printSubsetAsRanges(partition, i, printHooks.print);
    printHooks.print("\n");
    // The interrupt is checked after a finished row, so the table never breaks off in the middle
    // of a line.
    if (isInterruptPending()) return 2;
  }
  return 0;
}
