// Quartet joining (Ma et al.): an agglomerative assembly that repeatedly joins the two nodes of
// best normalised quartet support, rewriting the joined node's quartet weights as those of one
// taxon.
#pragma once

#include "species/quartet_trees.h"

struct QuartetStore;

// The tree of the store's taxa into out (leaves 0..n-1). 0, or 1 when memory ran out.
int quartetJoiningTree(const QuartetStore *store, AssemblyTree *out);
