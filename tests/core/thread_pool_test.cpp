/*
 * Exercises the thread pool from start to shutdown, along with the thread helpers declared beside
 * it. Tasks are records owned by the test, handed over by address together with a function, two
 * 64-bit arguments and a 32-bit one; pointers to test data travel as integers. Results are read
 * after waitForPoolIdle, which is also the point from which records and data may be reused or
 * destroyed. The remaining tests cover failed thread creation, thread attributes, work division,
 * the usage line and thread names.
 */
#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/worker_thread_test.h"

namespace {

using testing_support::printed;

// What the pool prints is captured as well.
class ThreadPoolTest : public testing_support::WorkerThreadTest {
protected:
  ThreadPoolTest() : WorkerThreadTest("pool") {}
  void SetUp() override {
    WorkerThreadTest::SetUp();
    // Set after the base set-up, so that ThreadUsageLine can compare the pool's ordinary output
    // with printed.
    printHooks.print = testing_support::printIntoTranscript;
  }
};

constexpr uint32_t kTasks = 2000;

struct Tally {
  std::atomic<int> runs[kTasks];
  std::atomic<int> done{0};
  Tally() {
    for (auto &r : runs) r.store(0);
  }
};

// Counts one run of task index by adding weight, which the test passes as 1. The spin length
// varies from 0 to 300 rounds with the index, so that the workers finish out of step; volatile
// keeps the loop from being optimized away.
void countRun(uint64_t tally, uint64_t index, uint32_t weight) {
  Tally *t = reinterpret_cast<Tally *>(tally);
  volatile uint32_t spin = 0;
  for (uint32_t i = 0; i < (index % 7) * 50; i++) spin = spin + 1; // uneven task lengths
  t->runs[index].fetch_add(static_cast<int>(weight), std::memory_order_relaxed);
  // The release pairs with the test's acquire load of done, which makes the relaxed additions to
  // runs visible once the full count is seen.
  t->done.fetch_add(1, std::memory_order_release);
}

TEST_F(ThreadPoolTest, RunsEveryTaskExactlyOnceBeforeIdle) {
  ThreadPool *pool = newThreadPool(2, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(getPoolRunningCount(pool), 2u);
  Tally tally;
  std::vector<PoolTask> tasks(kTasks);
  for (int round = 0; round < 2; round++) { // records may be reused once the pool is idle
    for (uint32_t i = 0; i < kTasks; i++)
      submitPoolTask(pool, &tasks[i], countRun, reinterpret_cast<uint64_t>(&tally), i, 1);
    waitForPoolIdle(pool);
    // done is not reset between rounds, so 2000 is expected after the first and 4000 after the
    // second.
    EXPECT_EQ(tally.done.load(std::memory_order_acquire), static_cast<int>(kTasks) * (round + 1));
    EXPECT_EQ(getPoolQueuedCount(pool), 0u);
  }
  // Two rounds of weight 1 give exactly 2; a lost task would leave less and a repeated one more.
  for (uint32_t i = 0; i < kTasks; i++) ASSERT_EQ(tally.runs[i].load(), 2) << "task " << i;
  EXPECT_EQ(freeThreadPool(pool), 0);
}

// A task that submits the next link of a chain from inside the pool.
struct Chain {
  ThreadPool *pool;
  // Sized before the first submission and left alone afterwards, because tasks are submitted by
  // the address of their element and a reallocation would move them.
  std::vector<PoolTask> links;
  // Holds a 1 for each link that has run, not the sequence of the runs.
  std::vector<int> order;
};

void chainLink(uint64_t chain, uint64_t index, uint32_t) {
  Chain *c = reinterpret_cast<Chain *>(chain);
  c->order[index] = 1;
  // Submitted while the current link is still running, so the pool has no idle moment between two
  // links. Link 299 is the last and submits nothing.
  if (index + 1 < c->links.size()) submitPoolTask(c->pool, &c->links[index + 1], chainLink, chain, index + 1, 0);
}

TEST_F(ThreadPoolTest, TasksMaySubmitTasks) {
  Chain chain;
  chain.pool = newThreadPool(2, nullptr, 0);
  ASSERT_NE(chain.pool, nullptr);
  chain.links.resize(300);
  chain.order.assign(300, 0);
  submitPoolTask(chain.pool, &chain.links[0], chainLink, reinterpret_cast<uint64_t>(&chain), 0, 0);
  // The wait must also cover tasks submitted after it began; returning early would leave zeros in
  // order.
  waitForPoolIdle(chain.pool);
  for (int v : chain.order) ASSERT_EQ(v, 1);
  freeThreadPool(chain.pool);
}

// Appends without a lock, which is sound just because its pool has a single worker and the test
// reads the log after the pool is idle.
void recordOrder(uint64_t log, uint64_t index, uint32_t) { reinterpret_cast<std::vector<uint64_t> *>(log)->push_back(index); }

TEST_F(ThreadPoolTest, SingleWorkerRunsInSubmissionOrder) {
  ThreadPool *pool = newThreadPool(1, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  std::vector<uint64_t> log;
  std::vector<PoolTask> tasks(50);
  for (uint64_t i = 0; i < tasks.size(); i++)
    submitPoolTask(pool, &tasks[i], recordOrder, reinterpret_cast<uint64_t>(&log), i, 0);
  waitForPoolIdle(pool);
  ASSERT_EQ(log.size(), tasks.size());
  for (uint64_t i = 0; i < log.size(); i++) EXPECT_EQ(log[i], i);
  freeThreadPool(pool);
}

TEST_F(ThreadPoolTest, FreeingAtOnceStopsEveryWorker) {
  // No task is submitted, so a worker may be stopped before it has begun to wait for work;
  // repeating this varies the timing.
  for (int i = 0; i < 20; i++) {
    ThreadPool *pool = newThreadPool(2, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    freeThreadPool(pool);
  }
  EXPECT_EQ(freeThreadPool(nullptr), 0);
}

TEST_F(ThreadPoolTest, UserMutexAndNullPool) {
  ThreadPool *pool = newThreadPool(1, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  lockPoolUserMutex(pool);
  unlockPoolUserMutex(pool);
  lockPoolUserMutex(nullptr);
  unlockPoolUserMutex(nullptr);
  freeThreadPool(pool);
}

TEST_F(ThreadPoolTest, FailureToStartWorkersIsReportedAndCleanedUp) {
  const char *expected =
      "error 0: Attempt to create 2 multithreaded tasks failed.  Either reduce the number of threads or disable "
      "multithreading.";
  // The second worker cannot be made: the first must still be stopped and joined.
  setThreadCreationFailureAfter(1);
  // The message names the number of threads asked for, 2, although the first one did start.
  EXPECT_EQ(newThreadPool(2, nullptr, 0), nullptr);
  EXPECT_EQ(printed, expected);
  printed.clear();
  setThreadCreationFailureAfter(-1);
  // A stack larger than the address space is refused by the system.
  EXPECT_EQ(newThreadPool(2, nullptr, uint64_t(1) << 46), nullptr);
  EXPECT_EQ(printed, expected);
}

TEST_F(ThreadPoolTest, AttributesCopyTheTemplate) {
  pthread_attr_t templ, attrs;
  pthread_attr_init(&templ);
  pthread_attr_setschedpolicy(&templ, SCHED_FIFO); // named, but scheduling stays inherited
  // Three pages differ from the usual default of one, so the check below can tell a copied value
  // from a default.
  pthread_attr_setguardsize(&templ, 3 * 4096);
  ASSERT_EQ(makeThreadAttributes(&templ, 1 << 20, &attrs), 0);
  int policy, inherit, detach;
  size_t guard, stack;
  pthread_attr_getschedpolicy(&attrs, &policy);
  pthread_attr_getinheritsched(&attrs, &inherit);
  pthread_attr_getguardsize(&attrs, &guard);
  pthread_attr_getstacksize(&attrs, &stack);
  pthread_attr_getdetachstate(&attrs, &detach);
  EXPECT_EQ(policy, SCHED_FIFO);
  // While scheduling is inherited, the policy stored in the attributes is not applied to a new
  // thread. Explicit SCHED_FIFO would need a privilege that ordinary users lack, and thread
  // creation would fail.
  EXPECT_EQ(inherit, PTHREAD_INHERIT_SCHED);
  EXPECT_EQ(guard, 3u * 4096);
  EXPECT_EQ(stack, 1u << 20);
  EXPECT_EQ(detach, PTHREAD_CREATE_JOINABLE);
  pthread_attr_destroy(&attrs);

  // The same template makes a pool whose workers run under the creating thread's policy.
  pthread_attr_t fifo;
  pthread_attr_init(&fifo);
  pthread_attr_setschedpolicy(&fifo, SCHED_FIFO);
  ThreadPool *pool = newThreadPool(1, &fifo, 0);
  ASSERT_NE(pool, nullptr);
  freeThreadPool(pool);
}

TEST(ThreadChunkSize, DividesSoThatTheLastThreadGetsWork) {
  // The chunk is rounded up if that leaves work for the last thread: 10 items on 4 threads give 3,
  // 3, 3 and 1. For 9 items, chunks of 3 would be used up by three threads, so the size drops to 2
  // and the last thread has 3 left. It does not go below 1, even with fewer items than threads.
  // The UINT32_MAX case would wrap if the rounding up were done as a 32-bit sum.
  struct {
    uint32_t items, threads, chunk;
  } cases[] = {
      {10, 4, 3}, {9, 4, 2}, {8, 4, 2}, {7, 3, 3}, {100, 1, 100}, {1, 4, 1}, {3, 4, 1},
      {0, 4, 1},  // nothing to divide: still a usable chunk size
      {5, 0, 5},  // no threads counts as one
      {0, 0, 1},
      {UINT32_MAX, 2, 2147483648u},
  };
  for (const auto &c : cases) EXPECT_EQ(threadChunkSize(c.items, c.threads), c.chunk) << c.items << " / " << c.threads;
}

TEST_F(ThreadPoolTest, ThreadUsageLine) {
  // One thread gets a line without processor counts. Otherwise the logical count appears when it
  // differs from the physical one, and a count of 1 takes the singular.
  struct {
    uint32_t threads, physical, logical;
    const char *text;
  } cases[] = {
      {1, 0, 0, "Using 1 thread\n"},
      {4, 2, 4, "Using 4 parallel threads on 2 physical (4 logical) processors\n"},
      {2, 1, 1, "Using 2 parallel threads on 1 processor\n"},
      {2, 8, 8, "Using 2 parallel threads on 8 processors\n"},
  };
  for (const auto &c : cases) {
    printed.clear();
    printThreadUsageFor(c.threads, c.physical, c.logical);
    EXPECT_EQ(printed, c.text);
  }
}

TEST_F(ThreadPoolTest, NamesTheCallingThread) {
  char name[32];
  pthread_getname_np(pthread_self(), name, sizeof name);
  // The name belongs to the thread that runs the tests and would outlast this one, so it is kept
  // and put back at the end.
  std::string saved = name;
  // This name fills all 15 characters, so the number 3 is cut off; "worker" below leaves room for
  // its "-12".
  setCurrentThreadName("vmq-thread-pool", 3);
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "vmq-thread-pool"); // the system keeps 15 characters
  setCurrentThreadName("worker", 12);
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "worker-12");
  setCurrentThreadName(saved.c_str(), -1);
}

} // namespace
