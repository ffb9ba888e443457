// The two-state characters of a branch-and-bound search as distinct informative column
// patterns with summed weights and a matrix of pairwise incompatibilities (four-gamete
// test), and the kernels and lower bound that score partial trees with them.
#pragma once

#include <cstdint>
#include <vector>

struct ParsimonyData;

// A node's sets hold two planes of `words` 64-bit words (plane 0: certainly 1, plane 1:
// possibly 1), one bit per pattern.
struct BandbClass {
  bool built = false;        // the class took over the binary characters (false: real weights)
  uint32_t patternCount = 0;
  uint32_t words = 0;        // 64-bit words per plane, per set of patterns
  uint32_t taxonCount = 0;
  std::vector<double> weights;         // per pattern, in sorted order: heavier first
  std::vector<uint64_t> tips;          // taxon t: 2 x words at t x 2 x words
  std::vector<uint64_t> live;          // one bit per pattern
  std::vector<uint64_t> incompatible;  // row i (words each): the later patterns incompatible with i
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

// Builds the class from the binary characters of the packed data. Columns constant among the
// taxa are left out, columns where one state occurs in a single taxon add their weight to the
// constant length; equal and complementary columns become one pattern. With weights that are
// not whole numbers the class is not built (built stays false). false when memory runs out.
bool buildBandbClass(const ParsimonyData &data, BandbClass &out);
// Frees the class; it is empty afterwards.
void releaseBandbClass(BandbClass &cls);

// The weighted number of patterns in a mask.
double bandbWeightOf(const BandbClass &cls, const uint64_t *mask);
// The Fitch set of a parent from two children; steps (when given) receives the patterns that
// change there. Returns the weighted steps.
double bandbDownpass(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest, uint64_t *steps);
// The same set without counting.
void bandbCombineOnly(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest);
// The set and the changing patterns (steps) without weighing them, for the incremental passes.
void bandbDownpassSteps(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest, uint64_t *steps);
// The patterns that change on the branch joining a and b, without weighing them.
void bandbConnectSteps(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *steps);
// The steps of joining a and b by one branch; steps receives the changing patterns.
double bandbConnect(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *steps);

// Lower bound for the completions of a tree whose patterns changed at least once (changed)
// and at least twice (twice), once the patterns in steps change once more: every pattern still
// unchanged needs one step, and of two incompatible patterns that changed at most once, one
// changes again (pairs taken greedily, disjoint). Adds to extra and returns true as soon as
// extra exceeds room; otherwise extra may leave out the pairs when they could not make it
// exceed the room. scratch holds 2 x words.
bool bandbInsertionBound(const BandbClass &cls, const uint64_t *changed, const uint64_t *twice, const uint64_t *steps,
                         double room, double &extra, uint64_t *scratch);
