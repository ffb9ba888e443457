// Maximum agreement subtrees of two trees: the size of the largest set of taxa on which both
// trees, pruned to them, have the same topology (rooted or unrooted, any node degrees).
#pragma once

#include <cstdint>

struct Tree;

// The number of taxa of a maximum agreement subtree of two trees on the same taxa; -1 when
// memory runs out.
int32_t agreementSubtreeSize(Tree *first, Tree *second, bool rooted);
