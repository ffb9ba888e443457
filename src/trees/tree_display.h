// Showing the trees in memory: the heading of one tree and the tree list that showTrees and
// describeTrees share (the list given last is used again when none is given).
#pragma once

#include <cstdint>

struct DataSet;
struct RootSplit;
struct Set;
struct Tree;

// The remembered list of showTrees and describeTrees (forgotten when the trees change).
Set **getDisplayTreeList();
// Reads "[tree-list] [/ options...]" for the option set into a new *selection (the remembered
// list, or tree 1, when none is typed) and remembers it. 0; 1 after an error, the remembered
// list as it was; -1 when there are no trees (a note printed, the command skipped).
int readDisplayTreeList(Set **selection, int optionSet);
// A species tree: the partition defining its species. Otherwise "Tree n[ name]" and ":" for a
// rooted tree, or how an unrooted one is rooted for output.
void printTreeHeading(const Tree *tree, const DataSet *dataSet, uint32_t treeNumber);
// Loads tree treeNumber into tree, prints its heading and roots it for drawing (storedLengths:
// midpoint rooting by the stored lengths; score: through the criterion's evaluation, ties of
// root places reported), recording the root split (divided by the midpoint rule when
// adjusted). 0, or 1 after an error (reported), 2 when interrupted.
int prepareTreeWithHeading(Tree *tree, const DataSet *dataSet, uint32_t treeNumber, bool score, bool storedLengths,
                           bool adjustRootSplit, RootSplit *split);
