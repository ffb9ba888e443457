// Quartet puzzling: the codes that say which topologies of a quartet its three scores prefer,
// their random resolution, and the position of a quartet in the code table. The command that
// evaluates the quartets and runs the puzzling steps is puzzleCommand.
#pragma once

#include <cstdint>

struct DataSet;
struct RandomGenerator;

// Codes are bit sets over the three topologies of a < b < c < d: 1 ab|cd, 2 ac|bd, 4 ad|bc.
// From the log likelihoods of the three trees: their weights (0 when another is more than 200
// log units better, else 1 over the sum of the likelihood ratios) and the nearest of the points
// (1,0,0) (0,1,0) (1/2,1/2,0) (0,0,1) (1/2,0,1/2) (0,1/2,1/2) (1/3,1/3,1/3), codes 1 to 7.
uint8_t quartetCodeFromLikelihoods(const double lnL[3], double weights[3]);
// From scores that are minimised: every topology of the smallest score.
uint8_t quartetCodeFromScores(const double scores[3]);
// One topology of a tie, drawn uniformly; single topologies unchanged.
uint8_t resolveTiedTopology(RandomGenerator *generator, uint8_t code);

// Binomial coefficients of the small k the code tables use, by their products: exact in 64
// bits for any taxon count the tables allow, and without the general routine's divisions
// (the look-ups are the inner loop of every puzzling step). A factor is 0 whenever x < k.
inline uint64_t codeBinomial2(uint64_t x) { return x * (x - 1) / 2; }
inline uint64_t codeBinomial3(uint64_t x) { return x * (x - 1) * (x - 2) / 6; }
inline uint64_t codeBinomial4(uint64_t x) { return x * (x - 1) * (x - 2) * (x - 3) / 24; }

// The position of the quartet a < b < c < d among all quartets (64-bit).
inline uint64_t quartetCodeIndex(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return codeBinomial4(d) + codeBinomial3(c) + codeBinomial2(b) + a;
}

// Rooted triples a < b < c: codes are bit sets over the triple's outgroup, 1 a ((b,c),a),
// 2 b ((a,c),b), 4 c ((a,b),c); the position of the triple among all triples.
inline uint64_t tripleCodeIndex(uint32_t a, uint32_t b, uint32_t c) {
  return codeBinomial3(c) + codeBinomial2(b) + a;
}
// A triple's code as the code of the quartet a < b < c < r with r standing for the root:
// outgroup c is ab|cr (1), b is ac|br (2), a is ar|bc (4).
inline uint8_t tripleAsQuartetCode(uint8_t code) {
  return static_cast<uint8_t>((code & 1) << 2 | (code & 2) | (code & 4) >> 2);
}

// Parsimony lengths of the prepared data, as the whole-tree code scores them, of the three
// trees of the quartet a < b < c < d (ab|cd, ac|bd, ad|bc, each hung from a) or of the three
// rooted trees of the triple a < b < c (outgroup a, b, c in turn, the root below the
// ancestor). The kernels' tree arrays need not name every taxon, so irreversible, Dollo and
// stepmatrix characters are scored on these small trees too. taxonCount: the active taxa.
// 0, or 1 when the data cannot be scored.
int parsimonyQuartetLengths(DataSet *dataSet, uint32_t taxonCount, const uint32_t taxa[4], double lengths[3]);
int parsimonyTripleLengths(DataSet *dataSet, uint32_t taxonCount, const uint32_t taxa[3], double lengths[3]);
