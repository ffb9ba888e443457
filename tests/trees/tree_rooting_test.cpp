// Tests of rooting for output: outgroup rooting (one or several outgroup taxa, polytomy and
// paraphyly settings) against R ape root(), midpoint rooting against phangorn midpoint(),
// the division of the root branch, and the refusal of Lundberg rooting outside parsimony.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "../support/print_capture.h"
#include "core/integer_set.h"
#include "data/analysis_services.h"
#include "data/data_set.h"
#include "trees/services.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"
#include "support/installed_criterion.h"
#include "tree_groups_support.h"

using namespace testing_support;

namespace {

class RootingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    treeOptions.rootMethod = kRootOutgroup;
    treeOptions.forcePolytomy = 0;
    treeOptions.outRoot = 0;
    setUsesStoredBranchLengths(false);
  }
  void TearDown() override { SetUp(); }
};

// The outgroup of the given taxon letters, in the data set's own outgroup set.
void setOutgroup(DataSet *ds, const std::string &letters) {
  Set *set = clearSet(ds->taxa->outgroupTaxa);
  for (char c : letters) addSetMember(set, static_cast<uint32_t>(c - 'A'));
}

// ((A,B),(C,D),(E,F),G) held by A.
void sevenTaxonTree(Tree *tree) { treeOfGroups(tree, 7, {"CDEFG", "CD", "EF"}, false); }

} // namespace

TEST_F(RootingTest, OutgroupRootingMatchesApe) {
  struct Case {
    const char *outgroup;
    int outRoot;
    bool forcePolytomy;
    std::set<std::string> clusters;
  } cases[] = {
      // ape root(t, "C", resolve.root = TRUE): ((((A,B),(E,F),G),D),C)
      {"C", 0, false, {"ABDEFG", "ABEFG", "AB", "EF"}},
      // ape root(t, c("C","D"), resolve.root = TRUE): (((A,B),(E,F),G),(C,D))
      {"CD", 2, false, {"ABEFG", "AB", "EF", "CD"}},
      // No outgroup: the first taxon roots the tree, as ape root(t, "A", resolve.root = TRUE).
      {"", 0, false, {"BCDEFG", "CDEFG", "CD", "EF"}},
      // One outgroup taxon with a basal polytomy: C beside D and the rest.
      {"C", 0, true, {"ABEFG", "AB", "EF"}},
  };
  for (const auto &c : cases) {
    TreesDataSet data(taxonNames(7));
    if (c.outgroup[0]) setOutgroup(data.get(), c.outgroup);
    treeOptions.outRoot = c.outRoot;
    treeOptions.forcePolytomy = c.forcePolytomy;
    TreePtr tree = makeTree(7);
    sevenTaxonTree(tree.get());
    ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, false), 0);
    EXPECT_EQ(groupsOf(tree.get(), false), c.clusters) << c.outgroup << " " << newickOf(tree.get(), tree->root);
  }
}

TEST_F(RootingTest, NonMonophyleticIngroupIsNoted) {
  TreesDataSet data(taxonNames(7));
  setOutgroup(data.get(), "CE");
  treeOptions.outRoot = 2;
  TreePtr tree = makeTree(7);
  sevenTaxonTree(tree.get());
  clearRootingBrokeIngroup();
  testing_support::PrintCapture capture;
  ASSERT_EQ(rootTree(tree.get(), data.get(), 1, true, false, false), 0);
  EXPECT_TRUE(rootingBrokeIngroup());
  EXPECT_NE(testing_support::printed.find("Note: Tree can not be rooted such that specified ingroup is monophyletic."),
            std::string::npos);
}

TEST_F(RootingTest, ParaphyleticOutgroupPutsTheFirstOutgroupTaxonAlone) {
  TreesDataSet data(taxonNames(7));
  setOutgroup(data.get(), "CD");
  treeOptions.outRoot = 1;
  TreePtr tree = makeTree(7);
  sevenTaxonTree(tree.get());
  ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, false), 0);
  EXPECT_EQ(groupsOf(tree.get(), false).count("ABDEFG"), 1u);
}

TEST_F(RootingTest, MidpointRootingMatchesPhangorn) {
  // ((A:1,B:2):1,(C:1,D:6):2,(E:0.5,F:0.5):1,G:1); phangorn midpoint() gives
  // ((((A:1,B:2):1,(E:0.5,F:0.5):1,G:1):2,C:1):0.5,D:5.5);
  TreesDataSet data(taxonNames(7));
  treeOptions.rootMethod = kRootMidpoint;
  TreePtr tree = makeTree(7);
  sevenTaxonTree(tree.get());
  const double tipLengths[] = {1, 2, 1, 6, 0.5, 0.5, 1};
  for (int t = 0; t < 7; t++) tree->tips[t].length = tipLengths[t];
  tree->tips[0].length = 0.0;  // A holds the tree: its branch is on its child
  computeDescendantSets(tree.get());
  for (uint32_t k = 8; k < tree->slotCount; k++) {
    TreeNode *p = &tree->nodes[k];
    if (!p->firstChild) continue;
    std::string s = setToLetters(p->taxa, 7);
    p->length = s == "CD" ? 2.0 : s == "EF" ? 1.0 : s == "CDEFG" ? 1.0 : s == "BCDEFG" ? 1.0 : 0.0;
  }
  // Held by A, the node above A carries A's branch (1) and AB's branch (1) is on CDEFG.
  ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, true), 0);
  EXPECT_EQ(groupsOf(tree.get(), false), (std::set<std::string>{"ABCEFG", "ABEFG", "AB", "EF"}));
  TreeNode *d = &tree->tips[3];
  ASSERT_EQ(d->parent, tree->root);
  EXPECT_NEAR(d->length, 5.5, 1e-9);
  for (TreeNode *c = tree->root->firstChild; c; c = c->nextSibling)
    if (c != d) {
      EXPECT_NEAR(c->length, 0.5, 1e-9);
    }
}

TEST_F(RootingTest, RootBranchDivision) {
  // A root branch of 1.0 whose lower side reaches 0.2 further and whose upper side 0.6.
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  struct Case {
    double c, d, total, lower, upper;
  } cases[] = {{0.2, 0.6, 1.0, 0.7, 0.3}, {2.0, 0.0, 1.0, 0.1, 0.9}, {0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 1e-9, 5e-10, 5e-10}};
  for (const auto &c : cases) {
    resetTree(tree.get(), 4);
    // lower: a node over tip A (length c) and B (length c); upper: over C (length d) and D.
    TreeNode *lower = &tree->nodes[5], *upper = &tree->nodes[6];
    lower->firstChild = &tree->tips[0];
    tree->tips[0].nextSibling = &tree->tips[1];
    tree->tips[0].parent = tree->tips[1].parent = lower;
    tree->tips[0].length = tree->tips[1].length = c.c;
    upper->firstChild = &tree->tips[2];
    tree->tips[2].nextSibling = &tree->tips[3];
    tree->tips[2].parent = tree->tips[3].parent = upper;
    tree->tips[2].length = tree->tips[3].length = c.d;
    RootSplit split = splitRootBranchAtMidpoint(lower, upper, c.total, 0.1);
    EXPECT_NEAR(split.lower, c.lower, 1e-12) << c.c << " " << c.d;
    EXPECT_NEAR(split.upper, c.upper, 1e-12) << c.c << " " << c.d;
  }
}

namespace {

struct RootingReference {
  std::vector<std::pair<std::string, double>> branches;  // each branch as the side without A
  std::set<std::string> midpointClusters;
  std::vector<double> midpointRootBranches;
  std::set<std::string> outgroupClusters;
};

// Eight random unrooted trees of 10 taxa with branch lengths from R (set.seed(99); ape rtree
// with shuffled labels, lengths runif(0.1, 3) rounded to 0.01). For each: its branches, then
// the clusters and the two root branch lengths of phangorn midpoint(t), then the clusters of
// ape root(t, "C", resolve.root = TRUE).
const std::vector<RootingReference> kRootingReferences = {
    {{{"BCE", 2.48}, {"BE", 2.28}, {"B", 2.94}, {"E", 0.95}, {"C", 2.58}, {"J", 0.35}, {"BCEJ", 1.69}, {"H", 2.77}, {"BCEHJ", 1.23}, {"BCDEFGHJ", 2.75}, {"BCDEFGHIJ", 0.93}, {"I", 2.05}, {"DFG", 2.23}, {"DF", 1.38}, {"F", 2.56}, {"D", 1.7}, {"G", 2.77}},
     {"ADFGHI", "ADFGI", "AI", "BCE", "BCEJ", "BE", "DF", "DFG"},
     {0.694999999999999, 0.995000000000001},
     {"ABDEFGHIJ", "ADFGHI", "ADFGHIJ", "ADFGI", "AI", "BE", "DF", "DFG"}},
    {{{"G", 1.99}, {"BD", 1.08}, {"B", 0.82}, {"D", 0.65}, {"BDG", 0.76}, {"BDGI", 1.12}, {"CEF", 1.36}, {"EF", 2.97}, {"F", 1.42}, {"E", 2.05}, {"C", 1.05}, {"BCDEFGI", 1.81}, {"J", 1.84}, {"BCDEFGIJ", 2.86}, {"H", 0.49}, {"BCDEFGHIJ", 0.76}, {"I", 0.36}},
     {"ABDGHIJ", "AH", "AHJ", "BD", "BDG", "BDGI", "CEF", "EF"},
     {0.474999999999999, 0.885000000000001},
     {"ABDEFGHIJ", "ABDGHIJ", "AH", "AHJ", "BD", "BDG", "BDGI", "EF"}},
    {{{"FH", 1.49}, {"H", 0.88}, {"F", 1.71}, {"BCDEFH", 1.61}, {"G", 2.91}, {"BCDEFGH", 2.36}, {"BCDEFGHJ", 2.64}, {"I", 2.41}, {"BCDEFGHIJ", 0.6}, {"J", 2.36}, {"BCDE", 1.48}, {"E", 2.06}, {"BCD", 1.12}, {"CD", 1.86}, {"D", 1.79}, {"C", 2.25}, {"B", 2.3}},
     {"AGIJ", "AI", "AIJ", "BCD", "BCDE", "BCDEFH", "CD", "FH"},
     {0.455, 1.155},
     {"ABDEFGHIJ", "ABEFGHIJ", "AEFGHIJ", "AFGHIJ", "AGIJ", "AI", "AIJ", "FH"}},
    {{{"CF", 1.62}, {"BH", 2.03}, {"B", 2.77}, {"H", 0.55}, {"BCFH", 2.81}, {"BCFGHJ", 2.86}, {"DE", 0.41}, {"D", 1.48}, {"E", 2.01}, {"BCDEFGHJ", 2.9}, {"BCDEFGHIJ", 1.3}, {"I", 0.62}, {"GJ", 2.41}, {"G", 0.66}, {"J", 2.48}, {"C", 2.55}, {"F", 1.06}},
     {"ADEGIJ", "ADEI", "AI", "BCFH", "BH", "CF", "DE", "GJ"},
     {0.274999999999999, 2.535},
     {"ABDEFGHIJ", "ABDEGHIJ", "ADEGIJ", "ADEI", "AI", "BH", "DE", "GJ"}},
    {{{"I", 1.24}, {"DFGHI", 2.11}, {"DEFGHIJ", 1.25}, {"B", 2.95}, {"BDEFGHIJ", 1.99}, {"BCDEFGHIJ", 2.52}, {"C", 2.7}, {"EJ", 1.42}, {"E", 2.39}, {"J", 0.72}, {"DFGH", 2.45}, {"GH", 2.69}, {"G", 0.8}, {"H", 1.24}, {"DF", 0.56}, {"F", 0.24}, {"D", 0.42}},
     {"ABC", "ABCEJ", "AC", "DF", "DFGH", "DFGHI", "EJ", "GH"},
     {0.835, 1.275},
     {"ABDEFGHIJ", "BDEFGHIJ", "DEFGHIJ", "DF", "DFGH", "DFGHI", "EJ", "GH"}},
    {{{"FJ", 1.3}, {"J", 0.42}, {"F", 2.59}, {"BCDE", 0.69}, {"E", 2.14}, {"BCD", 0.74}, {"BD", 2.65}, {"D", 1.88}, {"B", 0.23}, {"C", 2.41}, {"BCDEFJ", 0.51}, {"GH", 1.86}, {"G", 0.62}, {"H", 2.44}, {"BCDEFGHJ", 0.5}, {"BCDEFGHIJ", 2.2}, {"I", 2.23}},
     {"AFGHIJ", "AGHI", "AI", "BCD", "BCDE", "BD", "FJ", "GH"},
     {0.115, 0.575},
     {"ABDEFGHIJ", "AEFGHIJ", "AFGHIJ", "AGHI", "AI", "BD", "FJ", "GH"}},
    {{{"BCDEFGHIJ", 1.03}, {"CEF", 2.74}, {"CE", 1.18}, {"C", 2.96}, {"E", 1.19}, {"F", 2.01}, {"BDGHIJ", 2.27}, {"BGH", 1.6}, {"G", 0.31}, {"BH", 1.16}, {"H", 0.92}, {"B", 2.23}, {"DIJ", 1.43}, {"DJ", 1.16}, {"J", 0.68}, {"D", 0.71}, {"I", 1.73}},
     {"ACEF", "BDGHIJ", "BGH", "BH", "CE", "CEF", "DIJ", "DJ"},
     {0.19, 2.08},
     {"ABDEFGHIJ", "ABDFGHIJ", "ABDGHIJ", "BDGHIJ", "BGH", "BH", "DIJ", "DJ"}},
    {{{"F", 0.79}, {"CGJ", 1.89}, {"GJ", 0.38}, {"J", 0.16}, {"G", 1.73}, {"C", 1.52}, {"CFGJ", 2.55}, {"BDE", 2.66}, {"BE", 2.36}, {"E", 0.72}, {"B", 0.84}, {"D", 0.62}, {"BCDEFGJ", 1.72}, {"HI", 2.06}, {"I", 2.04}, {"H", 1.75}, {"BCDEFGHIJ", 2.55}},
     {"ABDEHI", "AHI", "BDE", "BE", "CFGJ", "CGJ", "GJ", "HI"},
     {0.345, 2.205},
     {"ABDEFGHIJ", "ABDEFHI", "ABDEHI", "AHI", "BDE", "BE", "GJ", "HI"}}
};

} // namespace

TEST_F(RootingTest, RandomTreesRootLikeApeAndPhangorn) {
  for (const auto &ref : kRootingReferences) {
    for (int method : {kRootMidpoint, kRootOutgroup}) {
      TreesDataSet data(taxonNames(10));
      if (method == kRootOutgroup) setOutgroup(data.get(), "C");
      treeOptions.rootMethod = method;
      std::vector<std::string> groups;
      for (const auto &[side, length] : ref.branches)
        if (side.size() >= 2 && side.size() <= 8) groups.push_back(side);
      TreePtr tree = makeTree(10);
      treeOfGroups(tree.get(), 10, groups, false);
      computeDescendantSets(tree.get());
      for (const auto &[side, length] : ref.branches) {
        if (side.size() == 1) {
          tree->tips[side[0] - 'A'].length = length;
          continue;
        }
        for (uint32_t k = 11; k < tree->slotCount; k++) {
          TreeNode *node = &tree->nodes[k];
          if (node->firstChild && setToLetters(node->taxa, 10) == side) node->length = length;
        }
      }
      ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, true), 0);
      if (method == kRootMidpoint) {
        EXPECT_EQ(groupsOf(tree.get(), false), ref.midpointClusters);
        std::vector<double> rootBranches;
        for (TreeNode *c = tree->root->firstChild; c; c = c->nextSibling) rootBranches.push_back(c->length);
        std::sort(rootBranches.begin(), rootBranches.end());
        ASSERT_EQ(rootBranches.size(), 2u);
        EXPECT_NEAR(rootBranches[0], ref.midpointRootBranches[0], 1e-9);
        EXPECT_NEAR(rootBranches[1], ref.midpointRootBranches[1], 1e-9);
      } else {
        EXPECT_EQ(groupsOf(tree.get(), false), ref.outgroupClusters);
      }
    }
  }
}

TEST_F(RootingTest, SettingsCheckFollowsTheRootingQuestions) {
  // The criterion's check of the optimization runs only when asked for and when no question
  // about the rooting method came first; its refusal refuses the output.
  struct CheckingCriterion : TreeCriterion {
    int calls = 0, answer = 0;
    bool scoring = false;
    int checkRootingSettings(bool willScore, DataSet *) override {
      calls++;
      scoring = willScore;
      return answer;
    }
  } criterion;
  std::optional<InstalledCriterion> installed(criterion);
  int &calls = criterion.calls, &answer = criterion.answer;
  bool &scoring = criterion.scoring;
  TreesDataSet data(taxonNames(4));
  setUsesStoredBranchLengths(true);  // midpoint rooting on user lengths asks nothing
  treeOptions.rootMethod = kRootMidpoint;
  struct Case {
    bool run, scoringNeeded;
    int answer, result, calls;
  };
  const Case cases[] = {{false, true, -1, 0, 0}, {true, true, 0, 0, 1}, {true, false, -1, 1, 1}};
  for (const Case &c : cases) {
    calls = 0;
    answer = c.answer;
    EXPECT_EQ(checkRootingForOutput(data.get(), true, c.run, c.scoringNeeded), c.result);
    EXPECT_EQ(calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(scoring, c.scoringNeeded);
    }
  }
  // Outgroup rooting needs no check at all.
  treeOptions.rootMethod = kRootOutgroup;
  calls = 0;
  EXPECT_EQ(checkRootingForOutput(data.get(), true, true, true), 0);
  EXPECT_EQ(calls, 0);
  // Any refusal reads as -1; without the criterion layer there is nothing to refuse.
  answer = -5;
  EXPECT_EQ(checkCriterionRootingSettings(true, data.get()), -1);
  installed.reset();
  EXPECT_EQ(checkCriterionRootingSettings(true, data.get()), 0);
}

TEST_F(RootingTest, StoredLengthsServeOnlyWhenInUseAndNoDataGiveOthers) {
  // Whether lengths are stored on reading does not matter: only whether stored lengths are in
  // use, and whether characters or distances could give lengths (instead).
  TreesDataSet data(taxonNames(4));
  const uint8_t savedStore = treeOptions.storeBrLens;
  const uint32_t savedFlags = data.get()->dataFlags;
  struct Case {
    bool storeBrLens, inUse;
    uint32_t dataFlags;
    bool usable, computable;
  } cases[] = {
      {true, false, 0, false, false},
      {false, true, 0, true, true},
      {true, true, 0, true, true},
      {true, true, kDataCharacters, false, true},
      {true, true, kDataDistances, false, true},
      {false, false, kDataCharacters, false, true},
  };
  for (const Case &c : cases) {
    treeOptions.storeBrLens = c.storeBrLens;
    setUsesStoredBranchLengths(c.inUse);
    data.get()->dataFlags = c.dataFlags;
    EXPECT_EQ(branchLengthsUsable(), c.usable) << c.storeBrLens << c.inUse << c.dataFlags;
    EXPECT_EQ(canComputeBranchLengths(data.get()), c.computable) << c.storeBrLens << c.inUse << c.dataFlags;
  }
  data.get()->dataFlags = savedFlags;
  treeOptions.storeBrLens = savedStore;
}

TEST_F(RootingTest, MidpointRootingOnStoredLengthsOrTheirAbsence) {
  TreesDataSet data(taxonNames(4));
  treeOptions.rootMethod = kRootMidpoint;
  CapturedOutput output;
  // No data: the stored lengths serve when the caller allows them.
  setUsesStoredBranchLengths(true);
  EXPECT_EQ(checkRootingForOutput(data.get(), true), 0);
  EXPECT_EQ(treeOptions.rootMethod, kRootMidpoint);
  // Asked to use stored lengths where there are none: error 742, nothing switched.
  setUsesStoredBranchLengths(false);
  EXPECT_EQ(checkRootingForOutput(data.get(), true, false, false, true), 1);
  EXPECT_NE(captured().lastMessage.find("No user-input branch lengths are available"), std::string::npos)
      << captured().lastMessage;
  EXPECT_EQ(treeOptions.rootMethod, kRootMidpoint);
  // With characters that could give lengths, the user's lengths serve when the command asks
  // for them: nothing of the data is consulted.
  setUsesStoredBranchLengths(true);
  const uint32_t savedFlags = data.get()->dataFlags;
  data.get()->dataFlags |= kDataCharacters;
  EXPECT_EQ(checkRootingForOutput(data.get(), true, false, false, true), 0);
  EXPECT_EQ(treeOptions.rootMethod, kRootMidpoint);
  data.get()->dataFlags = savedFlags;
}

TEST_F(RootingTest, LundbergRootingOutsideParsimonyIsAnError) {
  // A caller that roots without the output check first, under another criterion or without
  // characters, gets an error instead of a silent failure; the criterion is never asked to
  // place the root on records it does not have.
  struct AncestorCriterion : TreeCriterion {
    int calls = 0;
    bool rootsByAncestor() const override { return true; }
    int locateLundbergRoot(Tree *, DataSet *, bool) override {
      calls++;
      return 1;
    }
  } criterion;
  InstalledCriterion installed(criterion);
  TreesDataSet data(taxonNames(4));
  const uint32_t savedFlags = data.get()->dataFlags;
  treeOptions.rootMethod = kRootLundberg;
  struct Case {
    int criterion;
    bool characters;
  } cases[] = {{kLikelihoodCriterion, true}, {kDistanceCriterion, true}, {kParsimonyCriterion, false}};
  for (const Case &c : cases) {
    analysisServices().switchCriterion(c.criterion);
    data.get()->dataFlags = c.characters ? (savedFlags | kDataCharacters) : (savedFlags & ~kDataCharacters);
    TreePtr tree = makeTree(4);
    treeOfGroups(tree.get(), 4, {"CD"}, false);
    CapturedOutput output;
    EXPECT_EQ(rootTree(tree.get(), data.get(), 1, false, false, false), 1) << c.criterion;
    EXPECT_NE(captured().lastMessage.find("Lundberg rooting is permitted only under parsimony criterion."),
              std::string::npos)
        << c.criterion << " " << captured().lastMessage;
    EXPECT_EQ(criterion.calls, 0);
  }
  analysisServices().switchCriterion(kParsimonyCriterion);
  data.get()->dataFlags = savedFlags;
}
