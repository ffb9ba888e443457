// Loading a NEXUS file or text into the active data set as the program does, and preparing
// it for parsimony; shared by the parsimony tests and the parsimony benchmark.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/console_writer.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"
#include "parsimony/services.h"
#include "program/command_loop.h"
#include "program/command_table_data.h"
#include "parsimony/parsimony_data.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "lang/option_sets.h"

#include <set>
#include <string>

namespace testing_support {

// The command table, tokenizer and factory options, as at start-up (the subsystems' hooks
// are registered once by the program test binary, or by the caller).
inline void startProgramForParsimony() {
  installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
  initTokenizer();
  resetOptionSet(kAllOptionSets, true);
  // The option reset stores the criterion without its comparator and score precision: a test
  // that left another criterion would leave them behind.
  setCriterion(kParsimonyCriterion, true);
}

// The search settings a search command leaves behind (they persist between commands, and the
// option reset does not reach them): every parsimony test starts from the defaults, so none
// inherits, say, converse from a test of another fixture run before it.
inline void resetSearchSettings() {
  searchOptions.enforce = searchOptions.converse = 0;
  searchOptions.keep = 0;
  searchOptions.mulTrees = 1;
  searchOptions.upBound = 0;
  searchOptions.swap = 3;
  searchOptions.reconLimit = 8;
  searchOptions.addSeq = 0;
  searchOptions.randomize = 0;
  searchOptions.bandbAddSeq = 0;
  searchOptions.fdOnly = 0;
  searchOptions.bandbFdType = 0;
  searchOptions.allTreesFd = 1;
  searchOptions.fdClasses = 20;
}

// A swapping engine over the active data, prepared for parsimony; false when that fails.
inline bool startSearchEngine(SwapEngine &engine) {
  if (prepareAnalysis(0, 0, false) != 0) return false;
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  return pd && initSwapEngine(engine, selectFitchKernels(), pd->layout, pd->tips.data(), ds->activeTaxonCount,
                              getParsimonyLengthOffset(ds, true));
}

// Runs a command file (path) or command text (path empty); 0 when it ran without error.
inline int runCommands(const std::string &path, const std::string &text = "") {
  if (!path.empty()) return executeFile(path.c_str(), nullptr, 0, nullptr);
  return executeFile(nullptr, text.c_str(), text.size(), nullptr);
}

// The trees a printed frequency distribution tallies: the sum of the "(count)" at the ends of
// the rows of the last "Frequency distribution of tree scores:".
inline uint64_t lastDistributionTotal() {
  const std::string &text = captured().printed;
  const size_t at = text.rfind("Frequency distribution of tree scores:");
  if (at == std::string::npos) return 0;
  uint64_t total = 0;
  for (size_t open = text.find(" (", at); open != std::string::npos; open = text.find(" (", open + 2)) {
    const size_t close = text.find(")\n", open);
    if (close == std::string::npos) break;
    const std::string digits = text.substr(open + 2, close - open - 2);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) total += std::stoull(digits);
  }
  return total;
}

// Runs command text while another thread raises the interrupt flag every millisecond (the
// command clears the flag as it starts); the flag is clear again afterwards.
inline int runCommandsUnderInterrupts(const std::string &text) {
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    while (!done) {
      setInterruptPending(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int rc = runCommands("", text);
  done = true;
  raiser.join();
  setInterruptPending(0);
  return rc;
}

// A file of the test data folder (VOKR_TEST_DATA, else tests/data).
inline std::string testDataPath(const char *name) {
  const char *dir = std::getenv("VOKR_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/" + name;
}

// example17.phy (17 taxa x 1998 DNA sites, relaxed PHYLIP) as NEXUS text.
inline std::string example17Nexus() {
  std::ifstream in(testDataPath("example17.phy"));
  std::string line;
  std::getline(in, line);
  std::string nexus = "#NEXUS\nbegin data; dimensions ntax=17 nchar=1998; format datatype=dna gap=- missing=?; matrix\n";
  while (std::getline(in, line))
    if (!line.empty()) nexus += line + "\n";
  return nexus + ";\nend;\n";
}

// The user trees of rana_user_trees.tre (one Newick line each) as a TREES block.
inline std::string ranaTreesBlock() {
  std::ifstream in(testDataPath("rana_user_trees.tre"));
  std::string line, block = "begin trees;\n";
  int k = 0;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '(') block += "tree t" + std::to_string(++k) + " = " + line + "\n";
  return block + "end;\n";
}

// Active taxon numbers by name.
inline std::unordered_map<std::string, uint32_t> activeTaxonNumbers() {
  std::unordered_map<std::string, uint32_t> out;
  DataSet *ds = getActiveDataSet();
  for (uint32_t t = 0; ds && t < ds->activeTaxonCount; t++) out[getTaxonName(ds, t)] = t;
  return out;
}

// A fresh active data set for each test, released with its parsimony data, named sets and
// trees afterwards, and the factory options back.
class ParsimonyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    startProgramForParsimony();
    resetSearchSettings();
    saved_ = setActiveDataSet(newDataSet());
  }
  void TearDown() override {
    DataSet *ds = setActiveDataSet(saved_);
    releaseParsimonyData(ds);
    releaseNamedSets(false);  // the sets and ancestral states defined for it
    freeMatrixStorage(ds, true);
    resetOptionSet(kAllOptionSets, true);
  }

 private:
  DataSet *saved_ = nullptr;
};

// ParsimonyFixture with the output width of start-up (100 columns), which the tables and
// diagrams fill; the width is restored afterwards.
class WideParsimonyFixture : public ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    savedWidth_ = getOutputWidth();
    setOutputWidth(100);
  }
  void TearDown() override {
    setOutputWidth(savedWidth_);
    ParsimonyFixture::TearDown();
  }

 private:
  int savedWidth_ = 0;
};

// The names of the tips below a node (the tree as it hangs from its root holder).
inline std::set<std::string> tipNamesBelow(Tree *t, TreeNode *n) {
  std::set<std::string> out;
  if (!n->firstChild) out.insert(getNodeTaxonName(t, n));
  for (TreeNode *c = n->firstChild; c; c = c->nextSibling) {
    std::set<std::string> below = tipNamesBelow(t, c);
    out.insert(below.begin(), below.end());
  }
  return out;
}

} // namespace testing_support
