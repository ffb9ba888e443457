// Minimum and maximum possible lengths of the characters: for the undirected ones the fewest
// states that meet every cell and the steps on the star tree (each column or field counted by
// how many taxa lack the majority's state); for the directed ones their own minima and the
// star tree scored.
#include "parsimony/min_max_lengths.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_length.h"
#include "data/user_types.h"
#include "trees/tree.h"

namespace {
bool isOrderedLike(uint32_t status) {
  uint32_t type = status & kCharTypeMask;
  return type == kCharTypeOrdered || type == kCharTypeIrrev || type == kCharTypeDollo;
}

// The states of an active taxon's cell; 0 when missing.
uint64_t cellStatesOf(const DataSet *ds, uint32_t t, uint32_t c) {
  if (isCellMissing(ds, t, c)) return 0;
  uint64_t m = getCellStateMask(ds, t, c, nullptr);
  return m == ~0ull ? 0 : m;
}

// The states of cell t, the ancestral states for t = -1; 0 when missing.
uint64_t cellOrAncestorStates(const DataSet *ds, int32_t t, uint32_t c) {
  return t < 0 ? getAncestorStates(ds, c) : cellStatesOf(ds, static_cast<uint32_t>(t), c);
}

// Steps of the character on the star tree of the active taxa in taxa (all when null); with
// withAncestor the hub is the root below the ancestral states, one more cell to join.
uint32_t starTreeSteps(const DataSet *ds, const PackedCharacter &pc, uint32_t c, bool ordered, const Set *taxa,
                       bool withAncestor) {
  const int32_t n = static_cast<int32_t>(ds->activeTaxonCount), first = withAncestor ? -1 : 0;
  auto absent = [taxa](int32_t t) { return t >= 0 && taxa && !isSetMember(taxa, static_cast<uint32_t>(t)); };
  if (ordered) {
    // Each additive column: the taxa certain of the minority value.
    uint32_t steps = 0;
    for (uint32_t k = 0; k < pc.width; k++) {
      uint32_t ones = 0, zeros = 0;
      for (int32_t t = first; t < n; t++) {
        if (absent(t)) continue;
        uint16_t r = getCellStateRange(ds, t, c);
        if (r == 0xFFFF) continue;
        uint32_t lo = (r & 0xFF) - pc.lowState, hi = (r >> 8) - pc.lowState;
        if (lo > k) ones++;
        else if (hi <= k) zeros++;
      }
      steps += std::min(ones, zeros);
    }
    return steps;
  }
  // Unordered: the taxa whose cell lacks the state most cells hold (missing cells hold all).
  uint32_t counts[64] = {}, best = 0, present = 0;
  for (int32_t t = first; t < n; t++) {
    if (absent(t)) continue;
    present++;
    uint64_t m = cellOrAncestorStates(ds, t, c);
    if (m == 0) m = pc.observed;
    for (uint64_t o = m; o; o &= o - 1) counts[std::countr_zero(o)]++;
  }
  for (uint32_t s = 0; s < 64; s++) best = std::max(best, counts[s]);
  return present - best;
}

// Irreversible characters, whose trees always start from the ancestral states when they are
// given: a polymorphic cell holds its states together, and as no change goes back its lineage
// keeps the point of its interval nearest the ancestral state (none given: the lower end, the
// upper end when coded downward). The minimum is the spread of these cells and the ancestor.
uint32_t irreversibleCharacterMinimum(const DataSet *ds, uint32_t c, const Set *taxa) {
  const bool down = (ds->charStatus[c] & kCharDirectionDown) != 0;
  const int32_t n = static_cast<int32_t>(ds->activeTaxonCount);
  const uint64_t a = getAncestorStates(ds, c);
  const int target = a ? (down ? 63 - std::countl_zero(a) : std::countr_zero(a)) : (down ? 0xFF : 0);
  int maxLow = -1, minHigh = 0xFF;
  for (int32_t t = -1; t < n; t++) {
    if (t >= 0 && taxa && !isSetMember(taxa, static_cast<uint32_t>(t))) continue;
    const uint16_t r = getCellStateRange(ds, t, c);
    if (r == 0xFFFF) continue;
    int low = r & 0xFF, high = r >> 8;
    if (low != high && isCellPolymorphic(ds, t, c)) low = high = std::clamp(target, low, high);
    maxLow = std::max(maxLow, low);
    minHigh = std::min(minHigh, high);
  }
  return maxLow > minHigh ? static_cast<uint32_t>(maxLow - minHigh) : 0;
}

// Dollo characters, column by column of the additive coding (a state above k or not). A
// column's derived side is the one away from the ancestral state when that is given (the root
// holds it), else the upper side, the lower one when coded downward (the root then free). Per
// column a cell is derived (D), ancestral (Z), polymorphic across k (P) or free (F).
struct DolloColumns {
  std::vector<std::vector<char>> categories;  // per active column, the category of each cell
  std::vector<uint8_t> rootFree;
  bool crossing = false;  // a polymorphic cell spans the ancestral state in active columns of both sides
};

// The fewest steps of the active columns on the best rooted tree of the distinct cells: the
// origin of each column's derived state is the branch above the cells that show it (free at
// the root when the root is free), and each ancestral subtree below it one loss.
uint32_t dolloBestTreeSteps(const std::vector<std::vector<char>> &types, const DolloColumns &cols) {
  const int leaves = static_cast<int>(types.size()), columns = static_cast<int>(cols.categories.size());
  constexpr int kNone = 1 << 20;
  std::vector<int> left(2 * leaves, -1), right(2 * leaves, -1), parent(2 * leaves, -1);
  std::vector<int> shown(2 * leaves), cost(2 * leaves);
  int root = 0;
  uint32_t best = ~0u;
  std::vector<int> stack, order;
  auto score = [&]() {
    // A pre-order walk; read backwards it visits children before their parents.
    stack.assign(1, root), order.clear();
    while (!stack.empty()) {
      int v = stack.back();
      stack.pop_back();
      order.push_back(v);
      if (left[v] >= 0) stack.push_back(left[v]), stack.push_back(right[v]);
    }
    uint32_t total = 0;
    for (int k = 0; k < columns && total < best; k++) {
      int all = 0, lowest = -1;
      for (int v = 0; v < leaves; v++) all += types[v][k] == 'D' || types[v][k] == 'P';
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        int v = *it;
        if (left[v] < 0) {
          const char g = types[v][k];
          shown[v] = g == 'D' || g == 'P';
          cost[v] = g == 'Z' ? kNone : 0;
        } else {
          shown[v] = shown[left[v]] + shown[right[v]];
          cost[v] = 0;
          for (int c : {left[v], right[v]}) cost[v] += std::min(cost[c], shown[c] ? kNone : 1);
          cost[v] = std::min(cost[v], kNone);
        }
        if (lowest < 0 && shown[v] == all) lowest = v;  // the lowest node above every derived cell
      }
      int steps = 1 + cost[lowest];
      if (cols.rootFree[k]) steps = std::min(steps, cost[root]);
      total += static_cast<uint32_t>(steps);
    }
    best = std::min(best, total);
  };
  // Every rooted tree: each further cell joins every branch of the trees of the ones before.
  std::function<void(int)> add = [&](int next) {
    if (next == leaves) return score();
    const int inner = leaves + next - 1, nodes = leaves + next - 1;
    for (int x = 0; x < nodes; x++) {
      if (x >= next && x < leaves) continue;  // leaves not yet placed
      const int up = parent[x];
      left[inner] = x, right[inner] = next, parent[inner] = up, parent[x] = inner, parent[next] = inner;
      if (up < 0) root = inner;
      else (left[up] == x ? left[up] : right[up]) = inner;
      add(next + 1);
      parent[x] = up, parent[next] = -1;
      if (up < 0) root = x;
      else (left[up] == inner ? left[up] : right[up]) = x;
    }
  };
  if (leaves == 1) score();
  else {
    left[leaves] = 0, right[leaves] = 1, parent[0] = parent[1] = leaves, root = leaves;
    add(2);
  }
  return best;
}

uint32_t dolloCharacterMinimum(const DataSet *ds, uint32_t c, const Set *taxa) {
  const bool down = (ds->charStatus[c] & kCharDirectionDown) != 0;
  struct Cell {
    int low, high;
    bool polymorphic;
  };
  std::vector<Cell> cells;
  const uint16_t ancestor = getCellStateRange(ds, -1, c);
  int least = ancestor == 0xFFFF ? 0xFF : ancestor & 0xFF, most = ancestor == 0xFFFF ? 0 : ancestor >> 8;
  for (int32_t t = 0; t < static_cast<int32_t>(ds->activeTaxonCount); t++) {
    if (taxa && !isSetMember(taxa, static_cast<uint32_t>(t))) continue;
    const uint16_t r = getCellStateRange(ds, t, c);
    if (r == 0xFFFF) continue;
    const int low = r & 0xFF, high = r >> 8;
    cells.push_back({low, high, low != high && isCellPolymorphic(ds, t, c)});
    least = std::min(least, low);
    most = std::max(most, high);
  }
  DolloColumns cols;
  std::vector<std::vector<char>> spans(cells.size());  // per cell, the side of each active column it spans
  for (int k = least; k < most; k++) {
    const bool given = ancestor != 0xFFFF && ((ancestor >> 8) <= k || (ancestor & 0xFF) > k);
    const bool high = given ? (ancestor >> 8) <= k : !down;
    std::vector<char> category(cells.size());
    uint32_t derived = 0, ancestral = 0, polymorphic = 0;
    for (size_t i = 0; i < cells.size(); i++) {
      const Cell &cell = cells[i];
      char &g = category[i];
      if (cell.low > k || cell.high <= k) g = (cell.low > k) == high ? 'D' : 'Z';
      else g = cell.polymorphic ? 'P' : 'F';
      derived += g == 'D', ancestral += g == 'Z', polymorphic += g == 'P';
    }
    // One polymorphic cell alone changes within its taxon; a free root needs no gain.
    const bool active = (derived > 0 || polymorphic >= 2) && (given || ancestral > 0);
    if (!active) continue;
    for (size_t i = 0; i < cells.size(); i++)
      if (category[i] == 'P' && given) spans[i].push_back(high ? 'H' : 'L');
    cols.categories.push_back(std::move(category));
    cols.rootFree.push_back(!given);
  }
  const uint32_t steps = static_cast<uint32_t>(cols.categories.size());
  // Only a polymorphic cell across the given ancestral state, in active columns of both
  // sides, ties the two origins to nest, at the cost of losses: then the best tree decides.
  for (const auto &s : spans)
    cols.crossing |= std::find(s.begin(), s.end(), 'H') != s.end() && std::find(s.begin(), s.end(), 'L') != s.end();
  if (!cols.crossing) return steps;
  // Distinct cells only: copies of one join it without cost; with the root fixed, a cell that
  // shows no derived state stays outside every origin without cost.
  const bool rootFixed = std::find(cols.rootFree.begin(), cols.rootFree.end(), 1) == cols.rootFree.end();
  std::vector<std::vector<char>> types;
  for (size_t i = 0; i < cells.size(); i++) {
    std::vector<char> v;
    for (const auto &column : cols.categories) v.push_back(column[i]);
    if (rootFixed && std::find_if(v.begin(), v.end(), [](char g) { return g == 'D' || g == 'P'; }) == v.end()) continue;
    if (std::find(types.begin(), types.end(), v) == types.end()) types.push_back(std::move(v));
  }
  constexpr size_t kMostTypes = 8;  // 135135 rooted trees
  if (types.size() > kMostTypes) return steps;  // a bound only: each column at least once
  return dolloBestTreeSteps(types, cols);
}

} // namespace

uint32_t computeStateRangeMinimum(const DataSet *ds, uint32_t c, bool ordered, const Set *taxa, bool withAncestor) {
  uint32_t minimum = computeCharacterMinimum(ds, c, ordered, taxa, withAncestor);
  const int32_t n = static_cast<int32_t>(ds->activeTaxonCount), first = withAncestor ? -1 : 0;
  auto absent = [taxa](int32_t t) { return t >= 0 && taxa && !isSetMember(taxa, static_cast<uint32_t>(t)); };
  // The states of polymorphic cells count as present.
  uint64_t poly = 0;
  int polyLow = 64, polyHigh = -1;
  for (int32_t t = 0; t < n; t++) {
    if (absent(t)) continue;
    uint64_t m = cellStatesOf(ds, static_cast<uint32_t>(t), c);
    if (m == 0 || !(m & (m - 1)) || !isCellPolymorphic(ds, t, c)) continue;
    poly |= m;
    polyLow = std::min(polyLow, std::countr_zero(m));
    polyHigh = std::max(polyHigh, 63 - std::countl_zero(m));
  }
  if (!poly) return minimum;
  if (ordered) {
    int maxLow = -1, minHigh = 64;
    for (int32_t t = first; t < n; t++) {
      if (absent(t)) continue;
      uint16_t r = getCellStateRange(ds, t, c);
      if (r == 0xFFFF) continue;
      maxLow = std::max(maxLow, r & 0xFF);
      minHigh = std::min(minHigh, r >> 8);
    }
    int spread = std::max(maxLow, polyHigh) - std::min(minHigh, polyLow);
    return spread > 0 ? static_cast<uint32_t>(spread) : 0;
  }
  // Unordered: the states a minimal tree must show plus those of polymorphic cells.
  uint64_t singles = 0;
  for (int32_t t = first; t < n; t++) {
    if (absent(t)) continue;
    uint64_t m = cellOrAncestorStates(ds, t, c);
    if (m && !(m & (m - 1))) singles |= m;
  }
  uint32_t states = static_cast<uint32_t>(std::popcount(singles | poly));
  return std::max(minimum, states ? states - 1 : 0);
}

int computeMinMaxLengths(DataSet *ds) { return computeMinMaxLengthsOver(ds, nullptr); }

int computeMinMaxLengthsOver(DataSet *ds, const Set *taxa, bool rooted) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || getDataChangedLevel() != 0 || pd->repWeight.size() != pd->charCount) return 1;
  std::vector<uint32_t> members;
  if (taxa) {
    SetIterator it;
    for (uint32_t t = firstSetMember(taxa, &it); t != kNoSetMember; t = nextSetMember(&it)) members.push_back(t);
    if (members.size() == ds->activeTaxonCount) members.clear(), taxa = nullptr;
  }
  // The undirected classes join an included ancestor only on rooted trees, which directed
  // characters always ask for (the directed classes themselves always join it).
  const bool withAncestor = (rooted || hasDirectedChars(ds)) && pd->undirectedAncestor;
  if (pd->minMaxValid && members == pd->minMaxTaxa && pd->minMaxRooted == withAncestor) return 0;
  pd->minMaxValid = false;
  pd->minMaxTaxa = members;
  pd->minMaxRooted = withAncestor;
  if (taxa && hasDirectedOrStepmatrixClasses(pd)) return reportWholeTreeClasses();
  showStatusText("Computing min-max lengths...");
  const uint32_t n = pd->charCount;
  pd->minLength.assign(n, 0.0f);
  pd->rangeMinimum.assign(n, 0.0f);
  pd->maxLength.assign(n, 0.0f);
  pd->fitMinimumSum = pd->fitMinimumUninformativeSum = pd->rangeMinimumSum = pd->rangeMinimumUninformativeSum = 0;
  pd->maxLengthSum = 0;
  pd->stepmatrix.openMinimum.assign(n, 0);
  // The classes without a closed form take their maximum from the star tree itself: the
  // directed ones rooted below the ancestor, the stepmatrix ones through their costs.
  std::vector<float> star;
  bool anyOther = false;
  for (uint32_t c = 0; c < n && !anyOther; c++) {
    uint8_t cls = pd->chars[c].cls;
    anyOther = pd->chars[c].representative == c && (cls == kClassIrreversible || cls == kClassDollo || cls == kClassStepmatrix);
  }
  if (anyOther) {
    std::vector<uint32_t> children(pd->taxonCount), childStart{0, pd->taxonCount};
    for (uint32_t t = 0; t < pd->taxonCount; t++) children[t] = t;
    FitchTree tree{pd->taxonCount, 1, children.data(), childStart.data()};
    tree.rooted = withAncestor;  // the hub below an included ancestor
    if (!(computeCharacterLengths(ds, tree, star) < 1e37)) {
      clearStatusText();
      return 1;
    }
  }
  for (uint32_t c = 0; c < n; c++) {
    uint32_t s = ds->charStatus[c];
    const PackedCharacter &pc = pd->chars[c];
    if (!isCountedCharacter(ds, pd, c) || pc.representative == kNotPacked) continue;
    uint32_t r = pc.representative;
    if (r == c) {
      bool ordered = isOrderedLike(s);
      float within = pd->lengthWithinPolymorphicTaxa[c];
      const bool joinsAncestor = withAncestor && (pc.cls == kClassBinary || pc.cls == kClassMultistate);
      // The directed classes start from the ancestral states whenever these are given.
      const bool directed = pc.cls == kClassIrreversible || pc.cls == kClassDollo;
      const uint32_t minimum = pc.cls == kClassIrreversible ? irreversibleCharacterMinimum(ds, c, taxa)
                               : pc.cls == kClassDollo      ? dolloCharacterMinimum(ds, c, taxa)
                                                            : computeCharacterMinimum(ds, c, ordered, taxa, joinsAncestor);
      pd->minLength[c] = static_cast<float>(minimum) + (within < 1e37f ? within : 0.0f);
      pd->rangeMinimum[c] =
          static_cast<float>(computeStateRangeMinimum(ds, c, ordered, taxa, joinsAncestor || directed));
      pd->maxLength[c] =
          static_cast<float>(starTreeSteps(ds, pc, c, ordered, taxa, joinsAncestor)) + (within < 1e37f ? within : 0.0f);
      if (pc.cls == kClassIrreversible || pc.cls == kClassDollo) pd->maxLength[c] = star[c];
      if (pc.cls == kClassBinary && (s & kCharTypeMask) == kCharTypeStepmatrix) {
        // Two-state user types: every step costs the type's cost.
        const float cost = static_cast<float>(getTwoStateStepCost(ds, c));
        pd->minLength[c] = (pd->minLength[c] - (within < 1e37f ? within : 0.0f)) * cost + (within < 1e37f ? within : 0.0f);
        pd->rangeMinimum[c] *= cost;
        pd->maxLength[c] = (pd->maxLength[c] - (within < 1e37f ? within : 0.0f)) * cost + (within < 1e37f ? within : 0.0f);
      }
      if (pc.cls == kClassStepmatrix) {
        // A cell that no state seen alone meets leaves the minimum open.
        const bool asymmetric = !hasFitMeasures(ds, c);
        double minimum = asymmetric ? -1 : stepmatrixMinimumLength(ds, pd, c);
        const bool open = minimum < 0 || minimum >= 1e37;
        if (open) minimum = 0;
        if (open && !asymmetric) pd->stepmatrix.openMinimum[c] = 1;
        pd->rangeMinimum[c] = static_cast<float>(minimum);
        pd->minLength[c] = static_cast<float>(minimum) + (within < 1e37f && !open ? within : 0.0f);
        pd->maxLength[c] = star[c];
      }
    } else {
      pd->stepmatrix.openMinimum[c] = pd->stepmatrix.openMinimum[r];
      pd->minLength[c] = pd->minLength[r];
      pd->rangeMinimum[c] = pd->rangeMinimum[r];
      pd->maxLength[c] = pd->maxLength[r];
    }
    double w = ds->weights[c].weight;
    double fit = parsimonyOptions.minForFit ? pd->rangeMinimum[c] : pd->minLength[c];
    pd->fitMinimumSum += w * fit;
    pd->rangeMinimumSum += w * pd->rangeMinimum[c];
    pd->maxLengthSum += w * pd->maxLength[c];
    if (s & kCharUninformative) {
      pd->fitMinimumUninformativeSum += w * fit;
      pd->rangeMinimumUninformativeSum += w * pd->rangeMinimum[c];
    }
  }
  pd->minMaxValid = true;
  clearStatusText();
  return 0;
}

bool hasFitMeasures(const DataSet *ds, uint32_t c) {
  if (c >= ds->charCount || (ds->charStatus[c] & kCharTypeMask) != kCharTypeStepmatrix) return true;
  const UserType *u = getCharUserType(ds, c);
  if (u && u->asymmetric) return false;
  const ParsimonyData *pd = getParsimonyData(ds);
  return !pd || c >= pd->stepmatrix.openMinimum.size() || !pd->stepmatrix.openMinimum[c];
}

float getFitMinimum(const DataSet *ds, uint32_t c, bool useMinimumLength) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || c >= pd->minLength.size()) return 0;
  return useMinimumLength ? pd->minLength[c] : pd->rangeMinimum[c];
}

void invalidateMinMaxLengths(DataSet *ds) {
  if (ParsimonyData *pd = getParsimonyData(ds)) pd->minMaxValid = false;
}

int computeMinMaxLengthsForTree(Tree *tree, DataSet *ds) {
  if (!tree) return computeMinMaxLengths(ds);
  const bool rooted = (tree->flags & kTreeRooted) != 0;
  // Most trees hold every active taxon: counted from the tips, without building the set.
  std::vector<uint8_t> present(tree->capacity, 0);
  uint32_t count = 0;
  auto note = [&](const TreeNode *p) {
    if (p->number < 0 || static_cast<uint32_t>(p->number) >= tree->capacity) return;
    count += present[static_cast<uint32_t>(p->number)] == 0;
    present[static_cast<uint32_t>(p->number)] = 1;
  };
  if (TreeNode *root = tree->root) {
    note(root);
    if (root->firstChild)
      for (TreeNode *p = root->firstChild; p; p = nextInSubtree(p, root))
        if (!p->firstChild) note(p);
  }
  if (ds && count == ds->activeTaxonCount) return computeMinMaxLengthsOver(ds, nullptr, rooted);
  computeTaxaPresent(tree);
  return computeMinMaxLengthsOver(ds, tree->taxaPresent, rooted);
}
