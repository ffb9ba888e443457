// Trees read from Newick texts for the tests of tree comparisons: an active data set of the
// given taxa and the trees (with or without branch lengths), released together.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "trees/tree_description.h"
#include "trees_test_support.h"

namespace testing_support {

inline std::vector<std::string> numberedTaxa(uint32_t n) {
  std::vector<std::string> names;
  for (uint32_t i = 1; i <= n; i++) names.push_back("t" + std::to_string(i));
  return names;
}

class NewickTreesTest : public ::testing::Test {
 protected:
  ~NewickTreesTest() override {
    trees_.clear();
    data_.reset();
  }
  void useTaxa(const std::vector<std::string> &names) {
    // The data sets restore the active one before them when they go: the old one goes first,
    // or the new one would restore it after it was freed.
    trees_.clear();
    data_.reset();
    data_ = std::make_unique<TreesDataSet>(names);
    ntax_ = static_cast<uint32_t>(names.size());
  }
  // Reads the trees of the given Newick texts (rooted or unrooted, with their lengths).
  void read(const std::vector<std::string> &texts, bool rooted) {
    bool wasNoninteractive = setNoninteractive(true);
    trees_.clear();
    for (const std::string &text : texts) {
      TreeReader *reader = newTreeReader(data_->get(), nullptr, true, true, true);
      TreePtr tree = makeTree(ntax_);
      MemoryInput input(text);
      double weight = 0;
      ASSERT_EQ(parseTreeStatement(reader, tree.get(), rooted, rooted, !rooted, "t", &weight), 0) << text;
      freeTreeReader(reader);
      trees_.push_back(std::move(tree));
    }
    setNoninteractive(wasNoninteractive);
  }
  Tree *tree(size_t i) { return trees_[i].get(); }

  std::unique_ptr<TreesDataSet> data_;
  std::vector<TreePtr> trees_;
  uint32_t ntax_ = 0;
};

} // namespace testing_support
