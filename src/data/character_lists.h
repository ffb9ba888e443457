// The one reader of character and taxon lists: set names, partition.subset, all, remainder,
// numbers, labels, "." for the last one, and ranges with "\" steps, read from the current
// input into a Set. Also the reports of identifiers that name no character or taxon.
#pragma once

#include <cstdint>

struct DataSet;
struct Set;

// 0 success, 1 error (reported; result and unassigned are then empty). terminators: the
// one-character tokens that end the list and are put back (null: ";/,\"" for characters,
// ";" for taxa). unassigned, when given, loses every element added to the result and is
// what "remainder" means. restrictBuiltins refuses the sets Uninf, Constant and Binary.
int parseCharacterList(DataSet *dataSet, const char *terminators, Set *result, Set *unassigned,
                       bool restrictBuiltins);
int parseTaxonList(DataSet *dataSet, const char *terminators, Set *result, Set *unassigned);
int parseList(DataSet *dataSet, const char *terminators, Set *result, Set *unassigned, bool isTaxonList,
              bool restrictBuiltins);

// "." is the last character; labels before numbers (an all-digit token is compared with the
// labels only when some label is all digits). The index, or -1.
int32_t findCharacter(const char *token, const DataSet *dataSet);

// Errors 408/409 and 602/603/604 for a token that names no character or taxon; return 1.
int reportBadCharIdentifier(const char *token);
int reportBadTaxonIdentifier(const char *token, const DataSet *dataSet);

// The named sets and partitions that lists may name are kept by the set commands, which
// install their look-ups here. Until then no set name is known.
struct ListSetLookup {
  // The first named set of the kind (taxa or characters) whose name equals token ignoring
  // case, or null.
  void *(*findSet)(DataSet *dataSet, bool taxa, const char *token);
  const char *(*setName)(void *namedSet);
  // The members, made on first use; null when memory runs out.
  const Set *(*setMembers)(void *namedSet, DataSet *dataSet);
  // The subset of the first partition of the kind named partition that has a subset named
  // subset (both ignoring case), or null.
  const Set *(*findSubset)(DataSet *dataSet, bool taxa, const char *partition, const char *subset);
};
// Installs the look-up and returns the one it replaces.
ListSetLookup setListSetLookup(const ListSetLookup &lookup);
