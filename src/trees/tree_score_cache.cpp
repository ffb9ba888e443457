// The cached tree score: one program-wide pair of tree number and score.
#include "trees/tree_score_cache.h"

namespace {
// A score at or above this value is the missing score.
constexpr double kMissingScore = 1e37;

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

// Until the criterion layer rules on scores, any score below the missing score is valid.
bool hasCachedTreeScore(int32_t treeNumber) {
  return treeNumber > 0 && cachedTreeNumber == treeNumber && cachedScore < kMissingScore;
}
