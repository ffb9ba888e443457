// Change and apomorphy lists: per included variable character (or per branch) one line per
// change of positive cost, the arrow telling whether the change lies in every
// most-parsimonious reconstruction ("==>") or only in the one shown ("-->").
#include "parsimony/change_lists.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "parsimony/character_diagnostics.h"
#include "data/user_types.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/stepmatrix_data.h"
#include "trees/tree.h"

namespace {

constexpr int kMinNodeLabelWidth = 9;
constexpr int kMaxNodeLabelWidth = 32;

bool isTipSlot(const Tree *tree, uint32_t slot) { return slot >= 1 && slot <= tree->ntax; }

// The states of a node as the character's symbols: a tip's cell as the matrix shows it, an
// internal node's one state (slot UINT32_MAX: a state set of no node).
std::string stateText(const Tree *tree, const DataSet *ds, const TreeReconstruction &rec, uint32_t c, uint32_t slot,
                      uint64_t mask) {
  std::string symbols;
  mask = getReconstructedDisplayStates(ds, rec, c, mask, symbols);
  char out[256];
  if (slot != UINT32_MAX && isTipSlot(tree, slot)) {
    const auto taxon = static_cast<uint32_t>(tree->nodes[slot].number);
    return formatStateSet(getCellStateMask(ds, taxon, c, symbols.c_str()), symbols.c_str(), ds,
                          static_cast<int32_t>(taxon), c, false, out);
  }
  return formatStateSet(mask, symbols.c_str(), ds, -1, c, false, out);
}

int nodeLabelWidth(const DataSet *ds) {
  int width = kMinNodeLabelWidth;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) width = std::max(width, static_cast<int>(std::strlen(getTaxonName(ds, t))));
  return std::min(width, kMaxNodeLabelWidth);
}

// The node above slot s in the lists: its parent, or for the top of a rooted tree the basal
// root node holding the ancestor the root changes from; -1 for none.
int32_t listedParent(const TreeReconstruction &rec, uint32_t s) {
  if (rec.parentSlot[s] >= 0) return rec.parentSlot[s];
  return static_cast<int32_t>(s) == rec.ancestorTopSlot ? rec.ancestorSlot : -1;
}

// The nodes with a node above them, in preorder.
std::vector<uint32_t> branchOrder(Tree *tree, const TreeReconstruction &rec) {
  std::vector<uint32_t> order;
  for (TreeNode *n = tree->root; n; n = nextInSubtree(n, tree->root))
    if (listedParent(rec, slotOf(tree, n)) >= 0) order.push_back(slotOf(tree, n));
  return order;
}

// The arrow of a change on the branch above slot s: on the basal branch of an unrooted tree
// the double-headed forms, and "=" when the two ends' MPR-sets are disjoint. A root of two
// children only marks a place on the branch between them (its MPR-set always shares a state
// with each of theirs), so there the ends are the two children.
const char *changeArrow(const Tree *tree, const TreeReconstruction &rec, size_t base, uint32_t s, bool forChange) {
  auto p = static_cast<uint32_t>(listedParent(rec, s));
  const bool basal = listedParent(rec, p) < 0 && !(tree->flags & kTreeRooted);
  if (const TreeNode *root = &tree->nodes[p]; basal && countChildren(root) == 2) {
    const TreeNode *other = root->firstChild == &tree->nodes[s] ? root->firstChild->nextSibling : root->firstChild;
    p = slotOf(tree, other);
  }
  const bool everyReconstruction = forChange && !(rec.mprSets[base + p] & rec.mprSets[base + s]);
  return basal ? (everyReconstruction ? "<=>" : "<->") : (everyReconstruction ? "==>" : "-->");
}

// The character's CI on the tree as the lists show it.
std::string listedCI(const DataSet *ds, const ParsimonyData *pd, const TreeReconstruction &rec, uint32_t c,
                     const std::vector<float> *lengths) {
  if (!pd->minMaxValid || !hasFitMeasures(ds, c)) return "n/a";
  // The steps within polymorphic terminals count, as in the minimum length (the length on
  // the tree holds them as the tree length does).
  double length = rec.columnLength[rec.column[c]];
  if (c < pd->lengthWithinPolymorphicTaxa.size()) length += pd->lengthWithinPolymorphicTaxa[c];
  if (lengths && c < lengths->size()) length = (*lengths)[c];
  if (length <= 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%5.3f", getFitMinimum(ds, pd->chars[c].representative, parsimonyOptions.minForFit == 0) / length);
  return text;
}

// The change on the branch above slot s: a polymorphic terminal changes to its state
// nearest the ancestor, and the changes within it are counted apart.
struct BranchChange {
  uint64_t above, below, full;  // below: the state changed to; full: the node's own set
  double cost = 0, within = 0;
  bool polymorphic = false;
};

bool isStepmatrixCharacter(const DataSet *ds, uint32_t c) {
  return (ds->charStatus[c] & kCharTypeMask) == kCharTypeStepmatrix;
}

// The cost of a change from set a to set b: the cheapest pair of the type's costs for
// stepmatrix characters, else the distance of the nearest states (1 when unordered).
double setChangeCost(const DataSet *ds, const TreeReconstruction &rec, uint32_t c, uint64_t a, uint64_t b) {
  if (!isStepmatrixCharacter(ds, c)) return stateSetChangeCost(a, b, rec.columnOrdered[rec.column[c]]);
  if (!a || !b || (a & b)) return 0;
  double least = 1e37;
  for (uint64_t x = a; x; x &= x - 1)
    for (uint64_t y = b; y; y &= y - 1)
      least = std::min(least, getReconstructedChangeCost(ds, rec, c, static_cast<uint32_t>(std::countr_zero(x)),
                                                         static_cast<uint32_t>(std::countr_zero(y))));
  return least;
}

// A cost with the decimals of the character's stepmatrix costs (none for the others).
std::string costText(const DataSet *ds, uint32_t c, double cost) {
  const UserType *type = isStepmatrixCharacter(ds, c) ? getCharUserType(ds, c) : nullptr;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", type && type->real ? static_cast<int>(type->decimals) : 0, cost);
  return text;
}
// The cost of the changes within a polymorphic terminal of a stepmatrix character, from its
// state `from` to all of its states; -1 for other characters.
double stepmatrixWithinCost(const DataSet *ds, const TreeReconstruction &rec, uint32_t c, uint64_t from, uint64_t states) {
  return getPolymorphicCellCost(ds, c, getReconstructionSymbols(ds, rec, c), from, states);
}

BranchChange branchChange(const Tree *tree, const DataSet *ds, const TreeReconstruction &rec, uint32_t c, uint32_t s) {
  const uint32_t k = rec.column[c];
  const size_t base = size_t(k) * rec.slotCount;
  BranchChange out;
  out.above = rec.assigned[base + static_cast<uint32_t>(listedParent(rec, s))];
  out.below = out.full = rec.assigned[base + s];
  // A missing cell holds every state but is no polymorphism.
  out.polymorphic = isTipSlot(tree, s) && std::popcount(out.full) > 1 && isCellPolymorphic(ds, tree->nodes[s].number, c) &&
                    !isCellMissing(ds, static_cast<uint32_t>(tree->nodes[s].number), c);
  if (out.polymorphic) {
    double best = 1e38;
    for (uint64_t m = out.full; m; m &= m - 1) {
      double d = setChangeCost(ds, rec, c, out.above & -out.above, m & -m);
      if (d < best) best = d, out.below = m & -m;
    }
    const int low = std::countr_zero(out.full), high = 63 - std::countl_zero(out.full);
    out.within = rec.columnOrdered[k] ? high - low : std::popcount(out.full) - 1;
    if (const double cost = stepmatrixWithinCost(ds, rec, c, out.below, out.full); cost >= 0) {
      out.within = cost;
      // The taxon's lineage may reach it in a state outside its cell (or one farther from the
      // parent) at less cost in all, as the tree length counts it: the state of least total,
      // and of those the one of least cost within the taxon (the branch then shows the rest,
      // as the branch lengths do).
      double least = setChangeCost(ds, rec, c, out.above, out.below) + cost;
      for (uint64_t m = rec.columnStates[k]; m; m &= m - 1) {
        const double within = stepmatrixWithinCost(ds, rec, c, m & -m, out.full);
        if (within < 0) continue;
        const double total = setChangeCost(ds, rec, c, out.above, m & -m) + within;
        if (total < least - 1e-9 || (total < least + 1e-9 && within < out.within - 1e-9))
          least = std::min(least, total), out.below = m & -m, out.within = within;
      }
    }
  }
  out.cost = setChangeCost(ds, rec, c, out.above, out.below);
  return out;
}

// The mark after a within-terminal cost: "+" when it is only a lower bound (a marked
// character and three or more states in the terminal), a blank when some other character
// is marked, nothing otherwise.
const char *withinMark(const DataSet *ds, uint32_t c, const BranchChange &change, bool anyMarked) {
  if (!anyMarked) return "";
  return change.polymorphic && std::popcount(change.full) >= 3 && isPolymorphicLengthInfinite(ds, c) ? "+" : " ";
}

bool isListedCharacter(const DataSet *ds, const TreeReconstruction &rec, uint32_t c) {
  return isCountedCharacter(ds, getParsimonyData(ds), c) && c < rec.column.size() &&
         rec.column[c] != UINT32_MAX;
}

} // namespace

int printChangeLists(Tree *tree, const DataSet *ds, const TreeReconstruction &rec, const std::vector<float> *lengths) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 0;
  showStatusText("Outputting change lists...");
  const int nodeWidth = nodeLabelWidth(ds);
  const int digits = static_cast<int>(std::to_string(ds->activeTaxonCount).size());
  const int lineTail = 2 * nodeWidth + 13;  // "    label s --> s label"
  const CharacterTableColumns cols = measureCharacterTableColumns(ds, 6 + lineTail, 1);
  const int lw = cols.characterLabelWidth, vw = cols.valueWidth;
  printHooks.print("\nCharacter change lists:\n\n");
  printHooks.print("%-*s", lw, "Character");
  printHooks.print("    CI%*s", vw, "Steps");
  printHooks.print("%*sChanges\n", digits + 10, "");
  printDashedRule(lw + 6 + vw + lineTail, 0);
  const std::vector<uint32_t> order = branchOrder(tree, rec);
  char label[2][256];
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (!isListedCharacter(ds, rec, c)) continue;
    const uint32_t k = rec.column[c];
    const size_t base = size_t(k) * rec.slotCount;
    bool first = true;
    auto lead = [&]() {
      std::string line;
      if (first) {
        char head[512];
        std::snprintf(head, sizeof head, "%-*s %5s", lw, formatNumberedCharacterLabel(ds, c, lw).c_str(), listedCI(ds, pd, rec, c, lengths).c_str());
        line = head;
        first = false;
      } else {
        line.assign(static_cast<size_t>(lw + 6), ' ');
      }
      return line;
    };
    for (uint32_t s : order) {
      const auto p = static_cast<uint32_t>(listedParent(rec, s));
      const BranchChange change = branchChange(tree, ds, rec, c, s);
      getNodeLabel(&tree->nodes[p], tree, ds, label[0], sizeof label[0]);
      getNodeLabel(&tree->nodes[s], tree, ds, label[1], sizeof label[1]);
      const std::string belowText = stateText(tree, ds, rec, c, change.polymorphic ? UINT32_MAX : s, change.below);
      if (change.cost > 0)
        printHooks.print("%s%*s    %*s %s %s \b%s %s\n", lead().c_str(), vw, costText(ds, c, change.cost).c_str(), nodeWidth, label[0],
                         stateText(tree, ds, rec, c, p, change.above).c_str(), changeArrow(tree, rec, base, s, true),
                         belowText.c_str(), label[1]);
      if (change.polymorphic)
        printHooks.print("%s%*s%s   %*s %s \b%s \bwithin %s\n", lead().c_str(), vw, costText(ds, c, change.within).c_str(),
                         withinMark(ds, c, change, cols.anyMarked), nodeWidth, belowText.c_str(), "-->", stateText(tree, ds, rec, c, s, change.full).c_str(), label[1]);
      if (isInterruptPending()) return 2;
    }
  }
  return 0;
}

int printApomorphyLists(Tree *tree, const DataSet *ds, const TreeReconstruction &rec, const std::vector<float> *lengths) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 0;
  showStatusText("Outputting apomorphy lists...");
  const int nodeWidth = nodeLabelWidth(ds);
  const int branchWidth = 2 * nodeWidth + 6;  // "label --> label "
  const CharacterTableColumns cols = measureCharacterTableColumns(ds, branchWidth + 7 + 16, 1);
  const int lw = cols.characterLabelWidth, vw = cols.valueWidth;
  printHooks.print("\nApomorphy lists:\n\n");
  printHooks.print("%*s%*s%-*s", nodeWidth, "Branch", branchWidth - nodeWidth, "", lw, "Character");
  printHooks.print("%*s      CI", vw, "Steps");
  printHooks.print("   Change\n");
  printDashedRule(branchWidth + lw + vw + 8 + 16, 0);
  char label[2][256];
  for (uint32_t s : branchOrder(tree, rec)) {
    const auto p = static_cast<uint32_t>(listedParent(rec, s));
    bool first = true;
    for (uint32_t c = 0; c < ds->charCount; c++) {
      if (!isListedCharacter(ds, rec, c)) continue;
      const uint32_t k = rec.column[c];
      const size_t base = size_t(k) * rec.slotCount;
      const BranchChange change = branchChange(tree, ds, rec, c, s);
      const double cost = change.cost + change.within;
      if (cost == 0) continue;
      if (first) {
        getNodeLabel(&tree->nodes[p], tree, ds, label[0], sizeof label[0]);
        getNodeLabel(&tree->nodes[s], tree, ds, label[1], sizeof label[1]);
        printHooks.print("%*s %s %-*s ", nodeWidth, label[0], changeArrow(tree, rec, base, s, false), nodeWidth, label[1]);
        first = false;
      } else {
        printHooks.print("%*s", branchWidth, "");
      }
      const char *mark = withinMark(ds, c, change, cols.anyMarked);
      printHooks.print("%-*s%*s%s%7s  \b%s %s %s\n", lw, formatNumberedCharacterLabel(ds, c, lw).c_str(), vw, costText(ds, c, cost).c_str(),
                       *mark ? mark : " ", listedCI(ds, pd, rec, c, lengths).c_str(), stateText(tree, ds, rec, c, p, change.above).c_str(),
                       changeArrow(tree, rec, base, s, true), stateText(tree, ds, rec, c, s, change.full).c_str());
      if (isInterruptPending()) return 2;
    }
  }
  return 0;
}

namespace {

// The branches of a likelihood reconstruction in preorder: each node below one with states.
// The root placed on a branch of an unrooted tree for output has none: its two children make
// the basal branch, listed from the internal one.
struct ListedBranch {
  const TreeNode *above, *below;
  bool basal;
};
std::vector<ListedBranch> likelihoodBranches(Tree *tree, const DataSet *ds, NodeStateMaskFunction stateMask) {
  std::vector<ListedBranch> out;
  TreeNode *root = tree->root;
  uint32_t children = 0;
  for (const TreeNode *c = root->firstChild; c; c = c->nextSibling) children++;
  // The root has states when it was a node of the scored tree (a rooted tree, or a tip).
  bool rootKnown = false;
  for (uint32_t c = 0; c < ds->charCount && !rootKnown; c++) rootKnown = stateMask(ds, root->number, c) >= 0;
  const bool rootOnBranch = !rootKnown && children == 2;
  for (TreeNode *n = root; n; n = nextInSubtree(n, root)) {
    if (n == root) continue;
    if (n->parent != root || !rootOnBranch) {
      out.push_back({n->parent, n, n->parent == root && !(tree->flags & kTreeRooted)});
    } else if (n == root->firstChild) {
      TreeNode *other = n->nextSibling;
      const bool internalFirst = n->firstChild != nullptr || other->firstChild == nullptr;
      out.push_back({internalFirst ? n : other, internalFirst ? other : n, true});
    }
  }
  return out;
}

// The states of a node as the character's symbols; a tip's cell as the matrix shows it.
std::string likelihoodStateText(const DataSet *ds, const TreeNode *node, uint32_t c, uint64_t mask) {
  char out[256];
  if (!node->firstChild && node->number >= 0) {
    const auto taxon = static_cast<uint32_t>(node->number);
    return formatStateSet(getCellStateMask(ds, taxon, c, ds->symbols), ds->symbols, ds, static_cast<int32_t>(taxon), c,
                          false, out);
  }
  return formatStateSet(mask, ds->symbols, ds, -1, c, false, out);
}

bool isListedLikelihoodCharacter(const DataSet *ds, uint32_t c) {
  return !(ds->charStatus[c] & (kCharExcluded | kCharConstant));
}

// The states at both ends of a branch, and whether they share none.
struct LikelihoodChange {
  uint64_t above = 0, below = 0;
  bool changed = false;
};
LikelihoodChange likelihoodChange(const DataSet *ds, const ListedBranch &b, uint32_t c, NodeStateMaskFunction stateMask) {
  LikelihoodChange out;
  const int64_t above = stateMask(ds, b.above->number, c), below = stateMask(ds, b.below->number, c);
  if (above < 0 || below < 0) return out;
  out.above = static_cast<uint64_t>(above);
  out.below = static_cast<uint64_t>(below);
  out.changed = (out.above & out.below) == 0;
  return out;
}

} // namespace

int printLikelihoodChangeLists(Tree *tree, const DataSet *ds, NodeStateMaskFunction stateMask) {
  showStatusText("Outputting change lists...");
  const int nodeWidth = nodeLabelWidth(ds);
  const int digits = static_cast<int>(std::to_string(ds->activeTaxonCount).size());
  const int lineTail = 2 * nodeWidth + 13;
  const int lw = measureCharacterTableColumns(ds, lineTail, 0).characterLabelWidth;
  printHooks.print("\nCharacter change lists:\n\n");
  printHooks.print("%-*s", lw, "Character");
  printHooks.print("%*sChanges\n", digits + 10, "");
  printDashedRule(lw + lineTail, 0);
  const std::vector<ListedBranch> branches = likelihoodBranches(tree, ds, stateMask);
  char label[2][256];
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (!isListedLikelihoodCharacter(ds, c)) continue;
    bool first = true;
    for (const ListedBranch &b : branches) {
      const LikelihoodChange change = likelihoodChange(ds, b, c, stateMask);
      if (!change.changed) continue;
      getNodeLabel(b.above, tree, ds, label[0], sizeof label[0]);
      getNodeLabel(b.below, tree, ds, label[1], sizeof label[1]);
      printHooks.print("%-*s    %*s %s %s \b%s %s\n", lw, first ? formatNumberedCharacterLabel(ds, c, lw).c_str() : "",
                       nodeWidth, label[0], likelihoodStateText(ds, b.above, c, change.above).c_str(),
                       b.basal ? "<->" : "-->", likelihoodStateText(ds, b.below, c, change.below).c_str(), label[1]);
      first = false;
      if (isInterruptPending()) return 2;
    }
  }
  return 0;
}

int printLikelihoodApomorphyLists(Tree *tree, const DataSet *ds, NodeStateMaskFunction stateMask) {
  showStatusText("Outputting apomorphy lists...");
  const int nodeWidth = nodeLabelWidth(ds);
  const int branchWidth = 2 * nodeWidth + 6;  // "label --> label "
  const int lw = measureCharacterTableColumns(ds, branchWidth + 16, 0).characterLabelWidth;
  printHooks.print("\nApomorphy lists:\n\n");
  printHooks.print("%*s%*s%-*s", nodeWidth, "Branch", branchWidth - nodeWidth, "", lw, "Character");
  printHooks.print("   Change\n");
  printDashedRule(branchWidth + lw + 16, 0);
  char label[2][256];
  for (const ListedBranch &b : likelihoodBranches(tree, ds, stateMask)) {
    bool first = true;
    for (uint32_t c = 0; c < ds->charCount; c++) {
      if (!isListedLikelihoodCharacter(ds, c)) continue;
      const LikelihoodChange change = likelihoodChange(ds, b, c, stateMask);
      if (!change.changed) continue;
      if (first) {
        getNodeLabel(b.above, tree, ds, label[0], sizeof label[0]);
        getNodeLabel(b.below, tree, ds, label[1], sizeof label[1]);
        printHooks.print("%*s %s %-*s ", nodeWidth, label[0], b.basal ? "<->" : "-->", nodeWidth, label[1]);
        first = false;
      } else {
        printHooks.print("%*s", branchWidth, "");
      }
      printHooks.print("%-*s  \b%s %s %s\n", lw, formatNumberedCharacterLabel(ds, c, lw).c_str(),
                       likelihoodStateText(ds, b.above, c, change.above).c_str(), "-->",
                       likelihoodStateText(ds, b.below, c, change.below).c_str());
      if (isInterruptPending()) return 2;
    }
  }
  return 0;
}
