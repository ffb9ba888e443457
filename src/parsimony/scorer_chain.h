// The scorer chain: one record of kernels per character class (the binary planes and the
// unordered multistate fields of the node vectors, then the 16-bit and the float symmetric
// stepmatrix characters on node records of their own), linked in the order the classes are
// scored. Tree lengths, the full passes, stepwise addition, swapping and branch-and-bound
// combine and count node sets through it.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/kernels/sankoff_kernels.h"

struct DataSet;

// The kernels of one class and its place in the chain. A class of the node vectors has
// slots; a class on records of its own (onRecords) has recordSlots over its records.
// The fields the walks over node vectors read come first, in one cache line.
struct ParsimonyClassMethods {
  FitchClassKernels slots{};
  uint32_t unitCount = 0;  // the class's 128-bit units; its characters for a record class
  uint32_t enabled = 0;    // 1 for every record in the chain
  const ParsimonyClassMethods *next = nullptr;
  bool onRecords = false;
  SankoffClassKernels recordSlots{};
  SankoffRecordClass records{};
};

// The chain of a layout: the records of the classes that have units or characters, first to
// last, the record classes after the vector classes. A copy links its own records.
struct ScorerChain {
  static constexpr int kClassCount = 4;  // binary, unordered multistate, 16-bit and float symmetric stepmatrix
  ParsimonyClassMethods records[kClassCount];
  const ParsimonyClassMethods *first = nullptr;
  // The first record class: where the walks over node vectors end (null when there is none).
  const ParsimonyClassMethods *firstOnRecords = nullptr;

  ScorerChain() = default;
  ScorerChain(const ScorerChain &other) { *this = other; }
  ScorerChain &operator=(const ScorerChain &other);
};

// Fills and links the records for the layout with the class kernels of the given instruction
// set: the binary class when it has units, then the multistate class when it has units. With
// the branch-and-bound kernels on and the layout's binary units holding patterns of the
// branch-and-bound class (layout.bandb), the binary record counts the patterns with the
// class's connection, downpass and update kernels (which also keep each view's sets of the
// patterns changed once and twice); the other binary slots stay the binary kernels.
// Per-character scoring needs the binary kernels' change masks: its callers leave them off.
void buildScorerChain(ScorerChain &chain, const FitchLayout &layout, const FitchKernels &kernels,
                      bool bandbKernels = false);
// The same, then the stepmatrix classes of the given sets (either may be null) that have
// characters, with the Sankoff kernels given.
void buildScorerChain(ScorerChain &chain, const FitchLayout &layout, const FitchKernels &kernels,
                      const SankoffShortSet *shortSet, const SankoffFloatSet *floatSet, const SankoffKernels &sankoff);
// The same for the prepared parsimony data of the data set (its own chain), with the kernels
// the processor runs best. Nothing without prepared data.
void buildScorerChain(DataSet *dataSet);

// The walks over node vectors below visit the vector classes only; the record classes have
// walks of their own, at the end.

// Steps of joining a and b by one branch, class by class, added to length; 1 as soon as the
// bound is exceeded (the classes after it are not counted), else 0. With changes, the change
// masks of every class (the layout of FitchKernels::connect). With stepSets, the patterns
// that change when the branch-and-bound kernels are on (see bandb_class.h).
inline int addConnectionLength(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a, const uint8_t *b,
                               FitchLength &length, const FitchBound &bound, uint8_t *changes = nullptr,
                               uint64_t *stepSets = nullptr) {
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled && m->slots.connectionSteps(layout, a, b, length, bound, changes, stepSets)) return 1;
  return 0;
}
// The connection length of a and b with no bound.
double connectionLength(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a, const uint8_t *b);

// The constraint state a search carries on the nodes beside the character classes, handed
// in by the search while a constraint is enforced: combine puts the combination of the
// children's records into record dest and returns 1 when it may still satisfy the constraint.
struct ChainConstraintStep {
  int (*combine)(void *context, const uint32_t *children, uint32_t count, uint32_t dest) = nullptr;
  void *context = nullptr;
  const uint32_t *children = nullptr;
  uint32_t count = 0, dest = 0;
};

struct CharacterScoring;
void adjustCharacterLengths(const CharacterScoring &scoring, const uint8_t *changes, int32_t *partial, int sign);
// The per-character lengths of a tree scored by threshold parsimony or implied weights, which
// a downpass counting steps adds its changes to.
struct ChainCharacterLengths {
  const CharacterScoring *scoring = nullptr;
  int32_t *partial = nullptr;
};

// The Fitch set of a node from two children into dest; with length, every class's steps are
// added to it (and, with changes, left there as change masks, which are also added to the
// per-character lengths when given). Then, with a constraint step, the node's constraint
// record, whose result is returned (1 without one).
inline int downpassAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a,
                              const uint8_t *b, uint8_t *dest, FitchLength *length, uint8_t *changes = nullptr,
                              const ChainConstraintStep *constraint = nullptr,
                              const ChainCharacterLengths *characters = nullptr) {
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next) {
    if (!m->enabled) continue;
    if (length)
      m->slots.downpass(layout, a, b, dest, *length, changes);
    else
      m->slots.downpassOnly(layout, a, b, dest);
  }
  if (characters && length && changes) adjustCharacterLengths(*characters->scoring, changes, characters->partial, 1);
  if (constraint)
    return constraint->combine(constraint->context, constraint->children, constraint->count, constraint->dest);
  return 1;
}

// The set of a node from count children (two or more) into dest, every class's steps of
// every child added to length; with onChanges, each child's change masks of all classes are
// handed to it in turn. The steps are added child by child, and within a child class by class.
// Then, with a constraint step, the node's constraint record, whose result is returned (1
// without one).
int multifurcationAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *const *children,
                             uint32_t count, uint8_t *dest, FitchLength &length,
                             FitchChangesVisitor onChanges = nullptr, void *context = nullptr,
                             const ChainConstraintStep *constraint = nullptr);
// A node's final set from all of its neighbours' sets (children and the set above it), no
// length counted.
void recomputeFinalFromChildren(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *const *neighbours,
                                uint32_t count, uint8_t *final);

// The path update of every class on the strides flagged in strideMask (binary strides first,
// then multistate strides): dest = Fitch(a, b); an unchanged stride loses its flag, a changed
// one also gets final = Fitch(dest, other). 1 when some stride of some class changed.
int updateAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a, const uint8_t *b,
                     uint8_t *dest, const uint8_t *other, uint8_t *final, uint64_t *strideMask);

// Steps of moving subtree n one branch away (see FitchKernels::neighbourMove), class by class
// in chain order; 1 as soon as the bound is exceeded, else 0.
int neighbourMoveAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *n, const uint8_t *s,
                            const uint8_t *g, const uint8_t *u, FitchLength &length, const FitchBound &bound);

// The whole-tree length of a postorder tree (multifurcations allowed) through the chain:
// every internal node's preliminary set goes to internal. 1 as soon as the bound is
// exceeded, else 0.
int chainTreeLength(const ScorerChain &chain, const FitchLayout &layout, const FitchTree &tree, const uint8_t *tips,
                    uint8_t *internal, FitchLength &length, const FitchBound &bound);

// The part of a record class (one with onRecords) in the whole-tree length of a postorder
// tree (multifurcations allowed): its tip records (taxon t at t) and internal records (node
// tipCount + i at i) of record.records.bytes() each; every internal node's record goes to
// internal, its least costs times the weights to length and unweighted to charSteps (per
// character of the class) when given. 1 after a 16-bit overflow, else 0; a node that no
// state can produce makes the length 1e37.
int chainRecordTreeLength(const ParsimonyClassMethods &record, const FitchTree &tree, const uint8_t *tips,
                          uint8_t *internal, FitchLength &length, double *charSteps);

// ---- Per-character scoring (threshold parsimony and implied weights)
// A step's cost under these criteria depends on the character's other steps, so the search
// keeps each representative's Fitch steps on the tree (partial lengths) and scores a join
// from them and the join's change masks.

struct ParsimonyData;

// What the per-character scoring of the prepared data needs, made once per search: which
// representative owns each bit of a change mask, the summed weight and least length of the
// characters each stands for, and scratch for one scoring. Not shared between threads.
struct CharacterScoring {
  const DataSet *dataSet = nullptr;
  const ParsimonyData *pd = nullptr;
  bool threshold = false;  // threshold parsimony; else implied weights
  double scale = 1;        // of the summed terms (criterionScoreScale)
  std::vector<uint32_t> bitOwner;         // per change-mask bit: representative, or UINT32_MAX
  std::vector<uint32_t> maskWords;        // the 64-bit words of a mask that hold some owned bit
  std::vector<double> stepCost;           // by representative: the cost of one step
  std::vector<float> within;              // by representative: steps within polymorphic taxa (1e37 none)
  // By representative: the summed criterion weights of its characters and their least length
  // (identical columns share it), for rescoring the characters a join changes at once.
  std::vector<double> repWeight;
  std::vector<int64_t> repMinimum;
  // The unit terms (criterionUnitTerm) of each representative that counts at 0..kTermSteps-1
  // steps, kTermSteps from kTermSteps x termSlot[r] on; more steps are scored as they come.
  static constexpr uint32_t kTermSteps = 32;
  std::vector<uint32_t> termSlot;
  std::vector<uint8_t> multiBit;          // by representative: it owns more than one bit (ordered)
  std::vector<double> unitTerms;
  std::vector<int32_t> pending;           // scratch: steps of one join by representative
  std::vector<uint32_t> touched;          // scratch: the representatives with pending steps
};

// Fills the scoring for the prepared data of the data set under the current pset criterion
// (threshold when threshold is set, else implied weights); false without prepared data.
bool buildCharacterScoring(const DataSet *dataSet, CharacterScoring &scoring);
// adjustCharacterLengths (declared above) adds (sign 1) or subtracts (sign -1) each
// representative's steps in a change mask (the layout of FitchKernels::connect) to partial
// (one entry per character, by representative).
// The sum of the criterion's terms over every character of the partial lengths, unscaled.
double characterTermSum(const CharacterScoring &scoring, const int32_t *partial);
// The change of the unscaled term sum when each representative's steps in the change mask are
// added to (sign 1) or taken from (sign -1) the partial lengths. With sign 1 the sum may stop
// once it exceeds limit (every term grows with the steps): the value returned is then above
// limit but not the whole change.
double characterTermChange(CharacterScoring &scoring, const int32_t *partial, const uint8_t *changes, int sign,
                           double limit = 1e300);
// The score of the tree whose partial lengths are partial plus the steps of the change mask,
// given termSum = characterTermSum(partial): only the characters the mask changes are rescored.
// Once the score is sure to exceed bound, some value above bound.
double scoreCharacterChanges(CharacterScoring &scoring, const int32_t *partial, double termSum,
                             const uint8_t *changes, double bound = 1e300);
// Marks in changes (layout.nodeBytes(), the layout of FitchKernels::connect) the characters
// whose sets in a and b are disjoint, every vector class of the chain. With scoring and
// partial lengths, returns the criterion score of the tree they join (termSum and bound as
// above); otherwise 0.
double scoreConnectionByCharacter(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a,
                                  const uint8_t *b, uint8_t *changes, CharacterScoring *scoring = nullptr,
                                  const int32_t *partial = nullptr, double termSum = 0, double bound = 1e300);

// ---- node blocks: every class of the chain on one block per node ----
// A node block holds the node vector of the vector classes (layout.nodeBytes()), then the
// record of every record class of the chain at its offset; the walks below combine whole
// blocks, the vector classes first, then the record classes in chain order. The record
// classes here are the symmetric stepmatrix classes, whose least costs do not depend on
// where the tree is rooted.
struct ChainNodeBlock {
  size_t recordOffset[ScorerChain::kClassCount] = {};  // by the record's place in chain.records
  size_t bytes = 0;                                    // of one block, a multiple of kFitchAlignment
};
ChainNodeBlock planChainNodeBlock(const ScorerChain &chain, const FitchLayout &layout);

// dest = the blocks of a node with children a and b, every class's least costs added to
// length when given. A 16-bit overflow or a node no state can produce makes the length 1e37.
// Then, with a constraint step, the node's constraint record, whose result is returned (1
// without one).
int downpassNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                       const uint8_t *a, const uint8_t *b, uint8_t *dest, FitchLength *length,
                       const ChainConstraintStep *constraint = nullptr);
// The same for count children (two or more).
void multifurcationNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                              const uint8_t *const *children, uint32_t count, uint8_t *dest, FitchLength &length);
// The steps of joining blocks a and b by one branch, every class, added to length; 1 as
// soon as the bound is exceeded, else 0 (an impossible join makes the length 1e37). Under
// integer weights the bound is held in whole scaled steps: float stepmatrix costs less
// than one step above it are left for the caller to test.
int addNodeBlockConnectionLength(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                                 const uint8_t *a, const uint8_t *b, FitchLength &length, const FitchBound &bound);
// The record of record class record (one of chain.records) in a node block.
inline const uint8_t *chainRecordOf(const ScorerChain &chain, const ChainNodeBlock &block,
                                    const ParsimonyClassMethods &record, const uint8_t *nodeBlock) {
  return nodeBlock + block.recordOffset[&record - chain.records];
}

// The flags of the path update over node blocks: the vector classes' strides (the mask of
// updateAllClasses), then per record class one bit per character (64 a word).
struct ChainUpdateMasks {
  std::vector<uint64_t> strides;
  std::vector<uint64_t> records[ScorerChain::kClassCount];
};
// Every stride and every character of every class flagged.
void flagAllChainUnits(const ScorerChain &chain, const FitchLayout &layout, ChainUpdateMasks &masks);
// The path update of every class (slot 2): dest = the node of a and b where flagged; an
// unchanged stride or character loses its flag, a changed one also gets final =
// combine(dest, other). 1 when anything changed.
int updateNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                     const uint8_t *a, const uint8_t *b, uint8_t *dest, const uint8_t *other, uint8_t *final,
                     ChainUpdateMasks &masks);
// Steps of moving subtree n one branch away, every class (slot 4): s its sibling, g the
// upper block of its grandparent, u its parent's sibling; scratch holds two blocks whose
// record entries beyond the characters' states are infinite. 1 as soon as the bound is
// exceeded, else 0.
int neighbourMoveNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                            const uint8_t *n, const uint8_t *s, const uint8_t *g, const uint8_t *u, uint8_t *scratch,
                            FitchLength &length, const FitchBound &bound);
// The record part of the block of a tip standing for the ancestor (the prepared data's
// symmetric stepmatrix classes in the chain): every character's states of an included
// ancestor at no cost, or all of its states when the ancestor has none (it then adds no cost
// wherever it joins). Entries beyond the states are infinite.
void makeChainAncestorRecords(const ParsimonyData *pd, const ScorerChain &chain, const ChainNodeBlock &block,
                              uint8_t *ancestorBlock);
