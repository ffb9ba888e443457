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

// Prints the diagram of tree. rootSplit (may be null) gives the lengths of the two sides of
// the root branch of an unrooted tree rooted for output, for phylograms.
void plotTree(Tree *tree, int style, uint32_t characterNumber, bool labelInternalNodes, const DataSet *dataSet,
              const RootSplit *rootSplit = nullptr);
