// Summaries of a sample of trees: each distinct topology stored once, its weight counting
// its occurrences, with the position of its first occurrence in the sample.
#pragma once

#include <cstdint>
#include <vector>

struct Tree;
struct TreeBuffer;

struct TreeSummary {
  TreeBuffer *buffer = nullptr;         // not owned
  std::vector<uint32_t> firstPosition;  // by distinct topology, from 1
  double total = 0.0;
};

// Adds one tree of the sample at the given position (from 1); 1 when the buffer refuses it.
int addTreeToSummary(Tree *tree, TreeSummary *summary, uint32_t position);
// The table of topologies by decreasing frequency.
void printTreeFrequencyTable(const TreeSummary &summary, double total);
