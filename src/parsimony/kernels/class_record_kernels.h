// The state records of the classes the Fitch sets leave out (irreversible, Dollo, 16-bit and
// float stepmatrices), one plain block per node, for the searches: a record is made from two
// children's records with its increment of length, and the length of a rooted binary tree is
// the sum of the nodes' increments plus the cost of its root below the ancestor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parsimony/kernels/directed_kernels.h"
#include "parsimony/kernels/sankoff_kernels.h"

// Where each class lives in a record, and what the root is joined to. A class whose layout
// is absent (null, no units or no characters) takes no room.
struct ClassRecordLayout {
  const DirectedLayout *irreversible = nullptr;
  const DirectedLayout *dollo = nullptr;
  const SankoffShortSet *shortSet = nullptr;
  const SankoffFloatSet *floatSet = nullptr;
  // The root: irreversible steps against the ancestor's planes (null: not counted), the Dollo
  // branch to the ancestor (its planes and a terminal's zero counters), and per stepmatrix
  // character the states allowed at the root (0: none counted, a symmetric character).
  const uint8_t *irreversibleAncestor = nullptr;
  const uint8_t *dolloAncestor = nullptr;
  const int16_t *zeroCounters = nullptr;
  const uint64_t *shortRootStates = nullptr;
  const uint64_t *floatRootStates = nullptr;
  size_t irreversibleOffset = 0, dolloOffset = 0, counterOffset = 0, shortOffset = 0, floatOffset = 0;
  size_t bytes = 0;  // of one record, a multiple of kFitchAlignment
};

// Fills the offsets and the record size from the class layouts.
void planClassRecordLayout(ClassRecordLayout &layout);

// The kernels of one instruction set for the records.
struct ClassRecordKernels {
  const DirectedKernels *directed;
  const SankoffKernels *sankoff;
};
ClassRecordKernels getClassRecordKernels(FitchIsa isa);

// dest = the record of a node with children a and b; returns its increment of length (real
// 1e37 when no state of the node can produce its subtree or a 16-bit sum overflowed).
// With charSteps, each stepmatrix character's unweighted increment is added to it (the
// 16-bit characters first, then the float ones).
FitchLength combineClassRecords(const ClassRecordKernels &kernels, const ClassRecordLayout &layout, const uint8_t *a,
                                const uint8_t *b, uint8_t *dest, double *charSteps = nullptr);
// The cost of the root record below the ancestor (real 1e37 when impossible); the stepmatrix
// characters' root costs go to charSteps as above.
FitchLength classRecordRootCost(const ClassRecordKernels &kernels, const ClassRecordLayout &layout,
                                const uint8_t *root, double *charSteps = nullptr);
// The layout's directed part (irreversible and Dollo) or its stepmatrix part alone, with
// the offsets of the whole record (the directed part ends at shortOffset).
ClassRecordLayout directedPartOf(const ClassRecordLayout &layout);
ClassRecordLayout stepmatrixPartOf(const ClassRecordLayout &layout);
// The record of a terminal from its class vectors (any of them null when the class is absent).
void assembleTerminalRecord(const ClassRecordLayout &layout, const uint8_t *irreversible, const uint8_t *dollo,
                            const int16_t *shortVector, const float *floatVector, uint8_t *dest);
