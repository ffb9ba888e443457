// Random rooted trees with node ages: a Yule topology whose splits get depths from a
// pure-birth process, or from a birth-death process with incomplete sampling (Yang and
// Rannala), turned into branch lengths so that every tip lies at depth 1.
#pragma once

#include <cstdint>
#include <vector>

struct RandomGenerator;
struct Tree;
struct TreeBuffer;

struct BirthDeathRates {
  double lambda = 1.0;  // birth rate
  double mu = 0.0;      // death rate
  double rho = 1.0;     // sampling fraction
};

// 0 when lambda > 0, mu >= 0 and 0 < rho <= 1; else 1 after an error naming the setting.
int checkBirthDeathRates(const BirthDeathRates &rates);
// Gives a rooted binary tree node ages and the branch lengths that follow (tips at depth 1):
// by the Yule process when rates is null, else by the birth-death process. depths is work
// space (at least ntax entries for the birth-death process).
void assignNodeAges(Tree *tree, const BirthDeathRates *rates, RandomGenerator *generator, std::vector<double> *depths);
// Replaces the trees of buffer with count rooted Yule trees with node ages; 0, 1 when a
// tree cannot be stored, 2 when interrupted.
int makeTreesWithNodeAges(TreeBuffer *buffer, uint32_t ntax, uint32_t count, const BirthDeathRates *rates,
                          RandomGenerator *generator);
