// Bootstrap and jackknife: the weights each replicate draws, group frequencies on a real
// alignment against an independent bootstrap by R phangorn, reproducibility by seed, the
// stored consensus tree, the weights restored after the run, and refused settings.
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console_writer.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "support/parsimony_fixture.h"
#include "search/resampling.h"
#include "search_test_support.h"
#include "search/search_options.h"
#include "support/interp_test_support.h"
#include "support/likelihood_startup_records.h"
#include "support/temp_files.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

RandomGenerator seededFromInteger(uint32_t seed) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(seed), 0);
  return rng;
}

double weightSum(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Runs a resampling command twice and checks that both runs print the same frequency table
// (the same seed gives the same replicates); the table, or "" after a failure.
std::string repeatedTable(const std::string &command) {
  std::string tables[2];
  for (std::string &table : tables) {
    testing_support::captured() = {};
    EXPECT_EQ(testing_support::runCommands("", command), 0) << testing_support::captured().lastMessage;
    table = testing_support::captured().printed;
    const size_t from = table.find("found in one or more trees");
    EXPECT_NE(from, std::string::npos) << table;
    if (from == std::string::npos) return "";
    table = table.substr(from);
  }
  EXPECT_EQ(tables[0], tables[1]);
  return tables[0];
}

TEST(ResamplingWeights, BootstrapDrawsEveryIncludedCharacterCountOnce) {
  std::vector<double> unit(37, 1.0), out;
  ResamplingPlan plan;
  planResampling(plan, unit, 0);
  EXPECT_EQ(plan.draws, 37u);
  RandomGenerator rng = seededFromInteger(3);
  for (int r = 0; r < 20; r++) {
    drawResampledWeights(plan, unit, &rng, out);
    ASSERT_EQ(out.size(), unit.size());
    EXPECT_EQ(weightSum(out), 37.0);
    for (double w : out) EXPECT_EQ(w, std::floor(w));
  }
  planResampling(plan, unit, 500);  // nchar given
  drawResampledWeights(plan, unit, &rng, out);
  EXPECT_EQ(weightSum(out), 500.0);
}

TEST(ResamplingWeights, WeightedCharactersAreDrawnProportionallyOrSimply) {
  // Proportional: weight 3 is drawn three times as often as weight 1; the draws are the total.
  std::vector<double> weights{3.0, 1.0}, out;
  ResamplingPlan plan;
  planResampling(plan, weights, 0);
  EXPECT_EQ(plan.draws, 4u);
  RandomGenerator rng = seededFromInteger(11);
  double first = 0;
  for (int r = 0; r < 4000; r++) {
    drawResampledWeights(plan, weights, &rng, out);
    EXPECT_EQ(weightSum(out), 4.0);
    first += out[0];
  }
  EXPECT_NEAR(first / 16000.0, 0.75, 0.02);
  // Simple: characters drawn equiprobably, each adding its own weight.
  std::vector<double> real{2.5, 0.5};
  ResamplingPlan simple;
  simple.simple = true;
  planResampling(simple, real, 0);
  EXPECT_EQ(simple.draws, 2u);
  double picks = 0;
  for (int r = 0; r < 4000; r++) {
    drawResampledWeights(simple, real, &rng, out);
    EXPECT_EQ(std::fmod(out[0], 2.5), 0.0);
    EXPECT_EQ(std::fmod(out[1], 0.5), 0.0);
    picks += out[0] / 2.5;
  }
  EXPECT_NEAR(picks / 8000.0, 0.5, 0.02);
}

TEST(ResamplingWeights, StandardJackknifeDeletesExactlyItsShareJacARandomOne) {
  std::vector<double> weights(20, 1.0), out;
  weights[0] = 3.0;  // 22 units
  ResamplingPlan plan;
  plan.jackknife = true;
  plan.pctDelete = 37.0;
  planResampling(plan, weights, 0);
  EXPECT_EQ(plan.draws, 22u);
  EXPECT_EQ(plan.deletions, 8u);  // floor(0.37 x 22 + 0.5)
  RandomGenerator rng = seededFromInteger(5);
  bool emptied = false;
  for (int r = 0; r < 200; r++) {
    drawResampledWeights(plan, weights, &rng, out);
    EXPECT_EQ(weightSum(out), 14.0);
    for (size_t c = 0; c < out.size(); c++) {
      EXPECT_GE(out[c], 0.0);
      EXPECT_LE(out[c], weights[c]);
    }
    emptied = emptied || out[0] == 0.0;
  }
  EXPECT_TRUE(emptied);  // a character loses its last unit now and then
  plan.jac = true;
  std::map<double, int> totals;
  for (int r = 0; r < 200; r++) {
    drawResampledWeights(plan, weights, &rng, out);
    totals[weightSum(out)]++;
  }
  EXPECT_GT(totals.size(), 3u);
}

TEST(ResamplingWeights, TheSameSeedDrawsTheSameWeights) {
  std::vector<double> weights(50, 1.0), a, b;
  ResamplingPlan plan;
  planResampling(plan, weights, 0);
  RandomGenerator r1 = seededFromInteger(99), r2 = seededFromInteger(99);
  for (int r = 0; r < 5; r++) {
    drawResampledWeights(plan, weights, &r1, a);
    drawResampledWeights(plan, weights, &r2, b);
    EXPECT_EQ(a, b);
  }
}

class ResamplingTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    width_ = getOutputWidth();
    setOutputWidth(100);
    bootFormat_ = searchOptions.bootFormat;
  }
  void TearDown() override {
    // The replicate tree file's format is remembered from run to run and no reset of the
    // options puts it back: a test that writes Hennig86 or FREQPARS files must not leave the
    // next one reading them as NEXUS.
    searchOptions.bootFormat = bootFormat_;
    setOutputWidth(width_);
    ParsimonyFixture::TearDown();
  }
  void load() {
    ASSERT_EQ(testing_support::runCommands("", testing_support::example17Nexus()), 0);
    ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no;"), 0);
  }
  // The percentage column of the group table (the last on a row), by the group's row of dots
  // and stars.
  static std::map<std::string, double> groupTable(const std::string &printed) {
    std::map<std::string, double> out;
    size_t start = printed.find("Bipartitions found");
    if (start == std::string::npos) return out;
    std::istringstream in(printed.substr(start));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string pattern, token, last;
      if (!(row >> pattern) || pattern.size() != 17 || pattern.find_first_not_of(".*") != std::string::npos) continue;
      while (row >> token) last = token;
      if (!last.empty() && last.back() == '%') last.pop_back();
      if (!last.empty()) out[pattern] = std::stod(last);
    }
    return out;
  }
  // The command fails with error as its first error.
  static void expectRefused(const std::string &command, int error) {
    testing_support::captured() = {};
    EXPECT_NE(testing_support::runCommands("", command), 0) << command;
    ASSERT_FALSE(testing_support::captured().errors.empty()) << command;
    EXPECT_EQ(testing_support::captured().errors.front(), error) << command;
  }
  CapturedOutput output;
  int width_ = 0;
  int32_t bootFormat_ = 0;
};

// Reference: R phangorn 2.11.1, d <- read.phyDat("example17.phy", format = "phylip", type = "DNA");
// set.seed(20261212); bs <- bootstrap.phyDat(d, function(x) unroot(pratchet(x, trace = 0, minit = 20,
// k = 10, all = FALSE)), bs = 1000); the split weights of as.splits(bs) over 1000, each split
// written as the side without taxon 1. Groups: taxa by their row number in the file.
struct ReferenceGroup {
  const char *pattern;
  double percent;
};
const ReferenceGroup kPhangornBootstrap[] = {
#include "resampling_reference.inc"
};

TEST_F(ResamplingTest, GroupFrequenciesAgreeWithPhangornWithinSamplingError) {
  load();
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=200 seed=17 cutoffPct=0;"), 0);
  auto table = groupTable(testing_support::captured().printed);
  ASSERT_FALSE(table.empty());
  // Binomial sampling error of the difference of two estimates from 200 and 1000 replicates;
  // four standard errors (plus the 0.5% rounding of a tie share) cover every group.
  for (const ReferenceGroup &g : kPhangornBootstrap) {
    double ours = table.count(g.pattern) ? table[g.pattern] : 0.0;
    double p = std::clamp((ours + g.percent) / 200.0, 0.01, 0.99);
    double se = 100.0 * std::sqrt(p * (1 - p) * (1.0 / 200 + 1.0 / 1000));
    EXPECT_NEAR(ours, g.percent, 4 * se + 0.5) << g.pattern;
  }
  // The consensus tree replaces the trees in memory as a bootstrap consensus.
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
  EXPECT_TRUE(hasTreeSourceFlag(kSourceBootstrapConsensus));
  EXPECT_NE(testing_support::captured().printed.find("200 bootstrap replicates completed"), std::string::npos);
  EXPECT_NE(testing_support::captured().printed.find("Bootstrap 50% majority-rule consensus tree"), std::string::npos);
}

TEST_F(ResamplingTest, TheSameSeedGivesTheSameSupportAndTheWeightsComeBack) {
  load();
  ASSERT_EQ(testing_support::runCommands("", "weights 3: 1-10; exclude 20-40;"), 0);
  std::vector<CharacterWeight> before = getActiveDataSet()->weights;
  std::map<std::string, double> tables[2];
  for (auto &t : tables) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", "jackknife nreps=15 seed=4 / addSeq=random nreps=2 rseed=3;"), 0);
    t = groupTable(testing_support::captured().printed);
    const std::vector<CharacterWeight> &after = getActiveDataSet()->weights;
    ASSERT_EQ(after.size(), before.size());
    for (size_t c = 0; c < after.size(); c++) EXPECT_EQ(after[c].weight, before[c].weight) << c;
  }
  EXPECT_FALSE(tables[0].empty());
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_TRUE(hasTreeSourceFlag(kSourceJackknifeConsensus));
}

TEST_F(ResamplingTest, RefusedSettingsLeaveTheTreesInMemory) {
  load();
  ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
  const uint32_t trees = getBufferTreeCount(getTreeBuffer(nullptr));
  struct Case {
    const char *command;
    int error;
  } cases[] = {
      {"bootstrap conLevel=49 nreps=2;", 510},
      {"bootstrap search=NJ nreps=2;", 524},
      {"bootstrap search=fastStep nreps=2 / swap=none;", 119},
  };
  for (const Case &c : cases) {
    expectRefused(c.command, c.error);
    EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), trees);
  }
  ASSERT_EQ(testing_support::runCommands("", "weights 1.5: 1;"), 0);
  expectRefused("jackknife nreps=2;", 527);
}

// An interrupt stops the replicates and leaves the consensus of those completed, as the
// bootstrap consensus in memory; the replicate it cut short is not tallied (no group above 100%).
TEST_F(ResamplingTest, AnInterruptKeepsTheConsensusOfTheCompletedReplicates) {
  load();
  testing_support::captured() = {};
  const int rc = testing_support::runCommandsInterruptedAfter("bootstrap nreps=1000000 seed=3 cutoffPct=0;", 500);
  EXPECT_NE(rc, 0);
  const std::string &printed = testing_support::captured().printed;
  const size_t at = printed.find("Bootstrap aborted after ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(std::atoi(printed.c_str() + at + 24), 1);
  EXPECT_NE(printed.find("Bootstrap 50% majority-rule consensus tree"), std::string::npos);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
  EXPECT_TRUE(hasTreeSourceFlag(kSourceBootstrapConsensus));
  auto table = groupTable(printed);
  EXPECT_FALSE(table.empty());
  for (const auto &[group, percent] : table) EXPECT_LE(percent, 100.0) << group;
}

// An interrupted run counts its replicates as its search driver words it: plainly after
// branch-and-bound replicates, hedged after heuristic and fast-stepwise ones. Six taxa, so
// that many branch-and-bound replicates end before the interrupt.
TEST_F(ResamplingTest, AnInterruptedRunWordsItsCountAsItsSearch) {
  ASSERT_EQ(testing_support::runCommands("", "#nexus\nbegin data; dimensions ntax=6 nchar=12; format datatype=dna; "
                                             "matrix\na ACGTACGTAACG\nb ACGTACGTACCG\nc ACCTACGAACCT\n"
                                             "d TCCTAGGAACTT\ne TCCTAGGAAGTT\nf TCCTAGGTAGTA\n;\nend;\n"),
            0);
  const struct {
    const char *command;
    const char *words;
  } cases[] = {
      {"bootstrap nreps=100000000 seed=3 grpFreq=no search=bandb;", "Bootstrap aborted after %u replicates\n"},
      {"jackknife nreps=100000000 seed=3 grpFreq=no search=bandb;", "Jackknife aborted after %u replicates\n"},
      {"bootstrap nreps=100000000 seed=3 grpFreq=no search=heuristic;", "Bootstrap aborted after %u replicate(s)\n"},
      {"jackknife nreps=100000000 seed=3 grpFreq=no search=fastStep;", "Jackknife aborted after %u replicate(s)\n"},
  };
  for (const auto &c : cases) {
    testing_support::captured() = {};
    EXPECT_NE(testing_support::runCommandsInterruptedAfter(c.command, 500), 0) << c.command;
    const std::string &printed = testing_support::captured().printed;
    const size_t at = printed.find(" aborted after ");
    // A branch-and-bound run stopped inside its first replicate (a slow machine) has no count.
    if (at == std::string::npos && std::string(c.words).find("replicates") != std::string::npos) {
      EXPECT_NE(printed.find(std::string(c.command[0] == 'b' ? "\nBootstrap" : "\nJackknife") + " aborted\n"),
                std::string::npos)
          << printed;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << printed;
    const std::string line = printed.substr(at - 9, printed.find('\n', at) + 1 - (at - 9));
    // How many replicates end within the interval depends on the machine; the wording does not.
    unsigned done = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + 24, "%u", &done), 1) << line;
    char expected[80];
    std::snprintf(expected, sizeof expected, c.words, done);
    EXPECT_EQ(line, expected) << c.command;
  }
}

// A branch-and-bound run stopped inside its first replicate has no replicates to count: it says
// it was aborted, without "after 0 replicates", and the trees in memory stay. Sixteen taxa of
// scattered sequences, whose first branch-and-bound search outlasts the interval.
TEST_F(ResamplingTest, ABranchAndBoundRunStoppedInItsFirstReplicate) {
  std::string matrix;
  uint32_t state = 12345;
  for (int t = 0; t < 16; t++) {
    matrix += "t" + std::to_string(t) + " ";
    for (int c = 0; c < 40; c++) {
      state = state * 1103515245u + 12345u;
      matrix += "ACGT"[(state >> 16) % 4];
    }
    matrix += "\n";
  }
  ASSERT_EQ(testing_support::runCommands(
                "", "#nexus\nbegin data; dimensions ntax=16 nchar=40; format datatype=dna; matrix\n" + matrix +
                        ";\nend;\nbegin trees; tree one = [&U] (t0,t1,(t2,(t3,(t4,(t5,(t6,(t7,(t8,(t9,(t10,(t11,"
                        "(t12,(t13,(t14,t15))))))))))))));\nend;\n"),
            0);
  for (const char *kind : {"bootstrap", "jackknife"}) {
    testing_support::captured() = {};
    EXPECT_NE(testing_support::runCommandsInterruptedAfter(std::string(kind) + " nreps=10 seed=3 search=bandb;", 300),
              0);
    const std::string &printed = testing_support::captured().printed;
    EXPECT_NE(printed.find(kind[0] == 'b' ? "\nBootstrap aborted\n" : "\nJackknife aborted\n"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find(" aborted after "), std::string::npos) << printed;
    EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u) << kind;
  }
}

// A run refused for its settings leaves no tree file behind, not even an empty one to append
// to, and a file it was to replace keeps its text.
TEST_F(ResamplingTest, ARefusedRunLeavesNoTreeFile) {
  load();
  testing_support::TempDirectory dir("vokr_refused_bootstrap_");
  ASSERT_FALSE(dir.path().empty());
  const std::string kept = dir.file("kept.tre");
  testing_support::writeFileText(kept, "before\n");
  const struct {
    std::string command;
    int error;
  } cases[] = {
      {"bootstrap nreps=2 conLevel=49 treeFile='" + dir.file("new.tre") + "';", 510},
      {"jackknife nreps=2 search=NJ treeFile='" + dir.file("new.tre") + "';", 524},
      {"bootstrap nreps=2 conLevel=49 replace treeFile='" + kept + "';", 510},
      {"bootstrap nreps=2 conLevel=49 append treeFile='" + dir.file("new.tre") + "';", 510},
  };
  for (const auto &c : cases) {
    expectRefused(c.command, c.error);
    EXPECT_EQ(testing_support::captured().printed.find("Number of"), std::string::npos) << c.command;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.tre"}) << c.command;
    EXPECT_EQ(testing_support::readFileText(kept), "before\n");
  }
}

// An interrupt stops a replicate's own search, not only the run between replicates: one
// replicate of a million addition sequences ends at once, with nothing tallied.
TEST_F(ResamplingTest, AnInterruptStopsTheSearchOfAReplicate) {
  load();
  testing_support::captured() = {};
  const int rc = testing_support::runCommandsInterruptedAfter("bootstrap nreps=1 seed=3 / addSeq=random nreps=1000000 swap=tbr;", 300);
  EXPECT_NE(rc, 0);
  EXPECT_NE(testing_support::captured().printed.find("Bootstrap aborted"), std::string::npos);
}

// The options that bound the trees a search keeps, as a replicated analysis takes them: each
// refusal names its error, and the option stays set (the message says how to turn it off).
TEST_F(ResamplingTest, ReplicatedSearchesRefuseNbestAndAbortRep) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  const struct {
    const char *command;
    int error;
  } cases[] = {
      {"bootstrap nreps=2 / nbest=3;", 547},
      {"permute nreps=2 / nbest=3;", 547},
      {"jackknife nreps=2 / chuckScore=100 nchuck=0;", 520},
      {"bootstrap nreps=2 / addSeq=random abortRep chuckScore=100 nchuck=2;", 521},
      {"homPart partition=halves nreps=2 / addSeq=random abortRep chuckScore=100 nchuck=2;", 521},
  };
  ASSERT_EQ(testing_support::runCommands("", "charPartition halves = first: 1-1000, second: 1001-3179;"), 0);
  for (const auto &c : cases) {
    expectRefused(c.command, c.error);
    // The settings of hsearch back as they were, as "defaults hsearch ..." gives them.
    testing_support::MemoryInput settings("nbest=0 chuckScore=0 nchuck=0 abortRep=no addSeq=simple;");
    ASSERT_EQ(parseOptionsToSemicolon(kHsearchOptions), 0);
  }
  // Without random addition abortRep has nothing to abandon and the run goes ahead.
  testing_support::captured() = {};
  EXPECT_EQ(testing_support::runCommands("", "bootstrap nreps=2 seed=1 grpFreq=no / abortRep chuckScore=1 nchuck=1;"),
            0);
  EXPECT_TRUE(testing_support::captured().errors.empty());
}

// The replicate tree file carries the settings of the run, also when the output is captured;
// holding and the nchuck limit are applied and shown.
TEST_F(ResamplingTest, ReplicateTreeFileCarriesTheSettingsWithHoldAndNchuck) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  const std::string path = testing::TempDir() + "vokr_replicate_settings_" + std::to_string(::getpid()) + ".tre";
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=3 seed=3 grpFreq=no format=Nexus treeFile='" + path +
                                                 "' / hold=3 chuckScore=1 nchuck=1;"),
            0)
      << testing_support::captured().printed;
  const std::string &printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("  Number of trees held at each step = 3\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("No \bmore than 1 tree of score (length) greater than or equal to 1 will be saved\n"),
            std::string::npos)
      << printed;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  EXPECT_NE(file.find("[!\n>\n>Bootstrap method with heuristic search:\n>  Number of bootstrap replicates = 3\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find(">    Number of trees held at each step = 3\n"), std::string::npos) << file;
  EXPECT_NE(file.find(">    No more than 1 tree of score (length) greater than or equal to 1 will be saved\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find(">  Trees are unrooted\n]\n"), std::string::npos) << file;
  // At most one tree of length 1 or more in each replicate's search: one tree per replicate.
  size_t trees = 0;
  for (size_t at = file.find("tree B_"); at != std::string::npos; at = file.find("tree B_", at + 1)) trees++;
  EXPECT_EQ(trees, 3u);
  EXPECT_EQ(file.find("[&W 1/"), std::string::npos);
  std::remove(path.c_str());
}

// A replicate's search counts its trees as they are tallied, binary trees that collapse alike
// once, for Maxtrees (heuristic and branch-and-bound searches) as for the nchuck limit: a
// jackknife that deletes no character (1% of 7 rounds to none) keeps two of the three collapsed
// optima, each tallied with weight 1/2 (counting binary trees, it kept two resolutions of one
// and tallied that one alone). Under likelihood two addition sequences that end on two
// resolutions of one collapsed tree keep it once (keeping both, the replicate tallied one tree
// with weight 1); under distance with zero-length branches collapsed the search keeps Maxtrees
// trees as they collapse (counting binary trees it tallied 21 with Maxtrees 40).
TEST_F(ResamplingTest, ReplicateSearchesCountTheirTreesAsTallied) {
  testing_support::LikelihoodStartupRecords likelihood;
  ASSERT_TRUE(likelihood.make());
  ASSERT_EQ(testing_support::runCommands("", testing_support::kThreeCollapsedOptima), 0);
  const std::string path = testing::TempDir() + "vokr_replicate_forms_" + std::to_string(::getpid()) + ".tre";
  const struct {
    const char *settings, *options, *weight;
    size_t trees;
  } cases[] = {
      {"set maxtrees=2 increase=no;", " search=heuristic", "[&W 1/2]", 2},
      {"set maxtrees=2 increase=no;", " search=BandB", "[&W 1/2]", 2},
      {"set maxtrees=100 increase=no;", " search=heuristic / nchuck=2 chuckScore=1", "[&W 1/2]", 2},
      {"set maxtrees=2 increase=no criterion=likelihood;",
       " search=heuristic / addSeq=random nreps=6 mulTrees=no rseed=5", "[&W 1/2]", 2},
      {"set maxtrees=40 increase=no criterion=distance; dset dCollapse=yes negBrLen=prohibit;", " search=heuristic",
       "[&W 1/40]", 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.options);
    testing_support::resetSearchSettings();  // search options given after "/" stay for the next case
    ASSERT_EQ(testing_support::runCommands("", c.settings), 0);
    // The format named: the tree-file format outlives the option reset between tests.
    ASSERT_EQ(testing_support::runCommands("", std::string("jackknife nreps=1 pctDelete=1 seed=1 grpFreq=no replace "
                                                           "format=NEXUS treeFile='") + path + "'" + c.options + ";"),
              0)
        << testing_support::captured().lastMessage;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string file = text.str();
    size_t weighted = 0;
    for (size_t at = file.find(c.weight); at != std::string::npos; at = file.find(c.weight, at + 1)) weighted++;
    EXPECT_EQ(weighted, c.trees) << file;
  }
  searchOptions.nchuck = 0;
  searchOptions.chuckScore = 0;
  std::remove(path.c_str());
  testing_support::runCommands("", "set criterion=parsimony;");
  likelihood.release();
}

// On seven taxa the heuristic search finds every shortest tree of each replicate, so
// branch-and-bound replicates drawn from the same seed give the same group table; the
// fast-heuristic search (one unswapped stepwise tree per replicate) runs from the seed alone.
TEST_F(ResamplingTest, BranchAndBoundAndFastStepReplicates) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no; delete 8-9;"), 0);
  auto table = [](const std::string &printed) { return printed.substr(printed.find("Bipartitions found")); };
  std::string runs[2];
  const char *commands[] = {"bootstrap nreps=30 seed=5 search=heuristic;", "bootstrap nreps=30 seed=5 search=BandB;"};
  for (int i = 0; i < 2; i++) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", commands[i]), 0);
    runs[i] = testing_support::captured().printed;
    ASSERT_NE(runs[i].find("Bipartitions found"), std::string::npos) << runs[i];
  }
  EXPECT_NE(runs[1].find("Bootstrap method with branch-and-bound search:"), std::string::npos);
  EXPECT_EQ(table(runs[0]), table(runs[1]));
  std::string fast[2];
  for (auto &f : fast) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", "jackknife nreps=10 seed=9 search=fastStep;"), 0);
    f = testing_support::captured().printed;
  }
  EXPECT_NE(fast[0].find("Jackknife method with fast-heuristic search:"), std::string::npos);
  EXPECT_NE(fast[0].find("10 jackknife replicates completed"), std::string::npos);
  EXPECT_EQ(table(fast[0]), table(fast[1]));
}

// UPGMA replicates under the distance criterion: rooted trees, written rooted, and a rooted
// consensus of clusters (no outgroup rooting). A jackknife deleting no character (0.01% of
// 3179 rounds to 0) clusters the data as they are: the tree of R phangorn 2.11.1
// upgma(dist.hamming(read.phyDat("laurasiatherian9.nex", format = "nexus", type = "DNA"))),
// ((Elephant,(Tenrec,(Armadillo,Aardvark))),(Platypus,(Opposum,(Bandicoot,(Wallaroo,Possum))))).
TEST_F(ResamplingTest, UpgmaReplicatesAreRootedTreesAndTheirConsensusKeepsTheRoot) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  // Under midpoint rooting the unrooted neighbour-joining consensus is rooted by the outgroup
  // (the run asks first whether that will do; without a user the answer is yes); the rooted
  // UPGMA consensus keeps its root, without the question.
  ASSERT_EQ(testing_support::runCommands("", "set criterion=distance rootMethod=midpoint; dset distance=P;"), 0);
  const std::string file = "upgma_reps_" + std::to_string(getpid()) + ".tre";
  ASSERT_EQ(testing_support::runCommands("", "jackknife nreps=1 seed=5 pctDelete=0.01 search=UPGMA format=nexus "
                                             "treeFile=" + file + " replace;"),
            0);
  std::ifstream in(file);
  std::string line, tree;
  while (std::getline(in, line))
    if (line.rfind("tree B_1.1 = ", 0) == 0) tree = line;
  in.close();
  std::remove(file.c_str());
  // Taxa by their numbers in the translate table.
  EXPECT_EQ(tree, "tree B_1.1 = [&R] [&W 1] (((5,(4,(3,2))),1),(7,(9,(8,6))));");
  const std::string &printed = testing_support::captured().printed;
  // (The question goes to the prompt; the default answer, "y", is printed.)
  EXPECT_EQ(printed.find("\ny\n"), std::string::npos);
  testing_support::captured() = {};
  const bool wasNoninteractive = setNoninteractive(true);
  const int rc = testing_support::runCommands("", "bootstrap nreps=2 seed=5 search=NJ;");
  setNoninteractive(wasNoninteractive);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(testing_support::captured().printed.rfind("y\n", 0), 0u) << testing_support::captured().printed;
  EXPECT_NE(testing_support::captured().printed.find("majority-rule consensus tree"), std::string::npos);
  std::string runs[2];
  for (std::string &run : runs) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=20 seed=5 search=UPGMA;"), 0);
    run = testing_support::captured().printed;
    const size_t from = run.find("Groups found");
    ASSERT_NE(from, std::string::npos) << run;
    run = run.substr(from);
  }
  // The rooted consensus lists groups (clusters), the marsupials with the platypus among them.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0].find("*****....            19   95.00%"), std::string::npos) << runs[0];
  EXPECT_TRUE(areTreesRooted(getTreeBuffer(nullptr)));
  EXPECT_TRUE(hasTreeSourceFlag(kSourceBootstrapConsensus));
  // Under a constraint the clustering joins only what keeps it: taxa 1 and 6, on the two
  // sides of the root in every plain replicate, are a cluster of all 20 constrained ones, and
  // the same seed gives the same table.
  EXPECT_EQ(runs[0].find("*....*..."), std::string::npos) << runs[0];
  ASSERT_EQ(testing_support::runCommands("", "constraints apart = ((1,6),2,3,4,5,7,8,9);"), 0);
  const std::string constrained = repeatedTable("bootstrap nreps=20 seed=5 search=UPGMA / enforce constraints=apart;");
  EXPECT_NE(constrained.find("*....*...            20  100.00%"), std::string::npos) << constrained;
  EXPECT_TRUE(areTreesRooted(getTreeBuffer(nullptr)));
}

// Replicates under a constraint keep only trees with its group: both searches agree, and the
// group (Platypus, Tenrec) is in every replicate.
TEST_F(ResamplingTest, ConstrainedReplicates) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no; constraints c = ((1,9),2);"
                                             "constraints all = ((1,2,3,4,5,6,7,8),9);"), 0);
  std::string runs[2];
  const char *commands[] = {"bootstrap nreps=20 seed=3 search=heuristic / enforce converse=no constraints=c;",
                            "bootstrap nreps=20 seed=3 search=BandB / enforce converse=no constraints=c;"};
  for (int i = 0; i < 2; i++) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", commands[i]), 0);
    runs[i] = testing_support::captured().printed;
    ASSERT_NE(runs[i].find("Bipartitions found"), std::string::npos) << runs[i];
    EXPECT_NE(runs[i].find("ping only trees compatible with constraint-tree \"c\""), std::string::npos);
  }
  auto table = [](const std::string &printed) { return printed.substr(printed.find("Bipartitions found")); };
  EXPECT_EQ(table(runs[0]), table(runs[1]));
  // The group of taxa 1 and 9 as the table writes it: its side without taxon 1 is the rest.
  EXPECT_NE(table(runs[1]).find(".*******.  "), std::string::npos) << table(runs[1]);
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=1 / enforce=no;"), 0);
}

// Distance replicates under a constraint: neighbour joining (alone or starting the heuristic
// search, whatever its swap rules) and UPGMA make only joins that keep the group of taxa 1 and
// 9, so it is in every replicate, and the same seed gives the same table. A convexity
// constraint, which the joins cannot test, and converse constraints are refused.
TEST_F(ResamplingTest, DistanceReplicatesKeepTheConstraint) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set criterion=distance maxtrees=100 increase=no; dset distance=JC;"
                                             "constraints c = ((1,9),2);"
                                             "begin sets; taxpartition tp = one: 1 2, two: 3 4 5, three: 6-9; end;"
                                             "constraints cv (convexity) = tp;"),
            0);
  const struct {
    const char *command;
    const char *group;  // the constrained group's line in the table
  } runs[] = {
      {"bootstrap nreps=10 seed=4 search=NJ / enforce constraints=c;", ".*******.            10  100.00%"},
      {"jackknife nreps=10 seed=4 search=UPGMA / enforce constraints=c;", "*.......*            10  100.00%"},
      {"bootstrap nreps=3 seed=4 / enforce constraints=c swap=NNI;", ".*******.             3  100.00%"},
      {"bootstrap nreps=3 seed=4 / enforce constraints=c swap=NNI steepest=yes;", ".*******.             3  100.00%"},
      {"bootstrap nreps=3 seed=4 / enforce constraints=c steepest=no ecr=yes;", ".*******.             3  100.00%"},
      {"bootstrap nreps=3 seed=4 / enforce constraints=c ecr=no swap=NNI nchuck=2 chuckScore=1;",
       ".*******.             3  100.00%"},
  };
  for (const auto &run : runs) {
    SCOPED_TRACE(run.command);
    const std::string table = repeatedTable(run.command);
    EXPECT_NE(table.find(run.group), std::string::npos) << table;
  }
  searchOptions.steepest = searchOptions.ecr = 0;
  searchOptions.nchuck = 0;
  searchOptions.chuckScore = 0;
  const struct {
    const char *command;
    int error;
    const char *message;
  } refused[] = {
      {"bootstrap nreps=2 search=NJ / enforce constraints=cv;", 554, "Convexity constraints are not permitted with NJ."},
      {"jackknife nreps=2 search=UPGMA / enforce constraints=cv;", 554,
       "Convexity constraints are not permitted with UPGMA."},
      {"bootstrap nreps=2 search=heuristic / enforce constraints=cv;", 550,
       "Neighbor-joining is not permitted for starting tree when enforcing convex constraints."},
      {"bootstrap nreps=2 search=NJ / enforce converse constraints=c;", 549,
       "Converse constraints are not allowed in bootstrap or jackknife analyses."},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.command);
    testing_support::captured() = {};
    EXPECT_NE(testing_support::runCommands("", c.command), 0);
    ASSERT_FALSE(testing_support::captured().errors.empty());
    EXPECT_EQ(testing_support::captured().errors.back(), c.error);
    EXPECT_EQ(testing_support::captured().lastMessage, c.message);
  }
  searchOptions.enforce = searchOptions.converse = 0;
}

// Converse constraints need swapping and cannot go into bootstrap or jackknife replicates; a
// convexity constraint with a looseness goes neither with converse nor with a T-PTP test. A
// T-PTP test needs a constraint of its own (the constraints defined do not stand in for it) and
// swapping, and a constraint that some tree breaks; a compare-2 test two different constraint
// trees (names compared without case), no convexity constraint. Each search refuses them before
// it starts, and leaves no tree behind.
TEST_F(ResamplingTest, SearchesRefuseWhatConverseAndLooseConvexityCannotDo) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no; constraints c = ((1,9),2);"
                                             "constraints all = ((1,2,3,4,5,6,7,8),9);"
                                             "begin sets; taxpartition tp = one: 1 2, two: 3 4 5, three: 6-9; end;"
                                             "constraints cv (convexity) = tp;"),
            0);
  const struct {
    const char *command;
    int error;
    const char *ending;  // of the message
  } cases[] = {
      {"permute test=TPTP nreps=2 search=BandB;", 560, "T-PTP test requires specification of a constraint."},
      {"hsearch swap=none enforce converse constraints=c;", 548, "require branch-swapping."},
      {"bootstrap nreps=2 / enforce converse constraints=c;", 549, "bootstrap or jackknife analyses."},
      {"jackknife nreps=2 / enforce converse constraints=c;", 549, "bootstrap or jackknife analyses."},
      {"hsearch enforce converse constraints=cv looseConvex=2;", 568, "is not allowed with converse constraints."},
      {"bandb enforce converse constraints=cv looseConvex=2;", 568, "is not allowed with converse constraints."},
      {"permute test=TPTP constraints=cv nreps=2 search=BandB / enforce=no looseConvex=2;", 568,
       "is not allowed with T-PTP analysis."},
      {"permute test=Compare2 nreps=2;", 562, "for both 'First' and 'Second' for the \"compare-2\" test."},
      {"permute test=Compare2 first=c nreps=2;", 562, "for both 'First' and 'Second' for the \"compare-2\" test."},
      {"permute test=Compare2 first=c second=C nreps=2;", 563, "two different constraint trees for the \"compare-2\" test."},
      {"permute test=Compare2 first=c second=cv nreps=2;", 755, "not allowed for \"compare-2\" permutation test."},
      {"permute test=TPTP constraints=c nreps=2 search=heuristic / swap=none;", 561, "requires branch-swapping."},
      {"permute test=TPTP constraints=all converse nreps=2 / swap=TBR;", 714, "compatible with all possible trees."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::captured() = {};
    EXPECT_NE(testing_support::runCommands("", c.command), 0);
    ASSERT_FALSE(testing_support::captured().errors.empty());
    EXPECT_EQ(testing_support::captured().errors.back(), c.error);
    EXPECT_NE(testing_support::captured().lastMessage.find(c.ending), std::string::npos)
        << testing_support::captured().lastMessage;
    EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 0u);
  }
  // Without converse the test asks whether to go on with a constraint every tree keeps; the
  // answer of a run without a user, no, cancels it.
  testing_support::captured() = {};
  const bool wasNoninteractive = setNoninteractive(true);
  EXPECT_NE(testing_support::runCommands("", "permute test=TPTP constraints=all converse=no nreps=2;"), 0);
  setNoninteractive(wasNoninteractive);
  EXPECT_TRUE(testing_support::captured().errors.empty());  // canceled, not refused
  EXPECT_EQ(testing_support::captured().printed.find("Results of"), std::string::npos);
  searchOptions.looseConvex = 0;
  searchOptions.enforce = searchOptions.converse = 0;
  // Without looseness the converse convexity search runs.
  ASSERT_EQ(testing_support::runCommands("", "bandb enforce converse constraints=cv looseConvex=0;"), 0);
  searchOptions.enforce = searchOptions.converse = 0;
}

// The replicate trees in the Hennig format: a tread list, trees separated by "*", the last
// ended by ";"; in the PHYLIP format one tree a line; in the FreqPars format one line of
// parents a tree, the tree hung from the last taxon.
TEST_F(ResamplingTest, ReplicateTreesInHennigAndPhylipFiles) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  const std::string stem = testing::TempDir() + "vokr_replicates_" + std::to_string(::getpid());
  auto lines = [](const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=3 seed=3 grpFreq=no format=Hennig treeFile='" + stem +
                                                 ".hen';"),
            0)
      << testing_support::captured().printed;
  std::vector<std::string> hennig = lines(stem + ".hen");
  // tread, the title, the trees (at least one per replicate), a blank line, procedure.
  ASSERT_GE(hennig.size(), 7u);
  EXPECT_EQ(hennig[0], "tread");
  EXPECT_EQ(hennig[1].rfind("'Trees found during bootstrap analysis ", 0), 0u);
  const size_t last = hennig.size() - 3;
  for (size_t i = 2; i < last; i++) EXPECT_EQ(hennig[i].back(), '*') << i;
  EXPECT_EQ(hennig[last].back(), ';');
  EXPECT_EQ(hennig[last].find(','), std::string::npos);
  EXPECT_EQ(hennig.back(), "procedure /;");
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=3 seed=3 grpFreq=no format=PHYLIP treeFile='" + stem +
                                                 ".phy';"),
            0);
  std::vector<std::string> phylip = lines(stem + ".phy");
  ASSERT_EQ(phylip.size(), last - 1);
  for (const std::string &line : phylip) EXPECT_EQ(line.back(), ';');
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=3 seed=3 grpFreq=no format=freqpars treeFile='" + stem +
                                                 ".fp';"),
            0);
  // Nine taxa: the parents (from 1) of nodes 1 to 15; the seven internal nodes 10 to 16 are
  // each the parent of two nodes, and node 16, which the last taxon hangs from, of that taxon too.
  std::vector<std::string> freqpars = lines(stem + ".fp");
  ASSERT_EQ(freqpars.size(), phylip.size());
  for (const std::string &line : freqpars) {
    std::istringstream in(line);
    std::vector<int> count(17, 0);
    int parent = 0, entries = 0;
    while (in >> parent) {
      ASSERT_GE(parent, 10) << line;
      ASSERT_LE(parent, 16) << line;
      count[static_cast<size_t>(parent)]++;
      entries++;
    }
    EXPECT_EQ(entries, 15) << line;
    EXPECT_EQ(count[16], 3) << line;
    for (int v = 10; v < 16; v++) EXPECT_EQ(count[static_cast<size_t>(v)], 2) << line;
    EXPECT_EQ(line.size(), 45u) << line;  // fields of three characters (one wider than "16")
  }
  std::remove((stem + ".fp").c_str());
  std::remove((stem + ".hen").c_str());
  std::remove((stem + ".phy").c_str());
}

// replicase.nex (9 taxa x 720 RNA sites) split into halves. The given partition's sum must be
// the sum of the best lengths of each half searched alone with the other half excluded
// (641 + 674 by hsearch): characters outside a subset add no step, however they are packed.
class HomogeneityTest : public testing_support::ParsimonyFixture {
 protected:
  CapturedOutput output;
};

TEST_F(HomogeneityTest, GivenPartitionSumsTheHalvesAndTheSameSeedRepeats) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("replicase.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "exclude 361-720; hsearch; include all; exclude 1-360; hsearch; include all;"),
            0);
  const std::string searches = testing_support::captured().printed;
  EXPECT_NE(searches.find("Score of best tree(s) found = \b641"), std::string::npos);
  EXPECT_NE(searches.find("Score of best tree(s) found = \b674"), std::string::npos);
  ASSERT_EQ(testing_support::runCommands("", "charpartition halves = first: 1-360, second: 361-720; exclude 700-720;"), 0);
  std::vector<uint32_t> excluded;
  for (uint32_t c = 0; c < getActiveDataSet()->charCount; c++)
    excluded.push_back(getActiveDataSet()->charStatus[c] & kCharExcluded);
  std::string runs[2];
  for (auto &r : runs) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", "homPart partition=halves nreps=8 seed=11;"), 0);
    r = testing_support::captured().printed;
    for (uint32_t c = 0; c < getActiveDataSet()->charCount; c++)
      EXPECT_EQ(getActiveDataSet()->charStatus[c] & kCharExcluded, excluded[c]) << c;
  }
  EXPECT_EQ(runs[0].substr(runs[0].find("Results of")), runs[1].substr(runs[1].find("Results of")));
  EXPECT_NE(runs[0].find("P value = 1 - ("), std::string::npos);
  EXPECT_NE(runs[0].find("*"), std::string::npos);
  // With every character included the given partition sums to 641 + 674.
  testing_support::captured() = {};
  ASSERT_EQ(testing_support::runCommands("", "include all; homPart partition=halves nreps=1 seed=11;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("          1315*           1"), std::string::npos)
      << testing_support::captured().printed;
}

TEST_F(HomogeneityTest, RefusedWithoutAPartition) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("replicase.nex")), 0);
  struct Case {
    const char *commands;
    int error;
  } cases[] = {{"homPart;", 541}, {"charpartition halves = first: 1-360, second: 361-720; homPart;", 542}};
  for (const Case &c : cases) {
    testing_support::captured() = {};
    EXPECT_NE(testing_support::runCommands("", c.commands), 0);
    ASSERT_FALSE(testing_support::captured().errors.empty());
    EXPECT_EQ(testing_support::captured().errors.back(), c.error) << c.commands;
  }
}

// The permutation tail probability test. Twenty copies of one binary column: on its own each
// permuted copy still fits some tree in one step, so shuffling the copies as one column would
// give 20 every time and P = 1; shuffled one by one they conflict and need more steps.
class PermutationTest : public testing_support::ParsimonyFixture {
 protected:
  // Taxa a-d hold 0 and e-h hold 1 in all twenty characters.
  void loadTwentyCopies() {
    std::string matrix;
    const char *rows[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (int t = 0; t < 8; t++) matrix += std::string(rows[t]) + " " + std::string(20, t < 4 ? '0' : '1') + "\n";
    ASSERT_EQ(testing_support::runCommands("", "#NEXUS\nbegin data; dimensions ntax=8 nchar=20; format symbols=\"01\"; "
                                               "matrix\n" + matrix + ";\nend;\n"),
              0);
  }
  CapturedOutput output;
};

TEST_F(PermutationTest, EachCharacterIsShuffledOnItsOwnAndTheDataComeBack) {
  ASSERT_NO_FATAL_FAILURE(loadTwentyCopies());
  std::string runs[2];
  for (auto &r : runs) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", "permute nreps=20 pseed=5;"), 0);
    r = testing_support::captured().printed;
    ASSERT_NE(r.find("Results of PTP test"), std::string::npos) << r;
  }
  EXPECT_EQ(runs[0].substr(runs[0].find("Results of")), runs[1].substr(runs[1].find("Results of")));
  EXPECT_NE(runs[0].find("           20*            1"), std::string::npos) << runs[0];
  EXPECT_NE(runs[0].find("  P = 0.050000"), std::string::npos) << runs[0];
  // The states are the real ones again.
  DataSet *ds = getActiveDataSet();
  for (uint32_t t = 0; t < 8; t++)
    for (uint32_t c = 0; c < 20; c++) EXPECT_EQ(getCellCode(ds, t, c), getCellCode(ds, t < 4 ? 0 : 7, 0));
  testing_support::captured() = {};
  ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("Score of best tree(s) found = \b20"), std::string::npos);
  EXPECT_NE(getCellCode(ds, 0, 0), getCellCode(ds, 7, 0));
}

// With randomize=ingroup the outgroup keeps its states: the ingroup of the same data above
// holds one state only, so no permutation changes anything (P = 1); without an outgroup
// every taxon is permuted after warning 558.
TEST_F(PermutationTest, IngroupRandomizationLeavesTheOutgroupInPlace) {
  ASSERT_NO_FATAL_FAILURE(loadTwentyCopies());
  ASSERT_EQ(testing_support::runCommands("", "permute nreps=10 pseed=5 randomize=ingroup;"), 0);
  ASSERT_FALSE(testing_support::captured().warnings.empty());
  EXPECT_EQ(testing_support::captured().warnings.back(), 558);
  EXPECT_NE(testing_support::captured().printed.find("All taxa randomized"), std::string::npos);
  testing_support::captured() = {};
  ASSERT_EQ(testing_support::runCommands("", "outgroup 1-4; permute nreps=10 pseed=5 randomize=ingroup search=BandB;"), 0);
  const std::string &out = testing_support::captured().printed;
  EXPECT_NE(out.find("Only ingroup taxa randomized"), std::string::npos) << out;
  EXPECT_NE(out.find("           20*           10"), std::string::npos) << out;
  EXPECT_NE(out.find("  P = 1.000000"), std::string::npos) << out;
  ASSERT_EQ(testing_support::runCommands("", "permute randomize=all;"), 0);
}

// Branch-and-bound replicates of the PTP test shuffle the same way (same seed) and find the
// shortest trees: the real data's length is the optimum (2330 for laurasiatherian9.nex, R
// phangorn bab()), and no permuted data set is longer than the heuristic search found it.
TEST_F(PermutationTest, BranchAndBoundReplicatesAreNeverLongerThanHeuristicOnes) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no;"), 0);
  auto lengths = [](const std::string &printed) {
    std::vector<double> out;
    std::istringstream in(printed.substr(printed.find("Results of PTP test")));
    std::string line;
    while (std::getline(in, line)) {
      double length = 0;
      int count = 0;
      char star = 0;
      std::istringstream row(line);
      if (!(row >> length)) continue;
      if (row.peek() == '*') row >> star;
      if (!(row >> count)) continue;
      for (int i = 0; i < count; i++) out.push_back(length);
    }
    return out;
  };
  std::vector<double> found[2];
  const char *commands[] = {"permute nreps=12 pseed=3 search=heuristic;", "permute nreps=12 pseed=3 search=BandB;"};
  for (int i = 0; i < 2; i++) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", commands[i]), 0);
    found[i] = lengths(testing_support::captured().printed);
    ASSERT_EQ(found[i].size(), 12u);
  }
  EXPECT_NE(testing_support::captured().printed.find("PTP test with branch-and-bound search:"), std::string::npos);
  EXPECT_NE(testing_support::captured().printed.find("2330*"), std::string::npos);
  // No permuted set is longer under branch-and-bound, so neither is any order statistic.
  for (size_t i = 0; i < 12; i++) EXPECT_LE(found[1][i], found[0][i]) << i;
}

// T-PTP: the unpermuted difference is that of the constrained optima, which branch-and-bound
// finds exactly: the shortest tree without the marsupial group is 2425 steps (bandb enforce
// converse), with it 2330, so "not compatible minus compatible" is 95; with converse the sides
// swap. Both trees have the group (6, 7), so compare-2 gives 0.
TEST_F(PermutationTest, TopologyDependentTestsDifferenceTheConstrainedOptima) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no; constraints mars = ((2,3,4,5),1,6,7,8,9);"
                                             "constraints pair = ((6,7),1,2,3,4,5,8,9);"),
            0);
  struct Case {
    const char *command, *title, *original;
  } cases[] = {
      {"permute test=TPTP constraints=mars nreps=3 pseed=4 search=BandB;", "T-PTP test for monophyly", "   95*"},
      {"permute test=TPTP constraints=mars converse nreps=3 pseed=4 search=BandB;", "T-PTP test for nonmonophyly",
       "  -95*"},
      {"permute test=Compare2 first=mars second=pair converse=no nreps=2 pseed=4 search=BandB;",
       "Permutation test of two constrained topologies", "    0*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", c.command), 0);
    const std::string &out = testing_support::captured().printed;
    EXPECT_NE(out.find(std::string(c.title) + " with branch-and-bound search:"), std::string::npos) << out;
    EXPECT_NE(out.find(c.original), std::string::npos) << out;
    EXPECT_NE(out.find("length difference for original (unpermuted) data"), std::string::npos);
  }
  EXPECT_NE(testing_support::runCommands("", "permute test=TPTP constraints=nothing;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 711);
  ASSERT_EQ(testing_support::runCommands("", "permute test=PTP;"), 0);
}

} // namespace

// A rearrangement limit holds for each search on its own, the two searches of a T-PTP
// replicate included: 400 is above what any of them needs here, so the results are those
// without a limit (counted over both sides, the second searches were cut short: an
// unpermuted difference of 99, not 96).
TEST_F(PermutationTest, TheRearrangementLimitCountsWithinEachSearch) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "constraints mars = ((2,3,4,5),1,6,7,8,9);"), 0);
  std::string runs[2];
  const char *commands[] = {"permute test=TPTP constraints=mars nreps=6 pseed=4 / rearrLimit=0;",
                            "permute test=TPTP constraints=mars nreps=6 pseed=4 / rearrLimit=400;"};
  for (int i = 0; i < 2; i++) {
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", commands[i]), 0);
    runs[i] = testing_support::captured().printed;
    ASSERT_NE(runs[i].find("Results of T-PTP test"), std::string::npos) << runs[i];
  }
  searchOptions.rearrLimit = 0;
  EXPECT_EQ(runs[0].substr(runs[0].find("Results of")), runs[1].substr(runs[1].find("Results of")));
  EXPECT_NE(runs[1].find("           96*"), std::string::npos) << runs[1];
}
