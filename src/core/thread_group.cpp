// The lock-step thread group and its barrier, which spins and then sleeps. Each barrier
// counter has a single writer and a cache line of its own; release stores and acquire loads
// carry the members' writes across the barrier without any read-modify-write instruction.
#include "core/thread_group.h"

#include <sched.h>

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

#include "core/memory.h"
#include "core/thread_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Two lines, so that the adjacent-line prefetcher does not pair two members' counters.
constexpr uint32_t kSlotBytes = 128;

// Spinning is what makes a step cheap: a member that finds the counter unchanged pauses
// this many rounds (some tens of microseconds), then yields a few times, and then sleeps on
// the counter until its writer wakes it. A member that sleeps no longer takes a processor
// from the members still working, which matters when there are more threads than free
// processors or when the caller runs long serial work between steps.
constexpr uint32_t kSpinsBeforeYield = 1u << 11;
constexpr uint32_t kYieldsBeforeSleep = 4;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

struct alignas(kSlotBytes) ArrivalSlot {
  std::atomic<uint32_t> arrival{0}; // written by its member only
};

} // namespace

struct Barrier {
  alignas(kSlotBytes) std::atomic<uint32_t> generation{0}; // written by member 0 only
  alignas(kSlotBytes) uint32_t count = 0;
  ArrivalSlot *slots = nullptr;
  uint32_t *seen = nullptr; // member 0's copy of each arrival counter
};

namespace {

// Waits until counter != old (acquire): spins, yields, then sleeps in the kernel; the
// counter's writer calls wakeWaiters after each store.
inline uint32_t waitForChange(std::atomic<uint32_t> &counter, uint32_t old) {
  uint32_t now;
  for (uint32_t spins = 0; spins < kSpinsBeforeYield; spins++) {
    if ((now = counter.load(std::memory_order_acquire)) != old) return now;
    cpuRelax();
  }
  for (uint32_t yields = 0; yields < kYieldsBeforeSleep; yields++) {
    if ((now = counter.load(std::memory_order_acquire)) != old) return now;
    sched_yield();
  }
  while ((now = counter.load(std::memory_order_acquire)) == old) counter.wait(old, std::memory_order_acquire);
  return now;
}

// The waiters' side of a store: wakes whoever sleeps on the counter (cheap when none does).
inline void wakeWaiters(std::atomic<uint32_t> &counter) { counter.notify_all(); }

} // namespace

Barrier *newBarrier(uint32_t count) {
  void *block = allocateMemoryAligned(sizeof(Barrier), kSlotBytes);
  void *slots = allocateArrayAligned(sizeof(ArrivalSlot), count, kSlotBytes);
  uint32_t *seen = allocateArrayOf<uint32_t>(count);
  if (!block || !slots || !seen) {
    freeMemory(block);
    freeMemory(slots);
    freeMemory(seen);
    return nullptr;
  }
  Barrier *barrier = new (block) Barrier();
  barrier->count = count;
  barrier->slots = static_cast<ArrivalSlot *>(slots);
  for (uint32_t i = 0; i < count; i++) new (&barrier->slots[i]) ArrivalSlot();
  barrier->seen = seen;
  return barrier;
}

Barrier *freeBarrier(Barrier *barrier) {
  if (!barrier) return nullptr;
  freeMemory(barrier->slots);
  freeMemory(barrier->seen);
  barrier->~Barrier();
  freeMemory(barrier);
  return nullptr;
}

void barrierWait(Barrier *barrier, uint32_t member, bool noWait) {
  uint32_t generation = barrier->generation.load(std::memory_order_acquire);
  if (member == 0) {
    for (uint32_t i = 1; i < barrier->count; i++)
      barrier->seen[i] = waitForChange(barrier->slots[i].arrival, barrier->seen[i]);
    barrier->generation.store(generation + 1, std::memory_order_release);
    wakeWaiters(barrier->generation);
  } else {
    std::atomic<uint32_t> &arrival = barrier->slots[member].arrival;
    arrival.store(arrival.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wakeWaiters(arrival);
    if (!noWait) waitForChange(barrier->generation, generation);
  }
}

namespace {

struct ThreadGroupMember {
  pthread_t thread;
  uint32_t index;
  std::atomic<ThreadGroupFunction> function;
  ThreadGroup *group;
  void *data;
};
static_assert(std::is_trivially_destructible_v<ThreadGroupMember>);

} // namespace

struct ThreadGroup {
  uint32_t count = 0;
  uint32_t started = 0; // workers that have begun, under the start mutex
  uint32_t created = 0; // workers whose thread exists (1..created), joined on free
  void *shared = nullptr;
  ThreadGroupMember *members = nullptr;
  void *perThreadData = nullptr;
  uint64_t dataStride = 0;
  pthread_attr_t attrs;
  bool haveAttrs = false;
  std::mutex startMutex;
  std::mutex membersMutex;
  std::atomic<bool> quit{false};
  Barrier *startBarrier = nullptr;
  Barrier *endBarrier = nullptr;
};

namespace {

void *groupWorkerMain(void *arg) {
  ThreadGroupMember *member = static_cast<ThreadGroupMember *>(arg);
  ThreadGroup *group = member->group;
  uint32_t index;
  {
    std::lock_guard<std::mutex> lock(group->startMutex);
    index = member->index;
    group->started++;
  }
  setCurrentThreadName("vmq-thread-group", static_cast<int>(index));
  for (;;) {
    barrierWait(group->startBarrier, index, false);
    if (group->quit.load(std::memory_order_relaxed)) {
      barrierWait(group->endBarrier, index, true);
      return nullptr;
    }
    ThreadGroupFunction function = member->function.load(std::memory_order_acquire);
    if (function) function(index, group->shared, member->data);
    // Member 0 learns of the arrival; the worker need not wait for it before it goes on to
    // the next start barrier, which saves a round trip per step.
    barrierWait(group->endBarrier, index, true);
  }
}

// Tells the workers to leave and joins them. Only the workers that were created are waited
// for, so a group whose creation failed part-way is stopped cleanly.
void stopGroupWorkers(ThreadGroup *group) {
  if (!group->members || group->created == 0) return;
  group->startBarrier->count = group->created + 1;
  group->endBarrier->count = group->created + 1;
  group->quit.store(true, std::memory_order_relaxed);
  barrierWait(group->startBarrier, 0, false);
  barrierWait(group->endBarrier, 0, false);
  group->quit.store(false, std::memory_order_relaxed);
  for (uint32_t i = 1; i <= group->created; i++) pthread_join(group->members[i].thread, nullptr);
  group->created = 0;
}

} // namespace

ThreadGroup *newThreadGroup(uint32_t count, pthread_attr_t *attrTemplate, uint64_t stackSize, void *shared,
                            uint64_t perThreadBytes) {
  if (count == 0) count = 1;
  void *block = allocateMemory(sizeof(ThreadGroup));
  if (!block) {
    if (attrTemplate) pthread_attr_destroy(attrTemplate);
    reportThreadStartFailure(count);
    return nullptr;
  }
  ThreadGroup *group = new (block) ThreadGroup();
  group->count = count;
  group->shared = shared;
  group->members =
      static_cast<ThreadGroupMember *>(allocateArrayAligned(sizeof(ThreadGroupMember), count, kAlignCacheLineRounded));
  if (perThreadBytes != 0) {
    group->dataStride = (perThreadBytes + kSlotBytes - 1) / kSlotBytes * kSlotBytes;
    group->perThreadData = allocateArrayAligned(group->dataStride, count, kSlotBytes);
  }
  group->startBarrier = newBarrier(count);
  group->endBarrier = newBarrier(count);
  bool made = group->members && group->startBarrier && group->endBarrier && (perThreadBytes == 0 || group->perThreadData);
  if (made) {
    for (uint32_t i = 0; i < count; i++) {
      ThreadGroupMember *m = new (&group->members[i]) ThreadGroupMember();
      m->index = i;
      m->function.store(nullptr, std::memory_order_relaxed);
      m->group = group;
      m->data = group->perThreadData ? static_cast<char *>(group->perThreadData) + i * group->dataStride : nullptr;
    }
  }
  if (!made) {
    if (attrTemplate) pthread_attr_destroy(attrTemplate);
    reportThreadStartFailure(count);
    freeThreadGroup(group);
    return nullptr;
  }
  makeThreadAttributes(attrTemplate, stackSize, &group->attrs);
  group->haveAttrs = true;

  for (uint32_t i = 1; i < count; i++) {
    std::lock_guard<std::mutex> lock(group->startMutex);
    if (createWorkerThread(&group->members[i].thread, &group->attrs, groupWorkerMain, &group->members[i]) != 0) {
      made = false;
      break;
    }
    group->created = i;
  }
  if (!made) {
    reportThreadStartFailure(count);
    freeThreadGroup(group);
    return nullptr;
  }
  return group;
}

void setThreadGroupFunction(ThreadGroup *group, uint32_t member, ThreadGroupFunction function) {
  std::lock_guard<std::mutex> lock(group->membersMutex);
  group->members[member].function.store(function, std::memory_order_release);
}

void runThreadGroupStep(ThreadGroup *group) {
  barrierWait(group->startBarrier, 0, false);
  ThreadGroupMember &self = group->members[0];
  ThreadGroupFunction function = self.function.load(std::memory_order_relaxed);
  if (function) function(0, group->shared, self.data);
  barrierWait(group->endBarrier, 0, false);
}

void *getThreadGroupData(ThreadGroup *group, uint32_t member) {
  if (!group || !group->members) return nullptr;
  return group->members[member].data;
}

uint32_t getThreadGroupSize(ThreadGroup *group) { return group ? group->count : 0; }

int freeThreadGroup(ThreadGroup *group) {
  if (!group) return 0;
  stopGroupWorkers(group);
  group->startBarrier = freeBarrier(group->startBarrier);
  group->endBarrier = freeBarrier(group->endBarrier);
  freeMemory(group->members); // members are trivially destructible
  freeMemory(group->perThreadData);
  if (group->haveAttrs) pthread_attr_destroy(&group->attrs);
  group->~ThreadGroup();
  freeMemory(group);
  return 0;
}
