// Sankoff kernels for characters with a table of state-change costs (stepmatrices), over
// plain arrays: every node keeps, per character and state, the least cost of its subtree
// given that state, relative to the least of them. Two representations: signed 16-bit
// integers (32767 impossible) with saturating sums, and 32-bit floats (1e37 impossible).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "parsimony/kernels/fitch_kernels.h"

constexpr int16_t kSankoffShortInfinity = 32767;
constexpr float kSankoffFloatInfinity = 1e37f;
// Vectors and cost rows are padded to these many entries (the widest vector path).
constexpr uint32_t kSankoffShortPad = 16;
constexpr uint32_t kSankoffFloatPad = 8;

// One character of a representation.
struct SankoffCharacter {
  uint32_t vector = 0;  // first entry of its vector in a node's area
  uint32_t costs = 0;   // first entry of its cost table: row i (child state) holds the costs
                        // of changing from every parent state j to i, padded like a vector
  uint8_t states = 0;   // n
  uint8_t padded = 0;   // n rounded up to the representation's pad
};

// The characters of one representation and their weights. A node's area holds `entries`
// values; entries beyond a character's states hold the infinity.
template <class Cost> struct SankoffSet {
  uint32_t count = 0;
  const SankoffCharacter *chars = nullptr;
  const Cost *costs = nullptr;
  const int64_t *weights = nullptr;     // scaled integer weights (the Fitch scale)
  const double *realWeights = nullptr;  // the weights themselves: float costs, or weightsReal
  bool weightsReal = false;
  size_t entries = 0;
};
using SankoffShortSet = SankoffSet<int16_t>;
using SankoffFloatSet = SankoffSet<float>;

// The zero-weight switch: while a search runs, characters of weight 0 take no part in the
// lengths of the node, root and connection kernels (not even an impossible subtree of
// theirs); outside a search they are scored like any other. Their vectors are still made.
// Read by the kernels for every character, so held where they can see it.
inline bool sankoffZeroWeightSkipOn = false;
inline void setSankoffZeroWeightSkip(bool on) { sankoffZeroWeightSkipOn = on; }
inline bool sankoffZeroWeightSkip() { return sankoffZeroWeightSkipOn; }
// Whether character c of the set is left out of lengths now.
template <class Cost> bool sankoffSkipsCharacter(const SankoffSet<Cost> &set, uint32_t c) {
  if (!sankoffZeroWeightSkip()) return false;
  if (std::is_same_v<Cost, int16_t> && !set.weightsReal) return set.weights && set.weights[c] == 0;
  return set.realWeights && set.realWeights[c] == 0;
}
// Turns the switch on for its lifetime (a search run), then back as it was.
class SankoffZeroWeightSkipHold {
 public:
  SankoffZeroWeightSkipHold() : was_(sankoffZeroWeightSkip()) { setSankoffZeroWeightSkip(true); }
  ~SankoffZeroWeightSkipHold() { setSankoffZeroWeightSkip(was_); }
  SankoffZeroWeightSkipHold(const SankoffZeroWeightSkipHold &) = delete;
  SankoffZeroWeightSkipHold &operator=(const SankoffZeroWeightSkipHold &) = delete;

 private:
  bool was_;
};

// One instruction set's kernels (areas need no particular alignment).
struct SankoffKernels {
  const char *name;
  // The vectors of a node from its children (two or more): for every parent state j, the
  // sum over the children of the least cost of a change from j to a child state plus the
  // child's entry; then normalised by its least value m, which is added times the weight to
  // the length (and unweighted to charSteps[i] when given). Returns 1 when a finite 16-bit
  // sum reached the infinity (an overflow), else 0.
  int (*shortNode)(const SankoffShortSet &set, const int16_t *const *children, uint32_t count, int16_t *dest,
                   FitchLength &length, double *charSteps);
  int (*floatNode)(const SankoffFloatSet &set, const float *const *children, uint32_t count, float *dest,
                   FitchLength &length, double *charSteps);
  // Character c alone of a node from two children's areas a and b into dest's: the least
  // value taken out goes to least. Returns 1 when no state can produce the subtree or a
  // 16-bit sum overflowed, else 0.
  int (*shortPair)(const SankoffShortSet &set, uint32_t c, const int16_t *a, const int16_t *b, int16_t *dest,
                   double &least);
  int (*floatPair)(const SankoffFloatSet &set, uint32_t c, const float *a, const float *b, float *dest, double &least);
};

const SankoffKernels &getSankoffKernels(FitchIsa isa);
const SankoffKernels &selectSankoffKernels();

// The least cost of reaching a node's vector from one of the allowed states (bits of
// allowed, in the character's state order): min over allowed j and states i of
// cost(j -> i) + v[i]. Infinity when none is finite.
double sankoffShortRootCost(const SankoffShortSet &set, uint32_t c, const int16_t *v, uint64_t allowed);
double sankoffFloatRootCost(const SankoffFloatSet &set, uint32_t c, const float *v, uint64_t allowed);
// Adds, for every character with allowed root states (rootStates[c] not 0), that least cost
// from the root's vectors times its weight; an impossible one makes the length 1e37. The
// unweighted costs go to charSteps when given.
void addSankoffShortRootCosts(const SankoffShortSet &set, const uint64_t *rootStates, const int16_t *root,
                              FitchLength &length, double *charSteps);
void addSankoffFloatRootCosts(const SankoffFloatSet &set, const uint64_t *rootStates, const float *root,
                              FitchLength &length, double *charSteps);

// Output time: the state each character takes at a node below its parent's assigned states
// (parentStates[c], bits in the character's states). For each parent state i and each state
// j the node may take (a tip: its states of relative cost 0; an internal node: any finite
// one), the total is v[j] + cost(i -> j); the least total wins, a tie going by opt: 0 (ACCTRAN)
// to the costlier change, 1 (DELTRAN) to the cheaper, 2 (MINF) to the first found. chosen[c]
// receives the state (0xFF when none is possible), and the chosen change's cost times the
// weight is added to length.
constexpr uint8_t kSankoffNoState = 0xFF;
void assignSankoffShortStates(const SankoffShortSet &set, const int16_t *v, const uint64_t *parentStates, bool tip,
                              int opt, uint8_t *chosen, FitchLength &length);
void assignSankoffFloatStates(const SankoffFloatSet &set, const float *v, const uint64_t *parentStates, bool tip,
                              int opt, uint8_t *chosen, FitchLength &length);
// The least and the most cost of a node's branch: for each parent state i (bits of
// parentStates[c]) the node's states of least total v[j] + cost(i -> j), as above, are
// collected into nodeStates[c] (bits), and the smallest and the largest change cost among
// them noted; the smallest over all parent states times the weight goes to minimum, the
// largest to maximum. A character with no state possible adds the infinity times the weight
// to minimum.
void addSankoffShortBranchRange(const SankoffShortSet &set, const int16_t *v, const uint64_t *parentStates, bool tip,
                                uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum);
void addSankoffFloatBranchRange(const SankoffFloatSet &set, const float *v, const uint64_t *parentStates, bool tip,
                                uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum);

// The stepmatrix class as a class of the scorer chain. It works on node records of its own,
// one per representation (a node's `entries` values of the 16-bit or the float set), beside
// the Fitch node vectors; exactly one of the two sets is given.
struct SankoffRecordClass {
  const SankoffShortSet *shortSet = nullptr;
  const SankoffFloatSet *floatSet = nullptr;
  const SankoffKernels *kernels = nullptr;
  // Bytes of one node record.
  size_t bytes() const {
    return shortSet ? shortSet->entries * sizeof(int16_t) : floatSet ? floatSet->entries * sizeof(float) : 0;
  }
  uint32_t count() const { return shortSet ? shortSet->count : floatSet ? floatSet->count : 0; }
};

// The chain slots of the class, in slot order. Records need no particular alignment.
struct SankoffClassKernels {
  // Slot 0: the cost of joining records a and b by one branch (per character, the least over
  // states j of the best change into a from j plus the best into b from j; 0 when both allow
  // a state at no cost), times the weights, added to length (unweighted to charSteps). 1 as
  // soon as the bound is exceeded; an impossible join or a 16-bit overflow makes the length
  // 1e37 and returns 0.
  int (*connectionLength)(const SankoffRecordClass &cls, const uint8_t *a, const uint8_t *b, FitchLength &length,
                          const FitchBound &bound, double *charSteps);
  // Slot 1: dest = the record of a node with children a and b, its least costs added to
  // length when given (and to charSteps). 1 after a 16-bit overflow, else 0; an impossible
  // node makes the length 1e37.
  int (*combine)(const SankoffRecordClass &cls, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                 FitchLength *length, double *charSteps);
  // Slot 2: for each character flagged in changed (bit c for character c, 64 a word): dest =
  // combine(a, b); an unchanged character loses its flag, a changed one also gets final =
  // combine(dest, other). 1 when some character changed.
  int (*updateChanged)(const SankoffRecordClass &cls, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                       const uint8_t *other, uint8_t *final, uint64_t *changed);
  // Slot 3: dest = the record of a node from count neighbours' records facing it (children's
  // preliminary records, the upper record above it), as slot 1 for any count of two or more.
  int (*combineNeighbours)(const SankoffRecordClass &cls, const uint8_t *const *neighbours, uint32_t count,
                           uint8_t *dest, FitchLength *length, double *charSteps);
  // Slot 4: the cost of moving subtree n one branch away: s (its sibling) and g (the upper
  // record of its grandparent) are combined into scratch1, u (its parent's sibling) and
  // scratch1 into scratch2, and n joined to scratch2 as slot 0.
  int (*neighbourMoveLength)(const SankoffRecordClass &cls, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                             const uint8_t *u, uint8_t *scratch1, uint8_t *scratch2, FitchLength &length,
                             const FitchBound &bound);
};
extern const SankoffClassKernels sankoffClassKernels;
