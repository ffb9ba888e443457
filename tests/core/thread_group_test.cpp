#include "core/thread_group.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/worker_thread_test.h"

namespace {

using testing_support::printed;

class ThreadGroupTest : public testing_support::WorkerThreadTest {
protected:
  ThreadGroupTest() : WorkerThreadTest("group") {}
};

// Lock-step check: the caller writes the step number between steps; in step k every
// member must see k, must have run step k-1 exactly once before, and reads the value that
// the other member wrote in step k-1 (plain memory, ordered only by the barriers; two
// buffers by step parity, so that no slot is read and written in the same step).
struct Shared {
  uint32_t step = 0;
  uint32_t count = 0;
  uint64_t written[2][2] = {};
};

struct MemberData {
  uint32_t steps;
  uint32_t lastStep;
  uint32_t faults;
};

void lockStep(uint32_t member, void *sharedData, void *memberData) {
  Shared *s = static_cast<Shared *>(sharedData);
  MemberData *d = static_cast<MemberData *>(memberData);
  if (d->steps != s->step || (s->step > 0 && d->lastStep != s->step - 1)) d->faults++;
  if (s->step > 0) {
    uint32_t other = (member + 1) % s->count;
    if (s->written[(s->step - 1) % 2][other] != (uint64_t(other) << 32 | (s->step - 1))) d->faults++;
  }
  d->lastStep = s->step;
  d->steps++;
}

void writeOwnSlot(uint32_t member, void *sharedData, void *) {
  Shared *s = static_cast<Shared *>(sharedData);
  s->written[s->step % 2][member] = uint64_t(member) << 32 | s->step;
}

void lockStepAndWrite(uint32_t member, void *sharedData, void *memberData) {
  lockStep(member, sharedData, memberData);
  writeOwnSlot(member, sharedData, memberData);
}

TEST_F(ThreadGroupTest, ManyLockSteps) {
  Shared shared;
  shared.count = 2;
  ThreadGroup *group = newThreadGroup(2, nullptr, 0, &shared, sizeof(MemberData));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(getThreadGroupSize(group), 2u);
  for (uint32_t m = 0; m < 2; m++) setThreadGroupFunction(group, m, lockStepAndWrite);
  const uint32_t steps = 5000;
  for (uint32_t k = 0; k < steps; k++) {
    shared.step = k;
    runThreadGroupStep(group);
  }
  for (uint32_t m = 0; m < 2; m++) {
    MemberData *d = static_cast<MemberData *>(getThreadGroupData(group, m));
    EXPECT_EQ(d->steps, steps) << "member " << m;
    EXPECT_EQ(d->faults, 0u) << "member " << m;
    EXPECT_EQ(d->lastStep, steps - 1);
  }
  // The step functions can be changed between steps.
  setThreadGroupFunction(group, 1, nullptr);
  shared.step = steps;
  runThreadGroupStep(group);
  EXPECT_EQ(static_cast<MemberData *>(getThreadGroupData(group, 0))->steps, steps + 1);
  EXPECT_EQ(static_cast<MemberData *>(getThreadGroupData(group, 1))->steps, steps);
  EXPECT_EQ(freeThreadGroup(group), 0);
}

// Shared segments: in step k every segment runs exactly once (on any member) and sees the
// caller's step number; the caller then sees every segment's write. Own steps in between
// check that a member that took no segment of a shared step still takes its own part, and that
// the segments' claims (one word per segment, holding the step that took it) stay right across
// them. The sizes run from a few members to more than 32, with a thread a segment and with
// fewer threads than segments (where an own step runs as a shared one).
constexpr uint32_t kMostSegments = 33;

struct SegmentShared {
  uint32_t step = 0;
  uint64_t written[kMostSegments] = {};
};

void segmentStep(uint32_t segment, void *sharedData, void *memberData) {
  auto *s = static_cast<SegmentShared *>(sharedData);
  auto *d = static_cast<MemberData *>(memberData);
  if (d->steps != s->step) d->faults++;
  d->steps++;
  d->lastStep = s->step;
  s->written[segment] = uint64_t(segment) << 32 | s->step;
}

TEST_F(ThreadGroupTest, SharedSegmentsRunOnceEachPerStep) {
  const struct {
    uint32_t threads, members, steps;
  } cases[] = {{4, 4, 3000}, {32, 32, 300}, {kMostSegments, kMostSegments, 300},
               {2, 8, 3000}, {3, 10, 3000}, {4, kMostSegments, 1000}, {1, 5, 100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.members) + " members");
    SegmentShared shared;
    ThreadGroup *group = newThreadGroupOfSegments(c.threads, c.members, nullptr, 0, &shared, sizeof(MemberData));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(getThreadGroupSize(group), c.members);
    EXPECT_EQ(getThreadGroupThreads(group), c.threads);
    for (uint32_t m = 0; m < c.members; m++) setThreadGroupFunction(group, m, segmentStep);
    uint32_t faults = 0;
    for (uint32_t k = 0; k < c.steps; k++) {
      shared.step = k;
      if (k % 3 == 2)
        runThreadGroupStep(group);
      else
        runThreadGroupSegments(group);
      for (uint32_t m = 0; m < c.members; m++)
        if (shared.written[m] != (uint64_t(m) << 32 | k)) faults++;
    }
    EXPECT_EQ(faults, 0u);
    const int workers = threadsBefore + static_cast<int>(c.threads) - 1;
    EXPECT_EQ(testing_support::settledWorkerThreadCount(workers), workers);
    for (uint32_t m = 0; m < c.members; m++) {
      MemberData *d = static_cast<MemberData *>(getThreadGroupData(group, m));
      EXPECT_EQ(d->steps, c.steps) << "segment " << m;
      EXPECT_EQ(d->faults, 0u) << "segment " << m;
    }
    EXPECT_EQ(freeThreadGroup(group), 0);
  }
}

// A borrowed task (another caller's work on the group): every segment once per step, with the
// task's argument, between the owner's steps, whose functions and member data it leaves alone.
struct TaskShared {
  uint32_t step = 0;
  uint64_t written[kMostSegments] = {};
};

void taskStep(uint32_t segment, void *argument) {
  auto *t = static_cast<TaskShared *>(argument);
  t->written[segment] = uint64_t(segment) << 32 | t->step;
}

TEST_F(ThreadGroupTest, BorrowedTasksRunEachSegmentOnceBetweenTheOwnersSteps) {
  const struct {
    uint32_t threads, members;
  } cases[] = {{1, 1}, {4, 4}, {kMostSegments, kMostSegments}, {3, 12}};
  for (const auto [threads, members] : cases) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(members) + " members");
    SegmentShared shared;
    TaskShared task;
    ThreadGroup *group = newThreadGroupOfSegments(threads, members, nullptr, 0, &shared, sizeof(MemberData));
    ASSERT_NE(group, nullptr);
    for (uint32_t m = 0; m < members; m++) setThreadGroupFunction(group, m, segmentStep);
    uint32_t faults = 0, ownSteps = 0;
    for (uint32_t k = 0; k < 600; k++) {
      if (k % 2 == 0) {
        task.step = k;
        runThreadGroupTask(group, taskStep, &task);
        for (uint32_t m = 0; m < members; m++)
          if (task.written[m] != (uint64_t(m) << 32 | k)) faults++;
      } else {
        shared.step = ownSteps++;
        if (k % 4 == 1) runThreadGroupSegments(group);
        else runThreadGroupStep(group);
        for (uint32_t m = 0; m < members; m++)
          if (shared.written[m] != (uint64_t(m) << 32 | shared.step)) faults++;
      }
    }
    EXPECT_EQ(faults, 0u);
    for (uint32_t m = 0; m < members; m++) {
      MemberData *d = static_cast<MemberData *>(getThreadGroupData(group, m));
      EXPECT_EQ(d->steps, ownSteps) << "segment " << m;
      EXPECT_EQ(d->faults, 0u) << "segment " << m;
    }
    EXPECT_EQ(freeThreadGroup(group), 0);
  }
}

// Work cut into runs of consecutive items, one a member: every item taken exactly once, in runs
// that cover 0..count-1 whole, for counts below, at and above the member count (none too), and
// on the caller alone without a group.
TEST_F(ThreadGroupTest, RunsTakeEveryItemOnce) {
  for (const uint32_t members : {0u, 1u, 3u, kMostSegments}) {
    ThreadGroup *group = members ? newThreadGroup(members, nullptr, 0, nullptr, 0) : nullptr;
    if (members) {
      ASSERT_NE(group, nullptr);
    }
    for (const uint64_t count : {0ull, 1ull, 2ull, 7ull, 1001ull}) {
      SCOPED_TRACE(std::to_string(members) + " members, " + std::to_string(count) + " items");
      std::vector<uint32_t> taken(count, 0);
      uint64_t total = 0;
      runThreadGroupRuns(group, count, [&](uint64_t first, uint64_t end) {
        for (uint64_t i = first; i < end; i++) taken[i]++;  // each run its own items
        __atomic_add_fetch(&total, end - first, __ATOMIC_RELAXED);
      });
      EXPECT_EQ(total, count);
      EXPECT_EQ(std::count(taken.begin(), taken.end(), 1u), static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(freeThreadGroup(group), 0);
  }
}

void recordThread(uint32_t member, void *sharedData, void *) {
  static_cast<pthread_t *>(sharedData)[member] = pthread_self();
}

// With fewer threads than segments each thread takes its own run first, in order, then the
// others' runs from their ends. Two threads and six segments (runs 0-2 and 3-5): the worker,
// once it holds a segment, waits until the caller has run five, so the caller takes the rest
// of the worker's run from its end: 0 1 2 5 4, and 3 as well when the worker came too late to
// take it. The worker's segments go up from 3.
struct OrderShared {
  pthread_t caller;
  std::atomic<uint32_t> callerRan{0};
  std::atomic<uint32_t> workerRan{0};
  uint32_t callerOrder[6];
  uint32_t workerOrder[6];
};

void recordOrder(uint32_t segment, void *sharedData, void *) {
  auto *s = static_cast<OrderShared *>(sharedData);
  if (pthread_equal(pthread_self(), s->caller)) {
    s->callerOrder[s->callerRan.load()] = segment;
    s->callerRan.fetch_add(1);
    return;
  }
  s->workerOrder[s->workerRan.load()] = segment;
  s->workerRan.fetch_add(1);
  for (uint32_t i = 0; i < 100000 && s->callerRan.load() < 5; i++) usleep(100);
}

TEST_F(ThreadGroupTest, ThreadsTakeTheirOwnRunsThenTheOthersFromTheEnd) {
  OrderShared shared;
  shared.caller = pthread_self();
  ThreadGroup *group = newThreadGroupOfSegments(2, 6, nullptr, 0, &shared, 0);
  ASSERT_NE(group, nullptr);
  for (uint32_t m = 0; m < 6; m++) setThreadGroupFunction(group, m, recordOrder);
  for (uint32_t step = 0; step < 20; step++) {
    shared.callerRan = 0;
    shared.workerRan = 0;
    runThreadGroupSegments(group);
    const uint32_t callerRan = shared.callerRan, workerRan = shared.workerRan;
    ASSERT_EQ(callerRan + workerRan, 6u);
    ASSERT_GE(callerRan, 5u);
    const std::vector<uint32_t> caller(shared.callerOrder, shared.callerOrder + callerRan);
    const std::vector<uint32_t> expected = {0, 1, 2, 5, 4, 3};
    EXPECT_EQ(caller, std::vector<uint32_t>(expected.begin(), expected.begin() + callerRan)) << "step " << step;
    if (workerRan == 1) {
      EXPECT_EQ(shared.workerOrder[0], 3u) << "step " << step;
    }
  }
  EXPECT_EQ(freeThreadGroup(group), 0);
}

TEST_F(ThreadGroupTest, GroupOfOneRunsOnTheCaller) {
  pthread_t ran[1] = {};
  ThreadGroup *group = newThreadGroup(1, nullptr, 0, ran, 0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(testing_support::countWorkerThreads(), threadsBefore);
  EXPECT_EQ(getThreadGroupData(group, 0), nullptr);
  setThreadGroupFunction(group, 0, recordThread);
  runThreadGroupStep(group);
  EXPECT_TRUE(pthread_equal(ran[0], pthread_self()));
  freeThreadGroup(group);
}

TEST_F(ThreadGroupTest, MembersRunOnTheirOwnThreads) {
  pthread_t ran[2] = {};
  ThreadGroup *group = newThreadGroup(2, nullptr, 1 << 20, ran, 0);
  ASSERT_NE(group, nullptr);
  setThreadGroupFunction(group, 0, recordThread);
  setThreadGroupFunction(group, 1, recordThread);
  runThreadGroupStep(group);
  EXPECT_TRUE(pthread_equal(ran[0], pthread_self()));
  EXPECT_FALSE(pthread_equal(ran[1], pthread_self()));
  EXPECT_EQ(testing_support::countWorkerThreads(), threadsBefore + 1); // the worker named itself before its first step
  freeThreadGroup(group);
}

TEST_F(ThreadGroupTest, PerThreadDataIsZeroedAndApart) {
  ThreadGroup *group = newThreadGroup(2, nullptr, 0, nullptr, 24);
  ASSERT_NE(group, nullptr);
  char *a = static_cast<char *>(getThreadGroupData(group, 0));
  char *b = static_cast<char *>(getThreadGroupData(group, 1));
  ASSERT_TRUE(a && b);
  EXPECT_GE(b - a, 64); // never two members' data in one cache line
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  for (int i = 0; i < 24; i++) EXPECT_EQ(a[i] | b[i], 0);
  EXPECT_EQ(getThreadGroupData(nullptr, 0), nullptr);
  EXPECT_EQ(getThreadGroupSize(nullptr), 0u);
  freeThreadGroup(group);
}

// Each segment writes its own word of its group's scratch block.
void writeScratchWord(uint32_t segment, void *sharedData, void *) {
  auto *group = static_cast<ThreadGroup **>(sharedData);
  uint64_t bytes = 0;
  auto *words = static_cast<uint64_t *>(getThreadGroupScratch(*group, &bytes));
  if (words && bytes >= (segment + 1) * sizeof(uint64_t)) words[segment] = 1000 + segment;
}

// Two groups keep scratch blocks of their own (the blocks of one group's step were once kept
// for the whole process, shared by the groups of concurrent callers); a block grows zero-filled
// and a smaller request keeps it; the members' writes reach the caller after the step.
TEST_F(ThreadGroupTest, ScratchIsPerGroupAndGrowsZeroFilled) {
  ThreadGroup *a = nullptr, *b = nullptr;
  a = newThreadGroup(3, nullptr, 0, &a, 0);
  b = newThreadGroup(2, nullptr, 0, &b, 0);
  ASSERT_TRUE(a && b);
  uint64_t bytes = 1;
  EXPECT_EQ(getThreadGroupScratch(a, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(reserveThreadGroupScratch(nullptr, 8), nullptr);
  void *first = reserveThreadGroupScratch(a, 16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reserveThreadGroupScratch(a, 8), first);
  auto *wordsA = static_cast<uint64_t *>(reserveThreadGroupScratch(a, 3 * sizeof(uint64_t)));
  auto *wordsB = static_cast<uint64_t *>(reserveThreadGroupScratch(b, 2 * sizeof(uint64_t)));
  ASSERT_TRUE(wordsA && wordsB);
  EXPECT_NE(static_cast<void *>(wordsA), static_cast<void *>(wordsB));
  EXPECT_EQ(getThreadGroupScratch(a, &bytes), wordsA);
  EXPECT_GE(bytes, 3 * sizeof(uint64_t));
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(wordsA[i], 0u);
  for (uint32_t m = 0; m < 3; m++) setThreadGroupFunction(a, m, writeScratchWord);
  for (uint32_t m = 0; m < 2; m++) setThreadGroupFunction(b, m, writeScratchWord);
  for (int k = 0; k < 100; k++) {
    wordsA[0] = wordsA[1] = wordsA[2] = wordsB[0] = wordsB[1] = 0;
    runThreadGroupSegments(a);
    runThreadGroupSegments(b);
    EXPECT_TRUE(wordsA[0] == 1000 && wordsA[1] == 1001 && wordsA[2] == 1002) << "step " << k;
    EXPECT_TRUE(wordsB[0] == 1000 && wordsB[1] == 1001) << "step " << k;
  }
  freeThreadGroup(a);
  freeThreadGroup(b);
}

TEST_F(ThreadGroupTest, FreeingBeforeWorkersStartIsSafe) {
  for (int i = 0; i < 50; i++) {
    ThreadGroup *group = newThreadGroup(2, nullptr, 0, nullptr, 8);
    ASSERT_NE(group, nullptr);
    freeThreadGroup(group);
  }
  EXPECT_EQ(freeThreadGroup(nullptr), 0);
}

TEST_F(ThreadGroupTest, FailureToStartMembersDoesNotHang) {
  const std::string expected =
      "error 0: Attempt to create 3 multithreaded tasks failed.  Either reduce the number of threads or disable "
      "multithreading.";
  // Member 1 starts, member 2 cannot be made: the group must stop member 1 and not wait
  // for member 2.
  setThreadCreationFailureAfter(1);
  EXPECT_EQ(newThreadGroup(3, nullptr, 0, nullptr, 16), nullptr);
  EXPECT_EQ(printed, expected);
  printed.clear();
  setThreadCreationFailureAfter(0);
  EXPECT_EQ(newThreadGroup(3, nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(printed, expected);
}

TEST_F(ThreadGroupTest, BarrierAloneOrdersPlainWrites) {
  // Member 0 alone passes a barrier of one at once.
  Barrier *solo = newBarrier(1);
  ASSERT_NE(solo, nullptr);
  barrierWait(solo, 0, false);
  barrierWait(solo, 0, false);
  EXPECT_EQ(freeBarrier(solo), nullptr);
  EXPECT_EQ(freeBarrier(nullptr), nullptr);
}

} // namespace
