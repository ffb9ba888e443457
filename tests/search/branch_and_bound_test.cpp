// Branch-and-bound and exhaustive searches under parsimony, checked against R phangorn's
// bab() and allTrees() + parsimony() on subsets of phangorn's Laurasiatherian alignment and
// of rana.nex: optimal lengths, the trees kept, the distribution of all tree scores, and the
// refused settings.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "core/run_state.h"
#include "data/services.h"
#include "distance/distance_options.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/tree_parsimony.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "search/branch_and_bound.h"
#include "search/search_status.h"
#include "search/search_options.h"
#include "support/interp_test_support.h"
#include "support/likelihood_startup_records.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "parsimony/parsimony_options.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

class BranchAndBoundTest : public testing_support::ParsimonyFixture {
 protected:
  // Every test starts from the default search settings (the fixture's reset) and leaves them so.
  void SetUp() override {
    testing_support::ParsimonyFixture::SetUp();
    collapse_ = parsimonyOptions.collapse;
  }
  void TearDown() override {
    parsimonyOptions.collapse = collapse_;
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }
  void load(const char *file, const std::string &extra = "") {
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath(file)), 0);
    ASSERT_EQ(testing_support::runCommands("", "set maxtrees=200 increase=no; " + extra), 0);
  }
  // Every stored tree's score, checked against its length scored afresh.
  std::vector<double> storedScores() {
    std::vector<double> out;
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      EXPECT_EQ(getTreeScore(main, i), computeTreeParsimonyLength(getActiveDataSet(), tree, 1e37));
      out.push_back(getTreeScore(main, i));
    }
    return out;
  }
  // Two blocks of four identical taxa (a to d all 0, e to h all 1) over twenty characters.
  void loadTwoBlocks() {
    std::string matrix;
    for (const char *row : {"a", "b", "c", "d", "e", "f", "g", "h"})
      matrix += std::string(row) + " " + std::string(20, row[0] < 'e' ? '0' : '1') + "\n";
    ASSERT_EQ(testing_support::runCommands("", "#NEXUS\nbegin data; dimensions ntax=8 nchar=20; format symbols=\"01\"; "
                                               "matrix\n" + matrix + ";\nend;\n"),
              0);
  }
  bool printed(const std::string &text) { return testing_support::captured().printed.find(text) != std::string::npos; }
  CapturedOutput output;
  int32_t collapse_ = 0;
};

// Two blocks of four identical taxa: every most-parsimonious tree (R phangorn parsimony(): 20
// steps) splits the blocks, and each block may be any rooted tree of four taxa, 15 x 15 = 225
// binary trees. Collapsed before storing, their branches inside a block carry no change and all
// 225 become the one tree with a polytomy on each side; a positive constraint keeps its group.
TEST_F(BranchAndBoundTest, ZeroLengthBranchesAreCollapsedBeforeStoring) {
  loadTwoBlocks();
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=300 increase=no; pset collapse=no; bandb;"), 0);
  EXPECT_EQ(storedScores(), std::vector<double>(225, 20));
  ASSERT_EQ(testing_support::runCommands("", "pset collapse=maxBrlen; bandb;"), 0);
  EXPECT_EQ(storedScores(), std::vector<double>{20});
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree), 0u);
  EXPECT_EQ(countInternalBranches(tree), 1u);  // the split between the blocks
  ASSERT_EQ(testing_support::runCommands("", "constraints ab = ((a,b),c,d,e,f,g,h); bandb enforce constraints=ab;"), 0);
  EXPECT_EQ(storedScores(), std::vector<double>{20});
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree), 0u);
  EXPECT_EQ(countInternalBranches(tree), 2u);  // and the constraint's group
}

// The same two blocks uncollapsed: every addition sequence keeps all 225 most parsimonious
// trees (distinct, as the buffer keeps no duplicate), whatever order the taxa join in.
TEST_F(BranchAndBoundTest, EveryAdditionSequenceKeepsTheSameTrees) {
  loadTwoBlocks();
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=300 increase=no; pset collapse=no;"), 0);
  for (const char *sequence : {"furthest", "asIs", "simple", "maxMini", "kMaxMini"}) {
    SCOPED_TRACE(sequence);
    ASSERT_EQ(testing_support::runCommands("", std::string("bandb addSeq=") + sequence + ";"), 0);
    EXPECT_EQ(storedScores(), std::vector<double>(225, 20));
  }
}

// R phangorn: bab(subset(Laurasiatherian, 1:12)) -> one tree of 3185 steps (the data set's
// uninformative sites included, so their length must be counted exactly once).
TEST_F(BranchAndBoundTest, LaurasiatherianTwelveTaxaFindsThePhangornOptimum) {
  load("laurasiatherian12.nex");
  ASSERT_EQ(testing_support::runCommands("", "bandb;"), 0);
  EXPECT_EQ(storedScores(), std::vector<double>{3185});
  EXPECT_TRUE(printed("Branch-and-bound search completed:"));
  EXPECT_TRUE(printed("Score of best tree found = \b3185"));
  EXPECT_TRUE(printed("Number of trees retained = 1\n"));
}

// Every addition sequence and a given upper bound reach the same optimum; the exhaustive
// search agrees on nine taxa (R phangorn allTrees(9) + parsimony(): minimum 2330).
TEST_F(BranchAndBoundTest, SequencesBoundsAndTheExhaustiveSearchAgree) {
  load("laurasiatherian9.nex");
  for (const char *command : {"bandb;", "bandb addSeq=asIs;", "bandb addSeq=simple;", "bandb addSeq=maxMini;",
                              "bandb addSeq=kMaxMini;", "bandb upBound=2400;", "bandb upBound=2330;",
                              "allTrees fd=none;"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(testing_support::runCommands("", command), 0);
    EXPECT_EQ(storedScores(), std::vector<double>{2330});
  }
}

// Whole-number weights let the two-state columns be counted as weighted patterns with their
// incompatibility bound; fractional weights leave them to the general kernels. Either way
// branch-and-bound finds what the exhaustive search finds.
TEST_F(BranchAndBoundTest, WeightedCharactersAgreeWithTheExhaustiveSearch) {
  load("laurasiatherian9.nex");
  for (const char *weights : {"weights 3: 1-400, 5: 401-800;", "weights 2.5: 1-400, 0.5: 401-800;"}) {
    SCOPED_TRACE(weights);
    ASSERT_EQ(testing_support::runCommands("", weights), 0);
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);
    const std::vector<double> exhaustive = storedScores();
    ASSERT_FALSE(exhaustive.empty());
    for (const char *command : {"bandb;", "bandb addSeq=asIs;"}) {
      SCOPED_TRACE(command);
      ASSERT_EQ(testing_support::runCommands("", command), 0);
      EXPECT_EQ(storedScores(), exhaustive);
    }
  }
}

// Under a constraint the exact searches agree: the trees of nine taxa holding the pair (1, 9)
// are those of eight taxa, (2 x 8 - 5)!! = 10395; the converse excludes it and finds the
// unconstrained optimum, which lacks the pair.
TEST_F(BranchAndBoundTest, ConstrainedSearchesAgree) {
  load("laurasiatherian9.nex", "constraints c = ((1,9),2);");
  ASSERT_EQ(testing_support::runCommands("", "allTrees enforce converse=no constraints=c fd=none;"), 0);
  EXPECT_TRUE(printed("Number of trees evaluated = 10395"));
  const std::vector<double> exhaustive = storedScores();
  ASSERT_FALSE(exhaustive.empty());
  EXPECT_GT(exhaustive.front(), 2330);
  ASSERT_EQ(testing_support::runCommands("", "bandb enforce converse=no constraints=c;"), 0);
  EXPECT_EQ(storedScores(), exhaustive);
  ASSERT_EQ(testing_support::runCommands("", "bandb enforce converse constraints=c;"), 0);
  EXPECT_EQ(storedScores(), std::vector<double>{2330});
}

// The scores of all 135135 trees, streamed to the score file, against the distribution that
// R phangorn gives (allTrees(9) + parsimony(), stored in laurasiatherian9_allscores.txt).
TEST_F(BranchAndBoundTest, AllTreesScoresMatchThePhangornDistribution) {
  load("laurasiatherian9.nex");
  const std::string scores = testing::TempDir() + "vokr_alltrees_scores_" + std::to_string(::getpid()) + ".txt";
  std::remove(scores.c_str());
  ASSERT_EQ(testing_support::runCommands("", "allTrees fdClasses=7 scoreFile=" + scores + ";"), 0);
  EXPECT_TRUE(printed("Number of trees evaluated = 135135"));
  EXPECT_TRUE(printed("Score of worst tree found = 3004"));
  // The moments of phangorn's scores by R (N the 135135 trees, var = m2 / N, g1 = m3 / (N var sd),
  // g2 = m4 / (N var^2) - 3): mean 2798.231235, sd 120.472487, g1 -0.572048, g2 -0.037516.
  EXPECT_TRUE(printed("mean=2798.231235 sd=120.472487 g1=-0.572048 g2=-0.037516\n"));
  EXPECT_TRUE(printed("Frequency distribution of tree scores:"));
  std::map<int, int> expected, actual;
  std::ifstream reference(testing_support::testDataPath("laurasiatherian9_allscores.txt"));
  std::string line;
  while (std::getline(reference, line))
    if (!line.empty() && line[0] != '#') {
      std::istringstream fields(line);
      int score = 0, count = 0;
      fields >> score >> count;
      expected[score] = count;
    }
  std::ifstream written(scores);
  unsigned number = 0, lines = 0;
  double score = 0;
  while (written >> number >> score) {
    actual[static_cast<int>(score)]++;
    EXPECT_EQ(number, ++lines);
  }
  EXPECT_EQ(lines, 135135u);
  EXPECT_EQ(actual, expected);
  std::remove(scores.c_str());
}

// fdOnly tallies the trees within the keep score and stores none: 33 of the 135135 trees of
// nine taxa are at most 2360 steps long (R phangorn allTrees(9) + parsimony(), the counts in
// laurasiatherian9_allscores.txt); without a keep score it is refused.
TEST_F(BranchAndBoundTest, DistributionOnlyCountsTheTreesWithinTheKeepScore) {
  load("laurasiatherian9.nex");
  ASSERT_EQ(testing_support::runCommands("", "bandb fdOnly keep=2360 fdType=barChart;"), 0);
  EXPECT_EQ(testing_support::lastDistributionTotal(), 33u);
  EXPECT_TRUE(printed("tree-score frequency distribution for scores less than or equal to 2360\n"));
  // The evaluated count and the worst score are the exhaustive search's lines.
  EXPECT_FALSE(printed("Number of trees evaluated"));
  EXPECT_FALSE(printed("Score of worst tree found"));
  EXPECT_TRUE(printed("2360 |"));
  EXPECT_TRUE(printed("2357 |"));
  EXPECT_TRUE(printed("(6)\n"));
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 0u);
  ASSERT_EQ(testing_support::runCommands("", "bandb fdOnly=no keep=no;"), 0);
  EXPECT_NE(testing_support::runCommands("", "bandb fdOnly;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 517);
}

// An interrupt stops the search at the next branch; the summary says so. (The command clears
// the flag as it starts, so a thread raises it while the search of twelve taxa runs.)
TEST_F(BranchAndBoundTest, InterruptAbortsTheSearch) {
  load("laurasiatherian12.nex");
  testing_support::runCommandsUnderInterrupts("bandb;");
  EXPECT_TRUE(printed("Branch-and-bound search aborted:"));
  EXPECT_FALSE(printed("Branch-and-bound search completed:"));
}

// Prints as the capture does, and raises the interrupt once a search has printed its settings
// (their last line says whether the trees are rooted), so that the search meets it at its start.
int interruptAfterSearchSettings(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = testing_support::formatV(fmt, ap);
  va_end(ap);
  testing_support::captured().printed += text;
  if (text.find("Trees are unrooted") != std::string::npos) setInterruptPending(1);
  return 0;
}

// A search stopped before it keeps a tree leaves the trees that were in memory, names and all,
// under every criterion: the search empties the buffer as it starts, and a user who interrupts
// it must not end with nothing. The interrupt comes as the search starts: under likelihood and
// distances while the start bound (the neighbour-joining tree) or the stepwise tree is scored,
// under parsimony at the first partial tree.
TEST_F(BranchAndBoundTest, SearchInterruptedBeforeKeepingATreeLeavesTheTreesInMemory) {
  load("laurasiatherian12.nex");
  testing_support::LikelihoodStartupRecords likelihood;
  ASSERT_TRUE(likelihood.make());
  const DistanceOptions distance = distanceOptions;
  // Least squares with negative lengths prohibited, as branch-and-bound requires.
  distanceOptions.objective = 0;
  distanceOptions.negBrLen = 1;
  const bool wasNoninteractive = setNoninteractive(true);  // the heuristic search's stop is confirmed
  const char *trees = "begin trees; tree first = (Platypus,Wallaroo,(Possum,(Bandicoot,(Opposum,(Armadillo,"
                      "(Elephant,(Aardvark,(Tenrec,(Hedghog,(Gymnure,Mole)))))))))); tree second = (Platypus,"
                      "Possum,(Wallaroo,(Bandicoot,(Opposum,(Armadillo,(Elephant,(Aardvark,(Tenrec,(Hedghog,"
                      "(Gymnure,Mole)))))))))); end;";
  const struct {
    const char *criterion, *search;
  } cases[] = {{"parsimony", "bandb;"},     {"parsimony", "allTrees;"}, {"likelihood", "bandb;"},
               {"likelihood", "allTrees;"}, {"likelihood", "hsearch;"}, {"distance", "bandb;"},
               {"distance", "allTrees;"},   {"distance", "hsearch start=stepwise;"},
               // Last: fdOnly persists, and needs the keep score that a change of criterion clears.
               {"parsimony", "bandb fdOnly keep=1e30;"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.criterion) + " " + c.search);
    EXPECT_EQ(testing_support::runCommands("", std::string("set criterion=") + c.criterion + "; " + trees), 0);
    testing_support::captured() = testing_support::Captured{};
    printHooks.print = interruptAfterSearchSettings;
    EXPECT_NE(testing_support::runCommands("", c.search), 0);
    printHooks.print = testing_support::printIntoCaptured;
    setInterruptPending(0);
    EXPECT_TRUE(printed("search aborted"));
    TreeBuffer *main = getTreeBuffer(nullptr);
    EXPECT_EQ(getBufferTreeCount(main), 2u);
    if (getBufferTreeCount(main) != 2) continue;
    EXPECT_EQ(getTreeName(main, 1), "first");
    EXPECT_EQ(getTreeName(main, 2), "second");
  }
  setNoninteractive(wasNoninteractive);
  distanceOptions = distance;
  EXPECT_EQ(testing_support::runCommands("", "set criterion=parsimony;"), 0);
  likelihood.release();
}

// A character with one odd taxon costs one step on every tree, so every tree of five taxa
// is optimal: mulTrees keeps all 15, without it only the first (allTrees follows the value
// last set); a keep score below the optimum finds none. (No internal branch carries a
// change: collapsed, all 15 would be stored as the one star tree.)
TEST_F(BranchAndBoundTest, UninformativeDataKeepsEveryTreeOrOne) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=5 nchar=3; format datatype=dna; matrix "
                                             "a AAA b CAA c AGA d AAT e AAA; end; set maxtrees=100 increase=no; "
                                             "pset collapse=no;"),
            0);
  auto kept = [] { return getBufferTreeCount(getTreeBuffer(nullptr)); };
  ASSERT_EQ(testing_support::runCommands("", "bandb mulTrees=yes;"), 0);
  EXPECT_EQ(kept(), 15u);
  EXPECT_TRUE(printed("Score of best tree found = \b3\n"));
  ASSERT_EQ(testing_support::runCommands("", "bandb mulTrees=no;"), 0);
  EXPECT_EQ(kept(), 1u);
  ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);  // mulTrees as last set
  EXPECT_EQ(kept(), 1u);
  ASSERT_EQ(testing_support::runCommands("", "bandb mulTrees=yes; allTrees fd=none;"), 0);
  EXPECT_EQ(kept(), 15u);
  ASSERT_EQ(testing_support::runCommands("", "bandb keep=2;"), 0);
  EXPECT_TRUE(printed("No trees exist of score 2 or less"));
  EXPECT_EQ(kept(), 0u);
}

// The end of a search forces a status line whether or not the status interval passed (as
// short a search as this one ends long before it): the share done is the whole, and the line
// shows the replicate's end (no trees handed on, no scores); with dStatus none no line at all.
TEST_F(BranchAndBoundTest, SearchEndsOnAStatusLineUnlessStatusIsOff) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=5 nchar=3; format datatype=dna; matrix "
                                             "a AAA b CAA c AGA d AAT e AAA; end;"),
            0);
  const struct {
    const char *command, *header, *line;  // line: all after the elapsed time, or null for none
  } cases[] = {
      {"bandb;", "       time  tree done      saved    best trees   upper bound\n",
       "    100.000          0             -             -\n"},
      {"allTrees;", "       time  tree done  evaluated      saved    best trees\n",
       "    100.000         15          0             -\n"},
      {"bandb dStatus=none;", nullptr, nullptr},
      {"allTrees dStatus=none;", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", c.command), 0);
    const std::string &text = testing_support::captured().printed;
    const size_t header = text.find("       time  tree done");
    if (!c.header) {
      EXPECT_EQ(header, std::string::npos) << text;
      continue;
    }
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_EQ(text.compare(header, std::strlen(c.header), c.header), 0) << text;
    // The rule under the header, then the one line before the summary.
    const size_t line = text.find('\n', text.find('\n', header) + 1) + 1;
    const size_t end = text.find('\n', line) + 1;
    ASSERT_GT(end, line + 11) << text;
    EXPECT_EQ(text.substr(line + 11, end - line - 11), c.line) << text;
    EXPECT_EQ(text.compare(end, 1, "\n"), 0) << text;  // one line, then the summary
    EXPECT_NE(text.find("search completed:", end), std::string::npos) << text;
  }
}

// Sixty-six taxa whose characters nest (taxa 1 to k+1 share state C in character k) have one
// most parsimonious tree, the caterpillar of 63 steps; taxa from the 65th on are placed
// like the others (no per-taxon bit of a 64-bit word marks them).
TEST_F(BranchAndBoundTest, MoreThanSixtyFourTaxa) {
  std::string matrix;
  for (int t = 0; t < 66; t++) {
    matrix += " t" + std::to_string(t + 1) + " ";
    for (int k = 1; k <= 63; k++) matrix += t <= k ? 'C' : 'A';
  }
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=66 nchar=63; format datatype=dna; matrix" +
                                                 matrix + "; end; set maxtrees=10 increase=no;"),
            0);
  ASSERT_EQ(testing_support::runCommands("", "bandb mulTrees=yes;"), 0);
  EXPECT_EQ(storedScores(), std::vector<double>{63});
}

TEST_F(BranchAndBoundTest, RefusedSettings) {
  load("rana.nex", "delete 14-64;");
  EXPECT_NE(testing_support::runCommands("", "allTrees;"), 0);  // 13 taxa
  EXPECT_EQ(testing_support::captured().errors.back(), 531);
  ASSERT_EQ(testing_support::runCommands("", "delete 9-13;"), 0);
  EXPECT_NE(testing_support::runCommands("", "allTrees fdClasses=1;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 539);
}

// Under the other criteria branch-and-bound refuses the settings it cannot honour, before
// anything else (these criteria are not searched here yet).
TEST_F(BranchAndBoundTest, RefusedCriterionSettings) {
  load("laurasiatherian9.nex");
  const DistanceOptions distance = distanceOptions;
  const int32_t condVar = likelihoodOptions.condVar;
  struct Case {
    const char *criterion;
    int32_t objective, negBrLen, condVar;
    int error;
  } cases[] = {{"distance", 2, 1, 0, 536}, {"distance", 0, 2, 0, 538}, {"distance", 0, 3, 0, 538},
               {"likelihood", 0, 1, 1, 537}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_EQ(testing_support::runCommands("", std::string("set criterion=") + c.criterion + ";"), 0);
    // Conditioning on variability needs data without constant characters.
    if (c.condVar) {
      ASSERT_EQ(testing_support::runCommands("", "exclude constant;"), 0);
    }
    distanceOptions.objective = c.objective;
    distanceOptions.negBrLen = c.negBrLen;
    likelihoodOptions.condVar = c.condVar;
    EXPECT_NE(testing_support::runCommands("", "bandb;"), 0);
    EXPECT_EQ(testing_support::captured().errors.back(), c.error);
  }
  distanceOptions = distance;
  likelihoodOptions.condVar = condVar;
  ASSERT_EQ(testing_support::runCommands("", "set criterion=parsimony;"), 0);
}


// The status lines of a search under distances: the share of the search done only grows and
// never passes the whole (945 units, 100%), under the bound and in the exhaustive search alike.
// (Each finished branch of the first four levels tells its share; a branch's share takes in
// those its deeper levels told of before it, which were counted once more beside it: 400%.)
TEST_F(BranchAndBoundTest, DistanceSearchStatusShareStaysWithinTheWhole) {
  load("laurasiatherian9.nex", "set criterion=distance;");
  const DistanceOptions distance = distanceOptions;
  distanceOptions.objective = 0;  // least squares, negative lengths prohibited
  distanceOptions.negBrLen = 1;
  ASSERT_EQ(prepareAnalysis(kDistanceCriterion, 0, false), 0);
  struct Shares {
    std::vector<double> seen;
    static void poll(void *context, const BranchAndBoundStatusLine &line) {
      static_cast<Shares *>(context)->seen.push_back(line.progress);
    }
  } shares;
  const BranchAndBoundReplicateStatus status{Shares::poll, &shares};
  std::vector<SwapTopology> trees;
  double best = 0;
  ASSERT_EQ(findBranchAndBoundTrees(getActiveDataSet(), 100, nullptr, trees, &best, &status), 0);
  EXPECT_LT(best, 1e37);
  ASSERT_FALSE(shares.seen.empty());
  for (size_t i = 1; i < shares.seen.size(); i++) EXPECT_LE(shares.seen[i - 1], shares.seen[i]) << i;
  EXPECT_DOUBLE_EQ(shares.seen.back(), 945);
  distanceOptions = distance;
  ASSERT_EQ(testing_support::runCommands("", "set criterion=parsimony;"), 0);
}

} // namespace
