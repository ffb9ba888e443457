// Change lists: per included variable character its consistency index and one line per
// branch with a change of positive cost, the arrow telling whether the change lies in every
// most-parsimonious reconstruction ("==>") or only in the one shown ("-->").
#include "parsimony/change_lists.h"

#include <algorithm>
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
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/state_reconstruction.h"
#include "trees/tree.h"

namespace {

constexpr int kMinNodeLabelWidth = 9;
constexpr int kMaxNodeLabelWidth = 32;

bool isTipSlot(const Tree *tree, uint32_t slot) { return slot >= 1 && slot <= tree->ntax; }

// The states of a node as the character's symbols: a tip's cell as the matrix shows it, an
// internal node's one state.
std::string stateText(const Tree *tree, const DataSet *ds, uint32_t c, uint32_t slot, uint64_t mask) {
  const char *symbols = getCharacterStateSymbols(ds, c);
  char out[256];
  if (isTipSlot(tree, slot)) {
    const auto taxon = static_cast<uint32_t>(tree->nodes[slot].number);
    return formatStateSet(getCellStateMask(ds, taxon, c, symbols), symbols, ds, static_cast<int32_t>(taxon), c, false, out);
  }
  if (std::strcmp(symbols, ds->outputSymbols) != 0) mask = mapStateMask(ds, mask, ds->outputSymbols, symbols, nullptr, symbols);
  return formatStateSet(mask, symbols, ds, -1, c, false, out);
}

} // namespace

int printChangeLists(Tree *tree, const DataSet *ds, const TreeReconstruction &rec) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 0;
  showStatusText("Outputting change lists...");
  int nodeWidth = kMinNodeLabelWidth;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    nodeWidth = std::max(nodeWidth, static_cast<int>(std::strlen(getTaxonName(ds, t))));
  nodeWidth = std::min(nodeWidth, kMaxNodeLabelWidth);
  const int digits = static_cast<int>(std::to_string(ds->activeTaxonCount).size());
  const int lineTail = 2 * nodeWidth + 13;  // "    label s --> s label"
  const CharacterTableColumns cols = measureCharacterTableColumns(ds, 6 + lineTail, 1);
  const int lw = cols.characterLabelWidth, vw = cols.valueWidth;
  printHooks.print("\nCharacter change lists:\n\n");
  printHooks.print("%-*s", lw, "Character");
  printHooks.print("    CI%*s", vw, "Steps");
  printHooks.print("%*sChanges\n", digits + 10, "");
  printDashedRule(lw + 6 + vw + lineTail, 0);
  const bool useMinimumLength = parsimonyOptions.minForFit == 0;
  char label[2][256];
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated | kCharConstant)) continue;
    if (c >= rec.column.size() || rec.column[c] == UINT32_MAX) continue;
    const uint32_t k = rec.column[c];
    const size_t base = size_t(k) * rec.slotCount;
    bool first = true;
    // The nodes in preorder from the reconstruction's parent links.
    std::vector<uint32_t> order;
    for (TreeNode *n = tree->root; n; n = nextInSubtree(n, tree->root))
      if (rec.parentSlot[slotOf(tree, n)] >= 0) order.push_back(slotOf(tree, n));
    for (uint32_t s : order) {
      const auto p = static_cast<uint32_t>(rec.parentSlot[s]);
      const uint32_t cost = stateSetChangeCost(rec.assigned[base + p], rec.assigned[base + s], rec.columnOrdered[k]);
      if (cost == 0) continue;
      std::string line;
      if (first) {
        char head[512];
        const double length = rec.columnLength[k];
        const uint32_t r = pd->chars[c].representative;
        if (!pd->minMaxValid)
          std::snprintf(head, sizeof head, "%-*s   n/a", lw, formatNumberedCharacterLabel(ds, c, lw));
        else if (length > 0)
          std::snprintf(head, sizeof head, "%-*s %5.3f", lw, formatNumberedCharacterLabel(ds, c, lw),
                        getFitMinimum(ds, r, useMinimumLength) / length);
        else
          std::snprintf(head, sizeof head, "%-*s      ", lw, formatNumberedCharacterLabel(ds, c, lw));
        line = head;
        first = false;
      } else {
        line.assign(static_cast<size_t>(lw + 6), ' ');
      }
      const bool basal = rec.parentSlot[p] < 0 && !(tree->flags & kTreeRooted);
      const bool everyReconstruction = !(rec.mprSets[base + p] & rec.mprSets[base + s]);
      const char *arrow = basal ? (everyReconstruction ? "<=>" : "<->") : (everyReconstruction ? "==>" : "-->");
      getNodeLabel(&tree->nodes[p], tree, ds, label[0], sizeof label[0]);
      getNodeLabel(&tree->nodes[s], tree, ds, label[1], sizeof label[1]);
      printHooks.print("%s%*u    %*s %s %s \b%s %s\n", line.c_str(), vw, cost, nodeWidth, label[0],
                       stateText(tree, ds, c, p, rec.assigned[base + p]).c_str(), arrow,
                       stateText(tree, ds, c, s, rec.assigned[base + s]).c_str(), label[1]);
      if (isInterruptPending()) return 2;
    }
  }
  return 0;
}
