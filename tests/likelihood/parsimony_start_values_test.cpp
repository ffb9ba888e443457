// Parsimony-based starting values: the branch lengths a reconstruction gives (the model's
// distance for each branch's counts, 2 beyond saturation, four times the smallest length for
// no change), the gamma shape from the change counts against R's negative binomial fit, and
// the rate matrix relative to GT; the same starts on the thread group as on one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/site_patterns.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::MemoryInput;

namespace {

class ParsimonyStartValuesTest : public testing_support::InitialisationRunTest {
 protected:
  void TearDown() override {
    tree_.reset();
    InitialisationRunTest::TearDown();
  }
  void lset(const std::string &options) {
    MemoryInput input(options + ";");
    ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
  }
  // The data, a tree read for them, and the session's analysis set up on it.
  void setUp(const std::string &data, const char *newick) {
    read(data);
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
    ASSERT_NO_FATAL_FAILURE(useTree(newick, true));
  }
  // Another tree for the same data, the analysis set up on it (reset: everything anew).
  void useTree(const char *newick, bool reset) {
    bool wasNoninteractive = setNoninteractive(true);
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    tree_ = testing_support::makeTree(ds()->taxonCount);
    MemoryInput input(newick);
    double weight = 0;
    ASSERT_EQ(parseTreeStatement(reader, tree_.get(), false, false, true, "t", &weight), 0);
    freeTreeReader(reader);
    setNoninteractive(wasNoninteractive);
    ASSERT_EQ(initializeSessionAnalysis(reset, false, false, false, tree_.get()), 0);
  }
  LikelihoodContext &context() { return *sessionLikelihoodContext(); }
  const TreeNode *tip(const char *name) {
    for (uint32_t t = 0; t < tree_->ntax; ++t)
      if (std::string(getNodeTaxonName(tree_.get(), &tree_->tips[t])) == name) return &tree_->tips[t];
    return nullptr;
  }

  // What a reconstruction starts the optimisation from.
  struct Starts {
    std::vector<double> lengths;
    std::vector<double> pairCounts;
    std::vector<double> rates;
    double shape = 0.0;
  };
  // The starts on zakonEtAl2006 and the tree, GTR+G estimated, on `threads` threads, with the
  // pattern weights times `factor`; the engine made anew.
  void startsOn(const char *newick, int32_t threads, double factor, Starts *got) {
    startsOn(testing_support::dataBlockOfTestFile("zakonEtAl2006.11tax.nex"), newick, threads, factor, got);
  }
  // The same on the given data.
  void startsOn(const std::string &data, const char *newick, int32_t threads, double factor, Starts *got) {
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    lset("nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate precision=double nthreads=" +
         std::to_string(threads));
    ASSERT_NO_FATAL_FAILURE(setUp(data, newick));
    PatternData *pd = context().patternData;
    ASSERT_EQ(pd->work.segmentCount, static_cast<uint32_t>(threads));
    for (uint32_t p = 0; p < pd->patternCount; ++p) pd->patternWeights[p] *= factor;
    bool started = false;
    ASSERT_EQ(ensureLikelihoodThreads(context(), &started), 0);
    const int rc = computeParsimonyStartValues(context(), tree_.get(), true);
    if (started) stopLikelihoodThreads(context());
    ASSERT_EQ(rc, 0);
    // Every branch's length, the tree walked from its root holder.
    auto walk = [&](auto &&self, const TreeNode *x) -> void {
      for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) {
        got->lengths.push_back(c->length);
        self(self, c);
      }
    };
    walk(walk, tree_->root);
    const ParsimonyStarts *starts = getParsimonyStarts(pd);
    ASSERT_NE(starts, nullptr);
    ASSERT_TRUE(starts->ratesValid && starts->shapeValid && starts->pairCountsValid);
    got->pairCounts.assign(starts->pairCounts, starts->pairCounts + 16);
    got->rates.assign(starts->rates, starts->rates + 6);
    got->shape = starts->shape;
  }
  static void expectSameStarts(const Starts &got, const Starts &want) {
    EXPECT_EQ(got.lengths, want.lengths);
    EXPECT_EQ(got.pairCounts, want.pairCounts);
    EXPECT_EQ(got.rates, want.rates);
    EXPECT_EQ(got.shape, want.shape);
  }

  testing_support::TreePtr tree_;
};

// b differs from the rest at one site of ten, c at every site: b's branch has the Jukes-Cantor
// distance of 1/10, c's is past saturation and gets 2, and the branches without a change get
// four times the smallest branch length.
TEST_F(ParsimonyStartValuesTest, BranchLengthsFromTheReconstruction) {
  lset("nst=1 basefreq=equal rates=equal precision=double");
  setUp("dimensions ntax=4 nchar=10; format datatype=dna; matrix\n"
        "a AAAAAAAAAA\nb AAAAAAAAAC\nc GGGGGGGGGG\nd AAAAAAAAAA\n;\nend;\n",
        "(a,b,(c,d));");
  ASSERT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
  const double minimum = getMinimumBranchLength(context());
  EXPECT_NEAR(tip("b")->length, -0.75 * std::log(1.0 - 4.0 / 3.0 * 0.1), 1e-12);
  EXPECT_EQ(tip("c")->length, 2.0);
  EXPECT_EQ(tip("d")->length, 4.0 * minimum);
  EXPECT_EQ(tip("c")->parent->length, 4.0 * minimum);
  // Counted over the tree: ten A-A pairs on each of three branches, one C-A and ten G-A.
  const ParsimonyStarts *starts = getParsimonyStarts(context().patternData);
  ASSERT_NE(starts, nullptr);
  ASSERT_TRUE(starts->pairCountsValid);
  EXPECT_EQ(starts->pairCounts[1 * 4 + 0], 1.0);   // C at b, A above
  EXPECT_EQ(starts->pairCounts[2 * 4 + 0], 10.0);  // G at c
}

// One tree starts from one set of lengths however its children are stored. On (a,b,(c,d)) the
// third character (1 at a and d, 0 at b and c) takes two changes, and which branches carry
// them is a tie of the reconstruction: broken by the order the children were stored in, the
// search's tree (c before d) started with d's branch at 0.35 and c's at the minimum, the same
// tree read back the other way round, and the two ended on different optima (-lnL 9.57204
// against 9.23443: the search reported the worse score of the tree lscores scores better).
TEST_F(ParsimonyStartValuesTest, OneTreeStartsAlikeWhateverOrderItsChildrenAreIn) {
  const std::string data = "dimensions ntax=4 nchar=4; format symbols=\"01\"; matrix\n"
                           "a 0011\nb 0101\nc 1100\nd 1110\n;\nend;\n";
  std::vector<std::vector<double>> starts;
  for (const char *newick : {"(a,b,(c,d));", "(a,b,(d,c));", "(b,a,(d,c));", "((d,c),a,b);"}) {
    SCOPED_TRACE(newick);
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    ASSERT_NO_FATAL_FAILURE(setUp(data, newick));
    ASSERT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
    // The tips' branches by name (the root holder's is its child's), then the internal one.
    std::vector<double> lengths;
    for (const char *name : {"a", "b", "c", "d"}) {
      const TreeNode *x = tip(name);
      lengths.push_back(x == tree_->root ? x->firstChild->length : x->length);
    }
    ASSERT_EQ(tree_->root, tip("a"));
    lengths.push_back(tip("c")->parent->length);
    starts.push_back(lengths);
  }
  for (size_t k = 1; k < starts.size(); k++) EXPECT_EQ(starts[k], starts[0]) << k;
}

// Under HKY85 with gamma rates b's branch, whose counts hold A and C only (one A-C change in
// ten), has no transitions possible (c's changes put G and T in the frequencies): its F84
// distance is the F81 one, B = 1 - 0.55^2 - 0.45^2 and x = 1 - 0.1/B, through the gamma
// transform (shape 0.5), -B * 0.5 * (1 - x^-2), and never "not a number" (whose length made
// the tree's likelihood zero).
TEST_F(ParsimonyStartValuesTest, BranchWithoutPossibleTransitionsUnderGamma) {
  lset("nst=2 basefreq=empirical rates=gamma shape=0.5 precision=double");
  setUp("dimensions ntax=4 nchar=10; format datatype=dna; matrix\n"
        "a AAAAACCCCC\nb AAAAACCCCA\nc GTAAACCCCC\nd AAAAACCCCC\n;\nend;\n",
        "(a,b,(c,d));");
  ASSERT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
  const double b = 1.0 - 0.55 * 0.55 - 0.45 * 0.45, x = 1.0 - 0.1 / b;
  EXPECT_NEAR(tip("b")->length, 0.5 * b * (std::pow(x, -2.0) - 1.0), 1e-12);  // 0.1411793
  for (TreeNode *n = getFirstOptimizationNode(tree_.get()); n; n = getNextOptimizationNode(n))
    EXPECT_TRUE(std::isfinite(n->length));
}

// A node of four children takes the state most of its neighbours hold: X over c, d, e (G) and f
// (A) is G below (three of four) and G in the end (three G against the A above and f's A),
// so f's branch and X's own carry the two changes.
TEST_F(ParsimonyStartValuesTest, MultifurcationsTakeTheMostFrequentState) {
  lset("nst=1 basefreq=equal rates=equal precision=double");
  setUp("dimensions ntax=6 nchar=10; format datatype=dna; matrix\n"
        "a AAAAAAAAAA\nb AAAAAAAAAA\nc GGGGGGGGGG\nd GGGGGGGGGG\ne GGGGGGGGGG\nf AAAAAAAAAA\n;\nend;\n",
        "(a,b,(c,d,e,f));");
  ASSERT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
  const ParsimonyStarts *starts = getParsimonyStarts(context().patternData);
  ASSERT_NE(starts, nullptr);
  ASSERT_TRUE(starts->pairCountsValid);
  EXPECT_EQ(starts->pairCounts[0 * 4 + 0], 20.0);  // A at b and at the node of b and X, A above
  EXPECT_EQ(starts->pairCounts[2 * 4 + 2], 30.0);  // G at c, d and e, G above
  EXPECT_EQ(starts->pairCounts[0 * 4 + 2], 10.0);  // A at f, G above
  EXPECT_EQ(starts->pairCounts[2 * 4 + 0], 10.0);  // G at X, A above
}

// The tree's change counts on zakonEtAl2006 and the best tree parsimony finds for it: the
// shape estimate is the negative binomial's with the mean fixed at the counts' mean, as R's
// dnbinom maximised over the size gives it (0.93319671; method of moments 1.395738); the rate
// matrix is relative to GT.
TEST_F(ParsimonyStartValuesTest, ShapeAndRateMatrixEstimates) {
  lset("nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate precision=double");
  setUp(testing_support::dataBlockOfTestFile("zakonEtAl2006.11tax.nex"),
        "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));");
  ASSERT_EQ(reconstructParsimonyStates(context(), tree_.get(), context().patternData,
                                       getFirstModelInEffect(context()), false, false),
            0);
  testing_support::captured() = testing_support::Captured{};
  const double shape = estimateGammaShapeFromParsimony(context(), tree_.get(), context().patternData,
                                                       getFirstModelInEffect(context()), true);
  EXPECT_NEAR(shape, 0.93319671, 1e-5);
  EXPECT_NE(testing_support::captured().printed.find("method-of-moments = 1.395738"), std::string::npos);
  double rates[6] = {};
  ASSERT_TRUE(estimateRateMatrixFromParsimony(context().patternData, getFirstModelInEffect(context()), false, rates));
  EXPECT_EQ(rates[5], 1.0);
  for (double r : rates) EXPECT_GT(r, 0.0);
  // The transitions AG and CT are the fastest of these data.
  EXPECT_GT(rates[1], rates[0]);
  EXPECT_GT(rates[4], rates[3]);
}

// The resolution rounds run on the thread group by patterns when it is started, and the
// branches' counts by runs of branches: the same lengths, counts and starts to the bit as one
// thread, with the pattern weights whole numbers (summed per member, the tree's counts added per
// branch) and not (the rounds and the counts then stay on the caller).
TEST_F(ParsimonyStartValuesTest, SameStartsOnTheThreadGroup) {
  for (double factor : {1.0, 1.1}) {
    Starts one;
    for (int32_t threads : {1, 3, 4}) {
      SCOPED_TRACE("weights times " + std::to_string(factor) + ", " + std::to_string(threads) + " threads");
      Starts got;
      ASSERT_NO_FATAL_FAILURE(startsOn("(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),"
                                       "(puffNa6,tetra)),AraNa6));",
                                       threads, factor, &got));
      if (threads == 1) one = got;
      else expectSameStarts(got, one);
    }
  }
}

// Sets of up to 8 states are kept a byte each: the same lengths, counts, rate and shape starts
// to the bit as with 64-bit sets, on one thread and on the group, on a binary tree and on one
// with multifurcations (the most frequent states of three and four neighbours).
TEST_F(ParsimonyStartValuesTest, ByteSetsGiveTheWideSetsStarts) {
  const char *trees[] = {
      "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));",
      "(ClownNa6,MorNa6,((eelNa6,PinniNa6,SterNa6,AptNa6),catNa6,NewZebra),(puffNa6,tetra),AraNa6);"};
  for (const char *newick : trees)
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(newick) + ", " + std::to_string(threads) + " threads");
      Starts wide, bytes;
      const bool before = setParsimonyStartByteSets(false);
      startsOn(newick, threads, 1.0, &wide);
      setParsimonyStartByteSets(true);
      startsOn(newick, threads, 1.0, &bytes);
      setParsimonyStartByteSets(before);
      if (HasFatalFailure()) return;
      expectSameStarts(bytes, wide);
    }
}

// The name of taxon t (from 0): "taxA", "taxB", ...
std::string taxonName(uint32_t t) { return std::string("tax") + char('A' + t); }

// DNA of up to 26 taxa (taxonName), each a copy of an earlier one (or of a random first sequence)
// with about one site in six changed, and about one cell in ten ambiguous (R, Y, N, ? or -), so
// that many patterns hold sets the resolution rounds must settle.
std::string ambiguousDnaBlock(uint32_t taxa, uint32_t sites, std::mt19937 &rng) {
  const char states[] = "ACGT", ambiguous[] = "RYN?-";
  std::vector<std::string> rows;
  std::string first(sites, 'A');
  for (char &c : first) c = states[rng() % 4];
  std::string block = "dimensions ntax=" + std::to_string(taxa) + " nchar=" + std::to_string(sites) +
                      "; format datatype=dna missing=? gap=-; matrix\n";
  for (uint32_t t = 0; t < taxa; ++t) {
    std::string row = t == 0 ? first : rows[rng() % t];
    for (char &c : row)
      if (rng() % 6 == 0) c = states[rng() % 4];
    rows.push_back(row);
    for (char &c : row)
      if (rng() % 10 == 0) c = ambiguous[rng() % 5];
    block += taxonName(t) + " " + row + "\n";
  }
  return block + ";\nend;\n";
}

// A random unrooted tree of those taxa, written from the first: subtrees of the others joined two
// at a time, or three at a time now and then when `polytomies`.
std::string randomNewick(uint32_t taxa, bool polytomies, std::mt19937 &rng) {
  std::vector<std::string> parts;
  for (uint32_t t = 1; t < taxa; ++t) parts.push_back(taxonName(t));
  auto take = [&]() {
    const size_t k = rng() % parts.size();
    std::string part = parts[k];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k));
    return part;
  };
  while (parts.size() > 2) {
    const size_t joined = polytomies && parts.size() >= 4 && rng() % 4 == 0 ? 3 : 2;
    std::string clade = "(" + take();
    for (size_t k = 1; k < joined; ++k) clade += "," + take();
    parts.push_back(clade + ")");
  }
  return "(" + taxonName(0) + "," + parts[0] + "," + parts[1] + ");";
}

// The byte sets' passes take eight patterns a word: on random trees (binary, and with nodes of
// three children) of ambiguous data whose pattern count is no multiple of eight, the same
// lengths, counts, rate and shape starts to the bit as the 64-bit sets, one set at a time, on
// one thread and on the group.
TEST_F(ParsimonyStartValuesTest, ByteSetsGiveTheWideSetsStartsOnRandomTrees) {
  std::mt19937 rng(20261218);
  const std::string data = ambiguousDnaBlock(23, 211, rng);
  for (int k = 0; k < 24; ++k) {
    const std::string newick = randomNewick(23, k % 2 == 1, rng);
    for (int32_t threads : {1, 3}) {
      if (threads == 3 && k % 4 != 0) continue;
      SCOPED_TRACE(newick + ", " + std::to_string(threads) + " threads");
      Starts wide, bytes;
      const bool before = setParsimonyStartByteSets(false);
      startsOn(data, newick.c_str(), threads, 1.0, &wide);
      setParsimonyStartByteSets(true);
      startsOn(data, newick.c_str(), threads, 1.0, &bytes);
      setParsimonyStartByteSets(before);
      if (HasFatalFailure()) return;
      if (k % 2 == 0) {
        ASSERT_EQ(wide.lengths.size(), 43u);  // a binary tree's branches
      }
      expectSameStarts(bytes, wide);
    }
  }
}

// The resolution rounds after the first pass only the patterns the walk before changed: on
// random trees (binary, and with nodes of three children) of ambiguous data, in byte and in
// 64-bit sets, the same starts to the bit as rounds that pass every pattern.
TEST_F(ParsimonyStartValuesTest, RoundsOnTheChangedPatternsGiveTheStartsOfRoundsOnAll) {
  std::mt19937 rng(20261219);
  const std::string data = ambiguousDnaBlock(25, 307, rng);
  for (int k = 0; k < 16; ++k) {
    const std::string newick = randomNewick(25, k % 2 == 1, rng);
    for (const bool byteSets : {true, false}) {
      SCOPED_TRACE(newick + (byteSets ? ", byte sets" : ", 64-bit sets"));
      Starts all, changed;
      const bool bytesBefore = setParsimonyStartByteSets(byteSets);
      const bool before = setParsimonyStartChangedRounds(false);
      startsOn(data, newick.c_str(), 1, 1.0, &all);
      setParsimonyStartChangedRounds(true);
      startsOn(data, newick.c_str(), 1, 1.0, &changed);
      setParsimonyStartChangedRounds(before);
      setParsimonyStartByteSets(bytesBefore);
      if (HasFatalFailure()) return;
      expectSameStarts(changed, all);
    }
  }
}

// The state sets are kept on the pattern data from tree to tree: a tree reconstructed on the
// sets another tree left gets the same start lengths as on new ones (no resolved set of the
// tree before carried over).
TEST_F(ParsimonyStartValuesTest, SetsKeptFromAnotherTreeGiveTheSameStarts) {
  lset("nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate precision=double nthreads=1");
  setUp(testing_support::dataBlockOfTestFile("zakonEtAl2006.11tax.nex"),
        "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));");
  ASSERT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
  const ParsimonyStarts *kept = getParsimonyStarts(context().patternData);
  ASSERT_NE(kept, nullptr);
  auto startLengths = [&]() {
    std::vector<double> lengths;
    EXPECT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
    auto walk = [&](auto &&self, const TreeNode *x) -> void {
      for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) {
        lengths.push_back(c->length);
        self(self, c);
      }
    };
    walk(walk, tree_->root);
    return lengths;
  };
  ASSERT_NO_FATAL_FAILURE(
      useTree("(AraNa6,(puffNa6,((ClownNa6,catNa6),(tetra,MorNa6))),((eelNa6,NewZebra),(PinniNa6,(AptNa6,SterNa6))));",
              false));
  const std::vector<double> reused = startLengths();
  ASSERT_EQ(getParsimonyStarts(context().patternData), kept);  // the same record
  freeParsimonyStartData(context().patternData);
  const std::vector<double> fresh = startLengths();
  ASSERT_EQ(fresh.size(), 19u);
  EXPECT_EQ(reused, fresh);
}

// State sets the memory layer cannot give (its failure flag set, as on an exhausted system)
// are an error, not an exception that ends the program: the start values report it, the tree
// gets no score, and once memory is there again the same tree scores as before.
TEST_F(ParsimonyStartValuesTest, StateSetsThatCannotBeHadAreAnError) {
  lset("nst=1 basefreq=equal rates=equal precision=double nthreads=1");
  setUp("dimensions ntax=4 nchar=10; format datatype=dna; matrix\n"
        "a AAAAAAAAAA\nb AAAAAAAAAC\nc GGGGGGGGGA\nd AAAAAAAAAA\n;\nend;\n",
        "(a,b,(c,d));");
  const double before = scoreTreeByLikelihood(context(), tree_.get(), kNoLikelihoodScore);
  ASSERT_LT(before, kNoLikelihoodScore);
  static int reports;
  reports = 0;
  setAllocationFailureHook([] { reports++; });
  reportAllocationFailure();  // the failure is set here, not met
  freeParsimonyStartData(context().patternData);
  const int rc = computeParsimonyStartValues(context(), tree_.get(), true);
  const ParsimonyStarts *starts = getParsimonyStarts(context().patternData);
  const double refused = scoreTreeByLikelihood(context(), tree_.get(), kNoLikelihoodScore);
  clearAllocationFailure();
  setAllocationFailureHook(nullptr);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(starts, nullptr);
  EXPECT_EQ(refused, kNoLikelihoodScore);
  EXPECT_EQ(reports, 1);
  EXPECT_DOUBLE_EQ(scoreTreeByLikelihood(context(), tree_.get(), kNoLikelihoodScore), before);
}

} // namespace
