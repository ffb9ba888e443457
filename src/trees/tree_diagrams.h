// Text diagrams of trees: cladograms and phylograms drawn with "-", "+", "/", "\" and "|",
// with tip names, internal node numbers, support values or character states.
#pragma once

#include <cstdint>

struct DataSet;
struct RootSplit;
struct Tree;

enum DiagramStyle : int {
  kDiagramCladogram = 1,
  kDiagramPhylogram = 2,
  kDiagramCharacter = 4,
  kDiagramCharacterAlt = 5,
  kDiagramSupport = 6,
  kDiagramAgreement = 8,
  kDiagramRawNumbers = 0x40,
};

// Makes tree number treeNumber of the current buffer ready to draw: loaded (unless already),
// rooted for output when unrooted, and its root split recorded in split (may be null). Scoring
// under the criterion is not available yet: score makes it fail with a message. 0 or the
// failure of rooting; scored (may be null) tells whether the tree was scored.
int prepareTreeForDisplay(Tree *tree, const DataSet *dataSet, uint32_t treeNumber, bool alreadyLoaded, bool reportTies,
                          bool score, bool useStoredLengths, bool adjustRootSplit, bool *scored, RootSplit *split);

// Prints the diagram of tree. rootSplit (may be null) gives the lengths of the two sides of
// the root branch of an unrooted tree rooted for output, for phylograms.
void plotTree(Tree *tree, int style, uint32_t characterNumber, bool labelInternalNodes, const DataSet *dataSet,
              const RootSplit *rootSplit = nullptr);
