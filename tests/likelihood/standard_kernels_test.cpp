// The standard-data kernels on a hand-built engine of three taxa: rows as long as each
// character's own state count, each character's k-state Jukes-Cantor likelihood at every
// branch, derivatives against finite differences, Mkv likelihoods of each state count summing
// to 1, the rooted form, and the infinite score of an impossible character.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clv_test_support.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rescaling.h"
#include "likelihood/standard_kernels.h"

using namespace testing_support;

namespace {

constexpr uint32_t kStates = 3;  // data states of the matrix

// A character: its observed data states (the pattern's state list) and the cells of A, B, C
// (and D on the star of four).
struct Character {
  std::vector<uint8_t> states;
  std::vector<uint8_t> cells;
};

// k-state Jukes-Cantor probability of a change or not over length t.
double mkProbability(uint32_t k, bool same, double t) {
  const double e = std::exp(-static_cast<double>(k) / (k - 1) * t);
  return same ? 1.0 / k + (1.0 - 1.0 / k) * e : 1.0 / k - e / k;
}

// Three (or four) taxa A, B, C (, D) in slots 1 to ntax hung from A: A's branch is that of
// the internal node, the centre of the star. As a quartet ((A,B),(C,D)), C and D hang from a
// second internal node below the centre, whose branch is the fifth length.
struct StarTree {
  uint32_t ntax;
  bool quartet;
  TreePtr tree;
  std::vector<double> lengths{0.1, 0.2, 0.3, 0.15, 0.05};
  explicit StarTree(uint32_t taxa, bool asQuartet = false)
      : ntax(taxa), quartet(asQuartet && taxa == 4), tree(makeTree(taxa)) {
    const uint32_t centre = ntax + 1, inner = ntax + 2;
    std::vector<std::pair<uint32_t, uint32_t>> links{{centre, 1}};
    for (uint32_t t = 2; t <= ntax; t++) links.push_back({t, quartet && t > 2 ? inner : centre});
    if (quartet) links.push_back({inner, centre});
    linkTree(tree.get(), ntax, 1, links);
    setLengths(lengths);
    linkLikelihoodOrder(tree.get());
  }
  void setLengths(const std::vector<double> &l) {
    lengths = l;
    std::vector<TreeNode *> b = branches();
    for (size_t i = 0; i < b.size(); i++) b[i]->length = lengths[i];
  }
  TreeNode *centre() { return &tree->nodes[ntax + 1]; }
  // A's branch (the centre's), then the other taxa's, then the quartet's inner branch.
  std::vector<TreeNode *> branches() {
    std::vector<TreeNode *> out{centre()};
    for (uint32_t t = 2; t <= ntax; t++) out.push_back(&tree->nodes[t]);
    if (quartet) out.push_back(&tree->nodes[ntax + 2]);
    return out;
  }
};

// The likelihood of a character on the star: sum over the centre's states of 1/k times the
// branches' probabilities.
double characterLikelihood(const Character &c, const std::vector<double> &lengths) {
  const uint32_t k = static_cast<uint32_t>(c.states.size());
  double L = 0;
  for (uint8_t x : c.states) {
    double term = 1.0 / k;
    for (size_t i = 0; i < c.cells.size(); i++)
      term *= c.cells[i] == kStates ? 1.0 : mkProbability(k, c.cells[i] == x, lengths[i]);
    L += term;
  }
  return L;
}

void installStandardTable(PatternData *d) {
  KernelTable &k = d->kernels;
  k.updateNodeClv = updateNodeClv;
  k.runPairKernel = runPairKernelSequential;
  k.likelihoodAtNode = likelihoodAtNode;
  k.branchDerivatives = branchDerivativesSequential;
  k.sumScalers = sumScalers;
  k.addScalers = addScalers;
  k.conditioningHook = nullptr;
  k.conditioningDivisor = 1.0;
  installStandardDataKernels(&k);
}

// The engine of a list of characters, sorted by state count by the caller; with
// conditioning, each state-count group is preceded by its conditioning pattern.
struct MkEngine {
  TestContext context;
  TestModel model{kStates, {}};
  std::vector<Character> patterns;
  std::vector<uint16_t> counts;
  std::vector<uint8_t> lists;
  TestPatternData records;
  StarTree three;  // three or four taxa
  PatternData *d;
  MkEngine(const std::vector<Character> &characters, bool conditioned, uint32_t flags, double threshold,
           bool quartet = false)
      : context(flags, threshold), patterns(withConditioning(characters, conditioned)),
        records(static_cast<uint32_t>(characters[0].cells.size()), kStates,
                {static_cast<uint32_t>(patterns.size())}, {model.get()}),
        three(static_cast<uint32_t>(characters[0].cells.size()), quartet) {
    Model *m = model.get();
    m->nextInEffect = nullptr;
    context.get()->firstModelInEffect = m;
    context.get()->modelCount = 1;
    d = records.get();
    context.bind(d);
    d->conditioned = conditioned;
    d->variableStateSpaces = 1;
    for (const Character &c : patterns) {
      counts.push_back(static_cast<uint16_t>(c.states.size()));
      for (uint32_t j = 0; j < kStates; j++) lists.push_back(j < c.states.size() ? c.states[j] : 0);
    }
    d->patternStateCounts = counts.data();
    d->patternStateList = lists.data();
    for (uint32_t p = 0; p < patterns.size(); p++)
      if (conditioned && isConditioningPattern(p)) records.weights()[p] = 0.0;
    EXPECT_EQ(allocateEngineStorage(*context, d, three.tree.get(), false, false), 0);
    for (uint32_t t = 0; t < three.ntax; t++)
      for (uint32_t p = 0; p < patterns.size(); p++) getTipStateRow(&three.tree->nodes[t + 1])[p] = patterns[p].cells[t];
    installStandardTable(d);
  }
  static std::vector<Character> withConditioning(const std::vector<Character> &characters, bool conditioned) {
    std::vector<Character> out;
    for (size_t i = 0; i < characters.size(); i++) {
      const Character &c = characters[i];
      if (conditioned && (i == 0 || c.states.size() != characters[i - 1].states.size()))
        out.push_back({c.states, std::vector<uint8_t>(c.cells.size(), c.states[0])});
      out.push_back(c);
    }
    return out;
  }
  bool isConditioningPattern(uint32_t p) const { return p == 0 || counts[p] != counts[p - 1]; }
  double negLnLAt(TreeNode *x) {
    updateClvsTowardNode(x, d);
    return d->kernels.likelihoodAtNode(x, d);
  }
};

// All variable characters of k of the three states on three taxa.
std::vector<Character> allVariableCharacters(const std::vector<uint8_t> &states) {
  std::vector<Character> out;
  for (uint8_t a : states)
    for (uint8_t b : states)
      for (uint8_t c : states)
        if (!(a == b && b == c)) out.push_back({states, {a, b, c}});
  return out;
}

TEST(StandardKernels, EachCharacterGetsItsOwnStateCountsJukesCantorLikelihood) {
  // Two and three observed states; the third character has a missing cell at C. On the star
  // of four the centre has three children (the multiply kernel).
  const std::vector<Character> characters{{{0, 2}, {0, 2, 2}}, {{0, 1, 2}, {0, 1, 2}}, {{0, 1, 2}, {2, 1, kStates}}};
  const std::vector<Character> fourTaxa{{{0, 2}, {0, 2, 2, 0}}, {{0, 1, 2}, {0, 1, 2, 1}}, {{0, 1, 2}, {2, 1, kStates, 0}}};
  for (const auto *set : {&characters, &fourTaxa}) {
    for (bool single : {false, true}) {
      for (double threshold : {0.0, 1e-20, 0.9}) {
        SCOPED_TRACE(std::to_string(set->front().cells.size()) + " taxa, " + (single ? "single" : "double") +
                     ", threshold " + std::to_string(threshold));
        MkEngine e(*set, false, single ? uint32_t{kLikeSinglePrecision} : 0u, threshold);
        // Rows of two and three values.
        EXPECT_EQ(e.d->clv.clvPatternOffset[1] - e.d->clv.clvPatternOffset[0], 2u);
        EXPECT_EQ(e.d->clv.clvPatternOffset[2] - e.d->clv.clvPatternOffset[1], 3u);
        double expected = 0;
        for (const Character &c : *set) expected -= std::log(characterLikelihood(c, e.three.lengths));
        for (TreeNode *x : e.three.branches()) {
          SCOPED_TRACE(x->number);
          EXPECT_NEAR(e.negLnLAt(x), expected, (single ? 1e-5 : 1e-12) * expected);
        }
      }
    }
  }
}

TEST(StandardKernels, DerivativesAgreeWithFiniteDifferences) {
  std::vector<Character> characters = allVariableCharacters({0, 2});
  for (const Character &c : allVariableCharacters({0, 1, 2})) characters.push_back(c);
  for (bool conditioned : {false, true}) {
    SCOPED_TRACE(conditioned ? "Mkv" : "Mk");
    MkEngine e(characters, conditioned, 0, 0.9);
    for (TreeNode *x : e.three.branches()) {
      SCOPED_TRACE(x->number);
      updateClvsTowardNode(x, e.d);
      LikelihoodSums sums{};
      branchDerivativesSequential(&sums, x, e.d, true);
      const double t = x->length, h = 1e-4;
      auto f = [&](double length) {
        x->length = length;
        return likelihoodAtNode(x, e.d);
      };
      const double f0 = f(t), fp = f(t + h), fm = f(t - h);
      x->length = t;
      EXPECT_NEAR(sums.first, (fp - fm) / (2 * h), 1e-5 * std::max(1.0, std::fabs(sums.first)));
      EXPECT_NEAR(sums.second, (fp - 2 * f0 + fm) / (h * h), 1e-3 * std::max(1.0, std::fabs(sums.second)));
    }
  }
}

TEST(StandardKernels, MkvLikelihoodsOfEachStateCountSumToOne) {
  const std::vector<std::vector<uint8_t>> groups{{0, 2}, {0, 1, 2}};
  std::vector<Character> characters;
  for (const auto &g : groups)
    for (const Character &c : allVariableCharacters(g)) characters.push_back(c);
  for (double threshold : {0.0, 0.9}) {
    MkEngine e(characters, true, 0, threshold);
    TreeNode *x = e.three.centre();
    updateClvsTowardNode(x, e.d);
    std::vector<double> &w = e.records.weights();
    std::vector<double> total(4, 0.0);
    for (uint32_t p = 0; p < e.patterns.size(); p++) {
      if (e.isConditioningPattern(p)) continue;
      std::fill(w.begin(), w.end(), 0.0);
      w[p] = 1.0;
      total[e.counts[p]] += std::exp(-likelihoodAtNode(x, e.d));
    }
    EXPECT_NEAR(total[2], 1.0, 1e-12);
    EXPECT_NEAR(total[3], 1.0, 1e-12);
    // The rooted form gives the same per-character terms over an all-missing root.
    std::fill(w.begin(), w.end(), 1.0);
    for (uint32_t p = 0; p < e.patterns.size(); p++)
      if (e.isConditioningPattern(p)) w[p] = 0.0;
    uint8_t *holder = getTipStateRow(e.three.tree->root);
    std::fill(holder, holder + e.patterns.size(), kStates);
    releaseAllTreeClvs(e.three.tree.get(), e.d);
    const double unrooted = e.negLnLAt(x);
    EXPECT_NEAR(rootedMkLikelihood(x, e.d), unrooted, 1e-12 * unrooted);
  }
}

TEST(StandardKernels, MkvKeepsTheDigitsOfVeryShortBranches) {
  // On branches of 1e-8 to 3e-8 the probability that a character is constant is 1 less a few
  // times 1e-8: formed as a difference it kept only eight digits, and -lnL was off by about
  // 1e-8 per character (in single precision it was lost altogether). Reference values by
  // pruning with the k-state Mk probabilities at 40 digits (mpmath): -lnL and its derivative
  // in each branch's length, in the order of branches(); and -lnL with A missing.
  const std::vector<Character> characters{{{0, 2}, {0, 0, 0, 2}},    {{0, 2}, {2, 0, 0, 0}},
                                          {{0, 2}, {0, 2, 2, 0}},    {{0, 1, 2}, {0, 1, 1, 2}},
                                          {{0, 1, 2}, {1, 0, 0, 0}}, {{0, 1, 2}, {0, 0, 2, 0}}};
  const double negLnL = 53.659215467470706, withoutA = -21.700164621844554;
  const std::vector<double> first{-284999991.52666668, 54999999.284166655, -64999997.556666696,
                                  -11666665.272777812, 74999995.266666749};
  for (bool single : {false, true}) {
    for (double threshold : {0.0, 1e-20}) {
      SCOPED_TRACE(std::string(single ? "single" : "double") + ", threshold " + std::to_string(threshold));
      const double tolerance = single ? 1e-6 : 1e-13;
      MkEngine e(characters, true, single ? uint32_t{kLikeSinglePrecision} : 0u, threshold, true);
      e.three.setLengths({1e-8, 2e-8, 1e-8, 3e-8, 1e-8});
      const std::vector<TreeNode *> branches = e.three.branches();
      for (size_t i = 0; i < branches.size(); i++) {
        TreeNode *x = branches[i];
        SCOPED_TRACE(x->number);
        EXPECT_NEAR(e.negLnLAt(x), negLnL, tolerance * negLnL);
        LikelihoodSums sums{};
        branchDerivativesSequential(&sums, x, e.d, false);
        EXPECT_NEAR(sums.first, first[i], (single ? 1e-5 : 1e-9) * std::fabs(first[i]));
      }
      // The rooted form over an all-missing root holder.
      uint8_t *holder = getTipStateRow(e.three.tree->root);
      std::fill(holder, holder + e.patterns.size(), kStates);
      releaseAllTreeClvs(e.three.tree.get(), e.d);
      EXPECT_NEAR(e.negLnLAt(e.three.centre()), withoutA, tolerance * -withoutA);
      EXPECT_NEAR(rootedMkLikelihood(e.three.centre(), e.d), withoutA, tolerance * -withoutA);
    }
  }
}

TEST(StandardKernels, ImpossibleCharacterGivesTheInfiniteScore) {
  MkEngine e({{{0, 1}, {0, 0, 1}}}, false, 0, 1e-20);
  for (TreeNode *x : e.three.branches()) x->length = 0.0;
  TreeNode *x = e.three.centre();
  EXPECT_EQ(e.negLnLAt(x), 9e36);
  EXPECT_EQ(rootedMkLikelihood(x, e.d), 9e36);
  LikelihoodSums sums{};
  EXPECT_EQ(accumulateMkPatternLikelihood(e.d, 2, false, true, true, true, 0.0, 0.0, 0.0, 0.0, 1.0, &sums), 1);
  EXPECT_EQ(sums.negLnL, 9e36);
  EXPECT_EQ(sums.first, 1.7976931348623157e308);
  // A conditioning pattern that holds every character (all lengths 0, or a rate near 0, where
  // the probability of a variable character is 0 or rounds to it): nothing is left to
  // condition on, and the score is the infinite one rather than ln 0.
  for (double L : {0.0, 1e-310}) {
    sums = LikelihoodSums{};
    EXPECT_EQ(accumulateMkPatternLikelihood(e.d, 2, true, true, true, true, L, 0.0, 0.0, 0.0, 1.0, &sums), 1) << L;
    EXPECT_EQ(sums.negLnL, 9e36) << L;
  }
  MkEngine conditioned({{{0, 1}, {0, 1, 1}}}, true, 0, 1e-20);
  for (TreeNode *b : conditioned.three.branches()) b->length = 0.0;
  for (TreeNode *b : conditioned.three.branches()) EXPECT_EQ(conditioned.negLnLAt(b), 9e36) << b->number;
  EXPECT_EQ(rootedMkLikelihood(conditioned.three.centre(), conditioned.d), 9e36);
}

} // namespace
