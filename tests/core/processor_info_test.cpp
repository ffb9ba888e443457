/*
 * Checks what is read about the processor: core and socket counts, the model name, the cache line
 * size and the feature flags. The parsers take a file path, so fixture files with known contents
 * give exact expectations, while the calls without a path are checked against this machine's own
 * /proc/cpuinfo or for consistency. Counts for the computer are kept after reading; the number of
 * usable cores also depends on the processors this process may run on.
 */
#include "core/processor_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "support/processor_affinity.h"
#include "support/test_data.h"

namespace {

std::string fixture(const char *name) { return testing_support::testDataPath(std::string("cpuinfo/") + name); }

// Expected results for one fixture. A total of 0 means the file did not tell, while perCore falls
// back to 1 so that it can be used as a factor.
struct CountsCase {
  const char *file;
  uint32_t physical, packages, perCore, logical;
};

TEST(ProcessorInfo, CountsFromCpuinfoFixtures) {
  const CountsCase cases[] = {
      {"two_sockets.txt", 16, 2, 2, 32}, // 2 sockets x 8 cores, 32 processors
      // Reading whole lines: a piece of a long flags line is not a "processor" line.
      {"long_flags.txt", 2, 1, 1, 2},
      {"no_topology.txt", 0, 1, 1, 0}, // no "cpu cores": callers take one core
      {"no_processor_lines.txt", 0, 1, 1, 0},
      {"missing.txt", 0, 0, 1, 0},
  };
  for (const CountsCase &c : cases) {
    SCOPED_TRACE(c.file);
    // Starting at 99 shows that both outputs are written even when the file is missing; the same
    // is done for the totals below.
    uint32_t packages = 99, perCore = 99;
    EXPECT_EQ(readCpuInfoCountsFrom(fixture(c.file).c_str(), &packages, &perCore), c.physical);
    EXPECT_EQ(packages, c.packages);
    EXPECT_EQ(perCore, c.perCore);
    uint32_t physical = 99, logical = 99;
    readProcessorCountsFrom(fixture(c.file).c_str(), &physical, &logical);
    EXPECT_EQ(physical, c.physical);
    EXPECT_EQ(logical, c.logical);
    // Both outputs are optional, and leaving them out does not change the returned count.
    EXPECT_EQ(readCpuInfoCountsFrom(fixture(c.file).c_str(), nullptr, nullptr), c.physical);
  }
}

TEST(ProcessorInfo, ParsesValueAfterColon) {
  char a[] = "cpu cores\t: 8\n", b[] = "physical id\t: 13\n", c[] = "no colon here\n";
  EXPECT_EQ(parseCpuInfoValue(a), 8);
  EXPECT_EQ(parseCpuInfoValue(b), 13);
  EXPECT_EQ(parseCpuInfoValue(c), 0);
}

TEST(ProcessorInfo, ModelNameFromCpuinfo) {
  char buffer[48];
  ASSERT_NE(readCpuInfoModelName(fixture("two_sockets.txt").c_str(), buffer), nullptr);
  EXPECT_STREQ(buffer, "Intel(R) Xeon(R) CPU E5-2667 v2 @ 3.30GHz");
  EXPECT_EQ(readCpuInfoModelName(fixture("no_topology.txt").c_str(), buffer), nullptr);
  EXPECT_EQ(readCpuInfoModelName(fixture("missing.txt").c_str(), buffer), nullptr);
  char name[48];
  char *brand = getCpuModelName(name);
  // A null result is allowed, so the name is checked only when there is one: it must fit the 48
  // bytes with its terminating null and have no leading blanks.
  if (brand) {
    EXPECT_LT(std::string(brand).size(), 48u);
    EXPECT_NE(brand[0], ' ');
  }
}

TEST(ProcessorInfo, CacheLineSizeReachesMemoryLayer) {
  uint32_t line = queryCacheLineSize();
  EXPECT_GE(line, 16u);
  // True only for powers of two: 64 & 63 is 0, but 48 & 47 is 32.
  EXPECT_EQ(line & (line - 1), 0u);
  // The query also hands the size to the memory layer, which must now report the same number.
  EXPECT_EQ(getCacheLineSize(), line);
}

#if defined(__x86_64__)
TEST(ProcessorInfo, FeaturesAgreeWithCompilerProbe) {
  CpuFeatureFlags flags;
  // A flag left unwritten would keep this 7 and fail the check that all flags are at most 1.
  flags[kCpuSsse3] = 7;
  readCpuFeatures(flags);
  for (uint8_t f : flags) EXPECT_LE(f, 1);
  // Every x86-64 processor has these.
  EXPECT_EQ(flags[kCpuSse], 1);
  EXPECT_EQ(flags[kCpuSse2], 1);
  EXPECT_EQ(flags[kCpu64BitMode], 1);
  __builtin_cpu_init();
  // Both sides are turned into true or false first, because the builtin may return any nonzero
  // number for a supported feature.
  EXPECT_EQ(flags[kCpuSsse3] != 0, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(flags[kCpuSse42] != 0, __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(flags[kCpuAvx2] != 0, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(flags[kCpuBmi2] != 0, __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(cpuHasSsse3(), flags[kCpuSsse3] != 0);
}
#endif

TEST(ProcessorInfo, KeptCountsMatchProcCpuinfo) {
  uint32_t physical, logical, again1, again2, fresh1, fresh2;
  getProcessorCounts(&physical, &logical);
  getProcessorCountsAgain(&again1, &again2);
  readProcessorCountsFrom("/proc/cpuinfo", &fresh1, &fresh2);
  EXPECT_EQ(physical, fresh1);
  EXPECT_EQ(logical, fresh2);
  EXPECT_EQ(again1, physical);
  EXPECT_EQ(again2, logical);
}

TEST(ProcessorInfo, UsableCoresFollowTheAffinityMask) {
  uint32_t physical = 0;
  getProcessorCounts(&physical, nullptr);
  EXPECT_GE(countAllowedProcessors(), 1u);
  EXPECT_LE(getUsableCoreCount(), physical);
  testing_support::OneProcessorAffinity one;
  ASSERT_TRUE(one.narrowed());
  EXPECT_EQ(countAllowedProcessors(), 1u);
  // With an unknown physical count the usable count is 0 too, even though one processor is
  // allowed.
  EXPECT_EQ(getUsableCoreCount(), physical > 0 ? 1u : 0u);
  // The printed counts stay those of the computer.
  uint32_t kept = 0;
  getProcessorCounts(&kept, nullptr);
  EXPECT_EQ(kept, physical);
}

} // namespace
