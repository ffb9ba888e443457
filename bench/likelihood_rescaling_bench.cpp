// Micro-benchmark of the rescaling of conditional-likelihood vectors: the scalar form against
// the SSE2 and AVX2 forms, for four and twenty states, in both precisions, on a vector of
// 2048 patterns in four rate categories whose values all need rescaling.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"

namespace {

constexpr uint32_t kPatterns = 2048, kCategories = 4;

// A record of one subset under a model of four rate categories, its storage and one vector.
struct RescalingInputs {
  // The constructor stores addresses of this object's own members in the context, the model and
  // the pattern data. A copied or moved object would keep pointers into the old one, so it has to
  // stay where it was built.
  LikelihoodContext *context;
  Model model{};
  RateDistribution rates{};
  // The four rates average (0.1 + 0.5 + 1.0 + 2.4) / 4 = 1 under equal probabilities.
  double rateValues[kCategories] = {0.1, 0.5, 1.0, 2.4}, probs[kCategories] = {0.25, 0.25, 0.25, 0.25};
  PatternSet set{};
  PatternData data{};
  std::vector<uint32_t> subsets;
  // The pattern data expects an array of model pointers, one per subset; the address of this
  // member serves as an array of length one.
  Model *subsetModel = &model;
  TreeNode node{};
  ConditionalLikelihoodVector *vector = nullptr;
  std::vector<uint8_t> original;

  RescalingInputs(uint32_t n, bool single) {
    context = createLikelihoodContext();
    // The values filled in below are under 1e-30, ten orders of magnitude below this threshold, so
    // every pattern qualifies for rescaling.
    context->rescaleThreshold = 1e-20;
    setLikelihoodFlag(context, kLikeRescaling | kLikeVectorProcessing | (single ? kLikeSinglePrecision : 0u), true);
    rates.rates = rateValues;
    rates.probs = probs;
    rates.valueCount = rates.categoryCount = kCategories;
    model.rateDist = &rates;
    model.stateCount = n;
    context->firstModelInEffect = &model;
    context->modelCount = 1;
    set.taxonCount = 4;
    set.stateCount = n;
    set.codeCount = n + 1;
    subsets.assign(kPatterns, 0);
    data.patternSet = &set;
    data.patternCount = kPatterns;
    data.subsetCount = 1;
    data.patternSubset = subsets.data();
    data.subsetModels = &subsetModel;
    data.stateCount = n;
    data.work.segmentCount = 1;
    // The state, pattern and subset counts have to be set before this call, and the vector can be
    // acquired only once the storage exists.
    allocateEngineStorage(&data, nullptr, false, false);
    vector = acquireClv(&node, 0, &data);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // clvLength also counts one slot per pattern beyond the likelihood values; subtracting
    // kPatterns keeps the random fill out of those slots.
    const uint32_t elements = data.clv.clvLength - kPatterns;
    for (uint32_t i = 0; i < elements; i++) {
      // 1e-30 is small enough to need rescaling yet well above the smallest normal float, about
      // 1.2e-38, so the same scale serves both precisions.
      double x = u(rng) * 1e-30;
      if (single) static_cast<float *>(vector->elements)[i] = static_cast<float>(x);
      else static_cast<double *>(vector->elements)[i] = x;
    }
    const auto *bytes = static_cast<const uint8_t *>(vector->elements);
    // The snapshot runs from the first element to the end of the scalers and is taken as raw
    // bytes, so one restore works for float and double.
    original.assign(bytes, bytes + data.clv.scalerOffset + data.clv.scalerBytes);
  }
  // The vector goes back before the storage behind it is released. The context's pointer to the
  // model is cleared before the context is destroyed, because the model is a member here and not
  // the context's to own.
  ~RescalingInputs() {
    releaseClv(&node, 0, &data);
    releaseEngineStorage(&data);
    context->firstModelInEffect = nullptr;
    destroyLikelihoodContext(context);
  }
  // Rescaling changes the vector in place, so without this copy a second pass would find values
  // that no longer need it.
  void restore() { std::copy(original.begin(), original.end(), static_cast<uint8_t *>(vector->elements)); }
};

// Form 0 is scalar, 1 is SSE2 and any other value AVX2. The restore runs with the clock paused.
void rescaleRun(benchmark::State &state, uint32_t n, bool single, int form) {
  RescalingInputs in(n, single);
  for (auto _ : state) {
    state.PauseTiming();
    in.restore();
    state.ResumeTiming();
    if (form == 0) rescaleClvScalar(in.vector, &in.data);
    else rescaleClvVector(in.vector, &in.data, form == 1 ? LikelihoodIsa::Sse2 : LikelihoodIsa::Avx2);
    benchmark::ClobberMemory();
  }
  // An item is a pattern, not a value: it covers 4 * 4 = 16 values for four states but 20 * 4 = 80
  // for twenty, so item rates compare only within one state count.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPatterns));
}

void BM_RescaleScalar4(benchmark::State &s) { rescaleRun(s, 4, false, 0); }
void BM_RescaleSse2_4(benchmark::State &s) { rescaleRun(s, 4, false, 1); }
void BM_RescaleAvx2_4(benchmark::State &s) { rescaleRun(s, 4, false, 2); }
void BM_RescaleScalar20(benchmark::State &s) { rescaleRun(s, 20, false, 0); }
void BM_RescaleSse2_20(benchmark::State &s) { rescaleRun(s, 20, false, 1); }
void BM_RescaleAvx2_20(benchmark::State &s) { rescaleRun(s, 20, false, 2); }
// Single precision is measured with twenty states.
void BM_RescaleScalar20Single(benchmark::State &s) { rescaleRun(s, 20, true, 0); }
void BM_RescaleSse2_20Single(benchmark::State &s) { rescaleRun(s, 20, true, 1); }
void BM_RescaleAvx2_20Single(benchmark::State &s) { rescaleRun(s, 20, true, 2); }

BENCHMARK(BM_RescaleScalar4);
BENCHMARK(BM_RescaleSse2_4);
BENCHMARK(BM_RescaleAvx2_4);
BENCHMARK(BM_RescaleScalar20);
BENCHMARK(BM_RescaleSse2_20);
BENCHMARK(BM_RescaleAvx2_20);
BENCHMARK(BM_RescaleScalar20Single);
BENCHMARK(BM_RescaleSse2_20Single);
BENCHMARK(BM_RescaleAvx2_20Single);

} // namespace

BENCHMARK_MAIN();
