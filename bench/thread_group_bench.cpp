// Cost of one lock-step of a thread group (both barriers, empty step functions), and for
// comparison one submit-and-wait round trip of the thread pool.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/thread_group.h"
#include "core/thread_pool.h"

namespace {

void emptyStep(uint32_t, void *, void *) {}

void countingStep(uint32_t, void *, void *data) { ++*static_cast<uint64_t *>(data); }

void BM_ThreadGroupStep(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  ThreadGroup *group = newThreadGroup(count, nullptr, 0, nullptr, sizeof(uint64_t));
  if (!group) {
    state.SkipWithError("no thread group");
    return;
  }
  for (uint32_t m = 0; m < count; m++) setThreadGroupFunction(group, m, state.range(1) ? countingStep : emptyStep);
  for (auto _ : state) runThreadGroupStep(group);
  freeThreadGroup(group);
}
BENCHMARK(BM_ThreadGroupStep)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"threads", "touch"})->UseRealTime();

void BM_BarrierAlone(benchmark::State &state) {
  // Member 0 alone: the fixed cost of the barrier code without any other thread.
  Barrier *barrier = newBarrier(1);
  for (auto _ : state) barrierWait(barrier, 0, false);
  freeBarrier(barrier);
}
BENCHMARK(BM_BarrierAlone);

void noteDone(uint64_t counter, uint64_t, uint32_t) {
  reinterpret_cast<std::atomic<uint64_t> *>(counter)->fetch_add(1, std::memory_order_relaxed);
}

void BM_PoolSubmitAndWait(benchmark::State &state) {
  ThreadPool *pool = newThreadPool(static_cast<uint32_t>(state.range(0)), nullptr, 0);
  if (!pool) {
    state.SkipWithError("no thread pool");
    return;
  }
  std::atomic<uint64_t> done{0};
  PoolTask tasks[2];
  for (auto _ : state) {
    for (int64_t t = 0; t < state.range(0); t++)
      submitPoolTask(pool, &tasks[t], noteDone, reinterpret_cast<uint64_t>(&done), 0, 0);
    waitForPoolIdle(pool);
  }
  freeThreadPool(pool);
}
BENCHMARK(BM_PoolSubmitAndWait)->Arg(1)->Arg(2)->ArgName("threads")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
