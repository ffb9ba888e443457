// The cached tree score: one program-wide pair of tree number and score.
#include "trees/tree_score_cache.h"

namespace {
// A score at or above this value is the missing score.
constexpr double kMissingScore = 1e37;

int32_t cachedTreeNumber = 0;
double cachedScore = 0.0;

bool isRealScore(double score) { return score > -kMissingScore && score < kMissingScore; }
bool (*scoreIsValid)(double) = isRealScore;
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

void setCachedScoreValidity(bool (*isValid)(double score)) { scoreIsValid = isValid ? isValid : isRealScore; }

// Stored trees are numbered from 1: the forgotten pair (0, 0) belongs to none.
bool hasCachedTreeScore(int32_t treeNumber) {
  return treeNumber > 0 && cachedTreeNumber == treeNumber && scoreIsValid(cachedScore);
}
