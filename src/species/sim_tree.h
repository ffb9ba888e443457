// The flat rooted tree the simulation code walks: parent and child links, branch lengths and
// heights in plain arrays indexed by node, with a preorder list. True trees, species trees and
// gene trees are converted to it from the program's Tree and back, so the kernels never touch
// the Tree's linked nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Tree;

struct SimTree {
  std::vector<int32_t> parent;       // -1 at the root
  std::vector<int32_t> firstChild;   // -1 at a tip
  std::vector<int32_t> nextSibling;  // -1 for the last child
  std::vector<double> length;        // branch above the node
  std::vector<double> height;        // age above the tips (computeSimTreeHeights)
  std::vector<int32_t> taxon;        // a tip's taxon index; -1 for internal nodes
  std::vector<int32_t> slot;         // the node's slot in the Tree it came from, or -1
  std::vector<uint32_t> preorder;    // the root first, parents before children
  uint32_t root = 0;
  uint32_t tipCount = 0;

  uint32_t size() const { return static_cast<uint32_t>(parent.size()); }
  bool isTip(uint32_t node) const { return firstChild[node] < 0; }
};

// A tree of nodeCount unlinked nodes, all lengths 0.
void resetSimTree(SimTree &tree, uint32_t nodeCount);
// Hangs child below parent (as the last child).
void linkSimChild(SimTree &tree, uint32_t parent, uint32_t child);
// Recomputes the preorder list from the root.
void buildSimPreorder(SimTree &tree);
// Heights from the lengths, tips at height 0 when the tree is ultrametric; an internal node
// takes the height implied by its first child.
void computeSimTreeHeights(SimTree &tree);
// The rooted tree below the Tree's root holder; unrooted trees hang from the holder tip. Branch
// lengths are the nodes' lengths (kUnsetBranchLength kept as it is).
SimTree simTreeFromTree(const Tree *tree);
// Builds the topology and lengths into tree (made for at least the tips' taxa), rooted.
void buildTreeFromSimTree(const SimTree &simTree, Tree *tree);
// Newick text with taxon numbers from 1 and lengths at 10 significant digits.
std::string simTreeNewick(const SimTree &tree);
// The numbers under which a tree's nodes are shown: a tip its taxon number from 1, internal
// nodes after the highest taxon in preorder (the numbers of the branch tables and diagrams).
std::vector<uint32_t> simTreeDisplayNumbers(const SimTree &tree);
// A node's children in order.
std::vector<uint32_t> simChildren(const SimTree &tree, uint32_t node);

// Tip sets of the groups of a tree as sorted taxon lists: rooted, every internal node below
// the root; unrooted, every internal branch as the side without taxon `pivot` (the root's
// children of a bifurcating root count once). Lists are sorted for comparison.
std::vector<std::vector<uint32_t>> rootedClusters(const SimTree &tree);
std::vector<std::vector<uint32_t>> unrootedSplits(const SimTree &tree, uint32_t taxonCount, uint32_t pivot);
// The groups of the tree pruned to `taxa` (sorted): each node's taxa among them, kept when
// they form a group of the pruned tree (rooted: 2 or more and not all; unrooted: 2 or more on
// each side, as the side without the first of `taxa`), sorted and without repeats.
std::vector<std::vector<uint32_t>> groupsAmongTaxa(const SimTree &tree, const std::vector<uint32_t> &taxa, bool rooted);
// The sorted taxa of the tree's tips.
std::vector<uint32_t> taxaOfTree(const SimTree &tree);
// Each node's sorted taxa, indexed by node.
std::vector<std::vector<uint32_t>> taxaBelow(const SimTree &tree);
