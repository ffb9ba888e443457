// The reconstruct and mprSets commands: trees drawn with the reconstructed states, or the
// sets of states of most-parsimonious reconstructions, of one character at a time.
#pragma once

#include <cstdint>

struct DataSet;
struct Set;
struct Tree;
struct TreeReconstruction;
struct CharacterStatePlot;

// The tree list of both commands (the value of their trees option), forgotten when the
// trees change.
extern Set *reconstructionTreeList;
void registerReconstructionTreeList();

// The states of character c on the reconstructed tree, in the character's state order:
// internal nodes their reconstructed state (or their MPR-set with possible), tips their
// cell; and the branches whose two ends share no state marked as changes. On a tree not
// flagged rooted the two nodes beside the root are compared with each other, and the root
// takes their mark.
void markChangedBranches(const Tree *tree, const DataSet *dataSet, const TreeReconstruction &reconstruction,
                         uint32_t c, bool possible, CharacterStatePlot &plot);
