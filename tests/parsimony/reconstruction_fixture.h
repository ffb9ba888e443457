// The set-up shared by the reconstruction tests: a parsimony fixture that runs commands and
// prepares the data, and forgets the kept reconstruction at the end; random rooted trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "parsimony/state_reconstruction.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"

namespace testing_support {

class ReconstructionFixture : public ParsimonyFixture {
 protected:
  void TearDown() override {
    forgetReconstruction();
    ParsimonyFixture::TearDown();
  }
  void load(const std::string &text) {
    ASSERT_EQ(runCommands("", text), 0) << captured().lastMessage;
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  }
};

// A random rooted binary tree of the taxa t0.. as Newick: random pairs of subtrees joined
// until one is left.
inline std::string randomRootedNewick(std::mt19937 &rng, uint32_t taxa) {
  std::vector<std::string> parts;
  for (uint32_t t = 0; t < taxa; t++) parts.push_back("t" + std::to_string(t));
  while (parts.size() > 1) {
    const uint32_t a = static_cast<uint32_t>(rng() % parts.size());
    const std::string left = parts[a];
    parts.erase(parts.begin() + a);
    const uint32_t b = static_cast<uint32_t>(rng() % parts.size());
    parts[b] = "(" + left + "," + parts[b] + ")";
  }
  return parts[0];
}

} // namespace testing_support
