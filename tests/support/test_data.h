// The folder of the unit tests' data files (tests/data): VOKR_TEST_DATA when set, else the
// folder of the source tree the binary was built from, so that a test binary run by hand
// finds its files as under ctest. A folder that does not exist ends the run at once with a
// message: the tests that read it would otherwise fail far from the cause, or crash on the
// data they did not get.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

inline const std::string &testDataDirectory() {
  static const std::string directory = [] {
    const char *set = std::getenv("VOKR_TEST_DATA");
#ifdef VOKR_TEST_DATA_DEFAULT
    std::string chosen = set && *set ? set : VOKR_TEST_DATA_DEFAULT;
#else
    std::string chosen = set && *set ? set : "tests/data";
#endif
    std::error_code error;
    if (!std::filesystem::is_directory(chosen, error)) {
      std::fprintf(stderr,
                   "The test data folder \"%s\" does not exist: set VOKR_TEST_DATA to the tests/data folder "
                   "of the source tree.\n",
                   chosen.c_str());
      std::fflush(stderr);
      std::exit(1);
    }
    return chosen;
  }();
  return directory;
}

// A file of the test data folder.
inline std::string testDataPath(const std::string &name) { return testDataDirectory() + "/" + name; }

} // namespace testing_support
