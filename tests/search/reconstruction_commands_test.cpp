// reconstruct and mprSets: the errors that leave the remembered lists as they were, the
// criterion checks, and the states and change marks handed to the tree diagram.
#include <gtest/gtest.h>

#include <string>

#include "support/interp_test_support.h"
#include "data/data_set.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/reconstruction_commands.h"
#include "parsimony/state_reconstruction.h"
#include "support/parsimony_fixture.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"

using testing_support::CapturedOutput;
using testing_support::captured;

namespace {

class ReconstructionCommandsTest : public testing_support::WideParsimonyFixture {
 protected:
  void SetUp() override {
    testing_support::WideParsimonyFixture::SetUp();
    ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=4; format datatype=dna; matrix\n"
                  "A AACT\nB AACA\nC AGCA\nD GGTA\nE GGTC\n;end;\n"
                  "begin trees; utree one = (A,B,(C,(D,E))); utree two = ((A,C),B,(D,E)); end;"),
              0);
  }
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  bool printedHas(const std::string &text) { return captured().printed.find(text) != std::string::npos; }
  CapturedOutput output;
};

TEST_F(ReconstructionCommandsTest, ErrorsKeepTheRememberedLists) {
  ASSERT_EQ(run("mprSets 2 / trees=2;"), 0);
  EXPECT_TRUE(printedHas("(MPR-sets) for character 2 on tree 2:"));
  captured() = testing_support::Captured{};
  // A list ended by something other than "/" or ";" is refused, and nothing changes.
  EXPECT_NE(run("mprSets 1 , 3 / trees=1;"), 0);
  EXPECT_EQ(captured().errors.back(), 411);
  captured() = testing_support::Captured{};
  ASSERT_EQ(run("mprSets;"), 0);
  EXPECT_TRUE(printedHas("(MPR-sets) for character 2 on tree 2:"));
  EXPECT_FALSE(printedHas("character 1 "));
  EXPECT_FALSE(printedHas("on tree 1"));
  // An empty list: no constant character here.
  EXPECT_NE(run("reconstruct constant;"), 0);
  EXPECT_EQ(captured().errors.back(), 415);
  // An excluded character alone, then in a range.
  EXPECT_NE(run("exclude 3; reconstruct 3;"), 0);
  EXPECT_EQ(captured().errors.back(), 416);
  EXPECT_EQ(captured().lastMessage, "Cannot plot reconstructed character states for excluded character 3.");
  captured() = testing_support::Captured{};
  ASSERT_EQ(run("mprSets 2-4 / trees=1;"), 0);
  EXPECT_TRUE(printedHas("character 4 on tree 1"));
  EXPECT_TRUE(printedHas("\nNOTE: Excluded characters not plotted.\n"));
}

TEST_F(ReconstructionCommandsTest, CriterionChecks) {
  ASSERT_EQ(run("set criterion=distance;"), 0);
  EXPECT_NE(run("mprSets 1;"), 0);
  EXPECT_EQ(captured().errors.back(), 753);
  EXPECT_EQ(captured().lastMessage, "The 'mprSets' command is available only when optimality criterion is parsimony.");
  EXPECT_NE(run("reconstruct 1;"), 0);
  EXPECT_EQ(captured().errors.back(), 752);
}

// Character 4 (T A A A C) on ((A,C),B,(D,E)) rooted for output at A: the MPR-sets (R phangorn
// ancestral.pars(type = "MPR")) are A at every node of the unrooted tree, so the branches to
// A and to E change; A is beside the root, so its partner and the root carry the mark too.
// The root, in the middle of the branch to A, may take either end's state.
TEST_F(ReconstructionCommandsTest, ChangeMarksOnTheRootedForOutputTree) {
  ASSERT_EQ(run("mprSets 4 / trees=2;"), 0);
  Tree *tree = getWorkingTree();
  DataSet *ds = getActiveDataSet();
  TreeReconstruction rec;
  ASSERT_EQ(reconstructTreeStates(ds, tree, parsimonyOptions.opt, rec), 0);
  CharacterStatePlot plot;
  markChangedBranches(tree, ds, rec, 3, true, plot);
  const uint64_t A = 1, C = 2, T = 4;  // the character's states: A C T
  EXPECT_EQ(plot.stateSets[slotOf(tree, tree->root)], A | T);
  for (TreeNode *n = tree->root; n; n = nextInSubtree(n, tree->root)) {
    const uint32_t s = slotOf(tree, n);
    if (n == tree->root) continue;
    if (n->firstChild) {
      EXPECT_EQ(plot.stateSets[s], A) << s;
      continue;
    }
    const std::string name = getNodeTaxonName(tree, n);
    EXPECT_EQ(plot.stateSets[s], name == "A" ? T : name == "E" ? C : A) << name;
    EXPECT_EQ(plot.changed[s] != 0, name == "A" || name == "E") << name;
  }
  EXPECT_EQ(plot.changed[slotOf(tree, tree->root)], 1);
  EXPECT_TRUE(printedHas("# T A\n#\n")) << captured().printed;
}

} // namespace
