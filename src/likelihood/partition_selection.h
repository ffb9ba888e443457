// Partition selection: the subsets of a character partition grouped into blocks, each with a
// model of its own and a rate scaler, on one tree whose branch lengths are first fitted under
// GTR+I+G to all the data and then held; schemes found greedily or by trying every grouping,
// and judged by one information criterion. autoPartition runs it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "likelihood/model_selection.h"

struct NamedSet;
struct Set;

enum PartitionSearchMethod : int32_t { kAllSchemes = 0, kGreedySearch = 1 };

// The largest partition whose every grouping is tried: 2^8 - 1 blocks to fit and 4140
// schemes; larger ones take the greedy search.
inline constexpr uint32_t kMaxSubsetsForAllSchemes = 8;

// The largest partition searched at all: a block holds its subsets in the bits of one word.
inline constexpr uint32_t kMaxSubsetsForPartitionSearch = 64;

// What a block (a set of subsets, by bit) was fitted to.
struct BlockFit {
  double negLnL = 0;
  int32_t parameters = 0;  // free parameters of its model
  uint32_t sites = 0;
  int32_t candidate = -1;  // its model, for the early model choice
  CandidateEstimates estimates;
};

struct PartitionSearch {
  ModelSelectionRun run;        // one criterion, no DT, one tree
  int32_t criterion = kCriterionBIC;
  int32_t method = kGreedySearch;
  bool late = false;            // models chosen after the scheme
  bool verbose = false;
  int32_t showSchemes = 0;      // 0 no, 1 yes, 2 without the grouping
  int32_t modelSet = kModelSetJ7;
  NamedSet *partition = nullptr;
  std::vector<uint32_t> subsets;  // the partition's subsets with included characters
  Set *excludedBefore = nullptr;  // characters excluded or eliminated before the run (not owned)
  std::map<uint64_t, BlockFit> blocks;
  std::vector<uint64_t> greedyRows;  // greedy: the blocks in the order met, block row i + 1 each
  std::string meterTitle;            // the progress meter's title (the meter keeps a pointer)
  std::vector<uint64_t> bestScheme;  // its blocks
  double bestScore = 0;
  uint32_t bestSchemeNumber = 0;
  uint32_t schemeCount = 0;
  uint32_t branches = 0;
  double sampleSize = 0;
  int decimals = 5;
  double possibleSchemes = 1;
  uint32_t blockSubsets = 0;
  std::string branchModelName;
};

// The number of groupings of n items (the Bell number), rounded.
double bellNumber(uint32_t n);
// The progress title of a step of the late model choice: 1 choosing the scheme under the
// branch-length model, 2 choosing the blocks' models.
std::string partitionSearchStepTitle(const PartitionSearch &search, int step);
// A block's row: its bit set of subsets under allSchemes; under greedy its place among the
// blocks met so far, from 1 (a block not met before is added).
uint32_t partitionBlockRow(PartitionSearch &search, uint64_t block);
// Runs the search on the run's tree and prints the best scheme; 0, 1 on failure, 2 when
// interrupted. The characters are included again as they were before it on return.
int runPartitionSearch(PartitionSearch &search);
// The best scheme's blocks in order, with their fits (after runPartitionSearch).
std::vector<const BlockFit *> bestSchemeFits(const PartitionSearch &search);
// The characters of a block (bits over search.subsets) that were included.
std::vector<uint32_t> blockCharacters(const PartitionSearch &search, uint64_t block);
