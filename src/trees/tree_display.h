// Showing the trees in memory: the heading of one tree and the tree list that showTrees and
// describeTrees share (the list given last is used again when none is given).
#pragma once

#include <cstdint>

struct DataSet;
struct Set;
struct Tree;

// The remembered list of showTrees and describeTrees (forgotten when the trees change).
Set **getDisplayTreeList();
// Reads "[tree-list] [/ options...]" for the option set into a new *selection (the remembered
// list, or tree 1, when none is typed) and remembers it. 0; 1 after an error, the remembered
// list as it was; -1 when there are no trees (a note printed, the command skipped).
int readDisplayTreeList(Set **selection, int optionSet);
// "Tree n[ name]" and ":" for a rooted tree, or how an unrooted one is rooted for output.
void printTreeHeading(const Tree *tree, const DataSet *dataSet, uint32_t treeNumber);
