// The status lines of the tree searches: the column header a run shows, one line of its
// counts, and the label of the replicate being searched in a replicated analysis.
#pragma once

#include <cstdint>
#include <string>

#include "core/print_hooks.h"
#include "core/timers.h"

struct ConstraintDefinition;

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

// The timer of a search's status lines, every `dStatus` seconds; null when they are off. An
// interval too long to count in milliseconds is capped (it would never come anyway).
IntervalTimer *createSearchStatusTimer(IntervalTimerHandler handler);

// The header of the columns: with random-addition replicates, with a replicate kind.
void printSearchStatusHeader(bool randomReps, bool replicated);
// One line under that header.
void printSearchStatusLine(const SearchStatusLine &line);
// A count of rearrangements as the status line and the summary print it.
std::string rearrangementText(double count);
// What one status line of branch-and-bound or the exhaustive search shows.
struct BranchAndBoundStatusLine {
  int64_t startWall = 0;
  const char *replicate = nullptr;  // a resampling run's replicate label, else null
  bool exhaustive = false;
  double progress = 0;        // of the 945 shares of the whole search
  uint64_t evaluated = 0;     // trees evaluated (exhaustive)
  bool replicateEnd = false;  // a replicate ended and handed its trees over
  uint32_t saved = 0;
  double best = 1e37;
  double upperBound = 1e37;   // branch-and-bound
};
// The header of those lines: exhaustive, or branch-and-bound with the replicate column.
void printBranchAndBoundStatusHeader(bool exhaustive, bool replicated);
void printBranchAndBoundStatusLine(const BranchAndBoundStatusLine &line);

// The label of replicate counter (from 0, clipped to total - 1): its number from 1, or with
// sub-replicates (multiplier above 1) the replicate's number and the sub-replicate's letter.
std::string formatReplicateLabel(uint32_t counter, uint32_t total, uint32_t multiplier);

// What the settings block of a heuristic search shows beyond the hsearch options themselves:
// where the starting trees come from, the run's choices and, in a replicated analysis, the
// kind of replicate each search serves.
struct HeuristicSettingsView {
  int startKind = 0;  // 0 stepwise addition, 1 a distance tree, 2 every tree in memory, 3 a range of them
  bool upgma = false;           // the distance tree is clustered by UPGMA (else neighbour-joining)
  bool fastStepwise = false;    // one unswapped random-addition tree per replicate
  int held = 1;                 // trees held at each step of stepwise addition
  bool fastLikelihoodHeld = false;  // fast likelihood addition was chosen but holding turns it off
  uint32_t firstStart = 0, lastStart = 0, treesInMemory = 0;
  uint32_t scatteredStarts = 0;  // the starting trees the tree filter shows, when not a range
  bool randomReps = false;      // random-addition-sequence replicates
  uint32_t addSeqReps = 1;
  std::string seed;             // their starting seed
  std::string reference;        // simple addition: the reference taxon, or ancestor "name"
  uint32_t nchuck = 0, nbest = 0;  // as applied (0 off)
  uint32_t retained = 0;        // trees kept from before the search
  const char *replicateKind = nullptr;  // "bootstrap", ... in a replicated analysis, else null
  int collapseRule = 0;         // 0 none, 1 maximum, 2 minimum length zero, 3 equal MPR-sets
  bool mulTreesForced = false;
  double keep = 0;              // the keep score in effect, 0 none
  const ConstraintDefinition *constraint = nullptr;  // enforced, or null
  bool constraintLine = true;   // off in a permutation test of constraint trees (its heading names them)
  const char *ancestor = nullptr;  // an included ancestor's name, else null
  bool rooted = false;
};
// The lines of the heuristic settings from the starting trees to the rootedness of the
// trees, at the current indent, through print (the print hook, or the settings-summary writer
// when the lines are also to reach a tree file).
void printHeuristicSettings(const HeuristicSettingsView &view, PrintFunction print);
