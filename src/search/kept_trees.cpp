// The keep rules shared by the parsimony swapper and the searches that score trees through
// a criterion's callback: which rearranged trees join the kept ones, and which leave.
#include "search/kept_trees.h"

#include <algorithm>
#include <set>
#include <utility>

#include "trees/tree.h"

std::vector<uint64_t> treeSplitsKey(Tree *tree, uint32_t ntax) {
  const uint32_t words = (ntax + 63) / 64;
  ensureTraversalAnyKind(tree);
  computeDescendantSets(tree);
  std::set<std::vector<uint64_t>> splits;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (!p->firstChild || !p->parent) continue;
    // Each split by its side without taxon 0; those of one taxon or of all but one are no splits.
    std::vector<uint64_t> taxa(p->taxa, p->taxa + words);
    if (taxa[0] & 1) {
      for (uint64_t &w : taxa) w = ~w;
      if (ntax % 64) taxa.back() &= (uint64_t(1) << (ntax % 64)) - 1;
    }
    uint32_t count = 0;
    for (uint64_t w : taxa) count += static_cast<uint32_t>(__builtin_popcountll(w));
    if (count >= 2 && count + 2 <= ntax) splits.insert(std::move(taxa));
  }
  std::vector<uint64_t> key;
  for (const std::vector<uint64_t> &split : splits) key.insert(key.end(), split.begin(), split.end());
  return key;
}

int compareWithinTolerance(double a, double b, double tolerance) {
  if (a > b + tolerance) return 1;
  return a < b - tolerance ? -1 : 0;
}

KeptTreeSet::KeptTreeSet(const SwapSettings &st, uint32_t ntax, double offset, KeptTreeKey key,
                         KeptScoreComparison compare, double tolerance)
    : tol_(tolerance), st_(st), ntax_(ntax), key_(std::move(key)), compare_(compare) {
  // Scores may be negative (implied weights): keeping is on for any keep score but 0.
  keeping_ = st.keepLength != 0;
  keep_ = st.keepLength - offset;
  chuck_ = st.chuckLength - offset;
  replace_ = st.replaceBelow - offset;
}

long KeptTreeSet::rankOf(size_t index) const {
  const Entry &entry = entries[index];
  if (forming_ && entry.stored && entry.formed) {
    // Counted as stored: the place of the entry's form among the forms, in the order they came.
    std::set<std::vector<uint64_t>> before;
    for (size_t k = 0; k < index && entries[k].form != entry.form; k++)
      if (entries[k].stored && !entries[k].removed && entries[k].formed) before.insert(entries[k].form);
    return static_cast<long>(before.size()) + 1;
  }
  long n = 0;
  for (size_t k = 0; k <= index; k++) n += !entries[k].removed && entries[k].stored == entry.stored;
  return entry.stored ? n : -n;
}

long KeptTreeSet::add(SwapTopology &&t, double length, bool isStored) {
  std::vector<uint64_t> key, form;
  bool keyed = false, formed = false;
  if (isStored) {
    if (full() && deferred_) resolveDeferred();
    if (full()) return -2;
    // Alone, a tree cannot be a duplicate: its key is made when another tree comes (with keys
    // deferred, when the set is read).
    if (stored > 0 && defer_) {
      deferred_ = true;
    } else if (stored > 0) {
      makeWaitingKeys();
      key = key_(t, ntax_);
      keyed = true;
      if (!keys_.insert(key).second) return -1;
    }
    // Once the stored forms are counted, a tree stored as one held already is no new tree: the
    // binary resolutions of a collapsed tree would be without end.
    if (forming_) {
      form = st_.storedFormKey(st_.context, t);
      formed = true;
      if (forms_.count(form)) {
        if (keyed) keys_.erase(key);
        return -1;
      }
    }
  }
  entries.push_back({std::move(t), length, isStored, false, std::move(key), keyed, std::move(form), formed});
  const size_t index = entries.size() - 1;
  if (!isStored) return static_cast<long>(index);
  ++stored;
  if (forming_) formEntry(entries.back());
  if (st_.abortRep && st_.nchuck && compare_(length, chuck_, tol_) >= 0 && heldAsStored(st_.nchuck) == st_.nchuck)
    abandon = true;
  if (st_.nbest) {
    // The new tree displaces the worst kept one.
    if (stored > st_.nbest) drop(worstIndex_);
    findWorst();
    if (st_.allSwap || compare_(length, best, tol_) <= 0) toSwap.push_back(index);
  }
  return static_cast<long>(index);
}

void KeptTreeSet::resolveDeferred() {
  if (!deferred_) return;
  deferred_ = false;
  if (stored < 2) return;
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (Entry &entry : entries) {
    if (entry.stored && !entry.removed && !entry.keyed) {
      entry.key = key_(entry.t, ntax_);
      entry.keyed = true;
      if (!keys_.insert(entry.key).second) {
        --stored;
        unformEntry(entry);
        continue;
      }
    }
    kept.push_back(std::move(entry));
  }
  entries = std::move(kept);
}

void KeptTreeSet::clear() {
  deferred_ = false;
  entries.clear();
  keys_.clear();
  toSwap.clear();
  stored = 0;
  abandon = false;
  worst_ = 1e37;
  forming_ = false;
  forms_.clear();
}

bool KeptTreeSet::full() { return !st_.nbest && heldAsStored(maxTrees()) >= maxTrees(); }

uint32_t KeptTreeSet::heldAsStored(uint32_t bound) {
  if (!st_.storedFormKey || (!forming_ && stored < bound)) return stored;
  if (!forming_) {
    forming_ = true;
    for (Entry &entry : entries)
      if (entry.stored && !entry.removed) formEntry(entry);
  }
  return static_cast<uint32_t>(forms_.size());
}

void KeptTreeSet::formEntry(Entry &entry) {
  if (!entry.formed) {
    entry.form = st_.storedFormKey(st_.context, entry.t);
    entry.formed = true;
  }
  forms_[entry.form]++;
}

void KeptTreeSet::unformEntry(const Entry &entry) {
  if (!forming_ || !entry.formed) return;
  const auto it = forms_.find(entry.form);
  if (it != forms_.end() && --it->second == 0) forms_.erase(it);
}

long KeptTreeSet::nextToSwap() {
  if (toSwap.empty()) return -1;
  size_t at = 0;
  if (st_.allSwap)
    for (size_t k = 1; k < toSwap.size(); k++)
      if (compare_(entries[toSwap[k]].length, entries[toSwap[at]].length, tol_) < 0) at = k;
  const size_t index = toSwap[at];
  toSwap.erase(toSwap.begin() + static_cast<std::ptrdiff_t>(at));
  return static_cast<long>(index);
}

void KeptTreeSet::drop(size_t index) {
  entries[index].removed = true;
  if (entries[index].keyed) keys_.erase(entries[index].key);
  unformEntry(entries[index]);
  --stored;
  toSwap.erase(std::remove(toSwap.begin(), toSwap.end(), index), toSwap.end());
}

void KeptTreeSet::makeWaitingKeys() {
  for (Entry &entry : entries)
    if (entry.stored && !entry.removed && !entry.keyed) {
      entry.key = key_(entry.t, ntax_);
      entry.keyed = true;
      keys_.insert(entry.key);
    }
}

// The worst tree held, the first such.
void KeptTreeSet::findWorst() {
  worst_ = -1e300;
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i].stored && !entries[i].removed && (worst_ == -1e300 || compare_(entries[i].length, worst_, tol_) > 0)) {
      worst_ = entries[i].length;
      worstIndex_ = i;
    }
}
