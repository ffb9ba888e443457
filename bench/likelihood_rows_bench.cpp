// Micro-benchmark of the likelihood row kernels: the pair kernel of two internal neighbours
// and the edge sums, for four and twenty states, in every family and instruction set.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "likelihood/kernels/pruning_rows.h"

namespace {

// Must stay a multiple of 4: edgeRows takes rows in groups of four, and a remainder would be
// skipped yet still counted as processed.
constexpr size_t kRows = 4096;

// One generator with a fixed seed fills the arrays in order, so every family with the same state
// count and precision gets the same numbers; changing the order of the fills changes the data.
// Values start at 0.01, so no entry is zero.
template <typename Real>
struct Inputs {
  std::vector<Real> p, v, out, t;
  explicit Inputs(uint32_t n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.01, 1.0);
    auto fill = [&](std::vector<Real> &x, size_t count) {
      x.resize(count);
      for (Real &y : x) y = static_cast<Real>(u(rng));
    };
    fill(p, n * n);
    fill(v, kRows * n);
    // pairRows overwrites this array, but edgeRows reads it as the vector at the second end of the
    // branch, so it needs real values too.
    fill(out, kRows * n);
    // Four n by n matrices, one per rate category, laid end to end.
    fill(t, 4 * n * n);
  }
};

// Both neighbours use the same matrix and the same vector, so less memory is read than with two
// distinct neighbours.
template <typename Real>
void pairRows(benchmark::State &state, const PruningRowKernels<Real> &k, uint32_t n) {
  Inputs<Real> in(n);
  for (auto _ : state)
    benchmark::DoNotOptimize(k.pairInternalInternal(n, kRows, in.p.data(), in.v.data(), in.p.data(), in.v.data(),
                                                    in.out.data()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

// One matrix set stands in for all three matrix arguments, so the sums have no meaning as
// likelihoods and serve only for timing.
template <typename Real>
void edgeRows(benchmark::State &state, const PruningRowKernels<Real> &k, uint32_t n) {
  Inputs<Real> in(n);
  double sums[3];
  for (auto _ : state) {
    // Each call takes one pattern, that is four consecutive rows of n values, one per category.
    // With 4096 rows this makes 1024 calls, the last starting at row 4092.
    for (size_t r = 0; r + 4 <= kRows; r += 4)
      k.edgeSums(n, 4, n * n, in.t.data(), in.t.data(), in.t.data(), in.v.data() + r * n, in.out.data() + r * n, n,
                 kEdgeLnL | kEdgeFirst | kEdgeSecond, sums);
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

// Registers a pair and an edge benchmark for each table entry, under names such as
// pair/double/sse2/4. The lambdas capture the entry by value because the local tables are gone by
// the time the benchmarks run; the kernel tables they point to have to outlive this function.
void registerAll() {
  struct DoubleFamily {
    const char *name;
    const PruningRowKernels<double> *k;
    uint32_t n;
  };
  const DoubleFamily doubles[] = {
      {"general/4", &generalDoubleRowKernels(), 4},
      {"nucleotide/4", &nucleotideRowKernels(), 4},
      {"sse2/4", &nucleotideVectorRowKernelsDouble(LikelihoodIsa::Sse2), 4},
      {"avx2/4", &nucleotideVectorRowKernelsDouble(LikelihoodIsa::Avx2), 4},
      {"general/20", &generalDoubleRowKernels(), 20},
      {"sse2/20", &vectorRowKernelsDouble(LikelihoodIsa::Sse2), 20},
      {"avx2/20", &vectorRowKernelsDouble(LikelihoodIsa::Avx2), 20},
  };
  for (const DoubleFamily &f : doubles) {
    benchmark::RegisterBenchmark((std::string("pair/double/") + f.name).c_str(),
                                 [f](benchmark::State &s) { pairRows(s, *f.k, f.n); });
    benchmark::RegisterBenchmark((std::string("edge/double/") + f.name).c_str(),
                                 [f](benchmark::State &s) { edgeRows(s, *f.k, f.n); });
  }
  struct FloatFamily {
    const char *name;
    const PruningRowKernels<float> *k;
    uint32_t n;
  };
  // The four-state entries end at SSE2 here; AVX2 appears with twenty states.
  const FloatFamily floats[] = {
      {"single/4", &singlePrecisionRowKernels(), 4},
      {"sse2/4", &nucleotideVectorRowKernelsFloat(LikelihoodIsa::Sse2), 4},
      {"single/20", &singlePrecisionRowKernels(), 20},
      {"sse2/20", &vectorRowKernelsFloat(LikelihoodIsa::Sse2), 20},
      {"avx2/20", &vectorRowKernelsFloat(LikelihoodIsa::Avx2), 20},
  };
  for (const FloatFamily &f : floats) {
    benchmark::RegisterBenchmark((std::string("pair/float/") + f.name).c_str(),
                                 [f](benchmark::State &s) { pairRows(s, *f.k, f.n); });
    benchmark::RegisterBenchmark((std::string("edge/float/") + f.name).c_str(),
                                 [f](benchmark::State &s) { edgeRows(s, *f.k, f.n); });
  }
}

} // namespace

int main(int argc, char **argv) {
  // Registration has to come before the run, which sees only benchmarks already registered; this
  // is why the program has its own main.
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
