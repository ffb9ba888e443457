// Counts this process's threads that carry a worker name of the thread pool or thread group,
// so thread tests can check that every worker was joined.
#pragma once

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace testing_support {

inline int countWorkerThreads() {
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char path[300], name[32] = "";
    std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    if (FILE *f = std::fopen(path, "r")) {
      if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
      std::fclose(f);
    }
    if (std::strncmp(name, "vmq-thread-", 11) == 0) n++;
  }
  closedir(dir);
  return n;
}

// A joined thread may stay listed for a moment while the kernel finishes its exit.
inline int settledWorkerThreadCount(int expected) {
  int n = countWorkerThreads();
  for (int i = 0; i < 200 && n != expected; i++) {
    usleep(10000);
    n = countWorkerThreads();
  }
  return n;
}

} // namespace testing_support
