// The rearrangement search that improves an assembled quartet tree: NNI, SPR or TBR swapping
// to a local optimum of the weight of the stored quartets the tree contradicts.
#pragma once

#include <cstdint>

struct QuartetStore;
struct Tree;
struct UnrootedTopology;

struct QuartetLocalSearchSettings {
  int kind = 3;              // 1 NNI, 2 SPR, 3 TBR
  int32_t reconLimit = 6;    // largest reconnection distance of SPR and TBR, 0 none
  bool wholeTreeScore = false;  // score each tree by its four-taxon topologies (slow)
};

// The weight of the stored quartets the binary tree (hung from tip hung, tip t = store index
// t) contradicts: the total less the weight of the topologies it displays, summed node by node.
double quartetIncompatibilityOf(const QuartetStore *store, const UnrootedTopology &tree, uint32_t ntax, int32_t hung);

// Swaps tree (n tips, tip t = store index t) to a local optimum; its polytomies are first
// resolved at random (a generator seeded with 1). The tree is replaced by the best one found
// and *incompatible set to its contradicted weight. 0; 1 when memory ran out; 2 when
// interrupted (the best tree so far is kept); 3 when the tree is not one of all n taxa.
int runQuartetLocalSearch(QuartetStore *store, Tree *tree, const QuartetLocalSearchSettings &settings,
                          double *incompatible);
