// Consensus of many random trees: random binary trees (random addition) are stored in a
// private buffer, then the strict and the majority-rule consensus are computed from the
// buffer as contree does (each tree decoded, its groups hashed and counted). Prints seconds
// per consensus; optionally writes the trees as Newick for other programs to time.
// Usage: tree_consensus_bench [trees] [taxa] [seed] [newick-file]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/random_generators.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_generation.h"

namespace {

using Clock = std::chrono::steady_clock;

void appendNewick(const TreeNode *node, std::string &out) {
  if (!node->firstChild) {
    out += "t" + std::to_string(node->number + 1);
    return;
  }
  out += '(';
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) {
    if (c != node->firstChild) out += ',';
    appendNewick(c, out);
  }
  out += ')';
}

// An unrooted tree held by a tip is written with the tip beside its child's subtrees.
std::string newickOf(const Tree *tree) {
  std::string out;
  const TreeNode *root = tree->root;
  if (root->number >= 0 && root->firstChild) {
    out = "(t" + std::to_string(root->number + 1);
    for (const TreeNode *c = root->firstChild->firstChild; c; c = c->nextSibling) {
      out += ',';
      appendNewick(c, out);
    }
    out += ')';
  } else {
    appendNewick(root, out);
  }
  return out + ";\n";
}

double timeConsensus(int kind, TreeBuffer *buffer, uint32_t ntax, uint32_t *groupCount) {
  ConsensusInput input;
  input.buffer = buffer;
  input.percent = 50;
  Tree *result = newTree(ntax, 0, true);
  resetTree(result, ntax);
  TaxonSetArray *groups = newTaxonSetArray(ntax, ntax, true);
  SplitTable *table = nullptr;
  double total = 0.0;
  auto start = Clock::now();
  computeConsensus(kind, input, nullptr, result, &table, groups, &total);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *groupCount = groups->count;
  freeSplitTable(table);
  freeTaxonSetArray(groups);
  freeTree(result, true);
  return seconds;
}

} // namespace

int main(int argc, char **argv) {
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000;
  uint32_t n = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 100;
  uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
  const char *newickPath = argc > 4 ? argv[4] : nullptr;
  Tree *tree = newTree(n, 0, true);
  TreeBuffer *buffer = newTreeBuffer(n, count, nullptr, false, false, false);
  if (!tree || !buffer) return 1;
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(seed), 0);
  FILE *out = newickPath ? std::fopen(newickPath, "w") : nullptr;
  for (uint32_t i = 0; i < count; i++) {
    buildRandomTree(tree, n, false, &rng);
    if (addTreeToBuffer(tree, buffer, false) <= 0) return 1;
    if (out) std::fputs(newickOf(tree).c_str(), out);
  }
  if (out && std::fclose(out) != 0) return 1;
  uint32_t strictGroups = 0, majorityGroups = 0;
  double strict = timeConsensus(kConsensusStrict, buffer, n, &strictGroups);
  double majority = timeConsensus(kConsensusMajorityRule, buffer, n, &majorityGroups);
  std::printf("%u trees of %u taxa: strict %.4f s (%u groups), majority-rule %.4f s (%u groups)\n", count, n, strict,
              strictGroups, majority, majorityGroups);
  freeTreeBuffer(buffer);
  freeTree(tree, true);
  return 0;
}
