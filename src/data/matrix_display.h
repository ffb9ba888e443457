// The display of the data matrix (showMatrix) and of reconstructed or ancestral states in the
// same layout, the status rows above it, and the file output of reconstructed sequences.
#pragma once

#include <cstdint>

struct DataSet;

// Display modes.
enum : int {
  kShowInputMatrix = 1,
  kShowReconstructedStates = 2,
  kShowMatrixAndReconstruction = 3,
  kShowPossibleAssignments = 4,
  kShowAncestralStates = 5,
};

// The internal nodes of a reconstructed tree and their state sets, which the node modes (2
// to 4) show: those of the analysis in force (analysisServices().reconstructedStates), or
// those a ShownNodeStates puts in their place.
struct NodeStateSource {
  uint32_t nodeCount;      // internal nodes in use
  const uint32_t *nodes;   // their node records, shown as taxonCount + 1 on
  // Reconstructed (or, with possible, the possible) states of character c at the node, as
  // the symbols of stateSymbols.
  uint64_t (*stateSet)(const DataSet *dataSet, uint32_t node, uint32_t c, bool possible);
  // The symbols character c's states print with: the character's state symbols, and any
  // further states the reconstruction gives it (null: the character's state symbols).
  const char *(*stateSymbols)(const DataSet *dataSet, uint32_t c);
};

// While one lives, the display and the sequence writer show the states the query gives (null:
// none) in place of those of the analysis in force: a description under another criterion
// shows its own reconstruction.
using NodeStatesQuery = const NodeStateSource *(*)(const DataSet *dataSet);
class ShownNodeStates {
 public:
  explicit ShownNodeStates(NodeStatesQuery query);
  ~ShownNodeStates();
  ShownNodeStates(const ShownNodeStates &) = delete;
  ShownNodeStates &operator=(const ShownNodeStates &) = delete;

 private:
  NodeStatesQuery previous_;
};

// 0, 1 (error) or 2 (interrupted).
int showDataMatrix(int mode, bool fromCommand);
// One line: label ending at column 10, then "*" in the column of every listed character whose
// status has a bit of mask.
void printStatusRow(const DataSet *dataSet, uint32_t mask, uint32_t count, int startColumn, const char *label,
                    const uint32_t *characterIndices);
int writeAncestralSequences(const DataSet *dataSet, int treeNumber);
