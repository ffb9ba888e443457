// Loading a NEXUS file or text into the active data set through the test command runner, and
// a fixture that gives each test a fresh active data set under parsimony, released with what
// the listeners hang on it; shared by the tree, parsimony and search tests and the parsimony
// benchmark.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unordered_map>

#include "core/console_writer.h"
#include "data/analysis_services.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "command_runner.h"
#include "test_data.h"
#include "trees/tree.h"

namespace testing_support {

// The tokenizer and factory options, as at start-up (the command table and the listeners are
// installed once by the test binary, or by the caller).
inline void startCommandsForParsimony() {
  initTokenizer();
  resetOptionSet(kAllOptionSets, true);
  // The option reset stores the criterion without its comparator and score precision: a test
  // that left another criterion would leave them behind.
  analysisServices().switchCriterion(0);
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
    startCommandsForParsimony();
    saved_ = setActiveDataSet(newDataSet());
  }
  void TearDown() override {
    DataSet *ds = setActiveDataSet(saved_);
    releaseNamedSets(false);  // the sets and ancestral states defined for it
    freeMatrixStorage(ds, true);  // and its packed data, through the listeners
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
