// What has to be rebuilt when the optimiser moves a model's parameters: rate matrices (assembled
// from exchangeabilities and frequencies, normalised to mean rate 1 and diagonalised), codon
// matrices, per-pattern invariable-site terms and floors on frequencies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/eigen_system.h"
#include "core/memory.h"
#include "data/genetic_codes.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"

void applyFrequencyFloor(double *values, uint32_t n, double floor) {
  uint32_t below = 0;
  for (uint32_t i = 0; i < n; ++i) below += values[i] < floor;
  if (below == 0 || below == n) {
    for (uint32_t i = 0; i < n; ++i) values[i] = std::max(values[i], floor);
    return;
  }
  double raised = 0.0;
  for (uint32_t i = 0; i < n; ++i)
    if (values[i] < floor) raised += floor - values[i];
  const double share = raised / (n - below);
  for (uint32_t i = 0; i < n; ++i) values[i] = values[i] < floor ? floor : values[i] - share;
}

void normalizeRateMatrix(double **q, uint32_t n, double mean) {
  for (uint32_t i = 0; i < n; ++i) {
    double rowSum = 0.0;
    for (uint32_t j = 0; j < n; ++j) {
      if (i == j || q[i][j] == 0.0) continue;
      q[i][j] /= mean;
      rowSum += q[i][j];
    }
    q[i][i] = -rowSum;
  }
}

void assembleRateMatrix(uint32_t n, const double *exchangeabilities, bool lowerOrder,
                        const double *freqs, double **q) {
  for (uint32_t i = 0; i < n; ++i) std::fill(q[i], q[i] + n, 0.0);
  double mean = 0.0;
  uint32_t k = 0;
  auto place = [&](uint32_t i, uint32_t j) {
    double r = exchangeabilities[k++];
    q[i][j] = r * freqs[j];
    q[j][i] = r * freqs[i];
    mean += freqs[i] * q[i][j] + freqs[j] * q[j][i];
  };
  if (lowerOrder) {
    for (uint32_t i = 1; i < n; ++i)
      for (uint32_t j = 0; j < i; ++j) place(i, j);
  } else {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = i + 1; j < n; ++j) place(i, j);
  }
  normalizeRateMatrix(q, n, mean);
}

int assembleAndDiagonalizeRateMatrix(uint32_t n, const double *exchangeabilities,
                                     const double *freqs, double **q, EigenSystem *eigen) {
  assembleRateMatrix(n, exchangeabilities, false, freqs, q);
  if (!eigen) return 0;
  // The decomposition works on a copy, so the model keeps its Q.
  std::vector<double> store(size_t(n) * n);
  std::vector<double *> rows(n);
  for (uint32_t i = 0; i < n; ++i) rows[i] = store.data() + size_t(i) * n;
  return diagonalizeMatrix(q, rows.data(), freqs, eigen);
}

void noteUnreachableStates(Model *model) {
  const uint32_t n = model->stateCount;
  model->unreachable = static_cast<uint8_t *>(freeMemory(model->unreachable));
  if (model->rateMatrix && n > 1) {
    // Which states each state reaches along positive rates (Warshall's closure).
    std::vector<uint8_t> reach(size_t(n) * n);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) reach[size_t(i) * n + j] = i == j || model->rateMatrix[i][j] > 0.0;
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t i = 0; i < n; ++i)
        if (reach[size_t(i) * n + k])
          for (uint32_t j = 0; j < n; ++j) reach[size_t(i) * n + j] |= reach[size_t(k) * n + j];
    if (std::find(reach.begin(), reach.end(), 0) != reach.end()) {
      // Without the array (memory exhausted) the sums' rounding stands in for the zeros.
      model->unreachable = allocateArrayOf<uint8_t>(n * n);
      if (model->unreachable)
        for (size_t k = 0; k < reach.size(); ++k) model->unreachable[k] = !reach[k];
    }
  }
  chooseEigenTransitionPair(model);
}

int rebuildModelRateMatrix(Model *model) {
  if (!model || !model->rateMatrix || !model->workRates[0] || !model->stateFreqs) return 1;
  const int rc = assembleAndDiagonalizeRateMatrix(model->stateCount, model->workRates[0], model->stateFreqs,
                                                  model->rateMatrix, model->eigen);
  noteUnreachableStates(model);
  return rc;
}

namespace {

// The index of the nucleotide pair (a, b), a != b, among AC AG AT CG CT GT.
int nucleotidePairIndex(int a, int b) {
  if (a > b) std::swap(a, b);
  static constexpr int index[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
  return index[a][b];
}

bool isTransition(int a, int b) { return (a == 0 && b == 2) || (a == 2 && b == 0) ||
                                         (a == 1 && b == 3) || (a == 3 && b == 1); }

} // namespace

int buildCodonRateMatrix(Model *model, double omega) {
  if (!model || !model->rateMatrix || !model->workRates[0] || !model->stateFreqs) return 1;
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, model->geneticCode);
  if (info.codeNumber < 0) return 1;
  const uint32_t n = model->stateCount;
  if (n != info.senseCodonCount) return 1;
  // The nucleotide part: six exchangeabilities, or kappa for transitions and 1 otherwise (with
  // one substitution type, 1 for all: the working kappa is then unset or left from another model).
  double nucleotideRates[6];
  bool kappaForm = model->codonParams.nstKind != kNstSix || !model->workCodonRates[0];
  bool kappaForTransitions = model->codonParams.nstKind == kNstTwo;
  for (int p = 0; p < 6; ++p) nucleotideRates[p] = 1.0;
  if (!kappaForm) std::memcpy(nucleotideRates, model->workCodonRates[0], sizeof nucleotideRates);

  double *exchange = model->workRates[0];
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int ci = info.codonOfSense[i];
    for (uint32_t j = i + 1; j < n; ++j, ++k) {
      int cj = info.codonOfSense[j];
      int differences = 0, from = 0, to = 0;
      for (int shift = 4; shift >= 0; shift -= 2) {
        int a = (ci >> shift) & 3, b = (cj >> shift) & 3;
        if (a != b) {
          ++differences;
          from = a;
          to = b;
        }
      }
      double r = 0.0;
      if (differences == 1) {
        r = kappaForm ? (kappaForTransitions && isTransition(from, to) ? model->workCodonKappa : 1.0)
                      : nucleotideRates[nucleotidePairIndex(from, to)];
        if (info.aminoAcidOfCodon[ci] != info.aminoAcidOfCodon[cj]) r *= omega;
      }
      exchange[k] = r;
    }
  }
  const int rc = assembleAndDiagonalizeRateMatrix(n, exchange, model->stateFreqs, model->rateMatrix, model->eigen);
  noteUnreachableStates(model);
  return rc;
}

double invariantStateMass(const Model *model, uint64_t mask) {
  double mass = 0.0;
  for (uint32_t i = 0; i < model->stateCount && i < 64; ++i)
    if (mask & (uint64_t{1} << i)) mass += model->stateFreqs[i];
  return mass;
}

uint64_t constantMaskOf(const PatternData *data, uint32_t p) {
  if (!data->constantMask) return 0;
  if (data->stateCount < 9) return static_cast<const uint8_t *>(data->constantMask)[p];
  if (data->stateCount < 33) return static_cast<const uint32_t *>(data->constantMask)[p];
  return static_cast<const uint64_t *>(data->constantMask)[p];
}

int fillInvariantSiteProbabilities(Model *model, PatternData *patternData) {
  // The array belongs to the model's work storage (made by the ML initialisation).
  if (!model->invariantTerms || !patternData || !patternData->constantMask) return 0;
  const double pInvar = model->workPInvar;
  // Patterns of other subsets are filled too: the kernels read only their own model's range.
  for (uint32_t p = 0; p < patternData->patternCount; ++p)
    model->invariantTerms[p] = pInvar * invariantStateMass(model, constantMaskOf(patternData, p));
  return 0;
}
