// Parsimony on the tree object: the packed state sets bound to a tree's nodes (tips read
// their taxa's vectors, every other slot owns three vectors), whole-tree lengths of any tree
// (taxa missing from it, multifurcations), the full down- and up-pass with branch steps, and
// the postorder array form of a tree for the plain-array kernels.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/scorer_chain.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

struct DataSet;
struct ParsimonyData;

// The vectors a tree's nodes are bound to. Owned by the caller; it must outlive the binding
// (rebind or unbind before freeing it). Per-slot values are indexed by slot.
struct TreeStateSets {
  DataSet *dataSet = nullptr;
  ParsimonyData *data = nullptr;
  Tree *tree = nullptr;
  size_t nodeBytes = 0;              // of one node block (block.bytes)
  uint32_t slots = 0;
  ChainNodeBlock block;              // the node vector, then the chain's stepmatrix records
  FitchBuffer blocks[3];             // preliminary, upper, final: one block per slot each
  FitchBuffer tips;                  // the taxa's blocks when the chain has record classes
  FitchBuffer scratch;               // two blocks for the neighbour moves
  std::vector<double> branchSteps;   // steps on the branch above the node
  std::vector<double> subtreeLength; // length of the subtree below the node
  std::vector<double> upperLength;   // length of the rest of the tree beyond the node's branch
  double length = 0;                 // the last full pass's length, without the fixed offset
};

// Binds every slot of the tree to the sets' blocks (every class of the scorer chain: the
// node vector, then the symmetric stepmatrix records); a tip's preliminary record reads its
// taxon's packed block. 0, or 1 after a reported error (data not prepared, irreversible,
// Dollo or asymmetric stepmatrix characters, which need rooted passes of their own, memory).
int bindTreeStateSets(Tree *tree, DataSet *dataSet, TreeStateSets &sets);
// Node blocks of the prepared data's chain (ChainNodeBlock): the record entries of count
// blocks set to the infinity, so that the entries beyond each character's states stay so;
// and the taxa's blocks (taxon t at t: its node vector and its records).
void fillChainRecords(const ParsimonyData *pd, const ChainNodeBlock &block, uint32_t count, uint8_t *blocks);
void makeChainTipBlocks(const ParsimonyData *pd, const ChainNodeBlock &block, uint8_t *tips);
// The vector of one of a node's records (as its handle leads now).
inline uint8_t *nodeStateSet(const TreeNode *node, StateSetKind kind) {
  return static_cast<uint8_t *>(node->stateSets[kind]->units);
}

// The length of the tree, the fixed length within polymorphic taxa included, through the
// kernels; 1e37 when the data are not prepared or cannot be scored here, or, with a bound
// below 1e37, as soon as the length exceeds it. Any tree of the active taxa: tips absent
// from it, multifurcations and unary nodes are allowed (irreversible, Dollo and stepmatrix
// characters need every active taxon: reported otherwise). The tree's records are not used.
double computeTreeParsimonyLength(DataSet *dataSet, Tree *tree, double bound);

// The full pass over a bound tree (binary below its start node, which may join three
// subtrees when the tree hangs from the basal root node): preliminary sets
// bottom-up, then upper and final sets top-down, with the branch steps and the lengths of
// the two parts on either side of every branch in the sets' per-slot values. Returns the
// length without the fixed offset (also left in sets.length); -1 for any other
// multifurcation.
double runTreeFullPass(TreeStateSets &sets);
// The downpass alone over a bound tree (multifurcations allowed): preliminary sets and
// subtree lengths. Returns the length without the fixed offset.
double runTreeDownpass(TreeStateSets &sets);

// The steps of moving node's subtree one branch away, onto the branch of its parent's
// sibling, through every class of the chain, from the sets of the last full pass (the
// length of the moved tree is sets.length - the node's branch steps + these steps): added
// to length. 1 as soon as the length exceeds bound, else 0; -1 when there is no such branch
// (the node's parent is the start node, or a node on the way is not binary) or the
// grandparent has no upper set (the start node of a rooted tree).
int scoreNeighbourMove(TreeStateSets &sets, const TreeNode *node, double &length, double bound);

// The tree as the postorder array of the kernels (tip t = taxon t; an unrooted tree's holder
// tip joins the top node). Needs every active taxon in the tree: false otherwise. The arrays
// may be kept for the next tree: they keep their storage.
struct TreePostorderArrays {
  std::vector<uint32_t> children;
  std::vector<uint32_t> childStart;  // empty when every node has two children
  FitchTree tree;
  std::vector<TreeNode *> order;     // work arrays of the conversion
  std::vector<uint32_t> index;
  std::vector<uint8_t> seen;
  std::vector<int32_t> pending;
};
bool makeFitchTreeOfTree(Tree *tree, uint32_t taxonCount, TreePostorderArrays &out);
// The same for a stored tree read as links (readStoredTreeLinks), without loading a Tree.
bool makeFitchTreeOfLinks(const StoredTreeLinks &links, uint32_t taxonCount, TreePostorderArrays &out);
// A top node of three children (a tree read as rooted from an unrooted description) made two
// binary nodes, ((a, b), c): the same length and the same per-character lengths as long as
// nothing joins the top node, that is, without an ancestor below a rooted tree and without
// directed or stepmatrix classes. Whether it was done.
bool splitTopTrichotomy(TreePostorderArrays &arrays, const ParsimonyData *pd);
