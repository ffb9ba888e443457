// The walk over every quartet of tips of a rooted species tree, each with its rooted shape and
// the tree nodes of its internal nodes, expanded into the quartets of lineages (one lineage of
// each species) when a species map is given.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct SpeciesMap;
struct Tree;
struct TreeNode;
struct SpeciesQuartetWalk;

// Called once per lineage quartet (a, b, c, d: active taxon indices): balanced for
// ((a,b),(c,d)), else (((a,b),c),d).
using SpeciesQuartetVisitor = void (*)(SpeciesQuartetWalk *walk, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                       bool balanced);

struct SpeciesQuartetWalk {
  Tree *tree = nullptr;
  const DataSet *dataSet = nullptr;
  const SpeciesMap *speciesMap = nullptr;  // null: the tips are taxa
  // Caterpillar: the ancestor of all four, of a, b and c, of a and b. Balanced: the ancestor
  // of all four, of a and b, of c and d.
  TreeNode *quartetNodes[3] = {nullptr, nullptr, nullptr};
  void *client = nullptr;
  // Also visit the 4-sets split 2+1+1 at a node of more than two children (a pair under one
  // child, one tip under each of two others): resolved as unrooted quartets, (t,u | v,w), they
  // come as balanced with the node as nodes 0 and 2 and the pair's ancestor as node 1.
  bool polytomySplits = false;
  bool abort = false;  // set by a visitor: the walk returns 2
  bool stop = false;   // set by a visitor: the walk ends
};

// Visits every quartet of tips once (a 4-set split 2+2 at its common ancestor as balanced, any
// other at the ancestor of its three closest tips). The tree is rooted with valid links.
// 0, or 2 when a visitor set the abort flag.
int forEachSpeciesQuartet(SpeciesQuartetWalk *walk, Tree *tree, SpeciesQuartetVisitor visitor, void *client);

// The number of the tree's tip quartets and of their lineage quartets, as the walk visits them.
uint64_t countSpeciesQuartets(Tree *tree, const SpeciesMap *speciesMap, const DataSet *dataSet, uint64_t *lineageQuartets);
