// Whole-tree lengths of user trees on every instruction-set path the processor has, checked
// against the scalar reference, and the test data files: helpers of the tree-length tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/newick_postorder.h"
#include "parsimony/tree_length.h"
#include "support/parsimony_fixture.h"

namespace testing_support {

// The tree descriptions of a file, one per line.
inline std::vector<std::string> readTrees(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '(') out.push_back(line);
  return out;
}

// A user tree over the active taxa.
inline PostorderTree userTree(const std::string &text) {
  PostorderTree t = NewickPostorder(text, activeTaxonNumbers()).read();
  EXPECT_TRUE(t.ok) << text.substr(0, 60);
  t.bind();
  return t;
}

// Prepares the data and returns the scalar lengths; every other path must agree.
inline std::vector<double> lengthsOnEveryPath(const std::vector<std::string> &trees, double bound = 1e37) {
  EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
  std::vector<double> out;
  for (const std::string &text : trees) {
    PostorderTree t = userTree(text);
    double reference = computeFitchTreeLengthWith(getActiveDataSet(), t.tree, bound, getFitchKernels(FitchIsa::Scalar));
    for (int i = 1; i < static_cast<int>(FitchIsa::Count); i++) {
      if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
      EXPECT_EQ(computeFitchTreeLengthWith(getActiveDataSet(), t.tree, bound, getFitchKernels(static_cast<FitchIsa>(i))),
                reference)
          << fitchIsaName(static_cast<FitchIsa>(i));
    }
    out.push_back(reference);
  }
  return out;
}

} // namespace testing_support
