// The quartet store: one weight (a float) or one presence flag (a bit) for every resolved
// four-taxon topology ab|cd over n taxa, held densely (a slot per topology, found by a closed
// formula) or sparsely (a key per present topology behind a hash index).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <string>
#include <vector>

// Zeroed memory (calloc) whose elements made without a value stay those zero bytes: a dense
// store of billions of slots then costs only the pages its non-zero values touch. Only a vector
// sized from empty gets zeros this way; values already there are kept as they are.
template <typename T> struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U> ZeroedAllocator(const ZeroedAllocator<U> &) {}
  T *allocate(size_t count) {
    void *p = std::calloc(count, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t) { std::free(p); }
  template <typename U> void construct(U *) noexcept {}
  template <typename U, typename... Args> void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U> bool operator==(const ZeroedAllocator<U> &) const { return true; }
};

struct QuartetStore {
  std::vector<uint64_t, ZeroedAllocator<uint64_t>> flags;  // flags mode: one bit per slot
  std::vector<float, ZeroedAllocator<float>> weights;      // weights mode: one value per slot
  std::vector<uint64_t> pairPrefix;     // binom(i, 2)
  std::vector<uint64_t> quartetPrefix;  // 3 binom(j, 4); dense only
  std::vector<int64_t> bucketHead;      // sparse: first slot of each bucket, -1 when none
  std::vector<int64_t> chainNext;       // sparse: next slot of the same bucket
  std::vector<uint64_t> keys;           // sparse: the key of each slot in use
  std::vector<uint32_t> toIndex;        // with maps: taxon number -> store index (2N entries)
  std::vector<uint32_t> toTaxon;        // with maps: store index -> taxon number
  double totalWeight = 0.0;             // cached sum of all values; 0 means not computed
  uint64_t capacity = 0;                // slots
  uint64_t nonZero = 0;                 // topologies whose value is not zero
  uint32_t n = 0;
  uint32_t keyShift = 8;                // sparse key field width: 8 bits up to 126 taxa, else 16
  bool flagsMode = false;
  bool dense = true;
  bool failed = false;                  // a sparse append ran out of memory (sticky)
  bool written = false;                 // a value was stored since the store was made or cleared
  std::vector<uint64_t> denseSlotsSet;  // dense: slots that became non-zero, while they are few
  bool denseSlotsKnown = true;          // denseSlotsSet holds every such slot
};

// The memory budget and whether a dense store may be made, as the caller's settings give them.
struct QuartetStoreSizing {
  uint64_t hashThresholdBytes = 1024ull << 20;  // dense stores up to this size are always dense
};

// 3 binom(n, 4): the number of topologies over n taxa, in 64 bits.
uint64_t quartetTopologyCount(uint64_t n);
// Bytes of a dense store over n taxa.
uint64_t denseQuartetStoreBytes(uint64_t n, bool flagsMode);

// A store for n taxa (the members of taxonSet, ascending, when given; N otherwise). expected is
// the number of topologies the caller will store, kDenseQuartetStore forcing a dense store.
// Null after a reported error when the memory cannot be had.
constexpr uint64_t kDenseQuartetStore = ~0ull;
QuartetStore *newQuartetStore(uint32_t N, uint64_t expected, bool flagsMode, bool withMaps,
                              const std::vector<uint32_t> *taxonSet, const QuartetStoreSizing &sizing = {});
void freeQuartetStore(QuartetStore *store);

// The value of ab|cd (pairs in any order): the weight, or 1/0 for a flag.
float quartetWeight(const QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// Adds x to (or sets to x) the value of ab|cd; returns the new value. Adding 0 changes
// nothing. A sparse store that cannot grow sets store->failed and returns 0.
float addQuartetWeight(QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d, float x);
float setQuartetWeight(QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d, float x);
// Zeroes every value (a sparse store forgets its keys); the cached total stays.
void clearQuartetStore(QuartetStore *store);
// A dense store over the same taxa holding the three values of every four-taxon set.
QuartetStore *copyToDenseStore(const QuartetStore *store, bool keepFlags);
// Sum of every stored value.
double totalQuartetWeight(const QuartetStore *store);
// The cached total (computed when 0) minus x.
double totalWeightMinus(QuartetStore *store, double x);

// The dense slot of ab|cd; exposed for the tests of the layout.
uint64_t denseQuartetSlot(const QuartetStore *store, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The weight as printed in reports: a whole number without decimals, else four decimals.
std::string formatQuartetWeight(double x);
// A weight in a table column of 15 characters: six decimals, or the exponent form with as
// many decimals as fit when the fixed form would be wider.
std::string formatQuartetWeightColumn(double x);

// A topology with a non-zero value, in canonical form: a the largest taxon, b its partner, c > d.
struct StoredQuartet {
  uint32_t a, b, c, d;
  float value;
};

// The four-taxon set of a canonical topology, i > j > k > l, and which of ij|kl, ik|jl, il|jk
// (0, 1, 2) the topology is.
struct QuartetSetPosition {
  uint32_t i, j, k, l;
  int topology;
};
inline QuartetSetPosition quartetSetPosition(const StoredQuartet &q) {
  uint32_t j = q.b > q.c ? q.b : q.c, l = q.b < q.d ? q.b : q.d;  // c > d
  uint32_t k = q.b + q.c + q.d - j - l;
  return {q.a, j, k, l, q.b == j ? 0 : q.b == k ? 1 : 2};
}

// Whether the non-zero topologies are few enough (a sparse store, or a dense one at most 1/32
// full) to be listed rather than found by visiting every four-taxon set.
bool fewStoredQuartets(const QuartetStore *store);
// The non-zero topologies in the order of forEachStoredQuartet, read from the keys or from the
// non-zero slots and sorted.
std::vector<StoredQuartet> storedQuartetsInOrder(const QuartetStore *store);

// Calls f(a, b, c, d, value) for every topology with a non-zero value, taxa i > j > k > l and
// the topologies ij|kl, ik|jl, il|jk in that order.
template <typename F> void forEachStoredQuartet(const QuartetStore *store, F f) {
  if (fewStoredQuartets(store)) {
    for (const StoredQuartet &q : storedQuartetsInOrder(store)) f(q.a, q.b, q.c, q.d, q.value);
    return;
  }
  uint32_t n = store->n;
  for (uint32_t i = 3; i < n; i++)
    for (uint32_t j = 2; j < i; j++)
      for (uint32_t k = 1; k < j; k++)
        for (uint32_t l = 0; l < k; l++) {
          float w1 = quartetWeight(store, i, j, k, l);
          float w2 = quartetWeight(store, i, k, j, l);
          float w3 = quartetWeight(store, i, l, j, k);
          if (w1 != 0.0f) f(i, j, k, l, w1);
          if (w2 != 0.0f) f(i, k, j, l, w2);
          if (w3 != 0.0f) f(i, l, j, k, w3);
        }
}
