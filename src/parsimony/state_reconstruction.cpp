// Reconstructions one character at a time: Sankoff's costs below and above every node
// (distances for unordered and ordered characters, a cost matrix for irreversible and
// stepmatrix ones) give the preliminary sets and the MPR-sets; single states are then chosen
// from the root down. Irreversible, Dollo and stepmatrix characters take their single states
// and branch changes from the output kernels over their packed blocks instead.
#include "parsimony/state_reconstruction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/matrix_display.h"
#include "data/user_types.h"
#include "parsimony/directed_data.h"
#include "parsimony/dollo_branch_ranges.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/stepmatrix_data.h"
#include "trees/tree.h"

namespace {

constexpr int64_t kInfinite = INT64_C(1) << 50;

// The states of a cell of an active taxon as the packed data read them; 0 when missing.
uint64_t cellMask(const DataSet *ds, uint32_t t, uint32_t c) {
  uint64_t m = isCellMissing(ds, t, c) ? 0 : getCellStateMask(ds, t, c, nullptr);
  return m == ~0ull ? 0 : m;
}

// The states the length kernels give a stepmatrix character (the observed ones, all of the
// type's, or the observed ones with the assignable intermediates, as the data preparation
// chose), as states of the column's symbols: reconstructed over the same states, the
// reconstruction has the kernels' length.
uint64_t kernelStepmatrixStates(const DataSet *ds, const ParsimonyData *pd, uint32_t c, const char *symbols) {
  const UserType *u = getCharUserType(ds, c);
  if (!u || c >= pd->stepmatrix.states.size()) return 0;
  uint64_t typeStates = 0;
  for (uint8_t s : pd->stepmatrix.states[c]) typeStates |= 1ull << s;
  return mapStateMask(ds, typeStates, u->stateSymbols, symbols, nullptr, symbols);
}

bool hasSymbol(const DataSet *ds, const std::string &symbols, char symbol) {
  const char one[2] = {symbol, 0};
  return mapStateMask(ds, 1, one, symbols.c_str(), nullptr, symbols.c_str()) != 0;
}

// The symbols of a stepmatrix column's states: the data set's (and the gap symbol, whose bit
// follows them), then those of the type's states the kernels score that the data set has no
// symbol for; empty when there are none such.
std::string stepmatrixColumnSymbols(const DataSet *ds, const ParsimonyData *pd, uint32_t c) {
  const UserType *u = getCharUserType(ds, c);
  if (!u || c >= pd->stepmatrix.states.size()) return {};
  std::string symbols = ds->outputSymbols;
  if (symbols.size() == ds->symbolCount && ds->gapSymbol) symbols += static_cast<char>(ds->gapSymbol);
  const size_t own = symbols.size();
  for (uint8_t s : pd->stepmatrix.states[c])
    if (symbols.size() < 64 && !hasSymbol(ds, symbols, u->stateSymbols[s])) symbols += u->stateSymbols[s];
  return symbols.size() > own ? symbols : std::string();
}

// The symbols a stepmatrix column's states print with: the character's own, then the other
// states the kernels score it over.
std::string stepmatrixDisplaySymbols(const DataSet *ds, const ParsimonyData *pd, uint32_t c) {
  std::string symbols = getCharacterStateSymbols(ds, c);
  const UserType *u = getCharUserType(ds, c);
  if (!u || c >= pd->stepmatrix.states.size()) return symbols;
  for (uint8_t s : pd->stepmatrix.states[c])
    if (symbols.size() < 64 && !hasSymbol(ds, symbols, u->stateSymbols[s])) symbols += u->stateSymbols[s];
  return symbols;
}

// The symbols a column prints with when its ancestor (an included one, or the user-given
// one of a directed character) holds states that no taxon has: the character's own and the
// ancestor's, in the data set's order (a range-coded character's run on from its lowest);
// empty when the character's own serve.
std::string ancestorDisplaySymbols(const DataSet *ds, uint32_t c, uint64_t ancestor) {
  const std::string own = getCharacterStateSymbols(ds, c);
  const std::string all = ds->outputSymbols;
  uint64_t have = 0;
  for (char symbol : own)
    if (const size_t i = all.find(symbol); i != std::string::npos && i < 64) have |= 1ull << i;
  if (!(ancestor & ~have) || have == 0) return {};
  const uint64_t wanted = have | ancestor;
  const uint32_t type = ds->charStatus[c] & kCharTypeMask;
  const bool ordered = type == kCharTypeOrdered || type == kCharTypeIrrev || type == kCharTypeDollo;
  std::string out;
  for (size_t i = 0; i < all.size() && i < 64; i++)
    if ((wanted >> i & 1) || (ordered && i > static_cast<size_t>(std::countr_zero(wanted)))) out += all[i];
  return out;
}

// The cost of a change between two states of character c named by their symbols' positions;
// stepmatrix characters look their symbols up in their type.
double columnStateCost(const DataSet *ds, const char *symbols, uint32_t c, uint32_t from, uint32_t to) {
  const UserType *u = getCharUserType(ds, c);
  if (from == to || !u || (ds->charStatus[c] & kCharTypeMask) != kCharTypeStepmatrix ||
      std::strcmp(symbols, ds->outputSymbols) == 0)
    return getStateChangeCost(ds, from, to, c);
  const uint64_t f = mapStateMask(ds, 1ull << from, symbols, u->stateSymbols, nullptr, u->stateSymbols);
  const uint64_t t = mapStateMask(ds, 1ull << to, symbols, u->stateSymbols, nullptr, u->stateSymbols);
  if (!f || !t) return 1;
  return getUserTypeCost(u, static_cast<uint32_t>(std::countr_zero(f)), static_cast<uint32_t>(std::countr_zero(t)));
}

uint64_t lowestBit(uint64_t m) { return m & -m; }
int lowState(uint64_t m) { return std::countr_zero(m); }
int highState(uint64_t m) { return 63 - std::countl_zero(m); }

// The tree as the reconstruction walks it: the top node, the nodes below it in preorder,
// their parents and children, and the tip hanging above the top of an unrooted tree.
struct TreeView {
  TreeNode *top = nullptr;
  TreeNode *holder = nullptr;  // the tip above the top, or null for a real root
  std::vector<TreeNode *> preorder;
  std::vector<uint32_t> tipsBelow;  // per slot
  uint32_t tipCount = 0;
};

bool isTip(const Tree *tree, const TreeNode *node) {
  uint32_t slot = slotOf(tree, node);
  return slot >= 1 && slot <= tree->ntax;
}

int buildView(Tree *tree, TreeView &view) {
  TreeNode *root = tree->root;
  if (!root) return 1;
  if (root->firstChild && !root->firstChild->nextSibling) {
    view.top = root->firstChild;
    if (isTip(tree, root)) view.holder = root;
  } else {
    view.top = root;
  }
  std::vector<TreeNode *> stack{view.top};
  while (!stack.empty()) {
    TreeNode *n = stack.back();
    stack.pop_back();
    view.preorder.push_back(n);
    std::vector<TreeNode *> kids;
    for (TreeNode *c = n->firstChild; c; c = c->nextSibling) kids.push_back(c);
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
  }
  view.tipsBelow.assign(tree->slotCount, 0);
  for (auto n = view.preorder.rbegin(); n != view.preorder.rend(); ++n) {
    uint32_t s = slotOf(tree, *n);
    if (!(*n)->firstChild) view.tipsBelow[s] = isTip(tree, *n) ? 1 : 0;
    for (TreeNode *c = (*n)->firstChild; c; c = c->nextSibling) view.tipsBelow[s] += view.tipsBelow[slotOf(tree, c)];
  }
  view.tipCount = view.tipsBelow[slotOf(tree, view.top)] + (view.holder ? 1 : 0);
  return 0;
}

// Whether the tree joins an included ancestor above its top, as its length does: a rooted
// tree (hung from its basal root node, not from a terminal) under includeAnc with
// user-defined ancestral states.
bool joinsIncludedAncestor(const Tree *tree, const TreeView &view, const ParsimonyData *pd) {
  return pd->undirectedAncestor && !view.holder && (tree->flags & kTreeRooted) && view.top != tree->root;
}

// One character's reconstruction over the view.
struct CharacterPass {
  const DataSet *ds;
  Tree *tree;
  const TreeView *view;
  uint32_t c;
  const char *symbols;  // of the states' bits
  bool ordered;     // costs are the distances between states
  bool twoStateSet; // the binary class: delayed states come from the MPR-sets
  std::vector<int> states{};  // the states considered, increasing
  std::vector<int64_t> down{}, up{};  // slot x state
  std::vector<uint64_t> tipSet{}, prelim{}, mpr{};  // per slot
  std::vector<uint8_t> polymorphicTip{};             // per slot: a polymorphic terminal of several states
  // Per slot, for a polymorphic terminal of a stepmatrix character: the cost of reaching all
  // its states from each state, less the least of them (counted apart in the tree length);
  // empty for the other nodes, whose cells cost nothing in any of their states.
  std::vector<std::vector<int64_t>> tipCosts{};
  // Irreversible and stepmatrix characters: the costs from state i to state j at i x K + j
  // (kInfinite where the change cannot happen), in units of 1 / scale; and the cost of
  // each state at the root (user ancestral states; empty: free).
  std::vector<int64_t> matrix{}, rootPrior{};
  double scale = 1;
  bool stepmatrix = false;  // the costs are a user type's
  std::array<int, 64> indexOf{};  // state -> its index in states

  size_t K() const { return states.size(); }
  uint64_t maskOf(size_t i) const { return 1ull << states[i]; }
  int64_t distance(int a, int b) const {
    if (!matrix.empty()) return matrix[size_t(indexOf[a]) * K() + size_t(indexOf[b])];
    return a == b ? 0 : ordered ? std::abs(a - b) : 1;
  }
  // The least cost of a change from state p into the set.
  int64_t changeInto(int p, uint64_t set) const {
    if (matrix.empty()) return stateSetChangeCost(1ull << p, set, ordered);
    int64_t least = kInfinite;
    for (uint64_t m = set; m; m &= m - 1) least = std::min(least, distance(p, lowState(m)));
    return least >= kInfinite ? 0 : least;
  }
  // Down the tree (a child's costs seen from its parent's states) and up it (the costs
  // outside a node seen from its child's states); the same for symmetric costs.
  void carryDown(const int64_t *child, int64_t *out) const {
    if (matrix.empty()) return carry(child, out);
    const size_t k = K();
    for (size_t a = 0; a < k; a++) {
      int64_t least = kInfinite;
      for (size_t b = 0; b < k; b++) least = std::min(least, matrix[a * k + b] + child[b]);
      out[a] = std::min(least, kInfinite);
    }
  }
  void carryUp(const int64_t *outside, int64_t *out) const {
    if (matrix.empty()) return carry(outside, out);
    const size_t k = K();
    for (size_t b = 0; b < k; b++) {
      int64_t least = kInfinite;
      for (size_t a = 0; a < k; a++) least = std::min(least, outside[a] + matrix[a * k + b]);
      out[b] = std::min(least, kInfinite);
    }
  }
  void leafCosts(uint32_t slot, int64_t *out) const {
    if (slot < tipCosts.size() && !tipCosts[slot].empty()) {
      std::copy(tipCosts[slot].begin(), tipCosts[slot].end(), out);
      return;
    }
    for (size_t i = 0; i < K(); i++) out[i] = (tipSet[slot] & maskOf(i)) ? 0 : kInfinite;
  }
  // The changes on a terminal's branch below parent state p: into its set, or for a
  // polymorphic stepmatrix terminal the least change and cost within it beyond its least.
  int64_t tipChange(int p, uint32_t slot) const {
    if (slot >= tipCosts.size() || tipCosts[slot].empty()) return changeInto(p, tipSet[slot]);
    int64_t least = kInfinite;
    for (size_t b = 0; b < K(); b++) least = std::min(least, distance(p, states[b]) + tipCosts[slot][b]);
    return least >= kInfinite ? 0 : least;
  }
  // min over t of (costs[t] + cost(s, t)) for every s, in linear time: unordered costs are
  // 0 or 1; ordered ones are distances along the increasing states.
  void carry(const int64_t *costs, int64_t *out) const {
    const size_t k = K();
    if (!ordered) {
      const int64_t least = *std::min_element(costs, costs + k);
      for (size_t s = 0; s < k; s++) out[s] = std::min(costs[s], least + 1);
      return;
    }
    out[0] = costs[0];
    for (size_t s = 1; s < k; s++) out[s] = std::min(costs[s], out[s - 1] + (states[s] - states[s - 1]));
    for (size_t s = k - 1; s-- > 0;) out[s] = std::min(out[s], out[s + 1] + (states[s + 1] - states[s]));
  }
  uint64_t argmin(const int64_t *costs) const {
    int64_t best = *std::min_element(costs, costs + K());
    uint64_t m = 0;
    for (size_t i = 0; i < K(); i++)
      if (costs[i] == best) m |= maskOf(i);
    return m;
  }

  // Preliminary sets and MPR-sets; returns the character's length.
  int64_t run() {
    const size_t k = K(), slots = tree->slotCount;
    down.assign(slots * k, 0);
    up.assign(slots * k, 0);
    prelim.assign(slots, 0);
    mpr.assign(slots, 0);
    std::vector<int64_t> carried(k), outside(k), holderCosts(k);
    for (auto it = view->preorder.rbegin(); it != view->preorder.rend(); ++it) {
      TreeNode *n = *it;
      uint32_t s = slotOf(tree, n);
      int64_t *d = &down[s * k];
      if (!n->firstChild) {
        leafCosts(s, d);
      } else {
        for (TreeNode *ch = n->firstChild; ch; ch = ch->nextSibling) {
          carryDown(&down[slotOf(tree, ch) * k], carried.data());
          for (size_t i = 0; i < k; i++) d[i] = std::min(kInfinite, d[i] + carried[i]);
        }
      }
      prelim[s] = n->firstChild ? argmin(d) : tipSet[s];
    }
    uint32_t topSlot = slotOf(tree, view->top);
    if (view->holder) {
      uint32_t h = slotOf(tree, view->holder);
      leafCosts(h, holderCosts.data());
      carryUp(holderCosts.data(), &up[topSlot * k]);
      prelim[h] = mpr[h] = tipSet[h];
    } else if (!rootPrior.empty()) {
      std::copy(rootPrior.begin(), rootPrior.end(), up.begin() + topSlot * k);
    }
    std::vector<int64_t> total(k);
    for (TreeNode *n : view->preorder) {
      uint32_t s = slotOf(tree, n);
      for (size_t i = 0; i < k; i++) total[i] = std::min(kInfinite, down[s * k + i] + up[s * k + i]);
      mpr[s] = n->firstChild ? argmin(total.data()) : tipSet[s];
      for (TreeNode *ch = n->firstChild; ch; ch = ch->nextSibling) {
        uint32_t cs = slotOf(tree, ch);
        carryDown(&down[cs * k], carried.data());
        for (size_t i = 0; i < k; i++) outside[i] = total[i] >= kInfinite ? kInfinite : total[i] - carried[i];
        carryUp(outside.data(), &up[cs * k]);
      }
    }
    int64_t best = kInfinite;
    for (size_t i = 0; i < k; i++) best = std::min(best, std::min(kInfinite, down[topSlot * k + i] + up[topSlot * k + i]));
    return best;
  }

  // The least and the most changes on every branch over all most-parsimonious
  // reconstructions (times weight, added to the slots of the nodes below the branches): a
  // pair of states at the ends is possible when the costs outside the branch, the change
  // and the costs below it add up to the character's length. After run().
  void addBranchRanges(int64_t length, double weight, std::vector<double> &least, std::vector<double> &most) const {
    const size_t k = K();
    std::vector<int64_t> carried(k), outside(k);
    // The range of the branch into slot s (below) from the costs outer of the other end.
    auto range = [&](uint32_t s, const int64_t *outer) {
      int64_t lo = kInfinite, hi = -1;
      for (size_t a = 0; a < k; a++)
        for (size_t b = 0; b < k; b++) {
          const int64_t d = distance(states[a], states[b]);
          if (outer[a] >= kInfinite || d >= kInfinite || down[s * k + b] >= kInfinite) continue;
          if (outer[a] + d + down[s * k + b] != length) continue;
          // A polymorphic stepmatrix terminal's cost within it beyond its least lies on its
          // branch, as in the branch lengths.
          const int64_t change = s < tipCosts.size() && !tipCosts[s].empty() ? d + down[s * k + b] : d;
          lo = std::min(lo, change), hi = std::max(hi, change);
        }
      if (hi < 0) return;
      least[s] += weight * static_cast<double>(lo) / scale;
      most[s] += weight * static_cast<double>(hi) / scale;
    };
    if (view->holder) {
      leafCosts(slotOf(tree, view->holder), outside.data());
      range(slotOf(tree, view->top), outside.data());
    }
    // An unrooted tree rooted for display: the two branches beside the root are one branch,
    // its range given to the lower node of the root branch (the one the tables show).
    TreeNode *top = view->top;
    const bool joined = !view->holder && !(tree->flags & kTreeRooted) && countChildren(top) == 2;
    if (joined) {
      TreeNode *shown = tree->rootBranch[0] && tree->rootBranch[0]->parent == top ? tree->rootBranch[0] : top->firstChild;
      TreeNode *other = shown == top->firstChild ? top->firstChild->nextSibling : top->firstChild;
      range(slotOf(tree, shown), &down[size_t(slotOf(tree, other)) * k]);
    }
    for (TreeNode *n : view->preorder) {
      const uint32_t p = slotOf(tree, n);
      if (joined && n == top) continue;
      for (TreeNode *ch = n->firstChild; ch; ch = ch->nextSibling) {
        const uint32_t cs = slotOf(tree, ch);
        carryDown(&down[cs * k], carried.data());
        for (size_t i = 0; i < k; i++) {
          const int64_t total = std::min(kInfinite, down[p * k + i] + up[p * k + i]);
          outside[i] = total >= kInfinite ? kInfinite : total - carried[i];
        }
        range(cs, outside.data());
      }
    }
  }

  // With a cost matrix: the states of least cost for the subtree below n entered from p;
  // delayed transformation keeps p when it is one of them, accelerated transformation
  // changes at once; stepmatrix characters under MINF take the lowest of them (the first
  // found, as the output kernels do).
  int chooseByCosts(TreeNode *n, int p, int opt) const {
    const size_t k = K();
    const int64_t *d = &down[size_t(slotOf(tree, n)) * k];
    int64_t least = kInfinite;
    for (size_t i = 0; i < k; i++) least = std::min(least, distance(p, states[i]) + d[i]);
    int chosen = -1;
    for (size_t i = 0; i < k; i++) {
      if (distance(p, states[i]) + d[i] != least) continue;
      if (opt == kMinF && stepmatrix) return states[i];
      if (states[i] == p && opt == kDelTran) return p;
      if (states[i] != p && opt != kDelTran) return states[i];
      if (chosen < 0) chosen = states[i];
    }
    return chosen < 0 ? p : chosen;
  }

  // The set an internal node chooses its state from, its parent's state p given.
  uint64_t choiceSet(TreeNode *n, int p, int opt) const {
    uint32_t s = slotOf(tree, n);
    if (opt == kAccTran) return prelim[s];
    if (twoStateSet || ordered) return mpr[s];
    // The states found in the most of the neighbours' sets: the parent's state and the
    // children's preliminary sets.
    std::array<int, 64> count{};
    count[p]++;
    for (TreeNode *ch = n->firstChild; ch; ch = ch->nextSibling)
      for (uint64_t m = prelim[slotOf(tree, ch)]; m; m &= m - 1) count[lowState(m)]++;
    int most = *std::max_element(count.begin(), count.end());
    uint64_t set = 0;
    for (int i = 0; i < 64; i++)
      if (count[i] == most) set |= 1ull << i;
    return set;
  }
  int chooseFrom(uint64_t set, int p) const {
    if (set >> p & 1) return p;
    if (ordered) return std::clamp(p, lowState(set), highState(set));
    return lowState(set);
  }

  // Assigns states below the top, the top's parent state p given; adds the changes times
  // weight to the branch lengths (when given) and returns the sum of the changes times the
  // tip-pair counts of their branches.
  int64_t assign(int topParent, bool topIsRoot, int topState, int opt, std::vector<uint64_t> *assigned,
                 std::vector<double> *lengths, double weight) const {
    std::vector<int> state(tree->slotCount, -1);
    int64_t f = 0;
    for (TreeNode *n : view->preorder) {
      uint32_t s = slotOf(tree, n);
      int p;
      int64_t change;
      if (n == view->top && topIsRoot) {
        state[s] = topState;
        if (assigned) (*assigned)[s] = 1ull << topState;
        // The root's change from the ancestor above it lies on the top's branch.
        change = rootPrior.empty() ? 0 : rootPrior[size_t(indexOf[size_t(topState)])];
        if (lengths && change > 0 && change < kInfinite) (*lengths)[s] += weight * static_cast<double>(change) / scale;
        continue;
      }
      p = n == view->top ? topParent : state[slotOf(tree, n->parent)];
      if (!n->firstChild) {
        change = tipChange(p, s);
        if (assigned) (*assigned)[s] = tipSet[s];
      } else {
        state[s] = matrix.empty() ? chooseFrom(choiceSet(n, p, opt), p) : chooseByCosts(n, p, opt);
        change = distance(p, state[s]);
        if (assigned) (*assigned)[s] = 1ull << state[s];
      }
      if (lengths && change) (*lengths)[s] += weight * static_cast<double>(change) / scale;
      uint32_t below = view->tipsBelow[s];
      f += change * static_cast<int64_t>(below) * static_cast<int64_t>(view->tipCount - below);
    }
    return f;
  }

  // The state of a real root.
  int rootState(int opt) const {
    TreeNode *top = view->top;
    uint32_t s = slotOf(tree, top);
    uint64_t set = prelim[s];
    // Costs from a matrix: the lowest root state of least cost under every optimization (the
    // F values choose among root states of ordered and unordered characters only).
    if (!matrix.empty()) return lowState(mpr[s]);
    uint32_t children = countChildren(top);
    if (opt == kDelTran && children == 2) {
      auto finalSet = [&](TreeNode *n) { return n->firstChild ? mpr[slotOf(tree, n)] : tipSet[slotOf(tree, n)]; };
      uint64_t c1 = finalSet(top->firstChild), c2 = finalSet(top->firstChild->nextSibling);
      if (twoStateSet)  // 1 where one child holds it for certain and the other possibly
        return std::max(std::min(lowState(c1), highState(c2)), std::min(highState(c1), lowState(c2)));
      if (c1 & c2) return lowState(c1 & c2);
      return lowState(set);
    }
    if (opt == kMinF) {
      uint64_t candidates = mpr[s];
      int best = lowState(candidates);
      int64_t bestF = kInfinite;
      for (uint64_t m = candidates; m; m &= m - 1) {
        int64_t f = assign(0, true, lowState(m), opt, nullptr, nullptr, 0);
        if (f < bestF) bestF = f, best = lowState(m);
      }
      return best;
    }
    return lowState(set);
  }
};

// Irreversible costs: states move only away from the ancestral state, one step per state:
// the user-given ancestor's (the root then pays the steps from it), else the lowest state
// (the highest for characters directed down) and the root is free.
void setIrreversibleCosts(CharacterPass &pass, bool down, uint64_t ancestor) {
  const size_t k = pass.K();
  const int origin = ancestor ? lowState(ancestor) : down ? pass.states.back() : pass.states.front();
  pass.matrix.assign(k * k, kInfinite);
  for (size_t a = 0; a < k; a++)
    for (size_t b = 0; b < k; b++) {
      const int from = pass.states[a], to = pass.states[b];
      if ((from >= origin && to >= from) || (from <= origin && to <= from)) pass.matrix[a * k + b] = std::abs(to - from);
    }
  if (!ancestor) return;
  pass.rootPrior.resize(k);
  for (size_t b = 0; b < k; b++) pass.rootPrior[b] = std::abs(pass.states[b] - origin);
}

// Stepmatrix costs between the observed states, from the user type; real costs in millionths.
void setStepmatrixCosts(CharacterPass &pass) {
  const size_t k = pass.K();
  std::vector<double> costs(k * k);
  bool whole = true;
  for (size_t a = 0; a < k; a++)
    for (size_t b = 0; b < k; b++) {
      costs[a * k + b] = columnStateCost(pass.ds, pass.symbols, pass.c, static_cast<uint32_t>(pass.states[a]),
                                         static_cast<uint32_t>(pass.states[b]));
      if (costs[a * k + b] != std::floor(costs[a * k + b])) whole = false;
    }
  pass.stepmatrix = true;
  pass.scale = whole ? 1 : 1e6;
  pass.matrix.resize(k * k);
  for (size_t i = 0; i < k * k; i++)
    pass.matrix[i] = costs[i] >= 1e30 ? kInfinite : std::llround(costs[i] * pass.scale);
}

// The costs of the polymorphic terminals of a stepmatrix character from each state, as the
// taxa's cost vectors of the length count them (after setStepmatrixCosts).
void setPolymorphicTipCosts(CharacterPass &pass) {
  pass.tipCosts.assign(pass.tipSet.size(), {});
  for (size_t s = 0; s < pass.tipSet.size(); s++) {
    if (!pass.polymorphicTip[s]) continue;
    std::vector<double> costs;
    for (int state : pass.states) {
      const double cost = getPolymorphicCellCost(pass.ds, pass.c, pass.symbols, 1ull << state, pass.tipSet[s]);
      if (cost < 0) break;
      costs.push_back(cost);
    }
    if (costs.size() != pass.K()) continue;
    const double least = *std::min_element(costs.begin(), costs.end());
    for (double cost : costs) pass.tipCosts[s].push_back(std::llround((cost - least) * pass.scale));
  }
}

// Asymmetric stepmatrix characters are scored from the states their ancestor allows (all of
// them when it is missing): each root state costs the cheapest change from one of those.
// The states the root of an asymmetric stepmatrix character may change from, over symbols;
// 0 when the character is not packed as one.
uint64_t asymmetricRootStates(const DataSet *ds, const ParsimonyData *pd, uint32_t c, const char *symbols) {
  const StepmatrixBlock &b = pd->stepmatrix;
  const UserType *u = getCharUserType(ds, c);
  if (!u || c >= b.form.size() || !b.form[c]) return 0;
  const std::vector<uint64_t> &roots = b.form[c] == 1 ? b.shortRootStates : b.floatRootStates;
  if (b.index[c] >= roots.size()) return 0;
  uint64_t typeStates = 0;
  for (size_t i = 0; i < b.states[c].size(); i++)
    if (roots[b.index[c]] >> i & 1) typeStates |= 1ull << b.states[c][i];
  return mapStateMask(ds, typeStates, u->stateSymbols, symbols, nullptr, symbols);
}

void setAncestorCosts(CharacterPass &pass, const DataSet *ds, const ParsimonyData *pd, uint32_t c) {
  const uint64_t allowed = asymmetricRootStates(ds, pd, c, pass.symbols);
  if (!allowed) return;
  const size_t k = pass.K();
  pass.rootPrior.assign(k, kInfinite);
  for (size_t a = 0; a < k; a++)
    if (allowed & pass.maskOf(a))
      for (size_t to = 0; to < k; to++) pass.rootPrior[to] = std::min(pass.rootPrior[to], pass.matrix[a * k + to]);
}

// Dollo characters, one threshold at a time: the states from the j-th up (from the ancestral
// end) arise once and are lost any number of times. Either they arise at the most recent
// common ancestor of the taxa that certainly have them (one step), or, when the ancestor
// allows, the root has them already; the nodes above some such taxon keep them, and every
// branch from them to a subtree with a taxon that certainly lacks them is a loss (missing and
// uncertain cells take whichever side costs nothing). A polymorphic terminal has them too
// unless it is the only taxon that does (it then changes within itself). Fills the states
// (assigned and pass.mpr), adds the weighted changes to the branch lengths and returns the
// character's length.
int64_t reconstructDollo(CharacterPass &pass, bool down, uint64_t ancestor, std::vector<uint64_t> &assigned,
                         std::vector<double> &branchLength, double weight,
                         std::pair<std::vector<double> &, std::vector<double> &> *ranges) {
  const TreeView &view = *pass.view;
  Tree *tree = pass.tree;
  const size_t k = pass.K(), slots = tree->slotCount;
  auto rankOf = [&](int state) { return down ? int(k) - 1 - pass.indexOf[size_t(state)] : pass.indexOf[size_t(state)]; };
  auto stateOf = [&](int rank) { return pass.states[size_t(down ? int(k) - 1 - rank : rank)]; };
  int ancestorRank = -1;  // standard ancestral states: the root is free
  for (uint64_t m = ancestor; m; m &= m - 1)
    ancestorRank = ancestorRank < 0 ? rankOf(lowState(m)) : std::min(ancestorRank, rankOf(lowState(m)));
  std::vector<int> rank(slots, 0);
  int64_t length = 0;
  std::vector<uint32_t> definiteBelow(slots), possibleBelow(slots), lackingBelow(slots);
  for (int j = 1; j < int(k); j++) {
    // Polymorphic terminals that show the states: they have them unless alone in that.
    uint32_t certain = 0, polymorphic = 0;
    for (TreeNode *n : view.preorder) {
      const uint32_t s = slotOf(tree, n);
      if (n->firstChild || !pass.tipSet[s]) continue;
      int lo = int(k), hi = -1;
      for (uint64_t m = pass.tipSet[s]; m; m &= m - 1) lo = std::min(lo, rankOf(lowState(m))), hi = std::max(hi, rankOf(lowState(m)));
      certain += lo >= j;
      polymorphic += lo < j && hi >= j && pass.polymorphicTip[s];
    }
    const bool polymorphicHaveThem = certain + polymorphic >= 2;
    uint32_t definiteTotal = 0;
    for (auto it = view.preorder.rbegin(); it != view.preorder.rend(); ++it) {
      const uint32_t s = slotOf(tree, *it);
      definiteBelow[s] = possibleBelow[s] = lackingBelow[s] = 0;
      if (!(*it)->firstChild) {
        int lo = int(k), hi = -1;
        for (uint64_t m = pass.tipSet[s]; m; m &= m - 1) lo = std::min(lo, rankOf(lowState(m))), hi = std::max(hi, rankOf(lowState(m)));
        definiteBelow[s] = lo >= j || (hi >= j && pass.polymorphicTip[s] && polymorphicHaveThem);
        possibleBelow[s] = hi >= j;
        lackingBelow[s] = hi < j;
        definiteTotal += definiteBelow[s];
      }
      for (TreeNode *ch = (*it)->firstChild; ch; ch = ch->nextSibling) {
        definiteBelow[s] += definiteBelow[slotOf(tree, ch)];
        possibleBelow[s] += possibleBelow[slotOf(tree, ch)];
        lackingBelow[s] += lackingBelow[slotOf(tree, ch)];
      }
    }
    if (definiteTotal == 0) continue;
    // The most recent common ancestor of the taxa that certainly have the states.
    TreeNode *mrca = view.top;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (TreeNode *ch = mrca->firstChild; ch; ch = ch->nextSibling)
        if (definiteBelow[slotOf(tree, ch)] == definiteTotal) {
          mrca = ch;
          deeper = true;
          break;
        }
    }
    // The losses below a node that has the states: the subtrees leaving the nodes above the
    // taxa that have them, where some taxon lacks them.
    auto lossesBelow = [&](TreeNode *from) {
      int64_t losses = 0;
      for (TreeNode *n = from; n; n = nextInSubtree(n, from)) {
        const uint32_t s = slotOf(tree, n);
        if (n != from && !definiteBelow[s] && definiteBelow[slotOf(tree, n->parent)] && lackingBelow[s]) losses++;
      }
      return losses;
    };
    const int64_t arising = 1 + lossesBelow(mrca), inherited = lossesBelow(view.top);
    const bool rootHasThem = ancestorRank >= 0 ? ancestorRank >= j : inherited < arising;
    TreeNode *from = rootHasThem ? view.top : mrca;
    length += rootHasThem ? inherited : arising;
    // The nodes above the taxa that have them, and those below them above no taxon that lacks
    // them (and some that may have them), keep them.
    for (TreeNode *n = from; n; n = nextInSubtree(n, from)) {
      const uint32_t s = slotOf(tree, n);
      if (!n->firstChild) continue;
      const bool keeps = definiteBelow[s] ||
                         (n != from && !lackingBelow[s] && possibleBelow[s] && rank[slotOf(tree, n->parent)] >= j);
      if (keeps) rank[s] = j;
    }
  }
  pass.mpr.assign(slots, 0);
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    assigned[s] = pass.mpr[s] = n->firstChild ? 1ull << stateOf(rank[s]) : pass.tipSet[s];
    if (n == view.top) continue;
    const int p = stateOf(rank[slotOf(tree, n->parent)]);
    const int64_t change = n->firstChild ? std::abs(p - stateOf(rank[s])) : stateSetChangeCost(1ull << p, pass.tipSet[s], true);
    branchLength[s] += weight * static_cast<double>(change);
    if (ranges) ranges->first[s] += weight * static_cast<double>(change), ranges->second[s] += weight * static_cast<double>(change);
  }
  return length;
}

// ---- Single states from the output-time kernels of the packed classes

// What the kernel passes write into the reconstruction.
struct KernelTargets {
  TreeReconstruction &out;
  std::vector<uint32_t> &reps;  // column -> representative
};

// The slots of a view in postorder (children first).
std::vector<TreeNode *> postorderOf(const TreeView &view) {
  return std::vector<TreeNode *>(view.preorder.rbegin(), view.preorder.rend());
}

// Per-slot node records of one class (aligned for the plane kernels).
struct SlotRecords {
  FitchBuffer buffer;
  size_t stride = 0;
  bool make(uint32_t slots, size_t bytes) {
    stride = bytes;
    return buffer.allocate(std::max<size_t>(1, bytes * slots));
  }
  uint8_t *at(uint32_t slot) const { return buffer.data() + stride * slot; }
};

std::vector<const uint8_t *> childRecords(const Tree *tree, const TreeNode *n, const std::vector<const uint8_t *> &prelim) {
  std::vector<const uint8_t *> out;
  for (TreeNode *c = n->firstChild; c; c = c->nextSibling) out.push_back(prelim[slotOf(tree, c)]);
  return out;
}

// The states of every directed representative of the class from a node's planes, into the
// columns of the internal node.
void decodeDirectedColumns(const DataSet *ds, const ParsimonyData *pd, uint8_t cls, const uint8_t *planes, uint32_t slot,
                           KernelTargets &t) {
  for (uint32_t k = 0; k < t.out.columnCount; k++)
    if (pd->chars[t.reps[k]].cls == cls)
      t.out.assigned[size_t(k) * t.out.slotCount + slot] = decodeDirectedStateMask(ds, t.reps[k], planes);
}

// Irreversible characters on a rooted tree: preliminary planes bottom-up; then from the root
// down the reference planes and the least and most changes of every branch, and the states
// (the upper bound of the reference under accelerated transformation, else the lower) with
// their changes. The ancestor's planes stand above the top node.
int assignIrreversibleKernelStates(DataSet *ds, ParsimonyData *pd, Tree *tree, const TreeView &view, int opt,
                                   KernelTargets &t) {
  const DirectedBlock &b = pd->irreversible;
  const DirectedLayout &L = b.layout;
  const size_t nb = L.planeBytes();
  const uint32_t slots = tree->slotCount;
  SlotRecords prelim, reference, states;
  if (!prelim.make(slots, nb) || !reference.make(slots, nb) || !states.make(slots, nb))
    return printHooks.error(0, "Memory allocation failed while reconstructing character states.");
  const DirectedKernels &k = selectDirectedKernels();
  std::vector<const uint8_t *> pre(slots, nullptr), ref(slots, nullptr);
  for (TreeNode *n : postorderOf(view)) {
    const uint32_t s = slotOf(tree, n);
    if (!n->firstChild) {
      pre[s] = b.tips.data() + nb * static_cast<uint32_t>(n->number);
      continue;
    }
    std::vector<const uint8_t *> kids = childRecords(tree, n, pre);
    FitchLength unused;
    k.irreversibleNode(L, kids.data(), static_cast<uint32_t>(kids.size()), prelim.at(s), unused, nullptr);
    pre[s] = prelim.at(s);
  }
  const uint8_t *ancestor = b.ancestor();
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    const bool top = n == view.top;
    std::vector<const uint8_t *> kids = childRecords(tree, n, pre);
    FitchLength least, most;
    k.irreversibleBranchRange(L, pre[s], top ? ancestor : ref[slotOf(tree, n->parent)], top, kids.data(),
                              static_cast<uint32_t>(kids.size()), pd->irreversibleUncertainCells, reference.at(s), least,
                              most);
    ref[s] = n->firstChild ? reference.at(s) : pre[s];
    t.out.branchMinimum[s] += fitchLengthValue(pd->layout, least);
    t.out.branchMaximum[s] += fitchLengthValue(pd->layout, most);
  }
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    const uint8_t *parent = n == view.top ? ancestor : states.at(slotOf(tree, n->parent));
    FitchLength changes;
    k.irreversibleStates(L, ref[s], parent, !n->firstChild, opt == kAccTran, states.at(s), changes, nullptr);
    t.out.branchLength[s] += fitchLengthValue(pd->layout, changes);
    if (n->firstChild) decodeDirectedColumns(ds, pd, kClassIrreversible, states.at(s), s, t);
  }
  return 0;
}

// Writes column bits (one word per 64 columns) into both planes of a Dollo plane record
// (strides of 64 bytes: 32 of plane 0, 32 of plane 1).
void writeColumnWords(const std::vector<uint64_t> &words, uint8_t *record) {
  for (size_t j = 0; j < words.size(); j++) {
    const size_t o = (j / 4) * 64 + (j % 4) * 8;
    std::memcpy(record + o, &words[j], 8);
    std::memcpy(record + o + 32, &words[j], 8);
  }
}

// Dollo characters on a rooted tree: preliminary planes and counters bottom-up; upper and
// final planes (the MPR-sets) from the root down (the ancestor, a terminal, above the top
// node); the states from the root down, each node 1 where it is certainly 1, or may be and
// its parent is; and the least and most changes of every branch over all the shortest
// reconstructions.
int assignDolloKernelStates(DataSet *ds, ParsimonyData *pd, Tree *tree, const TreeView &view, KernelTargets &t) {
  const DirectedBlock &b = pd->dollo;
  const DirectedLayout &L = b.layout;
  const size_t nb = L.planeBytes(), nc = L.counterCount() * sizeof(int16_t);
  const uint32_t slots = tree->slotCount;
  SlotRecords prelim, counters, upper, upperCounters, finals, states, scratch;
  if (!prelim.make(slots, nb) || !counters.make(slots, nc) || !upper.make(slots, nb) || !upperCounters.make(slots, nc) ||
      !finals.make(slots, nb) || !states.make(slots, nb) || !scratch.make(1, nc))
    return printHooks.error(0, "Memory allocation failed while reconstructing character states.");
  const DirectedKernels &k = selectDirectedKernels();
  const auto *zero = reinterpret_cast<const int16_t *>(b.zeroCounters.data());
  auto countersAt = [&](SlotRecords &r, uint32_t s) { return reinterpret_cast<int16_t *>(r.at(s)); };
  std::vector<const uint8_t *> pre(slots, nullptr), up(slots, nullptr), fin(slots, nullptr);
  std::vector<const int16_t *> preCounters(slots, zero), upCounters(slots, zero);
  for (TreeNode *n : postorderOf(view)) {
    const uint32_t s = slotOf(tree, n);
    if (!n->firstChild) {
      pre[s] = fin[s] = b.tips.data() + nb * static_cast<uint32_t>(n->number);
      continue;
    }
    std::vector<const uint8_t *> kids = childRecords(tree, n, pre);
    std::vector<const int16_t *> kidCounters;
    for (TreeNode *c = n->firstChild; c; c = c->nextSibling) kidCounters.push_back(preCounters[slotOf(tree, c)]);
    k.dolloNode(L, kids.data(), kidCounters.data(), static_cast<uint32_t>(kids.size()), prelim.at(s), countersAt(counters, s));
    pre[s] = prelim.at(s);
    preCounters[s] = countersAt(counters, s);
  }
  // Upper sets: the top node's is the ancestor's; a child's is its parent's upper joined
  // with its siblings' preliminary sets. Final sets join all the neighbours.
  const uint32_t topSlot = slotOf(tree, view.top);
  up[topSlot] = b.ancestor();
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    if (!n->firstChild) continue;
    std::vector<const uint8_t *> around{up[s]};
    std::vector<const int16_t *> aroundCounters{upCounters[s]};
    for (TreeNode *c = n->firstChild; c; c = c->nextSibling) {
      around.push_back(pre[slotOf(tree, c)]);
      aroundCounters.push_back(preCounters[slotOf(tree, c)]);
    }
    k.dolloFinal(L, around.data(), aroundCounters.data(), static_cast<uint32_t>(around.size()), finals.at(s),
                 reinterpret_cast<int16_t *>(scratch.at(0)));
    fin[s] = finals.at(s);
    // The final sets are the states a node takes in some most-parsimonious reconstruction.
    for (uint32_t c = 0; c < t.out.columnCount; c++)
      if (pd->chars[t.reps[c]].cls == kClassDollo)
        t.out.mprSets[size_t(c) * t.out.slotCount + s] = decodeDirectedStateMask(ds, t.reps[c], fin[s]);
    uint32_t i = 1;
    for (TreeNode *c = n->firstChild; c; c = c->nextSibling, i++) {
      std::vector<const uint8_t *> others;
      std::vector<const int16_t *> othersCounters;
      for (uint32_t j = 0; j < around.size(); j++)
        if (j != i) others.push_back(around[j]), othersCounters.push_back(aroundCounters[j]);
      const uint32_t cs = slotOf(tree, c);
      k.dolloNode(L, others.data(), othersCounters.data(), static_cast<uint32_t>(others.size()), upper.at(cs),
                  countersAt(upperCounters, cs));
      up[cs] = upper.at(cs);
      upCounters[cs] = countersAt(upperCounters, cs);
    }
  }
  // The states shown, each node 1 where it is certainly 1, or may be and its parent is.
  SlotRecords counted, none;
  if (!counted.make(1, nb) || !none.make(1, nb))
    return printHooks.error(0, "Memory allocation failed while reconstructing character states.");
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    const bool top = n == view.top;
    FitchLength changes;
    k.dolloStates(L, pre[s], top ? b.ancestor() : states.at(slotOf(tree, n->parent)), !n->firstChild, top, states.at(s),
                  changes, nullptr);
    t.out.branchLength[s] += fitchLengthValue(pd->layout, changes);
    if (n->firstChild) decodeDirectedColumns(ds, pd, kClassDollo, states.at(s), s, t);
  }
  // The least and most changes of every branch over all the shortest reconstructions.
  DolloRangeTree rangeTree;
  std::vector<int32_t> indexOfSlot(slots, -1);
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    indexOfSlot[s] = static_cast<int32_t>(rangeTree.parent.size());
    rangeTree.parent.push_back(n == view.top ? -1 : indexOfSlot[slotOf(tree, n->parent)]);
    rangeTree.records.push_back(n->firstChild ? nullptr : pre[s]);
  }
  std::vector<bool> used(b.columnOwner.size());
  for (size_t i = 0; i < used.size(); i++) used[i] = b.columnOwner[i] != kNotPacked;
  std::vector<std::vector<uint64_t>> least, most;
  computeDolloBranchRanges(rangeTree, b.ancestor(), nb, used, least, most);
  std::memset(none.at(0), 0, nb);
  auto weighted = [&](const std::vector<uint64_t> &mask) {
    writeColumnWords(mask, counted.at(0));
    FitchLength length;
    k.oppositeStates(L, counted.at(0), none.at(0), length);
    return fitchLengthValue(pd->layout, length);
  };
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    t.out.branchMinimum[s] += weighted(least[size_t(indexOfSlot[s])]);
    t.out.branchMaximum[s] += weighted(most[size_t(indexOfSlot[s])]);
  }
  return 0;
}

// The Sankoff kernels of one representation, by cost type.
template <class Cost> struct SankoffForm;
template <> struct SankoffForm<int16_t> {
  static constexpr int16_t kInfinity = kSankoffShortInfinity;
  static const SankoffShortSet &set(const StepmatrixBlock &b) { return b.shortSet; }
  static const uint8_t *tips(const StepmatrixBlock &b) { return b.shortTips.data(); }
  static const std::vector<uint64_t> &rootStates(const StepmatrixBlock &b) { return b.shortRootStates; }
  static const std::vector<uint64_t> &ancestorStates(const StepmatrixBlock &b) { return b.shortAncestorStates; }
  static const std::vector<uint32_t> &chars(const StepmatrixBlock &b) { return b.shortChars; }
  static int node(const SankoffKernels &k, const SankoffShortSet &s, const int16_t *const *kids, uint32_t n, int16_t *d,
                  FitchLength &len) {
    return k.shortNode(s, kids, n, d, len, nullptr);
  }
  static void assign(const SankoffShortSet &s, const int16_t *v, const uint64_t *parents, bool tip, int opt, uint8_t *chosen,
                     FitchLength &len) {
    assignSankoffShortStates(s, v, parents, tip, opt, chosen, len);
  }
  static void range(const SankoffShortSet &s, const int16_t *v, const uint64_t *parents, bool tip, uint64_t *states,
                    FitchLength &least, FitchLength &most) {
    addSankoffShortBranchRange(s, v, parents, tip, states, least, most);
  }
};
template <> struct SankoffForm<float> {
  static constexpr float kInfinity = kSankoffFloatInfinity;
  static const SankoffFloatSet &set(const StepmatrixBlock &b) { return b.floatSet; }
  static const uint8_t *tips(const StepmatrixBlock &b) { return b.floatTips.data(); }
  static const std::vector<uint64_t> &rootStates(const StepmatrixBlock &b) { return b.floatRootStates; }
  static const std::vector<uint64_t> &ancestorStates(const StepmatrixBlock &b) { return b.floatAncestorStates; }
  static const std::vector<uint32_t> &chars(const StepmatrixBlock &b) { return b.floatChars; }
  static int node(const SankoffKernels &k, const SankoffFloatSet &s, const float *const *kids, uint32_t n, float *d,
                  FitchLength &len) {
    return k.floatNode(s, kids, n, d, len, nullptr);
  }
  static void assign(const SankoffFloatSet &s, const float *v, const uint64_t *parents, bool tip, int opt, uint8_t *chosen,
                     FitchLength &len) {
    assignSankoffFloatStates(s, v, parents, tip, opt, chosen, len);
  }
  static void range(const SankoffFloatSet &s, const float *v, const uint64_t *parents, bool tip, uint64_t *states,
                    FitchLength &least, FitchLength &most) {
    addSankoffFloatBranchRange(s, v, parents, tip, states, least, most);
  }
};

// The states of relative cost 0 of every character of a node's vectors.
template <class Cost> void leastCostStates(const SankoffSet<Cost> &set, const Cost *v, std::vector<uint64_t> &out) {
  out.assign(set.count, 0);
  for (uint32_t c = 0; c < set.count; c++)
    for (uint32_t i = 0; i < set.chars[c].states; i++)
      if (v[set.chars[c].vector + i] == 0) out[c] |= 1ull << i;
}

// Stepmatrix characters of one representation: Sankoff vectors bottom-up; then from the top
// down every node takes the state of least cost below its parent's (ties by opt), its
// branch the cost of the change. The top node below a real root takes its lowest state of
// least cost (under delayed transformation with two children, the lowest that both
// children's sets hold, when there is one), below a terminal the state nearest that
// terminal's, and asymmetric characters the state nearest the ancestor's. Asymmetric
// characters also get the least and most cost of every branch.
template <class Cost>
int assignStepmatrixKernelStates(DataSet *ds, ParsimonyData *pd, Tree *tree, const TreeView &view, int opt,
                                 const std::vector<uint64_t> &mprSets, KernelTargets &t) {
  using Form = SankoffForm<Cost>;
  const StepmatrixBlock &b = pd->stepmatrix;
  const SankoffSet<Cost> &set = Form::set(b);
  const std::vector<uint32_t> &chars = Form::chars(b);
  if (!set.entries || !set.count) return 0;
  const uint32_t slots = tree->slotCount, count = set.count;
  std::vector<Cost> internal(set.entries * size_t(slots), Form::kInfinity);
  std::vector<const Cost *> vec(slots, nullptr);
  const auto *tips = reinterpret_cast<const Cost *>(Form::tips(b));
  const SankoffKernels &k = selectSankoffKernels();
  for (TreeNode *n : postorderOf(view)) {
    const uint32_t s = slotOf(tree, n);
    if (!n->firstChild) {
      vec[s] = tips + set.entries * static_cast<uint32_t>(n->number);
      continue;
    }
    std::vector<const Cost *> kids;
    for (TreeNode *c = n->firstChild; c; c = c->nextSibling) kids.push_back(vec[slotOf(tree, c)]);
    FitchLength unused;
    Form::node(k, set, kids.data(), static_cast<uint32_t>(kids.size()), internal.data() + set.entries * s, unused);
    vec[s] = internal.data() + set.entries * s;
  }
  if (view.holder) vec[slotOf(tree, view.holder)] = tips + set.entries * static_cast<uint32_t>(view.holder->number);
  std::vector<uint32_t> column(count, UINT32_MAX);
  std::vector<uint64_t> allStates(count), rootStates(count);
  std::vector<const UserType *> types(count);
  for (uint32_t k2 = 0; k2 < t.out.columnCount; k2++)
    if (pd->chars[t.reps[k2]].cls == kClassStepmatrix && b.form[t.reps[k2]] == (std::is_same_v<Cost, int16_t> ? 1 : 2))
      column[b.index[t.reps[k2]]] = k2;
  for (uint32_t c = 0; c < count; c++) {
    allStates[c] = set.chars[c].states >= 64 ? ~0ull : (1ull << set.chars[c].states) - 1;
    types[c] = getCharUserType(ds, chars[c]);
    rootStates[c] = Form::rootStates(b)[c] & allStates[c];
  }
  // The state chosen for every node and character (kSankoffNoState: none).
  std::vector<uint8_t> chosen(size_t(slots) * count, kSankoffNoState);
  auto parentStatesOf = [&](uint32_t parentSlot) {
    std::vector<uint64_t> p(count, 0);
    for (uint32_t c = 0; c < count; c++) {
      const uint8_t state = chosen[size_t(parentSlot) * count + c];
      p[c] = state == kSankoffNoState ? 0 : 1ull << state;
    }
    return p;
  };
  // Kernel states of the character as the reconstruction's states.
  auto asDataStates = [&](uint32_t c, uint64_t states) {
    uint64_t typeStates = 0;
    for (uint64_t m = states; m; m &= m - 1) typeStates |= 1ull << b.states[chars[c]][static_cast<size_t>(std::countr_zero(m))];
    const char *symbols = getReconstructionSymbols(ds, t.out, chars[c]);
    return mapStateMask(ds, typeStates, types[c]->stateSymbols, symbols, nullptr, symbols);
  };
  auto asKernelStates = [&](uint32_t c, uint64_t dataStates) {
    uint64_t out = 0;
    for (uint32_t i = 0; i < set.chars[c].states; i++)
      if (asDataStates(c, 1ull << i) & dataStates) out |= 1ull << i;
    return out;
  };
  TreeNode *top = view.top;
  const uint32_t topSlot = slotOf(tree, top);
  const bool belowHolder = top != tree->root;  // a terminal or the basal root node above it
  const bool ancestorAbove = joinsIncludedAncestor(tree, view, pd);
  std::vector<uint64_t> topParents(count, 0), least;
  leastCostStates(set, vec[topSlot], least);
  for (uint32_t c = 0; c < count; c++) {
    const UserType *u = types[c];
    const uint64_t ancestor = ancestorAbove && c < Form::ancestorStates(b).size() ? Form::ancestorStates(b)[c] & allStates[c] : 0;
    if (u && u->asymmetric) {
      topParents[c] = rootStates[c];
    } else if (ancestor) {
      topParents[c] = ancestor;  // the included ancestor above the root
    } else if (view.holder) {
      std::vector<uint64_t> holder;
      leastCostStates(set, vec[slotOf(tree, view.holder)], holder);
      topParents[c] = holder[c];
    } else {
      // The top's own state, taken without a change.
      uint64_t pick = least[c];
      if (opt == kDelTran && countChildren(top) == 2 && column[c] != UINT32_MAX) {
        const uint64_t *sets = &mprSets[size_t(column[c]) * slots];
        auto finalOf = [&](TreeNode *n) { return asKernelStates(c, sets[slotOf(tree, n)]); };
        // Only among the top's states of least cost: a state both children's sets hold may
        // cost more at the top (a polymorphic terminal's costs, or costs of no metric).
        const uint64_t both = finalOf(top->firstChild) & finalOf(top->firstChild->nextSibling) & least[c];
        if (both) pick = both;
      }
      topParents[c] = pick & -pick;
    }
  }
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    const std::vector<uint64_t> parents = n == top ? topParents : parentStatesOf(slotOf(tree, n->parent));
    FitchLength changes;
    Form::assign(set, vec[s], parents.data(), !n->firstChild, opt, &chosen[size_t(s) * count], changes);
    // A top node under a real root has no branch: its change from the ancestor is the root's.
    if (n != top || belowHolder) t.out.branchLength[s] += fitchLengthValue(pd->layout, changes);
    if (n->firstChild)
      for (uint32_t c = 0; c < count; c++)
        if (column[c] != UINT32_MAX && chosen[size_t(s) * count + c] != kSankoffNoState)
          t.out.assigned[size_t(column[c]) * slots + s] = asDataStates(c, 1ull << chosen[size_t(s) * count + c]);
  }
  // The least and most costs of the asymmetric characters' branches, from the states each
  // node may take below the states its parent may take.
  std::vector<uint8_t> asymmetric(count, 0);
  bool anyAsymmetric = false;
  for (uint32_t c = 0; c < count; c++) anyAsymmetric |= (asymmetric[c] = types[c] && types[c]->asymmetric) != 0;
  if (!anyAsymmetric) return 0;
  SankoffSet<Cost> only = set;
  std::vector<double> realWeights(count, 0.0);
  std::vector<int64_t> weights(count, 0);
  for (uint32_t c = 0; c < count; c++)
    if (asymmetric[c]) realWeights[c] = set.realWeights[c], weights[c] = set.weights[c];
  only.realWeights = realWeights.data();
  only.weights = weights.data();
  std::vector<uint64_t> reference(size_t(slots) * count, 0);
  for (TreeNode *n : view.preorder) {
    const uint32_t s = slotOf(tree, n);
    std::vector<uint64_t> parents(count);
    if (n == top)
      parents = isStandardAncStates() ? least : rootStates;
    else
      std::copy_n(&reference[size_t(slotOf(tree, n->parent)) * count], count, parents.begin());
    for (uint32_t c = 0; c < count; c++)
      if (!asymmetric[c]) parents[c] = 0;
    FitchLength lo, hi;
    Form::range(only, vec[s], parents.data(), !n->firstChild, &reference[size_t(s) * count], lo, hi);
    t.out.branchMinimum[s] += fitchLengthValue(pd->layout, lo);
    t.out.branchMaximum[s] += fitchLengthValue(pd->layout, hi);
  }
  return 0;
}

// Whether the output-time kernels assign the states of a representative: the irreversible,
// Dollo and stepmatrix classes.
bool isKernelAssigned(const DataSet *, const PackedCharacter &pc) {
  return pc.cls == kClassIrreversible || pc.cls == kClassDollo || pc.cls == kClassStepmatrix;
}

bool isAsymmetricStepmatrix(const DataSet *ds, uint32_t c) {
  const UserType *u = getCharUserType(ds, c);
  return u && u->asymmetric;
}

// The single states and branch changes of every class the kernels assign.
int assignKernelStates(DataSet *ds, ParsimonyData *pd, Tree *tree, const TreeView &view, int opt,
                       std::vector<uint32_t> &reps, TreeReconstruction &out) {
  KernelTargets targets{out, reps};
  bool irreversible = false, dollo = false, stepmatrix = false;
  for (uint32_t r : reps) {
    irreversible |= pd->chars[r].cls == kClassIrreversible;
    dollo |= pd->chars[r].cls == kClassDollo;
    stepmatrix |= pd->chars[r].cls == kClassStepmatrix;
  }
  if (irreversible && pd->irreversible.layout.units && assignIrreversibleKernelStates(ds, pd, tree, view, opt, targets))
    return 1;
  if (dollo && pd->dollo.layout.units && assignDolloKernelStates(ds, pd, tree, view, targets)) return 1;
  if (stepmatrix && pd->stepmatrix.present) {
    const std::vector<uint64_t> mpr = out.mprSets;
    if (assignStepmatrixKernelStates<int16_t>(ds, pd, tree, view, opt, mpr, targets) ||
        assignStepmatrixKernelStates<float>(ds, pd, tree, view, opt, mpr, targets))
      return 1;
  }
  return 0;
}

// The kept reconstruction of the last tree given branch lengths.
struct KeptReconstruction {
  const DataSet *dataSet = nullptr;
  const ParsimonyData *data = nullptr;  // the packed data it was made from
  uint32_t charCount = 0;
  TreeReconstruction rec;
  NodeStateSource source{0, nullptr, nullptr, nullptr};
  int opt = -1;  // the optimization it was made under
  std::vector<std::vector<uint32_t>> neighbours;  // of the tree it was made on
};
KeptReconstruction kept;

// The unrooted shape of a tree: per slot its neighbours' slots, in increasing order, a node of
// two neighbours (a root placed on a branch) passed over as a point of the branch between them.
std::vector<std::vector<uint32_t>> unrootedNeighbours(Tree *tree) {
  std::vector<std::vector<uint32_t>> out(tree->slotCount);
  for (TreeNode *n = tree->root; n; n = nextInSubtree(n, tree->root))
    for (TreeNode *ch = n->firstChild; ch; ch = ch->nextSibling) {
      out[slotOf(tree, n)].push_back(slotOf(tree, ch));
      out[slotOf(tree, ch)].push_back(slotOf(tree, n));
    }
  for (uint32_t s = 0; s < tree->slotCount; s++) {
    if (out[s].size() != 2) continue;
    const uint32_t a = out[s][0], b = out[s][1];
    std::replace(out[a].begin(), out[a].end(), s, b);
    std::replace(out[b].begin(), out[b].end(), s, a);
    out[s].clear();
  }
  for (auto &list : out) std::sort(list.begin(), list.end());
  return out;
}

uint64_t keptStateSet(const DataSet *ds, uint32_t node, uint32_t c, bool possible) {
  // A constant character has no column (it costs nothing): every node has the states its
  // cells share.
  const TreeReconstruction &r = kept.rec;
  if (c < r.column.size() && r.column[c] == UINT32_MAX && c < ds->charStatus.size() &&
      (ds->charStatus[c] & kCharConstant) && !(ds->charStatus[c] & kCharExcluded)) {
    const uint64_t states = constantCharacterStates(ds, c);
    if (states != ~0ull) return states;
  }
  std::string symbols;
  return getReconstructedDisplayStates(ds, kept.rec, c, getReconstructedStateSet(node, c, possible), symbols);
}

const char *keptStateSymbols(const DataSet *ds, uint32_t c) {
  const TreeReconstruction &r = kept.rec;
  if (c < r.column.size() && r.column[c] < r.displaySymbols.size() && !r.displaySymbols[r.column[c]].empty())
    return r.displaySymbols[r.column[c]].c_str();
  return getCharacterStateSymbols(ds, c);
}

const NodeStateSource *keptSource(const DataSet *ds) {
  // Changed data (repacked, or waiting to be) make the reconstruction stale.
  if (!kept.dataSet || kept.dataSet != ds || kept.rec.slotCount == 0 || getParsimonyData(ds) != kept.data ||
      ds->charCount != kept.charCount || getDataChangedLevel() != 0)
    return nullptr;
  return &kept.source;
}

} // namespace

uint64_t constantCharacterStates(const DataSet *ds, uint32_t c) {
  const char *symbols = getCharacterStateSymbols(ds, c);
  uint64_t shared = ~0ull;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    const uint64_t m = getCellStateMask(ds, t, c, symbols);
    if (m != ~0ull && !isCellMissing(ds, t, c)) shared &= m;
  }
  return shared ? shared : ~0ull;
}

double getPolymorphicCellCost(const DataSet *ds, uint32_t c, const char *symbols, uint64_t from, uint64_t cell) {
  const UserType *u = (ds->charStatus[c] & kCharTypeMask) == kCharTypeStepmatrix ? getCharUserType(ds, c) : nullptr;
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!u || u->tree || !pd) return -1;
  auto toType = [&](uint64_t m) { return mapStateMask(ds, m, symbols, u->stateSymbols, nullptr, u->stateSymbols); };
  const uint64_t typeCell = toType(cell), state = toType(from);
  if (!typeCell || std::popcount(state) != 1) return -1;
  uint64_t charStates = typeCell;
  if (c < pd->stepmatrix.states.size())
    for (uint8_t s : pd->stepmatrix.states[c]) charStates |= 1ull << s;
  bool bound = false;
  const double cost = polymorphismCost(u, static_cast<uint32_t>(std::countr_zero(state)), typeCell, charStates, bound);
  return cost < 1e37 ? cost : -1;
}

uint32_t stateSetChangeCost(uint64_t from, uint64_t to, bool ordered) {
  if (!from || !to || (from & to)) return 0;
  if (!ordered) return 1;
  // Disjoint intervals: the gap between the nearer ends.
  return static_cast<uint32_t>(lowState(to) > highState(from) ? lowState(to) - highState(from) : lowState(from) - highState(to));
}

int reconstructTreeStates(DataSet *ds, Tree *tree, int opt, TreeReconstruction &out, ReconstructionPath path) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || getDataChangedLevel() != 0 || !tree)
    return printHooks.error(0, "Character states cannot be reconstructed before the data are prepared.");
  TreeView view;
  if (buildView(tree, view) || view.tipCount != ds->activeTaxonCount)
    return printHooks.error(0, "Character states can be reconstructed only on trees that hold every active taxon.");
  if (view.holder && hasDirectedChars(ds))
    return printHooks.error(0, "Directed characters can be reconstructed only on rooted trees.");
  out = TreeReconstruction{};
  out.slotCount = tree->slotCount;
  out.column.assign(pd->charCount, UINT32_MAX);
  out.branchLength.assign(tree->slotCount, 0.0);
  out.branchMinimum.assign(tree->slotCount, 0.0);
  out.branchMaximum.assign(tree->slotCount, 0.0);
  std::vector<uint32_t> reps;
  std::vector<double> unusedBranches(tree->slotCount), unusedMinimum(tree->slotCount), unusedMaximum(tree->slotCount);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    if (pc.representative == kNotPacked || (ds->charStatus[c] & (kCharExcluded | kCharEliminated))) continue;
    if (pc.cls == kClassNone) continue;
    if (out.column[pc.representative] == UINT32_MAX) {
      out.column[pc.representative] = static_cast<uint32_t>(reps.size());
      reps.push_back(pc.representative);
    }
    out.column[c] = out.column[pc.representative];
  }
  out.columnCount = static_cast<uint32_t>(reps.size());
  out.assigned.assign(size_t(out.columnCount) * out.slotCount, 0);
  out.mprSets.assign(size_t(out.columnCount) * out.slotCount, 0);
  out.columnLength.assign(out.columnCount, 0.0);
  out.columnWeight.assign(out.columnCount, 0.0);
  out.columnOrdered.assign(out.columnCount, 0);
  out.columnTwoState.assign(out.columnCount, 0);
  out.columnStates.assign(out.columnCount, 0);
  out.columnSymbols.assign(out.columnCount, std::string());
  out.displaySymbols.assign(out.columnCount, std::string());
  out.parentSlot.assign(out.slotCount, -1);
  for (TreeNode *n : view.preorder)
    if (n != view.top && n->parent) out.parentSlot[slotOf(tree, n)] = static_cast<int32_t>(slotOf(tree, n->parent));
  if (view.holder) out.parentSlot[slotOf(tree, view.top)] = static_cast<int32_t>(slotOf(tree, view.holder));
  // On a rooted tree an included ancestor sits on the basal root node above the top: the
  // undirected classes join it there as the terminal the tree hangs from, and its branch to
  // the top is listed with the others.
  const bool ancestorAbove = joinsIncludedAncestor(tree, view, pd);
  TreeView ancestorView = view;
  if (ancestorAbove) {
    ancestorView.holder = tree->root;
    ancestorView.tipCount++;
    out.parentSlot[slotOf(tree, view.top)] = static_cast<int32_t>(slotOf(tree, tree->root));
  }
  // The weights of the characters each representative stands for, without the step cost
  // that a two-state user type's weight carries in the length (its costs here give it).
  std::vector<double> bareWeight(pd->charCount, 0.0);
  for (uint32_t c = 0; c < pd->charCount; c++)
    if (pd->chars[c].representative != kNotPacked && isCountedCharacter(ds, pd, c))
      bareWeight[pd->chars[c].representative] += ds->weights[c].weight;
  for (uint32_t k = 0; k < out.columnCount; k++) {
    const uint32_t c = reps[k];
    const PackedCharacter &pc = pd->chars[c];
    if (pc.cls == kClassStepmatrix) {
      out.columnSymbols[k] = stepmatrixColumnSymbols(ds, pd, c);
      out.displaySymbols[k] = stepmatrixDisplaySymbols(ds, pd, c);
    }
    const char *symbols = out.columnSymbols[k].empty() ? ds->outputSymbols : out.columnSymbols[k].c_str();
    const uint64_t includedAncestor = ancestorAbove ? includedAncestorStates(ds, c) : 0;
    const TreeView &charView = includedAncestor ? ancestorView : view;
    if (includedAncestor && out.displaySymbols[k].empty()) out.displaySymbols[k] = ancestorDisplaySymbols(ds, c, includedAncestor);
    CharacterPass pass{
        .ds = ds, .tree = tree, .view = &charView, .c = c, .symbols = symbols, .ordered = false, .twoStateSet = pc.cls == kClassBinary};
    const uint32_t type = ds->charStatus[c] & kCharTypeMask;
    const bool directed = pc.cls == kClassIrreversible || pc.cls == kClassDollo;
    // Two-state characters of a user type are packed as binary ones; they take their type's
    // costs here.
    const bool userCosts = pc.cls == kClassStepmatrix || type == kCharTypeStepmatrix;
    pass.ordered = !userCosts && (directed || (pc.cls == kClassBinary && type != kCharTypeUnord));
    uint64_t observed = 0;
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) observed |= cellMask(ds, t, c);
    if (!observed) continue;
    const uint64_t ancestor = directed && !isStandardAncStates() ? getAncestorStates(ds, c) : 0;
    if (ancestor && ancestor != ~0ull && out.displaySymbols[k].empty())
      out.displaySymbols[k] = ancestorDisplaySymbols(ds, c, ancestor);
    observed |= ancestor | includedAncestor;
    if (pc.cls == kClassStepmatrix) observed |= kernelStepmatrixStates(ds, pd, c, symbols);
    if (pass.ordered) observed = ((highState(observed) >= 63 ? ~0ull : (2ull << highState(observed)) - 1)) & ~(lowestBit(observed) - 1);
    for (uint64_t m = observed; m; m &= m - 1) pass.states.push_back(lowState(m));
    for (size_t i = 0; i < pass.K(); i++) pass.indexOf[static_cast<size_t>(pass.states[i])] = static_cast<int>(i);
    pass.tipSet.assign(tree->slotCount, 0);
    pass.polymorphicTip.assign(tree->slotCount, 0);
    const bool down = (ds->charStatus[c] & kCharDirectionDown) != 0;
    std::vector<std::pair<uint32_t, uint64_t>> joinedApart;  // polymorphic terminals and their states
    for (uint32_t s = 1; s <= tree->ntax && s < tree->slotCount; s++) {
      TreeNode *tip = &tree->nodes[s];
      if (tip->number < 0 || static_cast<uint32_t>(tip->number) >= ds->activeTaxonCount) continue;
      uint64_t m = cellMask(ds, static_cast<uint32_t>(tip->number), c) & observed;
      if (m && pass.ordered) m = ((2ull << highState(m)) - 1) & ~(lowestBit(m) - 1);
      const bool polymorphic = (m & (m - 1)) && isCellPolymorphic(ds, tip->number, c);
      if (polymorphic) pass.polymorphicTip[s] = 1;
      if (pc.cls == kClassIrreversible && polymorphic) {
        // A polymorphic terminal's lineage joins the tree at the end of its states nearest the
        // ancestral state and gains the others within it, as no change goes back (the
        // terminal still shows all of them).
        joinedApart.push_back({s, m});
        const uint64_t a = getAncestorStates(ds, c);
        const int target = a ? (down ? highState(a) : lowState(a)) : (down ? 63 : 0);
        m = 1ull << std::clamp(target, lowState(m), highState(m));
      }
      pass.tipSet[s] = m ? m : observed;
    }
    if (includedAncestor) {
      // The ancestor's cell read as the taxa's are.
      uint64_t m = includedAncestor & observed;
      if (m && pass.ordered) m = ((2ull << highState(m)) - 1) & ~(lowestBit(m) - 1);
      pass.tipSet[slotOf(tree, tree->root)] = m ? m : observed;
    }
    if (pc.cls == kClassIrreversible) setIrreversibleCosts(pass, down, ancestor);
    if (userCosts) setStepmatrixCosts(pass);
    if (pc.cls == kClassStepmatrix) setPolymorphicTipCosts(pass);
    if (pc.cls == kClassStepmatrix && isAsymmetricStepmatrix(ds, c)) setAncestorCosts(pass, ds, pd, c);
    out.columnWeight[k] = pd->repWeight[c];
    const double weight = pc.cls == kClassBinary && userCosts ? bareWeight[c] : pd->repWeight[c];
    // The kernels give the packed classes their single states and branch changes below;
    // the pass here keeps their MPR-sets and lengths only.
    const bool byKernels = path == ReconstructionPath::Kernels && isKernelAssigned(ds, pc);
    const bool rangesByKernels = byKernels && (pc.cls != kClassStepmatrix || isAsymmetricStepmatrix(ds, c));
    std::vector<double> &branchLength = byKernels ? unusedBranches : out.branchLength;
    std::vector<double> &branchMinimum = rangesByKernels ? unusedMinimum : out.branchMinimum;
    std::vector<double> &branchMaximum = rangesByKernels ? unusedMaximum : out.branchMaximum;
    out.columnOrdered[k] = pass.ordered;
    for (int state : pass.states) out.columnStates[k] |= 1ull << state;
    out.columnTwoState[k] = !userCosts && (pass.twoStateSet || directed);
    if (pc.cls == kClassDollo) {
      std::vector<uint64_t> assigned(tree->slotCount, 0);
      std::pair<std::vector<double> &, std::vector<double> &> ranges{branchMinimum, branchMaximum};
      out.columnLength[k] =
          static_cast<double>(reconstructDollo(pass, down, ancestor, assigned, branchLength, weight, &ranges));
      std::copy(assigned.begin(), assigned.end(), out.assigned.begin() + size_t(k) * out.slotCount);
      std::copy(pass.mpr.begin(), pass.mpr.end(), out.mprSets.begin() + size_t(k) * out.slotCount);
      continue;
    }
    const int64_t length = pass.run();
    out.columnLength[k] = static_cast<double>(length) / pass.scale;
    if (!rangesByKernels) pass.addBranchRanges(length, weight, branchMinimum, branchMaximum);
    std::vector<uint64_t> assigned(tree->slotCount, 0);
    if (byKernels) {
      // Tips keep their observed sets; the kernels assign the internal nodes.
      for (TreeNode *n : view.preorder)
        if (!n->firstChild) assigned[slotOf(tree, n)] = pass.tipSet[slotOf(tree, n)];
      if (charView.holder) assigned[slotOf(tree, charView.holder)] = pass.tipSet[slotOf(tree, charView.holder)];
    } else if (charView.holder) {
      // The top's parent state is the holder's, taken in the top's preliminary set when the
      // holder's cell is ambiguous.
      uint64_t h = pass.tipSet[slotOf(tree, charView.holder)];
      uint64_t common = h & pass.prelim[slotOf(tree, view.top)];
      int p = lowState(common ? common : h);
      assigned[slotOf(tree, charView.holder)] = h;
      pass.assign(p, false, 0, opt, &assigned, &branchLength, weight);
    } else {
      pass.assign(0, true, pass.rootState(opt), opt, &assigned, &branchLength, weight);
    }
    for (const auto &[slot, states] : joinedApart) assigned[slot] = pass.mpr[slot] = states;
    std::copy(assigned.begin(), assigned.end(), out.assigned.begin() + size_t(k) * out.slotCount);
    std::copy(pass.mpr.begin(), pass.mpr.end(), out.mprSets.begin() + size_t(k) * out.slotCount);
  }
  if (path == ReconstructionPath::Kernels && assignKernelStates(ds, pd, tree, view, opt, reps, out)) return 1;
  if (ancestorAbove) {
    // The columns that did not hang from the ancestor (directed ones, and those whose
    // ancestor is missing) show its states there; a missing one shows no change.
    const uint32_t a = slotOf(tree, tree->root);
    for (uint32_t k = 0; k < out.columnCount; k++) {
      const size_t i = size_t(k) * out.slotCount + a;
      if (out.assigned[i]) continue;
      const uint64_t m = getAncestorStates(ds, reps[k]);
      out.assigned[i] = out.mprSets[i] = m == ~0ull ? 0 : m;
    }
  }
  // The root of a rooted tree pays the change from a user-given ancestor for the directed and
  // asymmetric stepmatrix columns (on the top's branch): the basal root node shows that
  // ancestor for them, so that the lists and plots show the change the lengths count.
  if (!ancestorAbove && !view.holder && view.top != tree->root && !isStandardAncStates()) {
    const uint32_t a = slotOf(tree, tree->root);
    for (uint32_t k = 0; k < out.columnCount; k++) {
      const uint32_t c = reps[k];
      const uint8_t cls = pd->chars[c].cls;
      uint64_t m = 0;
      if (cls == kClassIrreversible || cls == kClassDollo)
        m = getAncestorStates(ds, c);
      else if (cls == kClassStepmatrix && isAsymmetricStepmatrix(ds, c) && getAncestorStates(ds, c))
        m = asymmetricRootStates(ds, pd, c, getReconstructionSymbols(ds, out, c));
      if (!m) continue;
      const size_t i = size_t(k) * out.slotCount + a;
      out.assigned[i] = out.mprSets[i] = m;
      out.ancestorSlot = static_cast<int32_t>(a);
      out.ancestorTopSlot = static_cast<int32_t>(slotOf(tree, view.top));
    }
  }
  std::vector<std::pair<int32_t, uint32_t>> internal;
  for (TreeNode *n : view.preorder)
    if (n->firstChild) internal.push_back({n->number, slotOf(tree, n)});
  std::sort(internal.begin(), internal.end());
  for (const auto &node : internal) out.internalSlots.push_back(node.second);
  return 0;
}

int computeParsimonyBranchLengths(DataSet *ds, Tree *tree) {
  TreeReconstruction rec;
  if (reconstructTreeStates(ds, tree, parsimonyOptions.opt, rec)) return 1;
  for (uint32_t s = 0; s < tree->slotCount; s++) {
    tree->nodes[s].length = rec.branchLength[s];
    tree->nodes[s].minChanges = rec.branchMinimum[s];
    tree->nodes[s].maxChanges = rec.branchMaximum[s];
  }
  kept.rec = std::move(rec);
  kept.opt = parsimonyOptions.opt;
  kept.neighbours = unrootedNeighbours(tree);
  kept.dataSet = ds;
  kept.data = getParsimonyData(ds);
  kept.charCount = ds->charCount;
  kept.source = NodeStateSource{static_cast<uint32_t>(kept.rec.internalSlots.size()), kept.rec.internalSlots.data(),
                                keptStateSet, keptStateSymbols};
  return 0;
}

int reconstructOutputStates(DataSet *ds, Tree *tree, int opt, TreeReconstruction &out) {
  if (reconstructTreeStates(ds, tree, opt, out)) return 1;
  if (opt != kMinF || (tree->flags & kTreeRooted) || kept.opt != kMinF || kept.dataSet != ds ||
      kept.data != getParsimonyData(ds) || kept.rec.slotCount != out.slotCount ||
      kept.rec.columnCount != out.columnCount || kept.neighbours != unrootedNeighbours(tree))
    return 0;
  TreeNode *root = tree->root;
  const bool placed = countChildren(root) == 2;  // a root placed on a branch: no node of its own
  TreeNode *other = placed ? (root->firstChild->firstChild ? root->firstChild : root->firstChild->nextSibling) : nullptr;
  for (uint32_t k = 0; k < out.columnCount; k++) {
    const size_t base = size_t(k) * out.slotCount;
    for (TreeNode *n = root; n; n = nextInSubtree(n, root)) {
      if (!n->firstChild) continue;
      const uint32_t s = slotOf(tree, n);
      // The placed root takes the state of its internal child: the branch's change, if any,
      // shows on the other side.
      out.assigned[base + s] = kept.rec.assigned[base + (n == root && placed ? slotOf(tree, other) : s)];
    }
  }
  return 0;
}

const char *getReconstructionSymbols(const DataSet *ds, const TreeReconstruction &rec, uint32_t c) {
  if (c >= rec.column.size() || rec.column[c] >= rec.columnSymbols.size() || rec.columnSymbols[rec.column[c]].empty())
    return ds->outputSymbols;
  return rec.columnSymbols[rec.column[c]].c_str();
}

uint64_t getReconstructedDisplayStates(const DataSet *ds, const TreeReconstruction &rec, uint32_t c, uint64_t mask,
                                       std::string &symbols) {
  const bool own = c < rec.column.size() && rec.column[c] < rec.displaySymbols.size() &&
                   !rec.displaySymbols[rec.column[c]].empty();
  symbols = own ? rec.displaySymbols[rec.column[c]] : std::string(getCharacterStateSymbols(ds, c));
  const char *from = getReconstructionSymbols(ds, rec, c);
  if (!mask || std::strcmp(from, symbols.c_str()) == 0) return mask;
  return mapStateMask(ds, mask, from, symbols.c_str(), nullptr, symbols.c_str());
}

double getReconstructedChangeCost(const DataSet *ds, const TreeReconstruction &rec, uint32_t c, uint32_t from,
                                  uint32_t to) {
  return columnStateCost(ds, getReconstructionSymbols(ds, rec, c), c, from, to);
}

uint64_t getReconstructedStateSet(uint32_t slot, uint32_t c, bool possible) {
  const TreeReconstruction &r = kept.rec;
  if (slot >= r.slotCount || c >= r.column.size() || r.column[c] == UINT32_MAX) return 0;
  size_t i = size_t(r.column[c]) * r.slotCount + slot;
  return possible ? r.mprSets[i] : r.assigned[i];
}

void forgetReconstruction() {
  kept = KeptReconstruction{};
}

const NodeStateSource *getKeptNodeStates(const DataSet *ds) { return keptSource(ds); }
