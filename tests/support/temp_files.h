// Scratch files for tests: a temporary directory that is removed with everything in it when
// the test ends, and whole-file reads and writes.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// A fresh directory /tmp/<prefix>XXXXXX; path() is empty when it could not be made.
class TempDirectory {
public:
  explicit TempDirectory(const char *prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory &) = delete;
  TempDirectory &operator=(const TempDirectory &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const char *name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline std::string readFileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void writeFileText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, hidden ones included, sorted.
inline std::vector<std::string> folderNames(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace testing_support
