// The stand-ins of outside programs (tests/support/outside_programs): small scripts that act as
// Astral, QMC, Garli and the others for the runner tests, showing what they were given and
// answering as the program would.
#pragma once

#include <string>

#include "test_data.h"

namespace testing_support {

// The path of a stand-in, beside the test data folder.
inline std::string outsideProgramStandIn(const char *name) {
  return testDataDirectory() + "/../support/outside_programs/" + name;
}

} // namespace testing_support
