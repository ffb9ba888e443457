// Changes to the shape of a tree in place: starting trees, inserting and removing tips and
// subtrees, collapsing and pruning, rerooting, rooting and unrooting, random resolution of
// multifurcations, canonical child orders and the branch-length and height utilities.
// Nothing here allocates: new internal nodes are the tree's own spare slots.
#pragma once

#include <cstdint>

#include "core/bit_set.h"

struct DataSet;
struct RandomGenerator;
struct Set;
struct Tree;
struct TreeNode;

// ---- starting trees (a taxon count resets the tree first; 0 uses it as it is) ----
void makeTwoNodeTree(Tree *tree, TreeNode *holder, TreeNode *child);
TreeNode *makeThreeTaxonTree(Tree *tree, int32_t rootTaxon, uint32_t taxonA, uint32_t taxonB, uint32_t ntaxToReset);
TreeNode *makeFourTaxonTree(Tree *tree, int32_t rootTaxon, uint32_t taxonD, uint32_t taxonA, uint32_t taxonB,
                            uint32_t ntaxToReset);
// Every taxon of taxonSet (all when null) on the hub node of number hubNumber; unrooted
// trees hang from the first of them.
void makeStarTree(Tree *tree, uint32_t ntax, bool rooted, uint32_t hubNumber, const Set *taxonSet);
// The first internal slot not in use, or null.
TreeNode *findSpareNode(Tree *tree);

// ---- local surgery ----
// Makes child the last child of parent.
void appendChild(TreeNode *parent, TreeNode *child);
// Removes child from its parent's child list; the child's own links are left alone.
void unlinkChild(TreeNode *parent, TreeNode *child);
// replacement takes old's place (and next sibling) among parent's children.
void replaceChild(TreeNode *parent, TreeNode *old, TreeNode *replacement);
// The spare takes branchNode's place under parent, with first and second as its children.
void hangPairFromSpare(TreeNode *parent, TreeNode *branchNode, TreeNode *spare, TreeNode *first, TreeNode *second);
// The spare takes branchNode's place with the tip and branchNode as its children; the
// preorder lists (kind 0) stay valid.
void insertTipOnBranch(Tree *tree, TreeNode *tip, TreeNode *branchNode, TreeNode *spare);
// Undoes insertTipOnBranch: the tip must be the first of its parent's two children.
void removeTipFromBranch(Tree *tree, TreeNode *tip);
void detachSubtree(Tree *tree, TreeNode *node);
void joinSubtreeOnBranch(Tree *tree, TreeNode *subtree, TreeNode *branchNode, TreeNode *spare);
// Returns the parent it suppressed (now spare), or null.
TreeNode *pruneNode(TreeNode *node, bool mergeLengths);
void collapseBranch(Tree *tree, TreeNode *node);
void suppressUnaryNodes(Tree *tree);
// Prunes every tip whose membership in set (or bit in bits without a set) equals value.
void pruneTaxa(Tree *tree, const Set *set, const Bits *bits, bool value);
// taxonMap gives for each tip number the data-set taxon it stands for.
void pruneDeletedTaxa(Tree *tree, const Set *deletedSet, const uint32_t *taxonMap, bool renumber);

// ---- rooting ----
void rerootAtNode(Tree *tree, TreeNode *node, bool moveBranchData);
void insertRootAboveChild(Tree *tree, TreeNode *child, TreeNode *spare);
TreeNode *rootOnBranch(Tree *tree, TreeNode *node, TreeNode *spare, bool moveBranchData);
void hangFromBasalRoot(Tree *tree);
void hangFromFirstChildTip(Tree *tree);
// Returns the old root holder's child K, now the root holder; oldHolder gets the old one.
TreeNode *promoteRootChild(Tree *tree, TreeNode **oldHolder);
void dissolveBasalBifurcation(Tree *tree);
// Hangs the tree from a tip (the given one, or the first in slot order); returns the node
// freed by joining the basal bifurcation, or null.
TreeNode *unrootTree(Tree *tree, TreeNode *tip, bool mergeLengths);
void copyTreeUnrooted(const Tree *source, Tree *destination, uint32_t tipIndex);
// Re-hangs a pruned binary subtree on node's branch; returns its old base node unattached.
TreeNode *rerootPrunedSubtree(TreeNode *node, bool moveLengths, bool moveBranchInteger);

// ---- whole-tree utilities ----
void resolvePolytomiesRandomly(Tree *tree, RandomGenerator *rng);
// Orders: 0 lowest taxon, 1 smaller subtrees first, 2 larger first, 3 taxon names.
int32_t sortSubtrees(Tree *tree, int order, const DataSet *dataSet);
void setAllBranchLengths(Tree *tree, double length);
void saveBranchLengths(Tree *tree, double *array);
void restoreBranchLengths(Tree *tree, const double *array);
void computeNodeHeights(Tree *tree);
double scaleNodeHeights(Tree *tree, double factor);
double scaleBranchLengths(Tree *tree, double factor);
int32_t computeNodeDepths(Tree *tree);
