// Tests of the conditional-likelihood vectors: the row layout, the pool, which vectors the
// scheduler computes and in which order, the release rules over a full pass, and -lnL at every
// branch of small trees through Jukes-Cantor test kernels, against phangorn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clv_test_support.h"
#include "core/thread_group.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/rescaling.h"

using namespace testing_support;

namespace {

// ---- Layout -------------------------------------------------------------------------------

TEST(ClvLayout, TwoSubsetsWithFourAndOneCategories) {
  for (bool rescaling : {false, true}) {
    SCOPED_TRACE(rescaling ? "rescaling" : "no rescaling");
    TestContext context(0, rescaling ? 1e-20 : 0.0);
    TestModel gamma(4, {0.1, 0.5, 1.2, 2.2}), plain(4, {});
    context.addModel(gamma.get());
    context.addModel(plain.get());
    TestPatternData records(4, 4, {3, 2}, {gamma.get(), plain.get()});
    PatternData *d = records.get();
  context.bind(d);
    d->clv.elementWidth = 8;
    ASSERT_EQ(computeClvLayout(*context, d, true), 0);
    const ClvStorage &s = d->clv;
    EXPECT_EQ(s.rowCount, 14u);
    EXPECT_EQ(s.clvLength, rescaling ? 61u : 56u);
    EXPECT_EQ(s.scalerOffset, 8u * 56u);
    EXPECT_EQ(s.scalerBytes, 8u * 5u);
    const std::vector<uint32_t> strides{12, 12, 12, 8, 8};
    for (uint32_t p = 0; p < 5; p++) EXPECT_EQ(s.patternCategoryStride[p], strides[p]) << p;
    const std::vector<uint32_t> offsets{0, 4, 8, 48, 52};
    for (uint32_t p = 0; p < 5; p++) EXPECT_EQ(s.clvPatternOffset[p], offsets[p]) << p;
    // Rows: subset 0 category by category, then subset 1 (global category 4).
    const std::vector<uint32_t> rowPatterns{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 4};
    const std::vector<uint32_t> rowCategories{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    for (uint32_t r = 0; r < 14; r++) {
      EXPECT_EQ(s.rowPattern[r], rowPatterns[r]) << r;
      EXPECT_EQ(d->patternCategoryIndex[r], rowCategories[r]) << r;
      EXPECT_EQ(s.rowOffset[r], 4 * r) << r;
    }
    // Global categories: the gamma model's four rates, then the plain model's one.
    ASSERT_EQ(s.globalCategoryCount, 5u);
    for (uint32_t g = 0; g < 4; g++) {
      EXPECT_EQ(categoryModel(g, d), gamma.get());
      EXPECT_EQ(s.categoryInModel[g], g);
    }
    EXPECT_EQ(categoryModel(4, d), plain.get());
    EXPECT_DOUBLE_EQ(categoryRate(2, d, gamma.get()), 1.2);
    EXPECT_DOUBLE_EQ(categoryRate(4, d, plain.get()), 1.0);
    EXPECT_EQ(d->subsetRateIndex[0], 0u);
    EXPECT_EQ(d->subsetRateIndex[1], 0u);
  }
}

TEST(ClvLayout, SiteSpecificRatesGiveOneSubsetPerRate) {
  TestContext context(0);
  TestModel siteRates(4, {0.5, 1.0, 2.0}, true);
  context.addModel(siteRates.get());
  TestPatternData records(4, 4, {2, 1, 2}, {siteRates.get(), siteRates.get(), siteRates.get()});
  PatternData *d = records.get();
  context.bind(d);
  d->clv.elementWidth = 8;
  ASSERT_EQ(computeClvLayout(*context, d, true), 0);
  EXPECT_EQ(d->clv.rowCount, 5u);
  for (uint32_t s = 0; s < 3; s++) EXPECT_EQ(d->subsetRateIndex[s], s);
  // Subset s uses global category s, whose rate is the model's rate s.
  const std::vector<uint32_t> rowCategories{0, 0, 1, 2, 2};
  for (uint32_t r = 0; r < 5; r++) EXPECT_EQ(d->patternCategoryIndex[r], rowCategories[r]);
  EXPECT_DOUBLE_EQ(categoryRate(2, d, categoryModel(2, d)), 2.0);
}

// The optimiser recomputes the layout without allocation; when the categories grew, the
// arrays are allocated anew and the pool's short blocks are retired as they come back.
TEST(ClvLayout, RecomputedLayoutThatGrowsGetsRoom) {
  TestContext context(0);
  TestModel model(4, {});
  context.addModel(model.get());
  TestPatternData records(4, 4, {5}, {model.get()});
  PatternData *d = records.get();
  context.bind(d);
  TreePtr tree = makeTree(4);
  ASSERT_EQ(allocateEngineStorage(*context, d, tree.get(), false, false), 0);
  EXPECT_EQ(d->clv.rowCount, 5u);
  TreeNode held{};
  ConditionalLikelihoodVector *old = acquireClv(&held, kClvDown, d);
  TestModel gamma(4, {0.2, 0.6, 1.1, 2.1});
  *model.get() = *gamma.get();
  ASSERT_EQ(computeClvLayout(*context, d, false), 0);
  EXPECT_EQ(d->clv.rowCount, 20u);
  EXPECT_EQ(d->clv.clvLength, 85u);
  EXPECT_EQ(d->patternCategoryIndex[19], 3u);
  EXPECT_EQ(countFreeClvs(d), 0u);
  TreeNode fresh{};
  ConditionalLikelihoodVector *v = acquireClv(&fresh, kClvDown, d);
  ASSERT_NE(v, nullptr);
  std::fill_n(static_cast<double *>(v->elements), d->clv.clvLength, 0.5);  // fits
  releaseClv(&held, kClvDown, d);  // an old, short block is not handed out again
  for (uint32_t i = 0; i < countFreeClvs(d); i++) EXPECT_NE(d->clv.pool->freeStack[i], old);
  releaseClv(&fresh, kClvDown, d);
}

// ---- Pool ---------------------------------------------------------------------------------

// Small pools come from the heap, large ones (megabytes of vectors) are mapped from the system:
// either way the vectors come zeroed, aligned and writable, and the pool grows and is freed.
TEST(ClvPool, HoldsNtaxPlusTwoAlignedVectorsAndGrowsWhenEmpty) {
  for (uint32_t patterns : {7u, 40000u}) {
    SCOPED_TRACE(::testing::Message() << patterns << " patterns");
    TestContext context(0);
    TestModel jc(4, {});
    context.addModel(jc.get());
    TestPatternData records(5, 4, {patterns}, {jc.get()});
    PatternData *d = records.get();
    context.bind(d);
    TreePtr tree = makeTree(5);
    ASSERT_EQ(allocateEngineStorage(*context, d, tree.get(), false, false), 0);
    EXPECT_EQ(d->clv.elementWidth, 8u);
    EXPECT_EQ(countFreeClvs(d), 7u);
    std::vector<TreeNode> nodes(9);
    for (TreeNode &n : nodes) {
      ConditionalLikelihoodVector *v = acquireClv(&n, kClvDown, d);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v->elements) % 16, 0u);
      EXPECT_EQ(v->owner, d);
      EXPECT_EQ(acquireClv(&n, kClvDown, d), v);  // a filled slot keeps its vector
      auto *elements = static_cast<double *>(v->elements);
      bool zero = true;
      for (uint32_t i = 0; i < d->clv.clvLength; i++) zero = zero && elements[i] == 0.0;
      EXPECT_TRUE(zero);
      std::fill(elements, elements + d->clv.clvLength, 1.0);
    }
    for (TreeNode &n : nodes) releaseClv(&n, kClvDown, d);
    for (TreeNode &n : nodes) EXPECT_EQ(getDownVector(&n), nullptr);
    EXPECT_GE(countFreeClvs(d), 9u);
    releaseClv(&nodes[0], kClvDown, d);  // an empty slot is fine
    releaseEngineStorage(d);
    EXPECT_EQ(d->clv.pool, nullptr);
    EXPECT_EQ(d->clv.elementWidth, 0u);
    releaseEngineStorage(d);  // twice is fine
  }
}

TEST(ClvPool, TipRowsGoToTheTipsAndTheSpareRootIsAllMissing) {
  TestContext context(0);
  TestModel jc(4, {});
  context.addModel(jc.get());
  TestPatternData records(3, 4, {5}, {jc.get()});
  PatternData *d = records.get();
  context.bind(d);
  TreePtr tree = makeTree(3);
  ASSERT_EQ(allocateEngineStorage(*context, d, tree.get(), false, false), 0);
  EXPECT_EQ(d->clv.tipRowCount, 4u);
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(getTipStateRow(&tree->tips[k]), d->clv.tipStateRows + 5 * (k + 1));
  const uint8_t *spare = getTipStateRow(&tree->nodes[0]);
  ASSERT_EQ(spare, d->clv.tipStateRows);
  for (uint32_t p = 0; p < 5; p++) EXPECT_EQ(spare[p], 4);
  // Distance mode has no extra row.
  ASSERT_EQ(allocateEngineStorage(*context, d, tree.get(), true, false), 0);
  EXPECT_EQ(d->clv.tipRowCount, 3u);
  EXPECT_EQ(getTipStateRow(&tree->tips[0]), d->clv.tipStateRows);
}

// ---- Jukes-Cantor test kernels over the engine's accessors ------------------------------

double jcProbability(bool same, double t) {
  double e = std::exp(-4.0 * t / 3.0);
  return same ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
}

// What neighbour q contributes to each state of the node's row r.
void contribution(TreeNode *node, TreeNode *q, int direction, PatternData *d, uint32_t r, double out[4]) {
  uint32_t g = d->patternCategoryIndex[r];
  double t = branchLengthBetween(q, node, direction, d) * categoryRate(g, d, categoryModel(g, d));
  if (isClvTip(q)) {
    uint8_t code = getTipStateRow(q)[d->clv.rowPattern[r]];
    for (int i = 0; i < 4; i++) out[i] = code >= 4 ? 1.0 : jcProbability(i == code, t);
    return;
  }
  const double *v = neighbourClvRow(q, node, direction, r);
  for (int i = 0; i < 4; i++) {
    out[i] = 0;
    for (int j = 0; j < 4; j++) out[i] += jcProbability(i == j, t) * v[j];
  }
}

bool jcPairKernel(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *d, int segment) {
  IndexRange range = rowRangeOfSegment(segment, d);
  double smallest = std::numeric_limits<double>::max();
  for (int64_t r = range.first; r <= range.last; r++) {
    double x[4], y[4];
    contribution(node, a, direction, d, static_cast<uint32_t>(r), x);
    contribution(node, b, direction, d, static_cast<uint32_t>(r), y);
    double *target = ownClvRow(node, direction, static_cast<uint32_t>(r));
    for (int i = 0; i < 4; i++) smallest = std::min(smallest, target[i] = x[i] * y[i]);
  }
  return smallest < d->kernels.rescaleThreshold;
}

bool jcMultiplyKernel(TreeNode *node, TreeNode *q, int direction, PatternData *d, int segment) {
  IndexRange range = rowRangeOfSegment(segment, d);
  double smallest = std::numeric_limits<double>::max();
  for (int64_t r = range.first; r <= range.last; r++) {
    double x[4];
    contribution(node, q, direction, d, static_cast<uint32_t>(r), x);
    double *target = ownClvRow(node, direction, static_cast<uint32_t>(r));
    for (int i = 0; i < 4; i++) smallest = std::min(smallest, target[i] *= x[i]);
  }
  return smallest < d->kernels.rescaleThreshold;
}

double scalerOf(const ConditionalLikelihoodVector *v, uint32_t p) {
  const double *s = clvScalers(v);
  return s ? s[p] : 0.0;
}

// -lnL at the node's branch (one subset), as the edge and root-edge kernels sum it.
double jcNegLnLAt(TreeNode *x, PatternData *d) {
  bool rootAdjacent = isClvTip(x) != (x->parent && x->parent->parent == nullptr);
  const Model *model = d->subsetModels[0];
  LikelihoodSums sums{};
  for (uint32_t p = 0; p < d->patternCount; p++) {
    uint32_t categories = getSubsetRateCategoryCount(d, 0);
    double L = 0, g = 0;
    for (uint32_t c = 0; c < categories; c++) {
      uint64_t offset = d->clv.clvPatternOffset[p] + static_cast<uint64_t>(c) * d->clv.patternCategoryStride[p];
      double prob = model->rateDist ? model->rateDist->probs[c] : 1.0;
      double t = getScaledBranchLength(x, d) * categoryRate(c, d, model);
      if (rootAdjacent) {
        RootPartner rp = rootPartnerAndVector(x);
        const double *v = static_cast<const double *>(rp.vector->elements) + offset;
        uint8_t k = getTipStateRow(rp.partner)[p];
        for (int j = 0; j < 4; j++) {
          double tk = 0;
          for (int i = 0; i < 4; i++)
            if (k >= 4 || k == i) tk += 0.25 * jcProbability(i == j, t);
          L += prob * tk * v[j];
        }
        g = scalerOf(rp.vector, p);
      } else {
        const double *dv = static_cast<const double *>(getDownVector(x)->elements) + offset;
        const double *uv = static_cast<const double *>(getUpVector(x)->elements) + offset;
        for (int i = 0; i < 4; i++)
          for (int j = 0; j < 4; j++) L += prob * uv[i] * 0.25 * jcProbability(i == j, t) * dv[j];
        g = scalerOf(getDownVector(x), p) + scalerOf(getUpVector(x), p);
      }
    }
    EXPECT_EQ(accumulatePatternLikelihood(d, p, true, false, false, nullptr, L, 0, 0, g, d->patternWeights[p], &sums), 0);
  }
  return sums.negLnL;
}

void installJcKernels(PatternData *d) {
  KernelTable &k = d->kernels;
  k.updateNodeClv = updateNodeClv;
  k.multiplyChildIntoClv = jcMultiplyKernel;
  k.pairKernelInternalInternal = jcPairKernel;
  k.pairKernelTipInternal = jcPairKernel;
  k.pairKernelTipTip = jcPairKernel;
  k.sumScalers = sumScalers;
  k.addScalers = addScalers;
  k.runPairKernel = runPairKernelSequential;
}

// Five taxa A-E (slots 1-5), hung from A: the binary tree (A,B,(C,(D,E))) or the star.
struct FiveTaxonTree {
  TreePtr tree = makeTree(5);
  explicit FiveTaxonTree(bool star) {
    if (star) {
      linkTree(tree.get(), 5, 1, {{6, 1}, {2, 6}, {3, 6}, {4, 6}, {5, 6}});
      setLengths({{6, 0.1}, {2, 0.2}, {3, 0.15}, {4, 0.05}, {5, 0.3}});
    } else {
      linkTree(tree.get(), 5, 1, {{6, 1}, {2, 6}, {7, 6}, {3, 7}, {8, 7}, {4, 8}, {5, 8}});
      setLengths({{6, 0.1}, {2, 0.2}, {7, 0.08}, {3, 0.15}, {8, 0.12}, {4, 0.05}, {5, 0.3}});
    }
    linkLikelihoodOrder(tree.get());
  }
  void setLengths(const std::vector<std::pair<uint32_t, double>> &lengths) {
    for (auto [slot, length] : lengths) tree->nodes[slot].length = length;
  }
  TreeNode *node(uint32_t slot) { return &tree->nodes[slot]; }
  std::vector<TreeNode *> branches() {
    std::vector<TreeNode *> order;
    for (TreeNode *p = getNextOptimizationNode(tree->root); p; p = getNextOptimizationNode(p)) order.push_back(p);
    return order;
  }
};

// The twelve sites of A-E (D has one missing site), as phangorn reads them; F and G for the
// seven-taxon trees.
const std::vector<std::string> kAlignment{"ACGTACGTTAGC", "ACGTTCGTAAGC", "ACCTACGATAGG", "GCGTACG?TAGC",
                                          "ACGAACGTTTGC", "ACGTACCTTAGA", "TCGTACGTTCGC"};

void fillTipRows(PatternData *d, uint32_t ntax = 5) {
  const uint32_t patterns = d->patternCount;
  for (uint32_t k = 0; k < ntax; k++)
    for (uint32_t p = 0; p < patterns; p++) {
      const char c = kAlignment[k][p];
      const char *states = "ACGT";
      uint8_t code = 4;
      for (uint8_t s = 0; s < 4; s++)
        if (states[s] == c) code = s;
      d->clv.tipStateRows[(k + 1) * patterns + p] = code;
    }
}

struct JcCase {
  const char *name;
  bool star;
  std::vector<double> rates;  // empty: one category
  double threshold;           // rescaling threshold (0 = off)
  double expected;            // -lnL
  uint32_t threads = 1;       // above 1: the pair kernels run on a thread group
};

class ClvEvaluation : public ::testing::TestWithParam<JcCase> {};

// Reference values: phangorn 2.x, pml(tree, phyDat(alignment, type = "DNA"), model = "JC")
// with tree (A:0.1,B:0.2,(C:0.15,(D:0.05,E:0.3):0.12):0.08) or the star
// (A:0.1,B:0.2,C:0.15,D:0.05,E:0.3); with k = 4, shape = 0.5 for the gamma cases, whose
// rates are discrete.gamma(0.5, 4).
TEST_P(ClvEvaluation, NegLnLAgreesAtEveryBranch) {
  const JcCase &c = GetParam();
  TestContext context(0, c.threshold);
  TestModel jc(4, c.rates);
  context.addModel(jc.get());
  TestPatternData records(5, 4, {12}, {jc.get()});
  PatternData *d = records.get();
  context.bind(d);
  TestThreadGroup group(context.get(), c.threads);
  d->work.segmentCount = c.threads;
  FiveTaxonTree five(c.star);
  ASSERT_EQ(allocateEngineStorage(*context, d, five.tree.get(), false, false), 0);
  fillTipRows(d);
  installJcKernels(d);
  uint32_t poolSize = countFreeClvs(d);
  for (TreeNode *x : five.branches()) {
    SCOPED_TRACE(x->number);
    updateClvsTowardNode(x, d);
    EXPECT_EQ(d->kernels.runPairKernel, c.threads > 1 ? &runPairKernelThreaded : &runPairKernelSequential);
    EXPECT_NEAR(jcNegLnLAt(x, d), c.expected, 1e-10);
    EXPECT_LE(countHeldClvs(five.tree.get()), poolSize);
    releaseClvsAfterBranch(d, x, true);
  }
  EXPECT_EQ(countHeldClvs(five.tree.get()), 0u);
  EXPECT_EQ(countFreeClvs(d), poolSize);
}

const std::vector<double> kGammaRates{0.033387753383599554, 0.251915917593438066, 0.820268481973650543,
                                      2.894427847049311886};

INSTANTIATE_TEST_SUITE_P(
    JukesCantor, ClvEvaluation,
    ::testing::Values(JcCase{"binary", false, {}, 1e-20, 50.361258046435118},
                      JcCase{"binaryNoRescaling", false, {}, 0.0, 50.361258046435118},
                      JcCase{"binaryRescaledEverywhere", false, {}, 0.9, 50.361258046435118},
                      JcCase{"binaryGamma", false, kGammaRates, 0.9, 53.39382670600245},
                      JcCase{"star", true, {}, 1e-20, 48.468371311623741},
                      JcCase{"starRescaledEverywhere", true, {}, 0.9, 48.468371311623741},
                      JcCase{"starGamma", true, kGammaRates, 0.9, 51.731242919853884},
                      JcCase{"binaryGammaThreaded", false, kGammaRates, 0.9, 53.39382670600245, 3},
                      JcCase{"starThreaded", true, {}, 0.9, 48.468371311623741, 2}),
    [](const ::testing::TestParamInfo<JcCase> &info) { return std::string(info.param.name); });

// The seven-taxon tree of the multifurcation tests, linked by (child, parent) slots with its
// lengths, bound to the engine with JC kernels and the tips' rows filled.
void prepareSevenTaxa(LikelihoodContext &context, PatternData *d,
                      const std::vector<std::pair<uint32_t, uint32_t>> &links,
                      const std::vector<std::pair<uint32_t, double>> &lengths, TreePtr &tree) {
  tree = makeTree(7);
  linkTree(tree.get(), 7, 1, links);
  for (auto [slot, length] : lengths) tree->nodes[slot].length = length;
  linkLikelihoodOrder(tree.get());
  ASSERT_EQ(allocateEngineStorage(context, d, tree.get(), false, false), 0);
  fillTipRows(d, 7);
  installJcKernels(d);
}

// A node of four children, two of them internal: its down vector is the pairwise product
// whatever the order of the children, and with rescaling everywhere its scalers carry the
// internal children's. Reference: phangorn 2.x, pml(read.tree(text = "(A:0.1,B:0.2,(C:0.15,
// D:0.05):0.12,(E:0.3,F:0.07):0.09,G:0.11);"), phyDat(A-G above, type = "DNA")), with
// k = 4, shape = 0.5 for the gamma rates.
TEST(ClvMultifurcation, FourChildrenInAnyOrder) {
  using Links = std::vector<std::pair<uint32_t, uint32_t>>;
  // A (slot 1) holds I1 (8); I1's children B (2), I2 (9: C, D), I3 (10: E, F), G (7).
  const std::vector<Links> orders{
      {{8, 1}, {2, 8}, {9, 8}, {3, 9}, {4, 9}, {10, 8}, {5, 10}, {6, 10}, {7, 8}},
      {{8, 1}, {10, 8}, {7, 8}, {9, 8}, {2, 8}, {4, 9}, {3, 9}, {6, 10}, {5, 10}}};
  const std::vector<std::pair<uint32_t, double>> lengths{{8, 0.1},  {2, 0.2},   {9, 0.12}, {3, 0.15}, {4, 0.05},
                                                         {10, 0.09}, {5, 0.3}, {6, 0.07}, {7, 0.11}};
  for (const Links &links : orders)
    for (bool gamma : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (&links == &orders[0] ? "first order" : "second order")
                                        << (gamma ? " gamma" : ""));
      TestContext context(0, 0.9);
      TestModel jc(4, gamma ? kGammaRates : std::vector<double>{});
      context.addModel(jc.get());
      TestPatternData records(7, 4, {12}, {jc.get()});
      PatternData *d = records.get();
      context.bind(d);
  context.bind(d);
      TreePtr tree;
      ASSERT_NO_FATAL_FAILURE(prepareSevenTaxa(*context, d, links, lengths, tree));
      for (TreeNode *x = getNextOptimizationNode(tree->root); x; x = getNextOptimizationNode(x)) {
        SCOPED_TRACE(x->number);
        updateClvsTowardNode(x, d);
        EXPECT_NEAR(jcNegLnLAt(x, d), gamma ? 69.578459794278118 : 66.004723984233223, 1e-10);
        releaseClvsAfterBranch(d, x, true);
      }
      EXPECT_EQ(countHeldClvs(tree.get()), 0u);
    }
}

// ln of a vector's value in the row, its pattern's scaler undone.
double unscaledLn(const ConditionalLikelihoodVector *v, const double *row, uint32_t i, const PatternData *d,
                  uint32_t r) {
  return std::log(row[i]) + scalerOf(v, d->clv.rowPattern[r]);
}

// Every child's up vector at a polytomy below an internal node is the product, state by state,
// of what the parent's side and each of the other children contribute, whichever neighbours
// are tips, with or without rescaling, on a thread group, and with the children's
// contributions kept (as a branch-length pass keeps them) while each branch's length changes
// after its visit, as in the pass. The reference is that product taken here neighbour by
// neighbour (ln, each input's scaler undone), so a form of the vector that leaves a sibling
// out, counts one twice, misses the parent's side, drops a scaler or multiplies in a kept
// contribution of a length or down vector that has since changed fails.
TEST(ClvMultifurcation, UpVectorsOfAPolytomyAreTheProductsOfTheOtherNeighbours) {
  // A (slot 1) holds I1 (8): B (2) and the polytomy P (9) of C (3), I3 (10: D, E), F (6), G (7).
  const std::vector<std::pair<uint32_t, uint32_t>> links{{8, 1}, {2, 8}, {9, 8}, {3, 9}, {10, 9},
                                                         {4, 10}, {5, 10}, {6, 9}, {7, 9}};
  const std::vector<std::pair<uint32_t, double>> lengths{{8, 0.1}, {2, 0.2},  {9, 0.12}, {3, 0.15}, {10, 0.09},
                                                         {4, 0.05}, {5, 0.3}, {6, 0.07}, {7, 0.11}};
  struct Case {
    bool gamma;
    double threshold;
    uint32_t threads;
    bool kept;
  };
  for (const Case &c : {Case{false, 0.0, 1, false}, Case{false, 0.0, 1, true}, Case{true, 0.9, 1, false},
                        Case{true, 0.9, 1, true}, Case{true, 0.9, 3, true}, Case{false, 1e-20, 2, true}}) {
    SCOPED_TRACE(::testing::Message() << "gamma " << c.gamma << " threshold " << c.threshold << " threads "
                                      << c.threads << " kept " << c.kept);
    TestContext context(0, c.threshold);
    TestModel jc(4, c.gamma ? kGammaRates : std::vector<double>{});
    context.addModel(jc.get());
    TestPatternData records(7, 4, {12}, {jc.get()});
    PatternData *d = records.get();
    context.bind(d);
    TestThreadGroup group(context.get(), c.threads);
    d->work.segmentCount = c.threads;
    TreePtr tree;
    ASSERT_NO_FATAL_FAILURE(prepareSevenTaxa(*context, d, links, lengths, tree));
    std::optional<ChildProductScope> scope;
    if (c.kept) scope.emplace(d);
    TreeNode *polytomy = &tree->nodes[9];
    int checked = 0;
    for (TreeNode *x = getNextOptimizationNode(tree->root); x; x = getNextOptimizationNode(x)) {
      SCOPED_TRACE(x->number);
      updateClvsTowardNode(x, d);
      if (x->parent == polytomy) {
        checked++;
        const ConditionalLikelihoodVector *up = getUpVector(x);
        ASSERT_NE(up, nullptr);
        // The neighbours the up vector looks through: the polytomy's parent side and the siblings.
        std::vector<TreeNode *> others{polytomy->parent};
        for (TreeNode *q = polytomy->firstChild; q; q = q->nextSibling)
          if (q != x) others.push_back(q);
        for (uint32_t r = 0; r < d->clv.rowCount; r++) {
          const uint32_t p = d->clv.rowPattern[r];
          double expected[4] = {0, 0, 0, 0};
          for (TreeNode *q : others) {
            double y[4];
            contribution(x, q, kClvUp, d, r, y);
            const ConditionalLikelihoodVector *source = isClvTip(q) ? nullptr : neighbourClv(q, x, kClvUp);
            const double g = source ? scalerOf(source, p) : 0.0;
            for (int i = 0; i < 4; i++) expected[i] += std::log(y[i]) + g;
          }
          const double *row = ownClvRow(x, kClvUp, r);
          for (uint32_t i = 0; i < 4; i++)
            EXPECT_NEAR(unscaledLn(up, row, i, d, r), expected[i], 1e-12) << "row " << r << " state " << i;
        }
      }
      // As a pass leaves the branch: a new length, and the vectors that look through it go.
      x->length *= 1.25;
      releaseVectorsThroughBranch(d, x);
    }
    EXPECT_EQ(checked, 4);
  }
}

// ---- Scheduling -----------------------------------------------------------------------------

// A pair kernel that only records which vector it was asked to build.
std::vector<std::pair<int, int>> *recordedCalls = nullptr;
bool recordingKernel(TreeNode *node, TreeNode *, TreeNode *, int direction, PatternData *, int) {
  recordedCalls->push_back({node->number, direction});
  return false;
}
bool recordingMultiply(TreeNode *node, TreeNode *, int direction, PatternData *, int) {
  recordedCalls->push_back({node->number, direction + 10});
  return false;
}

class ClvScheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(allocateEngineStorage(*context, records.get(), five.tree.get(), false, false), 0);
    KernelTable &k = records.get()->kernels;
    installJcKernels(records.get());
    k.pairKernelInternalInternal = k.pairKernelTipInternal = k.pairKernelTipTip = recordingKernel;
    k.multiplyChildIntoClv = recordingMultiply;
    recordedCalls = &calls;
  }
  void TearDown() override { recordedCalls = nullptr; }
  int number(uint32_t slot) { return five.tree->nodes[slot].number; }

  TestContext context{0};
  TestModel jc{4, {}};
  TestPatternData records{5, 4, {3}, {jc.get()}};
  FiveTaxonTree five{false};
  std::vector<std::pair<int, int>> calls;
};

TEST_F(ClvScheduling, DownVectorsBelowTheNodeComeLowestFirst) {
  updateClvsTowardNode(five.node(6), records.get());
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{number(8), 0}, {number(7), 0}, {number(6), 0}}));
  // Nothing is missing any more.
  calls.clear();
  updateClvsTowardNode(five.node(6), records.get());
  EXPECT_TRUE(calls.empty());
}

TEST_F(ClvScheduling, UpVectorsFollowThePathDownFromTheTop) {
  updateClvsTowardNode(five.node(6), records.get());
  calls.clear();
  // Tip D (slot 4) under I3 (8) under I2 (7) under I1 (6), the root holder's child.
  updateClvsTowardNode(five.node(4), records.get());
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{number(7), 1}, {number(8), 1}, {number(4), 1}}));
  EXPECT_NE(getUpVector(five.node(4)), nullptr);
  EXPECT_EQ(getDownVector(five.node(4)), nullptr);
}

TEST_F(ClvScheduling, SiblingSubtreesAreFilledBeforeTheUpVector) {
  // From nothing: tip B's branch needs I2's subtree (I3, then I2) and then B's up vector.
  updateClvsTowardNode(five.node(2), records.get());
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{number(8), 0}, {number(7), 0}, {number(2), 1}}));
}

TEST_F(ClvScheduling, TheRootHoldersChildNeedsNoUpVector) {
  updateClvsTowardNode(five.node(6), records.get());
  EXPECT_EQ(getUpVector(five.node(6)), nullptr);
  EXPECT_NE(getDownVector(five.node(6)), nullptr);
}

TEST(ClvSchedulingStar, MultifurcationsMultiplyTheFurtherNeighboursIn) {
  TestContext context(0);
  TestModel jc(4, {});
  TestPatternData records(5, 4, {3}, {jc.get()});
  FiveTaxonTree five(true);
  ASSERT_EQ(allocateEngineStorage(*context, records.get(), five.tree.get(), false, false), 0);
  installJcKernels(records.get());
  std::vector<std::pair<int, int>> calls;
  recordedCalls = &calls;
  KernelTable &k = records.get()->kernels;
  k.pairKernelInternalInternal = k.pairKernelTipInternal = k.pairKernelTipTip = recordingKernel;
  k.multiplyChildIntoClv = recordingMultiply;
  const int centre = five.node(6)->number;
  updateClvsTowardNode(five.node(6), records.get());
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{centre, 0}, {centre, 10}, {centre, 10}}));
  calls.clear();
  // Tip C's up vector: a pair (B and the root holder A), then D and E multiplied in.
  updateClvsTowardNode(five.node(3), records.get());
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{five.node(3)->number, 1}, {five.node(3)->number, 11},
                                                     {five.node(3)->number, 11}}));
  recordedCalls = nullptr;
}

// Three taxa hang from A (slot 1): the root holder's terminal branch needs only the inner
// node's down vector; B's branch needs B's up vector, from C and A's tip codes alone.
// Reference: phangorn 2.x, pml(read.tree(text = "(A:0.1,B:0.2,C:0.15);"), phyDat(A-C above)).
TEST(ClvSchedulingThreeTaxa, OnlyTheVectorsTheBranchNeeds) {
  TestContext context(0);
  TestModel jc(4, {});
  context.addModel(jc.get());
  TestPatternData records(3, 4, {12}, {jc.get()});
  PatternData *d = records.get();
  context.bind(d);
  TreePtr tree = makeTree(3);
  linkTree(tree.get(), 3, 1, {{4, 1}, {2, 4}, {3, 4}});
  tree->nodes[4].length = 0.1;
  tree->nodes[2].length = 0.2;
  tree->nodes[3].length = 0.15;
  ASSERT_EQ(allocateEngineStorage(*context, d, tree.get(), false, false), 0);
  fillTipRows(d, 3);
  installJcKernels(d);
  TreeNode *inner = &tree->nodes[4], *b = &tree->nodes[2];
  updateClvsTowardNode(inner, d);
  EXPECT_EQ(countHeldClvs(tree.get()), 1u);
  EXPECT_NEAR(jcNegLnLAt(inner, d), 35.809139144025494, 1e-10);
  releaseClvsAfterBranch(d, inner, true);
  EXPECT_EQ(countHeldClvs(tree.get()), 0u);
  updateClvsTowardNode(b, d);
  EXPECT_EQ(countHeldClvs(tree.get()), 1u);
  ASSERT_NE(getUpVector(b), nullptr);
  EXPECT_NEAR(jcNegLnLAt(b, d), 35.809139144025494, 1e-10);
}

TEST(ClvSchedulingLimits, ChainOfAnIncompleteSubtree) {
  FiveTaxonTree five(false);
  EXPECT_EQ(collectMissingDownVectors(five.node(2)), nullptr);  // a tip
  TreeNode *chain = collectMissingDownVectors(five.node(6));
  std::vector<TreeNode *> order;
  for (TreeNode *p = chain; p; p = getClvChainLink(p)) order.push_back(p);
  EXPECT_EQ(order, (std::vector<TreeNode *>{five.node(8), five.node(7), five.node(6)}));
}

// ---- Accessors ------------------------------------------------------------------------------

TEST(ClvAccessors, BranchesAndVectorsBetweenNeighbours) {
  FiveTaxonTree five(false);
  TreeNode *i1 = five.node(6), *i2 = five.node(7), *b = five.node(2), *c = five.node(3), *a = five.node(1);
  // Down: a child's own branch; the parent side through the node's own branch.
  EXPECT_EQ(branchNodeBetween(i2, c, kClvDown), c);
  EXPECT_EQ(branchNodeBetween(i2, i1, kClvDown), i2);
  // Up (at the parent end): a sibling's branch; the grandparent through the parent's branch.
  EXPECT_EQ(branchNodeBetween(c, five.node(8), kClvUp), five.node(8));
  EXPECT_EQ(branchNodeBetween(c, i1, kClvUp), i2);
  EXPECT_EQ(branchNodeBetween(b, a, kClvUp), i1);  // the root holder's terminal branch
  EXPECT_EQ(rootPartnerAndVector(i1).partner, a);
  EXPECT_EQ(rootPartnerAndVector(b).partner, b);
  EXPECT_TRUE(isClvTip(a));
  EXPECT_FALSE(isClvTip(i1));
}

} // namespace
