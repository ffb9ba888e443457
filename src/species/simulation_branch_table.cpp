// The branch table of a true-tree report: one row per node (tips, then internal nodes), the
// columns that the tree's kind and the block's local settings call for, each as wide as its
// widest entry.
#include "species/simulation_branch_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "likelihood/model.h"
#include "species/sim_tree.h"
#include "species/simulation_state.h"
#include "species/simulation_true_trees.h"

namespace {

// The decimals that show v with six significant digits, trailing zeros dropped.
int decimalsFor(double v, int maxDecimals) {
  if (v == 0 || !std::isfinite(v)) return 0;
  int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  int decimals = std::clamp(5 - magnitude, 0, maxDecimals);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string s = text;
  while (decimals > 0 && s.back() == '0') {
    s.pop_back();
    decimals--;
  }
  return decimals;
}

// A column of the table: two heading lines and one entry per row ("-" where none); a heading
// may span this column and the next (spanning).
struct Column {
  std::string top, bottom;
  std::vector<std::string> cells;
  bool leftAligned = false;
  std::string spanning;  // centred over this column and the next
};

} // namespace

std::vector<std::string> formatColumnValues(const std::vector<double> &values, int maxDecimals) {
  int decimals = 0;
  for (double v : values) decimals = std::max(decimals, decimalsFor(v, maxDecimals));
  // Written whole, however many digits (a population size may have hundreds).
  std::vector<std::string> out;
  for (double v : values) {
    std::string text;
    appendFormatted(text, "%.*f", decimals, v);
    out.push_back(std::move(text));
  }
  return out;
}

void printTrueTreeBranchTable(const SimulationState &state, const SimTree &tree, TrueTreeKind kind,
                              const std::vector<uint32_t> &number) {
  const bool species = kind == TrueTreeKind::Species, gene = kind == TrueTreeKind::Gene;
  // The local settings are kept per node of the state's true tree.
  const bool ofTrueTree = &tree == &state.trueTree;
  SimTree shown = tree;
  if (shown.parent[shown.root] < 0) shown.length[shown.root] = 0;
  const bool ultrametric = !gene && checkUltrametric(shown, nullptr);
  if (ultrametric) computeSimTreeHeights(shown);
  const SpeciesBranchSettings &local = state.branchSettings;
  const bool localRates = species && ofTrueTree && !local.rateFactor.empty();
  const bool localSizes = species && ofTrueTree && !local.popsizeFactor.empty();
  const bool localModels = !gene && ofTrueTree && !state.branchModels.empty();

  // Rows: tips, then internal nodes, each children before parents.
  std::vector<uint32_t> rows;
  for (int pass = 0; pass < 2; pass++)
    for (auto it = shown.preorder.rbegin(); it != shown.preorder.rend(); ++it)
      if (shown.isTip(*it) == (pass == 0)) rows.push_back(*it);
  const DataSet *ds = getActiveDataSet();
  auto isRoot = [&](uint32_t node) { return shown.parent[node] < 0; };

  Column label{"", "Node", {}, true, ""};
  Column parent{" Connected", "   to node", {}, false, ""};
  char text[64];
  double sum = 0;
  std::vector<double> lengths, ages, rates, sizes, mutations, thetas;
  for (uint32_t node : rows) {
    if (shown.isTip(node)) {
      uint32_t taxon = static_cast<uint32_t>(shown.taxon[node]);
      const char *name = ds && taxon < ds->taxonCount ? getTaxonName(ds, taxon) : nullptr;
      std::string nameText = name ? name : std::to_string(taxon + 1);
      std::snprintf(text, sizeof text, "%.16s (%u)", nameText.c_str(), taxon + 1);
    } else {
      std::snprintf(text, sizeof text, "%u", number[node]);
    }
    label.cells.emplace_back(isRoot(node) ? "(root)" : text);
    parent.cells.emplace_back(isRoot(node) ? "-" : std::to_string(number[shown.parent[node]]));
    if (!isRoot(node)) sum += shown.length[node];
    lengths.push_back(shown.length[node]);
    ages.push_back(shown.height[node]);
    double rate = localRates ? local.rateFactor[node] : 1.0, size = localSizes ? local.popsizeFactor[node] : 1.0;
    rates.push_back(rate);
    sizes.push_back(state.ne * size);
    mutations.push_back(state.mu * rate);
    thetas.push_back(4 * state.ne * size * state.mu * rate);
  }
  label.cells.emplace_back("Sum");
  parent.cells.emplace_back("");
  lengths.push_back(sum);

  std::vector<Column> columns{label, parent};
  // A numeric column; the root's entry "-" in length columns; blank on the Sum row but for lengths.
  auto addColumn = [&](const char *top, const char *bottom, std::vector<double> values, int maxDecimals,
                       bool lengthColumn) {
    Column c{top, bottom, formatColumnValues(values, maxDecimals), false, ""};
    for (size_t r = 0; r < rows.size(); r++)
      if (lengthColumn && isRoot(rows[r])) c.cells[r] = "-";
    if (!lengthColumn) c.cells.emplace_back("");
    columns.push_back(std::move(c));
  };
  if (species) {
    std::vector<double> substitutions;
    for (double v : lengths) substitutions.push_back(0.5 * v * state.theta);
    addColumn("", "2N gen", lengths, 11, true);
    columns.back().spanning = " Branch length ";
    addColumn("", "subs/site", substitutions, 11, true);
  } else {
    addColumn("Branch", "length", lengths, 11, true);
  }
  if (ultrametric) {
    if (species) {
      std::vector<double> substitutions;
      for (double v : ages) substitutions.push_back(0.5 * v * state.theta);
      addColumn("", "2N gen", ages, 11, false);
      columns.back().spanning = " Node age ";
      addColumn("", "subs/site", substitutions, 11, false);
    } else {
      addColumn("Node", "age", ages, 11, false);
    }
  }
  if (localRates) addColumn("Local", "rate", rates, 7, false);
  if (localModels) {
    // Where no local model applies, the site model in force (the first listed before the loop).
    std::string siteModel = state.currentModel ? state.currentModel->name
                            : !state.siteModels.empty() ? getModelName(state.siteModels.front().model)
                                                        : "default";
    Column c{"Local", "model", {}, false, ""};
    for (uint32_t node : rows) c.cells.emplace_back(state.branchModels[node] ? state.branchModels[node]->name : siteModel);
    c.cells.emplace_back("");
    columns.push_back(std::move(c));
  }
  if (species && (localRates || localSizes)) {
    addColumn("Population", "size", sizes, 11, false);
    addColumn("Mutation", "rate", mutations, 11, false);
    addColumn("", "Theta", thetas, 11, false);
  }

  // Widths: a numeric column its widest entry plus two; the node column its widest label.
  std::vector<size_t> widths;
  for (const Column &c : columns) {
    size_t w = std::max(c.top.size(), c.bottom.size());
    for (const std::string &cell : c.cells) w = std::max(w, cell.size());
    widths.push_back(c.leftAligned ? w : w + 2);
  }
  for (size_t i = 0; i + 1 < columns.size(); i++)
    if (!columns[i].spanning.empty()) {
      size_t both = widths[i] + widths[i + 1], need = columns[i].spanning.size() + 2;
      if (both < need) widths[i + 1] += need - both;
    }
  std::string top, bottom;
  for (size_t i = 0; i < columns.size(); i++) {
    const Column &c = columns[i];
    int w = static_cast<int>(widths[i]);
    if (!c.spanning.empty() && i + 1 < columns.size()) {
      size_t both = widths[i] + widths[i + 1], pad = both - c.spanning.size();
      size_t left = pad - pad / 2;
      top += std::string(left, ' ') + c.spanning + std::string(pad / 2, ' ');
      appendFormatted(bottom, "%*s%*s", w, c.bottom.c_str(), static_cast<int>(widths[i + 1]),
                      columns[i + 1].bottom.c_str());
      i++;
      continue;
    }
    appendFormatted(top, c.leftAligned ? "%-*s" : "%*s", w, c.top.c_str());
    appendFormatted(bottom, c.leftAligned ? "%-*s" : "%*s", w, c.bottom.c_str());
  }
  while (!top.empty() && top.back() == ' ') top.pop_back();
  printHooks.print("%s\n%s\n", top.c_str(), bottom.c_str());
  size_t rowCount = rows.size() + 1;
  for (size_t r = 0; r < rowCount; r++) {
    if (r == rows.size()) printHooks.print("%s\n", std::string(bottom.size(), '-').c_str());
    std::string line;
    for (size_t i = 0; i < columns.size(); i++)
      appendFormatted(line, columns[i].leftAligned ? "%-*s" : "%*s", static_cast<int>(widths[i]),
                      columns[i].cells[r].c_str());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    printHooks.print("%s\n", line.c_str());
  }
}
