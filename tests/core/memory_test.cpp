#include "core/memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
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

// A resize after a failure fails as every allocation does until the flag is cleared, the data
// left as they were; releasing by a resize to nothing still works.
TEST_F(MemoryTest, ResizeFailsWhileTheFailureFlagIsSet) {
  int *a = allocateArrayOf<int>(3);
  ASSERT_NE(a, nullptr);
  a[0] = 1, a[1] = 2, a[2] = 3;
  int *const before = a;
  testing::internal::CaptureStdout();
  EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(allocationFailed());
  EXPECT_EQ(resizeArrayOf(&a, 1000, 3), 1);
  void *raw = a;
  EXPECT_EQ(reallocateMemory(&raw, 4000), 1);
  EXPECT_EQ(a, before);
  EXPECT_EQ(raw, before);
  EXPECT_EQ(a[0] + a[1] + a[2], 6);
  ASSERT_EQ(resizeArrayOf(&a, 0, 3), 0);
  EXPECT_EQ(a, nullptr);
  clearAllocationFailure();
  ASSERT_EQ(resizeArrayOf(&a, 1000, 0), 0);
  freeMemory(a);
}

TEST_F(MemoryTest, PointerArrayAndNullRelease) {
  void **rows = allocatePointerArray(4, 32, 16);
  ASSERT_NE(rows, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(reinterpret_cast<uintptr_t>(rows[i]) % 16, 0u);
  EXPECT_EQ(freePointerArray(rows, 4, 1), nullptr);
  EXPECT_EQ(freeMemory(nullptr), nullptr);
}

// Large blocks: whole huge pages on a huge-page boundary, zero, writable to the end, and released
// again; small ones from the heap; nothing while the failure flag is set.
TEST_F(MemoryTest, LargeBlocksAreAlignedZeroAndReleased) {
  struct Case {
    uint64_t size;
    bool mapped;
  };
  for (const Case c : {Case{kHugePageBytes, true}, Case{3 * kHugePageBytes + 100, true},
                       Case{kHugePageBytes - 1, false}, Case{4096, false}}) {
    SCOPED_TRACE(c.size);
    uint64_t mapped = 12345;
    auto *p = static_cast<unsigned char *>(allocateLargeBlock(c.size, &mapped));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    if (c.mapped) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePageBytes, 0u);
      EXPECT_GE(mapped, c.size);
      EXPECT_EQ(mapped % kHugePageBytes, 0u);
    } else {
      EXPECT_EQ(mapped, 0u);
    }
    for (uint64_t i = 0; i < c.size; i += 4093) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(p[c.size - 1], 0);
    std::memset(p, 0xab, c.size);
    EXPECT_EQ(freeLargeBlock(p, mapped), nullptr);
  }
  EXPECT_EQ(freeLargeBlock(nullptr, 0), nullptr);
  uint64_t mapped = 0;
  EXPECT_EQ(allocateLargeBlock(0, &mapped), nullptr);
  EXPECT_FALSE(allocationFailed());
  testing::internal::CaptureStdout();
  EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
  EXPECT_EQ(allocateLargeBlock(kHugePageBytes, &mapped), nullptr);  // the flag is sticky
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mapped, 0u);
}

// The owner of a large block: a mapped block and a heap block each released once, whether
// the owner is replaced, moved from or dropped (the sanitizer build reports a double or wrong
// release).
TEST_F(MemoryTest, LargeBlockOwnerReleasesItsBlockOnce) {
  LargeBlock a;
  ASSERT_TRUE(a.allocate(3 * kHugePageBytes));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.as<char>()) % kHugePageBytes, 0u);
  a.as<char>()[3 * kHugePageBytes - 1] = 1;
  LargeBlock b(std::move(a));
  EXPECT_EQ(a.as<char>(), nullptr);
  EXPECT_EQ(b.as<char>()[3 * kHugePageBytes - 1], 1);
  ASSERT_TRUE(a.allocate(4096));  // from the heap
  a.as<char>()[4095] = 2;
  b = std::move(a);  // the mapped block released, the heap block taken over
  EXPECT_EQ(a.as<char>(), nullptr);
  EXPECT_EQ(b.as<char>()[4095], 2);
  ASSERT_TRUE(b.allocate(0));
  EXPECT_EQ(b.as<char>(), nullptr);
  ASSERT_TRUE(b.allocate(kHugePageBytes));
  b.release();
  b.release();
  EXPECT_EQ(b.as<char>(), nullptr);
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
