// Branch-length fitting on plain arrays. The unit-weight fit uses the closed form on the tree:
// around each internal node the sums of path lengths to the tips of each neighbouring subtree
// follow from the distance sums alone, so no normal equations are formed. Weighted fits and
// the non-negative fit solve the normal equations.
#include "distance/branch_length_fit.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "core/linear_algebra.h"

namespace {

// Children of every node, in preorder.
struct ChildLists {
  std::vector<int32_t> first, next;
  explicit ChildLists(const FitLayout &layout)
      : first(layout.nodeCount(), -1), next(layout.nodeCount(), -1) {
    std::vector<int32_t> last(layout.nodeCount(), -1);
    for (uint32_t k = 1; k < layout.nodeCount(); k++) {
      const int32_t p = layout.parent[k];
      if (last[p] < 0) first[p] = static_cast<int32_t>(k);
      else next[last[p]] = static_cast<int32_t>(k);
      last[p] = static_cast<int32_t>(k);
    }
  }
  uint32_t count(uint32_t node) const {
    uint32_t c = 0;
    for (int32_t x = first[node]; x >= 0; x = next[x]) c++;
    return c;
  }
};

// The most entries of row prefix sums kept between fits: larger ones are not worth holding on to.
constexpr size_t kKeptPrefix = size_t(1) << 20;

// Row prefix sums of a tips x tips array: prefix[i (t + 1) + k] = the sum of row i over the
// columns before k.
// Written into prefix whole (its memory kept by the caller between fits, not cleared first).
void rowPrefixSums(const double *values, uint32_t t, std::vector<double> &prefix) {
  prefix.resize(size_t(t) * (t + 1));
  // Four rows side by side: each row's sums are made in the same order as alone, but the four
  // chains of additions overlap instead of waiting on one another.
  uint32_t i = 0;
  for (; i + 4 <= t; i += 4) {
    double *r0 = &prefix[size_t(i) * (t + 1)], *r1 = r0 + (t + 1), *r2 = r1 + (t + 1), *r3 = r2 + (t + 1);
    const double *v0 = values + size_t(i) * t, *v1 = v0 + t, *v2 = v1 + t, *v3 = v2 + t;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    r0[0] = r1[0] = r2[0] = r3[0] = 0.0;
    for (uint32_t j = 0; j < t; j++) {
      r0[j + 1] = s0 += v0[j];
      r1[j + 1] = s1 += v1[j];
      r2[j + 1] = s2 += v2[j];
      r3[j + 1] = s3 += v3[j];
    }
  }
  for (; i < t; i++) {
    double *row = &prefix[size_t(i) * (t + 1)];
    row[0] = 0.0;
    for (uint32_t j = 0; j < t; j++) row[j + 1] = row[j] + values[size_t(i) * t + j];
  }
}

// The sum over the tips i of [lo, hi) of row i's entries inside [inLo, inHi).
double sumInside(const std::vector<double> &prefix, uint32_t t, uint32_t lo, uint32_t hi, uint32_t inLo,
                 uint32_t inHi) {
  double sum = 0.0;
  for (uint32_t i = lo; i < hi; i++) {
    const double *row = &prefix[size_t(i) * (t + 1)];
    sum += row[inHi] - row[inLo];
  }
  return sum;
}

// The sum over the tips i of [lo, hi) of row i's entries outside [outLo, outHi).
double sumOutside(const std::vector<double> &prefix, uint32_t t, uint32_t lo, uint32_t hi, uint32_t outLo,
                  uint32_t outHi) {
  return sumInside(prefix, t, lo, hi, 0, t) - sumInside(prefix, t, lo, hi, outLo, outHi);
}

// Calls visit(i, j, lca) once for every pair of tips i < j below a common internal node (the
// pairs with tip 0 are left to the caller: their paths run through every ancestor).
template <class Visit> void forEachPairAtCommonAncestor(const FitLayout &layout, const ChildLists &children,
                                                        Visit visit) {
  for (uint32_t v = 1; v < layout.nodeCount(); v++) {
    if (layout.isTip[v]) continue;
    for (int32_t a = children.first[v]; a >= 0; a = children.next[a])
      for (int32_t b = children.next[a]; b >= 0; b = children.next[b])
        for (uint32_t i = layout.lo[a]; i < layout.hi[a]; i++)
          for (uint32_t j = layout.lo[b]; j < layout.hi[b]; j++) visit(i, j, v);
  }
}

std::vector<uint32_t> tipNodes(const FitLayout &layout) {
  std::vector<uint32_t> node(layout.tips, 0);
  for (uint32_t k = 0; k < layout.nodeCount(); k++)
    if (layout.isTip[k]) node[layout.lo[k]] = k;
  return node;
}

} // namespace

uint32_t olsBranchLengths(const FitLayout &layout, const double *distances, double *lengths, double *nodeSums) {
  const uint32_t n = layout.nodeCount(), t = layout.tips;
  if (n == 0) return 0;
  // Kept between fits (a search fits many trees of the same taxa).
  thread_local std::vector<double> prefix;
  rowPrefixSums(distances, t, prefix);
  nodeSums[0] = 0.0;
  for (uint32_t k = 1; k < n; k++) nodeSums[k] = sumOutside(prefix, t, layout.lo[k], layout.hi[k], layout.lo[k], layout.hi[k]);
  if (prefix.capacity() > kKeptPrefix) std::vector<double>().swap(prefix);
  const ChildLists children(layout);
  std::vector<double> below(n, 0.0);
  lengths[0] = 0.0;
  const double tips = t;
  uint32_t negative = 0;
  // Bottom-up over the internal nodes, the hanging tip last: its only neighbouring subtree is
  // its child (the part above it is empty).
  for (uint32_t k = n; k-- > 0;) {
    if (k != 0 && layout.isTip[k]) continue;
    double dsum = 1.0, ssum = 0.0, halfT = 0.0;
    bool half = false;
    auto addSubtree = [&](double size, double sum) {
      const double denominator = tips - 2.0 * size;
      if (denominator == 0.0) {
        half = true;
        halfT = sum / size;
      } else {
        dsum += size / denominator;
        ssum += sum / denominator;
      }
    };
    for (int32_t c = children.first[k]; c >= 0; c = children.next[c])
      addSubtree(layout.hi[c] - layout.lo[c], nodeSums[c]);
    if (k != 0) addSubtree(tips - (layout.hi[k] - layout.lo[k]), nodeSums[k]);
    const double total = half ? halfT : ssum / dsum;
    for (int32_t c = children.first[k]; c >= 0; c = children.next[c]) {
      const double size = layout.hi[c] - layout.lo[c];
      const double denominator = tips - 2.0 * size;
      // The summed path lengths from node k to the tips below c.
      const double toTips = denominator == 0.0 ? total * dsum - ssum : (nodeSums[c] - size * total) / denominator;
      lengths[c] = (toTips - below[c]) / size;
      if (lengths[c] < 0.0) negative++;
      below[k] += size * lengths[c] + below[c];
    }
  }
  return negative;
}

namespace {

// A terminal branch in the unrooted tree: a tip's, or the hanging tip's (the child of node 0).
bool isTerminalBranch(const FitLayout &layout, uint32_t k) { return layout.isTip[k] || layout.parent[k] == 0; }

// Ordinary least squares on the tree with the fixed internal branches contracted: their
// children hang from the nearest free ancestor. Fixed branches get length 0.
void olsContracted(const FitLayout &layout, const std::vector<uint8_t> &fixed, const double *distances,
                   std::vector<double> &lengths) {
  const uint32_t n = layout.nodeCount();
  FitLayout contracted;
  contracted.tips = layout.tips;
  std::vector<int32_t> newIndex(n, -1), keptAt(n, -1);  // keptAt: the free node standing for k
  std::vector<uint32_t> oldIndex;
  for (uint32_t k = 0; k < n; k++) {
    const int32_t p = layout.parent[k];
    if (k != 0 && fixed[k]) {
      keptAt[k] = keptAt[p];
      continue;
    }
    newIndex[k] = static_cast<int32_t>(contracted.parent.size());
    keptAt[k] = newIndex[k];
    contracted.parent.push_back(k == 0 ? -1 : keptAt[p]);
    contracted.lo.push_back(layout.lo[k]);
    contracted.hi.push_back(layout.hi[k]);
    contracted.isTip.push_back(layout.isTip[k]);
    oldIndex.push_back(k);
  }
  std::vector<double> solved(contracted.nodeCount()), sums(contracted.nodeCount());
  olsBranchLengths(contracted, distances, solved.data(), sums.data());
  lengths.assign(n, 0.0);
  for (uint32_t c = 1; c < contracted.nodeCount(); c++) lengths[oldIndex[c]] = solved[c];
}

} // namespace

int nonNegativeOlsOnTree(const FitLayout &layout, const double *distances, const double *nodeSums, double *lengths,
                         bool (*poll)()) {
  const uint32_t n = layout.nodeCount(), t = layout.tips;
  std::vector<uint8_t> fixed(n, 0);
  std::vector<double> x(lengths, lengths + n), trial, saved, paths, prefix;
  auto fixNegatives = [&](std::vector<double> &v) {
    bool any = false;
    for (uint32_t k = 1; k < n; k++)
      if (!fixed[k] && v[k] < 0.0) {
        if (isTerminalBranch(layout, k)) return -1;
        fixed[k] = 1;
        any = true;
      }
    return any ? 1 : 0;
  };
  for (int rc; (rc = fixNegatives(x)) != 0;) {
    if (rc < 0) return 1;
    olsContracted(layout, fixed, distances, x);
  }
  for (uint32_t round = 0; round < 4 * n + 10; round++) {
    // Multipliers of the fixed branches: the summed residuals (path - distance) of the pairs
    // each separates; a negative one means lengthening the branch lowers the sum of squares.
    tipPathLengths(layout, x.data(), paths);
    rowPrefixSums(paths.data(), t, prefix);
    uint32_t best = 0;
    double smallest = -1e-8;
    for (uint32_t k = 1; k < n; k++) {
      if (!fixed[k]) continue;
      const double gradient = sumOutside(prefix, t, layout.lo[k], layout.hi[k], layout.lo[k], layout.hi[k]) - nodeSums[k];
      if (gradient < smallest) {
        smallest = gradient;
        best = k;
      }
    }
    if (best == 0) break;
    fixed[best] = 0;
    saved = x;
    olsContracted(layout, fixed, distances, trial);
    if (!(trial[best] > 0.0)) {
      fixed[best] = 1;  // rounding: the released branch would not grow
      break;
    }
    for (;;) {
      double alpha = 1.0;
      uint32_t blocking = 0;
      for (uint32_t k = 1; k < n; k++)
        if (!fixed[k] && trial[k] < 0.0) {
          const double step = saved[k] / (saved[k] - trial[k]);
          if (step < alpha) {
            alpha = step;
            blocking = k;
          }
        }
      if (blocking == 0) break;
      for (uint32_t k = 1; k < n; k++)
        if (!fixed[k]) saved[k] += alpha * (trial[k] - saved[k]);
      saved[blocking] = 0.0;
      for (uint32_t k = 1; k < n; k++)
        if (!fixed[k] && (k == blocking || saved[k] <= 0.0)) {
          if (isTerminalBranch(layout, k)) return 1;
          fixed[k] = 1;
          saved[k] = 0.0;
        }
      olsContracted(layout, fixed, distances, trial);
    }
    x = trial;
    if (poll && poll()) return 2;
  }
  for (uint32_t k = 1; k < n; k++) lengths[k] = fixed[k] || x[k] < 0.0 ? 0.0 : x[k];
  return 0;
}

void buildNormalEquations(const FitLayout &layout, const double *distances, const double *weights,
                          std::vector<double> &matrix, std::vector<double> &rhs) {
  const uint32_t t = layout.tips, branches = layout.branchCount();
  // Kept between fits, as the ordinary fit's prefix sums are.
  thread_local std::vector<double> pw, pwd, weighted;
  if (weights) {
    weighted.resize(size_t(t) * t);
    for (size_t k = 0; k < weighted.size(); k++) weighted[k] = weights[k] * distances[k];
    rowPrefixSums(weights, t, pw);
    rowPrefixSums(weighted.data(), t, pwd);
  } else {
    rowPrefixSums(distances, t, pwd);  // unit weights times the distances are the distances
  }
  // Unit weights summed over a set of pairs count them, exactly: the pairs of tips below f
  // with those outside e, or of the tips below two disjoint nodes.
  auto pairs = [&](double count, uint32_t lo, uint32_t hi, uint32_t inLo, uint32_t inHi, bool inside) {
    if (weights) return inside ? sumInside(pw, t, lo, hi, inLo, inHi) : sumOutside(pw, t, lo, hi, inLo, inHi);
    return count;
  };
  // Every entry is written below: the matrix (kept by the caller between fits) is not cleared.
  matrix.resize(size_t(branches) * branches);
  rhs.assign(branches, 0.0);
  for (uint32_t e = 1; e <= branches; e++) {
    const uint32_t lo = layout.lo[e], hi = layout.hi[e];
    const double size = hi - lo;
    rhs[e - 1] = sumOutside(pwd, t, lo, hi, lo, hi);
    matrix[size_t(e - 1) * branches + (e - 1)] = pairs(size * (t - size), lo, hi, lo, hi, false);
    // Later nodes in preorder lie below e or after its subtree.
    for (uint32_t f = e + 1; f <= branches; f++) {
      const uint32_t flo = layout.lo[f], fhi = layout.hi[f];
      const double fsize = fhi - flo;
      double value;
      if (flo >= lo && fhi <= hi) {
        value = pairs(fsize * (t - size), flo, fhi, lo, hi, false);  // f below e: tips below f with tips outside e
      } else if (hi - lo <= fhi - flo) {
        value = pairs(size * fsize, lo, hi, flo, fhi, true);
      } else {
        value = pairs(size * fsize, flo, fhi, lo, hi, true);
      }
      matrix[size_t(e - 1) * branches + (f - 1)] = matrix[size_t(f - 1) * branches + (e - 1)] = value;
    }
  }
  if (pwd.capacity() > kKeptPrefix) {
    std::vector<double>().swap(pw);
    std::vector<double>().swap(pwd);
    std::vector<double>().swap(weighted);
  }
}

namespace {

// Columns of the Cholesky factor made together: the updates from the columns before a block
// are applied to its columns in one pass over those columns.
constexpr size_t kFactorBlock = 8;  // the kernels below hold eight columns

// The updates of the columns j0 .. j0 + kFactorBlock - 1 from the factor's columns 0 .. j0 - 1
// (column-major, column k at factor + k m): for every row i >= j0 and column b,
// work[b m + i] -= factor[k m + i] * across[k kFactorBlock + b], k ascending. Each entry takes
// its products one by one in the order of k, as a column made alone would; only the rows are
// taken several at a time, a vector of them (products and differences rounded as the scalar
// ones are: no fused multiply-add). Each kernel begins at row start and returns the first row
// left to the caller. One body for the instruction sets (SSE2, part of every x86-64 processor;
// AVX and AVX-512 where the processor has them, asked at run time): the vector type, its width
// and its load, store, broadcast, multiply and subtract.
#define VOKR_UPDATE_BLOCK(name, attributes, Vec, width, load, store, splat, mul, sub)                              \
  attributes size_t name(const double *factor, size_t m, size_t j0, size_t start, const double *across,          \
                         double *work) {                                                                         \
    size_t i = start;                                                                                            \
    for (; i + (width) <= m; i += (width)) {                                                                     \
      Vec a0 = load(work + i), a1 = load(work + m + i), a2 = load(work + 2 * m + i), a3 = load(work + 3 * m + i), \
          a4 = load(work + 4 * m + i), a5 = load(work + 5 * m + i), a6 = load(work + 6 * m + i),                 \
          a7 = load(work + 7 * m + i);                                                                           \
      const double *column = factor + i, *c = across;                                                            \
      for (size_t k = 0; k < j0; k++, column += m, c += kFactorBlock) {                                          \
        const Vec f = load(column);                                                                              \
        a0 = sub(a0, mul(f, splat(c[0])));                                                                       \
        a1 = sub(a1, mul(f, splat(c[1])));                                                                       \
        a2 = sub(a2, mul(f, splat(c[2])));                                                                       \
        a3 = sub(a3, mul(f, splat(c[3])));                                                                       \
        a4 = sub(a4, mul(f, splat(c[4])));                                                                       \
        a5 = sub(a5, mul(f, splat(c[5])));                                                                       \
        a6 = sub(a6, mul(f, splat(c[6])));                                                                       \
        a7 = sub(a7, mul(f, splat(c[7])));                                                                       \
      }                                                                                                          \
      store(work + i, a0);                                                                                       \
      store(work + m + i, a1);                                                                                   \
      store(work + 2 * m + i, a2);                                                                               \
      store(work + 3 * m + i, a3);                                                                               \
      store(work + 4 * m + i, a4);                                                                               \
      store(work + 5 * m + i, a5);                                                                               \
      store(work + 6 * m + i, a6);                                                                               \
      store(work + 7 * m + i, a7);                                                                               \
    }                                                                                                            \
    return i;                                                                                                    \
  }

VOKR_UPDATE_BLOCK(updateBlockSse2, , __m128d, 2, _mm_loadu_pd, _mm_storeu_pd, _mm_set1_pd, _mm_mul_pd, _mm_sub_pd)
VOKR_UPDATE_BLOCK(updateBlockAvx, __attribute__((target("avx"))), __m256d, 4, _mm256_loadu_pd, _mm256_storeu_pd,
                  _mm256_set1_pd, _mm256_mul_pd, _mm256_sub_pd)
// AVX-512 has fused multiply-adds: the contraction into them is turned off.
VOKR_UPDATE_BLOCK(updateBlockAvx512, __attribute__((target("avx512f"), optimize("fp-contract=off"))), __m512d, 8,
                  _mm512_loadu_pd, _mm512_storeu_pd, _mm512_set1_pd, _mm512_mul_pd, _mm512_sub_pd)
#undef VOKR_UPDATE_BLOCK

// out[i] = values[i] / divisor for count entries, two at a time (each quotient rounded as the
// scalar one is).
void divideRun(const double *values, double divisor, double *out, size_t count) {
  const __m128d d = _mm_set1_pd(divisor);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) _mm_storeu_pd(out + i, _mm_div_pd(_mm_loadu_pd(values + i), d));
  for (; i < count; i++) out[i] = values[i] / divisor;
}

void updateBlock(const double *factor, size_t m, size_t j0, const double *across, double *work) {
  static const bool avx512 = __builtin_cpu_supports("avx512f"), avx = __builtin_cpu_supports("avx");
  size_t i = avx512 ? updateBlockAvx512(factor, m, j0, j0, across, work) : j0;
  if (avx) i = updateBlockAvx(factor, m, j0, i, across, work);
  i = updateBlockSse2(factor, m, j0, i, across, work);
  for (; i < m; i++)
    for (size_t b = 0; b < kFactorBlock; b++) {
      double value = work[b * m + i];
      for (size_t k = 0; k < j0; k++) value -= factor[k * m + i] * across[k * kFactorBlock + b];
      work[b * m + i] = value;
    }
}

} // namespace

namespace {

// The least-norm solution among those of singular equations: the solution x with the held
// variables at 0, less its projection on the null space of the equations. Each held variable
// h gives one null vector: 1 at h, minus the kept variables' solution for h's column at the
// kept variables (h's column is a combination of theirs), 0 at the other held ones. solve(b,
// out) solves the kept variables' equations (by position; held positions come out 0).
template <class Solve>
void toLeastNorm(const std::vector<double> &matrix, size_t n, const std::vector<size_t> &vars,
                 const std::vector<uint8_t> &kept, Solve &&solve, std::vector<double> &x) {
  const size_t m = vars.size();
  std::vector<size_t> held;
  for (size_t j = 0; j < m; j++)
    if (!kept[j]) held.push_back(j);
  const size_t h = held.size();
  std::vector<double> nullSpace(h * m), column(m), solved(m);
  for (size_t c = 0; c < h; c++) {
    for (size_t i = 0; i < m; i++) column[i] = kept[i] ? matrix[vars[i] * n + vars[held[c]]] : 0.0;
    solve(column.data(), solved.data());
    double *v = &nullSpace[c * m];
    for (size_t i = 0; i < m; i++) v[i] = kept[i] ? -solved[i] : i == held[c] ? 1.0 : 0.0;
  }
  // The projection's coefficients y solve (N'N) y = N'x; N'N is at least the identity (each
  // null vector holds its own 1), so it is positive definite.
  std::vector<double> gram(h * h), nx(h), y(h), diag(h);
  std::vector<double *> rows(h);
  for (size_t a = 0; a < h; a++) {
    rows[a] = &gram[a * h];
    for (size_t b = a; b < h; b++) {
      double sum = 0.0;
      for (size_t i = 0; i < m; i++) sum += nullSpace[a * m + i] * nullSpace[b * m + i];
      gram[a * h + b] = sum;
    }
    double sum = 0.0;
    for (size_t i = 0; i < m; i++) sum += nullSpace[a * m + i] * x[vars[i]];
    nx[a] = sum;
  }
  choleskySolve(rows.data(), static_cast<uint32_t>(h), diag.data(), nx.data(), y.data());
  for (size_t c = 0; c < h; c++)
    for (size_t i = 0; i < m; i++) x[vars[i]] -= y[c] * nullSpace[c * m + i];
}

uint32_t choleskySolution(const std::vector<double> &matrix, const std::vector<double> &rhs, const uint8_t *free,
                          std::vector<double> &x, bool leastNorm) {
  const size_t n = rhs.size();
  x.assign(n, 0.0);
  std::vector<size_t> vars;
  for (size_t i = 0; i < n; i++)
    if (!free || free[i]) vars.push_back(i);
  const size_t m = vars.size();
  // Left-looking Cholesky, the factor stored by columns (column j at factor[j m], rows j
  // onwards; nothing above the diagonal is read). Entry (i, j) is the matrix entry less the
  // products of rows i and j over the columns before j, taken in column order, over the
  // column's root: the columns are made a block at a time, the block's columns first updated
  // together from the columns before it, then one by one from the block's own. The factor is
  // kept between solves (the non-negative fit solves many times), up to a size not worth
  // holding on to.
  constexpr size_t kKeptFactor = size_t(1) << 22;
  thread_local std::vector<double> factor;
  factor.resize(m * m);
  std::vector<double> work(kFactorBlock * m), across;
  std::vector<uint8_t> kept(m, 0);
  uint32_t held = 0;
  for (size_t j0 = 0; j0 < m; j0 += kFactorBlock) {
    const size_t block = std::min(kFactorBlock, m - j0);
    // The matrix is symmetric: each column read along its row.
    for (size_t b = 0; b < kFactorBlock; b++) {
      const double *row = b < block ? &matrix[vars[j0 + b] * n] : nullptr;
      for (size_t i = j0; i < m; i++) work[b * m + i] = row ? row[vars[i]] : 0.0;
    }
    across.assign(j0 * kFactorBlock, 0.0);
    for (size_t k = 0; k < j0; k++)
      for (size_t b = 0; b < block; b++) across[k * kFactorBlock + b] = factor[k * m + j0 + b];
    updateBlock(factor.data(), m, j0, across.data(), work.data());
    for (size_t b = 0; b < block; b++) {
      const size_t j = j0 + b;
      double *value = &work[b * m];
      for (size_t k = j0; k < j; k++) {
        const double *column = &factor[k * m];
        const double c = column[j];
        for (size_t i = j; i < m; i++) value[i] -= column[i] * c;
      }
      const double diagonal = matrix[vars[j] * n + vars[j]];
      const double pivot = value[j];
      double *column = &factor[j * m];
      if (!(pivot > 1e-12 * std::fabs(diagonal)) || !(diagonal > 0.0)) {
        held++;
        std::fill(column + j, column + m, 0.0);  // the variable takes no part
        continue;
      }
      kept[j] = 1;
      const double root = std::sqrt(pivot);
      column[j] = root;
      divideRun(value + j + 1, root, column + j + 1, m - j - 1);
    }
  }
  // Forward: y[i] is rhs less the products of row i with y over the columns before i, taken in
  // column order, over the root; made by columns (each y[k] taken from every later row's
  // running value as soon as it is known), which reads the factor along its columns.
  // Backward likewise, by rows. Both by position: b and out hold m values.
  std::vector<double> y(m), running(m);
  auto solve = [&](const double *b, double *out) {
    std::fill(y.begin(), y.end(), 0.0);
    std::copy(b, b + m, running.begin());
    for (size_t k = 0; k < m; k++) {
      const double *column = &factor[k * m];
      if (kept[k]) y[k] = running[k] / column[k];
      const double yk = y[k];
      for (size_t i = k + 1; i < m; i++) running[i] -= column[i] * yk;
    }
    for (size_t i = m; i-- > 0;) {
      out[i] = 0.0;
      if (!kept[i]) continue;
      double value = y[i];
      const double *column = &factor[i * m];
      for (size_t k = i + 1; k < m; k++) value -= column[k] * out[k];
      out[i] = value / column[i];
    }
  };
  std::vector<double> b(m), solved(m);
  for (size_t i = 0; i < m; i++) b[i] = rhs[vars[i]];
  solve(b.data(), solved.data());
  for (size_t i = 0; i < m; i++) x[vars[i]] = solved[i];
  if (leastNorm && held) toLeastNorm(matrix, n, vars, kept, solve, x);
  if (factor.capacity() > kKeptFactor) std::vector<double>().swap(factor);
  return held;
}

} // namespace

uint32_t solveNormalEquations(const std::vector<double> &matrix, const std::vector<double> &rhs, const uint8_t *free,
                              std::vector<double> &x) {
  return choleskySolution(matrix, rhs, free, x, true);
}

uint32_t solveNormalEquationsHeldAtZero(const std::vector<double> &matrix, const std::vector<double> &rhs,
                                        const uint8_t *free, std::vector<double> &x) {
  return choleskySolution(matrix, rhs, free, x, false);
}

int nonNegativeNormalEquations(const std::vector<double> &matrix, const std::vector<double> &rhs,
                               std::vector<double> &x, bool (*poll)()) {
  const size_t n = rhs.size();
  std::vector<uint8_t> free(n, 1);
  // Every negative variable fixed at 0 until the free ones are all non-negative: a feasible
  // start close to the answer.
  for (bool fixed = true; fixed;) {
    fixed = false;
    for (size_t i = 0; i < n; i++)
      if (free[i] && x[i] < 0.0) {
        free[i] = 0;
        fixed = true;
      }
    if (fixed) solveNormalEquations(matrix, rhs, free.data(), x);
  }
  for (size_t i = 0; i < n; i++)
    if (!free[i]) x[i] = 0.0;
  std::vector<double> saved, trial;
  // Each release either lowers the objective or is undone; the cap guards against cycling on
  // rounding.
  for (size_t round = 0; round < 4 * n + 10; round++) {
    size_t best = n;
    double smallest = -1e-8;
    for (size_t i = 0; i < n; i++) {
      if (free[i]) continue;
      double gradient = -rhs[i];
      for (size_t k = 0; k < n; k++) gradient += matrix[i * n + k] * x[k];
      if (gradient < smallest) {
        smallest = gradient;
        best = i;
      }
    }
    if (best == n) break;
    free[best] = 1;
    saved = x;
    solveNormalEquations(matrix, rhs, free.data(), trial);
    if (!(trial[best] > 0.0)) {
      free[best] = 0;  // rounding: the released variable would not grow
      break;
    }
    for (;;) {
      double alpha = 1.0;
      size_t blocking = n;
      for (size_t i = 0; i < n; i++)
        if (free[i] && trial[i] < 0.0) {
          const double step = saved[i] / (saved[i] - trial[i]);
          if (step < alpha) {
            alpha = step;
            blocking = i;
          }
        }
      if (blocking == n) break;
      for (size_t i = 0; i < n; i++)
        if (free[i]) saved[i] += alpha * (trial[i] - saved[i]);
      free[blocking] = 0;
      saved[blocking] = 0.0;
      for (size_t i = 0; i < n; i++)
        if (free[i] && saved[i] <= 0.0) {
          free[i] = 0;
          saved[i] = 0.0;
        }
      solveNormalEquations(matrix, rhs, free.data(), trial);
    }
    x = trial;
    if (poll && poll()) return 2;
  }
  for (size_t i = 0; i < n; i++)
    if (!free[i] || x[i] < 0.0) x[i] = 0.0;
  return 0;
}

void balancedPairWeights(const FitLayout &layout, std::vector<double> &weights) {
  const uint32_t t = layout.tips, n = layout.nodeCount();
  weights.assign(size_t(t) * t, 0.0);
  if (n == 0) return;
  const ChildLists children(layout);
  // Per node, the product of 1 / children over its internal ancestors.
  std::vector<double> above(n, 1.0);
  std::vector<double> share(n, 1.0);
  for (uint32_t k = 1; k < n; k++) {
    if (!layout.isTip[k]) share[k] = 1.0 / children.count(k);
    const int32_t p = layout.parent[k];
    above[k] = above[p] * (p == 0 ? 1.0 : share[p]);
  }
  const std::vector<uint32_t> node = tipNodes(layout);
  for (uint32_t j = 1; j < t; j++) weights[j] = weights[size_t(j) * t] = above[node[j]];
  forEachPairAtCommonAncestor(layout, children, [&](uint32_t i, uint32_t j, uint32_t v) {
    const double w = above[node[i]] * above[node[j]] / (above[v] * above[v] * share[v]);
    weights[size_t(i) * t + j] = weights[size_t(j) * t + i] = w;
  });
}

bool hangsByOneBranch(const FitLayout &layout) {
  return layout.nodeCount() >= 2 && layout.parent[1] == 0 && layout.hi[1] - layout.lo[1] + 1 == layout.tips;
}

void tipPathLengths(const FitLayout &layout, const double *lengths, std::vector<double> &paths) {
  const uint32_t t = layout.tips, n = layout.nodeCount();
  // Every entry is written below when the tree hangs from its tip by one branch: the array
  // (kept by the caller between fits) is cleared first only otherwise.
  if (!hangsByOneBranch(layout)) {
    paths.assign(size_t(t) * t, 0.0);
  } else {
    paths.resize(size_t(t) * t);
    for (uint32_t i = 0; i < t; i++) paths[size_t(i) * t + i] = 0.0;
  }
  if (n == 0) return;
  std::vector<double> depth(n, 0.0);
  for (uint32_t k = 1; k < n; k++) depth[k] = depth[layout.parent[k]] + lengths[k];
  const std::vector<uint32_t> node = tipNodes(layout);
  for (uint32_t j = 1; j < t; j++) paths[j] = paths[size_t(j) * t] = depth[node[j]];
  const ChildLists children(layout);
  forEachPairAtCommonAncestor(layout, children, [&](uint32_t i, uint32_t j, uint32_t v) {
    paths[size_t(i) * t + j] = paths[size_t(j) * t + i] = depth[node[i]] + depth[node[j]] - 2.0 * depth[v];
  });
}
