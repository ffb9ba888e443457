// Sets of integers on red-black trees of maximal ranges: see integer_set.h.
#include "core/integer_set.h"

#include <cstring>

#include "core/memory.h"
#include "core/red_black_tree.h"
#include "core/run_state.h"

namespace {

// Members stop at 0x7FFFFFFF, so bit 31 of a bound is never part of its value. In low it carries
// the node's colour: a red node whose range starts at 5 stores 0x80000005. Comparing or assigning
// low directly would mix the colour into the number, hence the accessors below.
constexpr uint32_t kTopBit = 0x80000000u;

inline uint32_t lowOf(const RangeNode *n) { return n->low & ~kTopBit; }
inline uint32_t highOf(const RangeNode *n) { return n->high & ~kTopBit; }
// Keeps the colour bit of the node, so a bound can be moved without upsetting the balance of the
// tree.
inline void setLow(RangeNode *n, uint32_t v) { n->low = (n->low & kTopBit) | v; }
inline void setHigh(RangeNode *n, uint32_t v) { n->high = (n->high & kTopBit) | v; }

// The view of a node's colour that the generic tree algorithms work through; changing it leaves
// the range's lower bound alone.
struct RangeTraits {
  static bool isRed(const RangeNode *n) { return (n->low & kTopBit) != 0; }
  static void setRed(RangeNode *n, bool red) { n->low = red ? (n->low | kTopBit) : (n->low & ~kTopBit); }
};

// One comparison per level is enough because the ranges are disjoint and ordered by their bounds.
// An i above kMaxSetMember simply finds nothing. The node returned is writable, and callers move
// its bounds in place, which is valid as long as it stays clear of its neighbours.
RangeNode *findRange(const Set *set, uint32_t i) {
  RangeNode *n = set->root;
  while (n) {
    if (i < lowOf(n))
      n = n->link[0];
    else if (i > highOf(n))
      n = n->link[1];
    else
      return n;
  }
  return nullptr;
}

// Inserts the range lo..hi, which must neither overlap nor touch another range.
RangeNode *insertRange(NodePool *pool, RangeNode *&root, uint32_t lo, uint32_t hi) {
  // The comparison gives -1 for an equal lower bound, 1 to go right and 0 to go left. Upper bounds
  // need no look, since disjoint ranges sort the same way by either end.
  return rbtree::insertTopDown<RangeTraits>(
      root, true, [lo](RangeNode *n) { return lo == lowOf(n) ? -1 : (lo > lowOf(n) ? 1 : 0); },
      [pool, lo, hi]() -> RangeNode * {
        auto *n = static_cast<RangeNode *>(allocateFromNodePool(pool));
        // A failed allocation is passed on as null, which callers test to learn that the range was
        // not added.
        if (n) {
          n->link[0] = n->link[1] = nullptr;
          n->low = lo;
          n->high = hi;
        }
        return n;
      });
}

// Deletes the node of the range that holds key.
void removeRangeHolding(Set *set, uint32_t key) {
  // The search goes right when key is above the range and left otherwise, while the second
  // function recognises the node that holds key. A removal may copy the bounds of another node
  // into a kept one and release that other node, so RangeNode pointers taken before this call must
  // be looked up again.
  rbtree::removeTopDown<RangeTraits>(
      set->root, true, [key](RangeNode *n) { return key > highOf(n) ? 1 : 0; },
      [key](RangeNode *n) { return lowOf(n) <= key && key <= highOf(n); },
      [](RangeNode *keep, RangeNode *last) {
        // The setters copy the bounds only: the kept node retains its own colour, which belongs to
        // its place in the tree.
        setLow(keep, lowOf(last));
        setHigh(keep, highOf(last));
      },
      [set](RangeNode *n) { releaseToNodePool(set->pool, n); });
}

// Gives every node of a tree back to the pool, flattening it by right rotations so no
// stack is needed.
void releaseTree(NodePool *pool, RangeNode *n) {
  while (n) {
    // Each rotation lifts the left child above n and hangs n on its right. Once a node has no left
    // child it can go, and the walk continues to its right. With 5 above a left child 2, the 2
    // comes up, is released, and 5 follows.
    if (RangeNode *l = n->link[0]) {
      n->link[0] = l->link[1];
      l->link[1] = n;
      n = l;
    } else {
      // The right link is read before the release, since the node belongs to the pool afterwards.
      RangeNode *next = n->link[1];
      releaseToNodePool(pool, n);
      n = next;
    }
  }
}

// In-order walk over the ranges of a tree; the stack holds the nodes still to visit.
struct RangeCursor {
  // Separate ranges need a gap between them, so 2^31 possible members make at most 2^30 ranges. A
  // red-black tree of that many nodes is about 60 levels deep at most, which fits in 64 entries.
  RangeNode *stack[64];
  int depth = 0;
  RangeNode *node = nullptr;

  void pushLeft(RangeNode *n) {
    for (; n; n = n->link[0]) stack[depth++] = n;
  }
  void pop() { node = depth ? stack[--depth] : nullptr; }
  // Starts on the lowest range. A null or empty set gives a cursor already at its end, so the set
  // operations that use cursors alone take a null operand as empty.
  explicit RangeCursor(const Set *set) {
    pushLeft(set ? set->root : nullptr);
    pop();
  }
  // Needs a current node. The next range is the leftmost one of the right subtree or, without such
  // a subtree, the nearest ancestor still on the stack. The tree must not change between steps.
  void advance() {
    pushLeft(node->link[1]);
    pop();
  }
  uint32_t lo() const { return lowOf(node); }
  uint32_t hi() const { return highOf(node); }
};

// Collects ascending ranges into a new tree from the set's pool, joining ranges that
// touch; finish() swaps it in for the set's contents, or on failure drops it and
// leaves the set as it was.
struct RangeBuilder {
  // The old tree stays intact while the new one grows, which is what lets a result set also be an
  // operand. Until finish() the pool therefore holds the nodes of both.
  Set *set;
  RangeNode *root = nullptr;
  uint32_t count = 0;
  uint32_t lo = 0, hi = 0;
  bool open = false, failed = false;

  explicit RangeBuilder(Set *s) : set(s) {}
  void flush() {
    // After a failed insertion nothing more is added; the count may then be off, but finish()
    // discards it.
    if (!open || failed) return;
    if (!insertRange(set->pool, root, lo, hi)) failed = true;
    count += hi - lo + 1;
    open = false;
  }
  // Calls must come in ascending order of l, since only the last range is held open. Emitting 3-5,
  // 6-8 and 7-7 gives the one range 3-8: 6 touches 5, and 7 is already covered. The sum hi + 1
  // cannot wrap, as bounds stay below 2^31.
  void emit(uint32_t l, uint32_t h) {
    if (open && l <= hi + 1) {
      if (h > hi) hi = h;
      return;
    }
    flush();
    lo = l, hi = h, open = true;
  }
  int finish() {
    flush();
    if (failed) {
      releaseTree(set->pool, root);
      return 1;
    }
    // The old tree goes only now, when the cursors that may have been walking it have done their
    // work.
    releaseTree(set->pool, set->root);
    set->root = root;
    set->count = count;
    return 0;
  }
};

// Emits lo..hi less the ranges of b; b moves forward only, so successive calls must
// come in ascending order.
void emitDifference(RangeBuilder &out, uint32_t lo, uint32_t hi, RangeCursor &b) {
  // cur is the first value not yet dealt with. For 0..9 less {2-3, 7-12} the loop emits 0-1, moves
  // cur to 4, emits 4-6 and stops at the range ending in 12.
  uint32_t cur = lo;
  while (b.node && b.hi() < cur) b.advance();
  while (b.node && b.lo() <= hi) {
    if (b.lo() > cur) out.emit(cur, b.lo() - 1);
    // b is not advanced here, because this range may reach into the next lo..hi of the caller.
    // Past this test b.hi() is below hi, so cur never exceeds hi at the final emit.
    if (b.hi() >= hi) return;  // the rest is covered
    cur = b.hi() + 1;
    b.advance();
  }
  out.emit(cur, hi);
}

// The number of members that the two sets share.
uint32_t overlapSize(const Set *a, const Set *b) {
  uint32_t n = 0;
  RangeCursor ca(a), cb(b);
  while (ca.node && cb.node) {
    uint32_t lo = ca.lo() > cb.lo() ? ca.lo() : cb.lo();
    uint32_t hi = ca.hi() < cb.hi() ? ca.hi() : cb.hi();
    if (lo <= hi) n += hi - lo + 1;
    // The range that ends first cannot meet anything further in the other set, so it is the one to
    // leave. For {1-5, 8-9} and {4-8} the overlaps are 4-5 and 8-8, which makes 3.
    if (ca.hi() < cb.hi())
      ca.advance();
    else
      cb.advance();
  }
  return n;
}

// Every range of a lies inside a range of b.
bool rangesContained(const Set *a, const Set *b) {
  for (RangeCursor c(a); c.node; c.advance()) {
    // One lookup settles a whole range because the ranges of b are maximal: if c.lo()..c.hi() were
    // spread over two of them, a missing value would lie between.
    RangeNode *n = findRange(b, c.lo());
    if (!n || highOf(n) < c.hi()) return false;
  }
  return true;
}

// Sets the bits of the members below limit.
void setMemberBits(const Set *set, Bits *words, uint64_t limit) {
  for (RangeCursor c(set); c.node && c.lo() < limit; c.advance()) {
    // The end is exclusive and computed in 64 bits, so a limit of UINT64_MAX works as no limit.
    // Bits are only added here; clearing the words is up to the caller.
    uint64_t end = c.hi() < limit ? uint64_t(c.hi()) + 1 : limit;
    for (uint64_t m = c.lo(); m < end; m++) words[m / 64] |= uint64_t(1) << (m % 64);
  }
}

} // namespace

// ---- creation and release ----

Set *newSet(uint32_t universeSize) {
  auto *set = static_cast<Set *>(allocateMemory(sizeof(Set)));
  if (!set) return nullptr;
  set->pool = newNodePool(sizeof(RangeNode), universeSize < 16 ? universeSize : 16, 16, 0, 0, 1);
  if (!set->pool) return static_cast<Set *>(freeMemory(set));
  // The universe size is only recorded: adding a member does not check against it. It serves as
  // the default size for filling, complement, fullness and bit sets, and bounds the runs in
  // printing.
  set->universeSize = universeSize;
  return set;
}

Set *freeSet(Set *set) {
  if (!set) return nullptr;
  // The nodes live in the pool, so they go with it and the tree needs no walk.
  freeNodePool(set->pool);
  freeMemory(set->memberArray);
  return static_cast<Set *>(freeMemory(set));
}

Set *newSetFromArray(const uint32_t *values, uint32_t count, uint32_t universeSize) {
  uint32_t largest = 0;
  for (uint32_t i = 0; i < count; i++) {
    // The values are checked before anything is allocated. They may come in any order and repeat,
    // since adding a present member changes nothing.
    if (values[i] > kMaxSetMember) return nullptr;
    if (values[i] > largest) largest = values[i];
  }
  // {4, 2, 9} gives a universe of 10. The sum cannot overflow, as largest is at most
  // kMaxSetMember, and an empty array keeps universe 0.
  if (universeSize == 0 && count) universeSize = largest + 1;
  Set *set = newSet(universeSize);
  if (!set) return nullptr;
  for (uint32_t i = 0; i < count; i++)
    if (addSetMember(set, values[i]) != 0) return freeSet(set);
  return set;
}

SetPair *newSetPair(uint32_t universeSize) {
  auto *pair = static_cast<SetPair *>(allocateMemory(sizeof(SetPair)));
  if (!pair) return nullptr;
  pair->first = newSet(universeSize);
  pair->second = newSet(universeSize);
  // Either half may be null at this point; freeSetPair copes, since freeSet accepts null.
  if (!pair->first || !pair->second || allocationFailed()) return freeSetPair(pair);
  return pair;
}

SetPair *freeSetPair(SetPair *pair) {
  if (!pair) return nullptr;
  freeSet(pair->first);
  freeSet(pair->second);
  return static_cast<SetPair *>(freeMemory(pair));
}

Set **newSetArray(uint32_t count, uint32_t universeSize) {
  auto **array = static_cast<Set **>(allocateArray(sizeof(Set *), count));
  if (!array) return nullptr;
  // Each slot is filled, if only with null, before the failure test, so freeSetArray never meets
  // an unset pointer.
  for (uint32_t i = 0; i < count; i++) array[i] = newSet(universeSize);
  if (allocationFailed()) return freeSetArray(array, count);
  return array;
}

Set **freeSetArray(Set **array, uint32_t count) {
  if (!array) return nullptr;
  for (uint32_t i = 0; i < count; i++) freeSet(array[i]);
  return static_cast<Set **>(freeMemory(array));
}

Set *duplicateSet(const Set *set) {
  // The copy takes over the universe size and the members, but not the member array.
  Set *copy = newSet(set->universeSize);
  if (!copy) return nullptr;
  if (copySet(set, copy) != 0) return freeSet(copy);
  return copy;
}

// Replaces the members only: the destination keeps its own universe size and member array. When
// memory runs out it also keeps its old members.
int copySet(const Set *source, Set *destination) {
  if (source == destination) return 0;
  RangeBuilder out(destination);
  for (RangeCursor c(source); c.node; c.advance()) out.emit(c.lo(), c.hi());
  return out.finish();
}

// A null source stands for no set, so the destination is freed and becomes null. A destination
// that exists is refilled in place, and other pointers to it stay valid.
int assignSet(const Set *source, Set **destination) {
  if (!source) {
    *destination = freeSet(*destination);
    return 0;
  }
  if (!*destination) {
    *destination = duplicateSet(source);
    return *destination ? 0 : 1;
  }
  return copySet(source, *destination);
}

// ---- queries ----

bool isSetMember(const Set *set, uint32_t i) { return i <= kMaxSetMember && findRange(set, i) != nullptr; }
bool isSetEmpty(const Set *set) { return !set || !set->root; }
uint32_t setSize(const Set *set) { return set->count; }
bool isSetSingleton(const Set *set) { return set && set->count == 1; }

bool isSetFull(const Set *set, uint32_t m) {
  if (!set) return false;
  // Compares counts, not members, so the answer holds for sets whose members lie below the size
  // asked about.
  return set->count == (m ? m : set->universeSize);
}

uint32_t smallestSetMember(const Set *set) {
  RangeNode *n = set->root;
  if (!n) return kNoSetMember;
  while (n->link[0]) n = n->link[0];
  return lowOf(n);
}

uint32_t largestSetMember(const Set *set) {
  RangeNode *n = set->root;
  if (!n) return kNoSetMember;
  while (n->link[1]) n = n->link[1];
  return highOf(n);
}

uint32_t getSetUniverseSize(const Set *set) { return set->universeSize; }
void changeSetUniverseSize(Set *set, uint32_t n) { set->universeSize = n; }

// ---- changes ----

int addSetMember(Set *set, uint32_t i) {
  if (i > kMaxSetMember) return 1;
  if (findRange(set, i)) return 0;
  // The guards keep i - 1 from wrapping at 0 and i + 1 within the member range. Since i itself is
  // absent, a range found here ends right before i or starts right after it.
  RangeNode *left = i > 0 ? findRange(set, i - 1) : nullptr;
  RangeNode *right = i < kMaxSetMember ? findRange(set, i + 1) : nullptr;
  if (left && right) {
    // Join the two ranges: drop the upper node, then find the lower range again, since
    // the deletion may have moved it into another node.
    uint32_t leftLow = lowOf(left), rightHigh = highOf(right);
    // Adding 4 to {1-3, 5-7} removes 5-7 and stretches 1-3 to 1-7. Both outer bounds were saved
    // first because the nodes cannot be relied on after the removal.
    removeRangeHolding(set, rightHigh);
    setHigh(findRange(set, leftLow), rightHigh);
  } else if (left) {
    setHigh(left, i);
  } else if (right) {
    setLow(right, i);
  } else if (!insertRange(set->pool, set->root, i, i)) {
    // Only a new isolated range needs memory, so this is the only way adding a valid member can
    // fail.
    return 1;
  }
  set->count++;
  return 0;
}

int removeSetMember(Set *set, uint32_t i) {
  if (i > kMaxSetMember) return 0;
  RangeNode *n = findRange(set, i);
  if (!n) return 0;
  uint32_t lo = lowOf(n), hi = highOf(n);
  if (lo == hi) {
    removeRangeHolding(set, i);
  } else if (i == lo) {
    setLow(n, i + 1);
  } else {
    // Taking 5 out of 1-9 cuts the node to 1-4 and then inserts 6-9. The cut must come first,
    // because an inserted range may not overlap one in the tree. When i is the upper bound the cut
    // alone is enough.
    setHigh(n, i - 1);
    if (i < hi && !insertRange(set->pool, set->root, i + 1, hi)) {
      setHigh(n, hi);  // could not split: the set stays as it was
      return 1;
    }
  }
  set->count--;
  return 0;
}

Set *clearSet(Set *set) {
  if (!set) return nullptr;
  // The nodes return to the set's own pool for reuse; the universe size and the member array are
  // left alone.
  releaseTree(set->pool, set->root);
  set->root = nullptr;
  set->count = 0;
  return set;
}

int fillSet(Set *set, uint32_t m) {
  if (m == 0) m = set->universeSize;
  if (m > kMaxSetMember + 1u) return 1;
  // The old members are dropped before the new range is inserted, so a failed insertion leaves the
  // set empty. Because the status returned is sticky, a failure from before this call shows up in
  // it too.
  clearSet(set);
  if (m > 0 && insertRange(set->pool, set->root, 0, m - 1)) set->count = m;
  return allocationStatus();
}

// ---- set algebra ----

int setUnion(const Set *a, const Set *b, Set *r) {
  RangeBuilder out(r);
  RangeCursor ca(a), cb(b);
  while (ca.node || cb.node) {
    // Takes the range with the lower start, which gives the builder its ascending order. For {1-3,
    // 8-9} and {3-5} it passes 1-3, 3-5 and 8-9, and the builder joins the first two into 1-5.
    RangeCursor &c = !cb.node || (ca.node && ca.lo() < cb.lo()) ? ca : cb;
    out.emit(c.lo(), c.hi());
    c.advance();
  }
  return out.finish();
}

int setIntersection(const Set *a, const Set *b, Set *r) {
  RangeBuilder out(r);
  RangeCursor ca(a), cb(b);
  while (ca.node && cb.node) {
    uint32_t lo = ca.lo() > cb.lo() ? ca.lo() : cb.lo();
    uint32_t hi = ca.hi() < cb.hi() ? ca.hi() : cb.hi();
    // Disjoint ranges give lo above hi and are skipped. The cursor whose range ends first moves
    // on, while the other may still meet the next range.
    if (lo <= hi) out.emit(lo, hi);
    if (ca.hi() < cb.hi())
      ca.advance();
    else
      cb.advance();
  }
  return out.finish();
}

int setDifference(const Set *a, const Set *b, Set *r) {
  RangeBuilder out(r);
  // One cursor over b serves the whole walk over a, so both trees are passed through just once.
  RangeCursor cb(b);
  for (RangeCursor ca(a); ca.node; ca.advance()) emitDifference(out, ca.lo(), ca.hi(), cb);
  return out.finish();
}

int setComplement(const Set *a, Set *r) {
  RangeBuilder out(r);
  RangeCursor ca(a);
  uint32_t u = a->universeSize;
  // Keeps u - 1 within the largest allowed member. With universe 10 and {0-2, 5} the result is 3-4
  // and 6-9; members of a at or above u play no part.
  if (u > kMaxSetMember + 1u) u = kMaxSetMember + 1u;
  if (u > 0) emitDifference(out, 0, u - 1, ca);
  return out.finish();
}

uint32_t setDiffSize(const Set *a, const Set *b) { return a->count - overlapSize(a, b); }

int isSubsetOfSet(const Set *a, const Set *b) {
  if (a == b) return -1;
  // The counts give a cheap early answer. Once a is known to lie within b, equal counts can only
  // mean equal sets.
  if (a->count > b->count || !rangesContained(a, b)) return 0;
  return a->count == b->count ? -1 : 1;
}

bool isSetEqual(const Set *a, const Set *b) {
  if (a == b) return true;
  return a->count == b->count && rangesContained(a, b);
}

// ---- order and iteration ----

namespace {
// The same stack scheme as RangeCursor, kept in the caller's SetIterator so that a walk can be
// spread over separate calls.
void iteratorPushLeft(SetIterator *it, RangeNode *n) {
  for (; n; n = n->link[0]) it->stack[it->depth++] = n;
}
uint32_t iteratorPop(SetIterator *it) {
  it->node = it->depth ? it->stack[--it->depth] : nullptr;
  it->current = it->node ? lowOf(it->node) : kNoSetMember;
  return it->current;
}
} // namespace

// Must run before nextSetMember, as it sets up the stack and the current member.
uint32_t firstSetMember(const Set *set, SetIterator *iterator) {
  iterator->set = set;
  iterator->depth = 0;
  iteratorPushLeft(iterator, set->root);
  return iteratorPop(iterator);
}

uint32_t nextSetMember(SetIterator *iterator) {
  RangeNode *n = iterator->node;
  if (!n) return kNoSetMember;
  // Inside a range the next member is just one higher; the tree is touched only when the range is
  // used up. After the end node stays null, so further calls keep giving kNoSetMember.
  if (iterator->current < highOf(n)) return ++iterator->current;
  iteratorPushLeft(iterator, n->link[1]);
  return iteratorPop(iterator);
}

int forEachSetMember(const Set *set, SetMemberFunction fn, void *data) {
  for (RangeCursor c(set); c.node; c.advance()) {
    for (uint32_t m = c.lo();; m++) {
      // A nonzero result from fn stops the walk and is handed back to the caller.
      if (int rc = fn(m, data)) return rc;
      if (m == c.hi()) break;
    }
  }
  return 0;
}

uint32_t findNextSetMember(const Set *set, uint32_t i) {
  // Remembers the start of the last range at which the search turned left, the nearest one above.
  // It is the answer when i ends its range and there is no right subtree: in {1-3, 8-9}, 3 leads
  // to 8.
  uint32_t candidate = kNoSetMember;
  RangeNode *n = set->root;
  while (n) {
    if (i < lowOf(n)) {
      candidate = lowOf(n);
      n = n->link[0];
    } else if (i > highOf(n)) {
      n = n->link[1];
    } else {
      break;
    }
  }
  // A value that is not a member has no successor here, even when larger members exist. Passing
  // kNoSetMember therefore gives kNoSetMember, which the printing code relies on.
  if (!n || i > kMaxSetMember) return kNoSetMember;
  if (i < highOf(n)) return i + 1;
  if (RangeNode *m = n->link[1]) {
    while (m->link[0]) m = m->link[0];
    return lowOf(m);
  }
  return candidate;
}

uint32_t findPrevSetMember(const Set *set, uint32_t i) {
  // Mirror image of findNextSetMember: the candidate is the end of the last range passed on a turn
  // to the right.
  uint32_t candidate = kNoSetMember;
  RangeNode *n = set->root;
  while (n) {
    if (i < lowOf(n)) {
      n = n->link[0];
    } else if (i > highOf(n)) {
      candidate = highOf(n);
      n = n->link[1];
    } else {
      break;
    }
  }
  if (!n || i > kMaxSetMember) return kNoSetMember;
  if (i > lowOf(n)) return i - 1;
  if (RangeNode *m = n->link[0]) {
    while (m->link[1]) m = m->link[1];
    return highOf(m);
  }
  return candidate;
}

uint32_t findNextRBSetMember(const Set *set, uint32_t i) { return findNextSetMember(set, i); }
uint32_t findPrevRBSetMember(const Set *set, uint32_t i) { return findPrevSetMember(set, i); }

uint32_t nthSetMember(const Set *set, uint32_t k) {
  for (RangeCursor c(set); c.node; c.advance()) {
    // Skips whole ranges by their size. In {2-4, 10-11} position 3 passes the first three members
    // and becomes position 0 of 10-11, giving 10. The fallback, the set's size, may itself be a
    // member, so callers should keep k below the size.
    uint32_t size = c.hi() - c.lo() + 1;
    if (k < size) return c.lo() + k;
    k -= size;
  }
  return set->count;
}

uint32_t randomSetMember(const Set *set, RandomGenerator *generator) {
  // Draws a position rather than a value, so gaps between the ranges do not affect the chances.
  // The cost grows with the number of ranges.
  return nthSetMember(set, randomInteger(generator, setSize(set)));
}

// ---- conversions ----

Bits *copySetToBits(const Set *set, Bits *words, uint32_t nwords) {
  if (nwords > 0) std::memset(words, 0, uint64_t(nwords) * sizeof(uint64_t));
  // With nwords 2 members from 128 on are left out. With nwords 0 nothing is cleared and no limit
  // applies, so the words must already be prepared and reach the largest member.
  setMemberBits(set, words, nwords > 0 ? uint64_t(nwords) * 64 : UINT64_MAX);
  return words;
}

Bits *newBitSetFromSet(const Set *set) {
  uint32_t n = set->universeSize;
  Bits *words = newBitSet(n);
  if (words) setMemberBits(set, words, n);
  return words;
}

// The output needs room for setSize(set) entries. The inner loop tests for the end after storing,
// so a range of one member is written once.
uint32_t setMembersToArray(const Set *set, uint32_t offset, uint32_t *out) {
  uint32_t n = 0;
  for (RangeCursor c(set); c.node; c.advance())
    for (uint32_t m = c.lo();; m++) {
      out[n++] = m + offset;
      if (m == c.hi()) break;
    }
  return n;
}

uint32_t *setMembersToNewArray(const Set *set, uint32_t offset, uint32_t *count) {
  // Null stands for an empty set as well as for lack of memory, and count is written only on
  // success.
  if (set->count == 0) return nullptr;
  auto *out = allocateArrayOf<uint32_t>(set->count);
  if (!out) return nullptr;
  uint32_t n = setMembersToArray(set, offset, out);
  if (count) *count = n;
  return out;
}

uint32_t *getSetMemberArray(const Set *set) { return set->memberArray; }
// The set takes the array over and freeSet will release it. An array attached earlier is not
// released here, so free that one first.
void attachSetMemberArray(Set *set, uint32_t *array) { set->memberArray = array; }
void freeSetMemberArray(Set *set) { set->memberArray = static_cast<uint32_t *>(freeMemory(set->memberArray)); }

uint32_t *resizeSetMemberArray(Set *set, uint32_t length, int fill) {
  // The old contents are dropped, not carried over. With fill set, the members go in ascending
  // order until the array or the set runs out.
  freeSetMemberArray(set);
  set->memberArray = allocateArrayOf<uint32_t>(length);
  if (set->memberArray && fill) {
    // Never write past the new array, even when it is shorter than the set.
    uint32_t n = 0;
    for (RangeCursor c(set); c.node && n < length; c.advance())
      for (uint32_t m = c.lo(); n < length; m++) {
        set->memberArray[n++] = m;
        if (m == c.hi()) break;
      }
  }
  return set->memberArray;
}

uint32_t *fillSetMemberArray(Set *set) {
  // The array's length is not stored, so it must have been made with room for the whole set. Later
  // changes to the set do not reach the array until it is filled again.
  if (set->memberArray) setMembersToArray(set, 0, set->memberArray);
  return set->memberArray;
}

// ---- printing ----

void listSetMembers(const Set *set, PrintFunction print, int noNewline, const char *prefix) {
  if (!print) print = printHooks.print;
  if (prefix) print("%s", prefix);
  if (!set) {
    print("(null)");
  } else if (!set->root) {
    print(" (empty)");
  } else {
    for (RangeCursor c(set); c.node; c.advance())
      for (uint32_t m = c.lo();; m++) {
        print(" %d", static_cast<int>(m));
        if (m == c.hi()) break;
      }
  }
  if (!noNewline) print("\n");
}

void outputSetMembers(const Set *set, PrintFunction print, uint32_t allSize, const char *prefix,
                      const char *separator, const char *brackets, int listAll, int offset) {
  if (!print) print = printHooks.print;
  if (!prefix) prefix = "";
  if (!separator) separator = " ";
  // A full set prints as the word alone, without brackets or offset.
  if (allSize != kNoSetMember && isSetFull(set, allSize)) {
    print("%sall", prefix);
    return;
  }
  // Brackets need both characters and are left off around a single member.
  bool bracketed = brackets && brackets[0] && brackets[1] && !isSetSingleton(set);
  if (bracketed) print("%c", brackets[0]);
  auto next = [set](uint32_t x) { return findNextSetMember(set, x); };
  auto shown = [offset](uint32_t x) { return static_cast<int>(x) + offset; };
  if (listAll) {
    print("%s", prefix);
    bool first = true;
    for (RangeCursor c(set); c.node; c.advance())
      for (uint32_t m = c.lo();; m++) {
        print(first ? "%d" : " %d", shown(m));
        first = false;
        if (m == c.hi()) break;
      }
    if (!first) print(" ");
  } else {
    const uint32_t universe = set ? set->universeSize : 0;
    bool printedAny = false;
    uint32_t s = set ? smallestSetMember(set) : kNoSetMember;
    while (s != kNoSetMember) {
      // Codon positions: pairs e, e + 1 with a gap after each, at least three of them.
      uint32_t g = kNoSetMember;
      // Here g is the start of the last pair that fits. For {1, 2, 4, 5, 7, 8} e goes 1, 4, 7 and
      // g ends at 7, printed as 1-7\3 2-8\3. When the member after a pair is neither e + 3 nor the
      // end, that pair does not count.
      for (uint32_t e = s; next(e) == e + 1;) {
        uint32_t after = next(e + 1);
        if (after != e + 3 && after != kNoSetMember) break;
        g = e;
        if (after == kNoSetMember) break;
        e += 3;
      }
      // g equal to s or s + 3 means only one or two pairs, which are left to the run code below.
      if (g != kNoSetMember && g != s && g != s + 3) {
        print("%s", printedAny ? " " : prefix);
        print("%d-%d\\3 %d-%d\\3", shown(s), shown(g), shown(s + 1), shown(g + 1));
        printedAny = true;
        s = next(g + 1);
        continue;
      }
      // A run with stride k: the step of the next two members when they agree, else 1.
      uint32_t l = next(s);
      uint32_t m = l == kNoSetMember ? kNoSetMember : next(l);
      // {1, 4, 7, 10} gives steps of 3 and prints as 1-10\3 when the universe reaches past 10.
      // With only two members left there is no second step to compare, so k is 1.
      uint32_t k = (m != kNoSetMember && m - l == l - s) ? m - l : 1;
      uint32_t t = s;
      if (k == 1) {
        if (uint64_t(s) + 1 < universe) {
          // For stride 1 the tree already knows where the run ends, so no stepping is needed. The
          // run is cut at the universe size, and members beyond it are printed one by one.
          uint32_t high = highOf(findRange(set, s));
          t = high < universe - 1 ? high : universe - 1;
        }
      } else {
        while (uint64_t(t) + k < universe && isSetMember(set, t + k)) t += k;
        // A member between two steps ends the run at the step before it.
        for (uint32_t x = next(s); x != kNoSetMember && x <= t; x = next(x))
          if ((x - s) % k != 0) {
            // For {0, 3, 6, 7, 9} with k 3 the run first reaches 9, then 7 is found off the steps
            // and t falls back to 6. The listing continues from 7, so no member is lost or printed
            // as part of a wrong run.
            t = s + (x - s) / k * k;
            break;
          }
      }
      print("%s", printedAny ? separator : prefix);
      printedAny = true;
      if (t == s) {
        print("%d", shown(s));
      } else {
        print("%d%c%d", shown(s), '-', shown(t));
        if (k > 1) print("\\%d", static_cast<int>(k));
      }
      // t is a member in each case above, as the search for the next one requires.
      s = next(t);
    }
  }
  if (bracketed) print("%c", brackets[1]);
}

// ---- callback runners ----

int runCallback(CallbackFunction fn, void *data) { return fn(data); }

int runInterruptibleCallback(CallbackFunction fn, void *data) {
  enterOrLeaveInterruptScope(1);
  // The result is held back until the scope has been left, so that entering and leaving stay
  // paired whatever code fn returns.
  int rc = fn(data);
  enterOrLeaveInterruptScope(0);
  return rc;
}
