// Tallies and the results file of a simulation loop: the tally command's scores of the trees
// in memory against the true tree (share of correct trees, share of true groups found, the
// branch-score distance, CPU time), the tab-separated results file, the accuracy table and the
// summary of gene-tree discordance.
#pragma once

#include <cstdint>

#include "species/simulation_state.h"

// Opens the results file and writes its header start (title and the configuration columns).
// 0, or 1 after an error.
int openResultsFile(SimulationState &state);
// Adds a tally's columns to the header (called by the loop scan for every tally defined).
void addTallyToHeader(SimulationState &state, const char *name);
// Ends the header line.
void finishResultsHeader(SimulationState &state);
// The start of a replicate's line (AllReps) and its end, written when the replicate is whole.
void startReplicateLine(SimulationState &state);
int endReplicateLine(SimulationState &state);
// The configuration's means line; the tally sums move into the table.
int writeConfigurationMeans(SimulationState &state);
void flushResultsFileIfDue(SimulationState &state, bool force);
// The accuracy table (when printTable and tallies exist), then the results file closed, put in
// place and reported. Returns the close status (1 after a failed write, the file dropped).
int finishSimulationResults(SimulationState &state, bool printTable);
// A loop that did not end well: its results file is dropped (the named file as it was before
// the loop) and the console told so. Nothing happens without an open file.
void discardSimulationResults(SimulationState &state);
// A loop that stopped: its results file is put in place and reported when it holds whole
// replicate lines (and no write failed), else dropped as above. The close status.
int endSimulationResultsAfterFailure(SimulationState &state);
void printDiscordanceSummary(const SimulationState &state);

// Scores one inferred tree against the true tree: the share of the true tree's groups it has,
// and that share again as "correct" when it has no group the true tree lacks (a fully correct
// tree scores 1, a partly resolved tree of true groups its share). Rooted comparisons use
// clusters, unrooted ones splits.
struct TreeScore {
  double proportion;
  double correct;
};
TreeScore scoreInferredTree(const SimTree &truth, const SimTree &inferred, bool rooted, uint32_t taxonCount);
// Kuhner-Felsenstein branch-score distance between two trees (unrooted splits, terminal
// branches included) on the taxa they share: a tree with more taxa is read as pruned to them.
double branchScoreDistanceOf(const SimTree &a, const SimTree &b);
// "hh:mm:ss.ss" of CPU ticks.
std::string formatCpuTicks(int64_t ticks);
