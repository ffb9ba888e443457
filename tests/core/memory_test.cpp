#include "core/memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

class MemoryTest : public ::testing::Test {
protected:
  void SetUp() override { clearAllocationFailure(); }
  void TearDown() override { clearAllocationFailure(); }
};

TEST_F(MemoryTest, ZeroSizesGiveNullWithoutFailure) {
  EXPECT_EQ(allocateMemory(0), nullptr);
  EXPECT_EQ(allocateArray(8, 0), nullptr);
  EXPECT_EQ(allocateArray(0, 5), nullptr);
  EXPECT_FALSE(allocationFailed());
}

TEST_F(MemoryTest, OverflowIsReportedOnceAndSticks) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
  EXPECT_TRUE(allocationFailed());
  EXPECT_EQ(allocateMemory(16), nullptr); // quietly fails while the flag is set
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n********* Memory allocation failed; cannot continue this operation ********* \n\n");
  clearAllocationFailure();
  void *p = allocateMemory(16);
  EXPECT_NE(p, nullptr);
  freeMemory(p);
}

// Failures on several worker threads at once raise the sticky flag and are reported once.
TEST_F(MemoryTest, ConcurrentFailuresAreReportedOnce) {
  static std::atomic<int> reports{0};
  reports = 0;
  setAllocationFailureHook([] { reports++; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([] {
      for (int k = 0; k < 100; k++) EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
    });
  for (auto &t : threads) t.join();
  setAllocationFailureHook(nullptr);
  EXPECT_TRUE(allocationFailed());
  EXPECT_EQ(reports.load(), 1);
}

TEST_F(MemoryTest, CacheLineAlignment) {
  uint32_t line = getCacheLineSize();
  uint64_t size = 100;
  resolveAlignment(kAlignCacheLineRounded, &size);
  EXPECT_EQ(size % line, 0u);
  unsigned char *p = static_cast<unsigned char *>(allocateMemoryAligned(100, kAlignCacheLineRounded));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % line, 0u);
  for (uint64_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0);
  freeMemoryAligned(p, 1);
}

TEST_F(MemoryTest, ResizeZeroFillsGrownPartAndReleasesOnZero) {
  int *a = allocateArrayOf<int>(3);
  a[0] = 1, a[1] = 2, a[2] = 3;
  ASSERT_EQ(resizeArrayOf(&a, 5, 3), 0);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(a[4], 0);
  ASSERT_EQ(resizeArrayOf(&a, 0, 5), 0);
  EXPECT_EQ(a, nullptr);
}

TEST_F(MemoryTest, ResizeFromNothingZeroesWholeBlock) {
  int *a = nullptr;
  ASSERT_EQ(resizeArrayOf(&a, 1000, 0), 0);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(a[i], 0);
  freeMemory(a);
}

TEST_F(MemoryTest, PointerArrayAndNullRelease) {
  void **rows = allocatePointerArray(4, 32, 16);
  ASSERT_NE(rows, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(reinterpret_cast<uintptr_t>(rows[i]) % 16, 0u);
  EXPECT_EQ(freePointerArray(rows, 4, 1), nullptr);
  EXPECT_EQ(freeMemory(nullptr), nullptr);
}

TEST(MemoryDeathTest, FatalSwitchEndsWithStatus8) {
  EXPECT_EXIT(
      {
        setAllocationFailureFatal(true);
        allocateArray(uint64_t(1) << 62, 8);
      },
      testing::ExitedWithCode(8), "");
}

} // namespace
