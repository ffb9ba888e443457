/*
 * Checks the random number generators, their seeding, and the draws built on them: integers,
 * shuffles, categories and exponentials. A generator is a plain record, so copying it copies its
 * place in the stream; many tests draw from one copy and compare with another. The kind is a
 * global setting read when a generator is seeded and then kept in the record. Seeds are fixed
 * wherever numbers are compared, so the statistical checks give the same result on each run.
 */
#include "core/random_generators.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Field by field: the record has padding that memcmp would read.
bool sameGenerator(const RandomGenerator &a, const RandomGenerator &b) {
  // The range and scale fields are compared along with the state, so a jump ahead must leave them
  // unchanged too.
  return a.x == b.x && a.y == b.y && a.z == b.z && a.c == b.c && a.minValue == b.minValue &&
         a.maxValue == b.maxValue && a.scale == b.scale && a.offset == b.offset && a.kind == b.kind;
}

// Restores the settings and seed sources that a test changes.
class RandomGeneratorTest : public ::testing::Test {
protected:
  // These settings are global to the process, so each test starts from the same pair and the
  // teardown puts it back.
  void SetUp() override {
    setRngSetting(kRngKiss);
    setRandExpSetting(kRandExpZiggurat);
  }
  void TearDown() override {
    setRngSetting(kRngKiss);
    setRandExpSetting(kRandExpZiggurat);
    setSeedSourcesForTesting(nullptr, nullptr);
  }
  // Leaves the global kind changed for later calls. The second seed word is 0, which marks a seed
  // made of one integer; a seed of 0 asks for a nondeterministic one.
  RandomGenerator seeded(int kind, uint32_t seed) {
    setRngSetting(kind);
    RandomGenerator g;
    seedRandomGenerator(&g, seedFromInteger(seed), 0);
    return g;
  }
  // Advances the generator by nth draws and returns the last of them, or 0 when nth is 0.
  static uint32_t drawNth(RandomGenerator *g, uint64_t nth) {
    uint32_t r = 0;
    for (uint64_t i = 0; i < nth; i++) r = randUniRaw(g);
    return r;
  }
};

TEST_F(RandomGeneratorTest, FirstDrawsOfSeed443243) {
  RandomGenerator legacy = seeded(kRngLegacy, 443243);
  RandomGenerator copy = legacy;
  EXPECT_EQ(randUniRaw(&legacy), 782404841u);
  // The uniform value is the raw draw over 2^31 - 1: 782404841 / 2147483647 is about 0.364336. It
  // comes from the copy because the first generator has already moved on.
  EXPECT_NEAR(randomUniform(&copy), 0.36433564562552, 5e-15);

  RandomGenerator kiss = seeded(kRngKiss, 443243);
  copy = kiss;
  uint32_t raw = randUniRaw(&kiss);
  EXPECT_EQ(raw, 2084242819u);
  // The added 2^-33 is half a step. It keeps the result strictly between 0 and 1: a raw 0 gives
  // 2^-33 and the largest raw value gives 1 - 2^-33.
  EXPECT_EQ(randomUniform(&copy), 2084242819.0 / 4294967296.0 + std::ldexp(1.0, -33));
  copy = seeded(kRngKiss, 443243);
  EXPECT_NEAR(randomUniform(&copy), 0.48527559719514, 5e-15);
  // The inclusive mapping divides by 4294967295 instead, so it can reach 0 and 1 exactly; here it
  // differs from the value above only from the twelfth decimal on.
  EXPECT_NEAR(mapRandUniRawToU01Inclusive(&kiss, raw), 0.48527559719171, 5e-15);
}

TEST_F(RandomGeneratorTest, LongStreamsFromSeedOne) {
  RandomGenerator legacy = seeded(kRngLegacy, 1);
  const struct {
    uint64_t nth;
    uint32_t value;
  } legacyVectors[] = {{10000, 10939054u}, {100000, 1659360u}, {1000000, 266666790u}, {10000000, 712511492u}};
  uint64_t done = 0;
  for (const auto &v : legacyVectors) {
    // The positions count from the seed, so only the difference is drawn: 10000 first, then 90000
    // more to reach draw 100000.
    EXPECT_EQ(drawNth(&legacy, v.nth - done), v.value) << "draw " << v.nth;
    done = v.nth;
  }
  RandomGenerator kiss = seeded(kRngKiss, 1);
  EXPECT_EQ(drawNth(&kiss, 10000), 1810700804u);
}

TEST_F(RandomGeneratorTest, JumpAheadEqualsStepping) {
  for (int kind : {kRngLegacy, kRngKiss}) {
    for (uint64_t count : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(10000), uint64_t(123457)}) {
      // Both start from the same state; a count of 0 must leave the jumped copy untouched.
      RandomGenerator stepped = seeded(kind, 1), jumped = stepped;
      drawNth(&stepped, count);
      jumpAhead(&jumped, count);
      EXPECT_TRUE(sameGenerator(stepped, jumped)) << "kind " << kind << " count " << count;
      // One more draw from each shows that the streams also go on together.
      EXPECT_EQ(randUniRaw(&stepped), randUniRaw(&jumped));
    }
  }
  // A four-part seed with a carry at its largest allowed value.
  setRngSetting(kRngKiss);
  RandomGenerator a;
  uint64_t sa, sb;
  seedFromParts(4294967295u, 7, 4294967295u, 698769068u, &sa, &sb);
  seedRandomGenerator(&a, sa, sb);
  RandomGenerator b = a;
  drawNth(&a, 5000);
  jumpAhead(&b, 5000);
  EXPECT_EQ(generatorStateText(&a), generatorStateText(&b));
}

TEST_F(RandomGeneratorTest, SeedTextsAndStateTexts) {
  // A first number of 0 means no seed was given, whatever the second word holds.
  EXPECT_EQ(seedText(0, 99), "generated automatically");
  EXPECT_EQ(seedText(123, 0), "123");
  uint64_t a, b;
  seedFromParts(12, 34, 56, 78, &a, &b);
  EXPECT_EQ(seedText(a, b), "12:34:56:78");
  RandomGenerator legacy = seeded(kRngLegacy, 5);
  // Before any draw the legacy state is the seed itself.
  EXPECT_EQ(generatorStateText(&legacy), "5");

  // A KISS state text read back as a four-part seed recreates the generator.
  RandomGenerator kiss = seeded(kRngKiss, 77);
  drawNth(&kiss, 3);
  RandomGenerator again;
  // The parts must be given in the order x, y, z, c, the same order as in the state text.
  seedFromParts(kiss.x, kiss.y, kiss.z, kiss.c, &a, &b);
  seedRandomGenerator(&again, a, b);
  EXPECT_TRUE(sameGenerator(kiss, again));
  EXPECT_EQ(std::string(generatorStateText(&kiss)),
            std::to_string(kiss.x) + ":" + std::to_string(kiss.y) + ":" + std::to_string(kiss.z) + ":" +
                std::to_string(kiss.c));
}

TEST_F(RandomGeneratorTest, SeedingRules) {
  // A four-part seed whose second number is 0 seeds as its first number alone.
  setRngSetting(kRngKiss);
  RandomGenerator single, parts;
  seedRandomGenerator(&single, seedFromInteger(987), 0);
  uint64_t a, b;
  seedFromParts(987, 0, 55, 66, &a, &b);
  seedRandomGenerator(&parts, a, b);
  EXPECT_TRUE(sameGenerator(single, parts));
  // A single integer still has to fill the other components, and none of them may be left at 0.
  EXPECT_NE(single.y, 0u);
  EXPECT_NE(single.z, 0u);
  EXPECT_NE(single.c, 0u);

  // First number 0: from the system, never a zero component.
  seedFromParts(0, 5, 6, 7, &a, &b);
  RandomGenerator fromSystem;
  seedRandomGenerator(&fromSystem, a, b);
  EXPECT_NE(fromSystem.x, 0u);
  EXPECT_NE(fromSystem.y, 0u);
  EXPECT_NE(fromSystem.z, 0u);
  EXPECT_GE(fromSystem.c, 1u);
  // The carry is kept from 1 to 698769068, the largest value used for a four-part seed in the jump
  // test.
  EXPECT_LE(fromSystem.c, 698769068u);

  // Legacy: n and n + 2147483646 give the same stream; only the low word of seedA counts.
  RandomGenerator l1 = seeded(kRngLegacy, 42), l2 = seeded(kRngLegacy, 42u + 2147483646u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(randUniRaw(&l1), randUniRaw(&l2));

  // PCG has no generator of its own: it yields the legacy stream.
  RandomGenerator pcg = seeded(kRngPcg, 443243);
  // The record shows the kind really used, not the one that was asked for.
  EXPECT_EQ(pcg.kind, kRngLegacy);
  EXPECT_EQ(randUniRaw(&pcg), 782404841u);
}

clock_t zeroClock() { return 0; }

TEST_F(RandomGeneratorTest, ClockFallbackNeverYieldsZeroSeed) {
  // The worst case for seeding: the entropy file cannot be opened and the clock reads 0, so a
  // nonzero seed cannot come from either source as it is.
  setSeedSourcesForTesting("/nonexistent/entropy-device", zeroClock);
  testing::internal::CaptureStdout();
  RandomGenerator legacy = seeded(kRngLegacy, 0);
  RandomGenerator kiss = seeded(kRngKiss, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Nondeterministic random-number seeding failed; clock-based seed used instead."),
            std::string::npos);
  EXPECT_NE(legacy.x, 0u);
  uint32_t first = randUniRaw(&legacy);
  EXPECT_NE(first, 0u);
  // Two different draws in a row show that the stream is not stuck on one number.
  EXPECT_NE(randUniRaw(&legacy), first);
  EXPECT_NE(kiss.y, 0u);
  uint32_t word = 0;
  testing::internal::CaptureStdout();
  fillNondeterministicSeed(&word, 2147483646u);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(word, 0u);
}

TEST_F(RandomGeneratorTest, IntegerDrawsStayInRange) {
  for (int kind : {kRngLegacy, kRngKiss}) {
    RandomGenerator g = seeded(kind, 9);
    // A range of 1 has only one possible result, 0.
    for (int i = 0; i < 200; i++) EXPECT_EQ(randomInteger(&g, 1), 0u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; i++) {
      uint32_t k = randomInteger(&g, 7);
      ASSERT_LT(k, 7u);
      seen.insert(k);
    }
    // With 2000 draws over 7 values, missing one by chance is practically impossible, so a gap
    // would mean a value that cannot be reached.
    EXPECT_EQ(seen.size(), 7u);
    // The widest range tried here, where the limit is the generator's own largest value; the
    // result must still stay below it.
    for (int i = 0; i < 200; i++) ASSERT_LT(randomInteger(&g, g.maxValue), g.maxValue);
    for (int i = 0; i < 1000; i++) {
      double u = randomUniform(&g);
      ASSERT_GT(u, 0.0);
      ASSERT_LT(u, 1.0);
    }
    uint32_t i1, i2;
    for (int i = 0; i < 200; i++) {
      // The size runs from 2 to 6. At 2 the pair can only be 0 and 1 in some order, so any
      // repeated index would show up quickly.
      randomIndexPair(&g, 2 + i % 5, &i1, &i2);
      ASSERT_NE(i1, i2);
      ASSERT_LT(i1, 2u + i % 5);
      ASSERT_LT(i2, 2u + i % 5);
    }
  }
}

TEST_F(RandomGeneratorTest, ShufflesAndSelections) {
  RandomGenerator g = seeded(kRngKiss, 3);
  unsigned char two[2] = {'a', 'b'};
  for (int i = 0; i < 10; i++) {
    // Two elements have a single cyclic order, the swap, so the letters change places on every
    // call: b first after calls 0, 2, 4 and so on.
    cyclicShuffleBytes(&g, two, 2);
    EXPECT_EQ(two[0], i % 2 == 0 ? 'b' : 'a');
  }
  // Every cyclic shuffle is a single cycle through all elements.
  for (int round = 0; round < 50; round++) {
    unsigned char p[9];
    for (int i = 0; i < 9; i++) p[i] = (unsigned char)i;
    cyclicShuffleBytes(&g, p, 9);
    int steps = 0, at = 0;
    // Follows each element to the position it names, starting at 0. An ordinary shuffle may leave
    // elements in place or form shorter cycles and would then return to 0 in fewer than 9 steps.
    do {
      at = p[at];
      steps++;
    } while (at != 0);
    EXPECT_EQ(steps, 9);
  }
  uint32_t one[1] = {17};
  // A single element has nothing to change places with and must be left alone.
  shuffleArray(&g, one, 1);
  EXPECT_EQ(one[0], 17u);

  uint32_t perm[20];
  randomPermutation(&g, perm, 20);
  std::set<uint32_t> members(perm, perm + 20);
  EXPECT_EQ(members.size(), 20u);
  // Twenty different members with 19 as the largest can only be 0 to 19, each once.
  EXPECT_EQ(*members.rbegin(), 19u);

  uint32_t pool[10];
  for (uint32_t i = 0; i < 10; i++) pool[i] = i;
  shufflePrefix(&g, pool, 4, 10);
  // Only the contents are checked: moving a random choice to the front must neither lose nor
  // repeat an element of the pool.
  std::set<uint32_t> all(pool, pool + 10);
  EXPECT_EQ(all.size(), 10u);
}

TEST_F(RandomGeneratorTest, RawScaleMappingAndCutoffs) {
  const double weights[] = {0.4, 0.3, 0.2, 0.1};
  const float floatWeights[] = {4.0f, 3.0f, 2.0f, 1.0f};
  const struct {
    int kind;
    // The cutoffs are cumulative weights scaled to the largest raw value and rounded to the
    // nearest integer. For the legacy kind 0.4 * 2147483647 = 858993458.8 becomes 858993459; for
    // KISS 0.4 * 4294967295 is exactly 1717986918.
    uint32_t one, first, last;
  } cases[] = {{kRngKiss, 4294967295u, 1717986918u, 4294967295u}, {kRngLegacy, 2147483647u, 858993459u, 2147483647u}};
  for (const auto &c : cases) {
    RandomGenerator g = seeded(c.kind, 11);
    EXPECT_EQ(mapU01toRandUniRaw(&g, 0.0), 0u);
    EXPECT_EQ(mapU01toRandUniRaw(&g, 1.0), c.one);
    EXPECT_EQ(mapU01toRandUniRaw(&g, 1.0 + 1e-9), c.one);  // saturates, never wraps to 0
    EXPECT_EQ(mapU01toRandUniRaw(&g, -1e-9), 0u);
    DiscreteSampler *s = newDiscreteSampler(weights, 4, &g);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cutoffs[0], c.first);
    EXPECT_EQ(s->cutoffs[1], mapU01toRandUniRaw(&g, 0.7));
    EXPECT_EQ(s->cutoffs[3], c.last);
    EXPECT_EQ(findCategory(s, 0), 0u);
    // A raw value equal to the first cutoff still belongs to category 0, but one equal to the
    // second cutoff already belongs to category 2. The interval search over doubles treats its
    // bounds in the same way.
    EXPECT_EQ(findCategory(s, s->cutoffs[0]), 0u);
    EXPECT_EQ(findCategory(s, s->cutoffs[0] + 1), 1u);
    EXPECT_EQ(findCategory(s, s->cutoffs[1] - 1), 1u);
    EXPECT_EQ(findCategory(s, s->cutoffs[1]), 2u);
    EXPECT_EQ(findCategory(s, s->cutoffs[3]), 3u);
    // Above the last cutoff the answer stays at the last category; for the legacy kind this value
    // is far beyond its largest raw number.
    EXPECT_EQ(findCategory(s, 4294967295u), 3u);
    DiscreteSampler *f = newDiscreteSamplerFromFloats(floatWeights, 4, &g);
    ASSERT_NE(f, nullptr);
    // The float weights add up to 10 and not to 1. They are divided by their sum, so 4 / 10 gives
    // the same first cutoff as 0.4.
    EXPECT_EQ(f->cutoffs[0], c.first);
    uint32_t counts[4];
    countCategoryDraws(s, &g, 20000, counts);
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 20000u);
    // The standard error here is sqrt(0.4 * 0.6 / 20000), about 0.0035, so the tolerance of 0.02
    // is wide enough for any reasonable stream.
    EXPECT_NEAR(counts[0] / 20000.0, 0.4, 0.02);
    EXPECT_NEAR(counts[3] / 20000.0, 0.1, 0.02);
    freeDiscreteSampler(f);
    EXPECT_EQ(freeDiscreteSampler(s), nullptr);
  }
}

TEST_F(RandomGeneratorTest, PrintedCutoffs) {
  RandomGenerator g = seeded(kRngLegacy, 1);
  const double weights[] = {1.0, 1.0};
  DiscreteSampler *s = newDiscreteSampler(weights, 2, &g);
  testing::internal::CaptureStdout();
  printSamplerCutoffs(s);
  // A null sampler prints nothing, not even the heading, so the expected text holds one table
  // only.
  printSamplerCutoffs(nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  char expected[256];
  std::snprintf(expected, sizeof expected, "\nDiscrete-category sampling cutoffs:\n%4d    %.20f    %u\n%4d    %.20f    %u\n",
                0, 1073741824.0 / 2147483647.0, 1073741824u, 1, 1.0, 2147483647u);
  EXPECT_EQ(out, expected);
  freeDiscreteSampler(s);
}

TEST_F(RandomGeneratorTest, FindIntervalOverDoubles) {
  const double v[] = {0.25, 0.5, 0.75, 1.0};
  EXPECT_EQ(findInterval(v, 4, 0.1), 0u);
  EXPECT_EQ(findInterval(v, 4, 0.25), 0u);
  // A value that is not a number fails every comparison; the search must still return a valid
  // index, and it is 0.
  EXPECT_EQ(findInterval(v, 4, NAN), 0u);
  EXPECT_EQ(findInterval(v, 4, 0.3), 1u);
  EXPECT_EQ(findInterval(v, 4, 0.5), 2u);
  EXPECT_EQ(findInterval(v, 4, 0.99), 3u);
  // Values beyond the last bound are given the last interval instead of an index past the array.
  EXPECT_EQ(findInterval(v, 4, 5.0), 3u);
}

TEST_F(RandomGeneratorTest, ExponentialDeviates) {
  for (int kind : {kRngLegacy, kRngKiss}) {
    RandomGenerator g = seeded(kind, 2024);
    const int draws = 200000;
    const double rate = 2.0;
    double sum = 0.0, sumSq = 0.0;
    int aboveOne = 0;
    for (int i = 0; i < draws; i++) {
      // With rate 2 the mean is 1/2, the variance 1/4 and the share above 1 is exp(-2), about
      // 0.135. The mean's standard error over 200000 draws is 0.5 / sqrt(200000), about 0.001,
      // well inside its tolerance of 0.005.
      double x = randomExponentialZiggurat(&g, rate);
      ASSERT_GT(x, 0.0);
      sum += x, sumSq += x * x;
      aboveOne += x > 1.0;
    }
    double mean = sum / draws;
    EXPECT_NEAR(mean, 0.5, 0.005);
    EXPECT_NEAR(sumSq / draws - mean * mean, 0.25, 0.01);
    EXPECT_NEAR(aboveOne / double(draws), std::exp(-2.0), 0.003);
  }
  // Inversion through the setting uses exactly one uniform draw.
  setRandExpSetting(kRandExpInversion);
  RandomGenerator g = seeded(kRngKiss, 5), h = g;
  // The copy h repeats the one uniform draw that g uses, so -ln(u) / 3 must agree to the last bit.
  // A second draw or another formula would break the equality.
  EXPECT_EQ(randomExponential(&g, 3.0), -std::log(randomUniform(&h)) / 3.0);
}

TEST_F(RandomGeneratorTest, ZigguratTablesBuiltOncePerKind) {
  RandomGenerator legacy = seeded(kRngLegacy, 1), kiss = seeded(kRngKiss, 1);
  randomExponentialZiggurat(&legacy, 1.0);
  randomExponentialZiggurat(&kiss, 1.0);
  // Counted after one draw of each kind, when both tables must exist. Earlier tests may have built
  // them already, so the check is that the number stops growing and not that it rises by two.
  uint32_t builds = zigguratTableBuildCount();
  for (int i = 0; i < 100; i++) {
    randomExponentialZiggurat(&legacy, 1.0);
    randomExponentialZiggurat(&kiss, 1.0);
  }
  EXPECT_EQ(zigguratTableBuildCount(), builds);
  EXPECT_LE(builds, 2u);
}

// Worker threads draw exponentials at once, each from its own generator: the shared tables
// are built once and every thread gets the draws a lone thread gets.
TEST_F(RandomGeneratorTest, ZigguratDrawsAgreeAcrossThreads) {
  RandomGenerator first = seeded(kRngKiss, 77);
  std::vector<double> expected;
  // The expected values are drawn from a copy, which leaves first at the start of the stream for
  // the threads.
  RandomGenerator alone = first;
  for (int i = 0; i < 1000; i++) expected.push_back(randomExponentialZiggurat(&alone, 2.0));
  // All four result vectors exist before the first thread starts and the outer vector never grows
  // afterwards, so the references held by the threads stay valid. Each thread writes only to its
  // own vector.
  std::vector<std::vector<double>> drawn(4);
  std::vector<std::thread> threads;
  for (auto &out : drawn)
    threads.emplace_back([&out, first] {
      // The captured copy is const inside the lambda, and drawing changes the state, so each
      // thread makes a generator of its own.
      RandomGenerator g = first;
      for (int i = 0; i < 1000; i++) out.push_back(randomExponentialZiggurat(&g, 2.0));
    });
  // All threads must be joined before their results are read, and a thread object destroyed while
  // still joinable would end the program.
  for (auto &t : threads) t.join();
  for (const auto &out : drawn) EXPECT_EQ(out, expected);
  EXPECT_LE(zigguratTableBuildCount(), 2u);
}

} // namespace
