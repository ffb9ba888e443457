// The tree islands of a random-addition search: the trees each replicate reached, the
// replicates that ended in an island already found, and the profile printed at the end.
#pragma once

#include <cstdint>
#include <vector>

struct Island {
  double score = 0;
  int32_t firstTree = 0;  // 0: unsaved; -1: merged into another while printing
  int32_t lastTree = 0;
  int32_t size = 0;
  int32_t firstReplicate = 0;  // from 1
  int32_t timesHit = 0;
};

struct TreeIslands {
  std::vector<Island> records;
};

void addIsland(TreeIslands &islands, int32_t firstTree, int32_t lastTree, int32_t size, double score,
               uint32_t replicate);
// The trees kept from before the search (trees 1 to retained): an island no replicate has hit yet.
void addRetainedIsland(TreeIslands &islands, int32_t retained, double score);
// The first island whose tree range holds the tree gets one more hit.
void hitIslandContaining(TreeIslands &islands, int32_t treeNumber);
// Islands whose trees lie after the retained ones become unsaved.
void forgetDiscardedIslands(TreeIslands &islands, int32_t retained);
// The first island of this size and score gets one more hit; without one an unsaved island
// is added.
void hitUnsavedIsland(TreeIslands &islands, int32_t size, double score, uint32_t replicate);
// What the profile marks: one tree saved per island (the sizes' marker), the retained trees
// (trees 1 to retained), islands that may hold trees up to the keep score (0: none), and
// islands of nchuck trees, the limit per replicate (0: none).
struct IslandProfileMarks {
  bool oneTreePerIsland = false;
  int32_t retained = 0;
  double keep = 0;
  uint32_t nchuck = 0;
};
void printIslandProfile(TreeIslands &islands, const IslandProfileMarks &marks);
