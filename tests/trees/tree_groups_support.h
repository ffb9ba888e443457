// Helpers of the split-table, consensus and rooting tests: trees made from their groups
// (written as taxon letters) and the groups of a tree as sorted letter strings.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees_test_support.h"

namespace testing_support {

inline std::vector<Bits> lettersToSet(const std::string &letters, uint32_t ntax) {
  std::vector<Bits> set(bitSetWords(ntax), 0);
  for (char c : letters) set[(c - 'A') / 64] |= Bits(1) << ((c - 'A') % 64);
  return set;
}

inline std::string setToLetters(const Bits *set, uint32_t ntax) {
  std::string s;
  for (uint32_t t = 0; t < ntax; t++)
    if (set[t / 64] >> (t % 64) & 1) s += static_cast<char>('A' + t);
  return s;
}

// The tree of the given groups: rooted (held by the basal node) or held by tip A.
inline void treeOfGroups(Tree *tree, uint32_t ntax, const std::vector<std::string> &groups, bool rooted) {
  TaxonSetArray array;
  array.ntax = ntax;
  array.nwords = bitSetWords(ntax);
  for (const auto &g : groups) appendTaxonSet(lettersToSet(g, ntax).data(), &array);
  resetTree(tree, ntax);
  if (rooted)
    tree->flags |= kTreeRooted;
  else
    tree->flags &= ~kTreeRooted;
  buildTreeFromGroups(tree, ntax, &array, nullptr, rooted ? &tree->nodes[0] : &tree->tips[0]);
}

// The groups of a tree as letters. Bipartitions (unrooted) are written as the side without A
// and the trivial ones (fewer than two taxa on a side) are left out.
inline std::set<std::string> groupsOf(Tree *tree, bool bipartitions) {
  TaxonSetArray array;
  array.ntax = tree->ntax;
  array.nwords = bitSetWords(tree->ntax);
  collectTreeSplits(tree, &array);
  std::set<std::string> out;
  for (uint32_t i = 0; i < array.count; i++) {
    std::string s = setToLetters(getTaxonSetArrayItem(&array, i), tree->ntax);
    if (bipartitions) {
      if (s.find('A') != std::string::npos) {
        std::string other;
        for (uint32_t t = 0; t < tree->ntax; t++)
          if (s.find(static_cast<char>('A' + t)) == std::string::npos) other += static_cast<char>('A' + t);
        s = other;
      }
      if (s.size() < 2 || s.size() + 2 > tree->ntax) continue;
    }
    out.insert(s);
  }
  return out;
}

} // namespace testing_support
