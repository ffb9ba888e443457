// A pool of worker threads that run submitted tasks in first-in-first-out order, with a
// wait for all of them; and the helpers that the pool and the thread group share (thread
// attributes, thread names, dividing work, the thread-usage line).
#pragma once

#include <pthread.h>

#include <cstdint>

using PoolTaskFunction = void (*)(uint64_t a, uint64_t b, uint32_t c);

// A task record owned by the submitter, which keeps it alive until the pool is idle.
// Submitting takes no memory of its own: the record is the queue link.
struct PoolTask {
  PoolTask *next;
  PoolTaskFunction function;
  uint64_t a;
  uint64_t b;
  uint32_t c;
};

struct ThreadPool;

// A running pool of count workers. attrTemplate (may be null) gives the scheduling of the
// workers and is destroyed; stackSize 0 keeps the default. Null after the failure message.
ThreadPool *newThreadPool(uint32_t count, pthread_attr_t *attrTemplate, uint64_t stackSize);
// Queues the task at the tail; safe from any thread, tasks included. Returns 0.
int submitPoolTask(ThreadPool *pool, PoolTask *task, PoolTaskFunction function, uint64_t a, uint64_t b,
                   uint32_t c);
// Returns when the queue is empty and no task is running. Not from inside a task.
void waitForPoolIdle(ThreadPool *pool);
uint32_t getPoolQueuedCount(ThreadPool *pool);
// A mutex that the pool's users may share; the pool never takes it. Null does nothing.
void lockPoolUserMutex(ThreadPool *pool);
void unlockPoolUserMutex(ThreadPool *pool);
// Stops the workers (tasks still queued are not run), joins them and frees the pool.
// Accepts null; returns 0.
int freeThreadPool(ThreadPool *pool);
// Workers of the pool that have started and not yet left.
uint32_t getPoolRunningCount(ThreadPool *pool);

// Items per thread when items are divided among threads, so that the last thread still
// gets work: (10, 4) gives 3, (9, 4) gives 2. At least 1; 0 threads count as 1.
uint32_t threadChunkSize(uint32_t items, uint32_t threads);

// Fills attrs with the template's scope, inheritance, policy, parameters and guard size
// (then destroys the template) and the stack size when not 0. The workers are joined when
// their pool or group is freed, so the attributes leave threads joinable. 0 on success.
int makeThreadAttributes(pthread_attr_t *attrTemplate, uint64_t stackSize, pthread_attr_t *attrs);

// Names the calling thread "name-index" (index >= 0) or "name"; the system keeps 15 characters.
void setCurrentThreadName(const char *name, int index);

// "Using 1 thread" or "Using %d parallel threads" with the processor counts.
void printThreadUsage(uint32_t threads);
void printThreadUsageFor(uint32_t threads, uint32_t physical, uint32_t logical);

// The failure message of the pool and group constructors; returns 1.
int reportThreadStartFailure(uint32_t count);

// Test hook: makes thread creation fail after n more successes (-1, the default, never).
void setThreadCreationFailureAfter(int n);
// Creates a worker thread through the test hook above; 0 on success.
int createWorkerThread(pthread_t *thread, const pthread_attr_t *attrs, void *(*body)(void *), void *arg);
