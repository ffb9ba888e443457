// The cached tree score: one program-wide pair of tree number and score.
#include "trees/tree_score_cache.h"

#include "trees/tree_criterion.h"

namespace {
int32_t cachedTreeNumber = 0;
double cachedScore = 0.0;
} // namespace

void invalidateCachedTreeScore() {
  cachedTreeNumber = 0;
  cachedScore = 0.0;
}

void setCachedTreeScore(int32_t treeNumber, double score) {
  cachedTreeNumber = treeNumber;
  cachedScore = score;
}

int32_t getCachedTreeNumber() { return cachedTreeNumber; }
double getCachedTreeScore() { return cachedScore; }

// Stored trees are numbered from 1: the forgotten pair (0, 0) belongs to none. The criterion
// tells a valid score (a Goloboff fit is negative).
bool hasCachedTreeScore(int32_t treeNumber) {
  return treeNumber > 0 && cachedTreeNumber == treeNumber && treeCriterion().isValidScore(cachedScore);
}
