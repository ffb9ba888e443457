// A lock-step team of threads: the caller is member 0, the group runs count - 1 workers
// (or fewer threads than members, newThreadGroupOfSegments), and each step runs one function
// per member, on the member's own thread or on whichever thread is free. Built for steps of a few microseconds (the likelihood kernels): waiting
// members spin first and sleep only when the wait goes on.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <type_traits>

// A step function: (member index, the group's shared data, the member's own data).
using ThreadGroupFunction = void (*)(uint32_t member, void *shared, void *memberData);

struct ThreadGroup;
struct Barrier;

// Starts members 1..count-1 (they wait at the start barrier). perThreadBytes 0 gives the
// members no data; otherwise each member gets a zeroed block on its own cache lines.
// attrTemplate (may be null) is destroyed. Null after the failure message.
ThreadGroup *newThreadGroup(uint32_t count, pthread_attr_t *attrTemplate, uint64_t stackSize, void *shared,
                            uint64_t perThreadBytes);
// A group of `segments` members (functions and data, as above) run by `threads` threads (at most
// `segments`; the caller is thread 0): in a shared step thread t takes its own run of
// consecutive segments first (t * segments / threads onwards, in order), then what is left of the
// other threads' runs, each from its end, so that a thread the system holds up leaves the end of
// its run to the others. An own step runs as a shared one when the counts differ.
ThreadGroup *newThreadGroupOfSegments(uint32_t threads, uint32_t segments, pthread_attr_t *attrTemplate,
                                      uint64_t stackSize, void *shared, uint64_t perSegmentBytes);
void setThreadGroupFunction(ThreadGroup *group, uint32_t member, ThreadGroupFunction function);
// Runs every member's function once, member 0's on the calling thread; returns when all are
// done, with their writes visible to the caller.
void runThreadGroupStep(ThreadGroup *group);
// Runs the functions of members 0..count-1 once each as segments of one step: each segment
// (its member index and data) is taken by whichever member is free first, the caller
// included, so a member that the system has not scheduled leaves its share to the others
// instead of holding up the step. For functions that need only their segment's data.
void runThreadGroupSegments(ThreadGroup *group);
// A task of a caller that borrows the group (not its owner's step functions): task(segment,
// argument) for every segment 0..count-1, each taken by whichever member is free first, the
// caller included, as in runThreadGroupSegments. The members' own functions stay as they are.
using ThreadGroupTask = void (*)(uint32_t segment, void *argument);
void runThreadGroupTask(ThreadGroup *group, ThreadGroupTask task, void *argument);
// The number of members (segments), and of the threads that run them.
uint32_t getThreadGroupSize(ThreadGroup *group);
uint32_t getThreadGroupThreads(const ThreadGroup *group);
// fn(first, end) over items 0..count-1 cut into one run of consecutive items per member of
// the group, each run a segment of a group task (taken by whichever member is free first); on
// the caller alone as fn(0, count) when there is no group or it has one member. For work where
// each item is made alone, so that the split cannot change it.
template <typename RunFunction>
void runThreadGroupRuns(ThreadGroup *group, uint64_t count, RunFunction &&fn) {
  struct Runs {
    std::remove_reference_t<RunFunction> *fn;
    uint64_t count;
    uint32_t runs;
  };
  const uint32_t runs = getThreadGroupSize(group);
  if (runs <= 1) {
    fn(uint64_t{0}, count);
    return;
  }
  Runs r{&fn, count, runs};
  runThreadGroupTask(
      group,
      [](uint32_t segment, void *argument) {
        const auto *r = static_cast<const Runs *>(argument);
        (*r->fn)(r->count * segment / r->runs, r->count * (segment + 1) / r->runs);
      },
      &r);
}
void *getThreadGroupData(ThreadGroup *group, uint32_t member);
// The group's own scratch block, for what the members of a step write and the caller reads
// after it (each member its own part): sized by the caller between steps (grown zero-filled,
// the contents then lost), at least `bytes` long on return; null when the memory could not be
// had (reported). One per group, so that groups driven by different callers share none.
void *reserveThreadGroupScratch(ThreadGroup *group, uint64_t bytes);
// The scratch block and its size in bytes (null and 0 before any reservation).
void *getThreadGroupScratch(const ThreadGroup *group, uint64_t *bytes);
// Stops and joins the workers, then frees the group. Accepts null; returns 0.
int freeThreadGroup(ThreadGroup *group);

// The barrier of count members, spinning and then sleeping; member 0 coordinates. Every
// counter has one writer and its own cache line. A member passing with noWait arrives
// without waiting for release.
Barrier *newBarrier(uint32_t count);
Barrier *freeBarrier(Barrier *barrier);
void barrierWait(Barrier *barrier, uint32_t member, bool noWait);
