// Text diagrams of trees: cladograms and phylograms drawn with "-", "+", "/", "\" and "|",
// with tip names, internal node numbers, support values or character states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataSet;
struct RootSplit;
struct Tree;

enum DiagramStyle : int {
  kDiagramCladogram = 1,
  kDiagramPhylogram = 2,
  kDiagramPlain = 3,       // drawn as a cladogram
  kDiagramCharacter = 4,
  kDiagramCharacterAlt = 5,
  kDiagramSupport = 6,
  kDiagramConstraint = 7,  // constraint trees: drawn as a cladogram
  kDiagramAgreement = 8,
  kDiagramRawNumbers = 0x40,
};

// Makes tree number treeNumber of the current buffer ready to draw: loaded (unless already),
// rooted for output when unrooted, and its root split recorded in split (may be null). With
// score, the criterion layer scores and roots it (with the stored lengths when asked, and
// without scoring then); without that layer score fails with a message. 0 or the failure of
// scoring or rooting; scored (may be null) tells whether the tree was scored.
int prepareTreeForDisplay(Tree *tree, const DataSet *dataSet, uint32_t treeNumber, bool alreadyLoaded, bool reportTies,
                          bool score, bool useStoredLengths, bool adjustRootSplit, bool *scored, RootSplit *split);

// The states of one character on a tree, for the character styles, indexed by node slot:
// the state set in the character's state order (all ones for a missing cell) and whether
// the branch above the node carries a change (drawn with "#"; on the root holder, its
// vertical line).
struct CharacterStatePlot {
  std::vector<uint64_t> stateSets;
  std::vector<uint8_t> changed;
  std::string symbols;  // of the sets' bits; empty: the character's state symbols
};

// Prints the diagram of tree. rootSplit (may be null) gives the lengths of the two sides of
// the root branch of an unrooted tree rooted for output, for phylograms. The character
// styles draw characterNumber's states from states (required by them; without it they draw
// a plain cladogram): tips show their cell after the branch, internal nodes their state set
// as the label.
void plotTree(Tree *tree, int style, uint32_t characterNumber, bool labelInternalNodes, const DataSet *dataSet,
              const RootSplit *rootSplit = nullptr, const CharacterStatePlot *states = nullptr);
