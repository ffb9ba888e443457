// The pruning kernels on a hand-built engine: every kernel family gives phangorn's -lnL at
// every branch of a five-taxon tree (missing and ambiguous cells, gamma rates, unequal
// frequencies, rescaling), branch derivatives agree with finite differences and between the
// sequential and threaded runners, the group's members work without allocating, weight-0
// patterns change nothing, and the rooted-tree likelihood matches the unrooted one over an
// all-missing root and reports 9e36.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clv_test_support.h"
#include "core/thread_group.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/member_allocations.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rescaling.h"
#include "likelihood/transition_probabilities.h"

using namespace testing_support;

namespace {

// The twelve sites of A-E; C has an R (A or G), D a missing cell.
const char *const kAlignment[5] = {"ACGTACGTTAGC", "ACGTTCGTAAGC", "ACRTACGATAGG", "GCGTACG?TAGC", "ACGAACGTTTGC"};
constexpr uint32_t kPatterns = 12;
constexpr uint8_t kCodeR = 5;  // the pattern set's code of A|G

const std::vector<double> kGammaRates{0.033387753383599554, 0.251915917593438066, 0.820268481973650543,
                                      2.894427847049311886};

// A model under the equal-input form (JC69 with equal frequencies), or with a kappa HKY85.
struct EqualInputModel {
  TestModel test;
  std::vector<double> freqs;
  EqualInputModel(std::vector<double> rates, std::vector<double> f, double kappa = 0.0)
      : test(static_cast<uint32_t>(f.size()), std::move(rates)), freqs(std::move(f)) {
    Model *m = test.get();
    m->stateFreqs = freqs.data();
    if (kappa > 0) {
      m->transition = transitionHKY;
      m->transitionDerivs = transitionHKYDerivs;
      m->params.nstKind = kNstTwo;
      m->workTiTv = convertKappaToTiTvRatio(freqs.data(), false, kappa);
      setupHKYCoefficients(m);
      return;
    }
    m->transition = transitionEqualInput;
    m->transitionDerivs = transitionEqualInputDerivs;
    normalizeEqualInput(m);
  }
};

// Per-segment transition records of the edge kernels (`threads` x `categories` sets) and the
// kernels' scratch of each segment, as the engine's work storage holds them.
class TransitionWork {
 public:
  TransitionWork(PatternData *d, uint32_t threads, uint32_t categories, bool single) : d_(d) {
    const uint32_t n = d->stateCount;
    for (uint32_t i = 0; i < threads * categories; i++) sets_.push_back(createBranchMatrixSet(n + 3, n, single));
    d->work.transitionWork = sets_.data();
    d->work.matrixCount = categories;
    d->work.threadCount = threads;
    const uint64_t stride = pruningScratchDoubles(n + 3, n, categories);
    scratch_.assign(threads * stride + 8, 0.0);
    d->work.kernelScratch = scratch_.data();
    d->work.kernelScratchStride = stride;
  }
  ~TransitionWork() {
    for (BranchMatrixSet *s : sets_) freeBranchMatrixSet(s);
    d_->work.transitionWork = nullptr;
    d_->work.kernelScratch = nullptr;
  }

 private:
  PatternData *d_;
  std::vector<BranchMatrixSet *> sets_;
  std::vector<double> scratch_;
};

// The code table of the pattern set: the four states, missing and A|G.
struct CodeTable {
  std::vector<uint8_t> states{1, 0, 1, 1, 1, 2, 1, 3, 4, 0, 1, 2, 3, 2, 0, 2};
  std::vector<uint32_t> offsets{0, 2, 4, 6, 8, 13};
  void attach(PatternData *d) {
    d->patternSet->codeCount = 6;
    d->patternSet->codeStates = states.data();
    d->patternSet->codeStateOffset = offsets.data();
  }
};

// Other state counts: random codes, one cell in eight missing.
void fillRandomTipRows(PatternData *d, Tree *tree) {
  std::mt19937 rng(11);
  const uint32_t n = d->stateCount;
  for (uint32_t k = 0; k < 5; k++)
    for (uint32_t p = 0; p < kPatterns; p++)
      getTipStateRow(&tree->nodes[k + 1])[p] = static_cast<uint8_t>(rng() % 8 == 0 ? n : rng() % n);
}

void fillTipRows(PatternData *d, Tree *tree) {
  if (d->stateCount != 4) {
    fillRandomTipRows(d, tree);
    return;
  }
  for (uint32_t k = 0; k < 5; k++) {
    TreeNode *tip = &tree->nodes[k + 1];
    uint8_t *row = getTipStateRow(tip);
    uint8_t *list = getTipCodeList(tip);
    for (uint32_t p = 0; p < kPatterns; p++) {
      const char c = kAlignment[k][p];
      uint8_t code = 4;
      for (uint8_t s = 0; s < 4; s++)
        if ("ACGT"[s] == c) code = s;
      if (c == 'R') {
        code = 5;  // the tip's first combination code
        list[0] = kCodeR;
      }
      row[p] = code;
    }
  }
}

// Five taxa A-E (slots 1-5) hung from A: (A,B,(C,(D,E))), or the star (A,B,C,D,E) whose
// node of four children needs the multiply kernel.
struct FiveTaxonTree {
  TreePtr tree = makeTree(5);
  explicit FiveTaxonTree(bool star) {
    if (star) {
      linkTree(tree.get(), 5, 1, {{6, 1}, {2, 6}, {3, 6}, {4, 6}, {5, 6}});
    } else {
      linkTree(tree.get(), 5, 1, {{6, 1}, {2, 6}, {7, 6}, {3, 7}, {8, 7}, {4, 8}, {5, 8}});
      tree->nodes[7].length = 0.08;
      tree->nodes[8].length = 0.12;
    }
    const std::vector<std::pair<uint32_t, double>> lengths{{6, 0.1}, {2, 0.2}, {3, 0.15}, {4, 0.05}, {5, 0.3}};
    for (auto [slot, length] : lengths) tree->nodes[slot].length = length;
    linkLikelihoodOrder(tree.get());
  }
  std::vector<TreeNode *> branches() {
    std::vector<TreeNode *> order;
    for (TreeNode *p = getNextOptimizationNode(tree->root); p; p = getNextOptimizationNode(p)) order.push_back(p);
    return order;
  }
};

struct FamilyCase {
  const char *name;
  void (*install)(KernelTable *);
  uint32_t flags;
  double tolerance;
};

const FamilyCase kFamilies[] = {
    {"generalDouble", installGeneralDoubleKernels, 0, 1e-9},
    {"nucleotide", installNucleotideKernels, 0, 1e-9},
    {"singlePrecision", installSinglePrecisionKernels, kLikeSinglePrecision, 2e-4},
    {"vectorDouble", installGeneralVectorKernels, kLikeVectorProcessing, 1e-9},
    {"vectorSingle", installGeneralVectorKernels, kLikeVectorProcessing | kLikeSinglePrecision, 2e-4},
    {"nucleotideVectorDouble", installNucleotideVectorKernels, kLikeVectorProcessing, 1e-9},
    {"nucleotideVectorSingle", installNucleotideVectorKernels, kLikeVectorProcessing | kLikeSinglePrecision, 2e-4},
};

void installTable(PatternData *d, const FamilyCase &family) {
  KernelTable &k = d->kernels;
  k.updateNodeClv = updateNodeClv;
  k.multiplyChildIntoClv = multiplyChildIntoClv;
  k.runPairKernel = runPairKernelSequential;
  k.likelihoodAtNode = likelihoodAtNode;
  k.rootedTreeLikelihood = rootedTreeLikelihood;
  k.branchDerivatives = branchDerivativesSequential;
  k.sumScalers = sumScalers;
  k.addScalers = addScalers;
  k.conditioningHook = nullptr;
  k.conditioningDivisor = 1.0;
  family.install(&k);
}

// One engine: context, model, records, tree and work storage of a family.
struct Engine {
  TestContext context;
  EqualInputModel model;
  TestPatternData records;
  CodeTable codes;
  FiveTaxonTree five;
  std::unique_ptr<TransitionWork> work;
  PatternData *d;
  Engine(const FamilyCase &family, double threshold, std::vector<double> rates, std::vector<double> freqs,
         uint32_t threads = 1, double kappa = 0.0, bool star = false)
      : context(family.flags, threshold), model(std::move(rates), std::move(freqs), kappa),
        records(5, static_cast<uint32_t>(model.freqs.size()), {kPatterns}, {model.test.get()}), five(star) {
    // The one model in effect, linked directly.
    Model *m = model.test.get();
    m->nextInEffect = nullptr;
    context.get()->firstModelInEffect = m;
    context.get()->modelCount = 1;
    d = records.get();
    context.bind(d);
    if (d->stateCount == 4) codes.attach(d);
    d->work.segmentCount = threads;
    d->work.patternsPerSegment = threads > 1 ? (kPatterns + threads - 1) / threads : kPatterns;
    EXPECT_EQ(allocateEngineStorage(*context, d, five.tree.get(), false, false), 0);
    fillTipRows(d, five.tree.get());
    installTable(d, family);
    work = std::make_unique<TransitionWork>(d, threads, getRateCategoryCount(model.test.get()),
                                            (family.flags & kLikeSinglePrecision) != 0);
  }
  double negLnLAt(TreeNode *x) {
    updateClvsTowardNode(x, d);
    return d->kernels.likelihoodAtNode(x, d);
  }
};

struct PhangornCase {
  const char *name;
  std::vector<double> rates;
  std::vector<double> freqs;
  double threshold;
  double expected;  // -lnL
  double kappa = 0.0;  // HKY85 when set
  bool star = false;
};

// Reference values: phangorn 2.x, pml(read.tree(text = "(A:0.1,B:0.2,(C:0.15,(D:0.05,E:0.3)
// :0.12):0.08);"), phyDat(alignment, type = "DNA"), ...) with the alignment above:
// model = "JC"; model = "JC", k = 4, shape = 0.5 (rates discrete.gamma(0.5, 4));
// model = "F81", bf = c(0.1, 0.2, 0.3, 0.4); model = "HKY", bf as before,
// Q = c(1, 2, 1, 1, 2, 1), k = 4, shape = 0.5; and the last two on the star
// (A:0.1,B:0.2,C:0.15,D:0.05,E:0.3).
const PhangornCase kPhangorn[] = {
    {"jc", {}, {0.25, 0.25, 0.25, 0.25}, 1e-20, 47.387751085129388},
    {"jcRescaledEverywhere", {}, {0.25, 0.25, 0.25, 0.25}, 0.9, 47.387751085129388},
    {"jcNoRescaling", {}, {0.25, 0.25, 0.25, 0.25}, 0.0, 47.387751085129388},
    {"jcGamma", kGammaRates, {0.25, 0.25, 0.25, 0.25}, 0.9, 49.456139825089416},
    {"f81", {}, {0.1, 0.2, 0.3, 0.4}, 1e-20, 50.724431333024569},
    {"hkyGamma", kGammaRates, {0.1, 0.2, 0.3, 0.4}, 0.9, 53.644184128478749, 2.0},
    {"starJc", {}, {0.25, 0.25, 0.25, 0.25}, 1e-20, 45.469403524921290, 0.0, true},
    {"starHkyGamma", kGammaRates, {0.1, 0.2, 0.3, 0.4}, 0.9, 51.973348588405997, 2.0, true},
};

TEST(PruningKernels, EveryFamilyGivesPhangornsLikelihoodAtEveryBranch) {
  for (const FamilyCase &family : kFamilies)
    for (const PhangornCase &c : kPhangorn) {
      SCOPED_TRACE(std::string(family.name) + " " + c.name);
      Engine e(family, c.threshold, c.rates, c.freqs, 1, c.kappa, c.star);
      ASSERT_EQ(e.five.branches().size(), c.star ? 5u : 7u);
      for (TreeNode *x : e.five.branches()) {
        SCOPED_TRACE(x->number);
        EXPECT_NEAR(e.negLnLAt(x), c.expected, family.tolerance * c.expected);
        releaseClvsAfterBranch(e.d, x, true);
      }
    }
}

// Twenty and five states: the vector and single-precision families against the general
// double family on random data, at every branch.
TEST(PruningKernels, FamiliesAgreeWithTheGeneralDoubleFormForOtherStateCounts) {
  for (uint32_t n : {20u, 6u, 5u}) {
    std::vector<double> freqs(n);
    for (uint32_t i = 0; i < n; i++) freqs[i] = (1.0 + i % 3) / (2.0 * n);
    double sum = 0;
    for (double f : freqs) sum += f;
    for (double &f : freqs) f /= sum;
    std::vector<double> reference;
    {
      Engine e(kFamilies[0], 0.9, kGammaRates, freqs);
      for (TreeNode *x : e.five.branches()) {
        reference.push_back(e.negLnLAt(x));
        releaseClvsAfterBranch(e.d, x, true);
      }
    }
    for (const FamilyCase &family : {kFamilies[2], kFamilies[3], kFamilies[4]}) {
      const bool single = (family.flags & kLikeSinglePrecision) != 0;
      SCOPED_TRACE(std::string(family.name) + " n=" + std::to_string(n));
      Engine e(family, 0.9, kGammaRates, freqs);
      size_t i = 0;
      for (TreeNode *x : e.five.branches()) {
        EXPECT_NEAR(e.negLnLAt(x), reference[i], (single ? 2e-4 : 1e-11) * reference[i]);
        releaseClvsAfterBranch(e.d, x, true);
        i++;
      }
    }
  }
}

TEST(PruningKernels, DerivativesAgreeWithFiniteDifferences) {
  for (const FamilyCase &family : kFamilies) {
    if (family.flags & kLikeSinglePrecision) continue;
    SCOPED_TRACE(family.name);
    Engine e(family, 0.9, kGammaRates, {0.1, 0.2, 0.3, 0.4});
    for (TreeNode *x : e.five.branches()) {
      SCOPED_TRACE(x->number);
      updateClvsTowardNode(x, e.d);
      LikelihoodSums sums{};
      branchDerivativesSequential(&sums, x, e.d, true);
      EXPECT_EQ(sums.negLnL, 0.0);
      // The vectors at the ends of a branch do not depend on its own length.
      const double t = x->length, h = 1e-4;
      auto f = [&](double length) {
        x->length = length;
        return likelihoodAtNode(x, e.d);
      };
      const double f0 = f(t), fp = f(t + h), fm = f(t - h);
      x->length = t;
      EXPECT_NEAR(sums.first, (fp - fm) / (2 * h), 1e-5 * std::max(1.0, std::fabs(sums.first)));
      EXPECT_NEAR(sums.second, (fp - 2 * f0 + fm) / (h * h), 1e-3 * std::max(1.0, std::fabs(sums.second)));
      LikelihoodSums firstOnly{};
      branchDerivativesSequential(&firstOnly, x, e.d, false);
      EXPECT_DOUBLE_EQ(firstOnly.first, sums.first);
      EXPECT_EQ(firstOnly.second, 0.0);
      releaseClvsAfterBranch(e.d, x, true);
    }
  }
}

// With a thread group the vectors are built by segments of rows, or a whole traversal per
// member on its own patterns (rescaled there: a threshold of 0.9 rescales every vector), and
// -lnL and the derivatives summed over segments of patterns: the same -lnL and derivatives as
// on one thread.
#if defined(__x86_64__) || defined(__i386__)
// The kernels treat values below the smallest normal number as zero while they run and put the
// caller's floating-point mode back, whichever it was (the rest of the program keeps gradual
// underflow); the scores are the same in either mode.
TEST(PruningKernels, EveryFamilyPutsBackTheCallersFloatingPointMode) {
  const unsigned original = _mm_getcsr();
  for (const FamilyCase &family : kFamilies) {
    SCOPED_TRACE(family.name);
    std::vector<double> first;
    for (unsigned mode : {original & ~0x8040u, original | 0x8040u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << std::hex << mode);
      Engine e(family, 0.9, kGammaRates, {0.1, 0.2, 0.3, 0.4});
      _mm_setcsr(mode);
      size_t i = 0;
      for (TreeNode *x : e.five.branches()) {
        const double lnL = e.negLnLAt(x);
        EXPECT_EQ(_mm_getcsr(), mode);
        LikelihoodSums sums{};
        branchDerivativesSequential(&sums, x, e.d, true);
        EXPECT_EQ(_mm_getcsr(), mode);
        if (first.size() <= i) first.push_back(lnL);
        else EXPECT_NEAR(lnL, first[i], 1e-12 * first[i]);
        i++;
        releaseClvsAfterBranch(e.d, x, true);
      }
      _mm_setcsr(original);
    }
  }
}
#endif

TEST(PruningKernels, ThreadedVectorsAndDerivativesMatchOneThread) {
  for (const FamilyCase &family : {kFamilies[0], kFamilies[3], kFamilies[4]})
    for (bool wholeTraversals : {false, true})
      for (double threshold : {1e-20, 0.9}) {
        SCOPED_TRACE(::testing::Message() << family.name << (wholeTraversals ? " traversals" : " vectors")
                                          << " threshold " << threshold);
        const double tolerance = (family.flags & kLikeSinglePrecision) ? 1e-6 : 1e-10;
        std::vector<double> reference;
        {
          Engine single(family, threshold, kGammaRates, {0.1, 0.2, 0.3, 0.4});
          for (TreeNode *x : single.five.branches()) {
            reference.push_back(single.negLnLAt(x));
            releaseClvsAfterBranch(single.d, x, true);
          }
        }
        Engine e(family, threshold, kGammaRates, {0.1, 0.2, 0.3, 0.4}, 3);
        e.d->kernels.patternSegmentRows = wholeTraversals;
        TestThreadGroup group(e.context.get(), 3);
        size_t i = 0;
        for (TreeNode *x : e.five.branches()) {
          SCOPED_TRACE(x->number);
          EXPECT_NEAR(e.negLnLAt(x), reference[i++], tolerance * reference[0]);
          EXPECT_EQ(e.d->kernels.runPairKernel, &runPairKernelThreaded);
          LikelihoodSums sequential{}, threaded{};
          branchDerivativesSequential(&sequential, x, e.d, true);
          branchDerivativesThreaded(&threaded, x, e.d, true);
          EXPECT_EQ(threaded.negLnL, 0.0);
          EXPECT_NEAR(threaded.first, sequential.first, 1e-10 * std::fabs(sequential.first));
          EXPECT_NEAR(threaded.second, sequential.second, 1e-10 * std::fabs(sequential.second));
          releaseClvsAfterBranch(e.d, x, true);
        }
      }
}

// A member of the thread group allocates nothing in the kernels: their scratch is the engine's,
// allocated on the caller where a failure is reported. With every allocation on a member
// failing (it would end the program), each family gives one thread's -lnL and derivatives on
// fresh members, for four and for twenty states.
TEST(PruningKernels, MembersWorkWithoutAllocating) {
  struct Case {
    const FamilyCase &family;
    uint32_t states;
  };
  const Case cases[] = {{kFamilies[0], 4},  {kFamilies[1], 4}, {kFamilies[2], 4},  {kFamilies[3], 4},
                        {kFamilies[4], 4},  {kFamilies[5], 4}, {kFamilies[6], 4},  {kFamilies[0], 20},
                        {kFamilies[2], 20}, {kFamilies[3], 20}, {kFamilies[4], 20}};
  for (const Case &c : cases)
    for (bool wholeTraversals : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.family.name << " n=" << c.states
                                        << (wholeTraversals ? " traversals" : " vectors"));
      const std::vector<double> freqs(c.states, 1.0 / c.states);
      const double tolerance = (c.family.flags & kLikeSinglePrecision) ? 1e-6 : 1e-10;
      std::vector<double> reference;
      {
        Engine single(c.family, 0.9, kGammaRates, freqs);
        for (TreeNode *x : single.five.branches()) {
          reference.push_back(single.negLnLAt(x));
          releaseClvsAfterBranch(single.d, x, true);
        }
      }
      Engine e(c.family, 0.9, kGammaRates, freqs, 3);
      e.d->kernels.patternSegmentRows = wholeTraversals;
      TestThreadGroup group(e.context.get(), 3);
      failGroupMemberAllocations(true);
      size_t i = 0;
      for (TreeNode *x : e.five.branches()) {
        SCOPED_TRACE(x->number);
        EXPECT_NEAR(e.negLnLAt(x), reference[i++], tolerance * reference[0]);
        LikelihoodSums sequential{}, threaded{};
        branchDerivativesSequential(&sequential, x, e.d, true);
        branchDerivativesThreaded(&threaded, x, e.d, true);
        EXPECT_NEAR(threaded.first, sequential.first, 1e-10 * std::fabs(sequential.first));
        EXPECT_NEAR(threaded.second, sequential.second, 1e-10 * std::fabs(sequential.second));
        releaseClvsAfterBranch(e.d, x, true);
      }
      failGroupMemberAllocations(false);
    }
}

// The first Newton iteration's sums taken in the step that builds the vectors toward the
// branch: where the group builds whole traversals they come with the vectors, equal to the
// sums of a step of their own (also when no vector was missing); otherwise only the vectors
// are built.
TEST(PruningKernels, DerivativeSumsJoinedToTheTraversalMatchOneThread) {
  for (const FamilyCase &family : {kFamilies[0], kFamilies[3], kFamilies[4]})
    for (bool wholeTraversals : {false, true}) {
      SCOPED_TRACE(::testing::Message() << family.name << (wholeTraversals ? " traversals" : " vectors"));
      Engine e(family, 0.9, kGammaRates, {0.1, 0.2, 0.3, 0.4}, 3);
      e.d->kernels.patternSegmentRows = wholeTraversals;
      TestThreadGroup group(e.context.get(), 3);
      for (TreeNode *x : e.five.branches()) {
        SCOPED_TRACE(x->number);
        for (bool wantSecond : {true, false}) {
          chooseDerivativeRunner(e.d);
          LikelihoodSums joined{-1.0, -1.0, -1.0};
          const bool summed = updateClvsTowardNodeWithSums(x, e.d, wantSecond, &joined);
          EXPECT_EQ(summed, wholeTraversals);
          LikelihoodSums sequential{};
          branchDerivativesSequential(&sequential, x, e.d, wantSecond);
          if (!summed) continue;
          EXPECT_EQ(joined.negLnL, 0.0);
          EXPECT_NEAR(joined.first, sequential.first, 1e-10 * std::fabs(sequential.first));
          EXPECT_NEAR(joined.second, sequential.second, 1e-10 * std::fabs(sequential.second));
          if (!wantSecond) {
            EXPECT_EQ(joined.second, 0.0);
          }
        }
        releaseClvsAfterBranch(e.d, x, true);
      }
    }
}

// A tree of two taxa: the tip hangs from the root holder, itself a tip, and -lnL is the sum
// over patterns of -ln(pi_a P(a -> b)), a missing cell contributing the frequency alone.
TEST(PruningKernels, TwoTaxaGiveTheirPairLikelihood) {
  TestContext context(0, 1e-20);
  EqualInputModel model({}, {0.25, 0.25, 0.25, 0.25});
  Model *m = model.test.get();
  m->nextInEffect = nullptr;
  context.get()->firstModelInEffect = m;
  context.get()->modelCount = 1;
  TestPatternData records(2, 4, {5}, {m});
  PatternData *d = records.get();
  context.bind(d);
  TreePtr tree = makeTree(2);
  linkTree(tree.get(), 2, 1, {{2, 1}});
  TreeNode *tip = &tree->nodes[2];
  tip->length = 0.3;
  ASSERT_EQ(allocateEngineStorage(*context, d, tree.get(), false, false), 0);
  const uint8_t a[5] = {0, 1, 2, 3, 4}, b[5] = {0, 0, 2, 1, 3};
  std::copy(a, a + 5, getTipStateRow(tree->root));
  std::copy(b, b + 5, getTipStateRow(tip));
  installTable(d, kFamilies[0]);
  TransitionWork work(d, 1, 1, false);
  auto jc = [](bool same, double t) {
    const double e = std::exp(-4.0 * t / 3.0);
    return same ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
  };
  auto expected = [&](double t) {
    double sum = 0;
    for (int p = 0; p < 5; p++) sum -= std::log(a[p] == 4 ? 0.25 : 0.25 * jc(a[p] == b[p], t));
    return sum;
  };
  EXPECT_NEAR(likelihoodAtNode(tip, d), expected(0.3), 1e-12);
  LikelihoodSums sums{};
  branchDerivativesSequential(&sums, tip, d, true);
  const double h = 1e-5;
  EXPECT_NEAR(sums.first, (expected(0.3 + h) - expected(0.3 - h)) / (2 * h), 1e-6);
  EXPECT_EQ(sums.second, 0.0);  // the two-tip kernel sums the first derivative only
}

TEST(PruningKernels, PatternsOfWeightZeroChangeNothing) {
  for (const FamilyCase &family : kFamilies) {
    SCOPED_TRACE(family.name);
    Engine e(family, 1e-20, {}, {0.1, 0.2, 0.3, 0.4});
    TreeNode *x = &e.five.tree->nodes[7];
    const double all = e.negLnLAt(x);
    // -lnL is the sum of the patterns' terms: pattern 2 alone plus the others.
    std::vector<double> &w = e.records.weights();
    std::fill(w.begin(), w.end(), 0.0);
    w[2] = 1.0;
    const double alone = e.d->kernels.likelihoodAtNode(x, e.d);
    std::fill(w.begin(), w.end(), 1.0);
    w[2] = 0.0;
    const double others = e.d->kernels.likelihoodAtNode(x, e.d);
    EXPECT_NEAR(alone + others, all, family.tolerance * all);
    LikelihoodSums sums{};
    std::fill(w.begin(), w.end(), 0.0);
    e.d->kernels.edgeKernel(&sums, x, e.d, -1, kSumLnL | kSumFirst | kSumSecond);
    EXPECT_EQ(sums.negLnL, 0.0);
    EXPECT_EQ(sums.first, 0.0);
    EXPECT_EQ(sums.second, 0.0);
  }
}

TEST(PruningKernels, RootedLikelihoodOverAnAllMissingRoot) {
  for (const FamilyCase &family : kFamilies) {
    SCOPED_TRACE(family.name);
    Engine e(family, 0.9, kGammaRates, {0.1, 0.2, 0.3, 0.4});
    // With the root holder's tip all missing, the tree's likelihood is that of the subtree
    // below its child under the root frequencies.
    uint8_t *holder = getTipStateRow(e.five.tree->root);
    std::fill(holder, holder + kPatterns, 4);
    TreeNode *x = e.five.tree->root->firstChild;
    const double unrooted = e.negLnLAt(x);
    EXPECT_NEAR(rootedTreeLikelihood(x, e.d), unrooted, family.tolerance * unrooted);
    // The same with invariable-site terms (pInvar x the mass of each pattern's constant
    // states), added in the scaled domain on both sides.
    std::vector<double> terms(kPatterns, 0.0);
    for (uint32_t p = 0; p < kPatterns; p += 3) terms[p] = 0.01 * (p + 1);
    Model *m = e.model.test.get();
    m->workPInvar = 0.2;
    m->invariantTerms = terms.data();
    const double withInvariable = likelihoodAtNode(x, e.d);
    EXPECT_LT(withInvariable, unrooted - 0.01);
    EXPECT_NEAR(rootedTreeLikelihood(x, e.d), withInvariable, family.tolerance * unrooted);
    m->invariantTerms = nullptr;
  }
}

TEST(PruningKernels, ImpossiblePatternGivesTheInfiniteScore) {
  Engine e(kFamilies[0], 1e-20, {}, {0.25, 0.25, 0.25, 0.25});
  // Branches of length zero give identity matrices: differing tips are impossible.
  for (uint32_t slot = 2; slot <= 8; slot++) e.five.tree->nodes[slot].length = 0.0;
  TreeNode *x = e.five.tree->root->firstChild;
  updateClvsTowardNode(x, e.d);
  EXPECT_EQ(rootedTreeLikelihood(x, e.d), 9e36);
  // The edge kernels stop at the failure sentinel.
  EXPECT_EQ(likelihoodAtNode(x, e.d), -2.0);
}

} // namespace
