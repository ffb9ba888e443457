// The vector pruning row functions on AVX2: four doubles or eight floats per register where
// the state count fills whole 256-bit registers, else the 128-bit forms in VEX encoding.
#include <immintrin.h>

#include <cstddef>
#include <limits>

#include "likelihood/kernels/pruning_rows_columns.h"
#include "likelihood/kernels/pruning_rows_simd.h"
#include "likelihood/kernels/pruning_rows_simd_impl.h"
#include "likelihood/kernels/pruning_rows_sse_traits.h"

namespace {

// Four-double register operations that the row templates take as a parameter. The member names
// match what those templates call, so renaming or dropping one breaks their instantiation.
struct Avx2Double {
  using Real = double;
  using V = __m256d;
  static constexpr uint32_t W = 4;
  static inline V zero() { return _mm256_setzero_pd(); }
  static inline V set1(double x) { return _mm256_set1_pd(x); }
  // The unaligned forms of load and store put no 32-byte alignment demand on the callers' arrays.
  static inline V load(const double *p) { return _mm256_loadu_pd(p); }
  static inline void store(double *p, V v) { _mm256_storeu_pd(p, v); }
  static inline V add(V a, V b) { return _mm256_add_pd(a, b); }
  static inline V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  // When a lane of either operand is NaN the instruction returns b's lane, so swapping the
  // operands changes how a running minimum treats a NaN.
  static inline V min(V a, V b) { return _mm256_min_pd(a, b); }
  // The upper half is added onto the lower and the 128-bit form finishes the sum: lanes 1, 2, 3, 4
  // fold to 4, 6 and then give 10. This pairing fixes the rounding, so another order of additions
  // can change the last bits.
  static inline double hsum(V a) {
    return pruning_simd::Sse2Double::hsum(_mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1)));
  }
  // Folds like hsum with minima: lanes 4, 9, 2, 7 become 2, 7 and then 2.
  static inline double hmin(V a) {
    return pruning_simd::Sse2Double::hmin(_mm_min_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1)));
  }
};

// The single-precision counterpart of Avx2Double, with eight lanes. A four-state row fills just
// half of it, which is why that case has its own form in TwoRowsFloat4.
struct Avx2Float {
  using Real = float;
  using V = __m256;
  static constexpr uint32_t W = 8;
  static inline V zero() { return _mm256_setzero_ps(); }
  static inline V set1(float x) { return _mm256_set1_ps(x); }
  static inline V load(const float *p) { return _mm256_loadu_ps(p); }
  static inline void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static inline V add(V a, V b) { return _mm256_add_ps(a, b); }
  static inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static inline V min(V a, V b) { return _mm256_min_ps(a, b); }
  // One fold leaves four partial sums, lane i holding a[i] + a[i + 4], for the 128-bit form to add
  // up.
  static inline float hsum(V a) {
    return pruning_simd::Sse2Float::hsum(_mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
  static inline float hmin(V a) {
    return pruning_simd::Sse2Float::hmin(_mm_min_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
};

// Wide registers when the state count fills them, else the narrow ones. Twenty states take
// five 256-bit registers in double precision and five 128-bit ones in single precision.
template <class Wide, class Narrow>
struct WideOrNarrow {
  using Real = typename Wide::Real;
  using Big = pruning_simd::Rows<Wide, 0>;
  using Small = pruning_simd::AnyRows<Narrow>;
  // Tests for a zero remainder, so no partly filled wide register arises. In double precision 8
  // states go wide, while 6 leave a remainder of 2 and go narrow; in single precision 12 leave 4
  // and go narrow.
  static bool wide(uint32_t n) { return n % Wide::W == 0; }
  static Real pairInternalInternal(uint32_t n, size_t rows, const Real *pa, const Real *va,
                                   const Real *pb, const Real *vb, Real *out) {
    // 20 % 4 is 0 for doubles, so twenty states get a form with the count fixed at compile time.
    // For floats 20 % 8 is 4: the branch is discarded, the twenty-state wide form is never
    // instantiated, and the call falls through to the narrow side.
    if constexpr (20 % Wide::W == 0)
      if (n == 20) return pruning_simd::Rows<Wide, 20>::pairInternalInternal(n, rows, pa, va, pb, vb, out);
    return wide(n) ? Big::pairInternalInternal(n, rows, pa, va, pb, vb, out)
                   : Small::pairInternalInternal(n, rows, pa, va, pb, vb, out);
  }
  static Real pairTipInternal(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                              const Real *pb, const Real *vb, Real *out) {
    if constexpr (20 % Wide::W == 0)
      if (n == 20) return pruning_simd::Rows<Wide, 20>::pairTipInternal(n, rows, tipA, codesA, pb, vb, out);
    return wide(n) ? Big::pairTipInternal(n, rows, tipA, codesA, pb, vb, out)
                   : Small::pairTipInternal(n, rows, tipA, codesA, pb, vb, out);
  }
  // Both factors are looked up by tip code, so there is no matrix product here and no separate
  // twenty-state form; the choice is between wide and narrow alone.
  static Real pairTipTip(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                         const Real *tipB, const uint8_t *codesB, Real *out) {
    return wide(n) ? Big::pairTipTip(n, rows, tipA, codesA, tipB, codesB, out)
                   : Small::R0::pairTipTip(n, rows, tipA, codesA, tipB, codesB, out);
  }
  static Real multiplyInternal(uint32_t n, size_t rows, const Real *p, const Real *v, Real *out) {
    if constexpr (20 % Wide::W == 0)
      if (n == 20) return pruning_simd::Rows<Wide, 20>::multiplyInternal(n, rows, p, v, out);
    return wide(n) ? Big::multiplyInternal(n, rows, p, v, out) : Small::multiplyInternal(n, rows, p, v, out);
  }
  static Real multiplyTip(uint32_t n, size_t rows, const Real *tip, const uint8_t *codes, Real *out) {
    return wide(n) ? Big::multiplyTip(n, rows, tip, codes, out) : Small::R0::multiplyTip(n, rows, tip, codes, out);
  }
  static void edgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                       const Real *t1, const Real *t2, const Real *down, const Real *up,
                       size_t rowStride, int mode, double sums[3]) {
    // The same compile-time choice as in the pair functions; the return keeps a twenty-state call
    // from running the general form as well and overwriting its sums.
    if constexpr (20 % Wide::W == 0)
      if (n == 20)
        return pruning_simd::Rows<Wide, 20>::edgeSums(n, categories, matrixStride, t, t1, t2, down, up,
                                                      rowStride, mode, sums);
    if (wide(n))
      Big::edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
    else
      Small::edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
  }
  static void rootEdgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                           const Real *t1, const Real *t2, uint32_t code, const Real *v,
                           size_t rowStride, int mode, double sums[3]) {
    if (wide(n))
      Big::rootEdgeSums(n, categories, matrixStride, t, t1, t2, code, v, rowStride, mode, sums);
    else
      Small::R0::rootEdgeSums(n, categories, matrixStride, t, t1, t2, code, v, rowStride, mode, sums);
  }
  // The initialiser is positional and must follow the field order of PruningRowKernels. Several
  // members are pointers of different types, but a swap of two with the same signature would
  // compile.
  static constexpr PruningRowKernels<Real> table() {
    // The width is the narrow register's, not the wide one's, because counts that fill only narrow
    // registers are accepted too. The true says that internal-neighbour and edge matrices arrive
    // transposed.
    return {pairInternalInternal, pairTipInternal, pairTipTip, multiplyInternal, multiplyTip,
            edgeSums, rootEdgeSums, true, Narrow::W};
  }
};

// Four states in single precision fill half a 256-bit register: two rows go side by side,
// each half doing what the 128-bit form does for one row, in the same order of operations
// (so the values are the same to the bit). An odd last row takes the 128-bit form.
struct TwoRowsFloat4 {
  using Narrow = pruning_simd::Rows<pruning_simd::Sse2Float, 4>;

  // The four columns of a transposed 4 x 4 matrix, each in both halves.
  struct Registers {
    using Real = float;
    using V = __m256;
    static inline V zero() { return _mm256_setzero_ps(); }
    static inline V add(V a, V b) { return _mm256_add_ps(a, b); }
    static inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    // Reads four floats and repeats them in both halves, so one matrix column serves two rows at
    // once. The broadcast has no alignment requirement, despite the cast to a 128-bit pointer.
    static inline V column(const float *p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(p)); }
    template <int I>
    static inline V spread(V v) { return _mm256_permute_ps(v, I); }
  };
  using Columns = pruning_columns::Columns<Registers>;
  // Row codes[0] goes to the low half and codes[1] to the high half, so two codes must remain. A
  // code counts rows of four floats: code 3 starts at tip + 12. Equal codes simply load the same
  // row twice.
  static inline __m256 twoTipRows(const float *tip, const uint8_t *codes) {
    __m128 lo = _mm_loadu_ps(tip + static_cast<size_t>(codes[0]) * 4);
    __m128 hi = _mm_loadu_ps(tip + static_cast<size_t>(codes[1]) * 4);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
  }
  // Joins the minimum of the paired rows with that of the odd row. Callers pass the largest float
  // as tail when there is no odd row, which cannot beat a smaller value.
  static inline float lowestOf(__m256 lowest, float tail) {
    float low = Avx2Float::hmin(lowest);
    return tail < low ? tail : low;
  }

  // Each step takes two rows, eight floats from va and vb, and multiplies the two matrix-vector
  // products lane by lane. With 5 rows the loop covers rows 0 to 3 and the 128-bit form takes row
  // 4.
  static float pairInternalInternal(uint32_t n, size_t rows, const float *pa, const float *va, const float *pb,
                                    const float *vb, float *out) {
    // The matrices are the same for every row, so their columns are set up once before the loop.
    // They must be transposed, with column j at offset j * 4.
    const Columns a(pa), b(pb);
    // Starting from the largest float means that zero rows return that value, having written
    // nothing.
    __m256 lowest = _mm256_set1_ps(std::numeric_limits<float>::max());
    size_t r = 0;
    for (; r + 2 <= rows; r += 2, va += 8, vb += 8, out += 8) {
      __m256 x = _mm256_mul_ps(a.apply(_mm256_loadu_ps(va)), b.apply(_mm256_loadu_ps(vb)));
      _mm256_storeu_ps(out, x);
      // The running minimum stays first: on a NaN lane the instruction returns its second operand,
      // so a NaN in x enters the minimum and the next pair's value replaces it.
      lowest = _mm256_min_ps(lowest, x);
    }
    // The vector pointers have already moved past the paired rows, so they point at the odd row
    // without an offset.
    float tail = r < rows ? Narrow::pairInternalInternal(n, 1, pa, va, pb, vb, out) : std::numeric_limits<float>::max();
    return lowestOf(lowest, tail);
  }

  static float pairTipInternal(uint32_t n, size_t rows, const float *tipA, const uint8_t *codesA, const float *pb,
                               const float *vb, float *out) {
    const Columns b(pb);
    __m256 lowest = _mm256_set1_ps(std::numeric_limits<float>::max());
    size_t r = 0;
    for (; r + 2 <= rows; r += 2, vb += 8, out += 8) {
      __m256 x = _mm256_mul_ps(twoTipRows(tipA, codesA + r), b.apply(_mm256_loadu_ps(vb)));
      _mm256_storeu_ps(out, x);
      lowest = _mm256_min_ps(lowest, x);
    }
    // codesA is not advanced by the loop, unlike vb and out, so it needs the offset r. Dropping it
    // would read the first row's code for the last row.
    float tail = r < rows ? Narrow::pairTipInternal(n, 1, tipA, codesA + r, pb, vb, out)
                          : std::numeric_limits<float>::max();
    return lowestOf(lowest, tail);
  }

  static float pairTipTip(uint32_t n, size_t rows, const float *tipA, const uint8_t *codesA, const float *tipB,
                          const uint8_t *codesB, float *out) {
    __m256 lowest = _mm256_set1_ps(std::numeric_limits<float>::max());
    size_t r = 0;
    for (; r + 2 <= rows; r += 2, out += 8) {
      __m256 x = _mm256_mul_ps(twoTipRows(tipA, codesA + r), twoTipRows(tipB, codesB + r));
      _mm256_storeu_ps(out, x);
      lowest = _mm256_min_ps(lowest, x);
    }
    float tail = r < rows ? Narrow::pairTipTip(n, 1, tipA, codesA + r, tipB, codesB + r, out)
                          : std::numeric_limits<float>::max();
    return lowestOf(lowest, tail);
  }

  // Updates out in place: the old values are loaded and multiplied before the store, so calling it
  // twice applies the neighbour twice.
  static float multiplyInternal(uint32_t n, size_t rows, const float *p, const float *v, float *out) {
    const Columns a(p);
    __m256 lowest = _mm256_set1_ps(std::numeric_limits<float>::max());
    size_t r = 0;
    for (; r + 2 <= rows; r += 2, v += 8, out += 8) {
      __m256 x = _mm256_mul_ps(_mm256_loadu_ps(out), a.apply(_mm256_loadu_ps(v)));
      _mm256_storeu_ps(out, x);
      lowest = _mm256_min_ps(lowest, x);
    }
    float tail = r < rows ? Narrow::multiplyInternal(n, 1, p, v, out) : std::numeric_limits<float>::max();
    return lowestOf(lowest, tail);
  }

  // Like multiplyInternal, but the factor is a looked-up tip row, so no matrix columns are
  // prepared.
  static float multiplyTip(uint32_t n, size_t rows, const float *tip, const uint8_t *codes, float *out) {
    __m256 lowest = _mm256_set1_ps(std::numeric_limits<float>::max());
    size_t r = 0;
    for (; r + 2 <= rows; r += 2, out += 8) {
      __m256 x = _mm256_mul_ps(_mm256_loadu_ps(out), twoTipRows(tip, codes + r));
      _mm256_storeu_ps(out, x);
      lowest = _mm256_min_ps(lowest, x);
    }
    float tail = r < rows ? Narrow::multiplyTip(n, 1, tip, codes + r, out) : std::numeric_limits<float>::max();
    return lowestOf(lowest, tail);
  }

  // Two categories side by side: category c in the low half, c + 1 in the high half.
  static inline __m256 twoCategories(const float *p, size_t stride) {
    // Both blocks are read in full, so category c + 1 must exist; sumTerms ensures this by pairing
    // only while c + 2 <= categories.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + stride), 1);
  }
  // Each half's horizontal sum, as the 128-bit form takes it.
  static inline void halfSums(__m256 x, float *low, float *high) {
    *low = pruning_simd::Sse2Float::hsum(_mm256_castps256_ps128(x));
    *high = pruning_simd::Sse2Float::hsum(_mm256_extractf128_ps(x, 1));
  }
  // sum_i u_i sum_j T(i, j) d_j (T transposed) of categories c and c + 1.
  static inline void bilinearPair(const float *tt, size_t matrixStride, const float *d, const float *u,
                                  size_t rowStride, float *low, float *high) {
    // Each half holds one category's d vector, and the in-lane permutes below never mix the
    // halves.
    const __m256 v = twoCategories(d, rowStride);
    __m256 acc = _mm256_setzero_ps();
    // The constants 0x00, 0x55, 0xAA and 0xFF repeat element 0, 1, 2 or 3 within each half. As tt
    // + 4 * j holds T(i, j) for the four i, lane i of acc ends as the sum over j of T(i, j) d_j.
    acc = _mm256_add_ps(acc, _mm256_mul_ps(twoCategories(tt, matrixStride), _mm256_permute_ps(v, 0x00)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(twoCategories(tt + 4, matrixStride), _mm256_permute_ps(v, 0x55)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(twoCategories(tt + 8, matrixStride), _mm256_permute_ps(v, 0xAA)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(twoCategories(tt + 12, matrixStride), _mm256_permute_ps(v, 0xFF)));
    // Weights each lane by u_i. The addition to zero alters no value except a negative zero, which
    // becomes positive.
    const __m256 total = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(acc, twoCategories(u, rowStride)));
    halfSums(total, low, high);
  }
  static inline void dotPair(const float *row, size_t matrixStride, const float *v, size_t rowStride, float *low,
                             float *high) {
    // One row against one vector per category, multiplied lane by lane; halfSums then keeps the
    // two categories' results apart.
    const __m256 x =
        _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(twoCategories(row, matrixStride), twoCategories(v, rowStride)));
    halfSums(x, low, high);
  }

  // The category terms of the records asked for, then the sums in category order, as the
  // 128-bit form adds them.
  template <class Pair, class One>
  static inline void sumTerms(uint32_t categories, int mode, double sums[3], Pair pair, One one) {
    // The second derivative counts only together with the first: mode 7 gives three records and
    // mode 3 two, while kEdgeSecond without kEdgeFirst gives one, the likelihood alone.
    const bool first = (mode & kEdgeFirst) != 0, second = first && (mode & kEdgeSecond) != 0;
    const int records = second ? 3 : first ? 2 : 1;
    // Records not asked for keep this zero, and it is written to sums, so all three entries are
    // overwritten whatever the mode.
    double total[3] = {0, 0, 0};
    uint32_t c = 0;
    for (; c + 2 <= categories; c += 2)
      for (int r = 0; r < records; r++) {
        // The float terms are widened one at a time, low before high. Adding low + high first
        // would round in single precision and in another order, and the result could differ from
        // the 128-bit form's.
        float low, high;
        pair(c, r, &low, &high);
        total[r] += static_cast<double>(low);
        total[r] += static_cast<double>(high);
      }
    // An odd category count leaves one over: with 5, the pairs are (0, 1) and (2, 3), and category
    // 4 goes through the 128-bit form last, keeping the order.
    if (c < categories)
      for (int r = 0; r < records; r++) total[r] += static_cast<double>(one(c, r));
    sums[0] = total[0];
    sums[1] = total[1];
    sums[2] = total[2];
  }

  static void edgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const float *t, const float *t1,
                       const float *t2, const float *down, const float *up, size_t rowStride, int mode,
                       double sums[3]) {
    // Indexed by the record number r of sumTerms, so t1 and t2 are not read unless mode asks for
    // them.
    const float *records[3] = {t, t1, t2};
    sumTerms(
        categories, mode, sums,
        [&](uint32_t c, int r, float *low, float *high) {
          bilinearPair(records[r] + c * matrixStride, matrixStride, down + c * rowStride, up + c * rowStride,
                       rowStride, low, high);
        },
        [&](uint32_t c, int r) {
          return Narrow::bilinear(records[r] + c * matrixStride, down + c * rowStride, up + c * rowStride, n);
        });
  }

  // Needs one dot product per category instead of a bilinear form, because the tip code selects a
  // single row of the record.
  static void rootEdgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const float *t, const float *t1,
                           const float *t2, uint32_t code, const float *v, size_t rowStride, int mode,
                           double sums[3]) {
    const float *records[3] = {t, t1, t2};
    // Root-edge records are row-major by tip code even though this family's matrices are
    // transposed: code 2 starts 8 floats into each category's record.
    const size_t rowAt = static_cast<size_t>(code) * 4;
    sumTerms(
        categories, mode, sums,
        [&](uint32_t c, int r, float *low, float *high) {
          dotPair(records[r] + c * matrixStride + rowAt, matrixStride, v + c * rowStride, rowStride, low, high);
        },
        [&](uint32_t c, int r) { return Narrow::dot(records[r] + c * matrixStride + rowAt, v + c * rowStride, n); });
  }

  // Positional like the other table. The functions ignore the idea of a general count: strides of
  // four are built in, so n must be exactly 4, not merely a multiple of it.
  static constexpr PruningRowKernels<float> table() {
    return {pairInternalInternal, pairTipInternal, pairTipTip, multiplyInternal, multiplyTip,
            edgeSums, rootEdgeSums, true, 4};
  }
};

} // namespace

// Serves even state counts: multiples of four in 256-bit registers, the rest in 128-bit ones.
const PruningRowKernels<double> kVectorRowsDoubleAvx2 =
    WideOrNarrow<Avx2Double, pruning_simd::Sse2Double>::table();
const PruningRowKernels<float> kVectorRowsFloatAvx2 =
    WideOrNarrow<Avx2Float, pruning_simd::Sse2Float>::table();
// Four doubles fill a 256-bit register exactly, so the ordinary row template serves and no
// side-by-side form is needed.
const PruningRowKernels<double> kNucleotideRowsDoubleAvx2 = pruning_simd::Rows<Avx2Double, 4>::table();
// The AVX-512 record passes its last one to three rows and its edge sums to this one, so a change
// to the arithmetic here changes that record's results as well.
const PruningRowKernels<float> kNucleotideRowsFloatAvx2 = TwoRowsFloat4::table();
