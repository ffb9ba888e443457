// A criterion installed for the life of the object: tests of the layers below the search
// layer put a stand-in for it (a TreeCriterion answering only what the test needs) in force,
// and the criterion in force before comes back afterwards.
#pragma once

#include "trees/tree_criterion.h"

namespace testing_support {

class InstalledCriterion {
 public:
  explicit InstalledCriterion(TreeCriterion &criterion) : previous_(&treeCriterion()) { setTreeCriterion(&criterion); }
  ~InstalledCriterion() { setTreeCriterion(previous_); }
  InstalledCriterion(const InstalledCriterion &) = delete;
  InstalledCriterion &operator=(const InstalledCriterion &) = delete;

 private:
  TreeCriterion *previous_;
};

} // namespace testing_support
