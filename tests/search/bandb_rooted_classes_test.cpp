// Branch-and-bound and exhaustive searches of rooted trees below an included ancestor and
// with irreversible, Dollo and stepmatrix characters: the optimum against PHYLIP's exact
// searches (penny, dolpenny) and R phangorn, the count of trees the exhaustive search visits,
// the same optimal trees whatever the addition sequence, and the limits of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "search/bandb_general.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

const char *kSequences[] = {"", " addSeq=asIs", " addSeq=simple", " addSeq=maxMini", " addSeq=kMaxMini"};

class BandbRootedClassesTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    ASSERT_EQ(testing_support::runCommands("", "set maxtrees=200 increase=no;"), 0);
  }
  void TearDown() override {
    searchOptions.enforce = searchOptions.converse = 0;
    searchOptions.keep = 0;
    searchOptions.mulTrees = 1;
    searchOptions.upBound = 0;
    searchOptions.bandbAddSeq = 0;
    searchOptions.allTreesFd = 1;
    searchOptions.fdClasses = 20;
    ParsimonyFixture::TearDown();
  }
  bool printed(const std::string &text) { return testing_support::captured().printed.find(text) != std::string::npos; }

  // The clades of every stored tree (groups of taxa as bit masks; for an unrooted tree the
  // side without taxon 0), each tree's sorted, the trees sorted: equal for equal tree sets.
  // Every stored tree's score must be its length scored afresh, its rootedness as asked.
  std::vector<std::vector<uint64_t>> storedTrees(double best, bool rooted) {
    std::vector<std::vector<uint64_t>> out;
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    TreeBuffer *main = getTreeBuffer(nullptr);
    const uint32_t n = getActiveDataSet()->activeTaxonCount;
    const uint64_t all = (uint64_t(1) << n) - 1;
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      EXPECT_EQ(getTreeScore(main, i), best);
      EXPECT_EQ(computeTreeParsimonyLength(getActiveDataSet(), tree, 1e37), best);
      EXPECT_EQ((tree->flags & kTreeRooted) != 0, rooted);
      std::vector<uint64_t> clades;
      collect(tree, tree->root, n, clades);
      for (uint64_t &m : clades)
        if (!rooted && (m & 1)) m = all & ~m;
      clades.erase(std::remove_if(clades.begin(), clades.end(),
                                  [&](uint64_t m) { return __builtin_popcountll(m) < 2 || m == all; }),
                   clades.end());
      std::sort(clades.begin(), clades.end());
      out.push_back(clades);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static uint64_t collect(const Tree *tree, const TreeNode *v, uint32_t n, std::vector<uint64_t> &out) {
    const ptrdiff_t index = v - tree->tips;
    uint64_t m = index >= 0 && index < static_cast<ptrdiff_t>(n) ? uint64_t(1) << index : 0;
    for (const TreeNode *c = v->firstChild; c; c = c->nextSibling) m |= collect(tree, c, n, out);
    if (v->firstChild) out.push_back(m);
    return m;
  }
  // Every addition sequence of branch-and-bound and the exhaustive search keep the same trees
  // of the best length; the exhaustive search visits `trees` trees.
  void expectSameOptimalTrees(double best, bool rooted, size_t optimal, const char *trees) {
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);
    EXPECT_TRUE(printed(std::string("Number of trees evaluated = ") + trees + "\n"));
    EXPECT_TRUE(printed(rooted ? "Trees are rooted\n" : "Trees are unrooted\n"));
    const auto exhaustive = storedTrees(best, rooted);
    EXPECT_EQ(exhaustive.size(), optimal);
    for (const char *sequence : kSequences) {
      SCOPED_TRACE(sequence);
      ASSERT_EQ(testing_support::runCommands("", std::string("bandb") + sequence + ";"), 0);
      EXPECT_EQ(storedTrees(best, rooted), exhaustive);
    }
  }
  // Rooted trees of seven taxa: every addition sequence of branch-and-bound keeps the trees
  // that the exhaustive search (all 10395 of them) finds best.
  void expectEverySequenceKeepsTheBestTreesOfSeven() {
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);
    EXPECT_TRUE(printed("Number of trees evaluated = 10395\n"));
    const TreeBuffer *main = getTreeBuffer(nullptr);
    ASSERT_GT(getBufferTreeCount(main), 0u);
    ASSERT_LT(getBufferTreeCount(main), 200u);
    const double best = getTreeScore(main, 0);
    const auto exhaustive = storedTrees(best, true);
    for (const char *sequence : kSequences) {
      SCOPED_TRACE(sequence);
      ASSERT_EQ(testing_support::runCommands("", std::string("bandb") + sequence + ";"), 0);
      EXPECT_EQ(storedTrees(best, true), exhaustive);
    }
  }
  CapturedOutput output;
};

// PHYLIP dolpenny 3.697 on the same infile: 15 losses, 25 here with each character's single
// gain counted; PHYLIP penny 3.697 with option P (Camin-Sokal): 23. All (2 x 8 - 3)!! =
// 135135 rooted trees of eight taxa are visited.
TEST_F(BandbRootedClassesTest, DolloAndIrreversibleReachThePhylipOptimum) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ancstates *zero = 0: all; ctype dollo:all;"), 0);
  expectSameOptimalTrees(25, true, 4, "135135");
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  expectSameOptimalTrees(23, true, 39, "135135");
}

// The bound that the taxa still to be placed give in irreversible, Dollo and unordered
// characters never cuts off a best tree: on random weighted matrices with missing and
// multistate cells (read as uncertain, then as polymorphic), the ancestral states standard and
// then given, every addition sequence keeps the trees that the exhaustive search finds best.
// The first two characters, weighted 50, are missing in the first three taxa and 1 or 2 in
// the others, so that the placed taxa often hold neither state of a column.
TEST_F(BandbRootedClassesTest, UnplacedTaxaBoundKeepsEveryBestTree) {
  std::mt19937 rng(5);
  ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
  for (int trial = 0; trial < 8; trial++) {
    SCOPED_TRACE(trial);
    const uint32_t ntax = 7, nchar = 24;
    std::string text = "begin data; dimensions ntax=7 nchar=24; format symbols=\"012\" missing=?; matrix\n";
    for (uint32_t t = 0; t < ntax; t++) {
      text += "t" + std::to_string(t) + " ";
      for (uint32_t c = 0; c < nchar; c++) {
        if (c < 2)
          text += t < 3 ? '?' : "12"[rng() % 2];
        else if (rng() % 8 == 0)
          text += "?";
        else if (rng() % 10 == 0)
          text += "(01)";
        else
          text += "012"[rng() % (c < 14 ? 2 : 3)];
      }
      text += "\n";
    }
    text += ";\nend;\nctype irrev:1-8, dollo:9-20; weights 50:1-2, 2:9-12;";
    ASSERT_EQ(testing_support::runCommands("", text), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(testing_support::runCommands("", trial % 2 ? "pset msTaxa=polymorph;" : "pset msTaxa=uncertain;"), 0);
    if (trial >= 4) {
      ASSERT_EQ(testing_support::runCommands("", "ancstates *given = 0: all;"), 0);
    }
    expectEverySequenceKeepsTheBestTreesOfSeven();
  }
}

// Dollo characters alone are searched through branch records, with the bound of the columns
// that the taxa still to come must make dearer: on random weighted matrices (both
// directions, missing and polymorphic cells, an ancestor holding some states) every addition
// sequence keeps the trees that the exhaustive search finds best.
TEST_F(BandbRootedClassesTest, DolloColumnBoundKeepsEveryBestTree) {
  std::mt19937 rng(9);
  ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
  for (int trial = 0; trial < 6; trial++) {
    SCOPED_TRACE(trial);
    const uint32_t ntax = 7, nchar = 30;
    std::string text = "begin data; dimensions ntax=7 nchar=30; format symbols=\"012\" missing=?; matrix\n";
    for (uint32_t t = 0; t < ntax; t++) {
      text += "t" + std::to_string(t) + " ";
      for (uint32_t c = 0; c < nchar; c++) {
        if (rng() % 10 == 0)
          text += "?";
        else if (trial % 2 && rng() % 10 == 0)
          text += "(01)";
        else
          text += "012"[rng() % (c < 20 ? 2 : 3)];
      }
      text += "\n";
    }
    std::string ancestor;
    for (uint32_t c = 0; c < nchar; c++) ancestor += std::to_string(trial >= 2 && rng() % 4 == 0 ? rng() % 2 : 0) + " ";
    text += ";\nend;\nctype Dollo.up:1-15, Dollo.dn:16-30; weights 3:1-6, 2:16-18;\nancstates *anc (vector) = " + ancestor +
            ";";
    ASSERT_EQ(testing_support::runCommands("", text), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(testing_support::runCommands("", trial % 2 ? "pset msTaxa=polymorph;" : "pset msTaxa=uncertain;"), 0);
    expectEverySequenceKeepsTheBestTreesOfSeven();
  }
  ASSERT_EQ(testing_support::runCommands("", "pset msTaxa=uncertain; assume ancStates=standard;"), 0);
}

// Stepmatrices: symmetric costs leave trees unrooted (R phangorn 2.11, sankoff() over the
// 10395 trees of allTrees(8): least 28, on 10 trees); with asymmetric characters too the trees are rooted
// and the least length of all 135135 rooted trees is 58. A matrix that breaks the triangle
// inequality is adjusted as it is read: phangorn's sankoff() with the adjusted costs (those
// of an ordered character) gives least 18 on 11 of the 10395 trees.
TEST_F(BandbRootedClassesTest, StepmatricesReachTheLeastLengthOfAllTrees) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", R"(begin vokr;
usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  4 3 2 .;
usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .;
usertype tri (stepmatrix) = 4 0 1 2 3  . 1 5 5  1 . 1 5  5 1 . 1  5 5 1 .;
end;
ctype sym:5-8; exclude 1-4;)"),
            0);
  expectSameOptimalTrees(28, false, 10, "10395");
  ASSERT_EQ(testing_support::runCommands("", "ctype tri:5-8;"), 0);
  expectSameOptimalTrees(18, false, 11, "10395");
  ASSERT_EQ(testing_support::runCommands("", "include all; ctype asym:1-4, sym:5-8;"), 0);
  ASSERT_EQ(testing_support::runCommands("", "bandb;"), 0);
  const auto found = storedTrees(58, true);
  ASSERT_FALSE(found.empty());
  ASSERT_EQ(testing_support::runCommands("", "bandb addSeq=asIs;"), 0);
  EXPECT_EQ(storedTrees(58, true), found);
}

// An included ancestor roots the trees: R phangorn parsimony(method = "fitch") over the 945
// unrooted trees of the six taxa and the ancestor (allTrees(7)) gives one tree of 17 steps,
// the longest 25. Three taxa below the ancestor make three rooted trees (phangorn over the
// three trees of allTrees(4): 11, 11 and 10 steps).
TEST_F(BandbRootedClassesTest, AnIncludedAncestorRootsTheTrees) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kSixTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", testing_support::kSixTaxaAncestor), 0);
  expectSameOptimalTrees(17, true, 1, "945");
  EXPECT_TRUE(printed("Ancestor \"anc\" included in analysis\n"));
  ASSERT_EQ(testing_support::runCommands("", "allTrees;"), 0);
  EXPECT_TRUE(printed("Score of worst tree found = 25\n"));
  ASSERT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; delete 4-6; allTrees fd=none keep=12;"), 0);
  EXPECT_TRUE(printed("Number of trees evaluated = 3\n"));
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 3u);
  ASSERT_EQ(testing_support::runCommands("", "bandb keep=no;"), 0);
  EXPECT_EQ(storedTrees(10, true).size(), 1u);
}

// The exhaustive search stops at 12 taxa for unrooted trees and 11 for rooted ones (the count
// of trees would pass a 32-bit integer); nothing in memory changes.
TEST_F(BandbRootedClassesTest, ExhaustiveSearchLimits) {
  std::string matrix;
  for (int t = 0; t < 13; t++)
    matrix += " t" + std::to_string(t) + " " + std::string(1, "01"[t % 2]) + "0" + "01"[t / 2 % 2];
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=13 nchar=3; format symbols=\"01\"; matrix" +
                                                 matrix + "; end; hsearch dStatus=none;"),
            0);
  const uint32_t before = getBufferTreeCount(getTreeBuffer(nullptr));
  EXPECT_NE(testing_support::runCommands("", "allTrees;"), 0);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), before);
  EXPECT_EQ(testing_support::captured().errors.back(), 531);
  EXPECT_EQ(testing_support::captured().lastMessage,
            "Exhaustive search is not allowed for more than 12 taxa (unrooted trees). The number of trees would "
            "exceed the maximum that can be represented as a 32-bit integer value.");
  ASSERT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; delete 13; ctype irrev:all; hsearch dStatus=none;"),
            0);
  const uint32_t rooted = getBufferTreeCount(getTreeBuffer(nullptr));
  EXPECT_NE(testing_support::runCommands("", "allTrees;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 531);
  EXPECT_EQ(testing_support::captured().lastMessage.rfind(
                "Exhaustive search is not allowed for more than 11 taxa (rooted trees).", 0),
            0u);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), rooted);
}

// The engine's insertion lengths bound the trees of the engine searches: on every branch of
// growing partial trees of a random matrix of every class, each equals the length of the
// tree with the taxon there scored whole, with the symmetric stepmatrix characters on class
// records and in the chain's node blocks. The bound of the taxa still to come is the same
// either way (the Fitch part of each block, the included ancestor's among them).
TEST_F(BandbRootedClassesTest, InsertionLengthsEqualTheLengthsScoredWhole) {
  std::mt19937 rng(11);
  const uint32_t ntax = 9, nchar = 40;
  std::string text = "#nexus\nbegin data; dimensions ntax=9 nchar=40; format symbols=\"0123\" missing=?;\nmatrix\n";
  for (uint32_t t = 0; t < ntax; t++) {
    text += "t" + std::to_string(t) + " ";
    for (uint32_t c = 0; c < nchar; c++) text += rng() % 9 == 0 ? '?' : "0123"[rng() % (c < 16 ? 2 : 4)];
    text += "\n";
  }
  ASSERT_EQ(testing_support::runCommands("", text + ";\nend;\n"), 0);
  ASSERT_EQ(testing_support::runCommands("", R"(begin vokr;
usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  4 3 2 .;
usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .;
end;
ctype irrev:1-8, dollo:9-16, unord:17-28, asym:29-34, sym:35-40; weights 2:3 17 30 36;
ancStates *anc (vector) = 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3;)"),
            0);
  for (const char *ancestor : {"pset includeAnc=no;", "pset includeAnc=yes;"}) {
    SCOPED_TRACE(ancestor);
    ASSERT_EQ(testing_support::runCommands("", ancestor), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    DataSet *ds = getActiveDataSet();
    ParsimonyData *pd = getParsimonyData(ds);
    SwapEngine engines[2];
    std::vector<double> lengths[2], bounds[2];
    for (bool blocks : {false, true}) {
      SCOPED_TRACE(blocks);
      SwapEngine &e = engines[blocks];
      ASSERT_TRUE(initSwapEngine(e, selectFitchKernels(), pd->layout, pd->tips.data(), ntax,
                                 getParsimonyLengthOffset(ds, true), blocks));
      EXPECT_EQ(e.nodeBlocks, blocks);
      EXPECT_TRUE(partialLengthIsBound(e));
      FitchBuffer unionSets;
      ASSERT_TRUE(unionSets.allocate(std::max<size_t>(pd->layout.nodeBytes(), 1)));
      std::vector<uint8_t> placed(e.ntax, 0);
      placed[0] = placed[1] = 1;
      SwapTopology &t = e.tree;
      const int32_t top = static_cast<int32_t>(e.ntax);
      t.holder = e.tree.ancestor;
      t.top = top;
      t.parent[top] = t.holder;
      t.kids[2 * top] = 0;
      t.kids[2 * top + 1] = 1;
      t.parent[0] = t.parent[1] = top;
      std::mt19937 branchRng(3);
      for (uint32_t taxon = 2; taxon < ntax; taxon++) {
        scoreSwapTree(e);
        bounds[blocks].push_back(fitchUnplacedBound(e, placed, ntax, static_cast<int32_t>(taxon),
                                                    pd->undirectedAncestor, unionSets.data()));
        const std::vector<int32_t> branches = e.order;
        const int32_t node = top + static_cast<int32_t>(taxon) - 1;
        for (int32_t v : branches) {
          scoreSwapTree(e);
          const double inserted = insertionLength(e, taxon, v);
          joinTipAbove(t, static_cast<int32_t>(taxon), v, node);
          lengths[blocks].push_back(scoreSwapTree(e));
          EXPECT_NEAR(inserted, lengths[blocks].back(), 1e-9) << "taxon " << taxon << " above " << v;
          detachTip(t, static_cast<int32_t>(taxon));
        }
        joinTipAbove(t, static_cast<int32_t>(taxon), branches[branchRng() % branches.size()], node);
        placed[taxon] = 1;
      }
    }
    ASSERT_EQ(lengths[0].size(), lengths[1].size());
    for (size_t i = 0; i < lengths[0].size(); i++) EXPECT_NEAR(lengths[0][i], lengths[1][i], 1e-9) << i;
    EXPECT_EQ(bounds[0], bounds[1]);
    EXPECT_GT(*std::max_element(bounds[1].begin(), bounds[1].end()), 0);
  }
}

// The replicated analyses search these classes exactly too, and below an included ancestor
// their replicate trees are rooted there, as the heuristic replicates' are (same seed, the
// same consensus on six taxa, where both find every best tree).
TEST_F(BandbRootedClassesTest, ReplicatesSearchTheseClasses) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ancstates *zero = 0: all; ctype dollo:all;"), 0);
  ASSERT_EQ(testing_support::runCommands("", "bootstrap search=bandb nreps=4 seed=3;"), 0);
  EXPECT_TRUE(printed("4 bootstrap replicates completed"));
}

TEST_F(BandbRootedClassesTest, ReplicatesBelowAnIncludedAncestorAreRooted) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kSixTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", testing_support::kSixTaxaAncestor), 0);
  std::string tables[2];
  for (int k = 0; k < 2; k++) {
    testing_support::captured().printed.clear();
    ASSERT_EQ(testing_support::runCommands("", k ? "bootstrap search=heuristic nreps=6 seed=3;"
                                                 : "bootstrap search=bandb nreps=6 seed=3;"),
              0);
    const std::string &text = testing_support::captured().printed;
    // The consensus tree (the table lists groups of equal frequency in the order met).
    const size_t from = text.find("consensus tree"), to = text.find("Groups found");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    tables[k] = text.substr(from, to - from);
  }
  EXPECT_EQ(tables[0], tables[1]);
}

// A DNA alignment below an all-A ancestor: R phangorn bab() with the ancestor as one more
// taxon (Laurasiatherian's first nine taxa without Tenrec) finds one tree of 3976 steps; the
// exhaustive search visits all (2 x 8 - 3)!! = 135135 rooted trees and agrees, as does every
// sequence. (With Tenrec, 4284 over 2027025 trees, too slow for the suite.)
TEST_F(BandbRootedClassesTest, AnAncestorBelowDnaSequences) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "delete Tenrec; ancstates *anc = A: all; pset includeAnc=yes;"), 0);
  expectSameOptimalTrees(3976, true, 1, "135135");
}

// Three taxa under Dollo characters make three rooted trees (no fourth taxon is needed):
// below the all-zero ancestor each character gains once, and the pairs (b,c) and (a,b) each
// save one loss, 5 steps, where (a,c) needs 6 (counted by hand).
TEST_F(BandbRootedClassesTest, ThreeTaxaUnderDollo) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=3 nchar=4; format symbols=\"01\"; matrix "
                                             "a 0011 b 0110 c 1100; end; ancstates *zero = 0: all; ctype dollo:all;"),
            0);
  ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);
  EXPECT_TRUE(printed("Number of trees evaluated = 3\n"));
  EXPECT_TRUE(printed("Score of worst tree found = 6\n"));
  const auto exhaustive = storedTrees(5, true);
  EXPECT_EQ(exhaustive.size(), 2u);
  ASSERT_EQ(testing_support::runCommands("", "bandb;"), 0);
  EXPECT_EQ(storedTrees(5, true), exhaustive);
  ASSERT_EQ(testing_support::runCommands("", "ctype unord:all;"), 0);
  EXPECT_NE(testing_support::runCommands("", "bandb;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 606);
}

} // namespace

// The simple addition order from made-up distances and three-taxon lengths: the furthest
// taxon from the reference, then the longest three-taxon tree with it; ties go to the first.
// Rooted, the reference is the ancestor and every taxon is ranked; unrooted, taxon 0 leads.
TEST(SimpleAdditionOrder, FollowsDistancesThenThreeTaxonLengths) {
  const std::vector<double> distance = {4, 1, 6, 6, 2};
  const std::vector<double> length = {3, 5, 9, 0, 5};  // with the second taxon (2)
  auto d = [&](uint32_t t) { return distance[t]; };
  auto l = [&](uint32_t second, uint32_t t) { return second == 2 ? length[t] : -1.0; };
  EXPECT_EQ(simpleAdditionOrder(5, true, d, l), (std::vector<uint32_t>{1, 2, 4, 0, 3}));
  // Unrooted: taxon 0 is the reference; 2 is furthest, 1 and 4 tie (1 first).
  EXPECT_EQ(simpleAdditionOrder(5, false, d, l), (std::vector<uint32_t>{0, 1, 2, 4, 3}));
  EXPECT_EQ(simpleAdditionOrder(2, true, d, l), (std::vector<uint32_t>{0, 1}));
}
