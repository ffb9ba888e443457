// The table of SVD scores printed while quartets are scored (the showScores and showSV
// options): one row per split of every quartet, with its score, weight and singular values.
#pragma once

#include <cstdint>

#include "species/svd_quartet_scores.h"

void printSvdScoreHeader(const SvdScoreSettings &settings, uint32_t ntax, uint64_t count);
// The three rows of one quartet (taxa sorted ascending, active indices).
void printSvdScoreRows(const SvdScoreSettings &settings, uint64_t position, const uint32_t taxa[4],
                       const QuartetVerdict &verdict, uint32_t ntax, uint64_t count);
