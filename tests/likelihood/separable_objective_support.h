// A hand-built vector engine whose -lnL is a sum of one term per branch with a known optimum,
// c t - k ln(t + e), for the tests of the branch-length optimiser and the tree scorer: the real
// vector scheduling and release rules run, the edge kernels give each branch's derivatives.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "likelihood/branch_length_optimisation.h"
#include "likelihood/clv_test_support.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/services.h"
#include "likelihood/tree_likelihood.h"

namespace testing_support {

// -lnL = sum over branches of c t - k ln(t + e): each branch's optimum is k / c - e, the
// second derivative there (k / (t + e)^2) gives the standard error (t + e) / sqrt(k).
constexpr double kSeparableOffset = 0.01;
struct SeparableObjective {
  Tree *tree = nullptr;
  std::vector<double> c, k;
  int derivativeCalls = 0;
  double term(const TreeNode *x) const {
    uint32_t i = slotOf(tree, x);
    return c[i] * x->length - k[i] * std::log(x->length + kSeparableOffset);
  }
  double optimum(uint32_t slot) const { return k[slot] / c[slot] - kSeparableOffset; }
};
inline SeparableObjective *separableObjective = nullptr;

inline double separableLnL(TreeNode *, PatternData *) {
  double sum = 0.0;
  for (TreeNode *x = getFirstOptimizationNode(separableObjective->tree); x; x = getNextOptimizationNode(x))
    sum += separableObjective->term(x);
  return sum;
}
// The edge kernels (through which the derivative runners sum) give the branch's derivatives.
inline void separableEdge(LikelihoodSums *out, TreeNode *x, PatternData *, int, int mode) {
  separableObjective->derivativeCalls++;
  uint32_t i = slotOf(separableObjective->tree, x);
  double t = x->length + kSeparableOffset;
  *out = LikelihoodSums{mode & kSumLnL ? separableLnL(x, nullptr) : 0.0, separableObjective->c[i] - separableObjective->k[i] / t,
                        mode & kSumSecond ? separableObjective->k[i] / (t * t) : 0.0};
}
inline bool noVectorWork(TreeNode *, TreeNode *, TreeNode *, int, PatternData *, int) { return false; }
inline bool noMultiply(TreeNode *, TreeNode *, int, PatternData *, int) { return false; }

class SeparableOptimisationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LikelihoodContext *c = context_.get();
    c->passLimit = 20;
    c->branchLengthTolerance = 1e-10;
    c->minimumBranchLength = 1e-8;
    c->maximumBranchLength = 10.0;
    c->lineSearchTolerance = 1.4901161193847656e-08;
    c->lineSearchAbsTolerance = 1e-10;
    context_.addModel(jc_.get());
    // (A,B,(C,(D,E))) hung from A (slots 1-5; internal nodes 6, 7, 8).
    linkTree(tree_.get(), 5, 1, {{6, 1}, {2, 6}, {7, 6}, {3, 7}, {8, 7}, {4, 8}, {5, 8}});
    for (uint32_t s = 2; s <= 8; s++) tree_->nodes[s].length = 0.1;
    context_.bind(records_.get());
    ASSERT_EQ(allocateEngineStorage(*context_, records_.get(), tree_.get(), false, false), 0);
    KernelTable &k = records_.get()->kernels;
    k.updateNodeClv = updateNodeClv;
    k.multiplyChildIntoClv = noMultiply;
    k.pairKernelInternalInternal = k.pairKernelTipInternal = k.pairKernelTipTip = noVectorWork;
    k.likelihoodAtNode = separableLnL;
    k.edgeKernel = k.rootEdgeKernel = separableEdge;
    k.runPairKernel = runPairKernelSequential;
    objective_.tree = tree_.get();
    objective_.c.assign(tree_->slotCount, 100.0);
    objective_.k.assign(tree_->slotCount, 0.0);
    const double optima[] = {0, 0, 0.05, 0.2, 0.01, 0.3, 0.02, 0.15, 0.08};  // by slot
    for (uint32_t s = 2; s <= 8; s++) objective_.k[s] = (optima[s] + kSeparableOffset) * 100.0;
    separableObjective = &objective_;
    savedRecord_ = setCurrentPatternData(records_.get());
    orderTreeForLikelihood(tree_.get());
  }
  void TearDown() override {
    separableObjective = nullptr;
    setCurrentPatternData(savedRecord_);
  }
  double lnLAtOptimum(int32_t fixedSlot = -1) {
    double sum = 0.0;
    for (uint32_t s = 2; s <= 8; s++) {
      double t = static_cast<int32_t>(s) == fixedSlot ? 0.0 : objective_.optimum(s);
      sum += objective_.c[s] * t - objective_.k[s] * std::log(t + kSeparableOffset);
    }
    return sum;
  }

  TestContext context_{0, 0.0};
  TestModel jc_{4, {}};
  TestPatternData records_{5, 4, {3}, {jc_.get()}};
  TreePtr tree_ = makeTree(5);
  SeparableObjective objective_;
  PatternData *savedRecord_ = nullptr;
};

// Tip insertion: the objective sums over every branch attached below the root holder.
inline double attachedLnL(TreeNode *, PatternData *) {
  double sum = 0.0;
  TreeNode *top = separableObjective->tree->root->firstChild;
  for (TreeNode *x = top; x; x = nextInSubtree(x, top)) sum += separableObjective->term(x);
  return sum;
}

} // namespace testing_support
