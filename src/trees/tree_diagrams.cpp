// Text tree diagrams: positions of the nodes (cladogram or to scale), rows of line cells
// turned into characters, tip names and internal labels (node numbers or support values).
#include "trees/tree_diagrams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "trees/services.h"
#include "trees/tree_criterion.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"

namespace {

// Cell codes: 1 up, 2 right, 4 down, 8 left; 16 a marked branch, 17 a dotted branch.
char cellChar(int code) {
  // The index is the sum of the direction bits, so lines that meet in a cell merge by OR. Right
  // plus down, 2 + 4 = 6, gives "/" for a first child's corner; up plus right, 3, gives "\"; up,
  // right and down, 7, gives "+".
  static const char chars[] = {' ', '\\', '-', '\\', '/', '|', '/', '+', '-', '9', '-', '+', 'C', '+', 'E', '+', '#', '.'};
  // Marks are tested before the table is read, so 16 combined with line bits still gives "#", and
  // only exactly 17 gives a dot. Callers must keep negative codes out: -1 also has bit 16 set.
  if (code & 16) return code == 17 ? '.' : '#';
  return code >= 0 && code < 16 ? chars[code] : ' ';
}

// A node's position twice over: x is the distance from the root and y the place among the tips,
// both unscaled; column and row are the same point rounded to the character grid.
struct Place {
  double x = 0.0, y = 0.0;
  int column = 0, row = 0;
};


} // namespace

int prepareTreeForDisplay(Tree *tree, const DataSet *dataSet, uint32_t treeNumber, bool alreadyLoaded, bool reportTies,
                          bool score, bool useStoredLengths, bool adjustRootSplit, bool *scored, RootSplit *split) {
  if (scored) *scored = false;
  // splitRootBranch runs even when the caller wants no split back; only the copy into split is
  // conditional.
  auto recordSplit = [&]() {
    RootSplit s = splitRootBranch(tree, adjustRootSplit, false, 0.1);
    if (split) *split = s;
  };
  // A loaded tree with score set is not scored or rooted here: only its root split is taken, and
  // *scored stays false. A caller that wants scoring must therefore pass alreadyLoaded as false.
  if (alreadyLoaded && score) {
    recordSplit();
    return 0;
  }
  if (!alreadyLoaded) loadTreeFromBuffer(getCurrentTreeBuffer(), treeNumber, tree);
  if (score) {
    // Scoring is the criterion layer's: it also gives the branches their lengths and roots the tree.
    if (!treeCriterion().scoresTrees())
      return printHooks.error(0, "Scoring trees for display is not available in this version.");
    int rc = treeCriterion().evaluateAndRootTree(tree, const_cast<DataSet *>(dataSet), static_cast<int32_t>(treeNumber),
                                             reportTies, useStoredLengths);
    if (rc != 0) return rc;
    if (scored) *scored = true;
    recordSplit();
    return 0;
  }
  // A tree flagged as rooted skips this step and keeps its own root.
  if (!(tree->flags & kTreeRooted)) {
    // Stored lengths serve only when asked for or when no data can give others; otherwise
    // midpoint rooting measures the branches under the criterion.
    bool stored = useStoredLengths || branchLengthsUsable();
    int rc = rootTree(tree, dataSet, static_cast<int32_t>(treeNumber), reportTies, false, stored);
    if (rc != 0) return rc;
  }
  recordSplit();
  return 0;
}

void plotTree(Tree *source, int style, uint32_t characterNumber, bool labelInternalNodes, const DataSet *dataSet,
              const RootSplit *rootSplit, const CharacterStatePlot *states) {
  if (!dataSet) dataSet = getActiveDataSet();
  // The raw-number flag is a bit added to the style, so 0x42 is a phylogram with raw node numbers.
  // Layout uses baseStyle; the label code further down tests the bit in style itself.
  int baseStyle = style & ~kDiagramRawNumbers;
  bool phylogram = baseStyle == kDiagramPhylogram;
  // Both state arrays are indexed by node slot, so they must cover each slot of the source tree.
  // If one is too short, or the character number is out of range, the drawing falls back to a
  // plain cladogram.
  const bool characterMode = (baseStyle == kDiagramCharacter || baseStyle == kDiagramCharacterAlt) && states &&
                             dataSet && states->stateSets.size() >= source->slotCount &&
                             states->changed.size() >= source->slotCount && characterNumber < dataSet->charCount;
  const char *symbols = !characterMode ? nullptr
                        : states->symbols.empty() ? getCharacterStateSymbols(dataSet, characterNumber)
                                                  : states->symbols.c_str();
  bool supportLabels = baseStyle == kDiagramSupport && labelInternalNodes;
  bool showNumbers = treeOptions.showTaxNum || supportLabels ||
                     (baseStyle == kDiagramAgreement && (treeOptions.agreeAll == 1 || treeOptions.agreeAll == 3));
  // A tree held at its only tip (a one-taxon subtree) still has that taxon to show.
  const bool loneTip = source->root && source->root->number >= 0 &&
                       source->root->number < static_cast<int32_t>(source->ntax);
  if (!source->root || (!source->root->firstChild && !loneTip)) {
    printHooks.print("(tree has no terminal taxa)\n");
    return;
  }
  // Drawing reorders and re-hangs the tree: work on a copy, the drawing's own (the tree
  // evaluated last is unchanged and keeps its remembered score).
  OwnedTree copy;
  {
    CachedTreeScoreKeeper keep;
    copy.reset(newTree(source->capacity, source->displayTaxa - source->capacity, true));
    if (!copy) return;
    copyTree(source, copy.get());
  }
  Tree *tree = copy.get();
  if (treeOptions.tOrder != 0) sortSubtrees(tree, treeOptions.tOrder, dataSet);
  bool rooted = (tree->flags & kTreeRooted) != 0;
  TreeNode *root = tree->root;
  // An unrooted tree may hang from a tip with a single child. That tip has a firstChild, so the
  // layout below would take it for an internal node and give it no row of its own; re-hanging the
  // tree avoids this.
  if (!rooted && root->number >= 0 && root->number < static_cast<int32_t>(tree->ntax) && root->firstChild &&
      !root->firstChild->nextSibling && !root->parent) {
    root = promoteRootChild(tree, nullptr);
    root->length = 0.0;
  }
  root = tree->root;
  // Preorder of the whole tree from the root holder.
  std::vector<TreeNode *> pre;
  // This order puts parents before children, which the x pass needs, and read backwards it puts
  // children before parents, which the y, cladogram and row passes need.
  for (TreeNode *p = root; p; p = nextInSubtree(p, root)) pre.push_back(p);
  std::vector<Place> place(tree->slotCount + 1);
  auto at = [&](const TreeNode *p) -> Place & { return place[slotOf(tree, p)]; };
  double depth = 0.0;
  uint32_t tips = 0;
  for (TreeNode *p : pre) {
    if (p != root) {
      double branch = 1.0;
      if (phylogram) {
        // An unset length is drawn as zero and a negative one by its size, so no node lies left of
        // its parent.
        branch = p->length == kUnsetBranchLength ? 0.0 : std::fabs(p->length);
        if (!rooted && rootSplit && p->parent == root && (p == tree->rootBranch[0] || p == tree->rootBranch[1]))
          branch = std::fabs(p == tree->rootBranch[0] ? rootSplit->lower : rootSplit->upper);
      }
      at(p).x = at(p->parent).x + branch;
    }
    depth = std::max(depth, at(p).x);
    if (!p->firstChild) at(p).y = tips++;
  }
  // An internal node sits halfway between its first and last child. For ((A,B),C) the tips get y =
  // 0, 1, 2, the node above A and B gets 0.5, and the root (0.5 + 2) / 2 = 1.25.
  for (auto it = pre.rbegin(); it != pre.rend(); ++it) {
    TreeNode *p = *it;
    if (!p->firstChild) continue;
    TreeNode *last = p->firstChild;
    while (last->nextSibling) last = last->nextSibling;
    at(p).y = (at(p->firstChild).y + at(last).y) / 2.0;
  }
  if (!phylogram) {
    // A cladogram lines up its tips at the greatest depth and puts each internal node one unit
    // left of its leftmost child. For ((A,B),C) depth is 2, so the tips are at 2, the inner node
    // at 1 and the root at 0.
    for (auto it = pre.rbegin(); it != pre.rend(); ++it) {
      TreeNode *p = *it;
      if (!p->firstChild) {
        at(p).x = depth;
        continue;
      }
      double smallest = depth;
      for (TreeNode *c = p->firstChild; c; c = c->nextSibling) smallest = std::min(smallest, at(c).x);
      at(p).x = smallest - 1.0;
    }
  }
  // Character mode: the state texts of the tips and internal nodes.
  const size_t slots = tree->slotCount + 1;
  std::vector<std::string> stateText(characterMode ? slots : 0);
  // The states were gathered by the source's slots but are looked up by those of the copy, so
  // copying, sorting and re-hanging must leave each node in its slot.
  auto marked = [&](const TreeNode *p) { return characterMode && states->changed[slotOf(tree, p)] != 0; };
  int stateWidth = 1;
  if (characterMode) {
    char buffer[160];
    for (TreeNode *p : pre) {
      uint64_t mask = states->stateSets[slotOf(tree, p)];
      if (p->firstChild) {
        stateText[slotOf(tree, p)] = getStateSetSymbols(mask, symbols, buffer);
      } else {
        stateText[slotOf(tree, p)] = formatStateSet(mask, symbols, dataSet, p->number, characterNumber, true, buffer);
        stateWidth = std::max(stateWidth, static_cast<int>(stateText[slotOf(tree, p)].size()));
      }
    }
  }
  // Widths.
  int width = getOutputWidth();
  // With taxLabels set the limit is so large that names are measured in full; otherwise they count
  // for at most 32 characters.
  int labelWidth = static_cast<int>(maxTipNameLength(tree, treeOptions.taxLabels ? 1u << 30 : 32));
  if (treeOptions.taxLabels == 0) labelWidth = std::min(labelWidth, 32);
  // The constants are the blanks put around the label parts: one before a plain name, two around a
  // state text. With width 80, names of 10 and states of 3, the tree gets 80 - 10 - 3 - 2 = 65
  // columns, or 80 - 1 - 10 = 69 without states.
  int drawWidth = characterMode ? width - labelWidth - stateWidth - 2 : width - 1 - labelWidth;
  // Room for "(n)" after the names; the character styles keep their width as it is.
  if (showNumbers && !characterMode) {
    // The last active taxon stands for the widest number. If it is 120, "(120)" takes 2 + 3 = 5
    // columns.
    uint32_t last = dataSet && dataSet->activeTaxonCount ? getTaxonNumber(dataSet, dataSet->activeTaxonCount - 1) : tree->ntax;
    drawWidth -= 2 + static_cast<int>(std::to_string(last).size());
  }
  // The tree keeps at least 20 columns and the names pay for it: with 12 left, labelWidth shrinks
  // by 8, and longer names are cut when their tip is drawn.
  if (drawWidth < 20) {
    labelWidth -= 20 - drawWidth;
    if (labelWidth < 0) labelWidth = 0;
    drawWidth = 20;
  }
  // Lengths whose sum passes the largest double (or that are not numbers) leave no scale.
  if (!std::isfinite(depth) ||
      std::any_of(pre.begin(), pre.end(), [&](const TreeNode *p) { return !std::isfinite(at(p).x); })) {
    requestBlankLine();
    printHooks.print("(branch lengths too large to draw the tree to scale)\n");
    requestBlankLine();
    return;
  }
  // With no length at all the division below would be by zero; a span of 1 puts the nodes in
  // column 0 instead.
  double span = depth > 0.0 ? depth : 1.0;
  bool compress = treeOptions.tcompress != 0;
  for (auto it = pre.rbegin(); it != pre.rend(); ++it) {
    TreeNode *p = *it;
    Place &q = at(p);
    // Divide first: x * width alone overflows for lengths near the largest double.
    q.column = static_cast<int>(std::floor(q.x / span * (drawWidth - 1) + 0.5));
    // Normally tips take the even rows, leaving a row between neighbours for corners and vertical
    // lines: y = 0, 1, 2 becomes rows 0, 2, 4, and an inner node at 0.5 gets row 1. Compressed
    // output gives each tip the next row.
    if (!compress) {
      q.row = static_cast<int>(std::floor(2.0 * q.y + 0.5));
    } else {
      q.row = static_cast<int>(std::floor(q.y + 0.5));
      // Rounding can put a compressed node on its first child's row or above it, so it is moved
      // down one. The child's row is already final because the loop runs backwards.
      if (p->firstChild && q.row <= at(p->firstChild).row) q.row++;
    }
  }
  // The root has no branch of its own and its vertical line follows its children's rows, so this
  // changes only the row its label is printed on.
  if (rooted && root->firstChild) at(root).row = at(root->firstChild).row;
  int rows = compress ? static_cast<int>(tips) : 2 * static_cast<int>(tips) - 1;

  auto lastChild = [](const TreeNode *p) {
    const TreeNode *c = p->firstChild;
    while (c && c->nextSibling) c = c->nextSibling;
    return c;
  };
  bool unrootedOutgroup = !rooted && treeOptions.rootMethod == kRootOutgroup;
  uint32_t rootChildren = countChildren(root);
  // Returns false where no label belongs. In a rooted tree that is the root and its children; in
  // an unrooted one it depends on whether rooting is by outgroup.
  auto supportLabel = [&](const TreeNode *p, std::string *text) -> bool {
    double value = p->support;
    if (rooted) {
      if (p == root || p->parent == root) return false;
    } else if (!unrootedOutgroup) {
      if (p == root) return false;
    } else {
      if (p->parent == root && rootChildren == 2) return false;
      // With two children at the root, both root branches stand for the same split, so the
      // children stay bare and the root shows the sum of their values. If either child is a tip
      // there is no such label.
      if (p == root) {
        if (rootChildren != 2 || !root->firstChild->firstChild || !lastChild(root)->firstChild) return false;
        value = root->firstChild->support + lastChild(root)->support;
      }
    }
    // Values this large count as no support value. Others are rounded to whole numbers, 97.6 to
    // "98".
    if (value >= 1e37) return false;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    *text = buf;
    return true;
  };

  // The nodes that may draw on each row, in preorder (the order their lines are laid): a node's
  // own row and the rows its vertical line spans. Rows are drawn from these lists, not from the
  // whole tree each.
  std::vector<uint32_t> rowStart(static_cast<size_t>(std::max(rows, 0)) + 1, 0), onRow;
  // The counting pass and the filling pass both take their rows from here. They must agree
  // exactly, or the entries of one row would run into the next.
  auto rowRange = [&](const TreeNode *p, int &lo, int &hi) {
    lo = hi = at(p).row;
    if (p->firstChild) {
      lo = std::min(lo, at(p->firstChild).row);
      hi = std::max(hi, at(lastChild(p)).row);
    }
    lo = std::max(lo, 0);
    hi = std::min(hi, rows - 1);
  };
  // Rows are counted one place ahead so that the running sum turns counts into starting offsets.
  // Counts of 2, 3 and 1 give 0, 2, 5, 6, and row 1 owns entries 2 to 4.
  for (const TreeNode *p : pre) {
    int lo, hi;
    rowRange(p, lo, hi);
    for (int r = lo; r <= hi; r++) rowStart[static_cast<size_t>(r) + 1]++;
  }
  for (size_t r = 1; r < rowStart.size(); r++) rowStart[r] += rowStart[r - 1];
  onRow.resize(rowStart.back());
  {
    // Filling advances a copy of the offsets, since the drawing loop still needs the original
    // ones.
    std::vector<uint32_t> fill(rowStart.begin(), rowStart.end() - 1);
    for (uint32_t k = 0; k < pre.size(); k++) {
      int lo, hi;
      rowRange(pre[k], lo, hi);
      for (int r = lo; r <= hi; r++) onRow[fill[static_cast<size_t>(r)]++] = k;
    }
  }

  requestBlankLine();
  // Paired with the call after the loop. An interrupt ends the loop by its condition rather than
  // by a return, so the mode is still switched back.
  markPreformattedOutput(1);
  std::vector<int> cells;
  std::string line;
  for (int r = 0; r < rows && !isInterruptPending(); r++) {
    cells.assign(static_cast<size_t>(drawWidth + labelWidth + 64), 0);
    std::string text(cells.size(), ' ');
    size_t used = 0;
    // With assign the cell is replaced, otherwise the new direction bits are merged into it. Cells
    // and text grow together, and used remembers how far the row reaches.
    auto setCell = [&](int c, int code, bool assign) {
      if (c < 0) return;
      if (static_cast<size_t>(c) >= cells.size()) {
        cells.resize(c + 1, 0);
        text.resize(c + 1, ' ');
      }
      // A marked cell shows "#" whatever other line ends in it.
      if (!assign && cells[c] == 16) return void(used = std::max(used, static_cast<size_t>(c) + 1));
      cells[c] = assign ? code : (cells[c] | code);
      used = std::max(used, static_cast<size_t>(c) + 1);
    };
    // setCell is called first for its growth of the row; the -1 then keeps the later conversion
    // from overwriting the letter. The column must not be negative, as the direct writes do not
    // check it.
    auto putText = [&](int c, const std::string &s) {
      for (size_t i = 0; i < s.size(); i++) {
        setCell(c + static_cast<int>(i), 0, false);
        text[c + i] = s[i];
        cells[c + i] = -1;  // literal character
      }
    };
    const uint32_t *rowFirst = onRow.data() + rowStart[static_cast<size_t>(r)];
    const uint32_t *rowEnd = onRow.data() + rowStart[static_cast<size_t>(r) + 1];
    for (const uint32_t *k = rowFirst; k != rowEnd; ++k) {
      TreeNode *p = pre[*k];
      const Place &q = at(p);
      if (q.row == r && p->parent) {
        int pc = at(p->parent).column;
        if (pc != q.column && marked(p)) {
          for (int c = pc; c <= q.column; c++) setCell(c, 16, true);
        } else if (pc != q.column) {
          // The branch leaves a right bit at the parent's column, 10 (left and right) in between
          // and a left bit at its own column. Preorder has already laid the parent's vertical bits
          // there, so they combine into the corner.
          setCell(pc, 2, false);
          // The branch was placed by the size of its length, so dots are what tells the reader
          // that the length is negative.
          bool dotted = phylogram && p->length < 0.0 && p->length != kUnsetBranchLength;
          for (int c = pc + 1; c < q.column; c++) setCell(c, dotted ? 17 : 10, true);
          setCell(q.column, 8, false);
        }
      }
      if (q.row == r && !p->firstChild) {
        if (!marked(p)) setCell(q.column, 2, false);
        std::string name = getNodeTaxonName(tree, p);
        if (static_cast<int>(name.size()) > labelWidth) name.resize(static_cast<size_t>(labelWidth));
        std::string label = characterMode ? " " + stateText[slotOf(tree, p)] + " " + name : " " + name;
        if (showNumbers && dataSet) label += "(" + std::to_string(getTaxonNumber(dataSet, static_cast<uint32_t>(p->number))) + ")";
        putText(q.column + 1, label);
      }
      if (p->firstChild) {
        int first = at(p->firstChild).row, last = at(lastChild(p)).row;
        if (r >= first && r <= last) {
          size_t c = static_cast<size_t>(q.column);
          int code = c < cells.size() ? cells[c] : 0;
          // Cells with a through line (10), a mark or a letter are left alone, so a vertical line
          // does not break them. At the node's own row the cell holds 8, and adding up and down
          // gives 13, a "+".
          if (code >= 0 && code <= 8) {
            int add = (r > first ? 1 : 0) | (r < last ? 4 : 0);
            if (add && p == root && marked(p))
              setCell(q.column, 16, true);
            else if (add)
              setCell(q.column, add, false);
          }
        }
      }
    }
    for (size_t c = 0; c < used; c++)
      if (cells[c] >= 0) text[c] = cellChar(cells[c]);
    // Labels are written over the finished characters, so this has to follow the conversion of the
    // cells.
    if (labelInternalNodes) {
      for (const uint32_t *k = rowFirst; k != rowEnd; ++k) {
        TreeNode *p = pre[*k];
        const Place &q = at(p);
        if (q.row != r || !p->firstChild) continue;
        std::string label;
        int start;
        if (characterMode) {
          if (p == root && countChildren(p) == 2) continue;
          label = stateText[slotOf(tree, p)];
          // The label ends at the node's column: at column 34 a two-character label starts at 33.
          start = q.column - static_cast<int>(label.size()) + 1;
        } else if (supportLabels) {
          if (!supportLabel(p, &label)) continue;
          int len = static_cast<int>(label.size());
          if (p->parent) {
            int pc = at(p->parent).column;
            // Support values sit around the middle of the branch. From column 10 to 20 a label of
            // 2 starts at 20 - (10 + 2) / 2 = 14.
            start = q.column - (q.column - pc + len) / 2;
          } else {
            start = q.column - len + 1;
          }
        } else {
          if (!p->parent && countChildren(p) < 3) continue;
          uint32_t number = (style & kDiagramRawNumbers) ? static_cast<uint32_t>(p->number) : getNodeDisplayNumber(p, tree);
          label = std::to_string(number);
          start = q.column - static_cast<int>(label.size()) + 1;
        }
        if (start < 0) start = 0;
        if (start + label.size() > text.size()) text.resize(start + label.size(), ' ');
        text.replace(static_cast<size_t>(start), label.size(), label);
        used = std::max(used, start + label.size());
      }
    }
    text.resize(used);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    printHooks.print("%s\n", text.c_str());
  }
  markPreformattedOutput(0);
  requestBlankLine();
}
