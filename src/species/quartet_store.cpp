// The quartet store: canonical ordering of a topology, the dense slot formula, the sparse keys
// with their hash chains, and the sums over all stored values. Sizes are 64-bit throughout, so
// that no taxon count can wrap a slot count.
#include "species/quartet_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/memory.h"
#include "core/print_hooks.h"

namespace {

uint64_t binom2(uint64_t x) { return x < 2 ? 0 : x * (x - 1) / 2; }

// a > b, c > d and a the largest of the four.
inline void canonicalize(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d) {
  if (a < b) std::swap(a, b);
  if (c < d) std::swap(c, d);
  if (a < c) {
    std::swap(a, c);
    std::swap(b, d);
  }
}

inline uint64_t slotOfCanonical(const QuartetStore *s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t c1 = c - (b < c ? 1 : 0), d1 = d - (b < d ? 1 : 0);
  return s->quartetPrefix[a] + b * s->pairPrefix[a - 1] + s->pairPrefix[c1] + d1;
}

inline uint64_t keyOfCanonical(const QuartetStore *s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t w = s->keyShift;
  return uint64_t(a) | uint64_t(b) << w | uint64_t(c) << 2 * w | uint64_t(d) << 3 * w;
}

uint64_t bucketOf(const QuartetStore *s, uint64_t key) {
  uint64_t buckets = s->bucketHead.size();
  if (s->keyShift == 8) {
    uint32_t h = static_cast<uint32_t>(key);
    h = (h ^ (h >> 16)) * 0x45d9f3bu;
    h = h ^ (h >> 16);
    h = h * 0x45d9f3bu;
    h = h ^ (h >> 16);
    return h % buckets;
  }
  uint64_t z = key;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z = z ^ (z >> 31);
  return static_cast<uint32_t>(z) % buckets;
}

int64_t findSparseSlot(const QuartetStore *s, uint64_t key) {
  for (int64_t k = s->bucketHead[bucketOf(s, key)]; k >= 0; k = s->chainNext[k])
    if (s->keys[k] == key) return k;
  return -1;
}

// The slot that holds key in a sparse store, appended when absent; -1 when the store cannot grow.
int64_t sparseSlotForAppend(QuartetStore *s, uint64_t key) {
  int64_t k = findSparseSlot(s, key);
  if (k >= 0) return k;
  try {
    uint64_t slot = s->keys.size();
    s->keys.push_back(key);
    s->chainNext.push_back(-1);
    if (s->flagsMode) {
      if (slot / 64 >= s->flags.size()) s->flags.push_back(0);
    } else {
      s->weights.push_back(0.0f);
    }
    uint64_t b = bucketOf(s, key);
    s->chainNext[slot] = s->bucketHead[b];
    s->bucketHead[b] = static_cast<int64_t>(slot);
    if (slot >= s->capacity) s->capacity = slot + 1;
    return static_cast<int64_t>(slot);
  } catch (const std::bad_alloc &) {
    s->failed = true;
    return -1;
  }
}

inline float valueAt(const QuartetStore *s, uint64_t slot) {
  if (s->flagsMode) return (s->flags[slot / 64] >> (slot % 64) & 1) ? 1.0f : 0.0f;
  return s->weights[slot];
}

// Slot of a stored topology, or -1 when a sparse store has no key for it.
int64_t lookupSlot(const QuartetStore *s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  canonicalize(a, b, c, d);
  if (s->dense) return static_cast<int64_t>(slotOfCanonical(s, a, b, c, d));
  return findSparseSlot(s, keyOfCanonical(s, a, b, c, d));
}

// Records a dense slot that became non-zero, so that few stored values can be listed without
// reading the whole array; past 1/32 of the slots (1/256 of a flag array, a quarter of its
// bytes) the record is dropped.
void noteDenseSlot(QuartetStore *s, uint64_t slot) {
  if (!s->denseSlotsKnown) return;
  try {
    if (s->denseSlotsSet.size() <= s->capacity / (s->flagsMode ? 256 : 32)) {
      s->denseSlotsSet.push_back(slot);
      return;
    }
  } catch (const std::bad_alloc &) {
  }
  s->denseSlotsKnown = false;
  std::vector<uint64_t>().swap(s->denseSlotsSet);
}

float storeQuartetWeight(QuartetStore *s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool add, float x) {
  if (add && x == 0.0f) return 0.0f;
  canonicalize(a, b, c, d);
  int64_t slot;
  if (s->dense) {
    slot = static_cast<int64_t>(slotOfCanonical(s, a, b, c, d));
  } else {
    slot = sparseSlotForAppend(s, keyOfCanonical(s, a, b, c, d));
    if (slot < 0) return 0.0f;
  }
  uint64_t k = static_cast<uint64_t>(slot);
  s->written = true;
  float old = valueAt(s, k);
  float value;
  if (s->flagsMode) {
    value = (x != 0.0f || (add && old != 0.0f)) ? 1.0f : 0.0f;
    if (value != 0.0f)
      s->flags[k / 64] |= 1ull << (k % 64);
    else
      s->flags[k / 64] &= ~(1ull << (k % 64));
  } else {
    value = add && old != 0.0f ? old + x : x;
    s->weights[k] = value;
  }
  if (old == 0.0f && value != 0.0f && s->dense) noteDenseSlot(s, k);
  if (old == 0.0f && value != 0.0f) s->nonZero++;
  if (old != 0.0f && value == 0.0f) s->nonZero--;
  return value;
}

} // namespace

uint64_t quartetTopologyCount(uint64_t n) {
  if (n < 4) return 0;
  // binom(n, 4) without overflow for every 32-bit n: divide as the factors are taken.
  uint64_t c = n * (n - 1) / 2;           // binom(n, 2)
  c = c * (n - 2) / 3;                    // binom(n, 3)
  unsigned __int128 c4 = static_cast<unsigned __int128>(c) * (n - 3) / 4;
  return static_cast<uint64_t>(c4 * 3);
}

uint64_t denseQuartetStoreBytes(uint64_t n, bool flagsMode) {
  uint64_t all = quartetTopologyCount(n);
  return n * 4 + (flagsMode ? (all + 63) / 64 * 8 : all * 4);
}

QuartetStore *newQuartetStore(uint32_t N, uint64_t expected, bool flagsMode, bool withMaps,
                              const std::vector<uint32_t> *taxonSet, const QuartetStoreSizing &sizing) {
  uint32_t n = taxonSet ? static_cast<uint32_t>(taxonSet->size()) : N;
  uint64_t all = quartetTopologyCount(n);
  uint64_t bytes = denseQuartetStoreBytes(n, flagsMode);
  bool dense = expected == kDenseQuartetStore || (all > 0 && static_cast<double>(expected) / all >= 0.8) ||
               bytes <= sizing.hashThresholdBytes;
  // Sparse keys hold 16-bit taxon fields; a dense store beyond the machine's memory is refused
  // rather than tried (the zeroing of the array would touch every page).
  uint64_t physical = getPhysicalMemoryBytes();
  if (dense && physical > 0 && bytes > physical / 4 * 3) {
    printHooks.error(0, "A store for the quartets of %u taxa needs %.4g GB of memory, more than this machine "
                        "has.\tUse fewer taxa, or sample quartets at random.",
                     n, static_cast<double>(bytes) / 1e9);
    return nullptr;
  }
  if (!dense && n > 65535) {
    printHooks.error(0, "Quartets of more than 65535 taxa cannot be stored.");
    return nullptr;
  }
  QuartetStore *s = nullptr;
  try {
    s = new QuartetStore;
    s->n = n;
    s->flagsMode = flagsMode;
    s->dense = dense;
    s->pairPrefix.resize(n + 1);
    for (uint32_t i = 0; i <= n; i++) s->pairPrefix[i] = binom2(i);
    if (dense) {
      s->capacity = all;
      s->quartetPrefix.assign(n, 0);
      for (uint32_t j = 4; j < n; j++) s->quartetPrefix[j] = quartetTopologyCount(j);
      if (flagsMode)
        s->flags.resize((all + 63) / 64);  // zeroed memory, its pages untouched until written
      else
        s->weights.resize(all);
    } else {
      s->keyShift = n <= 126 ? 8 : 16;
      uint64_t room = std::max<uint64_t>(expected, 16);
      s->capacity = expected;
      uint64_t buckets = 1;
      while (buckets <= room) buckets <<= 1;
      s->bucketHead.assign(buckets, -1);
      s->keys.reserve(room);
      s->chainNext.reserve(room);
      if (flagsMode)
        s->flags.reserve((room + 63) / 64);
      else
        s->weights.reserve(room);
    }
    if (withMaps) {
      s->toIndex.assign(2 * static_cast<uint64_t>(std::max(N, n)), 0);
      s->toTaxon.resize(n);
      for (uint32_t i = 0; i < n; i++) {
        uint32_t m = taxonSet ? (*taxonSet)[i] : i;
        if (m < s->toIndex.size()) s->toIndex[m] = i;
        s->toTaxon[i] = m;
      }
    }
  } catch (const std::bad_alloc &) {
    delete s;
    printHooks.error(0, "Not enough memory to store the quartets of %u taxa.", n);
    return nullptr;
  }
  return s;
}

void freeQuartetStore(QuartetStore *store) { delete store; }

float quartetWeight(const QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  int64_t slot = lookupSlot(store, a, b, c, d);
  return slot < 0 ? 0.0f : valueAt(store, static_cast<uint64_t>(slot));
}

float addQuartetWeight(QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d, float x) {
  return storeQuartetWeight(store, a, b, c, d, true, x);
}

float setQuartetWeight(QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d, float x) {
  return storeQuartetWeight(store, a, b, c, d, false, x);
}

uint64_t denseQuartetSlot(const QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  canonicalize(a, b, c, d);
  return slotOfCanonical(store, a, b, c, d);
}

void clearQuartetStore(QuartetStore *store) {
  if (store->dense) {
    // A store never written is all zeros already (and its untouched pages stay so).
    if (store->written) {
      std::fill(store->flags.begin(), store->flags.end(), 0);
      std::fill(store->weights.begin(), store->weights.end(), 0.0f);
    }
  } else {
    store->flags.clear();
    store->weights.clear();
    store->keys.clear();
    store->chainNext.clear();
    std::fill(store->bucketHead.begin(), store->bucketHead.end(), -1);
  }
  store->nonZero = 0;
  store->written = false;
  store->denseSlotsSet.clear();
  store->denseSlotsKnown = true;
}

QuartetStore *copyToDenseStore(const QuartetStore *store, bool keepFlags) {
  bool flags = keepFlags && store->flagsMode;
  QuartetStore *copy = newQuartetStore(store->n, kDenseQuartetStore, flags, true, nullptr);
  if (!copy) return nullptr;
  forEachStoredQuartet(store, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
    setQuartetWeight(copy, a, b, c, d, w);
  });
  return copy;
}

double totalQuartetWeight(const QuartetStore *store) {
  double total = 0.0;
  if (store->dense) {
    if (store->flagsMode) {
      for (uint64_t word : store->flags) total += __builtin_popcountll(word);
    } else {
      for (float w : store->weights) total += w;
    }
    return total;
  }
  uint64_t used = store->keys.size();
  for (uint64_t k = 0; k < used; k++) total += valueAt(store, k);
  return total;
}

double totalWeightMinus(QuartetStore *store, double x) {
  if (store->totalWeight == 0.0) store->totalWeight = totalQuartetWeight(store);
  return store->totalWeight - x;
}

bool fewStoredQuartets(const QuartetStore *store) {
  return !store->dense || store->nonZero <= quartetTopologyCount(store->n) / 32;
}

std::vector<StoredQuartet> storedQuartetsInOrder(const QuartetStore *store) {
  std::vector<StoredQuartet> list;
  list.reserve(store->nonZero);
  if (store->dense) {
    // Slot -> topology: the block of the largest taxon a, the partner b inside it, then the
    // other pair numbered among the taxa below a without b.
    const auto &qp = store->quartetPrefix;
    const auto &pp = store->pairPrefix;
    auto add = [&](uint64_t slot) {
      float w = valueAt(store, slot);
      if (w == 0.0f) return;
      uint32_t a = static_cast<uint32_t>(std::upper_bound(qp.begin(), qp.end(), slot) - qp.begin()) - 1;
      uint64_t r = slot - qp[a], block = pp[a - 1];
      uint32_t b = static_cast<uint32_t>(r / block);
      r %= block;
      uint32_t c = static_cast<uint32_t>(std::upper_bound(pp.begin(), pp.end(), r) - pp.begin()) - 1;
      uint32_t d = static_cast<uint32_t>(r - pp[c]);
      if (c >= b) c++;
      if (d >= b) d++;
      list.push_back({a, b, c, d, w});
    };
    if (store->denseSlotsKnown) {
      // A slot that went back to zero and was set again is recorded twice.
      std::vector<uint64_t> slots = store->denseSlotsSet;
      std::sort(slots.begin(), slots.end());
      slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
      for (uint64_t slot : slots) add(slot);
    } else {
      for (uint64_t slot = 0; slot < store->capacity; slot++) {
        if (store->flagsMode && slot % 64 == 0 && store->flags[slot / 64] == 0)
          slot += 63;
        else
          add(slot);
      }
    }
  } else {
    uint64_t mask = (1ull << store->keyShift) - 1;
    for (uint64_t slot = 0; slot < store->keys.size(); slot++) {
      float w = valueAt(store, slot);
      if (w == 0.0f) continue;
      uint64_t key = store->keys[slot];
      uint32_t w0 = store->keyShift;
      list.push_back({static_cast<uint32_t>(key & mask), static_cast<uint32_t>(key >> w0 & mask),
                      static_cast<uint32_t>(key >> 2 * w0 & mask), static_cast<uint32_t>(key >> 3 * w0 & mask), w});
    }
  }
  // The order of the four-taxon sets i > j > k > l (ascending in i, then j, k, l), then the
  // partner of i: j, k or l.
  auto order = [](const StoredQuartet &q) {
    QuartetSetPosition p = quartetSetPosition(q);
    return std::array<uint64_t, 2>{uint64_t(p.i) << 32 | p.j,
                                   uint64_t(p.k) << 34 | uint64_t(p.l) << 2 | uint64_t(p.topology)};
  };
  std::sort(list.begin(), list.end(),
            [&](const StoredQuartet &x, const StoredQuartet &y) { return order(x) < order(y); });
  return list;
}

std::string formatQuartetWeight(double x) {
  char buffer[64];
  double r = std::nearbyint(x);
  if (std::fabs(x - r) < 1e-6)
    std::snprintf(buffer, sizeof buffer, "%.20g", r);
  else
    std::snprintf(buffer, sizeof buffer, "%.4f", x);
  return buffer;
}

std::string formatQuartetWeightColumn(double x) {
  constexpr int kWidth = 15;
  char buffer[512];  // room for the fixed form of the largest double
  std::snprintf(buffer, sizeof buffer, "%*.6f", kWidth, x);
  for (int decimals = 6; static_cast<int>(std::strlen(buffer)) > kWidth && decimals >= 0; decimals--)
    std::snprintf(buffer, sizeof buffer, "%*.*e", kWidth, decimals, x);
  return buffer;
}
