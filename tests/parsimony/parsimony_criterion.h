// The answers the parsimony code gives the criterion in force, as the search layer passes them
// on under parsimony: the kept reconstruction the matrix display shows, and Lundberg rooting.
// Installed by the tests of those paths (the parsimony binary has no search layer).
#pragma once

#include "parsimony/lundberg_rooting.h"
#include "parsimony/state_reconstruction.h"
#include "support/installed_criterion.h"

namespace testing_support {

struct ParsimonyAnswers : TreeCriterion {
  const NodeStateSource *reconstructedStates(const DataSet *dataSet) const override {
    return getKeptNodeStates(dataSet);
  }
  bool rootsByAncestor() const override { return true; }
  int locateLundbergRoot(Tree *tree, DataSet *dataSet, bool reportTies) override {
    return ::locateLundbergRoot(tree, dataSet, reportTies);
  }
};

} // namespace testing_support
