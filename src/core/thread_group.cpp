// The lock-step thread group, and a barrier of its own kind. A waiting member spins, then
// sleeps on the counter it waits for. Steps are published by member 0 through one word; the
// members' results reach it through release increments of a done counter.
#include "core/thread_group.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Spinning is what makes a step cheap: a member that finds the counter unchanged pauses for
// up to kSpinTime (measured by the clock, since a pause lasts from a few to some 140 cycles
// depending on the processor), then yields a few times, and then sleeps on the counter until
// its writer wakes it. The spin outlasts the usual gap between two steps (the caller's own
// work, a slower member's segment): a member that has gone to sleep starts its next segment
// only after a wake-up of tens of microseconds. A member that sleeps no longer takes a
// processor from the members still working, which matters when there are more threads than
// free processors or when the caller runs long serial work between steps.
constexpr std::chrono::microseconds kSpinTime{150};
constexpr uint32_t kPausesPerClockRead = 64;
constexpr uint32_t kYieldsBeforeSleep = 4;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

struct alignas(kSlotBytes) ArrivalSlot {
  std::atomic<uint32_t> arrival{0}; // written by its member only
};

// The step numbers of the step word (31 bits).
constexpr uint32_t kStepMask = 0x7fffffffu;

struct alignas(kSlotBytes) ClaimSlot {
  std::atomic<uint32_t> taken{0}; // the shared step that took the segment last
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
  std::chrono::steady_clock::time_point start{};
  for (bool timing = false;; timing = true) {
    for (uint32_t i = 0; i < kPausesPerClockRead; i++) {
      if ((now = counter.load(std::memory_order_acquire)) != old) return now;
      cpuRelax();
    }
    const auto clock = std::chrono::steady_clock::now();
    if (!timing) start = clock;
    else if (clock - start >= kSpinTime) break;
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
  uint32_t count = 0;   // members (segments)
  uint32_t threads = 0; // the threads that run them, the caller's included
  uint32_t started = 0; // workers that have begun, under the start mutex
  uint32_t created = 0; // workers whose thread exists (1..created), joined on free
  void *shared = nullptr;
  ThreadGroupMember *members = nullptr;
  void *perThreadData = nullptr;
  uint64_t dataStride = 0;
  void *scratch = nullptr;  // the caller's block for the steps' shared results
  uint64_t scratchBytes = 0;
  // A borrowed step's task and its argument (runThreadGroupTask), set by member 0 before it
  // publishes the step and cleared after it, so published with the step word.
  ThreadGroupTask task = nullptr;
  void *taskArgument = nullptr;
  pthread_attr_t attrs;
  bool haveAttrs = false;
  std::mutex startMutex;
  std::mutex membersMutex;
  std::atomic<bool> quit{false};
  // A step is published by member 0 alone: the step word is (step number << 1) | shared
  // bit, workers sleep on it. In a shared step each segment is taken through its claim slot
  // (claimSegment); every finished segment (or member, in an own step) adds one to done, on
  // which member 0 sleeps.
  // lastShared (the last shared step, member 0's) shares the line of the step word, which
  // member 0 writes every step anyway: on the line of claims and quit, which every member
  // reads, it would move that line away from them every shared step.
  ClaimSlot *claims = nullptr;
  alignas(kSlotBytes) std::atomic<uint32_t> step{0};
  uint32_t lastShared = 0;
  alignas(kSlotBytes) std::atomic<uint32_t> done{0};
};

namespace {

// Whether a segment last taken in step `taken` may be taken for step `step`: it was taken in an
// earlier step (numbers of 31 bits, compared modulo 2^31). A member late for a step that is over
// finds every segment taken in that step or a later one.
inline bool segmentFree(uint32_t taken, uint32_t step) {
  const uint32_t d = (step - taken) & kStepMask;
  return d != 0 && d < (kStepMask >> 1);
}

bool claim(ThreadGroup *group, uint32_t stepNumber, uint32_t s) {
  std::atomic<uint32_t> &word = group->claims[s].taken;
  uint32_t taken = word.load(std::memory_order_relaxed);
  while (segmentFree(taken, stepNumber))
    if (word.compare_exchange_weak(taken, stepNumber, std::memory_order_acq_rel, std::memory_order_relaxed))
      return true;
  return false;
}

// The first segment of thread t's run.
inline uint32_t runStart(const ThreadGroup *group, uint32_t t) {
  return static_cast<uint32_t>(uint64_t{t} * group->count / group->threads);
}

// Takes a segment of shared step number stepNumber for thread `own`: its own run first, in
// order, so that each thread keeps working on the same patterns, in its own caches, step after
// step; then what is left of the others' runs, from the next thread on, each from its end. False
// when none is left or the step is over (a late thread then leaves it to the others). Each
// segment's claim word is on a line of its own and holds the step that took it: a thread takes
// its own segments without waiting for the line of any other thread.
bool claimSegment(ThreadGroup *group, uint32_t stepNumber, uint32_t own, uint32_t *segment) {
  const uint32_t threads = group->threads;
  for (uint32_t s = runStart(group, own), end = runStart(group, own + 1); s < end; s++)
    if (claim(group, stepNumber, s)) {
      *segment = s;
      return true;
    }
  for (uint32_t i = 1; i < threads; i++) {
    const uint32_t t = own + i < threads ? own + i : own + i - threads;
    for (uint32_t s = runStart(group, t + 1), first = runStart(group, t); s-- > first;)
      if (claim(group, stepNumber, s)) {
        *segment = s;
        return true;
      }
  }
  return false;
}

void runSegment(ThreadGroup *group, uint32_t segment) {
  ThreadGroupMember &m = group->members[segment];
  if (group->task) {
    group->task(segment, group->taskArgument);
  } else {
    ThreadGroupFunction function = m.function.load(std::memory_order_acquire);
    if (function) function(segment, group->shared, m.data);
  }
  group->done.fetch_add(1, std::memory_order_acq_rel);
  wakeWaiters(group->done);
}

// A member's part of the step with the given word: its own function, or segments while any
// are left.
void takePart(ThreadGroup *group, uint32_t word, uint32_t index) {
  if (word & 1u) {
    uint32_t segment;
    while (claimSegment(group, word >> 1, index, &segment)) runSegment(group, segment);
  } else {
    runSegment(group, index);
  }
}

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
  // From the word before the first step: a member that starts late still takes part in the
  // step in progress (an own step cannot end without it).
  uint32_t seen = 0;
  for (;;) {
    seen = waitForChange(group->step, seen);
    if (group->quit.load(std::memory_order_acquire)) return nullptr;
    takePart(group, seen, index);
  }
}

// Publishes a step and takes member 0's part; returns when every segment is done.
void runStep(ThreadGroup *group, bool sharedSegments) {
  if (group->threads != group->count) sharedSegments = true; // an own step needs a thread a segment
  const uint32_t next = ((group->step.load(std::memory_order_relaxed) >> 1) + 1) & kStepMask;
  const uint32_t word = (next << 1) | (sharedSegments ? 1u : 0u);
  group->done.store(0, std::memory_order_relaxed);
  if (sharedSegments) {
    // Claims older than half the number range would read as later ones: after that many own
    // steps they are set to the step before (no step is in progress, and a member late for an
    // old step finds them taken).
    if (((next - group->lastShared) & kStepMask) >= (kStepMask >> 2))
      for (uint32_t i = 0; i < group->count; i++)
        group->claims[i].taken.store((next - 1) & kStepMask, std::memory_order_relaxed);
    group->lastShared = next;
  }
  group->step.store(word, std::memory_order_release);
  wakeWaiters(group->step);
  takePart(group, word, 0);
  uint32_t finished = group->done.load(std::memory_order_acquire);
  while (finished < group->count) finished = waitForChange(group->done, finished);
}

// Tells the workers to leave and joins them. Only the workers that were created are waited
// for, so a group whose creation failed part-way is stopped cleanly.
void stopGroupWorkers(ThreadGroup *group) {
  if (!group->members || group->created == 0) return;
  group->quit.store(true, std::memory_order_release);
  group->step.store(group->step.load(std::memory_order_relaxed) + 2, std::memory_order_release);
  wakeWaiters(group->step);
  for (uint32_t i = 1; i <= group->created; i++) pthread_join(group->members[i].thread, nullptr);
  group->created = 0;
  group->quit.store(false, std::memory_order_relaxed);
}

} // namespace

ThreadGroup *newThreadGroup(uint32_t count, pthread_attr_t *attrTemplate, uint64_t stackSize, void *shared,
                            uint64_t perThreadBytes) {
  return newThreadGroupOfSegments(count, count, attrTemplate, stackSize, shared, perThreadBytes);
}

ThreadGroup *newThreadGroupOfSegments(uint32_t threads, uint32_t count, pthread_attr_t *attrTemplate,
                                      uint64_t stackSize, void *shared, uint64_t perThreadBytes) {
  if (count == 0) count = 1;
  threads = std::clamp<uint32_t>(threads, 1, count);
  void *block = allocateMemory(sizeof(ThreadGroup));
  if (!block) {
    if (attrTemplate) pthread_attr_destroy(attrTemplate);
    reportThreadStartFailure(threads);
    return nullptr;
  }
  ThreadGroup *group = new (block) ThreadGroup();
  group->count = count;
  group->threads = threads;
  group->shared = shared;
  group->members =
      static_cast<ThreadGroupMember *>(allocateArrayAligned(sizeof(ThreadGroupMember), count, kAlignCacheLineRounded));
  void *claims = allocateArrayAligned(sizeof(ClaimSlot), count, kSlotBytes);
  if (claims) {
    group->claims = static_cast<ClaimSlot *>(claims);
    for (uint32_t i = 0; i < count; i++) new (&group->claims[i]) ClaimSlot();
  }
  if (perThreadBytes != 0) {
    group->dataStride = (perThreadBytes + kSlotBytes - 1) / kSlotBytes * kSlotBytes;
    group->perThreadData = allocateArrayAligned(group->dataStride, count, kSlotBytes);
  }
  bool made = group->members && group->claims && (perThreadBytes == 0 || group->perThreadData);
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
    reportThreadStartFailure(threads);
    freeThreadGroup(group);
    return nullptr;
  }
  makeThreadAttributes(attrTemplate, stackSize, &group->attrs);
  group->haveAttrs = true;

  for (uint32_t i = 1; i < threads; i++) {
    std::lock_guard<std::mutex> lock(group->startMutex);
    if (createWorkerThread(&group->members[i].thread, &group->attrs, groupWorkerMain, &group->members[i]) != 0) {
      made = false;
      break;
    }
    group->created = i;
  }
  if (!made) {
    reportThreadStartFailure(threads);
    freeThreadGroup(group);
    return nullptr;
  }
  return group;
}

void setThreadGroupFunction(ThreadGroup *group, uint32_t member, ThreadGroupFunction function) {
  // Unchanged (the usual case from step to step): the line that the member reads is not
  // written, so that it stays in the member's cache.
  if (group->members[member].function.load(std::memory_order_relaxed) == function) return;
  std::lock_guard<std::mutex> lock(group->membersMutex);
  group->members[member].function.store(function, std::memory_order_release);
}

void runThreadGroupStep(ThreadGroup *group) { runStep(group, false); }

void runThreadGroupSegments(ThreadGroup *group) { runStep(group, true); }

void runThreadGroupTask(ThreadGroup *group, ThreadGroupTask task, void *argument) {
  group->task = task;
  group->taskArgument = argument;
  runStep(group, true);
  group->task = nullptr;
  group->taskArgument = nullptr;
}

void *getThreadGroupData(ThreadGroup *group, uint32_t member) {
  if (!group || !group->members) return nullptr;
  return group->members[member].data;
}

uint32_t getThreadGroupSize(ThreadGroup *group) { return group ? group->count : 0; }

uint32_t getThreadGroupThreads(const ThreadGroup *group) { return group ? group->threads : 0; }

void *reserveThreadGroupScratch(ThreadGroup *group, uint64_t bytes) {
  if (!group) return nullptr;
  if (bytes <= group->scratchBytes) return group->scratch;
  void *block = allocateMemoryAligned(bytes, kAlignCacheLineRounded);
  if (!block) return nullptr;
  freeMemory(group->scratch);
  group->scratch = block;
  group->scratchBytes = bytes;
  return block;
}

void *getThreadGroupScratch(const ThreadGroup *group, uint64_t *bytes) {
  if (bytes) *bytes = group ? group->scratchBytes : 0;
  return group ? group->scratch : nullptr;
}

int freeThreadGroup(ThreadGroup *group) {
  if (!group) return 0;
  stopGroupWorkers(group);
  freeMemory(group->members); // members are trivially destructible
  freeMemory(group->claims);  // so are the claim slots
  freeMemory(group->perThreadData);
  freeMemory(group->scratch);
  if (group->haveAttrs) pthread_attr_destroy(&group->attrs);
  group->~ThreadGroup();
  freeMemory(group);
  return 0;
}
