// Shell sort and library sort behind one entry, index sorting, permutation by an order.
#include "core/sorting.h"

#include "core/memory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The swap kind is chosen once per sort from the element size and the start's alignment.
enum class SwapKind { Byte, Word32, Word64, Block };

// Checking the start is enough: elements lie whole multiples of size apart, so an aligned first
// element means they are all aligned.
SwapKind chooseSwapKind(const void *start, size_t size) {
  auto address = reinterpret_cast<uintptr_t>(start);
  if (size == 1) return SwapKind::Byte;
  if (size == 4 && address % 4 == 0) return SwapKind::Word32;
  if (size == 8 && address % 8 == 0) return SwapKind::Word64;
  return SwapKind::Block;
}

// Works through a fixed stack buffer, so elements of any size swap without allocation; 600 bytes
// go as 256, 256 and 88.
void swapBlock(char *a, char *b, size_t size) {
  char buffer[256];
  while (size > 0) {
    size_t piece = size < sizeof buffer ? size : sizeof buffer;
    std::memcpy(buffer, a, piece);
    std::memcpy(a, b, piece);
    std::memcpy(b, buffer, piece);
    a += piece, b += piece, size -= piece;
  }
}

template <typename T> void swapAs(void *a, void *b) {
  T t = *static_cast<T *>(a);
  *static_cast<T *>(a) = *static_cast<T *>(b);
  *static_cast<T *>(b) = t;
}

void swapByKind(SwapKind kind, char *a, char *b, size_t size) {
  switch (kind) {
  case SwapKind::Byte: swapAs<unsigned char>(a, b); break;
  case SwapKind::Word32: swapAs<uint32_t>(a, b); break;
  case SwapKind::Word64: swapAs<uint64_t>(a, b); break;
  case SwapKind::Block: swapBlock(a, b, size); break;
  }
}

// For 10 items h grows 1, 4, 13, and the passes then use gaps 4 and 1. Each gap is repeated until
// a pass swaps nothing, so the last clean pass at gap 1 proves the order.
void shellSort(void *items, uint32_t count, size_t size, CompareFunction compare, void *arg) {
  if (count < 2) return;
  SwapKind kind = chooseSwapKind(items, size);
  char *base = static_cast<char *>(items);
  // Held in 64 bits because 3 * h + 1 passes the 32-bit range for the largest counts.
  uint64_t h = 1;
  while (count >= h) h = 3 * h + 1;
  do {
    h /= 3;
    bool swapped;
    do {
      swapped = false;
      for (uint64_t i = h; i < count; i++) {
        char *lower = base + (i - h) * size, *upper = base + i * size;
        // Only a strictly positive result swaps; swapping equal items would keep the passes going
        // for ever.
        if (compare(lower, upper, arg) > 0) {
          swapByKind(kind, lower, upper, size);
          swapped = true;
        }
      }
    } while (swapped);
  } while (h > 1);
}

struct IndexSortContext {
  const char *keys;
  size_t keySize;
  CompareFunction compare;
  void *arg;
};

// Ties fall back to the index itself, so distinct entries never compare equal and both sorting
// algorithms give the same order.
int compareIndices(const void *a, const void *b, void *arg) {
  auto *ctx = static_cast<IndexSortContext *>(arg);
  uint32_t i = *static_cast<const uint32_t *>(a), j = *static_cast<const uint32_t *>(b);
  int r = ctx->compare(ctx->keys + i * ctx->keySize, ctx->keys + j * ctx->keySize, ctx->arg);
  if (r != 0) return r;
  return (i > j) - (i < j);
}

template <typename T> int threeWay(T a, T b) { return (a > b) - (a < b); }

// NaN sorts after every number; two NaNs are equal.
template <typename T> int compareWithNaNLast(T a, T b) {
  bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  if (aNaN || bNaN) return int(aNaN) - int(bNaN);
  return threeWay(a, b);
}

}  // namespace

void swapItems(void *a, void *b, size_t size) {
  swapByKind(chooseSwapKind(a, size), static_cast<char *>(a), static_cast<char *>(b), size);
}

void sortItems(void *items, uint32_t count, size_t size, CompareFunction compare, void *arg, uint32_t qsSwitch) {
  if (qsSwitch != 0 && count >= qsSwitch)
    qsort_r(items, count, size, compare, arg);
  else
    shellSort(items, count, size, compare, arg);
}

// The keys stay where they are and only the indices move. An array allocated here passes to the
// caller, who must free it.
uint32_t *sortIndices(const void *keys, uint32_t count, size_t keySize, CompareFunction compare, uint32_t qsSwitch,
                      uint32_t *indices, void *arg) {
  if (!keys) return nullptr;
  if (!indices) {
    indices = allocateArrayOf<uint32_t>(count);
    if (!indices) return nullptr;
  }
  for (uint32_t i = 0; i < count; i++) indices[i] = i;
  IndexSortContext ctx{static_cast<const char *>(keys), keySize, compare, arg};
  sortItems(indices, count, sizeof(uint32_t), compareIndices, &ctx, qsSwitch);
  return indices;
}

// The order must hold each of 0..count-1 once, since its entries are used as subscripts unchecked.
// Order {2, 0, 1} turns A B C into C A B: p becomes {1, 2, 0}, the first swap gives B A C and the
// second C A B.
int permuteInPlace(void *data, uint32_t count, size_t size, const uint32_t *order, SwapFunction swap) {
  if (count < 2) return 0;
  uint32_t *p = allocateArrayOf<uint32_t>(count);
  if (!p) return 1;
  // Inverts the order: p[i] is where the element now at i has to go. Working on this copy leaves
  // the caller's order unchanged.
  for (uint32_t i = 0; i < count; i++) p[order[i]] = i;
  SwapKind kind = chooseSwapKind(data, size);
  char *base = static_cast<char *>(data);
  for (uint32_t i = 0; i + 1 < count; i++) {
    // Each swap puts one element in its final place c, so a cycle ends after one swap fewer than
    // its length.
    while (p[i] != i) {
      uint32_t c = p[i];
      // A caller's swap replaces the byte swap entirely and receives a null arg.
      if (swap)
        swap(data, i, c, nullptr);
      else
        swapByKind(kind, base + uint64_t(i) * size, base + uint64_t(c) * size, size);
      p[i] = p[c];
      p[c] = c;
    }
  }
  freeMemory(p);
  return 0;
}

// Bytes compare as signed, so those above 127 come before the ASCII characters. The int
// subtraction cannot overflow.
int compareCharsAscending(const void *a, const void *b, void *) {
  return int(*static_cast<const signed char *>(a)) - int(*static_cast<const signed char *>(b));
}

int compareUnsignedAscending(const void *a, const void *b, void *) {
  return threeWay(*static_cast<const uint32_t *>(a), *static_cast<const uint32_t *>(b));
}

int compareUnsignedDescending(const void *a, const void *b, void *) {
  return threeWay(*static_cast<const uint32_t *>(b), *static_cast<const uint32_t *>(a));
}

int compareIntsBySubtraction(const void *a, const void *b, void *) {
  // A plain a - b overflows for operands of opposite sign far apart.
  return threeWay(*static_cast<const int32_t *>(a), *static_cast<const int32_t *>(b));
}

int compareFloatsAscending(const void *a, const void *b, void *) {
  return compareWithNaNLast(*static_cast<const float *>(a), *static_cast<const float *>(b));
}

int compareDoublesAscending(const void *a, const void *b, void *) {
  return compareWithNaNLast(*static_cast<const double *>(a), *static_cast<const double *>(b));
}

// NaN is handled before the operands are reversed; calling compareWithNaNLast with swapped
// arguments would put NaN first.
int compareDoublesDescending(const void *a, const void *b, void *) {
  double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  bool xNaN = std::isnan(x), yNaN = std::isnan(y);
  if (xNaN || yNaN) return int(xNaN) - int(yNaN);
  return threeWay(y, x);
}
