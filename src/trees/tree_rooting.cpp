// Rooting trees for output: outgroup and midpoint location of the root branch, placing the
// root, dividing the root branch, the check of the rooting settings, and the rootTrees and
// derootTrees conversions of the trees in memory.
#include "trees/tree_rooting.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/bit_set.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/console_writer.h"
#include "core/input_stream.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "trees/tree.h"
#include "trees/tree_commands.h"
#include "trees/tree_criterion.h"
#include "trees/tree_buffer.h"
#include "trees/tree_filter.h"
#include "trees/services.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"


namespace {

constexpr int kRootTreesOptionSet = 72;

// Program-wide: the polytomy decision of the last outgroup rooting, read by placeRoot and
// splitRootBranch, and whether some tree could not be rooted with a monophyletic ingroup.
bool lastRootPolytomy = false;
bool ingroupBroken = false;

bool isTreeTip(const Tree *tree, const TreeNode *node) { return node->number >= 0 && node->number < (int32_t)tree->ntax; }

// The tree hangs from upper (re-rooted there when asked) and records lower-upper as its root
// branch.
void holdFromRootBranch(Tree *tree, TreeNode *lower, TreeNode *upper, bool reroot) {
  if (reroot) {
    rerootAtNode(tree, upper, true);
    tree->root = upper;
    markTreeTopologyChanged(tree);
  }
  tree->rootBranch[0] = lower;
  tree->rootBranch[1] = upper;
}

double usableLength(const TreeNode *node) {
  return node->length == kUnsetBranchLength ? 0.0 : std::fabs(node->length);
}

} // namespace

const char *rootMethodName(int32_t method) {
  static const char *const names[] = {"outgroup", "Lundberg", "midpoint"};
  return method >= 0 && method <= 2 ? names[method] : "outgroup";
}

bool rootingBrokeIngroup() { return ingroupBroken; }
void clearRootingBrokeIngroup() { ingroupBroken = false; }

EventList<void(Set *outgroup, Set *ingroup)> &speciesOutgroupEvent() {
  static EventList<void(Set *, Set *)> event;
  return event;
}

TipOutgroup::TipOutgroup(const Tree *tree, const DataSet *dataSet) : dataSet_(dataSet) {
  if (!isSpeciesTree(tree) || speciesOutgroupEvent().empty()) return;
  bySpecies_ = true;
  Set *outgroup = newSet(tree->ntax), *ingroup = newSet(tree->ntax);
  if (outgroup && ingroup) {
    speciesOutgroupEvent().announce(outgroup, ingroup);
    for (uint32_t t = 0; t < tree->ntax; t++) species_.push_back(isSetMember(outgroup, t));
  }
  freeSet(outgroup);
  freeSet(ingroup);
}

bool TipOutgroup::contains(uint32_t tip) const {
  if (bySpecies_) return tip < species_.size() && species_[tip];
  return isActiveTaxonInOutgroup(tip, dataSet_);
}

bool locateOutgroupRoot(Tree *tree, const DataSet *dataSet, bool reportNonMonophyly) {
  uint32_t ntax = tree->ntax, nwords = bitSetWords(ntax);
  // The tips of a species tree are species: the species holding outgroup taxa are its outgroup.
  const TipOutgroup outgroup(tree, dataSet);
  auto inOutgroup = [&](uint32_t t) { return outgroup.contains(t); };
  std::vector<Bits> ingroup(nwords ? nwords : 1, 0);
  int32_t reference = -1, lowestPresent = -1;
  uint32_t outgroupCount = 0, ingroupCount = 0;
  for (uint32_t t = 0; t < ntax; t++) {
    TreeNode *tip = &tree->tips[t];
    if (!tip->parent && tip != tree->root) continue;
    if (lowestPresent < 0) lowestPresent = static_cast<int32_t>(t);
    if (inOutgroup(t)) {
      if (reference < 0) reference = static_cast<int32_t>(t);
      outgroupCount++;
    } else {
      ingroup[t / 64] |= Bits(1) << (t % 64);
      ingroupCount++;
    }
  }
  if (ingroupCount == 0) {  // all present taxa are outgroup: no outgroup at all
    outgroupCount = 0;
    for (uint32_t t = 0; t < ntax; t++)
      if (tree->tips[t].parent || &tree->tips[t] == tree->root) ingroup[t / 64] |= Bits(1) << (t % 64);
  }
  if (outgroupCount == 0) reference = lowestPresent;
  if (reference < 0) return false;
  bool polytomy = outgroupCount <= 1 ? treeOptions.forcePolytomy != 0 : treeOptions.outRoot == 0;
  TreeNode *refTip = &tree->tips[reference];
  rerootAtNode(tree, refTip, true);
  tree->root = refTip;
  markTreeTopologyChanged(tree);
  computeDescendantSets(tree);
  std::vector<TreeNode *> post(tree->slotCount);
  uint32_t n = collectPostorder(tree, post.data());
  TreeNode *lower = nullptr;
  for (uint32_t i = 0; i < n && !lower; i++)
    if (post[i]->firstChild && isBitSetSubset(ingroup.data(), post[i]->taxa, nwords) != 0) lower = post[i];
  bool exact = lower && isBitSetSubset(ingroup.data(), lower->taxa, nwords) < 0;
  if (!lower) lower = refTip->firstChild;
  // A tree of one taxon (a pruned subtree, say) has no branch to root on.
  if (!lower) {
    tree->rootBranch[0] = tree->rootBranch[1] = nullptr;
    return false;
  }
  // A single ingroup taxon is its own smallest clade.
  if (ingroupCount == 1 && outgroupCount > 0) {
    for (uint32_t t = 0; t < ntax; t++)
      if (ingroup[t / 64] >> (t % 64) & 1) lower = &tree->tips[t];
    exact = true;
  }
  if (!exact && outgroupCount > 1) {
    if (reportNonMonophyly) printHooks.print("\nNote: Tree can not be rooted such that specified ingroup is monophyletic.\n");
    ingroupBroken = true;
  }
  if (treeOptions.outRoot == 1 && outgroupCount > 1) lower = refTip->firstChild;
  TreeNode *upper;
  if (polytomy && lower == refTip->firstChild) {
    upper = lower;
    lower = refTip;
  } else {
    upper = lower->parent;
  }
  holdFromRootBranch(tree, lower, upper, upper != tree->root);
  lastRootPolytomy = polytomy;
  return polytomy;
}

double maxTipDistance(const TreeNode *node) {
  double best = 0.0;
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) {
    double d = usableLength(c) + maxTipDistance(c);
    if (d > best) best = d;
  }
  return best;
}

namespace {

// Distances from one node to every node of an unrooted tree, walking children and parents;
// the branch between a node and its parent has the child's length.
void distancesFrom(Tree *tree, TreeNode *from, std::vector<double> &dist, std::vector<TreeNode *> &via) {
  dist.assign(tree->slotCount, -1.0);
  via.assign(tree->slotCount, nullptr);
  std::vector<TreeNode *> stack{from};
  dist[slotOf(tree, from)] = 0.0;
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    double d = dist[slotOf(tree, p)];
    auto visit = [&](TreeNode *q, double length) {
      if (dist[slotOf(tree, q)] >= 0.0) return;
      dist[slotOf(tree, q)] = d + length;
      via[slotOf(tree, q)] = p;
      stack.push_back(q);
    };
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) visit(c, usableLength(c));
    if (p->parent) visit(p->parent, usableLength(p));
  }
}

TreeNode *farthestTip(Tree *tree, const std::vector<double> &dist) {
  TreeNode *best = nullptr;
  for (uint32_t t = 0; t < tree->ntax; t++) {
    uint32_t s = slotOf(tree, &tree->tips[t]);
    if (dist[s] < 0.0) continue;
    if (!best || dist[s] > dist[slotOf(tree, best)] + 1e-12) best = &tree->tips[t];
  }
  return best;
}

} // namespace

void locateMidpointRoot(Tree *tree) {
  std::vector<double> dist;
  std::vector<TreeNode *> via;
  TreeNode *start = nullptr;
  for (uint32_t t = 0; t < tree->ntax && !start; t++)
    if (tree->tips[t].parent || &tree->tips[t] == tree->root) start = &tree->tips[t];
  if (!start) return;
  distancesFrom(tree, start, dist, via);
  TreeNode *a = farthestTip(tree, dist);
  distancesFrom(tree, a, dist, via);
  TreeNode *b = farthestTip(tree, dist);
  double half = dist[slotOf(tree, b)] / 2.0;
  // Walk back from b towards a to the branch that holds the midpoint.
  TreeNode *node = b, *next = via[slotOf(tree, b)];
  while (next && dist[slotOf(tree, next)] > half) {
    node = next;
    next = via[slotOf(tree, next)];
  }
  if (!next) next = node->parent ? node->parent : node->firstChild;
  if (!next) return;
  // The branch joins node and next; its lower node is the one that is the other's child.
  TreeNode *lower = node->parent == next ? node : next;
  TreeNode *upper = lower == node ? next : node;
  holdFromRootBranch(tree, lower, upper, !isTreeTip(tree, tree->root) || tree->root != upper);
  lastRootPolytomy = false;
}

RootSplit splitRootBranchAtMidpoint(const TreeNode *lower, const TreeNode *upper, double total, double fraction) {
  double c = maxTipDistance(lower);
  double d = 0.0;
  for (const TreeNode *k = upper->firstChild; k; k = k->nextSibling)
    if (k != lower) d = std::max(d, usableLength(k) + maxTipDistance(k));
  double e = (total + c + d) / 2.0;
  if (c >= e)
    e = (1.0 - fraction) * total;
  else if (d >= e)
    e = fraction * total;
  else
    e -= d;
  RootSplit split;
  if (total <= 1e-8) {
    split.upper = total / 2.0;
  } else {
    split.upper = std::max(std::min(e, total - 1e-8), 1e-8);
  }
  split.lower = total - split.upper;
  return split;
}

RootSplit splitRootBranch(Tree *tree, bool adjust, bool apply, double fraction) {
  RootSplit split;
  TreeNode *lower = tree->rootBranch[0], *upper = tree->rootBranch[1];
  if ((tree->flags & kTreeRooted) || !lower || !upper) return split;
  split.lower = lower->length == kUnsetBranchLength ? 0.0 : lower->length;
  split.upper = upper->length == kUnsetBranchLength ? 0.0 : upper->length;
  bool polytomyRoot = treeOptions.rootMethod == kRootOutgroup && lastRootPolytomy;
  if (adjust && !polytomyRoot && split.lower + split.upper > 0.0)
    split = splitRootBranchAtMidpoint(lower, upper, split.lower + split.upper, fraction);
  if (apply) {
    lower->length = split.lower;
    upper->length = split.upper;
  }
  return split;
}

void placeRoot(Tree *tree, bool polytomy, bool splitLengths) {
  TreeNode *lower = tree->rootBranch[0], *upper = tree->rootBranch[1];
  if (!lower || !upper) return;
  if (polytomy && (lower->firstChild || countTips(tree) > 2)) {
    upper->parent = upper->nextSibling = nullptr;
    tree->root = upper;
  } else if (TreeNode *spare = findSpareNode(tree)) {
    insertRootAboveChild(tree, lower, spare);
    // The whole root branch now lies on the lower side; the upper side starts at 0.
    upper->length = 0.0;
  }
  markTreeTopologyChanged(tree);
  if (splitLengths) splitRootBranch(tree, true, true, 0.1);
  sortSubtrees(tree, 0, nullptr);
}

int rootTree(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool reportTies, bool forceOutgroup,
             bool lengthsAsStored) {
  invalidateCachedTreeScore();
  int32_t method = forceOutgroup ? kRootOutgroup : treeOptions.rootMethod;
  if (method == kRootOutgroup) {
    bool polytomy = locateOutgroupRoot(tree, dataSet, reportTies);
    placeRoot(tree, polytomy, lengthsAsStored);
    return 0;
  }
  if (method == kRootMidpoint) {
    // Unless the stored lengths are to be taken, the criterion measures this tree's branches
    // (MINF changes, fitted distances, likelihood estimates) and roots it at the midpoint of
    // those: whatever lengths the working tree still holds belong to earlier work.
    const bool characters = dataSet && (dataSet->dataFlags & kDataCharacters);
    const bool distances = dataSet && (dataSet->dataFlags & kDataDistances);
    const bool lengthData = characters || (distances && currentCriterion() == kDistanceCriterion);
    if (!lengthsAsStored && !branchLengthsUsable() && lengthData && treeCriterion().scoresTrees()) {
      if (prepareAnalysis(kCurrentCriterion, 0, false) != 0) return 1;
      return treeCriterion().evaluateAndRootTree(tree, const_cast<DataSet *>(dataSet), treeNumber, reportTies, false);
    }
    locateMidpointRoot(tree);
    placeRoot(tree, false, true);
    return 0;
  }
  // Lundberg rooting needs the parsimony records of the tree, which the criterion provides;
  // under another criterion they are missing or stale (the output check offers outgroup
  // rooting before this point, so only a caller that skipped it gets here).
  const bool characters = dataSet && (dataSet->dataFlags & kDataCharacters);
  if (!characters || currentCriterion() != kParsimonyCriterion)
    return printHooks.error(0, "Lundberg rooting is permitted only under parsimony criterion.");
  if (!treeCriterion().rootsByAncestor())
    return printHooks.error(0, "Lundberg rooting is not available in this version.");
  if (prepareAnalysis(kCurrentCriterion, 0, false) != 0) return 1;
  tree->rootBranch[0] = tree->rootBranch[1] = nullptr;
  int rc = treeCriterion().locateLundbergRoot(tree, const_cast<DataSet *>(dataSet), reportTies);
  if (rc != 0) return rc;
  TreeNode *lower = tree->rootBranch[0], *upper = tree->rootBranch[1];
  if (!lower || !upper) return printHooks.error(0, "No root branch was found for Lundberg rooting.");
  holdFromRootBranch(tree, lower, upper, upper != tree->root);
  lastRootPolytomy = false;
  placeRoot(tree, false, lengthsAsStored);
  return 0;
}

int askSwitchToOutgroupRooting(const char *reason) {
  while (treeOptions.rootMethod == kRootLundberg || treeOptions.rootMethod == kRootMidpoint) {
    if (!askYesNo(0, "%s rooting %s.  Do you want to change the rooting setting to outgroup?",
                  treeOptions.rootMethod == kRootMidpoint ? "Midpoint" : "Lundberg", reason))
      return 1;
    treeOptions.rootMethod = kRootOutgroup;
    invalidateCachedTreeScore();
  }
  return 0;
}

int checkCriterionRootingSettings(bool willScore, const DataSet *dataSet) {
  return treeCriterion().checkRootingSettings(willScore, const_cast<DataSet *>(dataSet)) < 0 ? -1 : 0;
}

namespace {

// The question (or error) of checkRootingForOutput: 0 after switching to outgroup rooting, 1
// when declined or after an error, -1 when nothing needed asking.
int askRootingQuestion(const DataSet *dataSet, bool userLengthsAllowed, bool userLengthsAsked) {
  const char *question = nullptr;
  if (treeOptions.rootMethod == kRootMidpoint) {
    // The stored lengths serve when the caller allows them and either nothing else can give
    // lengths or they were asked for; otherwise the data measure the branches and must suit.
    if (userLengthsAllowed && (branchLengthsUsable() || userLengthsAsked)) {
      if (usesStoredBranchLengths()) return -1;
      return printHooks.error(742, "No user-input branch lengths are available for midpoint rooting.");
    }
    const bool characters = dataSet && (dataSet->dataFlags & kDataCharacters);
    if (characters && currentCriterion() == 0 /* parsimony */) {
      if (ensureCharTypeSummary(const_cast<DataSet *>(dataSet)) != 0) return 1;
      // Midpoint rooting measures paths by changes, which only ordered and unordered
      // characters give without a root.
      if (hasTypesOtherThanOrdUnord(const_cast<DataSet *>(dataSet)))
        question = "Midpoint rooting is permitted only when all characters are of type 'ord' or 'unord'.  OK to use "
                   "outgroup rooting instead?";
    }
    // Character or distance data give the lengths under the criterion (see rootTree).
    const bool lengthData = dataSet && (dataSet->dataFlags & (kDataCharacters | kDataDistances));
    if (!question && !lengthData && !usesStoredBranchLengths())
      question = "Cannot midpoint-root without branch length information.  OK to use outgroup rooting instead?";
    if (!question) return -1;
  } else {
    const bool characters = dataSet && (dataSet->dataFlags & kDataCharacters);
    if (!(characters && currentCriterion() == 0 /* parsimony */ && treeCriterion().rootsByAncestor()))
      question = "Lundberg rooting is permitted only under parsimony criterion. OK to use outgroup rooting instead?";
    else if (ensureCharTypeSummary(const_cast<DataSet *>(dataSet)) != 0)
      return 1;
    else if (hasDirectedChars(const_cast<DataSet *>(dataSet)))
      // Directed characters already fix where the root may go.
      question = "Lundberg rooting is not permitted when directed characters are in effect.  OK to use outgroup "
                 "rooting instead?";
    else if (isStandardAncStates())
      // The all-missing ancestor joins every branch at no cost: it cannot place a root.
      question = "Lundberg rooting is not permitted when the current ancestor is \"standard\" (all-missing).  OK to "
                 "use outgroup rooting instead?";
    else
      return -1;
  }
  if (!askYesNo(1, "%s", question)) return 1;
  treeOptions.rootMethod = kRootOutgroup;
  invalidateCachedTreeScore();
  return 0;
}

} // namespace

int checkRootingForOutput(const DataSet *dataSet, bool userLengthsAllowed, bool runSettingsCheck, bool scoringNeeded,
                          bool userLengthsAsked) {
  if (areTreesRooted(nullptr) || treeOptions.rootMethod == kRootOutgroup) return 0;
  const int asked = askRootingQuestion(dataSet, userLengthsAllowed, userLengthsAsked);
  if (asked >= 0) return asked;
  return runSettingsCheck && checkCriterionRootingSettings(scoringNeeded, dataSet) < 0 ? 1 : 0;
}

int checkRootingForNewTrees(const DataSet *dataSet, bool userLengthsAllowed) {
  if (treeOptions.rootMethod == kRootOutgroup) return 0;
  return askRootingQuestion(dataSet, userLengthsAllowed, false) > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- rootTrees and derootTrees

namespace {

// Converts every tree of the main buffer into a scratch buffer first and replaces the
// stored topologies only when all succeeded, so a failure part-way loses no tree.
int convertTrees(bool toRooted, bool userLengths, DataSet *dataSet) {
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  Tree *tree = getWorkingTree();
  if (!buffer || !tree) return 1;
  uint32_t count = getBufferTreeCount(buffer);
  TreeBuffer *scratch = newTreeBuffer(buffer->ntax, count, buffer->taxonNames, false, false, false);
  if (!scratch) return 1;
  bool joinLengths = userLengths || hasNodeValues(buffer);
  ProgressMeter *meter = nullptr;
  if (count > 1) meter = newProgress(count, ProgressNotInterruptible, toRooted ? "Rooting trees" : "Derooting trees");
  int rc = 0;
  if (toRooted) clearRootingBrokeIngroup();
  for (uint32_t i = 1; i <= count && rc == 0; i++) {
    loadTreeFromBuffer(buffer, i, tree);
    if (toRooted) {
      tree->flags &= ~kTreeRooted;
      rc = rootTree(tree, dataSet, static_cast<int32_t>(i), false, false, userLengths);
      if (rc != 0) break;
      hangFromBasalRoot(tree);
      if (tree->nodes[0].firstChild) tree->nodes[0].firstChild->length = 0.0;  // the root branch
    } else {
      unrootTree(tree, nullptr, joinLengths);
      tree->flags &= ~kTreeRooted;
    }
    setTreesRooted(scratch, toRooted);
    if (addTreeToBuffer(tree, scratch, false) <= 0) rc = 1;
    else if (userLengths && storeBranchLengths(scratch, tree, i - 1, true, 0) != 0) rc = 1;
    if (meter) updateProgress(meter, i);
  }
  if (meter) freeProgress(meter);
  if (rc == 0) {
    for (uint32_t i = 0; i < count; i++)
      std::memcpy(getEncodedTree(buffer, i), getEncodedTree(scratch, i), buffer->bytesPerTree);
    setTreesRooted(buffer, toRooted);
    rehashTreeBuffer(buffer, false);
    if (userLengths) {
      for (uint32_t i = 1; i <= count; i++) {
        loadTreeFromBuffer(scratch, i, tree);
        storeBranchLengths(buffer, tree, i - 1, true, static_cast<int>(getBranchLengthDecimals(buffer)));
      }
    }
    freeNodeValues(buffer);
  }
  freeTreeBuffer(scratch);
  invalidateCachedTreeScore();
  if (rc == 0) {
    if (toRooted) {
      printHooks.print("\n%u %s converted from unrooted to rooted using %s method\n", count, count == 1 ? "tree" : "trees",
                       rootMethodName(treeOptions.rootMethod));
      if (rootingBrokeIngroup())
        printHooks.warning(731, "One or more trees could not be rooted such that specified ingroup was monophyletic.");
    } else {
      printHooks.print("\n%u %s converted from rooted to unrooted.\n", count, count == 1 ? "tree" : "trees");
    }
  }
  return rc;
}

int rootOrDeroot(bool toRooted) {
  if (toRooted) {
    if (parseOptionsToSemicolon(kRootTreesOptionSet) != 0) return 1;
  } else if (expectSemicolon() != 0) {
    return 1;
  }
  bool userBrLens = treeOptions.rootUserBrLens != 0;
  // userBrLens applies to one command only; the rooting check below still reads it.
  struct ResetUserBrLens {
    ~ResetUserBrLens() { treeOptions.rootUserBrLens = 0; }
  } resetUserBrLens;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  if (buffer && getBufferTreeCount(buffer) > 0 && areTreesRooted(buffer) == toRooted) {
    if (isReadingFile()) {
      printHooks.print("\nTrees in memory are already %s; %s command ignored.\n", toRooted ? "rooted" : "unrooted",
                       currentCommandName() ? currentCommandName() : "rootTrees");
      requestBlankLine();
      return 0;
    }
    if (toRooted)
      return printHooks.error(719, "Trees in memory are already rooted.\tRooting of trees is permitted only when "
                                   "current trees are unrooted.");
    return printHooks.error(718, "Trees in memory are already unrooted.\tDerooting of trees is permitted only when "
                                 "current trees are rooted.");
  }
  int rc = requireTrees(true, 0, nullptr);
  if (rc != 0) return rc < 0 ? 0 : rc;
  if (isTreeFilterActive()) return printHooks.error(741, "You cannot root/deroot trees while a tree filter is in effect.");
  // Trees that carry the user's lengths keep them, and are rooted on them, even with data that
  // could give others: converting must not lose them. Midpoint rooting on them then needs
  // nothing of the data.
  bool userLengths = toRooted && usesStoredBranchLengths() && (userBrLens || hasStoredBranchLengths(buffer));
  if (toRooted && checkRootingForOutput(getActiveDataSet(), true, false, false, userBrLens || userLengths) != 0) return 1;
  // Trees rooted by the data are scored: the optimization must suit the rooting.
  if (toRooted && checkCriterionRootingSettings(!userLengths, getActiveDataSet()) < 0) return 1;
  if (!toRooted) userLengths = usesStoredBranchLengths();
  return convertTrees(toRooted, userLengths, getActiveDataSet());
}

} // namespace

int rootTreesCommand() { return rootOrDeroot(true); }
int derootTreesCommand() { return rootOrDeroot(false); }
