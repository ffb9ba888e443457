// The tree object: a fixed array of 2n+1 nodes (the basal root node, one tip per taxon, the
// internal nodes) linked by first child, next sibling and parent, with its traversal lists,
// descendant-taxa sets, taxa-present set and validity flags; and the program's working tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "core/bit_set.h"
#include "trees/likelihood_node_records.h"

struct DataSet;
struct Set;
struct StringList;

// One node's packed parsimony state sets as the parsimony code lays them out: the units of
// all classes and the length of one part. The tree owns three per slot and the parsimony
// code points them into its own blocks.
struct StateSetView {
  void *units;
  uint32_t partLength;
};

enum StateSetKind : uint32_t { kPreliminarySet = 0, kUpperSet = 1, kFinalSet = 2 };

// Branch length given to a branch that a tree description did not give a length.
constexpr double kUnsetBranchLength = -1234567.0;

// What the subsystems above hang on a node. Each subsystem's data is one record of plain
// values and pointers to its own forward-declared types, laid out in a small header of this
// folder (trees/<subsystem>_node_records.h), so that the node holds it inline, nothing is
// allocated for it, and this layer includes nothing above it; the subsystem reaches its
// record only through typed accessors in its own folder (likelihood/likelihood_node_data.h).
// Values of the branch above the node go in a branch record in the branch part (they move
// with the branch on rerooting and copyTree copies them); the rest go in the node part, which
// stays with the slot (copyTree leaves it, snapshots and whole-node copies carry it). The
// quartet and simulation records are added the same way, e.g.
//   #include "trees/simulation_node_records.h"  // struct SimulationNodeData {...};
//   SimulationNodeData simulation;               // in the node part
// Records stay trivially copyable: the tree code copies nodes and branch records as bytes.
struct TreeNode {
  // The branch record: everything up to firstChild describes the branch above the node and
  // moves with that branch when the tree is rerooted.
  int32_t scratchKey;      // sort key; tip-pair count left by findBusiestNode
  int32_t depth;           // computeNodeDepths
  uint32_t branchFlags;    // swapping and directed-pass flags
  double length;           // branch length
  double minChanges;       // criterion values of the branch (parsimony: min/max changes)
  double maxChanges;
  LikelihoodBranchData likelihoodBranch;
  double savedLength;      // saveBranchLengths
  float support;           // node value shown on the branch

  TreeNode *firstChild;
  TreeNode *nextSibling;
  TreeNode *parent;
  TreeNode *next;          // next in preorder
  TreeNode *prevOrPost;    // previous in preorder (lists of kind 0) or next in postorder (kind 1)
  LikelihoodNodeData likelihood;
  StateSetView *stateSets[3];
  Bits *taxa;              // descendant-taxa set (null in trees made without sets)
  TreeNode *spareLink;     // the list of unused nodes while polytomies are resolved
  double height;
  int32_t number;
};
static_assert(std::is_trivially_copyable_v<TreeNode> && std::is_standard_layout_v<TreeNode>,
              "nodes are copied and their branch records located as bytes");

// Tree flag bits.
enum TreeFlag : uint32_t {
  kTreeNeedsInit = 0x001,
  kTreeRooted = 0x002,
  kTreeResolved = 0x004,
  kTreeSwapReady = 0x008,
  kTreeListsValid = 0x010,
  kTreePostorderLists = 0x020,
  kTreeSetsValid = 0x040,
  kTreeTaxaPresentValid = 0x080,
  kTreeLikelihoodValid = 0x100,
  kTreeSpecies = 0x200,
};

struct Tree {
  TreeNode *nodes;           // 2n+1 slots; slot 0 is the basal root node
  TreeNode *root;            // the root holder
  TreeNode *preorderHead;
  TreeNode *bottomUpHead;    // kind 0: last node of the preorder list; kind 1: first in postorder
  TreeNode *preorderTail;
  TreeNode *postorderTail;
  TreeNode *tips;            // slot 1
  TreeNode *markedNode;
  TreeNode *rootBranch[2];   // where rooting for output places the root of an unrooted tree
  TreeNode *lastSlot;        // slot 2n, never used by a decoded tree
  const StringList *taxonNames;  // not owned; null: the active data set's names
  Bits *setWords;            // one block holding every slot's descendant set
  StateSetView *displacedBasalHandle;
  StateSetView *stateSetRecords;  // three per slot
  Set *taxaPresent;
  Bits *scratchBits;
  uint32_t capacity;         // the n the tree was made for
  uint32_t tipCount;
  uint32_t displayTaxa;      // n plus the extra taxa given at creation
  uint32_t slotCount;
  uint32_t ntax;
  uint32_t wordsPerSet;
  int32_t treeNumber;
  uint32_t flags;
};

// ---- creation, release, copies ----
Tree *newTree(uint32_t ntax, uint32_t extraTaxa, bool withSets);
Tree *newTreeForDataSet(bool withSets);
// The body of newTree on a record the caller owns; 1 when memory runs out (nothing kept).
int initTree(Tree *tree, uint32_t ntax, uint32_t displayTaxa, bool withSets);
void resetTree(Tree *tree, uint32_t ntax);
// resetTree for a tree rebuilt over and over on a few nodes (the small trees of quartet
// puzzling): only the count given nodes and the tips' sort keys (which scorers set on every
// tip) are reset, every other node being still as resetTree left it. The tree must have been
// reset once with the same taxon count.
void resetTreeNodes(Tree *tree, uint32_t ntax, TreeNode *const *nodes, uint32_t count);
// After a tree was linked node by node under holder: its root, tip count and flags (rooted as
// asked; resolved when all ntax taxa are in it), its traversal and, with sets, descendant sets.
void finishLinkedTree(Tree *tree, TreeNode *holder, uint32_t tips, uint32_t ntax, bool rooted);
void releaseTreeStorage(Tree *tree, bool freeExtras);
Tree *freeTree(Tree *tree, bool freeExtras);
// A tree owned by a scope: freed with its extras when the scope ends.
struct TreeDeleter {
  void operator()(Tree *tree) const { freeTree(tree, true); }
};
using OwnedTree = std::unique_ptr<Tree, TreeDeleter>;
void copyTree(const Tree *source, Tree *destination);
// A raw copy whose links still point into the source's nodes; copying it back restores the
// source. A null destination makes a tree of the source's capacity without sets.
Tree *snapshotTree(const Tree *source, Tree *destination);

// The working tree of the active data set's taxa (made on first use, remade when the
// active taxa change); null without taxa.
Tree *getWorkingTree();
void setWorkingTree(Tree *tree, const DataSet *dataSet);
// Frees the working tree (with the taxa it was made for).
void releaseWorkingTree();
void setTreeTaxonNames(Tree *tree, const StringList *names);
const StringList *getTreeTaxonNames(const Tree *tree);

// ---- traversal ----
// Kind 0: preorder with reverse-preorder back links; kind 1: preorder and true postorder.
void buildTraversal(Tree *tree, int postorderKind);
void ensureTraversal(Tree *tree, int postorderKind);
void ensureTraversalAnyKind(Tree *tree);
// The nodes below the root holder in postorder (children before parents, ending at the start
// node) into out, which must hold slotCount pointers; returns how many. The plain-array form
// that kernels walk.
uint32_t collectPostorder(Tree *tree, TreeNode **out);
// The same as slot indices.
uint32_t collectPostorderSlots(Tree *tree, uint32_t *out);
TreeNode *getStartNode(const Tree *tree);

// ---- derived sets ----
uint32_t computeDescendantSets(Tree *tree);
void unionChildSets(TreeNode *node, uint32_t words);
void addTipToAncestorSets(Tree *tree, TreeNode *tip);
void computeTaxaPresent(Tree *tree);
void updateTaxaPresent(Tree *tree);
bool treeTaxaDiffer(Tree *tree, const Set *set);
bool hasAllTaxa(Tree *tree);
int requireAllTaxa(Tree *tree, int treeNumber, const char *suffix);

// ---- queries ----
int32_t getNodeNumber(const TreeNode *node);
uint32_t getNodeDisplayNumber(const TreeNode *node, const Tree *tree);
uint32_t getMappedNodeDisplayNumber(const TreeNode *node, const Tree *tree, const uint32_t *tipMap);
const char *getNodeLabel(const TreeNode *node, const Tree *tree, const DataSet *dataSet, char *buffer,
                         size_t size);
// The name of a tip: from the tree's list, the active data set's, or its number as text.
std::string getNodeTaxonName(const Tree *tree, const TreeNode *node);
uint32_t maxTipNameLength(Tree *tree, uint32_t limit);
uint32_t countChildren(const TreeNode *node);
TreeNode *getPreviousSibling(const TreeNode *node);
uint32_t countNodes(Tree *tree);
uint32_t countTips(Tree *tree);
uint32_t countInternalNodes(Tree *tree);
uint32_t countInternalBranches(Tree *tree);
int checkFullyResolved(Tree *tree);
bool isTreeFullyResolved(const Tree *tree);
bool isSpeciesTree(const Tree *tree);
TreeNode *getDescriptionStartNode(const Tree *tree);
TreeNode *getParentAcrossRootBranch(const Tree *tree, const TreeNode *node, bool *baseIsBifurcation);
TreeNode *findCommonAncestor(Tree *tree, uint32_t tipIndex, uint32_t taxon);
TreeNode *findNodeWithSet(const Bits *bits, Tree *tree);
TreeNode *findSmallestCladeContaining(Tree *tree, const Bits *bits);
TreeNode *findSmallestCladeOfSet(Tree *tree, const Set *set);
// Needs valid descendant sets.
double tipPathLength(Tree *tree, uint32_t tipA, uint32_t tipB);
TreeNode *findBusiestNode(Tree *tree);
uint32_t renumberInternalNodes(Tree *tree);
// The same numbering from a given first number (the taxon count of the buffer that stores it).
uint32_t renumberInternalNodesFrom(Tree *tree, uint32_t firstNumber);
// The next node of a preorder walk of the subtree of top, or null after its last node.
TreeNode *nextInSubtree(TreeNode *node, const TreeNode *top);
void clearAllBranchValues(Tree *tree);
void markTreeTopologyChanged(Tree *tree);
void markTreeTaxaChanged(Tree *tree);

// ---- parsimony state-set handles ----
// Points every slot's handles at its own records and, with blocks, each record at the slot's
// block (slot k at blocks[kind] + k x blockBytes) with the given part length.
void bindNodeStateSets(Tree *tree, void *const blocks[3], uint64_t blockBytes, uint32_t partLength);
// Rebinds the records and redoes the basal exchange: the root holder's only child scores its
// branch with the root holder's preliminary record as its upper record.
void rebindBasalStateSets(Tree *tree);
void exchangeBasalStateSets(Tree *tree);

// The slot index of a node.
inline uint32_t slotOf(const Tree *tree, const TreeNode *node) {
  return static_cast<uint32_t>(node - tree->nodes);
}
// Copies the branch record (everything before the links) of one node to another.
void copyBranchRecord(TreeNode *destination, const TreeNode *source);
