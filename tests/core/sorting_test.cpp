/*
 * Runs the in-place sort, its ready-made comparators, the index sort and the permutation step over
 * small arrays with known results. The sort has two engines, and its last argument chooses: 0, or
 * a threshold above the element count, selects the shell sort, otherwise the library sort runs.
 * Many tests therefore loop over 0 and 1 to hold both engines to the same result. Sorting indices
 * leaves the keys alone, and a permutation can then bring elements into the order that such an
 * index array describes.
 */
#include "core/sorting.h"

#include "core/memory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reaches the comparator through the untyped context pointer that sortItems hands on with each
// comparison.
struct CountingContext {
  int comparisons = 0;
};

int countingIntCompare(const void *a, const void *b, void *arg) {
  static_cast<CountingContext *>(arg)->comparisons++;
  return compareIntsBySubtraction(a, b, nullptr);
}

// Repeatable values from a fixed seed. The unsigned arithmetic wraps without undefined behaviour,
// and after the shift the number is below 2^24, so the cast stays non-negative and results lie in
// -500..499.
std::vector<int32_t> pseudoRandomInts(int n, uint32_t seed) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    v.push_back(int32_t(seed >> 8) % 1000 - 500);
  }
  return v;
}

TEST(SortingTest, ShellSortAndLibrarySortAgree) {
  std::vector<int32_t> expected = pseudoRandomInts(46, 17);
  // Both copies are taken before expected is sorted, so each engine starts from the same unsorted
  // values.
  std::vector<int32_t> shell = expected, library = expected;
  std::sort(expected.begin(), expected.end());
  sortItems(shell.data(), 46, sizeof(int32_t), compareIntsBySubtraction, nullptr, 0);
  sortItems(library.data(), 46, sizeof(int32_t), compareIntsBySubtraction, nullptr, 1);
  EXPECT_EQ(shell, expected);
  EXPECT_EQ(library, expected);
}

TEST(SortingTest, ShellSortGapsAndThreshold) {
  // On sorted input every gap makes exactly one pass without swaps, so the number of
  // comparisons is the sum over the gaps h of count - h.
  const struct {
    // The gaps are 1, 4, 13 and so on. For 10 elements, gaps 4 and 1 cost 6 + 9 comparisons; for
    // 40, gaps 13, 4 and 1 cost 27 + 36 + 39. The row with threshold 11 shows that 10 elements are
    // still too few for the library sort.
    uint32_t count, qsSwitch;
    int comparisons;
  } cases[] = {{10, 0, 6 + 9}, {10, 11, 6 + 9}, {2, 0, 1}, {40, 0, 27 + 36 + 39}, {1, 0, 0}};
  for (const auto &c : cases) {
    std::vector<int32_t> v(c.count);
    for (uint32_t i = 0; i < c.count; i++) v[i] = int32_t(i);
    CountingContext ctx;
    sortItems(v.data(), c.count, sizeof(int32_t), countingIntCompare, &ctx, c.qsSwitch);
    EXPECT_EQ(ctx.comparisons, c.comparisons) << c.count;
  }
}

// Made of bytes only, so it has no padding and its size is exactly N. N must be at least 2 for pad
// to have an element.
template <size_t N> struct Blob {
  unsigned char key;
  unsigned char pad[N - 1];
};

template <size_t N> int compareBlobs(const void *a, const void *b, void *) {
  // Both keys widen to int first, so the difference stays within -255..255 and cannot overflow.
  return int(static_cast<const Blob<N> *>(a)->key) - int(static_cast<const Blob<N> *>(b)->key);
}

template <size_t N> void checkBlobSort(uint32_t qsSwitch) {
  std::vector<Blob<N>> v(30);
  for (size_t i = 0; i < v.size(); i++) {
    // 7 and 30 share no factor, so the keys are 0 to 29, each once, in mixed order. After sorting,
    // the key at position i must be i.
    v[i].key = (unsigned char)((i * 7) % 30);
    std::memset(v[i].pad, v[i].key, N - 1);
  }
  sortItems(v.data(), 30, sizeof(Blob<N>), compareBlobs<N>, nullptr, qsSwitch);
  for (size_t i = 0; i < v.size(); i++) {
    ASSERT_EQ(v[i].key, i) << "size " << N;
    // pad[N - 2] is the last byte of the element; a swap that stopped short would leave it behind.
    ASSERT_EQ(v[i].pad[N - 2], i) << "size " << N;  // the whole element moved
  }
}

TEST(SortingTest, EveryElementSizeAndAlignment) {
  for (uint32_t qsSwitch : {0u, 1u}) {
    checkBlobSort<12>(qsSwitch);
    checkBlobSort<300>(qsSwitch);
    checkBlobSort<600>(qsSwitch);
    // 4- and 8-byte elements at an odd address take the block swap.
    alignas(8) unsigned char raw[1 + 8 * 20];
    for (size_t width : {size_t(4), size_t(8)}) {
      // raw is aligned to 8, so one byte further is an odd address for either width. The extra
      // byte in its size makes room for that shift.
      unsigned char *start = raw + 1;
      for (int i = 0; i < 20; i++) {
        uint64_t value = uint64_t(19 - i);
        // For width 4 this stores the first four bytes of the 64-bit value, which are its low half
        // on a little-endian machine; the check below reads back the same way.
        std::memcpy(start + i * width, &value, width);
      }
      CompareFunction cmp = width == 4 ? compareUnsignedAscending : nullptr;
      if (width == 8)
        cmp = [](const void *a, const void *b, void *) {
          // The elements are misaligned, so they are copied into locals instead of being read
          // through a typed pointer.
          uint64_t x, y;
          std::memcpy(&x, a, 8);
          std::memcpy(&y, b, 8);
          // Gives -1, 0 or 1. A 64-bit difference cut down to int could lose its sign.
          return (x > y) - (x < y);
        };
      if (width == 4)
        cmp = [](const void *a, const void *b, void *) {
          uint32_t x, y;
          std::memcpy(&x, a, 4);
          std::memcpy(&y, b, 4);
          return (x > y) - (x < y);
        };
      sortItems(start, 20, width, cmp, nullptr, qsSwitch);
      for (int i = 0; i < 20; i++) {
        uint64_t value = 0;
        std::memcpy(&value, start + i * width, width);
        ASSERT_EQ(value, uint64_t(i));
      }
    }
    signed char chars[] = {5, -3, 100, -128, 0};
    sortItems(chars, 5, 1, compareCharsAscending, nullptr, qsSwitch);
    EXPECT_EQ(std::vector<int>(chars, chars + 5), (std::vector<int>{-128, -3, 0, 5, 100}));
    double doubles[] = {2.5, -1.0, 7.0};
    sortItems(doubles, 3, sizeof(double), compareDoublesDescending, nullptr, qsSwitch);
    EXPECT_EQ(doubles[0], 7.0);
    EXPECT_EQ(doubles[2], -1.0);
    // 4000000000 does not fit a signed 32-bit int; compared as signed it would be negative and
    // land at the wrong end.
    uint32_t u[] = {3, 4000000000u, 1};
    sortItems(u, 3, sizeof(uint32_t), compareUnsignedDescending, nullptr, qsSwitch);
    EXPECT_EQ(std::vector<uint32_t>(u, u + 3), (std::vector<uint32_t>{4000000000u, 3, 1}));
  }
}

TEST(SortingTest, ComparatorsDoNotOverflow) {
  int32_t lo = INT_MIN, hi = INT_MAX;
  // INT_MAX - INT_MIN does not fit in an int, so a plain 32-bit difference would give the wrong
  // sign for this pair.
  EXPECT_LT(compareIntsBySubtraction(&lo, &hi, nullptr), 0);
  EXPECT_GT(compareIntsBySubtraction(&hi, &lo, nullptr), 0);
  EXPECT_EQ(compareIntsBySubtraction(&lo, &lo, nullptr), 0);
  std::vector<int32_t> v = {INT_MAX, -1, INT_MIN, 0, INT_MAX - 1, INT_MIN + 1};
  sortItems(v.data(), uint32_t(v.size()), sizeof(int32_t), compareIntsBySubtraction, nullptr, 0);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  uint32_t big = 4000000000u, small = 1;
  EXPECT_GT(compareUnsignedAscending(&big, &small, nullptr), 0);
  EXPECT_LT(compareUnsignedDescending(&big, &small, nullptr), 0);
}

TEST(SortingTest, NaNSortsLastInATotalOrder) {
  const double nan = std::nan("");
  for (uint32_t qsSwitch : {0u, 1u}) {
    double up[] = {3.0, nan, -1.0, nan, 2.0, -INFINITY};
    sortItems(up, 6, sizeof(double), compareDoublesAscending, nullptr, qsSwitch);
    EXPECT_EQ(up[0], -INFINITY);
    EXPECT_EQ(up[1], -1.0);
    EXPECT_EQ(up[3], 3.0);
    EXPECT_TRUE(std::isnan(up[4]) && std::isnan(up[5]));
    // Descending is not simply ascending reversed: NaN goes last in both directions.
    double down[] = {nan, 3.0, -1.0, nan, 2.0};
    sortItems(down, 5, sizeof(double), compareDoublesDescending, nullptr, qsSwitch);
    EXPECT_EQ(down[0], 3.0);
    EXPECT_EQ(down[2], -1.0);
    EXPECT_TRUE(std::isnan(down[3]) && std::isnan(down[4]));
    float f[] = {1.5f, std::nanf(""), -2.0f, INFINITY, 0.0f};
    sortItems(f, 5, sizeof(float), compareFloatsAscending, nullptr, qsSwitch);
    EXPECT_EQ(f[0], -2.0f);
    EXPECT_EQ(f[3], INFINITY);
    EXPECT_TRUE(std::isnan(f[4]));
  }
  double a = nan, b = 1.0;
  EXPECT_GT(compareDoublesAscending(&a, &b, nullptr), 0);
  EXPECT_LT(compareDoublesAscending(&b, &a, nullptr), 0);
  // NaN equals itself here, although == says otherwise. Without that, two NaNs would have no
  // consistent order and a sort could misbehave.
  EXPECT_EQ(compareDoublesAscending(&a, &a, nullptr), 0);
  float inf = INFINITY;
  // Subtracting equal infinities gives NaN, so equality has to be found without relying on the
  // difference.
  EXPECT_EQ(compareFloatsAscending(&inf, &inf, nullptr), 0);
}

TEST(SortingTest, SortIndicesKeepsEqualKeysInIndexOrder) {
  const int32_t keys[] = {5, 3, 5, 1};
  for (uint32_t qsSwitch : {0u, 1u}) {
    uint32_t given[4];
    // With an array supplied, the result is that same pointer; with null, a new array is made,
    // which the caller releases with freeMemory.
    EXPECT_EQ(sortIndices(keys, 4, sizeof(int32_t), compareIntsBySubtraction, qsSwitch, given, nullptr), given);
    EXPECT_EQ(std::vector<uint32_t>(given, given + 4), (std::vector<uint32_t>{3, 1, 0, 2}));
    uint32_t *made = sortIndices(keys, 4, sizeof(int32_t), compareIntsBySubtraction, qsSwitch, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(made, made + 4), (std::vector<uint32_t>{3, 1, 0, 2}));
    freeMemory(made);
  }
  EXPECT_EQ(sortIndices(nullptr, 4, 4, compareIntsBySubtraction, 0, nullptr, nullptr), nullptr);
  // Many equal keys: index order holds for the library sort as well.
  std::vector<int32_t> many(200);
  // Three distinct keys over 200 elements give long runs of ties. Library sorts need not be
  // stable, so ties have to be settled by comparing the indices.
  for (int i = 0; i < 200; i++) many[i] = i % 3;
  std::vector<uint32_t> order(200);
  sortIndices(many.data(), 200, sizeof(int32_t), compareIntsBySubtraction, 1, order.data(), nullptr);
  for (int i = 1; i < 200; i++) {
    bool inOrder = many[order[i - 1]] < many[order[i]] ||
                   (many[order[i - 1]] == many[order[i]] && order[i - 1] < order[i]);
    ASSERT_TRUE(inOrder) << i;
  }
}

// Swap callback for elements that must not be moved as raw bytes: a std::string may hold a pointer
// into itself.
void swapStrings(void *data, uint32_t i, uint32_t j, void *) {
  auto *s = static_cast<std::string *>(data);
  std::swap(s[i], s[j]);
}

TEST(SortingTest, PermuteInPlace) {
  char letters[] = {'a', 'b', 'c'};
  // order[i] names the element that moves to position i: position 0 receives element 2, so "abc"
  // becomes "cab". The array is const and serves the string case again.
  const uint32_t order[] = {2, 0, 1};
  EXPECT_EQ(permuteInPlace(letters, 3, 1, order, nullptr), 0);
  EXPECT_EQ(std::string(letters, 3), "cab");

  std::string words[] = {"a", "b", "c"};
  EXPECT_EQ(permuteInPlace(words, 3, sizeof(std::string), order, swapStrings), 0);
  EXPECT_EQ(words[0] + words[1] + words[2], "cab");

  // One element needs no move. order[0] is 2, which names nothing in a one-element array, yet the
  // call succeeds.
  EXPECT_EQ(permuteInPlace(letters, 1, 1, order, nullptr), 0);

  // Large elements and a longer permutation: element order[i] lands at i.
  std::vector<Blob<300>> blobs(25);
  std::vector<uint32_t> perm(25);
  for (uint32_t i = 0; i < 25; i++) {
    blobs[i].key = (unsigned char)i;
    std::memset(blobs[i].pad, int(i), sizeof blobs[i].pad);
    // 7 and 25 share no factor, so this is a true permutation, starting 3, 10, 17.
    perm[i] = (i * 7 + 3) % 25;
  }
  ASSERT_EQ(permuteInPlace(blobs.data(), 25, sizeof(Blob<300>), perm.data(), nullptr), 0);
  for (uint32_t i = 0; i < 25; i++) {
    // Each key began as its own index, so it now tells where the element came from.
    EXPECT_EQ(blobs[i].key, perm[i]);
    EXPECT_EQ(blobs[i].pad[298], perm[i]);
  }
}

} // namespace
