// The status lines of the tree searches: the column header a run shows, one line of its
// counts, and the label of the replicate being searched in a replicated analysis.
#pragma once

#include <cstdint>
#include <string>

// What one status line shows.
struct SearchStatusLine {
  int64_t startWall = 0;          // when the run started (wall seconds)
  const char *replicate = nullptr;  // the replicate's label in a replicated analysis, else null
  bool randomReps = false;        // random-addition replicates: their column and the overall best
  uint32_t addSeqRep = 0;         // the addition-sequence replicate, from 1
  uint32_t taxaPlaced = 0;        // during stepwise addition, else 0
  uint32_t taxaShown = 0;         // after it: the taxa, on the replicate's first line; 0 shows "-"
  double rearrangements = 0;
  uint32_t saved = 0;
  int64_t toSwap = -1;            // -1 shows "-" (no swapping)
  double repBest = 1e37, overallBest = 1e37;
};

// The header of the columns: with random-addition replicates, with a replicate kind.
void printSearchStatusHeader(bool randomReps, bool replicated);
// One line under that header.
void printSearchStatusLine(const SearchStatusLine &line);
// A count of rearrangements as the status line and the summary print it.
std::string rearrangementText(double count);
// The label of replicate counter (from 0, clipped to total - 1): its number from 1, or with
// sub-replicates (multiplier above 1) the replicate's number and the sub-replicate's letter.
std::string formatReplicateLabel(uint32_t counter, uint32_t total, uint32_t multiplier);
