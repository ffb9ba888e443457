// Character-state reconstructions on a tree (unordered, ordered, irreversible, Dollo and
// stepmatrix characters): the sets of states each node takes in some most-parsimonious
// reconstruction (MPR-sets), one assignment of single states by accelerated or delayed
// transformation or by the least F value, and the parsimony branch lengths it gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataSet;
struct NodeStateSource;
struct Tree;

enum StateOptimization : int { kAccTran = 0, kDelTran = 1, kMinF = 2 };

// The reconstruction of one tree. States are masks over the data set's state indices (a
// stepmatrix column's over its columnSymbols).
struct TreeReconstruction {
  uint32_t slotCount = 0;
  uint32_t columnCount = 0;
  std::vector<uint32_t> column;     // per character: its column (its representative's), or UINT32_MAX
  std::vector<uint64_t> assigned;   // column x slot: internal nodes one state, tips their observed set
  std::vector<uint64_t> mprSets;    // column x slot (Dollo characters: the nodes' final sets)
  std::vector<double> columnLength; // per column: its unweighted length on the tree
  std::vector<double> columnWeight; // per column: the summed weight of its included characters
  std::vector<uint8_t> columnOrdered, columnTwoState;  // per column: ordered; binary class
  std::vector<uint64_t> columnStates;  // per column: the states its nodes may take (its masks' bits)
  std::vector<int32_t> parentSlot;  // per slot: the node above (the holder for the top), or -1
  std::vector<double> branchLength; // per slot: the weighted changes on the branch above the node
  std::vector<double> branchMinimum, branchMaximum;  // per slot: the least and most of them over the MPRs
  std::vector<uint32_t> internalSlots;  // the internal nodes, by node number
  // A rooted tree that does not hang from an included ancestor, but whose root pays the change
  // from the user-given one for some columns (directed and asymmetric stepmatrix ones): the
  // basal root node, holding the ancestor's states for those columns, and the top below it.
  // Only the lists and plots read this branch; -1 when there is none.
  int32_t ancestorSlot = -1, ancestorTopSlot = -1;
  // Per column of a stepmatrix character: the symbols its masks stand for (the data set's,
  // then those of its type's states that the data set has no symbol for), and the symbols
  // its states print with (the character's own, then the other states it was scored over);
  // empty for the other columns.
  std::vector<std::string> columnSymbols, displaySymbols;
};

// The symbols that the masks of character c in the reconstruction stand for (bit i: symbol i).
const char *getReconstructionSymbols(const DataSet *dataSet, const TreeReconstruction &rec, uint32_t c);
// A mask of character c's states in the reconstruction as the symbols its states print with
// (left in symbols): the character's state symbols, for a stepmatrix character followed by the
// further states of its type that its nodes may take (with the type's own symbols).
// The states of a character left out of the reconstruction (a constant one) at every internal
// node: those all its known cells share, over its state symbols; all when no cell is known.
uint64_t constantCharacterStates(const DataSet *dataSet, uint32_t c);

uint64_t getReconstructedDisplayStates(const DataSet *dataSet, const TreeReconstruction &rec, uint32_t c, uint64_t mask,
                                       std::string &symbols);
// The cost of a change between two states (bits of the reconstruction's masks) of character c.
double getReconstructedChangeCost(const DataSet *dataSet, const TreeReconstruction &rec, uint32_t c, uint32_t from,
                                  uint32_t to);

// The least cost of the changes from state `from` to all the states of a polymorphic cell of
// stepmatrix character c (both masks over symbols), as the taxon's cost vector counts them;
// -1 for other characters, or when no cost can be given.
double getPolymorphicCellCost(const DataSet *dataSet, uint32_t c, const char *symbols, uint64_t from, uint64_t cell);

// The cost of a change from one state set to another: 0 when they share a state, else the
// distance between their nearest states when ordered, else 1.
uint32_t stateSetChangeCost(uint64_t from, uint64_t to, bool ordered);

// Reconstructs every included character on the tree (every active taxon in it;
// multifurcations allowed) under the optimization opt. An unrooted tree hung from a tip
// takes that tip's states at its top; a rooted one chooses its root's states (irreversible
// and Dollo characters from the ancestral states: the user-given ancestor, or free under
// the standard ones). Under includeAnc with user-defined ancestral states a rooted tree
// hangs every class from the ancestor on its basal root node (the top's parent, holding
// the ancestor's states), as its length does; left out, the ancestor still shows on that node
// for the columns whose root pays the change from it. 0, or 1 after a reported error (data not
// prepared, taxa missing, directed characters on a tree hung from a tip).
// The single states and branch changes of irreversible, Dollo and stepmatrix characters come
// from the packed data's output kernels; Scalar computes them per character instead (the
// reference the kernels are tested against).
enum class ReconstructionPath { Kernels, Scalar };
int reconstructTreeStates(DataSet *dataSet, Tree *tree, int opt, TreeReconstruction &out,
                          ReconstructionPath path = ReconstructionPath::Kernels);

// Gives every branch of the tree its parsimony length under the pset optimization: the
// weighted changes of one reconstruction (and, as the branches' minimum and maximum changes,
// the least and most over all most-parsimonious reconstructions). Keeps the reconstruction as the one the matrix
// display and the ancestral-sequence writer show. 0, or 1 after a reported error.
int computeParsimonyBranchLengths(DataSet *dataSet, Tree *tree);

// reconstructTreeStates for the output of a tree the evaluation has rooted: under MINF an
// unrooted tree keeps the states of the kept reconstruction, made where the evaluation held
// it (at its busiest node, whose root states minimise the F value), rather than choosing
// root states again where it is rooted for output. 0, or 1 after a reported error.
int reconstructOutputStates(DataSet *dataSet, Tree *tree, int opt, TreeReconstruction &out);

// The state set of character c at a node slot of the kept reconstruction (its MPR-set with
// possible); 0 when none is kept or the character was not reconstructed.
uint64_t getReconstructedStateSet(uint32_t slot, uint32_t c, bool possible);
// Forgets the kept reconstruction.
void forgetReconstruction();

// The internal nodes and state sets of the kept reconstruction, as the matrix display shows
// them; null when none is kept or the data changed since.
const NodeStateSource *getKeptNodeStates(const DataSet *ds);
