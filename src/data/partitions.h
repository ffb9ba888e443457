// Partitions of the taxa or characters into named subsets (taxon, character and model
// partitions and codon-position sets) and rate sets: their definitions, look-ups, coverage
// check, show commands, the option values that name a partition and column headings.
#pragma once

#include <cstdint>
#include <string>

#include "core/print_hooks.h"

struct DataSet;
struct NamedSet;
struct PtnList;
struct Set;
struct OptionDescriptor;

struct Partition {
  PtnList *subsets;
  char **subsetNames;    // subset-count owned strings, or null
  char *namePrefix;      // for subsets without names; "untitled" when null
  uint32_t elementCount;
  uint32_t subsetCount;
  uint8_t codon;         // a codon-position set
};

struct SubsetMemberLists {
  uint32_t **firstOfSubset;  // per subset, a pointer into members
  uint32_t *counts;
  uint32_t *members;
  uint32_t subsetCount;
};

Partition *newPartition(uint32_t elementCount);
void freePartition(Partition *partition);
Partition *getSetPartition(const NamedSet *set);
PtnList *getSubsetLists(const Partition *partition);
PtnList *getPartitionSubsetListsOfSet(const NamedSet *set);
uint32_t getSubsetCount(const Partition *partition);
uint32_t getNamedSetSubsetCount(const NamedSet *set);
double *getRateSetValues(const NamedSet *set);
std::string getSubsetName(const Partition *partition, uint32_t i);
int32_t findSubsetIndex(const Partition *partition, const char *name);
int getLongestSubsetName(const Partition *partition, bool quoted);
uint32_t *makeSubsetIndexMap(const Partition *partition);
void freeSubsetIndexMap(uint32_t *map);
SubsetMemberLists *makeSubsetMemberLists(const Partition *partition);
void freeSubsetMemberLists(SubsetMemberLists *lists);
NamedSet *newNamedPartitionSet(const char *name, uint32_t kind, uint32_t subsetCount);
void installModelPartition(NamedSet *set, bool noteRedefined);
void installTaxPartition(NamedSet *set, bool noteRedefined);
void installCharPartition(NamedSet *set, bool noteRedefined);
void installRateSet(NamedSet *set, bool noteRedefined);
NamedSet *findTaxPartition(const char *name);
// token: partition "." subset. The subset's index, or -1.
int32_t findSubsetByName(const char *token, NamedSet *first, Partition **partition);
// A new set of the universe holding the subset's members (null when out of memory).
Set *newSetFromSubset(const Partition *partition, uint32_t subset, uint32_t universe);
void printSubsetMembers(const Partition *partition, uint32_t subset, PrintFunction print, uint32_t universe,
                        const char *separator);
void printSubsetAsRanges(const Partition *partition, uint32_t subset, PrintFunction print);
void printSubsetMembership(DataSet *dataSet, NamedSet *partitionSet, int width, uint32_t count,
                           const uint32_t *order);
// The plain listing of a partition's subsets under "Subsets for <kindWord> partition"; 0.
int printPartitionDefinition(NamedSet *set, const char *kindWord);
int checkPartitionCoverage(DataSet *dataSet, NamedSet *partitionSet, const Set *excluded);
uint32_t *listSubsetsWithIncludedChars(const Partition *partition, DataSet *dataSet, uint32_t *count);
int resizeRateSet(NamedSet *set, uint32_t newCount, uint32_t oldCount);
// The set's partition over newCount characters, made aside with the set untouched; null when
// the count is the same, or when out of memory (*failed then set).
Partition *makeResizedCharPartition(const NamedSet *set, uint32_t newCount, bool *failed);
// Puts a partition from makeResizedCharPartition in place of the set's, keeping its subset names.
void replaceCharPartition(NamedSet *set, Partition *resized);

int parsePartitionBody(bool isTaxa, bool isCodon, Partition *partition, bool vector, bool tokens,
                       const char *name);
int definePartition(int which, uint32_t kind, const char *kindWord, const char *commandName);
int codonPosSetCommand();

// Operations 1, 2, 7, 8, 9 of an option naming a partition of the list whose head is *list.
int partitionOptionValue(int operation, OptionDescriptor *option, NamedSet **value, NamedSet *const *list,
                         bool allowNone);
int charPartitionOptionHandler(int operation, OptionDescriptor *option, void *place);
// The character partition chosen by the last charPartition option (beginBySubset).
NamedSet *getCharPartitionOption();
void setCharPartitionOption(NamedSet *set);

int32_t printColumnHeadings(bool isTaxa, uint32_t first, bool firstBlock, int startColumn, bool includeHidden,
                            const char *title, const char *rowLabel, uint32_t *indices, uint32_t *count,
                            uint32_t *statusOr, int columnWidth);
