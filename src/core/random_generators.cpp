// The KISS and legacy generators and everything drawn from them. Every recurrence,
// constant and conversion here is fixed: a seed must give the same stream on every run.
#include "core/random_generators.h"

#include "core/array_statistics.h"
#include "core/memory.h"
#include "core/print_hooks.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>


// Draws repeatable random streams from one of two generators and derives everything else from
// their raw words. seedRandomGenerator picks the kind from the current setting and stores it in
// the generator with its range and scale, so a later change of setting affects only later seeding.
// Uniforms, integers, shuffles, category draws and exponentials all consume randUniRaw, which
// makes the number and order of its calls part of the result. Samplers turn probabilities into raw
// cutoffs once and then compare integers. Threads share the ziggurat tables and the entropy
// stream, but a generator's own state has no lock.
int getRngSetting() { return rngSetting; }
void setRngSetting(int kind) { rngSetting = kind; }
int getRandExpSetting() { return randExpSetting; }
void setRandExpSetting(int method) { randExpSetting = method; }

namespace {

constexpr uint32_t kLegacyModulus = 2147483647u;  // 2^31 - 1
constexpr uint32_t kLegacyMultiplier = 397204094u;
constexpr uint32_t kKissLcgMultiplier = 69069u;
constexpr uint32_t kKissLcgIncrement = 12345u;
constexpr uint64_t kKissMwcMultiplier = 698769069u;

// Multiplies modulo 2^31 - 1 without dividing: 2^31 leaves remainder 1, so the upper part of the
// product is simply added to the lower 31 bits. A product of 2^31 + 5 gives 1 + 5 = 6. State 0
// maps to itself, so seeding keeps it out.
uint32_t legacyStep(uint32_t x) {
  uint64_t p = uint64_t(kLegacyMultiplier) * x;
  uint32_t s = uint32_t(p >> 31) + uint32_t(p & 0x7FFFFFFFu);
  if (s >= 0x80000000u) s -= kLegacyModulus;
  return s;
}

// Shifts and XORs make this step linear over bits, which lets jumpAhead treat it as a matrix; 0
// stays 0.
uint32_t xorshiftStep(uint32_t y) {
  y ^= y << 13;
  y ^= y >> 17;
  y ^= y << 5;
  return y;
}

void setKissConstants(RandomGenerator *g) {
  g->minValue = 0;
  g->maxValue = 4294967295u;
  g->scale = 4294967296.0;
  g->offset = 1.1641532182693481e-10;  // 2^-33: keeps draws away from 0 and 1
  g->kind = kRngKiss;
}

void setLegacyConstants(RandomGenerator *g) {
  g->y = g->z = g->c = 0;
  g->minValue = 1;
  g->maxValue = 2147483646u;
  g->scale = 2147483647.0;
  g->offset = 0.0;
  g->kind = kRngLegacy;
}

// Folds a word into 1 to 698769068, below the multiplier, as the carry must be: 698769069 becomes
// 1.
uint32_t reduceCarry(uint32_t w) { return (w - 1) % 698769068u + 1; }

// Entropy source and clock fallback.
const char *kDefaultDevice = "/dev/urandom";
const char *devicePath = kDefaultDevice;
clock_t (*clockFunction)() = std::clock;
FILE *entropyStream = nullptr;
bool entropyOpenTried = false;
// The entropy source is opened once and read by whichever thread seeds a generator.
std::mutex entropyLock;

// Ziggurat tables for exponentials, one set per raw range, built once (thread-safely, on
// first use) and constant after: worker threads share them.
struct ZigguratTables {
  uint32_t builtFor = 0;
  uint32_t ke[256];
  float we[256];
  float fe[256];
};
std::atomic<uint32_t> zigguratBuilds{0};

constexpr double kZigguratDe = 7.697117470131487;
constexpr double kZigguratVe = 0.003949659822581572;

// Builds the layers from the outermost inward, each of area kZigguratVe: the next edge solves
// exp(-next) = ve / de + exp(-de). we turns a raw word into x, fe holds the curve's height at the
// edges, and a word below ke is accepted without evaluating the curve.
void buildZigguratTables(ZigguratTables *t, double m, uint32_t maxValue) {
  double de = kZigguratDe;
  const double q = kZigguratVe / std::exp(-de);
  t->ke[0] = uint32_t((de / q) * m);
  // The top layer has no part wholly under the curve, so 0 sends each of its points to the full
  // test.
  t->ke[1] = 0;
  t->we[0] = float(q / m);
  t->we[255] = float(de / m);
  t->fe[0] = 1.0f;
  t->fe[255] = float(std::exp(-de));
  for (int i = 254; i >= 1; i--) {
    double next = -std::log(kZigguratVe / de + std::exp(-de));
    t->ke[i + 1] = uint32_t((next / de) * m);
    t->fe[i] = float(std::exp(-next));
    t->we[i] = float(next / m);
    de = next;
  }
  t->builtFor = maxValue;
  zigguratBuilds++;
}

ZigguratTables makeZigguratTables(void (*setConstants)(RandomGenerator *)) {
  RandomGenerator g{};
  setConstants(&g);
  ZigguratTables t;
  buildZigguratTables(&t, g.scale, g.maxValue);
  return t;
}

const ZigguratTables &zigguratFor(const RandomGenerator *g) {
  static const ZigguratTables legacy = makeZigguratTables(setLegacyConstants);
  static const ZigguratTables kiss = makeZigguratTables(setKissConstants);
  return g->maxValue == 4294967295u ? kiss : legacy;
}

// GF(2) 32x32 matrices as 32 columns: column j is the image of the word with only bit j set.
struct BitMatrix32 {
  uint32_t column[32];
};

uint32_t applyBitMatrix(const BitMatrix32 &m, uint32_t v) {
  uint32_t r = 0;
  for (int j = 0; v != 0; j++, v >>= 1)
    if (v & 1u) r ^= m.column[j];
  return r;
}

BitMatrix32 multiplyBitMatrices(const BitMatrix32 &a, const BitMatrix32 &b) {
  BitMatrix32 r;
  for (int j = 0; j < 32; j++) r.column[j] = applyBitMatrix(a, b.column[j]);
  return r;
}

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  // The larger modulus used by jumpAhead is above 2^61, so the product needs 128 bits.
  return uint64_t((unsigned __int128)a * b % m);
}

uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t m) {
  uint64_t r = 1 % m;
  base %= m;
  while (exponent) {
    if (exponent & 1) r = mulMod(r, base, m);
    base = mulMod(base, base, m);
    exponent >>= 1;
  }
  return r;
}

template <typename T> void shuffleInPlace(RandomGenerator *g, T *values, uint32_t n) {
  for (uint32_t i = n > 0 ? n - 1 : 0; i >= 1; i--) {
    uint32_t j = randomInteger(g, i + 1);
    std::swap(values[i], values[j]);
  }
}

template <typename T> void shufflePrefixOf(RandomGenerator *g, T *values, uint32_t k, uint32_t n) {
  for (uint32_t i = 0; i < k; i++) {
    // Picks from entries i to n - 1, so k must not exceed n; the first k entries become a random
    // sample in which no position is taken twice.
    uint32_t j = randomInteger(g, n - i);
    if (j != 0) std::swap(values[i], values[i + j]);
  }
}

template <typename W> void computeCutoffs(DiscreteSampler *s, const W *weights) {
  double total = 0.0;
  for (uint32_t i = 0; i < s->n; i++) total += double(weights[i]);
  double cumulative = 0.0;
  for (uint32_t i = 0; i < s->n; i++) {
    // Dividing by the total lets weights be unnormalised: 1, 1, 2 give 0.25, 0.5 and 1, which for
    // KISS become 1073741824, 2147483648 and 4294967295.
    cumulative += double(weights[i]) / total;
    s->cutoffs[i] = mapU01toRandUniRaw(s->generator, cumulative);
  }
}

// Shared by findCategory and findInterval: the smallest i with v < a[i], else n - 1.
template <typename T> uint32_t searchCutoffs(const T *a, uint32_t n, T v) {
  uint32_t low = 0, high = n;
  while (low < high) {
    uint32_t mid = (low + high - 1) / 2;
    if (v < a[mid]) {
      // Testing the neighbour finds the first of equal cutoffs; in 10, 20, 20, 30 the value 15
      // gives 1 and 20 gives 3, so an entry of zero width is passed over.
      if (mid == 0 || !(v < a[mid - 1])) return mid;
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return n - 1;
}

}  // namespace

// Reads the seeds as four words. A zero first word asks for a nondeterministic seed; with KISS a
// nonzero second word means that all four are given, and otherwise the first is expanded into the
// rest. The legacy generator uses the first word only.
RandomGenerator *seedRandomGenerator(RandomGenerator *g, uint64_t seedA, uint64_t seedB) {
  uint32_t a = uint32_t(seedA), b = uint32_t(seedA >> 32);
  uint32_t e = uint32_t(seedB), f = uint32_t(seedB >> 32);
  if (getRngSetting() != kRngKiss) {
    setLegacyConstants(g);
    if (a == 0) {
      g->x = 0;
      fillNondeterministicSeed(&g->x, 2147483646u);
    } else {
      g->x = (a - 1) % 2147483646u + 1;
    }
    return g;
  }
  setKissConstants(g);
  if (a == 0) {
    g->x = g->y = g->z = 0;
    fillNondeterministicSeed(&g->x, 4294967295u);
    fillNondeterministicSeed(&g->y, 4294967295u);
    fillNondeterministicSeed(&g->z, 4294967295u);
    g->c = reduceCarry(systemSeedWord());
  } else if (b != 0) {
    g->x = a;
    g->y = b;
    g->z = e;
    g->c = f == 0 ? 0 : reduceCarry(f);
  } else {
    g->x = a;
    // Gives a nonzero legacy state, so the derived y is nonzero too and the xorshift part cannot
    // stick at 0.
    uint32_t s = a % 2147483645u + 1;
    g->y = legacyStep(s);
    g->z = legacyStep(g->y);
    g->c = reduceCarry(legacyStep(g->z));
  }
  return g;
}

uint32_t randUniRaw(RandomGenerator *g) {
  if (g->kind != kRngKiss) return g->x = legacyStep(g->x);
  g->x = kKissLcgMultiplier * g->x + kKissLcgIncrement;
  g->y = xorshiftStep(g->y);
  uint64_t t = kKissMwcMultiplier * g->z + g->c;
  g->z = uint32_t(t);
  g->c = uint32_t(t >> 32);
  return g->x + g->z + g->y;
}

uint32_t randomInteger(RandomGenerator *g, uint32_t n) {
  // n must be from 1 to maxValue. For KISS and n = 10, q is 429496729, and the six raw words from
  // 4294967290 up would give 10, so they are drawn again; one call may thus use several raw words.
  uint32_t q = g->maxValue / n;
  uint32_t k;
  do {
    k = randUniRaw(g) / q;
  } while (k >= n);
  return k;
}

double randomUniform(RandomGenerator *g) { return double(randUniRaw(g)) / g->scale + g->offset; }

bool randomBernoulli(RandomGenerator *g, double p) { return p > randomUniform(g); }

bool randomCoin(RandomGenerator *g) { return randomUniform(g) > 0.5; }

double randomUniformInRange(RandomGenerator *g, double low, double high) {
  double u = randomUniform(g);
  return low + u * (high - low);
}

bool randomOneInN(RandomGenerator *g, uint32_t n) { return randomInteger(g, n) == 0; }

void randomIndexPair(RandomGenerator *g, uint32_t n, uint32_t *first, uint32_t *second) {
  uint32_t i = randomInteger(g, n);
  uint32_t j = randomInteger(g, n - 1);
  // Shifting past i keeps the two distinct without redrawing: with n = 5 and i = 2, draws 2 and 3
  // become 3 and 4. n must be at least 2.
  if (j >= i) j++;
  *first = i;
  *second = j;
}

void shuffleArray(RandomGenerator *g, uint32_t *values, uint32_t n) { shuffleInPlace(g, values, n); }

void shufflePointers(RandomGenerator *g, void **values, uint32_t n) { shuffleInPlace(g, values, n); }

void cyclicShuffleBytes(RandomGenerator *g, unsigned char *values, uint32_t n) {
  // Drawing j below i (never i itself) makes Sattolo's single-cycle permutation.
  for (uint32_t i = n > 0 ? n - 1 : 0; i >= 1; i--) {
    uint32_t j = randomInteger(g, i);
    std::swap(values[i], values[j]);
  }
}

void shufflePrefix(RandomGenerator *g, uint32_t *values, uint32_t k, uint32_t n) {
  shufflePrefixOf(g, values, k, n);
}

void shuffleBytesPrefix(RandomGenerator *g, unsigned char *values, uint32_t k, uint32_t n) {
  shufflePrefixOf(g, values, k, n);
}

void randomPermutation(RandomGenerator *g, uint32_t *values, uint32_t n) {
  fillWithIndices(values, n);
  shuffleArray(g, values, n);
}

uint32_t mapU01toRandUniRaw(const RandomGenerator *g, double p) {
  double range = g->kind == kRngKiss ? double(g->maxValue) : g->scale;
  // Rounding in a long cumulative sum can pass 1 slightly; saturate instead of wrapping to 0.
  if (!(p > 0.0)) return 0;
  if (p > 1.0) p = 1.0;
  return uint32_t(uint64_t(std::floor(p * range + 0.5)));
}

double mapRandUniRawToU01Inclusive(const RandomGenerator *g, uint32_t raw) {
  return g->kind == kRngKiss ? double(raw) / double(g->maxValue) : double(raw) / g->scale;
}

DiscreteSampler *newDiscreteSamplerOfKind(bool floatWeights, const void *weights, uint32_t n,
                                          const RandomGenerator *generator) {
  auto *s = static_cast<DiscreteSampler *>(allocateMemory(sizeof(DiscreteSampler)));
  if (!s) return nullptr;
  s->n = n;
  // Only the pointer is kept. The cutoffs are in this generator's raw units, so draws must come
  // from the same kind, and it must outlive later cutoff changes and printing.
  s->generator = generator;
  s->cutoffs = allocateArrayOf<uint32_t>(n);
  if (!s->cutoffs) {
    freeMemory(s);
    return nullptr;
  }
  if (weights) {
    if (floatWeights)
      setSamplerCutoffsFromFloats(s, static_cast<const float *>(weights));
    else
      setSamplerCutoffs(s, static_cast<const double *>(weights));
  }
  return s;
}

DiscreteSampler *newDiscreteSampler(const double *weights, uint32_t n, const RandomGenerator *g) {
  return newDiscreteSamplerOfKind(false, weights, n, g);
}

DiscreteSampler *newDiscreteSamplerFromFloats(const float *weights, uint32_t n, const RandomGenerator *g) {
  return newDiscreteSamplerOfKind(true, weights, n, g);
}

void setSamplerCutoffs(DiscreteSampler *s, const double *weights) { computeCutoffs(s, weights); }

void setSamplerCutoffsFromFloats(DiscreteSampler *s, const float *weights) { computeCutoffs(s, weights); }

uint32_t findCategory(const DiscreteSampler *s, uint32_t raw) {
  // Equality counts as category 0 here, while the search moves on at equality: with cutoffs 100,
  // 200, 300, raw 100 gives 0 but 200 gives 2.
  if (raw <= s->cutoffs[0]) return 0;
  return searchCutoffs(s->cutoffs, s->n, raw);
}

uint32_t sampleCategory(const DiscreteSampler *s, RandomGenerator *g) { return findCategory(s, randUniRaw(g)); }

void countCategoryDraws(const DiscreteSampler *s, RandomGenerator *g, uint32_t draws, uint32_t *counts) {
  std::memset(counts, 0, sizeof(uint32_t) * s->n);
  for (uint32_t i = 0; i < draws; i++) counts[sampleCategory(s, g)]++;
}

void printSamplerCutoffs(const DiscreteSampler *s) {
  if (!s) return;
  printHooks.print("\nDiscrete-category sampling cutoffs:\n");
  for (uint32_t i = 0; i < s->n; i++)
    printHooks.print("%4d    %.20f    %u\n", int(i), mapRandUniRawToU01Inclusive(s->generator, s->cutoffs[i]),
                     s->cutoffs[i]);
}

DiscreteSampler *freeDiscreteSampler(DiscreteSampler *s) {
  if (s) {
    freeMemory(s->cutoffs);
    freeMemory(s);
  }
  return nullptr;
}

uint32_t findInterval(const double *values, uint32_t n, double x) {
  if (!(x > values[0])) return 0;
  return searchCutoffs(values, n, x);
}

double randomExponential(RandomGenerator *g, double rate) {
  if (getRandExpSetting() == kRandExpInversion) return randomExponentialByInversion(g, rate);
  return randomExponentialZiggurat(g, rate);
}

double randomExponentialByInversion(RandomGenerator *g, double rate) { return -std::log(randomUniform(g)) / rate; }

double randomExponentialZiggurat(RandomGenerator *g, double rate) {
  const ZigguratTables &t = zigguratFor(g);
  for (;;) {
    uint32_t r = randUniRaw(g);
    // The low 8 bits of the word pick the layer, and the whole word gives the position in it.
    uint32_t i = r & 255u;
    float xf = float(r) * t.we[i];
    double x = xf;
    if (r < t.ke[i]) return x / rate;
    double u = randomUniform(g);
    // Beyond the last edge the exponential repeats its own shape, so the tail is that edge plus a
    // fresh exponential draw.
    if (i == 0) return (kZigguratDe - std::log(u)) / rate;
    float gap = t.fe[i - 1] - t.fe[i];
    // Accepts a random height between the layer's edges if it lies under the curve; otherwise the
    // loop starts over with a new word.
    if (double(gap) * u < std::exp(-x) - double(t.fe[i])) return x / rate;
  }
}

// Leaves g as count calls of randUniRaw would, in a number of steps that grows with the bits of
// count.
void jumpAhead(RandomGenerator *g, uint64_t count) {
  if (count == 0) return;
  if (g->kind != kRngKiss) {
    // Each legacy step multiplies by the same constant, so count steps are one power.
    g->x = uint32_t(mulMod(powMod(kLegacyMultiplier, count, kLegacyModulus), g->x, kLegacyModulus));
    return;
  }
  // Congruential part: compose x -> a x + c with itself by repeated squaring.
  uint32_t accMul = 1, accAdd = 0;
  uint32_t curMul = kKissLcgMultiplier, curAdd = kKissLcgIncrement;
  BitMatrix32 power, step;
  for (int j = 0; j < 32; j++) {
    power.column[j] = 1u << j;
    step.column[j] = xorshiftStep(1u << j);
  }
  for (uint64_t k = count; k != 0; k >>= 1) {
    if (k & 1) {
      // Applies the current power after the accumulated one: curMul * (accMul * x + accAdd) +
      // curAdd, with unsigned wrap as the reduction modulo 2^32.
      accAdd = curMul * accAdd + curAdd;
      accMul = curMul * accMul;
      power = multiplyBitMatrices(step, power);
    }
    // Must precede the squaring of curMul, because it needs the old multiplier.
    curAdd = curMul * curAdd + curAdd;
    curMul = curMul * curMul;
    if (k > 1) step = multiplyBitMatrices(step, step);
  }
  g->x = accMul * g->x + accAdd;
  g->y = applyBitMatrix(power, g->y);
  // Multiply-with-carry: w = c 2^32 + z steps as w -> a w mod (a 2^32 - 1).
  // A state w = 0 (mod the modulus) is a fixed point of the step: w = 0, and also w equal to
  // the modulus (z = 2^32 - 1 with the largest carry), which reducing would wrongly turn to 0.
  const uint64_t modulus = (kKissMwcMultiplier << 32) - 1;
  uint64_t w = (uint64_t(g->c) << 32 | g->z) % modulus;
  if (w == 0) return;
  // One step is a multiplication by a: since a 2^32 leaves remainder 1, a (c 2^32 + z) reduces to
  // c + a z.
  w = mulMod(powMod(kKissMwcMultiplier, count, modulus), w, modulus);
  g->z = uint32_t(w);
  g->c = uint32_t(w >> 32);
}

std::string seedText(uint64_t seedA, uint64_t seedB) {
  uint32_t a = uint32_t(seedA), b = uint32_t(seedA >> 32);
  if (a == 0) return "generated automatically";
  char text[64];
  if (b == 0)
    std::snprintf(text, sizeof text, "%u", a);
  else
    std::snprintf(text, sizeof text, "%u:%u:%u:%u", a, b, uint32_t(seedB), uint32_t(seedB >> 32));
  return text;
}

std::string generatorStateText(const RandomGenerator *g) {
  char text[48];
  if (g->kind == kRngKiss)
    std::snprintf(text, sizeof text, "%u:%u:%u:%u", g->x, g->y, g->z, g->c);
  else
    std::snprintf(text, sizeof text, "%u", g->x);
  return text;
}

uint32_t systemSeedWord() {
  std::lock_guard<std::mutex> lock(entropyLock);
  if (!entropyStream && !entropyOpenTried) {
    entropyOpenTried = true;
    entropyStream = std::fopen(devicePath, "rb");
  }
  if (entropyStream) {
    uint32_t word = 0;
    // Zero words are skipped; a failed read ends the loop and falls through to the clock.
    while (std::fread(&word, sizeof word, 1, entropyStream) == 1)
      if (word != 0) return word;
  }
  uint32_t word = uint32_t(clockFunction());
  // entropyLock is still held, so a warning hook must not seed a generator from here.
  printHooks.warning(0, "Nondeterministic random-number seeding failed; clock-based seed used instead.");
  // A zero word would leave a legacy state or the xorshift component at 0 for ever.
  if (word == 0) word = uint32_t(std::time(nullptr));
  if (word == 0) word = 1;
  return word;
}

// Keeps a word that is already set; a zero is replaced by a draw folded into 1 to modulus, so with
// modulus 2147483646 a draw of 2147483647 becomes 1.
void fillNondeterministicSeed(uint32_t *word, uint32_t modulus) {
  if (*word != 0) return;
  uint32_t v = systemSeedWord();
  *word = v == 0 ? 0 : (v - 1) % modulus + 1;
}

void seedOfRun(const uint32_t words[4], uint64_t *seedA, uint64_t *seedB) {
  uint32_t first = words[0];
  fillNondeterministicSeed(&first, 2147483647u);
  seedFromParts(first, words[1], words[2], words[3], seedA, seedB);
}

void setSeedSourcesForTesting(const char *path, clock_t (*clockFn)()) {
  std::lock_guard<std::mutex> lock(entropyLock);
  if (entropyStream) std::fclose(entropyStream);
  entropyStream = nullptr;
  entropyOpenTried = false;
  // The string itself is not copied, so it must stay valid until the next seeding opens it.
  devicePath = path ? path : kDefaultDevice;
  clockFunction = clockFn ? clockFn : std::clock;
}

uint32_t zigguratTableBuildCount() { return zigguratBuilds; }
