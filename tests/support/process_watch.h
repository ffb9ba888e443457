// Waiting in tests for what another process does: a condition polled until a deadline far
// beyond what a loaded machine needs, the process id a command left in a file, and whether a
// process has ended.
#pragma once

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <signal.h>
#include <sys/types.h>

namespace testing_support {

// Polls condition until it holds or limit has passed; returns whether it holds.
template <class Condition> bool waitFor(Condition condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The process id written in the file at path, or 0 while there is none (or only part of it).
inline pid_t processIdInFile(const std::string &path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty() || text.back() != '\n') return 0;
  try {
    return static_cast<pid_t>(std::stol(text));
  } catch (...) {
    return 0;
  }
}

// Whether process pid has ended (a zombie waiting for its reaper counts as ended).
inline bool processEnded(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// Waits up to limit for process pid to end; one still running then is killed, so that a
// failing test leaves nothing behind. Returns whether it had ended (false for no process id:
// 0 or less would name a whole process group).
inline bool processEndsWithin(pid_t pid, std::chrono::seconds limit) {
  if (pid <= 0) return false;
  const bool ended = waitFor([pid] { return processEnded(pid); }, limit);
  if (!ended) kill(pid, SIGKILL);
  return ended;
}

} // namespace testing_support
