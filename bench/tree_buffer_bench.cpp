// Storing many trees: a private buffer takes a million random binary trees of 100 taxa with
// duplicate checking, then is asked about every one of them again (all duplicates). Prints
// trees per second for storing and for duplicate look-ups, and the bytes each tree costs.
// Usage: tree_buffer_bench [trees] [taxa]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/chunked_vector.h"
#include "core/dynamic_array.h"
#include "core/hash_table.h"
#include "core/random_generators.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A random binary tree held by tip 0, built by adding tips on random branches.
void randomTree(Tree *tree, uint32_t n, RandomGenerator *rng, std::vector<TreeNode *> &branches) {
  makeThreeTaxonTree(tree, 0, 1, 2, n);
  branches.assign({tree->root->firstChild, &tree->tips[1], &tree->tips[2]});
  uint32_t nextSpare = n + 2;  // slot of the next unused internal node
  for (uint32_t t = 3; t < n; t++) {
    TreeNode *branch = branches[randomInteger(rng, static_cast<uint32_t>(branches.size()))];
    TreeNode *spare = &tree->nodes[nextSpare++];
    insertTipOnBranch(tree, &tree->tips[t], branch, spare);
    branches.push_back(spare);
    branches.push_back(&tree->tips[t]);
  }
}

// Generates count trees from seed and hands each to store; returns the seconds taken.
template <typename Store> double run(uint32_t count, uint32_t n, uint64_t seed, Tree *tree, Store store) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seed, 0);
  std::vector<TreeNode *> branches;
  auto start = Clock::now();
  for (uint32_t i = 0; i < count; i++) {
    randomTree(tree, n, &rng, branches);
    store(tree);
  }
  return secondsSince(start);
}

} // namespace

int main(int argc, char **argv) {
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  uint32_t n = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 100;
  Tree *tree = newTree(n, 0, false);
  TreeBuffer *buffer = newTreeBuffer(n, 1024, nullptr, false, false, false);
  if (!tree || !buffer) return 1;
  const uint64_t seed = 20261212;

  double generate = run(count, n, seed, tree, [](Tree *) {});
  uint32_t stored = 0, duplicates = 0, failures = 0;
  double storing = run(count, n, seed, tree, [&](Tree *t) {
    int32_t rc = addTreeToBuffer(t, buffer, true);
    if (rc > 0) stored++;
    else if (rc == 0) duplicates++;
    else failures++;
  });
  uint32_t found = 0;
  double lookups = run(count, n, seed, tree, [&](Tree *t) {
    if (addTreeToBuffer(t, buffer, true) == 0) found++;
  });

  uint64_t topologyBytes = uint64_t(buffer->topologies->capacity) * buffer->bytesPerTree;
  uint64_t hashBytes = uint64_t(buffer->hash->bucketCount) * sizeof(uint32_t) +
                       uint64_t(getDynamicArrayCapacity(buffer->hash->links)) * sizeof(uint32_t);
  std::printf("%u random binary trees of %u taxa (%u stored, %u duplicates, %u refused)\n", count, n, stored,
              duplicates, failures);
  std::printf("generating the trees alone: %.3f s\n", generate);
  std::printf("storing with duplicate check: %.3f s, %.0f trees/s (generation time subtracted)\n",
              storing - generate, count / (storing - generate));
  std::printf("duplicate look-ups (%u found): %.3f s, %.0f trees/s\n", found, lookups - generate,
              count / (lookups - generate));
  std::printf("encoded tree: %u bytes; memory per stored tree: %.1f bytes (topologies %.1f, hash %.1f)\n",
              buffer->bytesPerTree, double(topologyBytes + hashBytes) / stored, double(topologyBytes) / stored,
              double(hashBytes) / stored);
  std::printf("hash: %u buckets for %u trees\n", buffer->hash->bucketCount, buffer->count);
  freeTreeBuffer(buffer);
  freeTree(tree, false);
  return 0;
}
