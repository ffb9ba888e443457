// The SVD scores of one quartet: each of its three splits is scored by how far the normalised
// flattening of the four-taxon pattern counts lies from a matrix of the expected rank, and the
// three scores decide the quartet's topology (or reject it) and weight its three topologies.
// A plain-array kernel: the caller passes the count tables, a work matrix and the settings.
#pragma once

#include <cstdint>
#include <string>

enum class QuartetWeighting { None = 0, Reciprocal = 1, Exponential = 2 };

struct SvdScoreSettings {
  uint32_t K = 4;          // states; flattenings are K^2 x K^2
  uint32_t rank = 10;      // expected rank of the true split's flattening
  bool plus2 = false;      // average of the column- and row-normalised scores
  bool lakeInvar = false;  // Lake's invariants instead of singular values
  bool showing = false;    // the score table is printed: always decompose
  QuartetWeighting weighting = QuartetWeighting::None;
  double lambda = 1000.0;  // exponential weighting
  uint32_t charCount = 0;  // written on each Frobenius-distance line
};

// Work storage of one thread: a K^2 x K^2 matrix, singular values, LAPACK workspaces.
struct SvdWork {
  double matrix[256];
  double singularValues[16];
  double lapackWork[320];
  int integerWork[160];
};

// Normalises the flattening table (K^2 x K^2, row-major) into work->matrix: rows and columns
// without counts dropped; column mode or row mode divide by column or row sums (dropping those
// of 2 or less), neither mode by the total. keptMin and keptMax are the kept dimensions.
// Returns whether a decomposition is needed (false: the score is 0).
bool normalizeFlattening(const SvdScoreSettings &settings, const double *table, bool columnMode, bool rowMode,
                         SvdWork *work, uint32_t *keptMin, uint32_t *keptMax);
// Singular values of the keptMax x keptMin matrix in work (descending) into work->singularValues;
// the LAPACK INFO (0 success). jacobi: the preconditioned Jacobi routine instead of divide and conquer.
int computeSingularValues(SvdWork *work, uint32_t rows, uint32_t columns, uint32_t leading, bool jacobi);

// The score of split 0 (12|34), 1 (13|24) or 2 (14|23): the Frobenius distance of the normalised
// flattening to the nearest matrix of the expected rank; -1 when the routine fails. The
// singular values (K^2, zero-filled) go to values when given; a Frobenius-distance line to
// frobLine when given.
double flatteningScore(const SvdScoreSettings &settings, const double *table, int split, bool jacobi, SvdWork *work,
                       double *values, std::string *frobLine);
// Lake's invariant of a 16 x 16 nucleotide flattening.
double lakeInvariantScore(const double *table);

// The verdict on one quartet.
struct QuartetVerdict {
  double scores[3] = {0, 0, 0};   // of 12|34, 13|24, 14|23
  double weights[3] = {0, 0, 0};  // with weighting
  double values[3][16] = {};      // singular values, when the table shows them
  int best = 0;                   // without weighting: the split of the smallest score
  bool rejected = false;
};

// Scores the three splits of tables (the 12|34, 13|24, 14|23 count tables) and decides. 0, or 1
// when the singular-value routine failed. frobLines (may be null) collects distance lines.
int decideQuartet(const SvdScoreSettings &settings, double *const tables[3], SvdWork *work, QuartetVerdict *verdict,
                  std::string *frobLines);
