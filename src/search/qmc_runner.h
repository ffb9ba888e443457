// The QMC quartet program as the quartet-assembly search uses it: the stored quartets are
// written to a file, QMC assembles a tree from them, and that tree is read into the caller's
// tree (the trees in memory are not touched).
#pragma once

#include <cstdint>
#include <string>

struct DataSet;
struct Tree;

// The quartets to hand to QMC, over the active taxa 0..taxonCount-1. weight gives the stored
// weight of the resolution ab|cd (0 when the quartet is not stored); the caller's store is
// reached through context.
struct QmcQuartets {
  uint32_t taxonCount = 0;
  bool weighted = false;  // each quartet is written with its weight
  double (*weight)(const void *context, uint32_t a, uint32_t b, uint32_t c, uint32_t d) = nullptr;
  const void *context = nullptr;
};

// How QMC is run: the command that starts it (the search's qmcExec setting) and whether its
// output is echoed (qmcOutput).
struct QmcSettings {
  const char *command = "qmc";
  bool showOutput = true;
};

// The quartet file: for every four taxa i > j > k > l (i outermost), one line for each of the
// resolutions l,k|j,i, l,j|k,i and l,i|k,j whose weight is not 0, taxa numbered from 1, with
// the weight (appendQuartetFileWeight) when weighted.
std::string qmcQuartetText(const QmcQuartets &quartets);

// ":" and a stored (single-precision) weight as quartet files write it: "%.10f", with more
// decimals where ten would not read back as the same weight (below 5e-11 they would read as 0).
void appendQuartetFileWeight(std::string &text, float weight);

// Writes the quartets in a temporary directory, runs QMC there and reads the tree it writes
// into tree (unrooted). The directory is removed afterwards. 0, 1 after a reported error, 2
// when interrupted.
int runQmcProgram(const QmcQuartets &quartets, const QmcSettings &settings, DataSet *dataSet, Tree *tree);
