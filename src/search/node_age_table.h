// The table of node ages and branch lengths of a rooted tree whose nodes carry heights (the
// ages estimated by bpp, for one): one row per tip, then per internal node, in one unit.
#pragma once

#include <string>

struct DataSet;
struct Tree;
struct TreeNode;

// A value as the age tables show it: 0 below 1e-8 in magnitude.
double shownNodeAgeValue(double value);
// The decimals "%.8f" gives the value once its trailing zeros are dropped.
int significantNodeAgeDecimals(double value);
// A tip's row label: its name (at most 16 characters) and its node number.
std::string nodeAgeTipLabel(const Tree *tree, const TreeNode *node);

// Prints the table for the tree (its node heights computed beforehand), lengths and ages
// multiplied by scale.
void printNodeAgeTable(Tree *tree, const DataSet *dataSet, double scale);
