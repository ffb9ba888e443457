// Parsimony-based starting values: Fitch state sets on the tree resolved to single states,
// substitution counts per branch and over the tree, the branch lengths those counts give
// under the model's closed-form distance, the approximate rate matrix through the logarithm
// of the divergence matrix, and the gamma shape from the distribution of change counts.
#include "likelihood/parsimony_start_values.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/console_writer.h"
#include "core/line_minimizers.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/thread_group.h"
#include "distance/distance_formulas.h"
#include "lang/command_table.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

constexpr double kMaxShape = 500.0;

// The rows of state sets of one kind: one row per node slot, a set per pattern, a byte a set
// for up to 8 states, else 64 bits, within the record's block.
class SlotRows {
 public:
  // The rows at `base`, which is zero.
  void place(unsigned char *base, size_t slots, size_t patterns, size_t setBytes) {
    base_ = base;
    patterns_ = patterns;
    bytes_ = slots * patterns * setBytes;
    zero_ = true;
  }
  template <typename Set>
  Set *row(size_t slot) const {
    return reinterpret_cast<Set *>(base_) + slot * patterns_;
  }
  // Every set emptied; the rows are then taken to be written (rows just placed are left to
  // their zero pages).
  void clear() {
    if (!zero_) std::memset(base_, 0, bytes_);
    zero_ = false;
  }

 private:
  unsigned char *base_ = nullptr;
  size_t patterns_ = 0, bytes_ = 0;
  bool zero_ = false;  // untouched since placed
};

// The most states whose sets are kept in a byte (tests turn the byte rows off to compare).
constexpr uint32_t kByteSetStates = 8;
bool byteSetsAllowed = true;
// Whether the rounds after the first pass only the patterns the walk before changed.
bool changedRoundsAllowed = true;

// The record hung on the pattern data: one row of state sets per node slot and kind.
struct ParsimonyStartData {
  ParsimonyStarts starts{};
  uint32_t states = 0, patterns = 0, slots = 0;
  bool byteSets = false;               // the rows' sets are bytes (else 64 bits)
  SlotRows down, up, final, resolved;  // [slot][pattern]
  // The four kinds' rows in one zeroed block: a large block comes from the system as zero
  // pages, on huge pages where the system gives them (no fill on the caller, no allocation per
  // row); each page is touched first where it is used, by the thread group's members when they
  // take the rounds, each its own patterns.
  LargeBlock rows;
  std::vector<uint32_t> changes;       // per pattern
  std::vector<uint8_t> ambiguous;      // per pattern: resolution may change it (anyAmbiguous)
  std::vector<double> treeCounts;      // states x states
};

ParsimonyStartData *recordOf(const PatternData *pd) {
  return pd ? static_cast<ParsimonyStartData *>(pd->startValues) : nullptr;
}

bool single(uint64_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }
int lowestState(uint64_t mask) { return std::countr_zero(mask); }

uint64_t allStates(uint32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// The states a tip's code allows.
uint64_t tipMask(const TreeNode *tip, const PatternData *pd, uint32_t pattern) {
  const uint32_t n = pd->stateCount;
  const uint8_t *row = getTipStateRow(tip);
  if (row == nullptr) return allStates(n);
  const uint32_t code = row[pattern];
  if (code < n) return 1ull << code;
  if (code == n) return allStates(n);
  const uint8_t *codes = getTipCodeList(tip);
  const PatternSet *set = pd->patternSet;
  if (!codes || !set || !set->codeMasks) return allStates(n);
  const uint64_t mask = set->codeMasks[codes[code - n - 1]] & allStates(n);
  return mask ? mask : allStates(n);
}

// The Fitch combination of two sets.
uint64_t fitch(uint64_t a, uint64_t b) { return (a & b) ? (a & b) : (a | b); }

// Byte sets eight to a word: the passes take eight patterns at once where the sets are bytes,
// with each byte given what the one-set operations above give it.
namespace byte_lanes {
constexpr uint64_t kLowBits = 0x0101010101010101ull, kLowSeven = 0x7f7f7f7f7f7f7f7full;
constexpr size_t kWidth = sizeof(uint64_t);
// 0xff in each byte that is not empty, 0 in each empty one (no carry crosses a byte).
inline uint64_t filled(uint64_t x) { return ((((x & kLowSeven) + kLowSeven) | x) >> 7 & kLowBits) * 0xff; }
// x where x is not empty, else y.
inline uint64_t orElse(uint64_t x, uint64_t y) { return x | (y & ~filled(x)); }
inline uint64_t fitchLanes(uint64_t a, uint64_t b) { return orElse(a & b, a | b); }
// 0xff in each byte that is not a single state: empty, or holding two or more (x & (x - 1),
// each byte less one without a borrow from its neighbour).
inline uint64_t notSingle(uint64_t x) {
  const uint64_t high = kLowBits << 7, lessOne = ((x | high) - kLowBits) ^ (~x & high);
  return filled(x & lessOne) | ~filled(x);
}
inline uint64_t load(const uint8_t *p) {
  uint64_t x;
  std::memcpy(&x, p, kWidth);
  return x;
}
inline void store(uint8_t *p, uint64_t x) { std::memcpy(p, &x, kWidth); }
} // namespace byte_lanes

// The state of a set of one state, else -1 (empty, or two states or more); a table for bytes.
struct ByteStates {
  int8_t of[256];
};
constexpr ByteStates kByteStates = [] {
  ByteStates t{};
  for (int x = 0; x < 256; ++x) t.of[x] = static_cast<int8_t>(x != 0 && (x & (x - 1)) == 0 ? std::countr_zero(unsigned(x)) : -1);
  return t;
}();
inline int stateOf(uint8_t x) { return kByteStates.of[x]; }
inline int stateOf(uint64_t x) { return single(x) ? lowestState(x) : -1; }

// The states found in the largest number of the sets that `each` hands, one by one, to the
// function it is given (n states).
template <typename Each>
uint64_t mostFrequent(uint32_t n, Each each) {
  uint32_t counts[64] = {};
  each([&](uint64_t m) {
    for (; m; m &= m - 1) counts[std::countr_zero(m)]++;
  });
  uint32_t best = 0;
  uint64_t chosen = 0;
  for (uint32_t s = 0; s < n; ++s) {
    const uint32_t count = counts[s];
    if (count > best) {
      best = count;
      chosen = 1ull << s;
    } else if (count == best && count > 0) {
      chosen |= 1ull << s;
    }
  }
  return chosen;
}

// The tree as the reconstruction walks it.
struct TreeWalk {
  Tree *tree;
  TreeNode *holder;        // the root holder
  bool holderIsTaxon;      // an unrooted tree's holder is a tip with data
  std::vector<TreeNode *> preorder;  // every node below the holder
  size_t slot(const TreeNode *x) const { return static_cast<size_t>(x - tree->nodes); }
};

// optimisationOrder: children in the likelihood order (the tree ordered for likelihood), in
// which one tree is walked alike whatever the order its children are stored in; else in tree
// order.
TreeWalk walkTree(Tree *tree, bool optimisationOrder = false) {
  TreeWalk w{tree, tree->root, tree->root->firstChild != nullptr && !(tree->flags & kTreeRooted), {}};
  std::vector<TreeNode *> stack;
  if (tree->root->firstChild) stack.push_back(tree->root->firstChild);
  while (!stack.empty()) {
    TreeNode *x = stack.back();
    stack.pop_back();
    w.preorder.push_back(x);
    std::vector<TreeNode *> children;
    if (optimisationOrder)
      for (TreeNode *c = getLikelihoodFirstChild(x); c; c = getLikelihoodNextSibling(c)) children.push_back(c);
    else
      for (TreeNode *c = x->firstChild; c; c = c->nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return w;
}

// Set: the rows' type of set (uint8_t or uint64_t); the sets are handled as 64-bit masks.
template <typename Set>
class Reconstruction {
 public:
  Reconstruction(ParsimonyStartData &data, const PatternData *pd, TreeWalk &walk)
      : d_(data), pd_(pd), w_(walk), n_(pd->stateCount), all_(allStates(pd->stateCount)) {}

  // The set of a node as its neighbours see it after the downpass (tips: their data).
  uint64_t downOf(const TreeNode *x, uint32_t p) const {
    return x->firstChild ? at(d_.down, w_.slot(x))[p] : at(d_.final, w_.slot(x))[p];
  }
  // The set from above the top node: the holder's data, or all states above a root.
  uint64_t holderSet(uint32_t p) const { return w_.holderIsTaxon ? at(d_.final, w_.slot(w_.holder))[p] : all_; }

  // The nodes with data (the tips, and the holder when it is a taxon), by slot.
  std::vector<TreeNode *> taxa() const {
    std::vector<TreeNode *> list;
    for (TreeNode *x : w_.preorder)
      if (!x->firstChild) list.push_back(x);
    if (w_.holderIsTaxon) list.push_back(w_.holder);
    std::sort(list.begin(), list.end());
    return list;
  }
  // Their sets, kept in their final rows: those of list[first..end-1].
  void fillTips(const std::vector<TreeNode *> &list, size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      Set *row = at(d_.final, w_.slot(list[i]));
      for (uint32_t p = 0; p < d_.patterns; ++p) row[p] = static_cast<Set>(tipMask(list[i], pd_, p));
    }
  }

  // The passes and the resolution below take the patterns first..end-1 (all by default): a
  // pattern's sets depend on that pattern alone.
  void downpass(bool counting, uint32_t first = 0, uint32_t end = kAllPatterns) {
    end = std::min(end, d_.patterns);
    if (counting) std::fill(d_.changes.begin() + first, d_.changes.begin() + end, 0u);
    for (auto it = w_.preorder.rbegin(); it != w_.preorder.rend(); ++it) {
      TreeNode *x = *it;
      if (!x->firstChild) continue;
      const size_t s = w_.slot(x);
      uint32_t p = first;
      if constexpr (kLanes)
        if (!counting && twoChildren(x)) p = downpassLanes(x, first, end);
      for (; p < end; ++p) {
        if (!counting && at(d_.resolved, s)[p]) {
          at(d_.down, s)[p] = at(d_.resolved, s)[p];
          continue;
        }
        uint64_t chosen;
        if (twoChildren(x)) {
          const uint64_t a = downOf(x->firstChild, p), b = downOf(x->firstChild->nextSibling, p);
          chosen = fitch(a, b);
          if (counting && !(a & b)) d_.changes[p]++;
        } else {
          chosen = mostFrequent(n_, [&](auto add) {
            for (TreeNode *c = x->firstChild; c; c = c->nextSibling) add(downOf(c, p));
          });
          if (counting) {
            const uint64_t state = chosen & (~chosen + 1);  // one of the chosen states
            for (TreeNode *c = x->firstChild; c; c = c->nextSibling)
              d_.changes[p] += (downOf(c, p) & state) ? 0u : 1u;
          }
        }
        at(d_.down, s)[p] = chosen;
      }
    }
  }

  // Up sets and final sets from the top down.
  void finalPass(uint32_t first = 0, uint32_t end = kAllPatterns) {
    end = std::min(end, d_.patterns);
    for (TreeNode *x : w_.preorder) {
      if (!x->firstChild) continue;
      const size_t s = w_.slot(x);
      TreeNode *const c0 = x->firstChild, *const c1 = c0->nextSibling;
      const bool two = twoChildren(x);
      uint32_t p = first;
      if constexpr (kLanes)
        if (two) p = finalPassLanes(x, first, end);
      for (; p < end; ++p) {
        const uint64_t upSet = x->parent == w_.holder ? holderSet(p) : at(d_.up, s)[p];
        if (two) {
          const uint64_t a = downOf(c0, p), b = downOf(c1, p);
          at(d_.up, w_.slot(c0))[p] = fitch(upSet, b);
          at(d_.up, w_.slot(c1))[p] = fitch(upSet, a);
          uint64_t inAll = upSet & a & b;
          uint64_t inTwo = (upSet & a) | (upSet & b) | (a & b);
          at(d_.final, s)[p] = inAll ? inAll : inTwo ? inTwo : (upSet | a | b);
        } else {
          for (TreeNode *c = c0; c; c = c->nextSibling)
            at(d_.up, w_.slot(c))[p] = mostFrequent(n_, [&](auto add) {
              add(upSet);
              for (TreeNode *o = c0; o; o = o->nextSibling)
                if (o != c) add(downOf(o, p));
            });
          at(d_.final, s)[p] = mostFrequent(n_, [&](auto add) {
            add(upSet);
            for (TreeNode *c = c0; c; c = c->nextSibling) add(downOf(c, p));
          });
        }
        if (at(d_.resolved, s)[p]) at(d_.final, s)[p] = at(d_.resolved, s)[p];
      }
    }
  }

  uint64_t finalOf(const TreeNode *x, uint32_t p) const {
    if (x == w_.holder) return holderSet(p);
    return at(d_.final, w_.slot(x))[p];
  }
  // The row finalOf reads, or null above a root (all states, allSet()).
  const Set *finalRow(const TreeNode *x) const {
    if (x == w_.holder) return w_.holderIsTaxon ? at(d_.final, w_.slot(x)) : nullptr;
    return at(d_.final, w_.slot(x));
  }
  uint64_t allSet() const { return all_; }
  // The nodes whose branch is counted: every node below the holder but, above a root, the
  // node on the root.
  bool hasBranch(const TreeNode *x) const { return w_.holderIsTaxon || x->parent != w_.holder; }
  // The number of such branches (the length of branchWeights' list) and of node slots.
  size_t branchCount() const {
    return static_cast<size_t>(std::count_if(w_.preorder.begin(), w_.preorder.end(),
                                             [this](const TreeNode *x) { return hasBranch(x); }));
  }
  size_t slotCount() const { return w_.tree->slotCount; }

  // Marks the patterns first..end-1 in which some inner node's final set is not a single
  // state (only those can be resolved); whether any such pattern has weight.
  bool anyAmbiguous(uint32_t first = 0, uint32_t end = kAllPatterns) {
    end = std::min(end, d_.patterns);
    uint8_t *marks = d_.ambiguous.data();
    std::fill(marks + first, marks + end, uint8_t{0});
    for (TreeNode *x : w_.preorder) {
      if (!x->firstChild) continue;
      const Set *row = at(d_.final, w_.slot(x));
      uint32_t p = first;
      if constexpr (kLanes)
        for (; p + byte_lanes::kWidth <= end; p += byte_lanes::kWidth)
          byte_lanes::store(marks + p, byte_lanes::load(marks + p) | byte_lanes::notSingle(byte_lanes::load(row + p)));
      for (; p < end; ++p) marks[p] |= single(row[p]) ? 0 : 1;
    }
    for (uint32_t p = first; p < end; ++p)
      if (marks[p] && pd_->patternWeights[p] > 0) return true;
    return false;
  }
  // Whether any pattern of weight is marked ambiguous.
  bool anyMarked() const {
    for (uint32_t p = 0; p < d_.patterns; ++p)
      if (d_.ambiguous[p] && pd_->patternWeights[p] > 0) return true;
    return false;
  }

  // The passes and the marks of a round after the first, on the patterns the walk before
  // changed a slot in (those it left hold the sets they had: a pattern's sets follow from its
  // data and its resolved sets alone), in runs of whole words of eight.
  void passesOnChanged() {
    constexpr uint32_t kBlock = 8, kGap = 2;  // blocks apart still joined into one run
    const uint32_t blocks = (d_.patterns + kBlock - 1) / kBlock;
    uint32_t b = 0;
    while (b < blocks) {
      if (!blockChanged(b)) {
        ++b;
        continue;
      }
      uint32_t last = b;
      for (uint32_t c = b + 1; c < blocks && c <= last + kGap + 1; ++c)
        if (blockChanged(c)) last = c;
      const uint32_t first = b * kBlock, end = std::min(d_.patterns, (last + 1) * kBlock);
      downpass(false, first, end);
      finalPass(first, end);
      anyAmbiguous(first, end);
      b = last + 1;
    }
  }

  // A resolution round walks the branches in the order of their weight of agreeing and
  // partly agreeing patterns, and in each pattern resolves slots where a node and its parent
  // disagree in ambiguity.
  struct Branch {
    TreeNode *node;
    double agree, partial;
  };
  // The branches' weights over the patterns first..end-1, in preorder.
  void branchWeights(std::vector<Branch> &order, uint32_t first = 0, uint32_t end = kAllPatterns) const {
    end = std::min(end, d_.patterns);
    order.clear();
    for (TreeNode *x : w_.preorder) {
      if (!hasBranch(x)) continue;
      Branch b{x, 0.0, 0.0};
      const Set *below = finalRow(x), *above = finalRow(x->parent);
      const double *weights = pd_->patternWeights;
      for (uint32_t p = first; p < end; ++p) {
        const Set a = below[p];
        const uint64_t q = above ? uint64_t{above[p]} : all_;
        if (a == q && stateOf(a) >= 0) b.agree += weights[p];
        else if (a & q) b.partial += weights[p];
      }
      order.push_back(b);
    }
  }
  static void sortBranches(std::vector<Branch> &order) {
    std::stable_sort(order.begin(), order.end(), [](const Branch &a, const Branch &b) {
      if (a.partial != 0 && b.partial != 0) return a.agree + a.partial > b.agree + b.partial;
      return a.partial > b.partial;
    });
  }

  // One walk over all patterns (after anyAmbiguous over all); true when a slot changed. With
  // changed marks sized, the patterns where one did are marked there.
  bool resolutionWalk() {
    std::vector<Branch> order;
    branchWeights(order);
    sortBranches(order);
    std::fill(changed_.begin(), changed_.end(), uint8_t{0});
    return resolve(order);
  }
  // Marks the patterns the walks change from now on (passesOnChanged reads them).
  void markChanges() { changed_.assign(d_.patterns, 0); }

  // The patterns first..end-1 of a walk in that order (anyAmbiguous marked them); true when a
  // slot changed. done: a mark per node slot (the caller's, on the thread group), or null for a
  // vector of its own.
  bool resolve(const std::vector<Branch> &order, uint32_t first = 0, uint32_t end = kAllPatterns,
               std::vector<uint8_t> *done = nullptr) {
    end = std::min(end, d_.patterns);
    bool changed = false;
    std::vector<uint8_t> own;
    if (!done) {
      own.resize(w_.tree->slotCount);
      done = &own;
    }
    for (uint32_t p = first; p < end; ++p) {
      // A pattern whose inner sets are all single states meets no slot to resolve.
      if (!d_.ambiguous[p]) continue;
      std::fill(done->begin(), done->end(), 0);
      bool here = false;
      for (const Branch &b : order) {
        TreeNode *x = b.node, *q = x->parent;
        const uint64_t a = finalOf(x, p), up = finalOf(q, p);
        const uint64_t overlap = a & up;
        if (!overlap) continue;
        if (single(a) && q != w_.holder && !single(up) && !(*done)[w_.slot(q)]) {
          at(d_.resolved, w_.slot(q))[p] = at(d_.final, w_.slot(q))[p] = overlap;
          (*done)[w_.slot(q)] = 1;
          changed = here = true;
        } else if (x->firstChild && !single(a) && single(up) && !(*done)[w_.slot(x)]) {
          at(d_.resolved, w_.slot(x))[p] = at(d_.final, w_.slot(x))[p] = overlap;
          (*done)[w_.slot(x)] = 1;
          changed = here = true;
        }
      }
      if (here && !changed_.empty()) changed_[p] = 1;
    }
    return changed;
  }

  static constexpr uint32_t kAllPatterns = UINT32_MAX;

  void acctran() {
    downpass(false);
    for (TreeNode *x : w_.preorder) {
      if (!x->firstChild) continue;
      const size_t s = w_.slot(x);
      for (uint32_t p = 0; p < d_.patterns; ++p) {
        const uint64_t own = at(d_.down, s)[p], above = finalOf(x->parent, p);
        const uint64_t both = own & above;
        at(d_.final, s)[p] = 1ull << lowestState(both ? both : own);
      }
    }
  }

 private:
  static Set *at(const SlotRows &rows, size_t slot) { return rows.template row<Set>(slot); }
  static constexpr bool kLanes = std::is_same_v<Set, uint8_t>;
  static bool twoChildren(const TreeNode *x) {
    return x->firstChild->nextSibling && !x->firstChild->nextSibling->nextSibling;
  }
  // The row downOf reads.
  const Set *downRow(const TreeNode *x) const { return at(x->firstChild ? d_.down : d_.final, w_.slot(x)); }

  // The downpass at x (two children, not counting) eight patterns at a time from first; the
  // first pattern left for the scalar loop.
  uint32_t downpassLanes(const TreeNode *x, uint32_t first, uint32_t end) {
    using namespace byte_lanes;
    const size_t s = w_.slot(x);
    uint8_t *out = at(d_.down, s);
    const uint8_t *resolved = at(d_.resolved, s), *a = downRow(x->firstChild), *b = downRow(x->firstChild->nextSibling);
    uint32_t p = first;
    for (; p + kWidth <= end; p += kWidth) store(out + p, orElse(load(resolved + p), fitchLanes(load(a + p), load(b + p))));
    return p;
  }
  // The final pass at x (two children) likewise.
  uint32_t finalPassLanes(const TreeNode *x, uint32_t first, uint32_t end) {
    using namespace byte_lanes;
    const size_t s = w_.slot(x);
    const TreeNode *c0 = x->firstChild, *c1 = c0->nextSibling;
    // Above the top node: the holder's data, or all states (a constant) above a root.
    const uint8_t *above = x->parent != w_.holder ? at(d_.up, s) : w_.holderIsTaxon ? at(d_.final, w_.slot(w_.holder)) : nullptr;
    const uint64_t allLanes = all_ * kLowBits;
    const uint8_t *a = downRow(c0), *b = downRow(c1), *resolved = at(d_.resolved, s);
    uint8_t *up0 = at(d_.up, w_.slot(c0)), *up1 = at(d_.up, w_.slot(c1)), *out = at(d_.final, s);
    uint32_t p = first;
    for (; p + kWidth <= end; p += kWidth) {
      const uint64_t u = above ? load(above + p) : allLanes, va = load(a + p), vb = load(b + p);
      store(up0 + p, fitchLanes(u, vb));
      store(up1 + p, fitchLanes(u, va));
      const uint64_t inAll = u & va & vb, inTwo = (u & va) | (u & vb) | (va & vb);
      store(out + p, orElse(load(resolved + p), orElse(inAll, orElse(inTwo, u | va | vb))));
    }
    return p;
  }

  bool blockChanged(uint32_t block) const {
    const uint32_t end = std::min(d_.patterns, (block + 1) * 8);
    for (uint32_t p = block * 8; p < end; ++p)
      if (changed_[p]) return true;
    return false;
  }

  ParsimonyStartData &d_;
  const PatternData *pd_;
  TreeWalk &w_;
  uint32_t n_;
  uint64_t all_;
  std::vector<uint8_t> changed_;  // by pattern: a slot changed in the last walk (when sized)
};

// The resolution rounds on the likelihood thread group, each member the patterns of its
// segment: every pattern's sets depend on that pattern alone, and the branches' weights,
// summed per member and then added in member order, are the sums over all patterns exactly
// when the weights are whole numbers (so the walk's order, and the result, are one thread's).
// Whether the group's members can take the patterns of their segments.
bool patternsFitGroup(const PatternData *pd) {
  ThreadGroup *group = pd->kernels.switches.threads;
  return group && pd->kernels.switches.multithreaded && pd->work.segmentCount > 1 &&
         getThreadGroupSize(group) == pd->work.segmentCount && !pd->work.singlePattern;
}

bool roundsFitGroup(const PatternData *pd) {
  if (!patternsFitGroup(pd)) return false;
  double total = 0.0;
  for (uint32_t p = 0; p < pd->patternCount; ++p) {
    const double w = pd->patternWeights[p];
    if (w < 0 || w != std::floor(w)) return false;
    total += w;
  }
  return total < 0x1p52;
}

// What the members of a round read and write: the first step passes down and up, tells
// whether its patterns are ambiguous and sums its branches' weights; the second resolves.
// Sized on the caller, so that a member allocates nothing (a failure there could not be
// reported): the weights' vectors hold every branch, the marks every node slot.
template <typename Set>
struct GroupRound {
  Reconstruction<Set> *r;
  std::vector<std::vector<typename Reconstruction<Set>::Branch>> weights;  // per member
  std::vector<char> ambiguous, changed;                        // per member
  std::vector<std::vector<uint8_t>> done;                      // per member: resolve's marks
  const std::vector<typename Reconstruction<Set>::Branch> *order = nullptr;
};

IndexRange memberPatterns(uint32_t member, void *slotData) {
  const auto *slot = static_cast<const LikelihoodThreadSlot *>(slotData);
  return patternRangeOfSegment(static_cast<int>(member), static_cast<const PatternData *>(slot->data));
}

template <typename Set>
void passesThreadStep(uint32_t member, void *, void *slotData) {
  auto *round = static_cast<GroupRound<Set> *>(static_cast<LikelihoodThreadSlot *>(slotData)->buffer);
  const IndexRange range = memberPatterns(member, slotData);
  round->ambiguous[member] = 0;
  round->weights[member].clear();
  if (range.first > range.last) {
    round->r->branchWeights(round->weights[member], 0, 0);
    return;
  }
  const auto first = static_cast<uint32_t>(range.first), end = static_cast<uint32_t>(range.last + 1);
  round->r->downpass(false, first, end);
  round->r->finalPass(first, end);
  round->ambiguous[member] = round->r->anyAmbiguous(first, end) ? 1 : 0;
  round->r->branchWeights(round->weights[member], first, end);
}

template <typename Set>
void resolveThreadStep(uint32_t member, void *, void *slotData) {
  auto *round = static_cast<GroupRound<Set> *>(static_cast<LikelihoodThreadSlot *>(slotData)->buffer);
  const IndexRange range = memberPatterns(member, slotData);
  round->changed[member] = 0;
  if (range.first > range.last) return;
  round->changed[member] = round->r->resolve(*round->order, static_cast<uint32_t>(range.first),
                                             static_cast<uint32_t>(range.last + 1), &round->done[member])
                               ? 1
                               : 0;
}

// The tips' rows on the likelihood thread group when there is one, in runs of whole rows: the
// rows of a new record are the first touches of their pages, which on some systems cost more
// than the writes, and runs of rows let the members take different pages at once. Each row is
// written alone, so the sets are one thread's.
template <typename Set>
void fillTipRows(Reconstruction<Set> &r, const PatternData *pd) {
  const std::vector<TreeNode *> taxa = r.taxa();
  ThreadGroup *group = pd->kernels.switches.threads;
  const uint32_t members = group && pd->kernels.switches.multithreaded ? getThreadGroupSize(group) : 1;
  if (members <= 1 || taxa.size() < 2 * members) {
    r.fillTips(taxa, 0, taxa.size());
    return;
  }
  runThreadGroupRuns(group, taxa.size(), [&](uint64_t first, uint64_t end) { r.fillTips(taxa, first, end); });
}

template <typename Set>
void countingDownpassThreadStep(uint32_t member, void *, void *slotData) {
  auto *r = static_cast<Reconstruction<Set> *>(static_cast<LikelihoodThreadSlot *>(slotData)->buffer);
  const IndexRange range = memberPatterns(member, slotData);
  if (range.first <= range.last)
    r->downpass(true, static_cast<uint32_t>(range.first), static_cast<uint32_t>(range.last + 1));
}

// The downpass that counts each pattern's changes (a pattern's count is its own), on the group's
// members by patterns when it is started.
template <typename Set>
void countingDownpass(Reconstruction<Set> &r, PatternData *pd) {
  if (patternsFitGroup(pd)) runLikelihoodThreadStep(countingDownpassThreadStep<Set>, pd->kernels.switches.threads, pd, &r, 0);
  else r.downpass(true);
}

// The rounds of passes and resolution until nothing is ambiguous or nothing changes; 2 when
// the user stopped.
template <typename Set>
int resolveRounds(Reconstruction<Set> &r, PatternData *pd, size_t rounds) {
  if (!roundsFitGroup(pd)) {
    if (changedRoundsAllowed) r.markChanges();
    for (size_t round = 0; round <= rounds; ++round) {
      if (round > 0 && changedRoundsAllowed) {
        r.passesOnChanged();
        if (!r.anyMarked()) break;
      } else {
        r.downpass(false);
        r.finalPass();
        if (!r.anyAmbiguous()) break;
      }
      if (!r.resolutionWalk()) break;
      if (isInterruptPending() && confirmStopSearch()) return 2;
    }
    return 0;
  }
  ThreadGroup *group = pd->kernels.switches.threads;
  const uint32_t members = pd->work.segmentCount;
  GroupRound<Set> round{&r, std::vector<std::vector<typename Reconstruction<Set>::Branch>>(members), std::vector<char>(members),
                   std::vector<char>(members), std::vector<std::vector<uint8_t>>(members)};
  for (uint32_t m = 0; m < members; ++m) {
    round.weights[m].reserve(r.branchCount());
    round.done[m].resize(r.slotCount());
  }
  std::vector<typename Reconstruction<Set>::Branch> order;
  for (size_t k = 0; k <= rounds; ++k) {
    runLikelihoodThreadStep(passesThreadStep<Set>, group, pd, &round, 0);
    if (std::none_of(round.ambiguous.begin(), round.ambiguous.end(), [](char a) { return a != 0; })) break;
    order = round.weights[0];
    for (uint32_t m = 1; m < members; ++m)
      for (size_t i = 0; i < order.size(); ++i) {
        order[i].agree += round.weights[m][i].agree;
        order[i].partial += round.weights[m][i].partial;
      }
    Reconstruction<Set>::sortBranches(order);
    round.order = &order;
    runLikelihoodThreadStep(resolveThreadStep<Set>, group, pd, &round, 0);
    if (std::none_of(round.changed.begin(), round.changed.end(), [](char c) { return c != 0; })) break;
    if (isInterruptPending() && confirmStopSearch()) return 2;
  }
  return 0;
}

// body(r) with a reconstruction on the record's rows, of its type of sets.
template <typename Body>
auto withReconstruction(ParsimonyStartData &d, const PatternData *pd, TreeWalk &walk, Body &&body) {
  if (d.byteSets) {
    Reconstruction<uint8_t> r(d, pd, walk);
    return body(r);
  }
  Reconstruction<uint64_t> r(d, pd, walk);
  return body(r);
}

// The record for the tree's slots, made anew when its shape changed; null when memory runs out
// (reported, the pattern data left without a record).
ParsimonyStartData *ensureRecord(PatternData *pd, const Tree *tree) {
  ParsimonyStartData *d = recordOf(pd);
  const uint32_t slots = tree->slotCount;
  const bool byteSets = byteSetsAllowed && pd->stateCount <= kByteSetStates;
  if (d && d->states == pd->stateCount && d->patterns == pd->patternCount && d->slots == slots &&
      d->byteSets == byteSets)
    return d;
  freeParsimonyStartData(pd);
  try {
    auto made = std::make_unique<ParsimonyStartData>();
    made->states = pd->stateCount;
    made->patterns = pd->patternCount;
    made->slots = slots;
    made->byteSets = byteSets;
    const size_t setBytes = byteSets ? sizeof(uint8_t) : sizeof(uint64_t);
    const size_t kindBytes = (size_t{slots} * pd->patternCount * setBytes + 63) / 64 * 64;
    if (!made->rows.allocate(std::max<size_t>(4 * kindBytes, 1))) return nullptr;
    unsigned char *base = made->rows.as<unsigned char>();
    SlotRows *kinds[] = {&made->down, &made->up, &made->final, &made->resolved};
    for (size_t k = 0; k < 4; ++k) kinds[k]->place(base + k * kindBytes, slots, pd->patternCount, setBytes);
    made->changes.assign(pd->patternCount, 0);
    made->ambiguous.assign(pd->patternCount, 0);
    made->treeCounts.assign(size_t{pd->stateCount} * pd->stateCount, 0.0);
    pd->startValues = made.release();
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return nullptr;
  }
  return recordOf(pd);
}

// The matrix logarithm of the conditional divergence matrix F_ij / pi_i under the
// frequencies pi, through the symmetric form F_ij / sqrt(pi_i pi_j); false when it has no
// real logarithm.
bool logDivergenceMatrix(const double f[4][4], const double pi[4], double q[4][4]) {
  double a[4][4], v[4][4];
  for (int i = 0; i < 4; ++i) {
    if (pi[i] <= 0) return false;
    for (int j = 0; j < 4; ++j) a[i][j] = f[i][j] / std::sqrt(pi[i] * pi[j]);
  }
  symmetricEigen4(a, v);
  double logLambda[4];
  for (int k = 0; k < 4; ++k) {
    if (!(a[k][k] > 0)) return false;
    logLambda[k] = std::log(a[k][k]);
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += v[i][k] * logLambda[k] * v[j][k];
      q[i][j] = s * std::sqrt(pi[j] / pi[i]);
    }
  return true;
}

void printMatrix4(const char *title, const double m[4][4], bool dashes) {
  printHooks.print("%s\n", title);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (dashes && i == j) printHooks.print("%14c", '-');
      else printHooks.print("%14.8g", m[i][j]);
    }
    printHooks.print("\n");
  }
}

// The change-count distribution of the last counting downpass.
struct ChangeDistribution {
  std::vector<double> weight;  // by count
  double mean = 0, variance = 0;
};

struct SullivanData {
  const ChangeDistribution *dist;
};

double sullivanLoss(double *x, void *data) {
  const ChangeDistribution &f = *static_cast<SullivanData *>(data)->dist;
  const double alpha = std::min(std::exp(*x), kMaxShape);
  const double b = f.mean / alpha;
  double sum = 0.0;
  for (size_t c = 0; c < f.weight.size(); ++c) {
    if (f.weight[c] == 0) continue;
    double term = 0.0;
    for (size_t j = 1; j <= c; ++j) term += std::log(c + alpha - j);
    term += -std::lgamma(static_cast<double>(c) + 1.0) - alpha * std::log1p(b) +
            (c > 0 ? c * (std::log(b) - std::log1p(b)) : 0.0);
    sum += f.weight[c] * term;
  }
  return -sum;
}

struct YangKumarData {
  const ChangeDistribution *dist;
  uint32_t branches;
  uint32_t categories;
  bool median;
};

double yangKumarLoss(double *x, void *data) {
  const YangKumarData &y = *static_cast<YangKumarData *>(data);
  const ChangeDistribution &f = *y.dist;
  const double alpha = std::min(std::exp(*x), kMaxShape);
  std::vector<double> rates(y.categories), probs(y.categories);
  computeDiscreteGammaRates(y.categories, y.median, rates.data(), probs.data(), nullptr, alpha, 0.0);
  const double B = y.branches;
  double sum = 0.0;
  for (size_t c = 0; c < f.weight.size(); ++c) {
    if (f.weight[c] == 0) continue;
    double like = 0.0;
    for (uint32_t k = 0; k < y.categories; ++k) {
      const double q = 0.75 * std::exp(-4.0 / 3.0 * rates[k] * f.mean / B) + 0.25;
      like += probs[k] * std::pow(q, B - c) * std::pow(1.0 - q, static_cast<double>(c));
    }
    sum += f.weight[c] * std::log(std::max(like, DBL_MIN));
  }
  return -sum;
}

} // namespace

const ParsimonyStarts *getParsimonyStarts(const PatternData *patternData) {
  const ParsimonyStartData *d = recordOf(patternData);
  return d ? &d->starts : nullptr;
}

bool setParsimonyStartChangedRounds(bool allowed) {
  const bool before = changedRoundsAllowed;
  changedRoundsAllowed = allowed;
  return before;
}

bool setParsimonyStartByteSets(bool allowed) {
  const bool before = byteSetsAllowed;
  byteSetsAllowed = allowed;
  return before;
}

void freeParsimonyStartData(PatternData *patternData) {
  if (patternData == nullptr) return;
  delete recordOf(patternData);
  patternData->startValues = nullptr;
}

// The pattern weights of one branch by the cell of its resolved (single) states below and
// above, in pattern order, and their total after the cells; each weight is also added into
// `tree` when given (the tree's counts, in the order one thread adds them).
template <typename Set>
void countBranch(const Reconstruction<Set> &r, const PatternData *pd, const TreeNode *x, double *cells,
                 double *tree) {
  const uint32_t n = pd->stateCount;
  const Set *below = r.finalRow(x), *above = r.finalRow(x->parent);
  const int aboveAll = stateOf(static_cast<Set>(r.allSet()));  // a single state only when n is 1
  double total = 0.0;
  for (uint32_t p = 0; p < pd->patternCount; ++p) {
    const int a = stateOf(below[p]), b = above ? stateOf(above[p]) : aboveAll;
    const double weight = pd->patternWeights[p];
    if (a < 0 || b < 0 || weight <= 0) continue;
    const size_t cell = size_t(a) * n + size_t(b);
    cells[cell] += weight;
    total += weight;
    if (tree) tree[cell] += weight;
  }
  cells[size_t{n} * n] = total;
}

// Every branch's counts, each handed to use(x, cells) in branch order (cells: n x n, then the
// total, which use may change), and the tree's counts added in when `tree` is given. On the
// thread group each member counts a run of the branches, and the caller then adds their cells
// into the tree's in branch order: the same sums as one thread's running ones when the weights
// are whole numbers and every sum stays exact.
template <typename Set, typename Use>
void countBranches(const Reconstruction<Set> &r, const PatternData *pd, const std::vector<TreeNode *> &branches,
                   double *tree, Use &&use) {
  // The group's cells of every branch at once: for four states some 70 KB on 500 taxa.
  constexpr size_t kMostGroupCellBytes = size_t(4) << 20;
  const size_t stride = size_t{pd->stateCount} * pd->stateCount + 1;
  ThreadGroup *group = pd->kernels.switches.threads;
  bool onGroup = patternsFitGroup(pd) && branches.size() >= 2 * size_t{getThreadGroupSize(group)} &&
                 branches.size() * stride * sizeof(double) <= kMostGroupCellBytes && roundsFitGroup(pd);
  if (onGroup) {
    double weights = 0.0;
    for (uint32_t p = 0; p < pd->patternCount; ++p) weights += pd->patternWeights[p];
    onGroup = weights * double(branches.size()) < 0x1p52;
  }
  if (!onGroup) {
    std::vector<double> cells(stride);
    for (TreeNode *x : branches) {
      std::fill(cells.begin(), cells.end(), 0.0);
      countBranch(r, pd, x, cells.data(), tree);
      use(x, cells.data());
    }
    return;
  }
  std::vector<double> cells(branches.size() * stride, 0.0);
  runThreadGroupRuns(group, branches.size(), [&](uint64_t first, uint64_t end) {
    for (uint64_t k = first; k < end; ++k) countBranch(r, pd, branches[k], cells.data() + k * stride, nullptr);
  });
  for (size_t k = 0; k < branches.size(); ++k) {
    double *own = cells.data() + k * stride;
    if (tree)
      for (size_t c = 0; c + 1 < stride; ++c) tree[c] += own[c];
    use(branches[k], own);
  }
}

int reconstructParsimonyStates(const LikelihoodContext &context, Tree *tree, PatternData *pd, Model *model,
                               bool printing, bool setLengths, bool optimisationOrder) {
  if (tree == nullptr || tree->root == nullptr || pd->stateCount > 64) return 0;
  ParsimonyStartData *d = ensureRecord(pd, tree);
  if (d == nullptr) return 1;
  TreeWalk walk = walkTree(tree, optimisationOrder);
  return withReconstruction(*d, pd, walk, [&](auto &r) -> int {
    d->resolved.clear();
    fillTipRows(r, pd);
    if (context.settings.useAcctran) {
      r.acctran();
    } else {
      size_t internal = 0;
      for (TreeNode *x : walk.preorder) internal += x->firstChild ? 1 : 0;
      if (resolveRounds(r, pd, 4 * internal + 4) != 0) return 2;
    }

    // Substitution counts, with the distances of gamma-distributed rates when the model has them.
    const uint32_t n = pd->stateCount;
    const DistanceLogFunction savedLog = model ? model->distanceLog : nullptr;
    const double savedShape = model ? model->distanceShape : 0.0;
    if (model && setLengths && context.modelCount == 1 && model->params.gammaShape != 0.0) {
      model->distanceLog = gammaLogTransform;
      model->distanceShape =
          model->params.gammaShape == kEstimateParameter ? 0.5 : std::max(model->params.gammaShape, 0.1);
    }
    const bool keepTreeCounts = !printing && (context.flags & kLikeArbitraryStart);
    if (!keepTreeCounts) std::fill(d->treeCounts.begin(), d->treeCounts.end(), 0.0);
    std::vector<TreeNode *> branches;
    for (auto it = walk.preorder.rbegin(); it != walk.preorder.rend(); ++it)
      if (r.hasBranch(*it)) branches.push_back(*it);
    const double minimum = getMinimumBranchLength(context);
    countBranches(r, pd, branches, keepTreeCounts ? nullptr : d->treeCounts.data(), [&](TreeNode *x, double *branch) {
      const double total = branch[size_t{n} * n];
      if (!setLengths) return;
      if (total <= 0) {
        x->length = 0.1;
        return;
      }
      if (printing || model == nullptr || model->pairDistance == nullptr) return;
      for (size_t c = 0; c < size_t{n} * n; ++c) branch[c] /= total;
      const double distance = model->pairDistance(model, branch, n);
      x->length = distance < 0 || distance > 2 ? 2.0 : std::max(distance, 4.0 * minimum);
    });
    if (model) {
      model->distanceLog = savedLog;
      model->distanceShape = savedShape;
    }
    if (n == 4) {
      std::copy(d->treeCounts.begin(), d->treeCounts.end(), d->starts.pairCounts);
      d->starts.pairCountsValid = true;
    }
    return 0;
  });
}

bool estimateRateMatrixFromParsimony(PatternData *pd, const Model *model, bool printing, double rates[6]) {
  ParsimonyStartData *d = recordOf(pd);
  if (d == nullptr || d->states != 4) return false;
  if (printing) {
    printHooks.print("\nParsimony-based estimate of substition rate matrix\n");
    changeIndent(3);
  }
  struct IndentBack {
    bool on;
    ~IndentBack() {
      if (on) changeIndent(-3);
    }
  } back{printing};
  const std::vector<double> &N = d->treeCounts;
  double S = 0.0;
  for (double c : N) S += c;
  double f[4][4], pi[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      f[i][j] = S > 0 ? (i == j ? N[size_t(4 * i + j)] / S : (N[size_t(4 * i + j)] + N[size_t(4 * j + i)]) / (2 * S)) : 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) pi[i] += f[i][j];
  if (!printing && model && model->params.rateClass && model->params.rateClassCount < 6) {
    int classes[6];
    for (int k = 0; k < 6; ++k) classes[k] = static_cast<int>(model->params.rateClass[k]);
    smoothPairsByClass(&f[0][0], pi, classes);
  }
  double q[4][4];
  if (S <= 0 || !logDivergenceMatrix(f, pi, q)) {
    if (printing) {
      printHooks.print("\n   Rate matrix Q could not be estimated due to numerical problems.\n");
    } else if (model && model->params.rates && model->params.rates[0] == kEstimateParameter) {
      // Once per command: model selection fits dozens of models that would each repeat it.
      static uint64_t shownUnder = 0;
      uint64_t command = commandRunSerial();
      if (command == 0 || command != shownUnder) {
        shownUnder = command;
        // On a line of its own, not inside a row of the table being printed.
        if (getOutputColumn() != 0) printHooks.print("\n");
        printHooks.print("Note: starting point for rate-matrix optimization was reset to all 1's due to numerical "
                         "problems.\n");
      }
      std::fill(rates, rates + 6, 1.0);
    }
    return false;
  }
  double e = 0.0;
  for (int i = 0; i < 4; ++i) {
    double row = 0.0;
    for (int j = 0; j < 4; ++j)
      if (j != i) row += q[i][j];
    q[i][i] = -row;
    e += pi[i] * row;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != j && q[i][j] < 0) q[i][j] = 0.0;
  if (e >= 0x1p-52)
    for (auto &row : q)
      for (double &v : row) v /= e;
  if (printing) printMatrix4("\nApproximated Q matrix:", q, false);
  constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  double r[6], largest = 0.0;
  for (int k = 0; k < 6; ++k) {
    r[k] = q[kPairs[k][0]][kPairs[k][1]] / pi[kPairs[k][1]];
    largest = std::max(largest, r[k]);
  }
  if (!(r[5] > 1e-10)) r[5] = largest < 1e-10 ? 1e10 : largest / 10000.0;
  for (int k = 0; k < 6; ++k) rates[k] = r[k] / r[5];
  if (printing) {
    double scaled[4][4] = {};
    for (int k = 0; k < 6; ++k) scaled[kPairs[k][0]][kPairs[k][1]] = scaled[kPairs[k][1]][kPairs[k][0]] = rates[k];
    printMatrix4("\nCorresponding R matrix:", scaled, true);
  }
  return true;
}

double estimateGammaShapeFromParsimony(const LikelihoodContext &context, Tree *tree, PatternData *pd,
                                       const Model *model, bool printing) {
  ParsimonyStartData *d = ensureRecord(pd, tree);
  if (d == nullptr) return 0.0;
  TreeWalk walk = walkTree(tree);
  return withReconstruction(*d, pd, walk, [&](auto &r) -> double {
    fillTipRows(r, pd);
    countingDownpass(r, pd);
    const TreeNode *top = tree->root->firstChild;
    ChangeDistribution f;
    double total = 0.0, sum = 0.0, sumSquares = 0.0;
    uint32_t branches = 0;
    for (TreeNode *x : walk.preorder) branches += r.hasBranch(x) ? 1u : 0u;
    for (uint32_t p = 0; p < d->patterns; ++p) {
      uint32_t c = d->changes[p];
      if (top && !(r.holderSet(p) & r.downOf(top, p))) ++c;
      const double w = pd->patternWeights[p];
      if (w <= 0) continue;
      if (f.weight.size() <= c) f.weight.resize(c + 1, 0.0);
      f.weight[c] += w;
      total += w;
      sum += w * c;
      sumSquares += w * double(c) * c;
    }
    if (total <= 0) return 1.0;
    f.mean = sum / total;
    f.variance = sumSquares / total - f.mean * f.mean;
    if (printing) {
      printHooks.print("\nParsimony-based estimators of gamma shape parameter (alpha)\n");
      printHooks.print("\n   Distribution of parsimony change counts (mean=%f, variance=%f)\n", f.mean, f.variance);
      size_t last = f.weight.size();
      while (last > 0 && f.weight[last - 1] == 0) --last;
      for (size_t c = 0; c < last; ++c) printHooks.print("%8u%12g\n", static_cast<unsigned>(c), f.weight[c]);
    }
    double alpha0 = 200.0;
    if (f.variance > f.mean) {
      alpha0 = f.mean * f.mean / (f.variance - f.mean);
      if (printing) printHooks.print("   method-of-moments = %f\n", alpha0);
    } else if (printing) {
      printHooks.print("\n   method-of-moments = undefined\n");
    }
    if (f.mean <= 0) return kMaxShape;
    SullivanData data{&f};
    double x = std::log(alpha0);
    const double value = minimizeLine(sullivanLoss, &data, &x, std::log(alpha0), std::log(0.75 * alpha0),
                                      context.lineSearchAbsTolerance, 0.0, 10.0);
    if (value == kMinimizerInterrupted) return 0.0;
    const double sullivan = std::min(std::exp(x), kMaxShape);
    if (printing) {
      if (sullivan >= kMaxShape) printHooks.print("   Sullivan et al.   = %s\n", "infinity");
      else printHooks.print("   Sullivan et al.   = %f\n", sullivan);
      YangKumarData yk{&f, std::max<uint32_t>(branches, 1), static_cast<uint32_t>(std::max(context.settings.ncat, 2)),
                       context.settings.repRate == 1};
      const double start = sullivan >= kMaxShape ? 0.5 : sullivan;
      double y = std::log(start);
      if (minimizeLine(yangKumarLoss, &yk, &y, std::log(start), std::log(0.75 * start), context.lineSearchAbsTolerance,
                       0.0, 10.0) == kMinimizerInterrupted)
        return 0.0;
      const double yang = std::min(std::exp(y), kMaxShape);
      if (yang >= kMaxShape) printHooks.print("   Yang-Kumar        = %s\n", "infinity");
      else printHooks.print("   Yang-Kumar        = %f\n", yang);
    }
    (void)model;
    return sullivan;
  });
}

int computeParsimonyStartValues(const LikelihoodContext &context, Tree *tree, bool setLengths) {
  PatternData *pd = context.patternData;
  if (pd == nullptr || pd->patternCount == 0 || pd->stateCount > 64) return 0;
  Model *model = getFirstModelInEffect(context);
  // Resolved in the optimiser's order: the reconstruction's ties fall alike however the tree's
  // children are stored, so that one tree starts from one set of values (and ends on one optimum).
  orderTreeForLikelihood(tree);
  const int rc = reconstructParsimonyStates(context, tree, pd, model, false, setLengths, true);
  if (rc != 0) return rc;
  ParsimonyStartData *d = recordOf(pd);
  if (d == nullptr) return 1;
  d->starts.ratesValid = d->starts.shapeValid = false;
  if (model == nullptr || (context.flags & kLikeArbitraryStart)) return 0;
  const ModelParameters &p = model->params;
  const bool nucleotide = p.dataKind == kModelNucleotide && pd->stateCount == 4;
  if (nucleotide && p.rates && p.rates[0] == kEstimateParameter)
    d->starts.ratesValid = estimateRateMatrixFromParsimony(pd, model, false, d->starts.rates);
  if (p.gammaShape == kEstimateParameter && p.pInvar == 0.0) {
    const double shape = estimateGammaShapeFromParsimony(context, tree, pd, model, false);
    if (shape == 0.0 && isInterruptPending()) return 2;
    d->starts.shape = std::clamp(shape, 0.01, 10.0);
    d->starts.shapeValid = true;
  }
  return 0;
}
