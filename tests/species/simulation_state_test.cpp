// Opening and closing a simulation block: the block's state and queries, the refusal of a
// nested block, and the user's named models and active data set put aside and given back.
#include <gtest/gtest.h>

#include "data/data_set.h"
#include "data/generated_data.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "species/services.h"
#include "species/simulation_state.h"

namespace {

// Every test gets a fresh set of named models and starts with no open block. TearDown closes the
// block even when a failed ASSERT ended the test early, so an open block cannot leak into the next
// test. Closing comes before freeNamedModels because closing puts the user's models back in the
// list. Tests that have already closed their block close it again here.
struct SimulationBlockTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(createNamedModels(4), 0); }
  void TearDown() override {
    closeSimulationBlock();
    freeNamedModels();
  }
};

TEST_F(SimulationBlockTest, OpensOnceAndAnswersItsQueries) {
  EXPECT_FALSE(inSimulationBlock());
  EXPECT_EQ(getSimulationReplicate(), -1);
  ASSERT_EQ(beginSimulationBlock(1), 0);
  EXPECT_TRUE(inSimulationBlock());
  EXPECT_FALSE(inSimulationLoop());
  EXPECT_EQ(getSimulationReplicate(), -1);
  EXPECT_EQ(getSimulationState()->kind, kSimTwoState);
  EXPECT_EQ(getSimulationTrueTree(), nullptr);
  // The analyses see the block's characters as generated two-state standard data.
  EXPECT_EQ(generatedDataMode().dataType, kDataTypeStandard);
  // The refused call asks for kind 0, so a kind that is still two-state shows that the open block
  // was left untouched.
  EXPECT_EQ(beginSimulationBlock(0), 1);
  EXPECT_EQ(getSimulationState()->kind, kSimTwoState);
  EXPECT_EQ(closeSimulationBlock(), 0);
  EXPECT_FALSE(inSimulationBlock());
  EXPECT_EQ(getSimulationState(), nullptr);
  EXPECT_FALSE(generatingData());
  ASSERT_EQ(beginSimulationBlock(0), 0);
  EXPECT_EQ(generatedDataMode().dataType, 2147483647);  // nucleotides, no matrix yet
  EXPECT_EQ(closeSimulationBlock(), 0);
  EXPECT_FALSE(generatingData());
}

TEST_F(SimulationBlockTest, NamedModelsAreHiddenInsideAndBackAfter) {
  Model *mine = createModel("mine");
  ASSERT_NE(mine, nullptr);
  // createModel does not list the model, so the list is taken out, extended and handed back. The
  // count of 2 is the model already there plus mine.
  std::vector<Model *> models = takeNamedModels();
  models.push_back(mine);
  restoreNamedModels(std::move(models));
  ASSERT_EQ(getNamedModelCount(), 2);

  ASSERT_EQ(beginSimulationBlock(0), 0);
  EXPECT_EQ(getNamedModelCount(), 1);
  EXPECT_EQ(findNamedModel("mine", false), nullptr);
  EXPECT_NE(getDefaultModel(), nullptr);
  closeSimulationBlock();
  EXPECT_EQ(getNamedModelCount(), 2);
  EXPECT_EQ(findNamedModel("mine", false), mine);
}

TEST_F(SimulationBlockTest, TheUsersDataSetComesBack) {
  // The test makes no data set of its own, so user may be null. The block's set is therefore
  // checked against null separately.
  DataSet *user = getActiveDataSet();
  ASSERT_EQ(beginSimulationBlock(0), 0);
  DataSet *block = getActiveDataSet();
  EXPECT_NE(block, nullptr);
  EXPECT_NE(block, user);
  closeSimulationBlock();
  EXPECT_EQ(getActiveDataSet(), user);
}

TEST_F(SimulationBlockTest, CommandsOutsideABlockAreRefused) {
  EXPECT_EQ(requireSimulationBlock("tally"), 1);
  EXPECT_EQ(requireCoalescentMode("migRate"), 1);
  ASSERT_EQ(beginSimulationBlock(0), 0);
  EXPECT_EQ(requireSimulationBlock("tally"), 0);
  // An open block is enough for tally, but migRate also needs the coalescent mode, which opening
  // with 0 does not turn on.
  EXPECT_EQ(requireCoalescentMode("migRate"), 1);
}

}  // namespace
