// A data block read into a fresh data set with the likelihood records as the program makes
// them at start-up (the named models and the general pattern record), for the tests that run
// the likelihood initialisation on small DNA matrices; everything is released afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/lset_command.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "support/interp_test_support.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

namespace testing_support {

class InitialisationRunTest : public DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    resetOptionSet(kLikelihoodSettingsOptions, true);
    // A fresh list whatever an earlier test left: a default model built for other data keeps
    // that data's state space.
    releaseLikelihoodEngine(false, true);
    madeModels_ = getNamedModelCount() == 0;
    ASSERT_EQ(createNamedModels(1), 0);
    if (getGeneralPatternData() == nullptr) made_ = createPatternData(0);
    savedCurrent_ = getCurrentPatternData();
  }
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    setCurrentPatternData(savedCurrent_);
    freePatternData(made_);
    if (madeModels_) freeNamedModels();
    resetOptionSet(kLikelihoodSettingsOptions, true);
    DataBlockFixture::TearDown();
  }
  // Four taxa a-d whose rows are the four quarters of matrix; the session's analysis
  // initialised anew.
  int initialise(const std::string &matrix) {
    read("dimensions ntax=4 nchar=" + std::to_string(matrix.size() / 4) + "; format datatype=dna; matrix\n" +
         "a " + matrix.substr(0, matrix.size() / 4) + "\nb " + matrix.substr(matrix.size() / 4, matrix.size() / 4) +
         "\nc " + matrix.substr(matrix.size() / 2, matrix.size() / 4) + "\nd " +
         matrix.substr(3 * matrix.size() / 4) + "\n;\nend;\n");
    if (initDataFlags(ds()) != 0) return -1;
    return initializeSessionAnalysis(true, false, false, false, nullptr);
  }
  // The data block of a test data file, with its built-in sets and data flags.
  void readDataFile(const char *file) {
    read(dataBlockOfTestFile(file));
    ASSERT_GT(ds()->taxonCount, 0u) << file << " not found (VOKR_TEST_DATA)";
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
  }
  // The nine mammals of laurasiatherian9.nex.
  void readNineMammals() {
    ASSERT_NO_FATAL_FAILURE(readDataFile("laurasiatherian9.nex"));
    ASSERT_EQ(ds()->taxonCount, 9u);
  }
  // The lset options of text (ending with ';') read and applied to the default model.
  bool setLikelihoodOptions(const std::string &text) {
    MemoryInput input(text);
    return parseCommandOptions(kLsetOptions, ";", nullptr) == ';' && applyLsetActions("", ds()) == 0;
  }
  // An unrooted tree of the data set's taxa read from a Newick text.
  TreePtr readTree(const char *text) {
    bool wasNoninteractive = setNoninteractive(true);
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    TreePtr tree = makeTree(ds()->taxonCount);
    MemoryInput input(text);
    double weight = 0;
    EXPECT_EQ(parseTreeStatement(reader, tree.get(), false, false, true, "t", &weight), 0);
    freeTreeReader(reader);
    setNoninteractive(wasNoninteractive);
    return tree;
  }
  PatternData *made_ = nullptr;
  PatternData *savedCurrent_ = nullptr;
  bool madeModels_ = false;
};

} // namespace testing_support
