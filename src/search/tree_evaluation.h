// The evaluation of one tree for output under the current criterion: its score, the cached
// score that several outputs of the same tree share, and the check of the rooting and
// optimization settings that commands run before they root or describe trees.
#pragma once

#include <cstdint>

struct DataSet;
struct Tree;

// Scores the tree under the current criterion (unless skipScore, or without character or
// distance data) and remembers (treeNumber, score) on success. 0 done, 1 an invalid score or
// an error, 2 interrupted; the score through *score when given.
int evaluateAndRootTree(Tree *tree, DataSet *dataSet, int32_t treeNumber, bool reportTies, bool skipScore,
                        double *score);
// The score of the tree under the current criterion, without rooting or remembering it.
// 0, or 1 after a reported error or an invalid score.
int scoreTreeUnderCriterion(Tree *tree, DataSet *dataSet, double *score);
// The evaluation behind tree descriptions: the minimum and maximum lengths made valid for
// the tree first under parsimony. 0, 1 or 2.
int evaluateTreeForDescription(Tree *tree, DataSet *dataSet, int32_t treeNumber, bool skipScore);
// 0 go on, -1 the user refused a change the settings need.
int checkRootingSettings(bool willScore, DataSet *dataSet);
// Asks to switch the optimization to MINF for midpoint rooting; 0 switched, -1 refused.
int askMinfForMidpoint();
