// Preparation and whole-tree scoring of stepmatrix characters: states by the stepMatrix
// setting (observed, all, or observed plus the intermediates a three-state star may use),
// cost tables padded for the vector paths, the taxa's cost vectors with the rules for
// uncertain and polymorphic cells, informativeness, and the Sankoff length of a tree.
#include "parsimony/stepmatrix_data.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <type_traits>

#include "core/print_hooks.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/user_types.h"
#include "parsimony/directed_data.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/scorer_chain.h"

namespace {
constexpr double kInfinity = 1e37;

double typeCost(const UserType *u, uint32_t from, uint32_t to) {
  double c = getUserTypeCost(u, from, to);
  return c >= kInfiniteRealCost || (!u->real && c >= kInfiniteIntegerCost) ? kInfinity : c;
}

// Whether the unobserved state l is worth a place: the star through l costs no more than
// the cheapest tree on the three observed states p, q, r without it.
bool isAssignableIntermediateState(const UserType *u, uint32_t p, uint32_t q, uint32_t r, uint32_t l) {
  double pl = typeCost(u, p, l), lq = typeCost(u, l, q), lr = typeCost(u, l, r);
  if (pl >= kInfinity || lq >= kInfinity || lr >= kInfinity) return false;
  double star = pl + lq + lr;
  double pq = typeCost(u, p, q), pr = typeCost(u, p, r), qr = typeCost(u, q, r), rq = typeCost(u, r, q);
  double cheapest = kInfinity;
  for (double t : {pq + pr, pq + qr, pr + rq})
    if (t < cheapest) cheapest = t;
  if (cheapest >= kInfinity) return true;
  return u->real ? star - cheapest < 1e-10 : cheapest >= star;
}

// The cell's states in the type's order; 0 for a missing cell.
uint64_t cellTypeStates(const DataSet *ds, const UserType *u, int32_t t, uint32_t c) {
  uint64_t m;
  if (t < 0) {
    m = getAncestorStates(ds, c);
  } else {
    if (isCellMissing(ds, static_cast<uint32_t>(t), c)) return 0;
    m = getCellStateMask(ds, static_cast<uint32_t>(t), c, nullptr);
    if (m == ~0ull) return 0;
  }
  return m ? mapStateMask(ds, m, ds->outputSymbols, u->stateSymbols, nullptr, u->stateSymbols) : 0;
}

// Type states to the character's own state order.
uint64_t toCharacterStates(const std::vector<uint8_t> &states, uint64_t typeMask) {
  uint64_t out = 0;
  for (size_t i = 0; i < states.size(); i++)
    if (typeMask >> states[i] & 1) out |= 1ull << i;
  return out;
}

uint64_t typeMaskOf(const std::vector<uint8_t> &states) {
  uint64_t m = 0;
  for (uint8_t s : states) m |= 1ull << s;
  return m;
}

} // namespace

double polymorphismCost(const UserType *u, uint32_t i, uint64_t cell, uint64_t charStates, bool &bound) {
  const int count = std::popcount(cell);
  if (count == 2 && (cell >> i & 1)) return typeCost(u, i, static_cast<uint32_t>(std::countr_zero(cell & ~(1ull << i))));
  if (!u->asymmetric) {
    uint64_t states = cell | (1ull << i);
    return minimumSteinerCost(u, states, charStates & ~states, kInfinity);
  }
  if (count == 2) {
    uint32_t x = static_cast<uint32_t>(std::countr_zero(cell)), y = static_cast<uint32_t>(63 - std::countl_zero(cell));
    double best = kInfinity;
    for (double t : {typeCost(u, i, x) + typeCost(u, i, y), typeCost(u, i, x) + typeCost(u, x, y),
                     typeCost(u, i, y) + typeCost(u, y, x)})
      if (t < best) best = t;
    return best;
  }
  // Three or more states of an asymmetric type: a lower bound only.
  bound = true;
  double best = kInfinity;
  for (uint64_t o = cell & ~(1ull << i); o; o &= o - 1) best = std::min(best, typeCost(u, i, static_cast<uint32_t>(std::countr_zero(o))));
  return best;
}

namespace {

// A taxon's cost vector (in the character's states) for a cell of type states `cell`:
// entry i is the least cost of reaching the cell from state i; the least entry is taken
// out and returned through least.
void tipVector(const DataSet *ds, const UserType *u, const std::vector<uint8_t> &states, uint64_t cell,
               bool polymorphic, double *v, double &least, bool &bound) {
  const uint32_t n = static_cast<uint32_t>(states.size());
  const uint64_t charStates = typeMaskOf(states);
  (void)ds;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t si = states[i];
    if (std::popcount(cell) == 1) {
      v[i] = typeCost(u, si, static_cast<uint32_t>(std::countr_zero(cell)));
    } else if (polymorphic) {
      v[i] = polymorphismCost(u, si, cell, charStates, bound);
    } else if (cell >> si & 1) {
      v[i] = 0;
    } else {
      double best = kInfinity;
      for (uint64_t o = cell; o; o &= o - 1) best = std::min(best, typeCost(u, si, static_cast<uint32_t>(std::countr_zero(o))));
      v[i] = best;
    }
  }
  least = kInfinity;
  for (uint32_t i = 0; i < n; i++) least = std::min(least, v[i]);
  if (least >= kInfinity) least = 0;
  for (uint32_t i = 0; i < n; i++)
    if (v[i] < kInfinity) v[i] -= least;
}

uint32_t padTo(uint32_t n, uint32_t pad) { return (n + pad - 1) / pad * pad; }

// The part of a representation's characters [first, end) as records of their own: the
// layout rebased to entry 0, the weights and the cost tables shared with the whole set.
template <class Cost>
void makePart(StepmatrixPart<Cost> &part, const SankoffSet<Cost> &all, const std::vector<SankoffCharacter> &layout,
              uint32_t first, uint32_t end) {
  part.first = first;
  part.layout.assign(layout.begin() + first, layout.begin() + end);
  const uint32_t base = first < end ? layout[first].vector : 0;
  for (SankoffCharacter &ch : part.layout) ch.vector -= base;
  part.set = all;
  part.set.count = end - first;
  part.set.chars = part.layout.data();
  part.set.weights = all.weights ? all.weights + first : nullptr;
  part.set.realWeights = all.realWeights ? all.realWeights + first : nullptr;
  part.set.entries = part.layout.empty() ? 0 : part.layout.back().vector + part.layout.back().padded;
}

void makeParts(StepmatrixBlock &b) {
  const uint32_t ns = static_cast<uint32_t>(b.shortLayout.size()), nf = static_cast<uint32_t>(b.floatLayout.size());
  makePart(b.shortSymmetric, b.shortSet, b.shortLayout, 0, b.shortAsymmetric.first);
  makePart(b.shortAsymmetric, b.shortSet, b.shortLayout, b.shortAsymmetric.first, ns);
  makePart(b.floatSymmetric, b.floatSet, b.floatLayout, 0, b.floatAsymmetric.first);
  makePart(b.floatAsymmetric, b.floatSet, b.floatLayout, b.floatAsymmetric.first, nf);
}

// A part's taxon records, cut from the whole representation's (entries values a taxon), its
// characters starting at entry base there. False when memory runs out.
template <class Cost>
bool cutPartTips(StepmatrixPart<Cost> &part, const Cost *all, size_t entries, size_t base, uint32_t taxa) {
  const size_t n = part.set.entries;
  if (!n) return true;
  if (!part.tips.allocate(n * sizeof(Cost) * taxa)) return false;
  Cost *out = reinterpret_cast<Cost *>(part.tips.data());
  for (uint32_t t = 0; t < taxa; t++) std::copy_n(all + entries * t + base, n, out + n * t);
  return true;
}
} // namespace

double minimumSteinerCost(const UserType *u, uint64_t states, uint64_t candidates, double bound) {
  // Prim's spanning tree of the states.
  uint64_t inTree = states & (~states + 1), outside = states & ~inTree;
  double sum = 0;
  while (outside) {
    double best = kInfinity;
    uint32_t pick = 64;
    for (uint64_t a = inTree; a; a &= a - 1)
      for (uint64_t b = outside; b; b &= b - 1) {
        uint32_t from = static_cast<uint32_t>(std::countr_zero(a)), to = static_cast<uint32_t>(std::countr_zero(b));
        double c = typeCost(u, from, to);
        if (c < best) best = c, pick = to;
      }
    if (pick == 64) return bound < kInfinity ? bound : kInfinity;
    sum += best;
    inTree |= 1ull << pick;
    outside &= ~(1ull << pick);
  }
  if (sum > bound) return bound;
  double best = std::min(sum, bound);
  for (uint64_t o = candidates; o; o &= o - 1) {
    uint64_t s = o & (~o + 1);
    uint64_t above = candidates & ~((s << 1) - 1);
    best = minimumSteinerCost(u, states | s, above, best);
  }
  return best;
}

double getStepmatrixCost(const DataSet *ds, const ParsimonyData *pd, uint32_t c, uint32_t i, uint32_t j) {
  const UserType *u = getCharUserType(ds, c);
  const std::vector<uint8_t> &s = pd->stepmatrix.states[c];
  if (!u || i >= s.size() || j >= s.size()) return i == j ? 0 : 1;
  return typeCost(u, s[i], s[j]);
}

double stepmatrixMinimumLength(const DataSet *ds, const ParsimonyData *pd, uint32_t c) {
  const UserType *u = getCharUserType(ds, c);
  if (!u) return 0;
  // The ancestor joins the characters whose length is taken below it: the asymmetric ones,
  // and the symmetric ones when the minima are made for rooted trees that join an included
  // ancestor (else a minimum reaching the ancestor's state could exceed the length).
  return stepmatrixMinimumLength(ds, pd, c, u->asymmetric ? pd->ancestorTakesPart : pd->minMaxRooted);
}

double stepmatrixMinimumLength(const DataSet *ds, const ParsimonyData *pd, uint32_t c, bool withAncestor) {
  const UserType *u = getCharUserType(ds, c);
  if (!u) return 0;
  uint64_t singles = 0;
  std::vector<uint64_t> ambiguous;
  for (int32_t t = withAncestor ? -1 : 0; t < static_cast<int32_t>(pd->taxonCount); t++) {
    uint64_t m = cellTypeStates(ds, u, t, c);
    if (!m) continue;
    if (std::popcount(m) == 1)
      singles |= m;
    else
      ambiguous.push_back(m);
  }
  for (uint64_t m : ambiguous)
    if (!(m & singles)) return -1;
  if (std::popcount(singles) <= 1) return 0;
  return minimumSteinerCost(u, singles, typeMaskOf(pd->stepmatrix.states[c]) & ~singles, kInfinity);
}

int prepareStepmatrixData(DataSet *ds, ParsimonyData *pd) {
  StepmatrixBlock &b = pd->stepmatrix;
  b = StepmatrixBlock{};
  const uint32_t n = pd->charCount;
  b.states.assign(n, {});
  b.form.assign(n, 0);
  b.index.assign(n, 0);
  b.asymmetricTipLength.assign(n, 0.0f);
  std::map<std::pair<const UserType *, std::vector<uint8_t>>, std::pair<uint32_t, uint8_t>> shared;
  // The representatives with states, placed below once all are known: symmetric first.
  struct Placed {
    uint32_t c;
    SankoffCharacter ch;
    bool isShort, asymmetric;
  };
  std::vector<Placed> placed;
  for (uint32_t c = 0; c < n; c++) {
    PackedCharacter &pc = pd->chars[c];
    if (pc.cls != kClassStepmatrix || pc.representative == kNotPacked) continue;
    const UserType *u = getCharUserType(ds, c);
    if (!u || u->tree) continue;
    if (pc.representative != c) {
      b.states[c] = b.states[pc.representative];
      continue;
    }
    if (u->real && !(ds->charStatus[c] & kCharExcluded)) b.decimalCosts = true;
    uint64_t observed = pc.observed ? mapStateMask(ds, pc.observed, ds->outputSymbols, u->stateSymbols, nullptr,
                                                   u->stateSymbols)
                                    : 0;
    uint64_t mask = observed;
    const uint64_t all = u->states >= 64 ? ~0ull : (1ull << u->states) - 1;
    if (parsimonyOptions.stepMatrix == 1) {
      mask = all;
    } else if (parsimonyOptions.stepMatrix == 2 && (all & ~observed)) {
      std::vector<uint32_t> seen;
      for (uint64_t o = observed; o; o &= o - 1) seen.push_back(static_cast<uint32_t>(std::countr_zero(o)));
      int added = 0;
      for (uint64_t o = all & ~observed; o; o &= o - 1) {
        uint32_t l = static_cast<uint32_t>(std::countr_zero(o));
        bool assignable = false;
        for (size_t p = 0; p < seen.size() && !assignable; p++)
          for (size_t q = p + 1; q < seen.size() && !assignable; q++)
            for (size_t r = q + 1; r < seen.size() && !assignable; r++) {
              assignable = isAssignableIntermediateState(u, seen[p], seen[q], seen[r], l);
              if (u->asymmetric && !assignable)
                assignable = isAssignableIntermediateState(u, seen[q], seen[p], seen[r], l) ||
                             isAssignableIntermediateState(u, seen[r], seen[p], seen[q], l);
            }
        if (!assignable) continue;
        if (added == 64)
          return printHooks.error(438, "Addition of potentially assignable states for stepmatrix character %s causes limit of %d states to be exceeded.",
                                  formatNumberedCharacterLabel(ds, c, 0).c_str(), 64);
        added++;
        mask |= 1ull << l;
      }
    }
    std::vector<uint8_t> &states = b.states[c];
    for (uint64_t o = mask; o; o &= o - 1) states.push_back(static_cast<uint8_t>(std::countr_zero(o)));
    pc.stateCount = static_cast<uint8_t>(states.size());
    pc.width = pc.stateCount;
    if (states.empty()) continue;
    b.present = true;
    // The cost table, shared by characters of the same type and states.
    const bool isShort = !u->real;
    const uint32_t pad = isShort ? kSankoffShortPad : kSankoffFloatPad;
    SankoffCharacter ch;
    ch.states = static_cast<uint8_t>(states.size());
    ch.padded = static_cast<uint8_t>(padTo(ch.states, pad));
    auto key = std::make_pair(u, states);
    auto it = shared.find(key);
    if (it != shared.end()) {
      ch.costs = it->second.first;
    } else {
      size_t size = size_t(ch.states) * ch.padded;
      ch.costs = static_cast<uint32_t>(isShort ? b.shortCosts.size() : b.floatCosts.size());
      if (isShort)
        b.shortCosts.resize(ch.costs + size, kSankoffShortInfinity);
      else
        b.floatCosts.resize(ch.costs + size, kSankoffFloatInfinity);
      // Row i: the costs of changing from every parent state j to child state i.
      for (uint32_t i = 0; i < ch.states; i++)
        for (uint32_t j = 0; j < ch.states; j++) {
          double cost = typeCost(u, states[j], states[i]);
          if (isShort)
            b.shortCosts[ch.costs + size_t(i) * ch.padded + j] =
                cost >= kInfinity ? kSankoffShortInfinity : static_cast<int16_t>(cost);
          else
            b.floatCosts[ch.costs + size_t(i) * ch.padded + j] = cost >= kInfinity ? kSankoffFloatInfinity : static_cast<float>(cost);
        }
      shared.emplace(key, std::make_pair(ch.costs, static_cast<uint8_t>(isShort)));
    }
    placed.push_back({c, ch, isShort, u->asymmetric != 0});
  }
  // Each representation lists its symmetric characters before its asymmetric ones, so that
  // each symmetry is one run of characters and one run of a node's entries.
  for (int asymmetric = 0; asymmetric < 2; asymmetric++) {
    for (const Placed &p : placed) {
      if (p.asymmetric != (asymmetric == 1)) continue;
      std::vector<SankoffCharacter> &layout = p.isShort ? b.shortLayout : b.floatLayout;
      SankoffCharacter ch = p.ch;
      ch.vector = layout.empty() ? 0 : layout.back().vector + layout.back().padded;
      b.form[p.c] = p.isShort ? 1 : 2;
      b.index[p.c] = static_cast<uint32_t>(layout.size());
      layout.push_back(ch);
      (p.isShort ? b.shortChars : b.floatChars).push_back(p.c);
    }
    if (!asymmetric) {
      b.shortAsymmetric.first = static_cast<uint32_t>(b.shortLayout.size());
      b.floatAsymmetric.first = static_cast<uint32_t>(b.floatLayout.size());
    }
  }
  b.shortSet.count = static_cast<uint32_t>(b.shortLayout.size());
  b.floatSet.count = static_cast<uint32_t>(b.floatLayout.size());
  b.shortSet.entries = b.shortLayout.empty() ? 0 : b.shortLayout.back().vector + b.shortLayout.back().padded;
  b.floatSet.entries = b.floatLayout.empty() ? 0 : b.floatLayout.back().vector + b.floatLayout.back().padded;
  makeParts(b);

  // Informativeness: a symmetric character is uninformative when the star tree through some
  // state costs no more than its minimum possible length (both without the steps within
  // polymorphic terminals): every tree then costs the minimum. Asymmetric ones always count
  // as informative.
  std::vector<double> v(64);
  for (uint32_t c = 0; c < n; c++) {
    const PackedCharacter &pc = pd->chars[c];
    if (pc.cls != kClassStepmatrix || pc.representative == kNotPacked) continue;
    const UserType *u = getCharUserType(ds, c);
    uint32_t &status = ds->charStatus[c];
    if (!u || u->tree) continue;
    if (pc.representative != c) {
      status = (status & ~kCharUninformative) | (ds->charStatus[pc.representative] & kCharUninformative);
      continue;
    }
    status &= ~kCharUninformative;
    const std::vector<uint8_t> &states = b.states[c];
    if (u->asymmetric || states.empty()) continue;
    // An included ancestor is joined to the root of every tree: one more terminal, in the
    // star as in the minimum.
    const bool withAncestor = pd->undirectedAncestor;
    double minimum = stepmatrixMinimumLength(ds, pd, c, withAncestor);
    if (minimum < 0) continue;
    for (uint32_t q = 0; q < states.size(); q++) {
      double sum = 0;
      for (int32_t t = withAncestor ? -1 : 0; t < static_cast<int32_t>(pd->taxonCount) && sum <= minimum + 1e-8; t++) {
        uint64_t cell = cellTypeStates(ds, u, t, c);
        if (!cell) continue;
        double least;
        bool bound = false;
        tipVector(ds, u, states, cell, std::popcount(cell) > 1 && isCellPolymorphic(ds, t, c), v.data(), least, bound);
        // The terminal's own vector at q: the cost of joining its cell from state q.
        sum += toCharacterStates(states, cell) ? v[q] : 0;
      }
      if (u->real ? sum - minimum < 1e-8 : sum <= minimum) {
        status |= kCharUninformative;
        break;
      }
    }
  }
  return 0;
}

int packStepmatrixTips(DataSet *ds, ParsimonyData *pd) {
  StepmatrixBlock &b = pd->stepmatrix;
  if (!b.present) return 0;
  std::fill(b.asymmetricTipLength.begin(), b.asymmetricTipLength.end(), 0.0f);
  b.infinitePolymorphicLength = false;
  const size_t ns = b.shortSet.entries, nf = b.floatSet.entries, taxa = pd->taxonCount;
  if ((ns && !b.shortTips.allocate(ns * sizeof(int16_t) * taxa)) || (nf && !b.floatTips.allocate(nf * sizeof(float) * taxa)))
    return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
  int16_t *shortTips = reinterpret_cast<int16_t *>(b.shortTips.data());
  float *floatTips = reinterpret_cast<float *>(b.floatTips.data());
  std::fill(shortTips, shortTips + ns * taxa, kSankoffShortInfinity);
  std::fill(floatTips, floatTips + nf * taxa, kSankoffFloatInfinity);
  std::vector<double> v(64);
  b.shortRootStates.assign(b.shortLayout.size(), 0);
  b.floatRootStates.assign(b.floatLayout.size(), 0);
  b.shortAncestorStates.assign(b.shortLayout.size(), 0);
  b.floatAncestorStates.assign(b.floatLayout.size(), 0);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    if (!b.form[c] || pd->chars[c].representative != c) continue;
    const UserType *u = getCharUserType(ds, c);
    const std::vector<uint8_t> &states = b.states[c];
    const bool isShort = b.form[c] == 1;
    if (u->asymmetric) {
      uint64_t anc = toCharacterStates(states, cellTypeStates(ds, u, -1, c));
      (isShort ? b.shortRootStates : b.floatRootStates)[b.index[c]] = anc ? anc : ~0ull;
    } else if (pd->undirectedAncestor) {
      (isShort ? b.shortAncestorStates : b.floatAncestorStates)[b.index[c]] =
          toCharacterStates(states, cellTypeStates(ds, u, -1, c));
    }
    const SankoffCharacter &ch = (isShort ? b.shortLayout : b.floatLayout)[b.index[c]];
    for (uint32_t t = 0; t < taxa; t++) {
      uint64_t cell = cellTypeStates(ds, u, static_cast<int32_t>(t), c);
      double least = 0;
      bool bound = false;
      if (!cell) {
        std::fill(v.begin(), v.begin() + states.size(), 0.0);
      } else {
        bool polymorphic = std::popcount(cell) > 1 && isCellPolymorphic(ds, static_cast<int32_t>(t), c);
        tipVector(ds, u, states, cell, polymorphic, v.data(), least, bound);
        if (u->asymmetric)
          b.asymmetricTipLength[c] += static_cast<float>(least);
        else if (polymorphic)
          pd->lengthWithinPolymorphicTaxa[c] += static_cast<float>(least);
        if (bound) {
          pd->lengthWithinPolymorphicTaxa[c] = 1e37f;
          b.infinitePolymorphicLength = true;
        }
      }
      for (uint32_t i = 0; i < states.size(); i++) {
        if (isShort)
          shortTips[ns * t + ch.vector + i] =
              v[i] >= kInfinity ? kSankoffShortInfinity : static_cast<int16_t>(std::min(v[i], 32767.0));
        else
          floatTips[nf * t + ch.vector + i] = v[i] >= kInfinity ? kSankoffFloatInfinity : static_cast<float>(v[i]);
      }
    }
  }
  const size_t shortBase = b.shortSymmetric.set.entries, floatBase = b.floatSymmetric.set.entries;
  if (!cutPartTips(b.shortSymmetric, shortTips, ns, 0, pd->taxonCount) ||
      !cutPartTips(b.shortAsymmetric, shortTips, ns, shortBase, pd->taxonCount) ||
      !cutPartTips(b.floatSymmetric, floatTips, nf, 0, pd->taxonCount) ||
      !cutPartTips(b.floatAsymmetric, floatTips, nf, floatBase, pd->taxonCount))
    return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
  return 0;
}

void buildStepmatrixWeights(DataSet *ds, ParsimonyData *pd, bool real, int64_t scale) {
  StepmatrixBlock &b = pd->stepmatrix;
  b.asymmetricOffset = 0;
  for (int f = 1; f <= 2; f++) {
    const std::vector<uint32_t> &chars = f == 1 ? b.shortChars : b.floatChars;
    std::vector<int64_t> &w = f == 1 ? b.shortWeights : b.floatWeights;
    std::vector<double> &rw = f == 1 ? b.shortRealWeights : b.floatRealWeights;
    w.assign(chars.size(), 0);
    rw.assign(chars.size(), 0.0);
    for (size_t i = 0; i < chars.size(); i++) {
      rw[i] = pd->repWeight[chars[i]];
      w[i] = static_cast<int64_t>(std::llround(rw[i] * static_cast<double>(scale)));
      b.asymmetricOffset += rw[i] * b.asymmetricTipLength[chars[i]];
    }
  }
  b.shortSet = SankoffShortSet{static_cast<uint32_t>(b.shortLayout.size()), b.shortLayout.data(), b.shortCosts.data(),
                               b.shortWeights.data(), b.shortRealWeights.data(), real, b.shortSet.entries};
  b.floatSet = SankoffFloatSet{static_cast<uint32_t>(b.floatLayout.size()), b.floatLayout.data(), b.floatCosts.data(),
                               b.floatWeights.data(), b.floatRealWeights.data(), real, b.floatSet.entries};
  makeParts(b);
  (void)ds;
}

namespace {
// The part's length on the tree through record (a class on records over the part's set),
// its root joined to rootStates (per character of the part; none when null); the internal
// records grow as the tree needs. 1 after a 16-bit overflow, else 0.
template <class Cost>
int addPartLength(StepmatrixPart<Cost> &part, const ParsimonyClassMethods &record, const uint64_t *rootStates,
                  const std::vector<uint32_t> &chars, const FitchTree &tree, FitchLength &length,
                  std::vector<double> *charSteps) {
  const size_t bytes = part.bytes();
  if (!part.set.count || !bytes) return 0;
  if (part.internal.size < bytes * tree.internalCount) {
    if (!part.internal.allocate(bytes * tree.internalCount)) {
      length.real = 1e37;
      printHooks.error(0, "Memory allocation failed while scoring a tree.");
      return 0;
    }
    // Entries beyond each character's states stay infinite.
    std::fill_n(reinterpret_cast<Cost *>(part.internal.data()), bytes * tree.internalCount / sizeof(Cost),
                std::is_same_v<Cost, int16_t> ? Cost(kSankoffShortInfinity) : Cost(kSankoffFloatInfinity));
  }
  std::vector<double> steps(charSteps ? part.set.count : 0, 0.0);
  double *cs = charSteps ? steps.data() : nullptr;
  const int overflow = chainRecordTreeLength(record, tree, part.tips.data(), part.internal.data(), length, cs);
  const Cost *root = reinterpret_cast<const Cost *>(part.internal.data() + bytes * (tree.internalCount - 1));
  if (rootStates) {
    if constexpr (std::is_same_v<Cost, int16_t>)
      addSankoffShortRootCosts(part.set, rootStates + part.first, root, length, cs);
    else
      addSankoffFloatRootCosts(part.set, rootStates + part.first, root, length, cs);
  }
  if (charSteps)
    for (uint32_t i = 0; i < part.set.count; i++) (*charSteps)[chars[part.first + i]] += steps[i];
  return overflow;
}

// A class on records over set with the kernels given, outside any chain.
template <class Cost> ParsimonyClassMethods recordClassOf(const SankoffSet<Cost> &set, const SankoffKernels &kernels) {
  ParsimonyClassMethods m;
  m.onRecords = true;
  m.enabled = 1;
  m.unitCount = set.count;
  m.recordSlots = sankoffClassKernels;
  if constexpr (std::is_same_v<Cost, int16_t>)
    m.records = SankoffRecordClass{&set, nullptr, &kernels};
  else
    m.records = SankoffRecordClass{nullptr, &set, &kernels};
  return m;
}
} // namespace

int addStepmatrixTreeLength(ParsimonyData *pd, const ScorerChain &chain, const SankoffKernels &kernels,
                            const FitchTree &tree, FitchLength &length, std::vector<double> *charSteps) {
  StepmatrixBlock &b = pd->stepmatrix;
  if (!b.present || tree.internalCount == 0) return 0;
  length.real += b.asymmetricOffset;
  int overflow = 0;
  // Symmetric characters: the chain's stepmatrix records; the root joins an included
  // ancestor only in a rooted tree.
  const bool joinsAncestor = tree.rooted && pd->undirectedAncestor;
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->enabled || !m->onRecords) continue;
    if (m->records.shortSet == &b.shortSymmetric.set)
      overflow |= addPartLength(b.shortSymmetric, *m, joinsAncestor ? b.shortAncestorStates.data() : nullptr,
                                b.shortChars, tree, length, charSteps);
    else if (m->records.floatSet == &b.floatSymmetric.set)
      overflow |= addPartLength(b.floatSymmetric, *m, joinsAncestor ? b.floatAncestorStates.data() : nullptr,
                                b.floatChars, tree, length, charSteps);
  }
  // Asymmetric characters: directed, their root below the states allowed there.
  overflow |= addPartLength(b.shortAsymmetric, recordClassOf(b.shortAsymmetric.set, kernels),
                            b.shortRootStates.data(), b.shortChars, tree, length, charSteps);
  overflow |= addPartLength(b.floatAsymmetric, recordClassOf(b.floatAsymmetric.set, kernels),
                            b.floatRootStates.data(), b.floatChars, tree, length, charSteps);
  if (charSteps)
    for (const std::vector<uint32_t> *chars : {&b.shortChars, &b.floatChars})
      for (uint32_t c : *chars) (*charSteps)[c] += b.asymmetricTipLength[c];
  return overflow;
}

bool hasAsymmetricStepmatrixChars(const ParsimonyData *pd) {
  const StepmatrixBlock *b = pd ? &pd->stepmatrix : nullptr;
  return b && b->present && (b->shortAsymmetric.set.count || b->floatAsymmetric.set.count);
}

const uint8_t *stepmatrixRecordTips(const ParsimonyData *pd, const SankoffRecordClass &records) {
  const StepmatrixBlock &b = pd->stepmatrix;
  if (records.shortSet && records.shortSet == &b.shortSymmetric.set) return b.shortSymmetric.tips.data();
  if (records.floatSet && records.floatSet == &b.floatSymmetric.set) return b.floatSymmetric.tips.data();
  return nullptr;
}

bool hasInfinitePolymorphicLengths(const DataSet *ds) {
  const ParsimonyData *pd = ds ? getParsimonyData(ds) : nullptr;
  return pd && pd->stepmatrix.infinitePolymorphicLength;
}

bool isPolymorphicLengthInfinite(const DataSet *ds, uint32_t c) {
  if (!hasInfinitePolymorphicLengths(ds)) return false;
  const ParsimonyData *pd = getParsimonyData(ds);
  if (c >= pd->chars.size()) return false;
  const uint32_t r = pd->chars[c].representative;
  return r < pd->lengthWithinPolymorphicTaxa.size() && pd->lengthWithinPolymorphicTaxa[r] >= 1e37f;
}
