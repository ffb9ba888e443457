// The trees layer's own answers to what it asks of the criterion, which hold until the search
// layer installs its criterion: trees are not scored, numbers print plainly, and no
// constraint is known.
#include "trees/tree_criterion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "trees/tree_buffer.h"
#include "trees/tree_filter.h"
#include "trees/trees_in_memory.h"

namespace {
// A score at or above this value is the missing score.
constexpr double kMissingScore = 1e37;

TreeCriterion *installed = nullptr;

TreeCriterion &ownCriterion() {
  static TreeCriterion criterion;
  return criterion;
}

std::string plainNumber(int width, int decimals, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%*.*f", width, decimals < 0 ? 5 : decimals, value);
  const char *p = text;
  while (*p == ' ') p++;
  return p;
}
} // namespace

uint32_t TreeCriterion::treeCount(const DataSet *dataSet) const { return getTreeCount(dataSet); }
bool TreeCriterion::treeFilterActive() const { return isTreeFilterActive(); }
void TreeCriterion::clearTrees() { resetTrees(0, 0); }
int TreeCriterion::pruneTrees(DataSet *dataSet, const Set *deleted, bool condense) {
  return pruneTreesInMemory(dataSet, deleted, condense);
}

bool TreeCriterion::isValidScore(double score) const { return score > -kMissingScore && score < kMissingScore; }

std::string TreeCriterion::formatLength(int, int width, int decimals, double value) const {
  return plainNumber(width, decimals, value);
}
std::string TreeCriterion::formatValue(int maxWidth, int decimals, double value) const {
  return plainNumber(maxWidth, decimals, value);
}

// Scores read back from files with their printed digits tie as they should.
int TreeCriterion::compareScores(double a, double b) const {
  double tolerance = 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

std::string TreeCriterion::formatScore(double score) const {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", score);
  return text;
}

TreeCriterion &treeCriterion() { return installed ? *installed : ownCriterion(); }

void setTreeCriterion(TreeCriterion *criterion) {
  installed = criterion;
  setAnalysisServices(&treeCriterion());
}
