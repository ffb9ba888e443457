// Reproducible random numbers: the KISS and legacy congruential generators with their
// seeding rules, integer/uniform/Bernoulli draws, shuffles, a discrete-category sampler,
// exponential deviates, jump-ahead, seed texts and seed words from the system's entropy.
#pragma once

#include "core/core_options.h"
#include <cstdint>
#include <ctime>
#include <string>

// Kind codes, equal to the values of the `rng` setting.
enum : int { kRngLegacy = 0, kRngKiss = 1, kRngPcg = 2 };
// Values of the `randExp` setting.
enum : int { kRandExpInversion = 0, kRandExpZiggurat = 1 };

// A plain value record: callers embed and copy it; seeding overwrites every field.
struct RandomGenerator {
  uint32_t x;  // KISS congruential component; legacy state (1 to 2147483646)
  uint32_t y;  // KISS xorshift component
  uint32_t z;  // KISS multiply-with-carry value
  uint32_t c;  // KISS multiply-with-carry carry
  uint32_t minValue;
  uint32_t maxValue;
  double scale;
  double offset;
  int kind;
};

// Draws category indices from cumulative weights scaled to the raw range of a generator.
struct DiscreteSampler {
  uint32_t *cutoffs;
  uint32_t n;
  const RandomGenerator *generator;  // not owned; fixes the scaling of the cutoffs
};

// The `rng` and `randExp` settings of set (the option catalogue binds these variables).
inline int &rngSetting = coreOptions.rng;
inline int &randExpSetting = coreOptions.randExp;
int getRngSetting();
void setRngSetting(int kind);
int getRandExpSetting();
void setRandExpSetting(int method);

// Seeds: a single integer n is (n, 0); a:b:c:d is (a + b 2^32, c + d 2^32).
inline uint64_t seedFromInteger(uint32_t n) { return n; }
inline void seedFromParts(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint64_t *seedA,
                          uint64_t *seedB) {
  *seedA = uint64_t(a) | uint64_t(b) << 32;
  *seedB = uint64_t(c) | uint64_t(d) << 32;
}

// Sets kind (from the `rng` setting), range and state; low 32 bits of seedA 0 seed from the system.
RandomGenerator *seedRandomGenerator(RandomGenerator *generator, uint64_t seedA, uint64_t seedB);

uint32_t randUniRaw(RandomGenerator *generator);
// Uniform in [0, n) for 1 <= n <= maxValue, by rejection of the top partial block.
uint32_t randomInteger(RandomGenerator *generator, uint32_t n);
// Uniform in the open interval (0, 1).
double randomUniform(RandomGenerator *generator);
bool randomBernoulli(RandomGenerator *generator, double p);
bool randomCoin(RandomGenerator *generator);
double randomUniformInRange(RandomGenerator *generator, double low, double high);
bool randomOneInN(RandomGenerator *generator, uint32_t n);
// Two distinct indices in [0, n), n >= 2.
void randomIndexPair(RandomGenerator *generator, uint32_t n, uint32_t *first, uint32_t *second);

void shuffleArray(RandomGenerator *generator, uint32_t *values, uint32_t n);
void shufflePointers(RandomGenerator *generator, void **values, uint32_t n);
// A random single-cycle permutation (no element stays in place), n >= 1.
void cyclicShuffleBytes(RandomGenerator *generator, unsigned char *values, uint32_t n);
// A random choice of k of n elements into the first k places, k <= n.
void shufflePrefix(RandomGenerator *generator, uint32_t *values, uint32_t k, uint32_t n);
void shuffleBytesPrefix(RandomGenerator *generator, unsigned char *values, uint32_t k, uint32_t n);
void randomPermutation(RandomGenerator *generator, uint32_t *values, uint32_t n);

uint32_t mapU01toRandUniRaw(const RandomGenerator *generator, double p);
double mapRandUniRawToU01Inclusive(const RandomGenerator *generator, uint32_t raw);

DiscreteSampler *newDiscreteSampler(const double *weights, uint32_t n, const RandomGenerator *generator);
DiscreteSampler *newDiscreteSamplerFromFloats(const float *weights, uint32_t n,
                                              const RandomGenerator *generator);
// With null weights the cutoffs stay 0 for the caller to fill.
DiscreteSampler *newDiscreteSamplerOfKind(bool floatWeights, const void *weights, uint32_t n,
                                          const RandomGenerator *generator);
void setSamplerCutoffs(DiscreteSampler *sampler, const double *weights);
void setSamplerCutoffsFromFloats(DiscreteSampler *sampler, const float *weights);
uint32_t findCategory(const DiscreteSampler *sampler, uint32_t raw);
uint32_t sampleCategory(const DiscreteSampler *sampler, RandomGenerator *generator);
void countCategoryDraws(const DiscreteSampler *sampler, RandomGenerator *generator, uint32_t draws,
                        uint32_t *counts);
void printSamplerCutoffs(const DiscreteSampler *sampler);
DiscreteSampler *freeDiscreteSampler(DiscreteSampler *sampler);
// The search of findCategory over an ascending array of doubles.
uint32_t findInterval(const double *values, uint32_t n, double x);

// Exponential deviates of the given rate (mean 1/rate).
double randomExponential(RandomGenerator *generator, double rate);
double randomExponentialByInversion(RandomGenerator *generator, double rate);
double randomExponentialZiggurat(RandomGenerator *generator, double rate);

// Advances the generator exactly as count raw draws would, in O(log count) steps.
void jumpAhead(RandomGenerator *generator, uint64_t count);

// The seed as reported ("generated automatically" for none), and the generator's state words.
std::string seedText(uint64_t seedA, uint64_t seedB);
std::string generatorStateText(const RandomGenerator *generator);

// A non-zero word from the entropy source (a clock-based one, with a warning, when it fails).
uint32_t systemSeedWord();
// A zero word becomes (systemSeedWord - 1) mod modulus + 1; a non-zero word is left alone.
void fillNondeterministicSeed(uint32_t *word, uint32_t modulus);

// The seed of one run from a seed option's four words: a first word of 0 becomes a word drawn
// from the system, shown and used by this run alone (the option keeps its 0, so that every run
// draws afresh).
void seedOfRun(const uint32_t words[4], uint64_t *seedA, uint64_t *seedB);

// For tests: replace the entropy device path and the clock used by the fallback
// (null restores the defaults); the device is reopened on the next use.
void setSeedSourcesForTesting(const char *devicePath, clock_t (*clockFunction)());
// How many times the ziggurat tables have been built (once per raw range).
uint32_t zigguratTableBuildCount();
