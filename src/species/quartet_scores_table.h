// The quartet compatibility of the trees in memory: the table of incompatible and compatible
// quartet weights (or counts) of every tree, shown by qScores and by svdQuartets with
// treeInf=curTrees, and the qScores and qSearch commands.
#pragma once

struct DataSet;
struct QuartetData;

// 0, or 2 when interrupted.
int printQuartetScores(QuartetData *record, DataSet *dataSet);
