// SVD scores of one quartet: flattening normalisation, singular values through LAPACK (divide
// and conquer, or preconditioned Jacobi to settle near ties), the rank-r residual of each
// split, Lake's invariants, and the decision with its tie and rejection rules and weights.
#include "species/svd_quartet_scores.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/lapack_wrappers.h"

// A count table is reduced to its kept rows and columns and normalised into the work matrix,
// LAPACK replaces that matrix by its singular values, and the values beyond the expected rank give
// the split's score. decideQuartet does this for the three splits, repeats it with the Jacobi
// routine when the two best are nearly tied, and then sets rejection, weights and best split. All
// steps share one SvdWork, whose matrix is destroyed by the decomposition, so each score
// normalises its table afresh. Lower scores are better, and Lake's invariants can take the place
// of the decomposition.
bool normalizeFlattening(const SvdScoreSettings &settings, const double *table, bool columnMode, bool rowMode,
                         SvdWork *work, uint32_t *keptMin, uint32_t *keptMax) {
  uint32_t K2 = settings.K * settings.K;
  uint32_t rows[16], cols[16], nr = 0, nc = 0;
  for (uint32_t i = 0; i < K2; i++) {
    bool any = false;
    for (uint32_t j = 0; j < K2 && !any; j++) any = table[i * K2 + j] != 0.0;
    if (any) rows[nr++] = i;
  }
  for (uint32_t j = 0; j < K2; j++) {
    bool any = false;
    for (uint32_t i = 0; i < K2 && !any; i++) any = table[i * K2 + j] != 0.0;
    if (any) cols[nc++] = j;
  }
  double rowDivisor[16], colDivisor[16];
  std::fill(rowDivisor, rowDivisor + 16, 1.0);
  std::fill(colDivisor, colDivisor + 16, 1.0);
  if (columnMode) {
    // Compacts the list in place: kept never passes b, so no unread entry is overwritten.
    // colDivisor is indexed by the new position, as the division below expects.
    uint32_t kept = 0;
    for (uint32_t b = 0; b < nc; b++) {
      double sum = 0.0;
      for (uint32_t a = 0; a < nr; a++) sum += table[rows[a] * K2 + cols[b]];
      if (sum <= 2.0) continue;
      colDivisor[kept] = sum;
      cols[kept++] = cols[b];
    }
    nc = kept;
  } else if (rowMode) {
    uint32_t kept = 0;
    for (uint32_t a = 0; a < nr; a++) {
      double sum = 0.0;
      for (uint32_t b = 0; b < nc; b++) sum += table[rows[a] * K2 + cols[b]];
      if (sum <= 2.0) continue;
      rowDivisor[kept] = sum;
      rows[kept++] = rows[a];
    }
    nr = kept;
  } else {
    double total = 0.0;
    for (uint32_t a = 0; a < nr; a++)
      for (uint32_t b = 0; b < nc; b++) total += table[rows[a] * K2 + cols[b]];
    // One total for all entries, stored as the row divisor; the column divisors stay 1.
    for (uint32_t a = 0; a < nr; a++) rowDivisor[a] = total;
  }
  *keptMin = std::min(nr, nc);
  *keptMax = std::max(nr, nc);
  // A matrix with no more rows or columns than the expected rank cannot exceed it, so its distance
  // is 0. With rank 10, a 10 x 16 table is skipped and an 11 x 11 one is decomposed.
  if (!settings.showing && (settings.rank >= nr || settings.rank >= nc)) return false;
  // Column-major, keptMax rows: the transpose of the table when it has more kept columns.
  bool transpose = nc >= nr;
  // Transposing leaves the singular values unchanged and ensures at least as many rows as columns,
  // which the Jacobi routine requires.
  for (uint32_t a = 0; a < nr; a++)
    for (uint32_t b = 0; b < nc; b++) {
      double v = table[rows[a] * K2 + cols[b]] / (rowDivisor[a] * colDivisor[b]);
      if (transpose)
        work->matrix[a * K2 + b] = v;  // row b, column a of the transpose
      else
        work->matrix[b * K2 + a] = v;
    }
  return true;
}

// Only singular values are requested, so the vector arguments are dummies. The workspace lengths
// passed must stay within the arrays of SvdWork.
int computeSingularValues(SvdWork *work, uint32_t rows, uint32_t columns, uint32_t leading, bool jacobi) {
  int m = static_cast<int>(rows), n = static_cast<int>(columns), lda = static_cast<int>(leading);
  // Reached with nothing kept when the score table is shown; residual then returns 0 without
  // reading any value.
  if (n == 0) return 0;
  double dummy[1] = {0.0};
  if (!jacobi)
    return callDgesdd('N', m, n, work->matrix, lda, work->singularValues, dummy, 1, dummy, 1, work->lapackWork, 160,
                      work->integerWork);
  int info = callDgejsv('F', 'N', 'N', 'R', 'T', 'N', m, n, work->matrix, lda, work->singularValues, dummy, 1, dummy,
                        1, work->lapackWork, 320, work->integerWork);
  if (info == 0 && work->lapackWork[0] != work->lapackWork[1] && work->lapackWork[0] != 0.0) {
    // The values come scaled when they would have overflowed or underflowed.
    double scale = work->lapackWork[1] / work->lapackWork[0];
    for (int i = 0; i < n; i++) work->singularValues[i] *= scale;
  }
  return info;
}

namespace {

// The residual beyond rank r of m singular values.
double residual(const double *sv, uint32_t m, uint32_t r) {
  // Also keeps callers from reading past the computed values when they ask for a rank above the
  // kept dimension.
  if (r >= m) return 0.0;
  // A single leftover value is its own distance, so squaring and taking the root would only add
  // rounding.
  if (m - r == 1) return sv[r];
  double sum = 0.0;
  // Leftover values 0.04 and 0.03 give sqrt(0.0016 + 0.0009) = 0.05.
  for (uint32_t i = r; i < m; i++) sum += sv[i] * sv[i];
  return std::sqrt(sum);
}

const char *const kSplitNames[3] = {"12|34", "13|24", "14|23"};

// The score in one normalisation mode; -1 when the routine fails.
double scoreInMode(const SvdScoreSettings &settings, const double *table, int split, bool columnMode, bool rowMode,
                   bool jacobi, SvdWork *work, double *values, std::string *frobLine) {
  uint32_t K2 = settings.K * settings.K, keptMin = 0, keptMax = 0;
  // Entries beyond the kept dimension stay 0, also when no decomposition is run.
  if (values) std::fill(values, values + K2, 0.0);
  if (!normalizeFlattening(settings, table, columnMode, rowMode, work, &keptMin, &keptMax)) return 0.0;
  if (computeSingularValues(work, keptMax, keptMin, K2, jacobi) != 0) return -1.0;
  const double *sv = work->singularValues;
  if (values) std::copy(sv, sv + keptMin, values);
  if (frobLine) {
    char text[64];
    std::snprintf(text, sizeof text, "%s\t%u", kSplitNames[split], settings.charCount);
    *frobLine += text;
    // One distance for every rank from 1 to K2; from keptMin on they are 0.
    for (uint32_t i = 1; i <= K2; i++) {
      std::snprintf(text, sizeof text, "\t%.10f", residual(sv, keptMin, i));
      *frobLine += text;
    }
    *frobLine += '\n';
  }
  return residual(sv, keptMin, settings.rank);
}

} // namespace

double flatteningScore(const SvdScoreSettings &settings, const double *table, int split, bool jacobi, SvdWork *work,
                       double *values, std::string *frobLine) {
  // With plus2, values ends up with the row mode's singular values, while frobLine gains a line
  // from each mode.
  if (!settings.plus2) return scoreInMode(settings, table, split, false, false, jacobi, work, values, frobLine);
  double c = scoreInMode(settings, table, split, true, false, jacobi, work, values, frobLine);
  if (c < 0) return -1.0;
  double r = scoreInMode(settings, table, split, false, true, jacobi, work, values, frobLine);
  if (r < 0) return -1.0;
  return (c + r) / 2.0;
}

double lakeInvariantScore(const double *t) {
  auto e = [t](int row, int column) { return t[row * 16 + column]; };
  double s1 = e(0, 5) + e(0, 15) + e(5, 0) + e(5, 10) + e(10, 5) + e(10, 15) + e(15, 0) + e(15, 10);
  double s2 = e(2, 7) + e(2, 13) + e(7, 2) + e(7, 8) + e(8, 7) + e(8, 13) + e(13, 2) + e(13, 8);
  double s3 = e(2, 5) + e(2, 15) + e(7, 0) + e(7, 10) + e(8, 5) + e(8, 15) + e(13, 0) + e(13, 10);
  double s4 = e(0, 7) + e(0, 13) + e(5, 2) + e(5, 8) + e(10, 7) + e(10, 13) + e(15, 2) + e(15, 8);
  // Negated so that, as with distances, the smallest score wins: s1 + s2 = 30 and s3 + s4 = 12
  // give -18.
  const double score = -(s1 + s2 - s3 - s4);
  return score == 0.0 ? 0.0 : score;  // no negative zero in the score table
}

int decideQuartet(const SvdScoreSettings &settings, double *const tables[3], SvdWork *work, QuartetVerdict *verdict,
                  std::string *frobLines) {
  double *s = verdict->scores;
  auto scoreAll = [&](bool jacobi) {
    for (int k = 0; k < 3; k++) {
      s[k] = settings.lakeInvar ? lakeInvariantScore(tables[k])
                                : flatteningScore(settings, tables[k], k, jacobi, work,
                                                  settings.showing ? verdict->values[k] : nullptr, frobLines);
      // A negative distance signals failure, whereas a negative Lake score is an ordinary result.
      if (s[k] < 0 && !settings.lakeInvar) return false;
    }
    return true;
  };
  auto spread = [&](double *lo, double *mid, double *hi) {
    double v[3] = {s[0], s[1], s[2]};
    std::sort(v, v + 3);
    *lo = v[0];
    *mid = v[1];
    *hi = v[2];
  };
  verdict->rejected = false;
  if (!scoreAll(false)) return 1;
  double lo, mid, hi;
  spread(&lo, &mid, &hi);
  bool weighting = settings.weighting != QuartetWeighting::None;
  if (hi - lo < 1e-12) {
    verdict->rejected = true;
  } else if (!settings.lakeInvar && mid - lo < 1e-6) {
    // All three are scored again, so that the comparison uses values from one routine. Scores
    // 0.0100000, 0.0100004 and 0.03 come here, their lowest two being 4e-7 apart.
    if (!scoreAll(true)) return 1;
    spread(&lo, &mid, &hi);
    // With weights, two equally good splits can share the quartet, so only a three-way tie rejects
    // it; without weights a single best split is needed.
    verdict->rejected = weighting ? hi - lo < 1e-12 : mid - lo < 1e-12;
  }
  if (!verdict->rejected && settings.weighting == QuartetWeighting::Reciprocal) {
    int zeros = (s[0] == 0.0) + (s[1] == 0.0) + (s[2] == 0.0);
    if (zeros == 0) {
      // Scores 0.01, 0.02 and 0.02 give 100, 50 and 50, hence weights 0.5, 0.25 and 0.25.
      double sum = 1.0 / s[0] + 1.0 / s[1] + 1.0 / s[2];
      for (int k = 0; k < 3; k++) verdict->weights[k] = (1.0 / s[k]) / sum;
    } else if (zeros == 1) {
      // The reciprocal of 0 would be infinite, so the one perfect split takes the whole weight.
      for (int k = 0; k < 3; k++) verdict->weights[k] = s[k] == 0.0 ? 1.0 : 0.0;
    } else {
      verdict->rejected = true;
    }
  } else if (!verdict->rejected && settings.weighting == QuartetWeighting::Exponential) {
    // Shifted by the smallest score: the same ratios, without all three underflowing to 0.
    double e[3], sum = 0.0;
    // The best split contributes exp(0) = 1, so the sum cannot be 0. With lambda 1000, scores 0,
    // 0.001 and 0.002 above the best give weights of about 0.665, 0.245 and 0.090.
    for (int k = 0; k < 3; k++) sum += e[k] = std::exp(-settings.lambda * (s[k] - lo));
    for (int k = 0; k < 3; k++) verdict->weights[k] = e[k] / sum;
  }
  // Strict comparisons leave a tie with the higher split number. best is set for rejected quartets
  // too, so check rejected first.
  int best = 2;
  if (s[1] < s[best]) best = 1;
  if (s[0] < s[best]) best = 0;
  verdict->best = best;
  return 0;
}
