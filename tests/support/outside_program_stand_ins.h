// The stand-ins of outside programs (tests/support/outside_programs): small scripts that act as
// Astral, QMC, Garli and the others for the runner tests, showing what they were given and
// answering as the program would.
#pragma once

#include <cstdlib>
#include <string>

namespace testing_support {

// The path of a stand-in, beside the test data folder (VOKR_TEST_DATA, else tests/data).
inline std::string outsideProgramStandIn(const char *name) {
  const char *data = std::getenv("VOKR_TEST_DATA");
  return std::string(data ? data : "tests/data") + "/../support/outside_programs/" + name;
}

} // namespace testing_support
