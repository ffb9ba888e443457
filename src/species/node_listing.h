// The debugging listing of a tree's nodes used by qAge and qRoot: one line per node from the
// root holder with its links, and optionally its age and branch length or its score.
#pragma once

struct Tree;

// Lists the tree under title; ages (node heights and lengths) and scores (by slot, or null)
// when given. Stops when the user interrupts.
void printNodeListing(Tree *tree, const char *title, bool ages, const double *scores);
