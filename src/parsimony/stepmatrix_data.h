// Characters of stepmatrix user types prepared for the Sankoff kernels: the states each
// character is scored over, its cost table, the taxa's cost vectors, its informativeness
// (the best star tree against its minimum possible length), and its whole-tree length.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/sankoff_kernels.h"

struct DataSet;
struct ParsimonyData;
struct ScorerChain;
struct UserType;

// The characters of one representation and one symmetry, on records of their own: their
// set (its layout starting at entry 0 of a record), the taxa's records and the internal
// nodes' records of the last whole-tree length. first: the place of its first character in
// the representation's lists (characters, weights, root states).
template <class Cost> struct StepmatrixPart {
  SankoffSet<Cost> set;
  std::vector<SankoffCharacter> layout;
  FitchBuffer tips;      // taxonCount records
  FitchBuffer internal;  // grown as trees need
  uint32_t first = 0;
  size_t bytes() const { return set.entries * sizeof(Cost); }
};

// The stepmatrix characters of the parsimony data, in two representations.
struct StepmatrixBlock {
  // Per character of the data set: its states as indices into its user type's states
  // (representatives and their duplicates), and, for representatives, its place: the
  // representation (0 none, 1 16-bit, 2 float) and its index there.
  std::vector<std::vector<uint8_t>> states;
  std::vector<uint8_t> form;
  std::vector<uint32_t> index;
  std::vector<float> asymmetricTipLength;  // per character: the tips' least costs (asymmetric)
  // Per character of each representation: the states its root may take (the ancestor's, or
  // all when it is missing) for asymmetric characters; 0 for symmetric ones (no root cost).
  std::vector<uint64_t> shortRootStates, floatRootStates;
  // The same for symmetric characters under an included ancestor, which only the root of a
  // rooted tree joins (0: no root cost, as for a missing ancestral state).
  std::vector<uint64_t> shortAncestorStates, floatAncestorStates;
  // Per character, set with the minimum lengths: some ambiguous cell meets none of the states
  // seen alone, so the minimum is not known and the character has no fit measures.
  std::vector<uint8_t> openMinimum;
  // Per representation: the characters (numbers), their layout, costs and weights; the
  // symmetric characters first, then the asymmetric ones (see the parts below).
  std::vector<uint32_t> shortChars, floatChars;
  std::vector<SankoffCharacter> shortLayout, floatLayout;
  std::vector<int16_t> shortCosts;
  std::vector<float> floatCosts;
  std::vector<int64_t> shortWeights, floatWeights;
  std::vector<double> shortRealWeights, floatRealWeights;
  SankoffShortSet shortSet;
  SankoffFloatSet floatSet;
  FitchBuffer shortTips, floatTips;  // taxonCount vectors each
  // The two symmetries of each representation as records of their own: the symmetric
  // characters are the scorer chain's stepmatrix classes (any rooting); the asymmetric ones
  // are directed, scored on rooted trees beside the irreversible and Dollo characters.
  StepmatrixPart<int16_t> shortSymmetric, shortAsymmetric;
  StepmatrixPart<float> floatSymmetric, floatAsymmetric;
  double asymmetricOffset = 0;  // weighted sum of asymmetricTipLength over included characters
  bool present = false;
  bool decimalCosts = false;
  bool infinitePolymorphicLength = false;  // some polymorphic cost is a bound only
};

// The least cost of a tree of the user type's table that joins the given states (bits in
// the type's state order), intermediate states taken from candidates; bound when no tree
// costs less. Infinity (1e37) when the states cannot be joined.
double minimumSteinerCost(const UserType *type, uint64_t states, uint64_t candidates, double bound);

// The least cost of connecting state i to every state of a polymorphic cell, all in the
// type's state order, intermediate states taken from charStates; bound is set when the
// cost is a lower bound only (three or more states of an asymmetric type).
double polymorphismCost(const UserType *type, uint32_t i, uint64_t cell, uint64_t charStates, bool &bound);

// The states, layouts and informativeness of every stepmatrix character (after the
// preliminary phase placed the others). 0, or 1 after a reported error.
int prepareStepmatrixData(DataSet *dataSet, ParsimonyData *pd);
// The taxa's cost vectors (packing phase). 0, or 1 after a reported error.
int packStepmatrixTips(DataSet *dataSet, ParsimonyData *pd);
// The representations' weights (final phase); scale as the Fitch weights.
void buildStepmatrixWeights(DataSet *dataSet, ParsimonyData *pd, bool real, int64_t scale);
// The stepmatrix characters' length on a postorder tree (rooted at its last node): the
// symmetric characters through the stepmatrix records of the chain (the root joined to an
// included ancestor's states when the tree is rooted), then the asymmetric ones on records
// of their own with the kernels given, their root below the states allowed there. The
// unweighted steps of each representative go to (*charSteps)[c] when given. 1 after a
// 16-bit overflow, else 0 (an impossible tree leaves the length at 1e37 or more).
int addStepmatrixTreeLength(ParsimonyData *pd, const ScorerChain &chain, const SankoffKernels &kernels,
                            const FitchTree &tree, FitchLength &length, std::vector<double> *charSteps);
// Whether some asymmetric stepmatrix character is scored (a directed character).
bool hasAsymmetricStepmatrixChars(const ParsimonyData *pd);
// The taxa's records of a stepmatrix record class of the chain (one of the symmetric parts'
// sets), taxon t at t x the class's record bytes; null for another class.
const uint8_t *stepmatrixRecordTips(const ParsimonyData *pd, const SankoffRecordClass &records);
// The cost of changing from state i to state j of character c (in its own states).
double getStepmatrixCost(const DataSet *dataSet, const ParsimonyData *pd, uint32_t c, uint32_t i, uint32_t j);
// The minimum possible length of a stepmatrix representative; -1 when a cell cannot meet
// the states seen alone (no fit index).
double stepmatrixMinimumLength(const DataSet *dataSet, const ParsimonyData *pd, uint32_t c);
// The same with the ancestor's state among the cells, or not.
double stepmatrixMinimumLength(const DataSet *dataSet, const ParsimonyData *pd, uint32_t c, bool withAncestor);

// Whether the steps within the polymorphic terminals of some character are a lower bound
// only (an asymmetric type with three or more states in a cell): lengths then print with "+".
bool hasInfinitePolymorphicLengths(const DataSet *dataSet);
// Whether character c is such a character (its within-terminal length was not computed).
bool isPolymorphicLengthInfinite(const DataSet *dataSet, uint32_t c);

