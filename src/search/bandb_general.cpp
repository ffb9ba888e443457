// Exact-search pieces on the search engine's scoring: topology edits, the partial-tree lower
// bound (valid for every class whose length cannot fall when a taxon joins the tree) and the
// max-mini addition orders.
#include "search/bandb_general.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "parsimony/kernels/sankoff_kernels.h"
#include "parsimony/parsimony_data.h"

void replaceTopologyChild(SwapTopology &g, int32_t from, int32_t to) {
  const int32_t p = g.parent[from];
  if (from == g.top)
    g.top = to;
  else
    (g.kids[2 * p] == from ? g.kids[2 * p] : g.kids[2 * p + 1]) = to;
  g.parent[to] = p;
}

void joinTipAbove(SwapTopology &g, int32_t tip, int32_t v, int32_t w) {
  replaceTopologyChild(g, v, w);
  g.kids[2 * w] = v;
  g.kids[2 * w + 1] = tip;
  g.parent[v] = w;
  g.parent[tip] = w;
}

int32_t detachTip(SwapTopology &g, int32_t tip) {
  const int32_t w = g.parent[tip];
  replaceTopologyChild(g, w, g.kids[2 * w] == tip ? g.kids[2 * w + 1] : g.kids[2 * w]);
  g.parent[w] = g.parent[tip] = -1;
  g.kids[2 * w] = g.kids[2 * w + 1] = -1;
  return w;
}

SwapTopology hangTopologyFrom(const SwapTopology &t, int32_t tip) {
  const size_t nodes = t.parent.size();
  std::vector<std::vector<int32_t>> adj(nodes);
  auto link = [&](int32_t a, int32_t b) {
    adj[a].push_back(b);
    adj[b].push_back(a);
  };
  link(t.holder, t.top);
  std::vector<int32_t> stack{t.top};
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    if (t.kids[2 * v] < 0) continue;
    for (int c = 0; c < 2; c++) {
      link(v, t.kids[2 * v + c]);
      stack.push_back(t.kids[2 * v + c]);
    }
  }
  SwapTopology h;
  h.parent.assign(nodes, -1);
  h.kids.assign(t.kids.size(), -1);
  h.holder = tip;
  h.ancestor = tip;
  h.top = adj[tip].front();
  h.parent[h.top] = tip;
  stack.assign(1, h.top);
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    int c = 0;
    for (int32_t w : adj[v])
      if (w != h.parent[v]) {
        h.kids[2 * v + c++] = w;
        h.parent[w] = v;
        stack.push_back(w);
      }
  }
  return h;
}

namespace {

// Whether every change i -> k of the set's weighted characters costs at most i -> j -> k.
template <class Cost> bool keepsTriangleInequality(const SankoffSet<Cost> &set, Cost infinity) {
  for (uint32_t c = 0; c < set.count; c++) {
    const SankoffCharacter &ch = set.chars[c];
    auto cost = [&](uint32_t from, uint32_t to) {
      const Cost v = set.costs[ch.costs + size_t(to) * ch.padded + from];
      return v >= infinity ? 1e300 : static_cast<double>(v);
    };
    for (uint32_t i = 0; i < ch.states; i++)
      for (uint32_t j = 0; j < ch.states; j++)
        for (uint32_t k = 0; k < ch.states; k++)
          if (cost(i, k) > cost(i, j) + cost(j, k) + 1e-9) return false;
  }
  return true;
}

} // namespace

bool stepmatricesKeepTriangleInequality(const ParsimonyData *pd) {
  if (!pd || !pd->stepmatrix.present) return true;
  const StepmatrixBlock &sm = pd->stepmatrix;
  return keepsTriangleInequality(sm.shortSet, kSankoffShortInfinity) &&
         keepsTriangleInequality(sm.floatSet, kSankoffFloatInfinity);
}

bool partialLengthIsBound(const SwapEngine &e) {
  if (!e.classes) return true;
  const ClassRecordLayout &L = e.classes->layout;
  if (L.shortSet && !keepsTriangleInequality(*L.shortSet, kSankoffShortInfinity)) return false;
  return !L.floatSet || keepsTriangleInequality(*L.floatSet, kSankoffFloatInfinity);
}

double partialTreeBound(const SwapEngine &e, double length, bool lengthIsBound) {
  if (lengthIsBound || !e.classes) return length;
  // The Fitch, irreversible and Dollo lengths never fall as taxa join; the stepmatrix part
  // is left out whole.
  double directed = e.classDirRoot;
  for (int32_t v : e.order)
    if (e.tree.kids[2 * v] >= 0) directed += e.classDirInc[v];
  return length - (e.classLength - directed);
}

namespace {

// The bound of one directed class whose planes sit at offset in each taxon's record (see
// directedUnplacedBound). Each stride of a node's planes holds 256 columns: four words of
// plane 0 (certainly 1), then four of plane 1 (may be 1); {0} clears both, {1} sets both, a
// missing cell sets plane 1 only and a polymorphic one plane 0 only.
// Why this bounds the extensions: where the placed taxa lack a state (polymorphic cells
// holding both), the partial tree needs no change in that column (every node takes the other
// state); once both states occur for certain, every tree that holds them all needs a change.
// A state that only unplaced polymorphic or missing cells, or only one side, would bring is
// left out: such a column may need no change at all.
double classUnplacedBound(const DirectedLayout *layout, const SearchClassRecords &records, size_t offset,
                          const uint8_t *ancestor, const std::vector<uint8_t> &placed, uint32_t taxa, int32_t joining,
                          std::vector<uint64_t> &scratch) {
  if (!layout || layout->units == 0 || !layout->columnRealWeights) return 0;
  const size_t words = size_t(layout->units) * 2;  // per plane
  scratch.assign(6 * words, 0);
  uint64_t *has0 = scratch.data(), *has1 = has0 + words, *certain0 = has1 + words, *certain1 = certain0 + words;
  uint64_t *unplaced0 = certain1 + words, *unplaced1 = unplaced0 + words;
  auto add = [&](const uint8_t *planes, bool isPlaced) {
    for (size_t j = 0; j < words; j++) {
      uint64_t p0, p1;
      const size_t at = j / 4 * 64 + j % 4 * 8;
      std::memcpy(&p0, planes + at, 8);
      std::memcpy(&p1, planes + at + 32, 8);
      if (isPlaced) {
        has0[j] |= ~p1;
        has1[j] |= p0;
        certain0[j] |= ~p0 & ~p1;
        certain1[j] |= p0 & p1;
      } else {
        unplaced0[j] |= ~p0 & ~p1;
        unplaced1[j] |= p0 & p1;
      }
    }
  };
  if (ancestor) add(ancestor, true);
  for (uint32_t t = 0; t < taxa; t++) add(records.tip(t) + offset, placed[t] || static_cast<int32_t>(t) == joining);
  double bound = 0;
  for (size_t j = 0; j < words; j++) {
    const uint64_t both0 = certain0[j] | unplaced0[j], both1 = certain1[j] | unplaced1[j];
    for (uint64_t m = (unplaced1[j] & ~has1[j] & both0) | (unplaced0[j] & ~has0[j] & both1); m; m &= m - 1) {
      const double weight = layout->columnRealWeights[j * 64 + static_cast<size_t>(__builtin_ctzll(m))];
      if (weight > 0) bound += weight;
    }
  }
  return bound;
}

} // namespace

double directedUnplacedBound(const SwapEngine &e, const std::vector<uint8_t> &placed, uint32_t taxa, int32_t joining,
                             std::vector<uint64_t> &scratch) {
  if (!e.classes) return 0;
  const ClassRecordLayout &L = e.classes->layout;
  // Irreversible columns meet the ancestor only where its states are scored.
  return classUnplacedBound(L.irreversible, *e.classes, L.irreversibleOffset, L.irreversibleAncestor, placed, taxa,
                            joining, scratch) +
         classUnplacedBound(L.dollo, *e.classes, L.dolloOffset, L.dolloAncestor, placed, taxa, joining, scratch);
}

void uniteFitchSets(const FitchLayout &layout, uint8_t *dest, const uint8_t *other) {
  // Vectors are aligned and whole numbers of 64-byte strides long. A binary set is certainly
  // 1 only where both are, may be 1 where either may.
  auto *d = reinterpret_cast<uint64_t *>(dest);
  const auto *o = reinterpret_cast<const uint64_t *>(other);
  const size_t binaryWords = layout.multistateOffset() / 8, words = layout.nodeBytes() / 8;
  for (size_t i = 0; i < binaryWords; i += 8) {
    for (size_t k = 0; k < 4; k++) d[i + k] &= o[i + k];
    for (size_t k = 4; k < 8; k++) d[i + k] |= o[i + k];
  }
  for (size_t i = binaryWords; i < words; i++) d[i] |= o[i];
}

bool unitePlacedFitchSets(const SwapEngine &e, const std::vector<uint8_t> &placed, uint32_t taxa, int32_t joining,
                          bool withAncestor, uint8_t *S) {
  // With node blocks each tip's block starts with its Fitch sets; only those are united.
  const size_t nb = e.nodeBytes, fitchBytes = e.layout->nodeBytes();
  auto tip = [&](uint32_t t) { return e.tipSets + size_t(t) * nb; };
  bool first = true;
  auto unite = [&](const uint8_t *sets) {
    if (first)
      std::memcpy(S, sets, fitchBytes);
    else
      uniteFitchSets(*e.layout, S, sets);
    first = false;
  };
  if (withAncestor) unite(tip(taxa));
  for (uint32_t t = 0; t < taxa; t++)
    if (placed[t] || static_cast<int32_t>(t) == joining) unite(tip(t));
  return !first;
}

double fitchUnplacedBound(const SwapEngine &e, const std::vector<uint8_t> &placed, uint32_t taxa, int32_t joining,
                          bool withAncestor, uint8_t *S) {
  const size_t nb = e.nodeBytes;
  if (e.layout->nodeBytes() == 0 || !unitePlacedFitchSets(e, placed, taxa, joining, withAncestor, S)) return 0;
  auto tip = [&](uint32_t t) { return e.tipSets + size_t(t) * nb; };
  FitchLength steps;
  for (uint32_t t = 0; t < taxa; t++) {
    if (placed[t] || static_cast<int32_t>(t) == joining) continue;
    addConnectionLength(e.chain, *e.layout, S, tip(t), steps, FitchBound{});
    uniteFitchSets(*e.layout, S, tip(t));
  }
  return fitchLengthValue(*e.layout, steps);
}

double scoreThreeTips(SwapEngine &e, int32_t a, int32_t b, int32_t c) {
  SwapTopology &t = e.tree;
  std::fill(t.parent.begin(), t.parent.end(), -1);
  std::fill(t.kids.begin(), t.kids.end(), -1);
  const int32_t m = static_cast<int32_t>(e.ntax);
  t.holder = a;
  t.top = m;
  t.parent[m] = a;
  t.kids[2 * m] = b;
  t.kids[2 * m + 1] = c;
  t.parent[b] = t.parent[c] = m;
  return scoreSwapTree(e);
}

std::vector<uint32_t> simpleAdditionOrder(uint32_t taxa, bool rooted, const std::function<double(uint32_t)> &distance,
                                          const std::function<double(uint32_t, uint32_t)> &threeLength) {
  std::vector<uint32_t> order(taxa);
  for (uint32_t t = 0; t < taxa; t++) order[t] = t;
  if (taxa < 3) return order;
  // Unrooted searches take taxon 0 as the reference, rooted ones the ancestor.
  const uint32_t first = rooted ? 0 : 1;
  uint32_t second = first;
  double farthest = -1;
  for (uint32_t t = first; t < taxa; t++) {
    const double d = distance(t);
    if (d > farthest) farthest = d, second = t;
  }
  std::vector<double> key(taxa, 0);
  uint32_t third = second == first ? first + 1 : first;
  double longest = -1;
  for (uint32_t t = first; t < taxa; t++) {
    if (t == second) continue;
    key[t] = threeLength(second, t);
    if (key[t] > longest) longest = key[t], third = t;
  }
  key[second] = key[third] = 1e37;
  if (!rooted) key[0] = 1e37;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key[a] > key[b]; });
  return order;
}

namespace {

// The cost of joining taxon u to the branch above each node of the scored tree (scoreSwapTree),
// in the order of the engine's last pass.
void insertionCosts(SwapEngine &e, uint32_t u, std::vector<double> &costs) {
  costs.clear();
  const double base = e.length + (e.classes ? e.classLength : 0) + e.offset;
  for (int32_t v : e.order) costs.push_back(insertionLength(e, u, v) - base);
}

} // namespace

std::vector<uint32_t> maxMiniOrder(SwapEngine &e, uint32_t taxa, int32_t anchor, uint32_t k) {
  std::vector<uint32_t> order;
  if (taxa < 3) {
    for (uint32_t t = 0; t < taxa; t++) order.push_back(t);
    return order;
  }
  // The starting tree.
  double longest = -1;
  uint32_t first[3] = {0, 1, 2};
  for (uint32_t i = 0; i < taxa; i++)
    for (uint32_t j = i + 1; j < taxa; j++) {
      if (anchor >= 0) {
        const double value = scoreThreeTips(e, anchor, static_cast<int32_t>(i), static_cast<int32_t>(j));
        if (value > longest) longest = value, first[0] = i, first[1] = j;
        continue;
      }
      for (uint32_t l = j + 1; l < taxa; l++) {
        const double value =
            scoreThreeTips(e, static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(l));
        if (value > longest) longest = value, first[0] = i, first[1] = j, first[2] = l;
      }
    }
  const uint32_t starting = anchor >= 0 ? 2 : 3;
  order.assign(first, first + starting);
  if (anchor >= 0)
    scoreThreeTips(e, anchor, static_cast<int32_t>(first[0]), static_cast<int32_t>(first[1]));
  else
    scoreThreeTips(e, static_cast<int32_t>(first[0]), static_cast<int32_t>(first[1]), static_cast<int32_t>(first[2]));
  std::vector<uint8_t> placed(taxa, 0);
  for (uint32_t t : order) placed[t] = 1;
  // Internal nodes are numbered from the engine's tip count up: the top, then one per taxon.
  int32_t nextNode = static_cast<int32_t>(e.ntax) + 1;
  std::vector<double> costs;
  while (order.size() < taxa) {
    uint32_t chosen = taxa;
    double chosenKey = -1;
    for (uint32_t u = 0; u < taxa; u++) {
      if (placed[u]) continue;
      insertionCosts(e, u, costs);
      std::sort(costs.begin(), costs.end());
      double key = 0;
      for (uint32_t i = 0; i < k && i < costs.size(); i++) key += costs[i];
      if (chosen == taxa || key > chosenKey + 1e-9) chosen = u, chosenKey = key;
    }
    // The chosen taxon joins its cheapest branch.
    insertionCosts(e, chosen, costs);
    size_t best = 0;
    for (size_t i = 1; i < costs.size(); i++)
      if (costs[i] < costs[best] - 1e-9) best = i;
    joinTipAbove(e.tree, static_cast<int32_t>(chosen), e.order[best], nextNode++);
    scoreSwapTree(e);
    placed[chosen] = 1;
    order.push_back(chosen);
  }
  return order;
}
