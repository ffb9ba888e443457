// The least and the most Dollo changes of every branch of a rooted tree, column by column,
// over all the most parsimonious reconstructions of the packed Dollo block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A rooted tree for the ranges: nodes in preorder, the top first; parent[i] < i (-1 for the
// top, whose branch leads to the ancestor); records[i] the plane record of a terminal, null
// for an internal node.
struct DolloRangeTree {
  std::vector<int32_t> parent;
  std::vector<const uint8_t *> records;
};

// Per node, the columns (one bit each, 64 to a word, in column order) whose branch changes in
// every most parsimonious reconstruction (least) and in some (most). Every packed column is a
// Dollo column of the ancestor's planes (0, or open: the top may hold 1 at no cost); a
// polymorphic terminal's change within itself lies on its branch. Only the columns marked in
// used are computed.
void computeDolloBranchRanges(const DolloRangeTree &tree, const uint8_t *ancestor, size_t planeBytes,
                              const std::vector<bool> &used, std::vector<std::vector<uint64_t>> &least,
                              std::vector<std::vector<uint64_t>> &most);
