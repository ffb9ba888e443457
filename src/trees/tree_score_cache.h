// The remembered score of the last tree that was evaluated for output, so that several
// outputs of the same stored tree share one evaluation; forgotten by whatever could change a
// tree's score.
#pragma once

#include <cstdint>

void invalidateCachedTreeScore();
void setCachedTreeScore(int32_t treeNumber, double score);
int32_t getCachedTreeNumber();
double getCachedTreeScore();
// True when the pair belongs to that tree number and holds a valid score.
bool hasCachedTreeScore(int32_t treeNumber);

// Keeps the remembered pair across the making of a private tree (a copy to draw on): making
// or resetting a tree forgets the pair, though the tree it belongs to is unchanged.
class CachedTreeScoreKeeper {
 public:
  CachedTreeScoreKeeper() : number_(getCachedTreeNumber()), score_(getCachedTreeScore()) {}
  ~CachedTreeScoreKeeper() { setCachedTreeScore(number_, score_); }
  CachedTreeScoreKeeper(const CachedTreeScoreKeeper &) = delete;
  CachedTreeScoreKeeper &operator=(const CachedTreeScoreKeeper &) = delete;

 private:
  int32_t number_;
  double score_;
};
