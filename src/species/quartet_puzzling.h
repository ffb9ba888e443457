// Quartet puzzling: the codes that say which topologies of a quartet its three scores prefer,
// their random resolution, and the position of a quartet in the code table. The command that
// evaluates the quartets and runs the puzzling steps is puzzleCommand.
#pragma once

#include <cstdint>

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
// The position of the quartet a < b < c < d among all quartets (64-bit).
uint64_t quartetCodeIndex(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
