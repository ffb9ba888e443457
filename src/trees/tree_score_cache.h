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
