// Tests of text tree diagrams: whole drawings of every style worked by hand, compressed rows,
// child orders, name truncation, support labels and the preparation of a tree for display.
#include <gtest/gtest.h>

#include <limits>

#include "../support/print_capture.h"
#include "core/console_writer.h"
#include "trees/services.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_rooting.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "support/installed_criterion.h"
#include "tree_groups_support.h"

using namespace testing_support;

namespace {

// Drives plotTree on small hand-built trees and checks the text it prints, either row by row or as
// one exact string. DiagramTest puts the output width and the global tree options in a known state
// before each test, a test then changes the options it is about, and PrintCapture collects the
// output in the shared string printed. The loose checks go through rowsOf, which splits that
// string at line ends and drops empty rows and any text after the last line end. One test draws
// nothing: it follows a stored tree through prepareTreeForDisplay, with and without a criterion
// that scores.
std::vector<std::string> rowsOf(const std::string &text) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) rows.push_back(text.substr(start, nl - start));
  return rows;
}

// Holds the state that outlives a single test: the output width and treeOptions are global, so
// what one test leaves behind would change the drawings of the next.
class DiagramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    width_ = getOutputWidth();
    // The expected drawings are 100 columns wide, not 40, because a request below the least width
    // ends up at that least. Changing the least width therefore shifts every exact drawing below.
    setOutputWidth(40);
    treeOptions.tcompress = 0;
    treeOptions.taxLabels = 0;
    treeOptions.tOrder = 0;
    treeOptions.showTaxNum = 0;
  }
  // Runs even when an ASSERT leaves the test body early, so the saved width comes back in that
  // case too. Of the options only tcompress is reset here; SetUp sets all four again before the
  // next test.
  void TearDown() override {
    setOutputWidth(width_);
    treeOptions.tcompress = 0;
  }
  int width_ = 0;
};

} // namespace

// Uncompressed, three tips take five rows: the tips are on rows 0, 2 and 4, and the rows between
// them carry only the vertical line. The middle tip Q shares its row with the junction.
TEST_F(DiagramTest, ThreeTipsUnderOneNode) {
  TreesDataSet data({"P", "Q", "R"});
  TreePtr tree = makeTree(3);
  makeStarTree(tree.get(), 3, true, 3, nullptr);
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
  std::vector<std::string> rows = rowsOf(testing_support::printed);
  // This must stop the test rather than just record a failure, since the lines below index rows 0
  // to 4 directly. The check of column against npos guards the character lookups in the same way.
  ASSERT_EQ(rows.size(), 5u);
  size_t column = rows[0].find('/');
  ASSERT_NE(column, std::string::npos);
  EXPECT_EQ(rows[1][column], '|');
  EXPECT_EQ(rows[2][column], '+');
  EXPECT_EQ(rows[3][column], '|');
  EXPECT_EQ(rows[4][column], '\\');
  EXPECT_EQ(rows[0].substr(rows[0].size() - 2), " P");
  EXPECT_EQ(rows[4].substr(rows[4].size() - 2), " R");

  // Compression removes the two connector rows, leaving one row per tip. The column found in the
  // first drawing is used again on purpose: only the rows may change, not the horizontal position
  // of the junction.
  treeOptions.tcompress = 1;
  // The capture is still the one from the first drawing, so its text has to go before the three
  // rows can be counted.
  testing_support::printed.clear();
  plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
  rows = rowsOf(testing_support::printed);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][column], '+');
  EXPECT_EQ(rows[1].substr(rows[1].size() - 2), " Q");
}

// Covers both naming modes with a 40-character name: cut to 32 by default, whole with taxLabels
// set.
TEST_F(DiagramTest, LongNamesAreCutTo32Characters) {
  std::string longName(40, 'x');
  TreesDataSet data({longName, "Q", "R"});
  TreePtr tree = makeTree(3);
  makeStarTree(tree.get(), 3, true, 3, nullptr);
  setOutputWidth(100);
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
  // The leading blank and the line end pin the name to exactly 32 characters. The next check rules
  // out a longer run of x anywhere in the output.
  EXPECT_NE(testing_support::printed.find(" " + std::string(32, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(testing_support::printed.find(std::string(33, 'x')), std::string::npos);
  // At width 100 the full name leaves 100 - 1 - 40 = 59 columns for the drawing, well above the 20
  // that must remain, so it is printed uncut.
  treeOptions.taxLabels = 1;
  testing_support::printed.clear();
  plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
  treeOptions.taxLabels = 0;
  EXPECT_NE(testing_support::printed.find(longName), std::string::npos);
}

TEST_F(DiagramTest, EveryRowFitsTheOutputWidth) {
  TreesDataSet data(taxonNames(8));
  TreePtr tree = makeTree(8);
  treeOfGroups(tree.get(), 8, {"ABCD", "AB", "EFG", "FG"}, true);
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramCladogram, 0, true, data.get());
  // The limit is read back instead of written as 40, because the width in force can be larger than
  // the one SetUp asked for.
  size_t width = static_cast<size_t>(getOutputWidth());
  for (const auto &row : rowsOf(testing_support::printed)) EXPECT_LE(row.size(), width) << row;
}

TEST_F(DiagramTest, SupportValuesLabelTheirBranches) {
  TreesDataSet data(taxonNames(5));
  TreePtr tree = makeTree(5);
  treeOfGroups(tree.get(), 5, {"ABC", "AB"}, true);
  // Every slot starts at 100 and only the group AB is changed to 67, so finding both numbers shows
  // that labels are taken from the individual nodes.
  for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].support = 100.0f;
  // Fills the taxa sets that setToLetters reads in the loop below, so it has to run after the tree
  // is built and before that loop.
  computeDescendantSets(tree.get());
  for (uint32_t k = 6; k < tree->slotCount; k++)
    if (tree->nodes[k].firstChild && setToLetters(tree->nodes[k].taxa, 5) == "AB") tree->nodes[k].support = 67.0f;
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramSupport, 0, true, data.get());
  EXPECT_NE(testing_support::printed.find("67"), std::string::npos);
  EXPECT_NE(testing_support::printed.find("100"), std::string::npos);
}

TEST_F(DiagramTest, TreeWithoutTips) {
  TreesDataSet data(taxonNames(3));
  TreePtr tree = makeTree(3);
  resetTree(tree.get(), 3);
  // After the reset no tips are linked, but the tree still gets a root. This is the case of a tree
  // that exists and has nothing to draw, for which the message must be the whole output.
  tree->root = &tree->nodes[0];
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
  EXPECT_EQ(testing_support::printed, "(tree has no terminal taxa)\n");
}

TEST_F(DiagramTest, PhylogramDrawsToScaleAndNegativeLengthsDotted) {
  TreesDataSet data(taxonNames(3));
  TreePtr tree = makeTree(3);
  makeStarTree(tree.get(), 3, true, 3, nullptr);
  tree->tips[0].length = 1.0;
  tree->tips[1].length = -0.5;
  tree->tips[2].length = 0.25;
  // With a zero length on the branch below the root, the depth of each tip is just its own branch
  // length, and the greatest depth is exactly 1.0.
  tree->nodes[0].firstChild->length = 0.0;
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramPhylogram, 0, false, data.get());
  std::vector<std::string> rows = rowsOf(testing_support::printed);
  ASSERT_EQ(rows.size(), 5u);
  // Branch runs in proportion 1 : 0.5 : 0.25; the negative one is dotted.
  size_t a = rows[0].find(" A"), b = rows[2].find(" B"), c = rows[4].find(" C");
  ASSERT_NE(b, std::string::npos);
  // Rounding to whole columns needs the tolerance. Here a is 98, b is 50 and c is 25, so this
  // compares 97 with 98 and the next line compares 49 with 48.
  EXPECT_NEAR(a - 1.0, 2.0 * (b - 1.0), 1.5);
  EXPECT_NEAR(b - 1.0, 2.0 * (c - 1.0), 1.5);
  EXPECT_NE(rows[2].find(".."), std::string::npos);
  EXPECT_EQ(rows[0].find('.'), std::string::npos);
  // Exactly: depth 1 over 98 columns puts A at 97, B at floor(48.5 + 0.5) = 49 and C at 24.
  EXPECT_EQ(testing_support::printed, "/" + std::string(96, '-') + "- A\n"
                                  "|\n"
                                  "+" + std::string(48, '.') + "- B\n"
                                  "|\n"
                                  "\\" + std::string(23, '-') + "- C\n");
}

// The current tree buffer is global: the test saves it, switches to the default buffer to read
// tree 1, and puts the old one back after each part.
TEST_F(DiagramTest, PreparingAStoredTreeForDrawing) {
  TreesDataSet data(taxonNames(5));
  TreePtr tree = makeTree(5);
  treeOfGroups(tree.get(), 5, {"CDE", "DE"}, false);
  ASSERT_GT(addTreeToBuffer(tree.get(), getTreeBuffer(nullptr), false), 0);
  TreeBuffer *current = getCurrentTreeBuffer();
  setCurrentTreeBuffer(getTreeBuffer(nullptr));
  TreePtr shown = makeTree(5);
  // Preset to the opposite of the expected result, so the check below shows that the call itself
  // writes false when no scoring is asked for.
  bool scored = true;
  EXPECT_EQ(prepareTreeForDisplay(shown.get(), data.get(), 1, false, false, false, false, true, &scored, nullptr), 0);
  setCurrentTreeBuffer(current);
  EXPECT_FALSE(scored);
  // Rooted on the first taxon's branch: A beside the rest.
  EXPECT_EQ(countChildren(shown->root), 2u);
  // The stored tree has A, B and the group CDE at its base. Rooting on A's branch gathers B and
  // CDE under a new node, which gives two children at the root.
  EXPECT_EQ(newickOf(shown.get(), shown->root), "(A,(B,(C,(D,E))))");

  // Scoring for display goes to the criterion, which also roots the tree; without a criterion
  // that scores trees scoring fails and says so.
  setCurrentTreeBuffer(getTreeBuffer(nullptr));
  // Records the arguments it receives and then really roots the tree, so the test can check both
  // that the flags were passed on and that the resulting tree is usable.
  struct RootingCriterion : TreeCriterion {
    int calls = 0;
    bool skipped = false, tiesReported = false;
    bool scoresTrees() const override { return true; }
    int evaluateAndRootTree(Tree *t, DataSet *ds, int32_t number, bool reportTies, bool skipScore) override {
      calls++;
      skipped = skipScore;
      tiesReported = reportTies;
      return rootTree(t, ds, number, false, false, false);
    }
  } criterion;
  {
    // The criterion is in force only inside this block. The failing call further down relies on it
    // being gone by then.
    InstalledCriterion installed(criterion);
    scored = false;
    EXPECT_EQ(prepareTreeForDisplay(shown.get(), data.get(), 1, false, true, true, true, true, &scored, nullptr), 0);
    EXPECT_TRUE(scored);
    EXPECT_EQ(criterion.calls, 1);
    EXPECT_TRUE(criterion.skipped);
    EXPECT_TRUE(criterion.tiesReported) << "the tie report reaches the evaluation";
    EXPECT_EQ(newickOf(shown.get(), shown->root), "(A,(B,(C,(D,E))))");
  }
  {
    testing_support::PrintCapture capture;
    // Scoring is requested again, now with no scoring criterion installed, so the call must return
    // nonzero. The capture keeps anything printed on the way out of the test output.
    EXPECT_NE(prepareTreeForDisplay(shown.get(), data.get(), 1, false, false, true, false, true, &scored, nullptr), 0);
  }
  // scored was still true from the successful call, so this shows that a failed call clears it
  // instead of leaving the old value.
  EXPECT_FALSE(scored);
  setCurrentTreeBuffer(current);
}

// Whole drawings of ((((A,B),C),D)) at the least output width (100), worked by hand: the
// drawing width is 100 - 1 - 1 (the longest name) = 98 columns, so the depths 0..4 fall on the
// columns 0, 24, 49, 73 and 97; "(n)" after the names takes 3 more (columns 0, 24, 47, 71, 94).
TEST_F(DiagramTest, ExactDrawings) {
  // Columns are depth * 97 / 4 rounded to the nearest: depth 2 gives 48.5, drawn at 49, and depth
  // 3 gives 72.75, drawn at 73. A node number takes the place of the + at its junction: 5 for AB,
  // 6 for ABC and 7 for the node joining D, following tips 1 to 4.
  const char *numbered =
      "                                                                         /------------------------ A\n"
      "                                                 /-----------------------5\n"
      "                                                 |                       \\------------------------ B\n"
      "                        /------------------------6\n"
      "------------------------7                        \\------------------------------------------------ C\n"
      "                        |\n"
      "                        \\------------------------------------------------------------------------- D\n";
  struct Case {
    const char *what;
    int style;
    bool labels, compress, taxonNumbers;
    const char *expected;
  };
  // The flags stand in the order labels, compress, taxonNumbers. Compressing takes the seven rows
  // down to four by putting each junction on the row of one of its tips, while the columns stay
  // the same.
  const Case cases[] = {
      {"cladogram with node numbers", kDiagramCladogram, true, false, false, numbered},
      {"constraint style draws as the cladogram", kDiagramConstraint, true, false, false, numbered},
      {"other style numbers draw as the cladogram", kDiagramPlain, true, false, false, numbered},
      {"compressed rows", kDiagramCladogram, false, true, false,
       "                                                                         /------------------------ A\n"
       "                                                 /-----------------------+------------------------ B\n"
       "                        /------------------------+------------------------------------------------ C\n"
       "------------------------+------------------------------------------------------------------------- D\n"},
      {"taxon numbers after the names", kDiagramCladogram, false, false, true,
       "                                                                       /----------------------- A(1)\n"
       "                                               /-----------------------+\n"
       "                                               |                       \\----------------------- B(2)\n"
       "                        /----------------------+\n"
       "------------------------+                      \\----------------------------------------------- C(3)\n"
       "                        |\n"
       "                        \\---------------------------------------------------------------------- D(4)\n"},
  };
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  treeOfGroups(tree.get(), 4, {"AB", "ABC"}, true);
  for (const Case &c : cases) {
    treeOptions.tcompress = c.compress;
    treeOptions.showTaxNum = c.taxonNumbers;
    // A new capture for each case starts with empty text, which the comparison with the whole
    // drawing depends on.
    testing_support::PrintCapture capture;
    plotTree(tree.get(), c.style, 0, c.labels, data.get());
    EXPECT_EQ(testing_support::printed, c.expected) << c.what;
  }
  treeOptions.showTaxNum = 0;
}

// Support labels come with taxon numbers (columns 0, 24, 47, 71, 94): 100 is centred on the
// branch of (A,B) (columns 47 to 71, so it starts at 71 - (24 + 3) / 2 = 58); a missing value
// gives no label, and the root's child has none.
TEST_F(DiagramTest, ExactSupportDrawing) {
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  treeOfGroups(tree.get(), 4, {"AB", "ABC"}, true);
  computeDescendantSets(tree.get());
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    // Only slots with children have their set read. All others, like the groups ABC and ABCD, fail
    // the comparison and get the largest double, which stands for a missing value.
    std::string group = tree->nodes[k].firstChild ? setToLetters(tree->nodes[k].taxa, 4) : "";
    tree->nodes[k].support = group == "AB" ? 100.0 : std::numeric_limits<double>::max();
  }
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramSupport, 0, true, data.get());
  // The (n) after each name appears although showTaxNum is 0, so it comes from the support style
  // itself. In the label position, (24 + 3) / 2 is an integer division giving 13, hence column 58.
  EXPECT_EQ(testing_support::printed,
            "                                                                       /----------------------- A(1)\n"
            "                                               /----------100----------+\n"
            "                                               |                       \\----------------------- B(2)\n"
            "                        /----------------------+\n"
            "------------------------+                      \\----------------------------------------------- C(3)\n"
            "                        |\n"
            "                        \\---------------------------------------------------------------------- D(4)\n");
}

// tOrder reorders the children of every node before drawing, and only the drawing:
// right puts smaller subtrees first, left larger ones, alphabet orders by the first name
// (here the same as right). Drawn with one row per tip.
TEST_F(DiagramTest, ChildOrderForDrawing) {
  // A has one tip against three in BCD, and B one against two in CD, so the smaller side comes
  // first at both levels. C and D tie in size and keep their order, in the opposite drawing too.
  const char *kRight =
      "                        /------------------------------------------------------------------------- A\n"
      "------------------------+                        /------------------------------------------------ B\n"
      "                        \\------------------------+                       /------------------------ C\n"
      "                                                 \\-----------------------+------------------------ D\n";
  struct Case {
    int order;
    const char *expected;
  };
  const Case cases[] = {
      {1, kRight},
      {2,
       "                                                                         /------------------------ C\n"
       "                                                 /-----------------------+------------------------ D\n"
       "                        /------------------------+------------------------------------------------ B\n"
       "------------------------+------------------------------------------------------------------------- A\n"},
      {3, kRight},
  };
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  treeOfGroups(tree.get(), 4, {"CD", "BCD"}, true);
  // Taken before any drawing and compared after each one: the reordering must not remain in the
  // caller's tree, or the next case would start from a changed child order.
  const std::string before = newickOf(tree.get(), tree->root);
  treeOptions.tcompress = 1;
  for (const Case &c : cases) {
    treeOptions.tOrder = c.order;
    testing_support::PrintCapture capture;
    plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
    EXPECT_EQ(testing_support::printed, c.expected) << c.order;
    EXPECT_EQ(newickOf(tree.get(), tree->root), before);
  }
  treeOptions.tOrder = 0;
}

// Full names still leave the drawing 20 columns: a 90-character name at the width of 100
// would leave 9, so the names are cut to 90 - 11 = 79 characters.
TEST_F(DiagramTest, FullNamesKeepTwentyColumnsForTheDrawing) {
  std::string longName(90, 'x');
  TreesDataSet data({longName, "Q", "R"});
  TreePtr tree = makeTree(3);
  makeStarTree(tree.get(), 3, true, 3, nullptr);
  // Without this the name would be cut to 32 characters and the 20-column minimum would never come
  // into play.
  treeOptions.taxLabels = 1;
  testing_support::PrintCapture capture;
  plotTree(tree.get(), kDiagramCladogram, 0, false, data.get());
  treeOptions.taxLabels = 0;
  // The first row adds up to the full width: 10 blanks, the corner and 9 dashes make the 20
  // columns, then one blank and 79 characters of name make 100. The junction is at column 10
  // because half of the last column, 19, is 9.5 and rounds up.
  EXPECT_EQ(testing_support::printed, "          /--------- " + std::string(79, 'x') +
                                       "\n"
                                       "          |\n"
                                       "----------+--------- Q\n"
                                       "          |\n"
                                       "          \\--------- R\n");
}
