// Kernels of the directed two-state columns over plain, aligned arrays: irreversible
// (Camin-Sokal: a column only changes from 0 to 1) and Dollo (1 arises once and may be lost
// any number of times). Every column's ancestral state is 0; callers recode the data so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parsimony/kernels/fitch_kernels.h"

// The layout of one node's planes: units of 128 columns, padded to the stride of two
// units; each stride holds plane 0 (certainly 1) of both units, then plane 1 (may be 1),
// as in the binary Fitch class. A column with plane 0 set and plane 1 clear is a
// polymorphic terminal (both states in the taxon); at a Dollo node it is a column that the
// node's counters decide.
struct DirectedLayout {
  uint32_t units = 0;  // a multiple of the stride
  FitchStepWeights weights;  // irreversible steps are counted through the tables
  // Dollo costs are per column: the weight of every column (units x 128), scaled integers
  // or, with realWeights, doubles.
  const int64_t *columnWeights = nullptr;
  const double *columnRealWeights = nullptr;
  bool realWeights = false;
  double tolerance = 0;
  size_t planeBytes() const { return size_t(units) * 2 * kFitchUnitBytes; }
  // Dollo counters of one node: per unit 128 counters for the node being 0, then 128 for 1.
  size_t counterCount() const { return size_t(units) * 256; }
};

// One instruction set's kernels. Plane vectors are planeBytes() long and aligned to
// kFitchAlignment; counter arrays hold counterCount() entries.
struct DirectedKernels {
  const char *name;
  // Irreversible set of a node from its children: a column may be 1 only when it may be 1
  // in every child; a child certainly 1 where the node cannot be adds a step.
  void (*irreversibleNode)(const DirectedLayout &layout, const uint8_t *const *children, uint32_t count,
                           uint8_t *dest, FitchLength &length, uint32_t *columnSteps);
  // Steps between the root and its ancestor: columns certainly 1 at the root that cannot be
  // 1 in the ancestor.
  void (*irreversibleRoot)(const DirectedLayout &layout, const uint8_t *root, const uint8_t *ancestor,
                           FitchLength &length, uint32_t *columnSteps);
  // Dollo sets and counters of a node from its children (counters: the changes below the
  // node if it is 0, and if it is 1).
  void (*dolloNode)(const DirectedLayout &layout, const uint8_t *const *children, const int16_t *const *counters,
                    uint32_t count, uint8_t *dest, int16_t *destCounters);
  // Dollo cost of joining a and b by one branch, each end taking its cheaper state; the
  // per-column cost is added to columnSteps when given (units x 128 entries). 1 as soon as
  // the bound is exceeded, else 0.
  int (*dolloConnect)(const DirectedLayout &layout, const uint8_t *a, const int16_t *ac, const uint8_t *b,
                      const int16_t *bc, FitchLength &length, const FitchBound &bound, uint32_t *columnSteps);
  // The weighted steps between two terminals (pairwise distances): columns certainly 1 in
  // one and not possibly 1 in both.
  void (*pairSteps)(const DirectedLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length);

  // ---- output time: the states assigned to nodes and the changes on their branches

  // Irreversible states of a node from its reference sets (its upper sets, or its own for a
  // tip): an internal node takes the upper bound of its reference (accTran) or the lower
  // (delTran), both planes alike; a tip keeps its planes. The changes on its branch are the
  // columns 1 at the node (a tip: certainly 1) that cannot be 1 in the parent's sets; they are
  // counted into length and, when given, their mask left in changes (plane 0, plane 1 zero).
  void (*irreversibleStates)(const DirectedLayout &layout, const uint8_t *reference, const uint8_t *parent, bool tip,
                             bool accTran, uint8_t *dest, FitchLength &length, uint8_t *changes);
  // Dollo states of a node from its preliminary sets n and its parent's assigned sets p: an
  // internal node is 1 where n is certainly 1, or where p is 1 and n may be 1; the changes
  // are the columns where it differs from p (restricted, below a basal root of one child, to
  // columns the parent has decided). A tip's changes: losses where p is 1 and the tip cannot
  // be, gains where the tip is certainly 1 and p is 0.
  void (*dolloStates)(const DirectedLayout &layout, const uint8_t *n, const uint8_t *p, bool tip, bool belowBasalRoot,
                      uint8_t *dest, FitchLength &length, uint8_t *changes);
  // Dollo final sets of a node from all its neighbours' sets and counters: their combined
  // sets, and in every column they leave open the state of the smaller counter ({0,1} on a
  // tie). counterScratch holds counterCount() entries.
  void (*dolloFinal)(const DirectedLayout &layout, const uint8_t *const *neighbours, const int16_t *const *counters,
                     uint32_t count, uint8_t *dest, int16_t *counterScratch);
  // The least and the most irreversible changes on a node's branch, from its preliminary sets
  // and its parent's reference sets (below the basal root the ancestor's open columns take the
  // node's values); children (count 0 for a tip) and uncertainCells (some cell missing or of
  // several states) as the reconstruction needs them. An internal node's reference sets go to
  // reference.
  void (*irreversibleBranchRange)(const DirectedLayout &layout, const uint8_t *node, const uint8_t *parentReference,
                                  bool belowBasalRoot, const uint8_t *const *children, uint32_t count,
                                  bool uncertainCells, uint8_t *reference, FitchLength &minimum, FitchLength &maximum);
  // The weighted count of the columns in which a and b hold opposite single states ({0}
  // against {1}): the Dollo branch ranges (preliminary against upper sets for the least
  // changes, final sets against the parent's for the most).
  void (*oppositeStates)(const DirectedLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length);
};

const DirectedKernels &getDirectedKernels(FitchIsa isa);
const DirectedKernels &selectDirectedKernels();

// The whole-tree lengths of the two classes over a rooted postorder tree (its last node the
// root; the ancestor above it). internal receives the internal nodes' planes (and, for
// Dollo, counters: internalCounters, one counterCount() block per internal node; tips have
// zero counters, tipCounters one zero block). Irreversible root steps are counted only with
// countAncestor (user-given ancestral states). Per-column costs accumulate in columnSteps
// (units x 128) when given.
void irreversibleTreeLength(const DirectedKernels &kernels, const DirectedLayout &layout, const FitchTree &tree,
                            const uint8_t *tips, const uint8_t *ancestor, bool countAncestor, uint8_t *internal,
                            FitchLength &length, uint32_t *columnSteps);
void dolloTreeLength(const DirectedKernels &kernels, const DirectedLayout &layout, const FitchTree &tree,
                     const uint8_t *tips, const uint8_t *ancestor, const int16_t *zeroCounters, uint8_t *internal,
                     int16_t *internalCounters, FitchLength &length, uint32_t *columnSteps);
