// Node ages for random rooted topologies: the pure-birth (Yule) waiting times and the
// birth-death process with incomplete sampling (Yang and Rannala). Both leave every tip at
// depth 1 from the root; callers scale the heights as they need.
#pragma once

#include <cstdint>
#include <vector>

#include "species/sim_tree.h"

struct RandomGenerator;

// Yule: splits, in a random order of the internal nodes still waiting, at depths growing by
// exponential waiting times of rate 2, 3, ...; the tips end a further waiting time of rate n
// after the last split. Lengths are set, normalised to tip depth 1.
void assignYuleAges(SimTree &tree, RandomGenerator *generator);
// Birth-death with sampling: the n - 2 split depths below the root drawn from the process's
// node-age distribution, sorted, and given to the splits in the same random order.
void assignBirthDeathAges(SimTree &tree, double lambda, double mu, double rho, RandomGenerator *generator);
// One depth (0 at the root, 1 at the tips) of the birth-death node-age distribution.
double drawBirthDeathDepth(double lambda, double mu, double rho, RandomGenerator *generator);
// Whether a birth-death process can be drawn from: a positive birth rate, a death rate that is
// not negative and a sampling fraction above 0 and at most 1; else 1 after the error.
int checkBirthDeathRates(double lambda, double mu, double rho);
