// Hand-built engine records for the vector, rescaling and kernel-selection tests: a likelihood
// context with chosen flags, models with given rate categories in effect, a pattern-data
// record of given subsets and patterns, and trees linked by hand with their likelihood order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "../trees/trees_test_support.h"
#include "core/memory.h"
#include "core/thread_group.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"

namespace testing_support {

// A model of n states with the given rate categories (equal probabilities; none: no rate
// distribution at all).
class TestModel {
 public:
  TestModel(uint32_t n, std::vector<double> rates, bool siteSpecific = false) : rates_(std::move(rates)) {
    model_.stateCount = n;
    model_.params.stateCount = n;
    model_.rateScaler = 1.0;
    if (!rates_.empty()) {
      probs_.assign(rates_.size(), 1.0 / static_cast<double>(rates_.size()));
      dist_.rates = rates_.data();
      dist_.probs = probs_.data();
      dist_.valueCount = static_cast<uint32_t>(rates_.size());
      dist_.categoryCount = siteSpecific ? 1 : static_cast<uint32_t>(rates_.size());
      dist_.flags = siteSpecific ? uint32_t{kRateSiteSpecific} : (rates_.size() > 1 ? uint32_t{kRateGamma} : 0u);
      model_.rateDist = &dist_;
    }
  }
  Model *get() { return &model_; }

 private:
  Model model_{};
  RateDistribution dist_{};
  std::vector<double> rates_, probs_;
};

// A likelihood context for one test, with the given flag bits; the models given are put in
// effect in order.
class TestContext {
 public:
  explicit TestContext(uint32_t flags, double threshold = 1e-20) {
    context_ = createLikelihoodContext();
    if (threshold > 0) flags |= kLikeRescaling;
    setLikelihoodFlag(context_, flags, true);
    // After the flags: under single precision the engine reads a 32-bit threshold.
    setRescalingThreshold(*context_, threshold);
  }
  ~TestContext() {
    clearModelsInEffect(context_);
    context_->patternData = nullptr;  // the test's record may be gone already
    destroyLikelihoodContext(context_);
  }
  // Links the model at the end of the context's list of models in effect.
  void addModel(Model *model) {
    model->nextInEffect = nullptr;
    Model **link = &context_->firstModelInEffect;
    while (*link) link = &(*link)->nextInEffect;
    *link = model;
    context_->modelCount++;
  }
  LikelihoodContext *get() { return context_; }
  LikelihoodContext &operator*() { return *context_; }
  // The record the context's analysis runs on: its kernels follow the context's switches.
  void bind(PatternData *data) {
    context_->patternData = data;
    bindKernelSwitches(*context_);
  }

 private:
  LikelihoodContext *context_;
};

// A pattern-data record of ntax taxa and n states whose engine patterns fall into subsets of
// the given sizes, subset s under models[s]. Storage is released with it.
class TestPatternData {
 public:
  TestPatternData(uint32_t ntax, uint32_t n, const std::vector<uint32_t> &subsetSizes, std::vector<Model *> models)
      : models_(std::move(models)) {
    set_.taxonCount = ntax;
    set_.stateCount = n;
    set_.codeCount = n + 1;
    for (uint32_t s = 0; s < subsetSizes.size(); s++)
      for (uint32_t i = 0; i < subsetSizes[s]; i++) subsetOfPattern_.push_back(s);
    weights_.assign(subsetOfPattern_.size(), 1.0);
    data_.patternSet = &set_;
    data_.patternCount = static_cast<uint32_t>(subsetOfPattern_.size());
    data_.subsetCount = static_cast<uint32_t>(subsetSizes.size());
    data_.patternSubset = subsetOfPattern_.data();
    data_.subsetModels = models_.data();
    data_.patternWeights = weights_.data();
    data_.stateCount = n;
    data_.kind = 1;
    data_.work.segmentCount = 1;
    data_.kernels.conditioningDivisor = 1.0;
  }
  ~TestPatternData() { releaseEngineStorage(&data_); }
  PatternData *get() { return &data_; }
  std::vector<double> &weights() { return weights_; }

 private:
  PatternSet set_{};
  PatternData data_{};
  std::vector<uint32_t> subsetOfPattern_;
  std::vector<double> weights_;
  std::vector<Model *> models_;
};

// Gives every node the tree's child order as its likelihood order and links the
// optimisation order in preorder from the root holder's child.
inline void linkLikelihoodOrder(Tree *tree) {
  std::vector<TreeNode *> preorder;
  std::vector<TreeNode *> stack{tree->root->firstChild};
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    preorder.push_back(p);
    std::vector<TreeNode *> children;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  for (uint32_t i = 0; i < tree->slotCount; i++) {
    TreeNode *p = &tree->nodes[i];
    setLikelihoodFirstChild(p, p->firstChild);
    setLikelihoodNextSibling(p, p->nextSibling);
    setNextOptimizationNode(p, nullptr);
  }
  setNextOptimizationNode(tree->root, preorder.front());
  for (size_t i = 0; i + 1 < preorder.size(); i++) setNextOptimizationNode(preorder[i], preorder[i + 1]);
}

// Every node's vector slots, for counting what a test left allocated.
inline uint32_t countHeldClvs(const Tree *tree) {
  uint32_t held = 0;
  for (uint32_t i = 0; i < tree->slotCount; i++)
    held += (getDownVector(&tree->nodes[i]) != nullptr) + (getUpVector(&tree->nodes[i]) != nullptr);
  return held;
}

// A thread group of the likelihood context for one test, with one slot per member (none
// for fewer than two threads).
class TestThreadGroup {
 public:
  TestThreadGroup(LikelihoodContext *context, uint32_t threads) : context_(context) {
    if (threads < 2) return;
    context->threadGroup = newThreadGroup(threads, nullptr, 0, context, sizeof(LikelihoodThreadSlot));
    context->threadCount = static_cast<int32_t>(threads);
    setLikelihoodFlag(context, kLikeMultithreaded, true);
    bindKernelSwitches(*context);
  }
  ~TestThreadGroup() {
    freeThreadGroup(context_->threadGroup);
    context_->threadGroup = nullptr;
    bindKernelSwitches(*context_);
  }

 private:
  LikelihoodContext *context_;
};

} // namespace testing_support
