// The change and apomorphy lists of tree descriptions: for every character, each branch of
// the tree on which its reconstruction changes state, and for every branch, each character
// that changes on it, with the states at both ends.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct Tree;
struct TreeReconstruction;

// Prints the change lists of the reconstructed tree (the tree the reconstruction was made
// on). The characters' CI take their lengths on the tree (as computeCharacterLengths leaves
// them) when given, else the reconstruction's. 0, or 2 when interrupted.
int printChangeLists(Tree *tree, const DataSet *dataSet, const TreeReconstruction &reconstruction,
                     const std::vector<float> *lengths = nullptr);
// Prints the apomorphy lists of the reconstructed tree. 0, or 2 when interrupted.
int printApomorphyLists(Tree *tree, const DataSet *dataSet, const TreeReconstruction &reconstruction,
                        const std::vector<float> *lengths = nullptr);

// The same lists from a likelihood reconstruction: stateMask gives a character's states at a
// node (by node number) as a mask over the data set's symbols, -1 when unknown. A change is a
// branch whose two ends share no state; the lists carry no steps or fit measures. 0, or 2 when
// interrupted.
using NodeStateMaskFunction = int64_t (*)(const DataSet *dataSet, int32_t node, uint32_t character);
int printLikelihoodChangeLists(Tree *tree, const DataSet *dataSet, NodeStateMaskFunction stateMask);
int printLikelihoodApomorphyLists(Tree *tree, const DataSet *dataSet, NodeStateMaskFunction stateMask);
