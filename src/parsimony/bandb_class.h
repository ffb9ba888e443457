// The two-state characters of a branch-and-bound search as distinct informative column
// patterns with summed weights and a matrix of pairwise incompatibilities (four-gamete
// test), the kernels that take the binary slots of the scorer chain while the search runs,
// and the lower bound that scores partial trees with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"

struct ParsimonyData;
struct ReducedParsimonyData;

// The patterns take the binary units of a node vector: pattern i is binary column i (plane 0:
// certainly 1, plane 1: possibly 1). A set of patterns (changed, steps, a row of the matrix)
// is the binary part of a change mask: pattern i's bit in plane 0, plane 1 empty.
struct BandbClass {
  bool built = false;        // the class took over the binary characters (false: real weights)
  uint32_t patternCount = 0;
  uint32_t units = 0;        // 128-bit units of a plane, a multiple of the stride
  uint32_t words = 0;        // 64-bit words of the binary part of a node vector (both planes)
  uint32_t planeWords = 0;   // the words of plane 0 that hold patterns: (patterns + 63) / 64
  uint32_t taxonCount = 0;
  std::vector<double> weights;         // per pattern, in sorted order: heavier first
  std::vector<uint64_t> tips;          // taxon t: the binary part of its node vector, words each
  std::vector<uint64_t> live;          // one bit per pattern
  // Row i (planeWords each, pattern j at bit j of the whole row): the later patterns
  // incompatible with i. The rows leave out plane 1, which would double them.
  std::vector<uint64_t> incompatible;
  // Weighted counting: the weight of a mask is the sum over these terms of
  // popcount(mask[word] & bits) x factor, in word order. Per word either one term per run of
  // equal weights or one per bit plane of the weights, whichever needs fewer popcounts (the
  // patterns are sorted by weight, so most words hold one run).
  struct WeightTerm {
    uint64_t bits;
    uint64_t factor;
    uint32_t word;
  };
  std::vector<WeightTerm> weightTerms;
  double constantLength = 0;  // the weight of the two-state columns set aside as uninformative
};

// The word of a set that holds pattern i's bit (bit i % 64 of it).
inline size_t bandbPatternWord(uint32_t i) { return size_t(i / 256) * 8 + (i % 256) / 64; }

// Builds the class of the packed data (data.bandbClass) from their binary characters. Columns
// constant among the taxa are left out, columns where one state occurs in a single taxon add
// their weight to the constant length; equal and complementary columns become one pattern.
// With weights that are not whole numbers the class is not built (built stays false). 0, or 1
// when memory runs out (the class is then released).
int buildBandbClass(ParsimonyData &data);
// Frees the class of the packed data (also freed with them).
void releaseBandbClass(ParsimonyData &data);

// The node vectors of a search over the patterns and the characters of others (reduced
// without their two-state columns): the patterns in the binary units (the layout points to
// the class, whose weights also fill the binary weight tables), then the others' multistate
// fields. The class must outlive out. false when memory runs out.
bool buildBandbNodeData(const BandbClass &cls, const ReducedParsimonyData &others, ReducedParsimonyData &out);

// The binary slots of the scorer chain while the branch-and-bound kernels are on (layout.bandb
// set). Beside its planes, each node vector holds the patterns that changed at least once (S)
// and at least twice (T) in the node's subtree (at layout.bandbSetOffset(), S in the words of
// plane 0 and T in those of plane 1 of each stride; empty for a tip).
// The connection: the steps of joining a and b by one branch, weighted and added to length; 1
// when the length then exceeds the bound. changes, when given, receives the changing patterns
// as the binary part of a change mask. stepSets, when given (layout.binaryUnits x 2 x 16
// bytes, laid out as the sets of a node vector), receives the sets of the tree once the join's
// steps are added: S = steps | S_b, T = (steps & S_b) | T_b, with b a final view of the tree
// (every final view holds the whole tree's sets); when the bound is exceeded it holds the
// steps alone, which nothing then reads.
int bandbConnectionSteps(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length,
                         const FitchBound &bound, uint8_t *changes, uint64_t *stepSets);
// The Fitch set of a parent from two children with the patterns g that change there, added
// to length: S = S_a | S_b | g; T = T_a | T_b | (S_a & S_b) | (g & (S_a | S_b)). The second
// without counting (upper and final views).
void bandbDownpass(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest, FitchLength &length,
                   uint8_t *changes);
void bandbDownpassOnly(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest);
// The path update on the flagged strides of the patterns: dest = the downpass of a and b,
// planes and sets; a stride unchanged in both loses its flag, a changed one also gets final =
// the downpass of dest and other. 1 when some stride changed.
int bandbUpdate(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest, const uint8_t *other,
                uint8_t *final, uint64_t *strideMask);
// The kernels as built for the processor (with its popcount instruction when it has one, a
// stride at a time in 256-bit registers for AVX2), for the chain's slots: called there
// directly, without choosing on every call. getBandbKernels gives those of an instruction set
// (AVX2 or narrower; AVX2 only where the processor has it) to compare them.
struct BandbChainKernels {
  decltype(FitchClassKernels::connectionSteps) connectionSteps;
  decltype(FitchClassKernels::downpass) downpass;
  decltype(FitchClassKernels::downpassOnly) downpassOnly;
  decltype(FitchClassKernels::update) update;
};
const BandbChainKernels &getBandbKernels(FitchIsa isa);
const BandbChainKernels &selectBandbKernels();

// The weighted number of patterns in a set.
double bandbWeightOf(const BandbClass &cls, const uint64_t *mask);

// Lower bound for the completions of a tree whose patterns changed at least once (S) and at
// least twice (T), sets as the connection's step-set destination leaves them: every pattern
// still unchanged needs one step, and of two incompatible patterns that changed at most once,
// one changes again (pairs taken greedily, disjoint). Adds to extra and returns true as soon
// as extra exceeds room; otherwise extra may leave out the pairs when they could not make it
// exceed the room. scratch holds 3 x words.
bool bandbInsertionBound(const BandbClass &cls, const uint64_t *sets, double room, double &extra, uint64_t *scratch);
