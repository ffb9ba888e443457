// Making trees rather than finding them: every possible tree of the active taxa (binary or
// with polytomies), random trees under the equiprobable and the Yule model, trees that
// permute the tip labels of a stored tree, one balanced or one caterpillar rooted tree, and
// the generateTrees command.
#pragma once

#include <cstdint>
#include <functional>

struct RandomGenerator;
struct Tree;

// Binary unrooted trees of ntax leaves, (2m - 5)!!; rooted trees count as unrooted trees of
// ntax + 1 leaves.
double countBinaryTrees(uint32_t ntax, bool rooted);
// Unrooted trees of any resolution (rooted: of ntax + 1 leaves).
double countAllTrees(uint32_t ntax, bool rooted);

// Calls visit with every tree of ntax taxa (binary, or also with polytomies) in enumeration
// order; visit returns 0 to go on, else the value that stops the enumeration and is returned.
// With keeps, a tree (partial ones included, as taxa are added) that fails it is not extended.
int enumerateAllTrees(Tree *tree, uint32_t ntax, bool rooted, bool nonbinary, const std::function<int(Tree *)> &visit,
                      const std::function<bool(Tree *)> &keeps = {});
// One random binary tree by random addition (every labelled binary tree equally likely).
void buildRandomTree(Tree *tree, uint32_t ntax, bool rooted, RandomGenerator *generator);
// The same where each taxon is placed again until the tree passes keeps (a constraint every
// partial tree can still satisfy); 0, or 2 when interrupted.
int buildRandomTreeWithin(Tree *tree, uint32_t ntax, bool rooted, RandomGenerator *generator,
                          const std::function<bool(Tree *)> &keeps);
// One random binary tree by the Yule (random splitting) process, tips labelled at random.
void buildYuleTree(Tree *tree, uint32_t ntax, bool rooted, RandomGenerator *generator);
// The fully balanced and the fully unbalanced (caterpillar) rooted trees of taxa 0..ntax-1.
void buildBalancedTree(Tree *tree, uint32_t ntax);
void buildCaterpillarTree(Tree *tree, uint32_t ntax);
// destination gets the topology of source with tip i carrying taxon permutation[i]; an
// unrooted result hangs from the tip of taxon 0.
void permuteTreeTips(const Tree *source, Tree *destination, const uint32_t *permutation);

// The TREES-block "all" and "random" commands (their own options, rooted unless "unrooted").
// treesReplaced is set once the trees in memory have been emptied for the generated ones;
// what was chosen among the old trees (filter, tree lists, reference tree) is then left for
// the caller to forget.
int treesBlockAllCommand(bool *treesReplaced);
int treesBlockRandomCommand(bool *treesReplaced);
