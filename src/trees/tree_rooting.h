// Rooting trees for output and display: by the outgroup, at the midpoint of the longest path
// (from the tree's branch lengths) or where the ancestor joins (Lundberg); placing the root on
// the located branch, dividing the root branch between its sides, and the rootTrees and
// derootTrees conversions of the trees in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "core/event_list.h"

struct DataSet;
struct Set;
struct Tree;
struct TreeNode;

enum RootMethod : int32_t { kRootOutgroup = 0, kRootLundberg = 1, kRootMidpoint = 2 };

// The lengths of the two sides of the root branch (child side, parent side).
struct RootSplit {
  double lower = 0.0;
  double upper = 0.0;
};

// Roots one unrooted tree by the rooting settings (outgroup also when forced). Midpoint
// rooting takes the tree's lengths as they are when lengthsAsStored is set or no data can give
// others; otherwise the criterion scores the tree, giving its branches their lengths, and
// roots it. 0, or 1 when the method cannot be used on this tree (reported), 2 when the
// scoring was interrupted.
int rootTree(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool reportTies, bool forceOutgroup,
             bool lengthsAsStored);
// Finds the outgroup root branch (tree->rootBranch: lower, upper) and re-roots the tree at its
// upper end; returns whether the root is to be a basal polytomy.
bool locateOutgroupRoot(Tree *tree, const DataSet *dataSet, bool reportNonMonophyly);
// Asked by outgroup rooting of a species tree, whose tips are species: the owner of the
// species assignment puts each species into outgroup (it holds an outgroup taxon) or ingroup.
// Without a listener the taxon outgroup roots every tree.
EventList<void(Set *outgroup, Set *ingroup)> &speciesOutgroupEvent();
// Which tips of a tree are outgroup: its active taxa in the outgroup, or on a species tree the
// species that hold outgroup taxa (asked once, of the species assignment, when made).
class TipOutgroup {
 public:
  TipOutgroup(const Tree *tree, const DataSet *dataSet);
  bool contains(uint32_t tip) const;

 private:
  const DataSet *dataSet_;
  bool bySpecies_ = false;
  std::vector<bool> species_;
};
// Finds the branch that holds the midpoint of the longest tip-to-tip path (lengths as stored,
// unset lengths as 0) and re-roots the tree at its upper end.
void locateMidpointRoot(Tree *tree);
// Roots the tree on the located root branch; split lengths divide the root branch.
void placeRoot(Tree *tree, bool polytomy, bool splitLengths);
// The lengths of the two sides of the root branch of a tree rooted for output; adjust divides
// their sum by the midpoint rule, apply writes them into the two nodes.
RootSplit splitRootBranch(Tree *tree, bool adjust, bool apply, double fraction);
RootSplit splitRootBranchAtMidpoint(const TreeNode *lower, const TreeNode *upper, double total, double fraction);
// The largest sum of branch lengths from node down to a tip below it.
double maxTipDistance(const TreeNode *node);
// 0 when unrooted trees can be rooted for output as set (possibly after switching to outgroup
// rooting), 1 when the user declined or an error was reported. userLengthsAllowed: stored
// lengths may serve midpoint rooting, which they do when no data give lengths or the command
// asks for the user's lengths (userLengthsAsked: showTrees' and rootTrees' userBrLens,
// saveTrees' brLens=user); midpoint rooting on them then needs nothing of the data, otherwise
// the data must suit. With runSettingsCheck, when no question was asked, the criterion's check
// of the rooting and optimization settings (scoringNeeded: the trees will be scored) decides
// as well.
int checkRootingForOutput(const DataSet *dataSet, bool userLengthsAllowed, bool runSettingsCheck = false,
                          bool scoringNeeded = false, bool userLengthsAsked = false);
// The same question for unrooted trees a command is about to make and root for output (the
// trees in memory, rooted or not, aside): 0 go on, 1 declined or an error reported.
int checkRootingForNewTrees(const DataSet *dataSet, bool userLengthsAllowed);
// The criterion's check of the rooting and optimization settings before trees are rooted or
// described (willScore: they will be scored); 0 go on, -1 the user refused a needed change.
// Without the criterion layer there is nothing to check (0).
int checkCriterionRootingSettings(bool willScore, const DataSet *dataSet);
// 0 when outgroup rooting is, or has become, the method; 1 when the user keeps the other one.
int askSwitchToOutgroupRooting(const char *reason);
// Set when a tree was rooted without a monophyletic ingroup since the flag was last cleared.
bool rootingBrokeIngroup();
void clearRootingBrokeIngroup();
const char *rootMethodName(int32_t method);
