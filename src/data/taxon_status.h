// Taxon deletion and the outgroup: the delete, undelete, restore, outgroup and ingroup
// commands and their shared change routine, the maps between active and input-order taxa,
// tstatus, taxon lists in columns, and the taxon-label map of mapTaxLabels.
#pragma once

#include <cstdint>

struct DataSet;
struct Set;

// The shared body of delete (1, 0), undelete and restore (0, 0), outgroup (1, 1) and
// ingroup (0, 1). 0 done, 1 error, 2 abandoned by the user, -1 canceled at a question.
int taxonStatusCommand(int add, int outgroup);
// Applies a change of the deleted or outgroup Set (current) from previous; same results.
int applyTaxonStatusChange(const Set *previous, const Set *current, DataSet *dataSet, bool prune,
                           bool clearTrees, bool outgroup, bool reportAdded, bool reportRemoved);
// The trees question asked before a deletion; 0, or -1 to abandon the deletion.
int askTreesOnDeletion(uint32_t remainingCount);

void setActiveTaxonCount(DataSet *dataSet, uint32_t n);
void rebuildActiveTaxa(DataSet *dataSet);
bool isTaxonDeleted(uint32_t taxon, const DataSet *dataSet);
bool isActiveTaxonInOutgroup(uint32_t activeIndex, const DataSet *dataSet);
Set *copyDeletedTaxa(const DataSet *dataSet);
uint32_t getOutgroupSize(const DataSet *dataSet, bool includeDeleted);

int getLongestTaxonLabel(DataSet *dataSet, int limit);
int getLongestLabelInTaxonSet(const Set *set, bool complement, bool quoted, const DataSet *dataSet);
void printTaxonColumns(const Set *set, const Set *exceptSet, const DataSet *dataSet, int indent);
void printNondeletedCount(uint32_t total, uint32_t nondeleted);
void noteArbitraryRooting(uint32_t treeSelection, const DataSet *dataSet);

// The taxon-label map: every row label and taxon name read while it is defined passes
// through mapTaxonLabel, which gives the new name of a mapped input label, else the label.
const char *mapTaxonLabel(const char *label);
bool hasTaxonLabelMap();
void dropTaxonLabelMap();
