// The majority-rule consensus of resampling replicates tallied in a split table: built,
// stored as the only tree in memory, drawn with its support values and, when asked, tabled.
// Bootstrap and jackknife use it, and so do the runners of outside programs for the
// replicate trees those programs write.
#pragma once

#include <cstdint>

struct DataSet;
struct SplitTable;
struct StringList;

struct ReplicateConsensus {
  SplitTable *table = nullptr;
  DataSet *dataSet = nullptr;
  uint32_t ntax = 0;
  bool rooted = false;      // the replicates are rooted trees: groups are clusters
  bool keepAll = false;     // keep the groups compatible with the majority-rule tree
  int32_t conLevel = 50;    // percent, when not keepAll
  int32_t cutoffPct = 5;    // smallest frequency listed in the group table
  bool groupTable = false;  // print the group-frequency table
  double total = 0;         // the number of replicates
  bool jackknife = false;
  const char *method = "bootstrap";  // in lower case; printed capitalised
  // The replicates are trees of these species (null: of the taxa): the consensus is a species
  // tree whose tips they name.
  const StringList *speciesNames = nullptr;
};

// 0, 1 after a reported error, 2 when interrupted.
int printResamplingConsensus(const ReplicateConsensus &request);
