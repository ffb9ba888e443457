// Parsimony kernels on a real-sized problem: whole-tree Fitch lengths per second and Fitch
// connections (one branch joining two nodes' sets) per second, fused or through the scorer
// chain of per-class records, for every instruction-set path, on 500 simulated taxa x 2,000 DNA
// sites and the tree they were simulated on; and
// whole-tree lengths of the same sites typed irreversible, Dollo, or with a stepmatrix of
// transition and transversion costs in 16-bit or float costs.
// Run from the repository root, or set VOKR_BENCH_DATA to the folder of sim500x2000.nex.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../tests/parsimony/newick_postorder.h"
#include "../tests/support/parsimony_fixture.h"
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/scorer_chain.h"
#include "parsimony/tree_length.h"
#include "program/subsystems.h"

namespace {

// R phangorn 2.x parsimony(tree, data, method = "fitch") on the same tree and data, timed
// here with 200 calls: 119 trees per second.
constexpr double kPhangornTreesPerSecond = 119.0;

int quietPrint(const char *, ...) { return 0; }
int quietNumbered(int, const char *, ...) { return 0; }

struct Problem {
  testing_support::PostorderTree tree;
  ParsimonyData *data = nullptr;
  bool ok = false;
};

std::string dataFolder() {
  const char *env = std::getenv("VOKR_BENCH_DATA");
  return env ? env : "/work/shared/data/bench";
}

Problem &problem() {
  static Problem p = [] {
    Problem out;
    PrintHooks saved = printHooks;
    printHooks = PrintHooks{quietPrint, printHooks.error, quietNumbered};
    assembleSubsystems();
    testing_support::startCommandsForParsimony();
    std::string folder = dataFolder();
    if (testing_support::runCommands(folder + "/sim500x2000.nex") || prepareAnalysis(0, 0, false)) {
      printHooks = saved;
      std::fprintf(stderr, "cannot load %s/sim500x2000.nex\n", folder.c_str());
      return out;
    }
    printHooks = saved;
    std::ifstream in(folder + "/sim500x2000.true.tre");
    std::stringstream text;
    text << in.rdbuf();
    std::string newick = text.str();
    auto names = testing_support::activeTaxonNumbers();
    out.tree = testing_support::NewickPostorder(newick, names).read();
    out.tree.bind();
    out.data = getParsimonyData(getActiveDataSet());
    out.ok = out.tree.ok && out.data;
    return out;
  }();
  return p;
}

// The kernels of the benchmark's instruction set, or none (the run is then skipped).
const FitchKernels *kernelsFor(benchmark::State &state, FitchIsa isa) {
  if (problem().ok && isFitchIsaSupported(isa)) return &getFitchKernels(isa);
  state.SkipWithError("data or instruction set not available");
  return nullptr;
}

void treeLengths(benchmark::State &state) {
  auto isa = static_cast<FitchIsa>(state.range(0));
  Problem &p = problem();
  const FitchKernels *kernels = kernelsFor(state, isa);
  if (!kernels) return;
  const FitchKernels &k = *kernels;
  double length = 0;
  for (auto _ : state) {
    length = computeFitchTreeLengthWith(getActiveDataSet(), p.tree.tree, 1e37, k);
    benchmark::DoNotOptimize(length);
  }
  state.counters["length"] = length;
  state.counters["trees/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_phangorn"] =
      benchmark::Counter(double(state.iterations()) / kPhangornTreesPerSecond, benchmark::Counter::kIsRate);
  state.SetLabel(fitchIsaName(isa));
}

// One whole pass leaves every node's preliminary and upper sets; then every branch is
// tried as the joining branch of every hundredth node, as a search tries reconnections.
// connect(kernels, layout, a, b, length, bound) joins two nodes' sets.
template <class Connect> void runConnections(benchmark::State &state, const char *label, Connect connect) {
  auto isa = static_cast<FitchIsa>(state.range(0));
  Problem &p = problem();
  const FitchKernels *kernels = kernelsFor(state, isa);
  if (!kernels) return;
  const FitchKernels &k = *kernels;
  const FitchLayout &L = p.data->layout;
  const FitchTree &tree = p.tree.tree;
  const size_t nb = L.nodeBytes();
  FitchBuffer internal, upper, final;
  internal.allocate(nb * tree.internalCount);
  upper.allocate(nb * tree.nodeCount());
  final.allocate(nb * tree.nodeCount());
  fitchFullPass(k, L, tree, p.data->tips.data(), internal.data(), upper.data(), final.data(), nullptr);
  auto prelim = [&](uint32_t v) {
    return v < tree.tipCount ? p.data->tips.data() + v * nb : internal.data() + (v - tree.tipCount) * nb;
  };
  const bool bounded = state.range(1) != 0;
  FitchBound bound = bounded ? makeFitchBound(L, 20) : FitchBound{};
  int64_t count = 0;
  for (auto _ : state) {
    for (uint32_t a = 0; a < tree.nodeCount(); a += 100)
      for (uint32_t b = 0; b + 1 < tree.nodeCount(); b++) {
        FitchLength len;
        benchmark::DoNotOptimize(connect(k, L, prelim(a), upper.data() + b * nb, len, bound));
        count++;
      }
  }
  state.counters["connections/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
  state.counters["binary_units"] = L.binaryUnits;
  state.counters["multistate_units"] = L.multistateUnits;
  state.SetLabel(std::string(fitchIsaName(isa)) + (bounded ? ", bound 20" : ", no bound") + label);
}

void connections(benchmark::State &state) {
  runConnections(state, "", [](const FitchKernels &k, const FitchLayout &L, const uint8_t *a, const uint8_t *b,
                               FitchLength &len, const FitchBound &bound) { return k.connect(L, a, b, len, bound, nullptr); });
}

// The same connections through the scorer chain (binary class, then multistate class), as
// the searches make them: the measure of what the chain costs against the one fused call.
void chainedConnections(benchmark::State &state) {
  ScorerChain chain;
  bool built = false;
  runConnections(state, ", chained",
                 [&](const FitchKernels &k, const FitchLayout &L, const uint8_t *a, const uint8_t *b, FitchLength &len,
                     const FitchBound &bound) {
                   if (!built) buildScorerChain(chain, L, k), built = true;
                   return addConnectionLength(chain, L, a, b, len, bound);
                 });
}

// Whole-tree lengths by the fused kernel's own loop over the nodes, and node by node
// through the chain (the whole-tree length of the program).
void treeLengthLoops(benchmark::State &state) {
  auto isa = static_cast<FitchIsa>(state.range(0));
  const bool chained = state.range(1) != 0;
  Problem &p = problem();
  const FitchKernels *kernels = kernelsFor(state, isa);
  if (!kernels) return;
  const FitchLayout &L = p.data->layout;
  const FitchTree &tree = p.tree.tree;
  FitchBuffer internal;
  internal.allocate(L.nodeBytes() * tree.internalCount);
  ScorerChain chain;
  buildScorerChain(chain, L, *kernels);
  double length = 0;
  for (auto _ : state) {
    FitchLength len;
    if (chained)
      chainTreeLength(chain, L, tree, p.data->tips.data(), internal.data(), len, FitchBound{});
    else
      kernels->treeLength(L, tree, p.data->tips.data(), internal.data(), len, FitchBound{});
    length = fitchLengthValue(L, len);
    benchmark::DoNotOptimize(length);
  }
  state.counters["length"] = length;
  state.counters["trees/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(fitchIsaName(isa)) + (chained ? ", chained" : ", fused"));
}

// R phangorn 2.x sankoff(tree, data, cost) with transitions 1 and transversions 2 on the
// same tree and data: length 9266, 10.2 trees per second (20 calls timed).
constexpr double kPhangornSankoffTreesPerSecond = 10.2;

// The sites typed as one class (0 irreversible, 1 Dollo, 2 stepmatrix of 16-bit costs,
// 3 the same in float costs), once per benchmark, outside the timing.
const char *const kClassTypes[] = {
    "ctype irrev:all;",
    "ctype dollo:all;",
    "begin vokr; usertype tstv (stepmatrix) = 4 A C G T  . 2 1 2  2 . 2 1  1 2 . 2  2 1 2 .; ctype tstv:all; end;",
    "begin vokr; usertype tstvf (stepmatrix) = 4 A C G T  . 2.0 1 2  2 . 2 1  1 2 . 2  2 1 2 .; ctype tstvf:all; end;",
};
const char *const kClassNames[] = {"irreversible", "Dollo", "stepmatrix 16-bit", "stepmatrix float"};

void classTreeLengths(benchmark::State &state) {
  auto isa = static_cast<FitchIsa>(state.range(0));
  const int cls = static_cast<int>(state.range(1));
  Problem &p = problem();
  const FitchKernels *kernels = kernelsFor(state, isa);
  if (!kernels) return;
  PrintHooks saved = printHooks;
  printHooks = PrintHooks{quietPrint, printHooks.error, quietNumbered};
  int failed = testing_support::runCommands("", kClassTypes[cls]) || prepareAnalysis(0, 0, false);
  printHooks = saved;
  if (failed) {
    state.SkipWithError("cannot type the characters");
    return;
  }
  double length = 0;
  for (auto _ : state) {
    length = computeFitchTreeLengthWith(getActiveDataSet(), p.tree.tree, 1e37, *kernels);
    benchmark::DoNotOptimize(length);
  }
  state.counters["length"] = length;
  state.counters["trees/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (cls >= 2)
    state.counters["x_phangorn"] = benchmark::Counter(double(state.iterations()) / kPhangornSankoffTreesPerSecond,
                                                      benchmark::Counter::kIsRate);
  state.SetLabel(std::string(fitchIsaName(isa)) + ", " + kClassNames[cls]);
  printHooks = PrintHooks{quietPrint, printHooks.error, quietNumbered};
  testing_support::runCommands("", "ctype unord:all;");
  printHooks = saved;
}

} // namespace

BENCHMARK(treeLengths)->DenseRange(0, static_cast<int>(FitchIsa::Count) - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(connections)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(FitchIsa::Count) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(chainedConnections)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(FitchIsa::Count) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(treeLengthLoops)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(FitchIsa::Count) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(classTreeLengths)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(FitchIsa::Count) - 1, 1), {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
