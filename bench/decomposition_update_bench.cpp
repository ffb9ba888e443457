// One branch-length change and the re-evaluation of -lnL on the 1,000-taxon bench set and the
// tree it was simulated on: by the decomposition engine (the clusters on one path of the
// hierarchy recomputed) beside the standard engine (the whole tree evaluated again), with the
// clusters recomputed per change and the height of the hierarchy as counters.
// Run from the repository root, or set VOKR_BENCH_DATA to the folder of sim1000x3000.nex.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/parsimony_fixture.h"
#include "core/print_hooks.h"
#include "likelihood/decomposition_engine.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "program/command_table_data.h"
#include "program/subsystems.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

namespace {

int quietPrint(const char *, ...) { return 0; }
int quietNumbered(int, const char *, ...) { return 0; }

std::string dataFolder() {
  const char *env = std::getenv("VOKR_BENCH_DATA");
  return env ? env : "/work/shared/data/bench";
}

// The data and the true tree, unrooted with its own branch lengths, loaded once.
bool loaded() {
  static bool ok = [] {
    PrintHooks saved = printHooks;
    printHooks = PrintHooks{quietPrint, printHooks.error, quietNumbered};
    assembleSubsystems();
    // The program's own command table, so that the runner finds execute, gettrees and lset.
    installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
    testing_support::startCommandsForParsimony();
    // The likelihood records the program makes at start-up.
    if (!getCurrentPatternData()) {
      setCurrentPatternData(createPatternData(kGeneralPatternKind));
      createPatternData(kCodonPatternKind);
    }
    if (getNamedModelCount() == 0) createNamedModels(1);
    const std::string folder = dataFolder();
    const std::string commands = "#NEXUS\nexecute '" + folder + "/sim1000x3000.nex';\ngettrees file='" + folder +
                                 "/sim1000x3000.true.tre';\nderootTrees;\nset criterion=likelihood;\n";
    const int rc = testing_support::runCommands("", commands);
    printHooks = saved;
    if (rc != 0) std::fprintf(stderr, "cannot load %s/sim1000x3000.nex\n", folder.c_str());
    return rc == 0;
  }();
  return ok;
}

// The session's analysis under HKY+G4 with the engine asked for, on the working tree loaded
// with the true tree.
LikelihoodContext *analysis(bool decomposition, Tree **tree) {
  if (!loaded()) return nullptr;
  const std::string lset = std::string("#NEXUS\nlset nst=2 tratio=2 rates=gamma shape=0.5 ncat=4 precision=double useDecomp=") +
                           (decomposition ? "yes" : "no") + ";\n";
  PrintHooks saved = printHooks;
  printHooks = PrintHooks{quietPrint, printHooks.error, quietNumbered};
  const int rc = testing_support::runCommands("", lset);
  printHooks = saved;
  if (rc != 0) return nullptr;
  *tree = getWorkingTree();
  if (*tree == nullptr || loadTreeFromBuffer(getTreeBuffer(nullptr), 1, *tree) == 0) return nullptr;
  if (initializeSessionAnalysis(true, false, false, false, *tree) != 0) return nullptr;
  orderTreeForLikelihood(*tree);
  return sessionLikelihoodContext();
}

// The branches to change, in a fixed random order.
std::vector<TreeNode *> branches(Tree *tree) {
  std::vector<TreeNode *> out;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) out.push_back(x);
  std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

void decompositionUpdate(benchmark::State &state) {
  Tree *tree = nullptr;
  LikelihoodContext *c = analysis(true, &tree);
  if (!c || !c->patternData->decomposition) {
    state.SkipWithError("cannot set up the analysis");
    return;
  }
  PatternData *pd = c->patternData;
  double v = scoreTreeByDecomposition(tree, pd);
  DecompositionEngine &e = *pd->decomposition;
  const std::vector<TreeNode *> order = branches(tree);
  const uint64_t combines = e.counters.combines;
  size_t i = 0;
  for (auto _ : state) {
    TreeNode *x = order[i++ % order.size()];
    x->length *= (i & 1) ? 1.01 : 1.0 / 1.01;
    v = updateBranchByDecomposition(tree, pd, x);
    benchmark::DoNotOptimize(v);
  }
  state.counters["clusters/change"] = double(e.counters.combines - combines) / double(state.iterations());
  state.counters["height"] = e.tree.height();
  state.counters["patterns"] = e.patterns;
  state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void standardUpdate(benchmark::State &state) {
  Tree *tree = nullptr;
  LikelihoodContext *c = analysis(false, &tree);
  if (!c) {
    state.SkipWithError("cannot set up the analysis");
    return;
  }
  const std::vector<TreeNode *> order = branches(tree);
  size_t i = 0;
  double v = 0;
  for (auto _ : state) {
    TreeNode *x = order[i++ % order.size()];
    x->length *= (i & 1) ? 1.01 : 1.0 / 1.01;
    v = computeTreeLikelihood(*c, tree, true).lnL;
    benchmark::DoNotOptimize(v);
  }
  state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(decompositionUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(standardUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
