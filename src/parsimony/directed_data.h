// The packed form of the directed two-state classes (irreversible and Dollo): the placement
// of their fields, the taxa's and the ancestor's planes with every column recoded to
// ancestral state 0, their weights, and their whole-tree lengths on a rooted tree.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/directed_kernels.h"

struct DataSet;
struct ParsimonyData;

// One directed class block.
struct DirectedBlock {
  std::vector<uint8_t> fill;  // bits used per unit while fields are placed
  uint32_t unitsUsed = 0;
  DirectedLayout layout;
  FitchBuffer tips;      // taxonCount plane vectors, then the ancestor's
  FitchBuffer internal;  // the internal nodes' planes of the last whole-tree length
  FitchBuffer counters;      // Dollo: the internal nodes' counters (16-bit)
  FitchBuffer zeroCounters;  // Dollo: the counters of a terminal, all 0
  std::vector<int32_t> unitTable;
  std::vector<int64_t> intTables;
  std::vector<double> realTables;
  std::vector<int64_t> columnWeights;
  std::vector<double> columnRealWeights;
  std::vector<uint32_t> columnOwner;  // the representative whose field covers each column
  std::vector<uint8_t> complemented;  // 1 for every column stored complemented
  const uint8_t *ancestor() const;
};

// The states of the current ancestral-state vector for character c (bits in the data set's
// state order); 0 when the ancestor is missing or a gap read as missing.
uint64_t getAncestorStates(const DataSet *dataSet, uint32_t c);
// Whether the ancestor row takes part: some directed character (irreversible or of an
// asymmetric user type) is present, or the ancestral states are user-given.
bool ancestorRowTakesPart(const DataSet *dataSet);

// The block of class 4 or 8.
DirectedBlock *getDirectedBlock(ParsimonyData *pd, uint8_t cls);
// Places a field of width bits in the class's block: unit x 128 + start.
uint32_t placeDirectedField(ParsimonyData *pd, uint8_t cls, uint32_t width);
// After placement: the layouts' unit counts.
void finishDirectedPlacement(ParsimonyData *pd);
// The packing: every taxon's and the ancestor's planes, then the columns whose ancestor is
// 1 (and every column of a down-directed character with a missing ancestor) complemented.
// 0, or 1 after a reported error.
int packDirectedBlocks(DataSet *dataSet, ParsimonyData *pd);
// The weight tables and column weights of both blocks from the representatives' weights.
void buildDirectedWeights(ParsimonyData *pd, bool real, int64_t scale);

// The length of both classes on a rooted tree (its last node the root, the ancestor above
// it); per-representative steps go to charSteps when given (charCount entries).
void addDirectedTreeLength(DataSet *dataSet, const FitchTree &tree, const DirectedKernels &kernels,
                           FitchLength &length, std::vector<uint32_t> *charSteps);
