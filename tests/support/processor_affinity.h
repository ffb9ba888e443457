// Narrows the calling thread's affinity mask to one processor for the life of the object and
// puts the old mask back afterwards, so a test can see what an automatic thread count makes
// of a process started under taskset.
#pragma once

#include <sched.h>

namespace testing_support {

class OneProcessorAffinity {
 public:
  OneProcessorAffinity() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved_)) first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    narrowed_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessorAffinity() {
    if (narrowed_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessorAffinity(const OneProcessorAffinity &) = delete;
  OneProcessorAffinity &operator=(const OneProcessorAffinity &) = delete;
  bool narrowed() const { return narrowed_; }

 private:
  cpu_set_t saved_;
  bool narrowed_ = false;
};

} // namespace testing_support
