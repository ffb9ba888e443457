// The FIFO thread pool: one queue of caller-owned task records under one mutex, a
// condition that announces work and one that announces that the pool is idle.
#include "core/thread_pool.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/processor_info.h"

namespace {

// Each worker thread gets a pointer to its own element of the pool's worker array, so that array
// has to stay allocated until the thread has been joined.
struct PoolWorker {
  pthread_t thread;
  uint32_t index;
  ThreadPool *pool;
};

// Negative leaves creation alone, since neither test in createWorkerThread matches; 0 makes it
// fail; a positive value is the number of creations still let through.
std::atomic<int> creationsBeforeFailure{-1};

} // namespace

// Two mutexes guard separate state: countMutex covers thread start and exit, queueMutex covers the
// task list. No function here holds both at once, so they have no locking order to keep.
struct ThreadPool {
  PoolWorker *workers = nullptr;
  uint32_t count = 0;
  uint32_t created = 0; // workers whose thread exists (joined when the pool is freed)
  pthread_attr_t attrs;
  std::mutex countMutex; // the running-thread count
  std::condition_variable startedCondition;
  std::mutex queueMutex; // the queue, the queued and busy counts and the running flag
  std::mutex userMutex;
  std::condition_variable workCondition;
  std::condition_variable idleCondition;
  // Head and tail are either both null or both set. submitPoolTask relies on this to tell an empty
  // queue by the tail alone.
  PoolTask *head = nullptr;
  PoolTask *tail = nullptr;
  uint32_t runningThreads = 0;
  // Tasks taken off the queue whose function has not yet returned. They are in neither the list
  // nor queuedCount, so the idle test needs this count as well.
  uint32_t busyCount = 0;
  uint32_t queuedCount = 0;
  bool running = true;
};

void setThreadCreationFailureAfter(int n) { creationsBeforeFailure.store(n); }

// Returns an error number as pthread_create does, so callers treat a forced failure like a real
// one. After setting 2, two calls go through, the third returns EAGAIN, and later ones fail too
// because the counter stays at 0.
int createWorkerThread(pthread_t *thread, const pthread_attr_t *attrs, void *(*body)(void *), void *arg) {
  int left = creationsBeforeFailure.load();
  if (left == 0) return EAGAIN;
  if (left > 0) creationsBeforeFailure.store(left - 1);
  return pthread_create(thread, attrs, body, arg);
}

int reportThreadStartFailure(uint32_t count) {
  return printHooks.error(0, "Attempt to create %d multithreaded tasks failed.  Either reduce the number of threads "
                             "or disable multithreading.",
                          static_cast<int>(count));
}

int makeThreadAttributes(pthread_attr_t *attrTemplate, uint64_t stackSize, pthread_attr_t *attrs) {
  int rc = pthread_attr_init(attrs);
  if (rc != 0) return rc;
  if (attrTemplate) {
    int value;
    // A value is copied only if it could be read from the template; otherwise the one set by
    // pthread_attr_init stays.
    if (pthread_attr_getscope(attrTemplate, &value) == 0) pthread_attr_setscope(attrs, value);
    if (pthread_attr_getinheritsched(attrTemplate, &value) == 0) pthread_attr_setinheritsched(attrs, value);
    if (pthread_attr_getschedpolicy(attrTemplate, &value) == 0) pthread_attr_setschedpolicy(attrs, value);
    sched_param param;
    if (pthread_attr_getschedparam(attrTemplate, &param) == 0) pthread_attr_setschedparam(attrs, &param);
    size_t guard;
    if (pthread_attr_getguardsize(attrTemplate, &guard) == 0) pthread_attr_setguardsize(attrs, guard);
    pthread_attr_destroy(attrTemplate);
  }
  pthread_attr_setdetachstate(attrs, PTHREAD_CREATE_JOINABLE);
  if (stackSize != 0) pthread_attr_setstacksize(attrs, stackSize);
  return 0;
}

void setCurrentThreadName(const char *name, int index) {
  char text[64];
  if (index >= 0)
    std::snprintf(text, sizeof text, "%s-%d", name, index);
  else
    std::snprintf(text, sizeof text, "%s", name);
  prctl(PR_SET_NAME, text, 0, 0, 0); // the kernel keeps the first 15 characters
}

uint32_t threadChunkSize(uint32_t items, uint32_t threads) {
  if (threads == 0) threads = 1;
  if (items == 0) return 1;
  // One less than the share rounded up, which is why c + 1 is used below; with items above 0 the
  // subtraction cannot wrap.
  uint64_t c = (items - 1) / threads;
  if (c + 1 <= 1) return static_cast<uint32_t>(c + 1);
  // If the threads before the last would take everything at the rounded-up size, the smaller size
  // is used. For (9, 4), c is 2 and 3 * 3 covers all 9 items, so the result is 2; for (10, 4), 3 *
  // 3 leaves one item, so 3 stands. The product is 64-bit so that it cannot overflow.
  if (static_cast<uint64_t>(threads - 1) * (c + 1) >= items) return static_cast<uint32_t>(c);
  return static_cast<uint32_t>(c + 1);
}

void printThreadUsageFor(uint32_t threads, uint32_t physical, uint32_t logical) {
  if (threads == 1)
    printHooks.print("Using 1 thread");
  else
    printHooks.print("Using %d parallel threads", static_cast<int>(threads));
  // A logical count of 0 leaves the processor part out. For example, 4 threads with counts 4 and 8
  // print "Using 4 parallel threads on 4 physical (8 logical) processors".
  if (logical > 0) {
    if (physical < logical)
      printHooks.print(" on %d physical (%d logical) processors", static_cast<int>(physical),
                       static_cast<int>(logical));
    else if (physical > 0)
      printHooks.print(" on %d processor%s", static_cast<int>(physical), physical == 1 ? "" : "s");
  }
  printHooks.print("\n");
}

void printThreadUsage(uint32_t threads) {
  uint32_t physical, logical;
  getProcessorCounts(&physical, &logical);
  printThreadUsageFor(threads, physical, logical);
}

namespace {

void *poolWorkerMain(void *arg) {
  PoolWorker *worker = static_cast<PoolWorker *>(arg);
  ThreadPool *pool = worker->pool;
  {
    // newThreadPool holds this mutex while it creates the thread, so the worker gets past here
    // only after its handle is stored and it is counted in created.
    std::lock_guard<std::mutex> lock(pool->countMutex);
    setCurrentThreadName("vmq-thread-pool", static_cast<int>(worker->index));
    pool->runningThreads++;
  }
  pool->startedCondition.notify_all();

  std::unique_lock<std::mutex> lock(pool->queueMutex);
  for (;;) {
    while (!pool->head && pool->running) pool->workCondition.wait(lock);
    // Stopping takes precedence over a non-empty queue, so a worker leaves without taking another
    // task; one already running is finished first.
    if (!pool->running) break;
    PoolTask *task = pool->head;
    pool->head = task->next;
    // Without this reset the next submission would link itself behind a record that has already
    // been taken, and no worker would find it.
    if (!pool->head) pool->tail = nullptr;
    pool->queuedCount--;
    pool->busyCount++;
    // The record is read while the lock is held and not touched again, so the call below works
    // from local copies.
    PoolTaskFunction function = task->function;
    uint64_t a = task->a, b = task->b;
    uint32_t c = task->c;
    // The function runs unlocked so that other workers can take tasks meanwhile and the task
    // itself can submit more without deadlock.
    lock.unlock();
    function(a, b, c);
    lock.lock();
    // Only the last busy worker to finish with an empty queue signals idleness; a task queued
    // meanwhile keeps the waiters asleep.
    if (--pool->busyCount == 0 && !pool->head) pool->idleCondition.notify_all();
  }
  lock.unlock();

  std::lock_guard<std::mutex> countLock(pool->countMutex);
  pool->runningThreads--;
  return nullptr;
}

} // namespace

ThreadPool *newThreadPool(uint32_t count, pthread_attr_t *attrTemplate, uint64_t stackSize) {
  void *block = allocateMemory(sizeof(ThreadPool));
  PoolWorker *workers = count ? allocateArrayOf<PoolWorker>(count) : nullptr;
  // Both allocations are checked before anything is constructed. The template is destroyed here
  // too, because makeThreadAttributes is not reached on this path.
  if (!block || (count && !workers)) {
    freeMemory(block);
    freeMemory(workers);
    if (attrTemplate) pthread_attr_destroy(attrTemplate);
    reportThreadStartFailure(count);
    return nullptr;
  }
  ThreadPool *pool = new (block) ThreadPool();
  pool->workers = workers;
  pool->count = count;
  makeThreadAttributes(attrTemplate, stackSize, &pool->attrs);

  for (uint32_t i = 0; i < count; i++) {
    PoolWorker &w = workers[i];
    w.pool = pool;
    w.index = i;
    std::lock_guard<std::mutex> lock(pool->countMutex);
    if (createWorkerThread(&w.thread, &pool->attrs, poolWorkerMain, &w) != 0) break;
    pool->created++;
  }
  // All or nothing: when one creation fails, freeThreadPool stops and joins the workers that did
  // start, using created rather than count.
  if (pool->created < count) {
    reportThreadStartFailure(count);
    freeThreadPool(pool);
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(pool->countMutex);
  // Waits until the workers have all reported in, so the running count equals count on return.
  // With count 0 the condition holds at once.
  pool->startedCondition.wait(lock, [pool] { return pool->runningThreads == pool->count; });
  return pool;
}

int submitPoolTask(ThreadPool *pool, PoolTask *task, PoolTaskFunction function, uint64_t a, uint64_t b,
                   uint32_t c) {
  task->next = nullptr;
  task->function = function;
  task->a = a;
  task->b = b;
  task->c = c;
  {
    std::lock_guard<std::mutex> lock(pool->queueMutex);
    if (pool->tail)
      pool->tail->next = task;
    else
      pool->head = task;
    pool->tail = task;
    pool->queuedCount++;
  }
  // One task needs one worker. If none is waiting the signal is not missed, since workers look at
  // the queue before they sleep.
  pool->workCondition.notify_one();
  return 0;
}

void waitForPoolIdle(ThreadPool *pool) {
  std::unique_lock<std::mutex> lock(pool->queueMutex);
  // An empty queue is not enough, because a task that was just taken may still be running and may
  // submit others.
  pool->idleCondition.wait(lock, [pool] { return !pool->head && pool->busyCount == 0; });
}

uint32_t getPoolQueuedCount(ThreadPool *pool) {
  std::lock_guard<std::mutex> lock(pool->queueMutex);
  return pool->queuedCount;
}

uint32_t getPoolRunningCount(ThreadPool *pool) {
  std::lock_guard<std::mutex> lock(pool->countMutex);
  return pool->runningThreads;
}

void lockPoolUserMutex(ThreadPool *pool) {
  if (pool) pool->userMutex.lock();
}

void unlockPoolUserMutex(ThreadPool *pool) {
  if (pool) pool->userMutex.unlock();
}

int freeThreadPool(ThreadPool *pool) {
  if (!pool) return 0;
  {
    std::lock_guard<std::mutex> lock(pool->queueMutex);
    // Changed under the queue mutex so that a worker cannot test the flag, miss the notification
    // and then sleep for good.
    pool->running = false;
  }
  pool->workCondition.notify_all();
  // Joining, rather than polling the running count, also covers workers that were
  // created but had not yet started when the pool was freed.
  for (uint32_t i = 0; i < pool->created; i++) pthread_join(pool->workers[i].thread, nullptr);
  // From here on no worker exists, so the attributes, the worker array and the mutexes can go.
  pthread_attr_destroy(&pool->attrs);
  freeMemory(pool->workers);
  // The pool was built by placement new in a raw block, so its destructor is called by hand before
  // the block is released.
  pool->~ThreadPool();
  freeMemory(pool);
  return 0;
}
