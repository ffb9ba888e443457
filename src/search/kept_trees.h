// The trees a rearrangement search keeps and the rules by which a tree joins them: the best
// trees (with keepEqual the equal ones; within a keep score every tree at or below it), or
// under nbest the nbest best; Maxtrees; the nchuck limit at or above chuckScore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "search/parsimony_swapper.h"

// Compares two scores as the search does: -1 when a is better (smaller), 1 when worse, 0 when
// equal within the tolerance (which a comparison may ignore in favour of its own).
using KeptScoreComparison = int (*)(double a, double b, double tolerance);
// a and b compared within an absolute tolerance.
int compareWithinTolerance(double a, double b, double tolerance);

struct Tree;

// The internal splits of a tree (polytomies allowed), in order, one after another: equal for
// trees of the same topology.
std::vector<uint64_t> treeSplitsKey(Tree *tree, uint32_t ntax);

// The identity of a tree among those kept (trees with the same key are the same tree): its
// topology, or under a criterion that collapses zero-length branches the collapsed tree's.
using KeptTreeKey = std::function<std::vector<uint64_t>(const SwapTopology &tree, uint32_t ntax)>;

// The kept trees. Entries are never moved while swapping: a dropped one is marked, so that
// the index of the tree being swapped stays valid. Scores are stored less offset, which the
// keep and chuck scores of the settings lose too.
class KeptTreeSet {
 public:
  struct Entry {
    SwapTopology t;
    double length;
    bool stored;   // false: a starting tree swapped but not kept
    bool removed;  // dropped (nbest: displaced by a better tree)
    std::vector<uint64_t> key;  // of a stored tree, once made
    bool keyed;                 // key made (a tree stored alone waits until a second comes)
    std::vector<uint64_t> form;  // the key of the stored form, once made (see full)
    bool formed = false;
  };

  KeptTreeSet(const SwapSettings &st, uint32_t ntax, double offset, KeptTreeKey key, KeptScoreComparison compare,
              double tolerance);

  std::vector<Entry> entries;
  std::vector<size_t> toSwap;  // nbest: the trees still to swap
  double best = 1e37;
  uint32_t stored = 0;
  bool abandon = false;  // abortRep: the nchuck limit was reached
  double tol_;

  // The score bound in effect: under nbest the worst kept tree once nbest are held; else the
  // best, or the keep score when that is higher.
  double bound() const {
    if (st_.nbest) return stored >= st_.nbest ? worst_ : 1e37;
    return keeping_ && keep_ > best ? keep_ : best;
  }
  // Whether the keep score takes in a tree of this score.
  bool keepCovers(double length) const { return keeping_ && length < 1e37 && compare_(length, keep_, tol_) <= 0; }
  // The nchuck rule: this many trees held (as they will be stored) while the best is at or
  // above chuckScore.
  bool chuckForbids() {
    return st_.nchuck && compare_(best, chuck_, tol_) >= 0 && heldAsStored(st_.nchuck) >= st_.nchuck;
  }
  // No room for another tree: Maxtrees trees held, or, with the settings' storedFormKey, Maxtrees
  // distinct stored forms.
  bool full();
  // The trees that may be held now: Maxtrees, or the room of trees that replace others.
  uint32_t maxTrees() const {
    return st_.maxTreesReplacing && compare_(best, replace_, tol_) < 0 ? st_.maxTreesReplacing : st_.maxTrees;
  }
  // The trees held as they will be stored: the distinct stored forms once counted, else the
  // trees held.
  uint32_t storedForms() const { return forming_ ? static_cast<uint32_t>(forms_.size()) : stored; }
  // The swap rank of an entry (see SwapOutcome); once the stored forms are counted, a stored
  // entry's is the place of its form, as the tree will be numbered when stored.
  long rankOf(size_t index) const;

  // Adds a tree; its index, -1 for a duplicate, -2 when there is no room. With deferred keys a
  // tree joining others is held unkeyed (its index, never -1) until resolveDeferred.
  long add(SwapTopology &&t, double length, bool isStored = true);
  // Keys whose making may cost a whole scoring of the tree are made only when the kept set is
  // read (resolveDeferred): a better tree that clears the set first spares them. Not with nbest,
  // a keep score, nchuck or steepest descent, whose rules read the count of trees as they come.
  void deferKeys() { defer_ = !st_.nbest && !keeping_ && !st_.nchuck && !st_.steepest; }
  // Makes the keys held back, in the order the trees came, and takes out the trees that prove
  // duplicates of trees before them (all come after the tree being swapped).
  void resolveDeferred();
  // Cuts the kept trees back to none (an improvement restarts the search).
  void clear();
  // nbest: the next tree to swap, taken off the list (with allSwap the best listed, the first
  // such), -1 when none is left.
  long nextToSwap();

 private:
  void drop(size_t index);
  // The trees held as they will be stored: with the settings' storedFormKey the distinct stored
  // forms, counted from the time the trees held reach bound (the forms are no more than the
  // trees, and most searches never hold that many); else the trees held.
  uint32_t heldAsStored(uint32_t bound);
  void findWorst();
  // Makes the keys of the stored trees still without one: a key may cost a whole scoring, and
  // a tree that stays alone until a better one clears it never needs one.
  void makeWaitingKeys();
  // The stored forms: an entry's form joins the count once formed, and leaves it when the
  // entry is dropped.
  void formEntry(Entry &entry);
  void unformEntry(const Entry &entry);

  const SwapSettings &st_;
  uint32_t ntax_;
  KeptTreeKey key_;
  KeptScoreComparison compare_;
  std::set<std::vector<uint64_t>> keys_;
  double keep_, chuck_, replace_;
  bool keeping_;
  double worst_ = 1e37;
  size_t worstIndex_ = 0;
  bool defer_ = false;
  bool deferred_ = false;  // trees held unkeyed beside others
  bool forming_ = false;   // the stored forms are counted
  std::map<std::vector<uint64_t>, uint32_t> forms_;  // stored form -> trees held of it
};
