// Groups of trees: lists of taxon sets, the split table that collects the distinct groups of
// many trees behind one hash with their counts, weight sums, support values or occurrence
// chains, the compatibility test, the tree builder from compatible groups and the printed
// table of group frequencies.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bit_set.h"

struct DataSet;
struct Tree;
struct TreeNode;

// A growable list of taxon sets of one width, stored back to back in one array: no
// allocation per set. An item pointer stays valid until the next append.
struct TaxonSetArray {
  std::vector<Bits> words;
  uint32_t count = 0;
  uint32_t ntax = 0;
  uint32_t nwords = 0;
};

TaxonSetArray *newTaxonSetArray(uint32_t capacity, uint32_t ntax, bool copiesInSecondArray);
TaxonSetArray *freeTaxonSetArray(TaxonSetArray *array);
void clearTaxonSetArray(TaxonSetArray *array);
uint32_t getTaxonSetArrayCount(const TaxonSetArray *array);
Bits *getTaxonSetArrayItem(TaxonSetArray *array, uint32_t i);
const Bits *getTaxonSetArrayItem(const TaxonSetArray *array, uint32_t i);
// Grows (zeroed sets) or shrinks the count; 1 when memory runs out.
int setTaxonSetArrayCount(TaxonSetArray *array, uint32_t n);
// Appends a copy of set; returns the stored copy, null when memory runs out.
Bits *appendTaxonSet(const Bits *set, TaxonSetArray *array);
// Appends each distinct group of 2 to ntax - 1 of the array's taxa (a group that makes an
// internal node of a tree over them), in the given order; a group narrower than the array is
// widened with zeros. 1 when memory runs out.
int appendInternalGroups(const std::vector<std::vector<Bits>> &groups, TaxonSetArray *array);
// Removes the set at position i, keeping the order of the others.
void removeTaxonSet(TaxonSetArray *array, uint32_t i);

enum SplitTableFlag : uint32_t {
  kSplitWeightSums = 0x01,
  kSplitCounts = 0x02,
  kSplitSupport = 0x04,
  kSplitSecondArray = 0x40,
  kSplitOccurrences = 0x80,  // replaces counts and weights
};

struct SplitTable {
  TaxonSetArray sets;                 // distinct groups by split index, in order of first addition
  std::vector<uint32_t> counts;       // kSplitCounts
  std::vector<double> weightSums;     // kSplitWeightSums
  std::vector<float> supportValues;   // kSplitSupport: by position in the chosen groups
  std::vector<uint32_t> firstOccurrence, lastOccurrence;  // kSplitOccurrences
  std::vector<uint32_t> nextOccurrence;   // by occurrence record
  std::vector<int32_t> occurrenceValue;   // by occurrence record
  std::vector<uint32_t> order;        // set by the consensus selection; empty: index order
  std::vector<int32_t> bucketHead;    // power-of-two bucket count
  std::vector<int32_t> chainNext;     // by split index
  std::vector<Bits> scratch;
  uint32_t flags = 0;
  uint32_t occurrenceCount = 0;
  uint32_t ntax = 0;
  uint32_t nwords = 0;
};

SplitTable *newSplitTable(uint32_t ntax, uint32_t capacity, uint32_t flags);
SplitTable *freeSplitTable(SplitTable *table);
// Empties the table, keeping its storage; occurrenceCount is the user's to reset.
void clearSplitTable(SplitTable *table);
uint32_t getSplitCount(const SplitTable *table);
const Bits *getSplitSet(const SplitTable *table, uint32_t i);
TaxonSetArray *getSplitTableSets(SplitTable *table);
// The one-at-a-time hash of the set's bytes (word 0 first, least significant byte first).
uint32_t hashTaxonSet(const Bits *set, uint32_t nwords);
// The split index of a stored set equal to set, else -1; bucket (when given) gets its bucket.
int32_t findSplit(const SplitTable *table, const Bits *set, uint32_t *bucket);
// Counts one occurrence of set. Returns the stored copy; null when the set is new and allowNew
// is false, or when memory runs out. branchLength is accepted for callers that pass it.
const Bits *addSplit(SplitTable *table, const Bits *set, int32_t occurrenceValue, bool allowNew, double weight,
                     double branchLength);
// Adds every group of one tree; 1 when allowNew is set and storing a split failed.
int addTreeSplits(SplitTable *table, Tree *tree, bool allowNew, double weight);
// Empties array and appends the groups of one tree.
int collectTreeSplits(Tree *tree, TaxonSetArray *array);
// Split indices by decreasing weight sum (or count), ties by ascending index.
std::vector<uint32_t> sortSplitsByFrequency(const SplitTable *table);
// 1 when a and b are disjoint or one holds the other.
int areGroupsCompatible(const Bits *a, const Bits *b, uint32_t nwords);
// Makes tree the tree whose internal nodes are the given (pairwise compatible, distinct)
// groups, hung from holder (null: the top node). With supportValues the node values go to the
// nodes and are recorded in the current tree buffer. 0, or 1 when memory runs out.
int buildTreeFromGroups(Tree *tree, uint32_t ntax, const TaxonSetArray *groups, const float *supportValues,
                        TreeNode *holder);

void printTaxonColumnHeader(const DataSet *dataSet, uint32_t start, uint32_t end, uint32_t total, const char *label,
                            const char *suffix);
void printGroupFrequencyTable(SplitTable *table, const DataSet *dataSet, int minPercent, bool groupsWording,
                              const char *titleSuffix, double total);
