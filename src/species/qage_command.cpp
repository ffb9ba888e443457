// The qAge command: node ages and theta of a rooted binary species tree in memory from the
// site-pattern counts of its lineage quartets, with optional bootstrap intervals, the settings
// report, the phylogram, the node-age tables and the tree file; and its custom options (theta,
// tprior, rprior).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/ry_coding.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_catalogue.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "species/early_tree_file.h"
#include "species/expected_gene_trees.h"
#include "species/locus_bootstrap.h"
#include "species/node_age_report.h"
#include "species/qage_model.h"
#include "species/qage_monte_carlo.h"
#include "species/quartet_data.h"
#include "species/simulation_state.h"
#include "species/species_commands.h"
#include "species/species_map.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_output_file.h"
#include "trees/trees_in_memory.h"

namespace {

// The prior options: (mean, CV), or mean = CV = -1 for uniform.
double thetaPriorSetting[2] = {0.003, 1.0};
// Both settings keep their values from one command to the next. This mean is taken per edge of
// tree height unless qAgeRptype is 1: with mean 1 and a tree 4 edges high, runQAge gives the prior
// a mean of 4.
double rootPriorSetting[2] = {1.0, 1.0};
// The name last given by a command whose options parsed. It refills the option's buffer after a
// parse, but a tree file is written just when the current command names one.
std::string rememberedTreeFile = "qAge.tre";

// The first two values are also the indexes of QAgeRun::intervals, so their numbers cannot change
// freely; kBothUnits is no index and is handled by wantsUnit.
enum OutUnits { kCoalescentUnits = 0, kSubstitutionUnits = 1, kBothUnits = 2 };

// Shared body of the tprior and rprior handlers: values is the live pair of the option being
// handled. It adds the word uniform, the range check and the defaults to realVectorOptionHandler,
// which gets the remaining operations with a length of 2.
int priorOptionHandler(int operation, OptionDescriptor *option, void *place, double *values, const double *defaults) {
  if (operation == OptionParse) {
    int c = peekNonBlankChar(nullptr);
    if (c == '(') {
      // The pair is read straight into the live setting and checked afterwards, so when the check
      // fails the earlier values come back through the settings snapshot in qAgeCommand and not
      // from here.
      if (realVectorOptionHandler(operation, option, place, 2, values) != 0) return 1;
      // An inverse-gamma prior needs a positive mean and CV (-1 is kept for uniform).
      if (!(values[0] > 0) || !(values[1] > 0) || !std::isfinite(values[0]) || !std::isfinite(values[1]))
        return printHooks.error(0, "The mean and CV given for the '%s' option must both be greater than 0.\tUse "
                                   "'%s=(<mean> <CV>)' with positive values, or '%s=uniform'.",
                                option->name, option->name, option->name);
      return 0;
    }
    char token[64];
    if (readOptionToken(token, sizeof token, nullptr, "\";/") < 0) return 1;
    if (!matchesAbbreviation(token, "uniform", 1))
      return printHooks.error(0, "Unrecognized option value for '%s' option: %s\tUse '%s=(<mean> <CV>)' or '%s=uniform'.",
                              option->name, token, option->name, option->name);
    // runQAge recognizes a uniform prior by a mean below 0, so a mean of 0 or more must stay
    // reserved for an inverse-gamma prior.
    values[0] = values[1] = -1.0;
    return 0;
  }
  if (operation == OptionValueText) {
    const double *source = option->saved.pointer ? static_cast<const double *>(option->saved.pointer) : values;
    // A pair that is not uniform leaves this block and is formatted by the realVectorOptionHandler
    // call at the end.
    if (source[0] < 0) {
      *static_cast<std::string *>(place) = "uniform";
      return 0;
    }
  }
  if (operation == OptionReset) {
    values[0] = defaults[0];
    values[1] = defaults[1];
    return 0;
  }
  return realVectorOptionHandler(operation, option, place, 2, values);
}

// The settings of one run, from the options.
struct QAgeRun {
  // The estimator's working state. Its pattern-probability function may point at process below,
  // and its count tables are released by freeQuartetCounting in qAgeCommand, so a run must stay at
  // one address from setup to cleanup.
  QAgeState state;
  DataSet *dataSet = nullptr;
  SpeciesMap *species = nullptr;
  const NamedSet *partition = nullptr;
  std::unique_ptr<QuartetPatternSet> patterns;
  // Made from patterns and declared after it: members are destroyed in reverse order, so the
  // record goes first.
  std::unique_ptr<QuartetData> record;
  Tree *tree = nullptr;
  uint32_t treeNumber = 1;
  int bootstrap = 0;  // 0 no, 1 standard, 2 multilocus
  uint32_t nreps = 100;
  uint64_t seedA = 0, seedB = 0;
  Model *model = nullptr;  // the named model (expected branch lengths)
  SubstitutionProcess process;
  SimModelSpec simModel;  // the named model for the Monte Carlo simulator
  QAgeMonteCarlo monteCarlo;
  LocusBootstrap loci;  // multilocus bootstrap
  // The species assignment that labelled the trees before the run, and whether the run has
  // touched it.
  const NamedSet *speciesBefore = nullptr;
  bool speciesChanged = false;
  int outUnits = kCoalescentUnits;
  std::string treefile;  // empty: none
  EarlyTreeFile treeFileOut;  // opened before the estimation when treefile is named
  bool append = false;
  bool showTree = true, showBrlens = true;
  // Bootstrap statistics by unit (coalescent, substitutions) and theta's.
  NodeAgeIntervals intervals[2];
  BootstrapStatistic thetaStatistic;
  uint32_t replicatesDone = 0;
  // Totals over all optimizations of the run, gathered by takeCounts, since the counters in state
  // are emptied after each one.
  uint32_t thetaEvaluations = 0, optimizerEvaluations = 0, gradientEvaluations = 0;
};

const char *optimizerName(QAgeOptimizer o) {
  return o == QAgeOptimizer::Lbfgs ? "L-BFGS" : o == QAgeOptimizer::Praxis ? "Praxis" : "Nelder-Mead";
}

void printSettings(const QAgeRun &run) {
  const QAgeSettings &s = run.state.settings;
  printHooks.print("\nObtaining node-age estimates under MSC model using quartet-based estimation (qAge)\n\n");
  // A name numbered after a common stem (PAUP_1) is a name too.
  const TreeBuffer *buffer = getTreeBuffer(nullptr);
  const std::string name = hasTreeNames(buffer) ? getTreeName(buffer, run.treeNumber) : std::string();
  if (!name.empty())
    printHooks.print("Estimating node ages for tree %u (%s)\n", run.treeNumber, name.c_str());
  else
    printHooks.print("Estimating node ages for tree %u\n", run.treeNumber);
  printHooks.print("Taxon partition used to assign species membership = ");
  if (run.species)
    printHooks.print("'%s' (%u lineages mapped to %u species)\n", run.partition->name,
                     static_cast<uint32_t>(run.species->members.size()), run.species->speciesCount);
  else
    printHooks.print("none (%u species with 1 lineage per species)\n", run.state.tips);
  printHooks.print("Estimation method = %s\n", s.moments ? "method-of-moments with averaging over quartets (assumes JC model)"
                                                         : "composite likelihood/MAP");
  if (!s.moments) {
    printHooks.print("Site pattern frequencies %s\n",
                     s.patternMethod == QAgePatternMethod::ExactJC
                         ? "obtained from Chifman-Kubatko equations for Jukes-Cantor model"
                     : s.patternMethod == QAgePatternMethod::ExpectedBranchLengths
                         ? "estimated by expected branch-length method"
                         : "estimated using Monte Carlo simulation");
    if (s.patternMethod == QAgePatternMethod::MonteCarlo)
      printHooks.print("  Number of independent sites simulated = %d\n", static_cast<int>(run.monteCarlo.batchColumns));
    if (s.patternMethod == QAgePatternMethod::ExactJC)
      printHooks.print("  JC site pattern probabilities %s\n", s.pooled ? "pooled into 9 or 11 categories" : "not pooled");
  }
  printHooks.print("theta = \b");
  if (s.estimateTheta) {
    printHooks.print("esti\bmated from data with ");
    if (s.thetaPrior)
      printHooks.print("InverseGamma(alpha=%g, beta=%g) prior: \bmean=%.7g, CV=%.7g\n", s.thetaAlpha, s.thetaBeta,
                       thetaPriorSetting[0], thetaPriorSetting[1]);
    else
      printHooks.print("Uniform(0, infinity) prior\n");
  } else {
    printHooks.print("%.8g (set by user)\n", s.userTheta);
  }
  if (!s.moments) {
    printHooks.print("Prior distribution for root age = ");
    if (s.rootPrior) {
      printHooks.print("InverseGamma(alpha=%g, beta=%g): \bmean=", s.rootAlpha, s.rootBeta);
      // The root prior's mean is shown with its derivation when it depends on the tree: mean 0.5
      // and a height of 6 edges prints 0.5*6=3. The product has to match the one runQAge hands to
      // inverseGammaParameters.
      if (speciesOptions.qAgeRptype == 1)
        printHooks.print("%g, CV=%g\n", rootPriorSetting[0], rootPriorSetting[1]);
      else
        printHooks.print("%g*%d=%g, CV=%g\n", rootPriorSetting[0], static_cast<int>(run.state.heightInEdges),
                         rootPriorSetting[0] * run.state.heightInEdges, rootPriorSetting[1]);
    } else {
      printHooks.print("Uniform(0, infinity)\n");
    }
    printHooks.print("Optimizer for composite likelihood/MAP estimation = %s", optimizerName(s.optimizer));
    if (s.optimizer == QAgeOptimizer::Lbfgs) {
      printHooks.print(" (m=%d factr=%g pgtol=%g)\n", static_cast<int>(s.mBfgs), s.factr, s.pgtol);
      printHooks.print("  Bounds on parameters enforced using %s\n",
                       s.transform ? "log and arcsine transformations" : "bound constraints");
      printHooks.print("  Gradient calculations use ");
      if (s.analyticGradient)
        printHooks.print("analytical derivatives for JC model\n");
      else
        printHooks.print("%s finite difference derivative approximation\n", s.centralDifferences ? "central" : "forward");
    } else if (s.optimizer == QAgeOptimizer::Praxis) {
      printHooks.print(" (tol=%g)\n", s.tolPraxis);
    } else {
      printHooks.print("\n");
    }
  }
  printHooks.print("DNA substitution model = ");
  if (run.model) {
    printHooks.print("%s:\n", getModelName(run.model));
    printModel(likelihoodSettingsFromOptions(), nullptr, run.model, nullptr, false, true, false, nullptr);
  } else {
    printHooks.print("Jukes-Cantor\n");
  }
  if (run.bootstrap) {
    printHooks.print("95%% confidence intervals obtained by ");
    if (run.bootstrap == 2)
      printHooks.print("multilocus bootstrap\n  Character partition defining loci = '%s'\n", run.loci.partitionName.c_str());
    else
      printHooks.print("standard bootstrap (i.e., not multilocus)\n");
    printHooks.print("  Initial bootstrap seed = %s\n", seedText(run.seedA, run.seedB).c_str());
    printHooks.print("  Number of bootstrap replicates = %d\n", static_cast<int>(run.nreps));
  }
}

bool wantsUnit(const QAgeRun &run, int unit) { return run.outUnits == kBothUnits || run.outUnits == unit; }

// Makes an empty statistic for each slot of the tree. Unwanted units keep empty vectors, so code
// that indexes intervals must ask wantsUnit first, as addReplicate and printResults do.
void prepareStatistics(QAgeRun &run) {
  const uint32_t slots = run.tree->slotCount + 1;
  for (int unit = 0; unit < 2; unit++) {
    if (!wantsUnit(run, unit)) continue;
    run.intervals[unit].age.assign(slots, {});
    run.intervals[unit].length.assign(slots, {});
    for (uint32_t s = 0; s < slots; s++) {
      resetBootstrapStatistic(&run.intervals[unit].age[s], run.nreps);
      resetBootstrapStatistic(&run.intervals[unit].length[s], run.nreps);
    }
  }
  resetBootstrapStatistic(&run.thetaStatistic, run.nreps);
}

// Must follow a successful optimizeQAgeTree directly, since it reads the node heights and theta
// that the call left in the tree and the state. Only internal nodes are recorded; the slots of
// tips stay empty.
void addReplicate(QAgeRun &run) {
  const QAgeState &st = run.state;
  TreeNode *top = getStartNode(run.tree);
  for (int unit = 0; unit < 2; unit++) {
    if (!wantsUnit(run, unit)) continue;
    // Heights are held in coalescent units, and one unit is theta/2 substitutions per site: height
    // 1.5 with theta 0.01 gives 0.0075. The replicate's own theta is used, so the substitution
    // intervals also carry the uncertainty of an estimated theta.
    double scale = unit == kSubstitutionUnits ? st.theta / 2 : 1.0;
    for (TreeNode *p : st.internals) {
      uint32_t s = slotOf(run.tree, p);
      addBootstrapValue(&run.intervals[unit].age[s], p->height * scale);
      // The start node has no branch above it, so it adds an age and no length.
      if (p != top) addBootstrapValue(&run.intervals[unit].length[s], p->length * scale);
    }
  }
  if (st.settings.estimateTheta) addBootstrapValue(&run.thetaStatistic, st.theta);
}

// Moves the state's counters into the run's totals. Zeroing them makes sure that nothing is
// counted twice when another optimization follows on the same state.
void takeCounts(QAgeRun &run) {
  run.thetaEvaluations += run.state.thetaEvaluations;
  run.optimizerEvaluations += run.state.optimizerEvaluations;
  run.gradientEvaluations += run.state.gradientEvaluations;
  run.state.thetaEvaluations = run.state.optimizerEvaluations = run.state.gradientEvaluations = 0;
}

// Repeats the whole estimation on resampled pattern counts and collects the results. Returns 0
// when all replicates are done, the optimizer's code when one fails, or 2 when the progress meter
// asks to stop.
int runBootstrap(QAgeRun &run, ProgressMeter *meter) {
  QuartetPatternSet *patterns = run.patterns.get();
  RandomGenerator generator{};
  // One generator is seeded once and runs through all replicates: each continues the random series
  // where the last one stopped, and equal seeds repeat the whole series.
  seedRandomGenerator(&generator, run.seedA, run.seedB);
  prepareStatistics(run);
  int rc = 0;
  for (uint32_t rep = 0; rep < run.nreps && rc == 0; rep++) {
    // Each draw replaces the counts inside the pattern set; the patterns themselves stay, so the
    // tables built in runQAge are not rebuilt for a replicate. Multilocus bootstrap passes the
    // loci, standard bootstrap passes null.
    drawBootstrapCounts(run.bootstrap == 2 ? &run.loci : nullptr, *patterns, &generator);
    rc = optimizeQAgeTree(&run.state);
    takeCounts(run);
    if (rc == 0) {
      addReplicate(run);
      run.replicatesDone++;
      if (advanceProgress(meter) == 2) rc = 2;
    }
  }
  // Reached by each way out of the loop. runQAge estimates from the data themselves next, and
  // without this it would use the last resampled counts.
  patterns->counts = patterns->originalCounts;
  return rc;
}

// Needs the file that runQAge opened before the estimation. The lengths are written as the tree
// holds them, in coalescent units, whatever outUnits selects.
int writeQAgeTreeFile(QAgeRun &run) {
  showStatusText("Writing tree to file...");
  if (run.treeFileOut.use() != 0) {
    clearStatusText();
    return 1;
  }
  writeTreeFileHeader(false, false, run.dataSet);
  writeOutputFileText("\t[!Tree with branch lengths estimated via qAge]\n");
  writeOutputFileText("\ttree qAge = [&R] ");
  // A failure is kept in rc while the statement and the block are closed; afterwards the file is
  // dropped instead of finished.
  int rc = writeTreeDescription(run.tree, true, kBranchLengths, false, 0, false, ',', 8, treeFileLabelFormatter(0));
  writeOutputFileText(";\nend;\n");
  clearStatusText();
  if (rc != 0) {
    run.treeFileOut.drop();
    return 1;
  }
  if (run.treeFileOut.finish() != 0) return 1;
  printHooks.print("\nTree written to treefile: %s\n", run.treefile.c_str());
  return 0;
}

// Inside a simulation loop of the coalescent, the true species tree of the replicate and the
// true tree's taxon of each tip number of ours (species matched by name through the block's
// partition); null otherwise.
const SimTree *trueSpeciesTree(const QAgeRun &run, std::vector<int32_t> &trueTaxon) {
  // truth stays null unless all of these hold: a simulation loop is running, it has a state, and
  // it simulates the coalescent. The later use of sim relies on this, since a non-null truth
  // implies a non-null sim.
  const SimulationState *sim = getSimulationState();
  const SimTree *truth = inSimulationLoop() && sim && sim->coalescent ? getSimulationTrueTree() : nullptr;
  if (!truth) return nullptr;
  trueTaxon.assign(run.tree->ntax + 1, -1);
  const Partition *ours = run.partition ? getSetPartition(run.partition) : nullptr;
  const NamedSet *blockSet = findTaxPartition("simSpecies");
  const Partition *block = blockSet && sim->indPerSpecies > 1 ? getSetPartition(blockSet) : nullptr;
  for (uint32_t n = 0; n < trueTaxon.size(); n++) {
    // Equal numbering is the starting point and stands when either partition is absent or n lies
    // beyond our species.
    trueTaxon[n] = static_cast<int32_t>(n);
    if (!ours || !block || n >= getSubsetCount(ours)) continue;
    // From here the name decides. If our species 2 is C and the block lists A, C, B, the entry
    // becomes 1; a name the block lacks leaves -1.
    trueTaxon[n] = -1;
    for (uint32_t g = 0; g < getSubsetCount(block); g++)
      if (compareIgnoringCase(getSubsetName(block, g).c_str(), getSubsetName(ours, n).c_str()) == 0)
        trueTaxon[n] = static_cast<int32_t>(g);
  }
  return truth;
}

// Expects the tree, theta and score of the final estimation on the original counts. Returns 0, 1
// when the tree file fails, or 2 when an interrupt is pending after the diagram, in which case the
// tables and the tree file are skipped.
int printResults(QAgeRun &run, const std::string &startupTime, const TimeStamp *start, const TimeStamp *end) {
  const QAgeState &st = run.state;
  const QAgeSettings &s = st.settings;
  const char *number = run.bootstrap ? "Total number" : "Number";
  if (!s.moments || st.tips == 4)
    printHooks.print("\n%s score = %#.10g\n",
                     (s.thetaPrior && s.estimateTheta) || s.rootPrior ? "(Unnormalized) composite MAP"
                                                                      : "Composite likelihood",
                     st.score);
  if (s.estimateTheta) {
    printHooks.print("Estimated theta = %.7g", st.theta);
    if (run.bootstrap && run.thetaStatistic.stats.count > 0) {
      double low = 0, high = 0;
      bootstrapInterval(run.thetaStatistic, &low, &high);
      printHooks.print(" (CI = %#.7g - %#.7g)", low, high);
    }
    printHooks.print("\n");
  }
  if (!s.moments) {
    // The sum is printed when something besides the optimizer contributed: 12 evaluations for
    // theta and 40 for the optimizer give 52, while 0 and 40 would just repeat the optimizer's
    // line.
    uint32_t total = run.thetaEvaluations + run.optimizerEvaluations + run.gradientEvaluations;
    if (s.estimateTheta)
      printHooks.print("%s of function evaluations for theta initialization = %u\n", number, run.thetaEvaluations);
    if (s.optimizer == QAgeOptimizer::Lbfgs)
      printHooks.print("%s of function/gradient evaluations for L-BFGS = %u\n", number, run.optimizerEvaluations);
    else
      printHooks.print("%s of function evaluations for %s = %u\n", number, optimizerName(s.optimizer),
                       run.optimizerEvaluations);
    if (run.gradientEvaluations)
      printHooks.print("%s of additional function evaluations for numerical gradients = %u\n", number,
                       run.gradientEvaluations);
    if (total != run.optimizerEvaluations) printHooks.print("Total number of function evaluations = %u\n\n", total);
  } else if (s.estimateTheta) {
    printHooks.print("%s of function evaluations for theta estimation using method-of-moments = %u\n", number,
                     run.thetaEvaluations);
  }
  printHooks.print("Time used for startup overhead = %s\n", startupTime.c_str());
  printTimeUsed(start, end, 0, " for qAge", nullptr);
  if (run.showTree) {
    printHooks.print("\nSpecies-tree phylogram:\n");
    plotTree(run.tree, kDiagramPhylogram, 0, false, run.dataSet);
    if (isInterruptPending()) return 2;
  }
  if (run.showBrlens) {
    const char *what = "Estimated node ages and branch lengths";
    std::vector<int32_t> trueTaxon;
    const SimTree *truth = trueSpeciesTree(run, trueTaxon);
    // What one coalescent unit of the true tree is in substitutions, the counterpart of the
    // estimate's theta/2. Each tree is scaled by its own value.
    const double trueHalfTheta = truth ? coalescentToSubstitutionUnits(getSimulationState(), 1.0) : 0.0;
    const bool detail = speciesOptions.qAgeRmseDetail != 0;
    EstimationErrors errors[2];
    int compared = 0;
    // Does nothing when there is no true tree. The branches below call it at most once per unit,
    // which is why errors has two places.
    auto compare = [&](int unit) {
      if (!truth) return;
      const bool substitutions = unit == kSubstitutionUnits;
      errors[compared++] = compareWithTrueTree(run.tree, substitutions ? st.theta / 2 : 1.0, *truth,
                                               substitutions ? trueHalfTheta : 1.0, trueTaxon, substitutions, detail);
    };
    // Intervals need a table per unit. Without bootstrap both units fit into one table, whose last
    // argument is the second scale, theta/2; the one-unit tables pass 0 there.
    if (run.bootstrap || run.outUnits != kBothUnits) {
      if (wantsUnit(run, kCoalescentUnits)) {
        printHooks.print("\n%s in coalescent units (2N generations)\n", what);
        printNodeAgeTable(run.tree, 1.0, run.bootstrap ? &run.intervals[kCoalescentUnits] : nullptr, 0.0);
        compare(kCoalescentUnits);
      }
      if (wantsUnit(run, kSubstitutionUnits)) {
        printHooks.print("\n%s in units of substitutions/site\n", what);
        printNodeAgeTable(run.tree, st.theta / 2, run.bootstrap ? &run.intervals[kSubstitutionUnits] : nullptr, 0.0);
        compare(kSubstitutionUnits);
      }
    } else {
      printHooks.print("\n%s\n", what);
      printNodeAgeTable(run.tree, 1.0, nullptr, st.theta / 2);
      compare(kCoalescentUnits);
      compare(kSubstitutionUnits);
    }
    if (compared) printErrorStatistics(errors, compared);
  }
  if (!run.treefile.empty()) return writeQAgeTreeFile(run);
  return 0;
}

// The substitution process of the named model for expected-branch-length probabilities.
int prepareNamedProcess(QAgeRun &run, const char *name) {
  // Turns a named model into the rate matrix and rate classes of run.process and into the
  // simulator's run.simModel, then installs the probability function in the state. Both come from
  // the same numbers, so simulated and calculated probabilities describe one model.
  Model *model = findNamedModel(name, true);
  if (!model) return 1;
  if (countEstimatedParameters(model) > 0)
    return printHooks.error(0, "All model parameters must be fixed (not estimated) for qAge analysis.\tYou can use the "
                               "'%s' command to estimate and fix model parameters.\n",
                            "lscores");
  // Pooling joins patterns that are equally probable under JC; with unequal rates or frequencies
  // the members of a class differ. The method of moments switches pooling on, so it too gets past
  // this point just with a plain JC model.
  if (run.state.settings.pooled && !isPlainJukesCantor(model))
    return printHooks.error(0, "The '%s=yes' option is not allowed with non-Jukes-Cantor models.\tEither use '%s=no' or "
                               "'%s=%s' on the '%s' command.",
                            "poolJC", "poolJC", "patProb", "exactJC", "qAge");
  if (getModelStateCount(model) != 4 || prepareModelForData(model, likelihoodSettingsFromOptions(), false, run.dataSet, run.dataSet->dataType) != 0)
    return printHooks.error(0, "The model '%s' cannot be used for these data.", name);
  run.model = model;
  // The model's rate matrix from its fixed parameters.
  const ModelParameters &mp = model->params;
  // Unit exchange rates stand for a model with a single rate; the cases below replace them. The
  // six follow the order AC, AG, AT, CG, CT, GT.
  double freqs[4], exchange[6] = {1, 1, 1, 1, 1, 1};
  getModelStateFrequencies(model, freqs);
  if (mp.nstKind == kNstSix && mp.rates) {
    for (int k = 0; k < 6; k++) exchange[k] = mp.rates[k];
  } else if (mp.nstKind == kNstTwo) {
    // kappa is used as stored or derived from a transition/transversion ratio, which also depends
    // on the frequencies. With all four at 0.25, a ratio of 2 gives 2 * 0.5 * 0.5 / (0.0625 +
    // 0.0625) = 4.
    double kappa = mp.kappaForm ? mp.kappa
                                : mp.tiTvRatio * (freqs[0] + freqs[2]) * (freqs[1] + freqs[3]) /
                                      (freqs[0] * freqs[2] + freqs[1] * freqs[3]);
    exchange[1] = exchange[4] = kappa;  // A-G and C-T
  }
  run.process = reversibleProcess(freqs, exchange);
  SubstitutionProcess &p = run.process;
  p.rates.assign(1, 1.0);
  p.rateProbabilities.assign(1, 1.0);
  const double pinvar = mp.pInvar > 0 ? mp.pInvar : 0.0;
  if (mp.gammaShape > 0 && mp.gammaCategories > 0) {
    // The arrays are sized before the call, which works on them through bare pointers. It is given
    // pinvar as well, because the invariable sites are appended as a class of their own below.
    p.rates.assign(mp.gammaCategories, 1.0);
    p.rateProbabilities.assign(mp.gammaCategories, 1.0);
    computeDiscreteGammaRates(mp.gammaCategories, false, p.rates.data(), p.rateProbabilities.data(), nullptr,
                              mp.gammaShape, pinvar);
  } else if (pinvar > 0) {
    // Raises the rate of the variable sites so that the mean over all sites stays 1: with pinvar
    // 0.2 the rate is 1.25 at probability 0.8, and 1.25 * 0.8 + 0 * 0.2 = 1.
    p.rates[0] = 1.0 / (1.0 - pinvar);
    p.rateProbabilities[0] = 1.0 - pinvar;
  }
  if (pinvar > 0) {
    p.rates.push_back(0.0);
    p.rateProbabilities.push_back(pinvar);
  }
  // The same process for simulation: its site rates from the discrete categories.
  SimModelSpec &spec = run.simModel;
  spec = SimModelSpec{};
  spec.name = getModelName(model);
  std::copy(freqs, freqs + 4, spec.freqs);
  std::copy(exchange, exchange + 6, spec.rates);
  // Same test as for the classes above, so the simulator gets a gamma shape exactly when
  // run.process has gamma classes; otherwise the shape is 0.
  spec.gammaShape = mp.gammaShape > 0 && mp.gammaCategories > 0 ? mp.gammaShape : 0;
  spec.gammaCategories = mp.gammaCategories > 0 ? mp.gammaCategories : 4;
  spec.pInvar = pinvar;
  spec.discreteGamma = true;
  // The function keeps this pointer, not a copy: run must stay in place while state.probabilities
  // can be called, and later changes to run.process take effect in it.
  const SubstitutionProcess *process = &run.process;
  run.state.probabilities = [process](bool balanced, double x, double y, double z, double theta, double *out) {
    expectedBranchLengthProbabilities(balanced, x, y, z, theta, *process, out);
  };
  return 0;
}

// The options into the run's settings.
void takeSettings(QAgeRun &run) {
  // Settings that depend on others are derived after them, and the order has to stay: optimizer
  // after patternMethod, transform after optimizer, the gradient choices after pooled.
  const SpeciesOptions &o = speciesOptions;
  QAgeSettings &s = run.state.settings;
  s.moments = o.qAgeMethod == 1;
  s.patternMethod = static_cast<QAgePatternMethod>(std::clamp(o.qAgePatProb, 0, 2));
  s.pooled = s.moments || o.qAgePoolJC != 0;
  // optMC lists Nelder-Mead (0) and Praxis (1); its factory default, 2, is Nelder-Mead too.
  int optimizer = s.patternMethod == QAgePatternMethod::ExactJC                 ? o.qAgeOptJC
                  : s.patternMethod == QAgePatternMethod::ExpectedBranchLengths ? o.qAgeOptExpBL
                  : o.qAgeOptMC == 1                                            ? static_cast<int>(QAgeOptimizer::Praxis)
                                                                                : static_cast<int>(QAgeOptimizer::NelderMead);
  // Each way of getting probabilities has an optimizer option of its own, picked above by
  // patternMethod. Clamping keeps the cast within the three known optimizers.
  s.optimizer = static_cast<QAgeOptimizer>(std::clamp(optimizer, 0, 2));
  s.estimateTheta = o.qAgeEstTheta != 0;
  s.userTheta = o.qAgeUserTheta;
  // Nelder-Mead and Praxis search without bounds, so their parameters are transformed in any case.
  // L-BFGS can enforce bounds itself and leaves the choice to the option.
  s.transform = s.optimizer != QAgeOptimizer::Lbfgs || o.qAgeTransform != 0;
  s.analyticGradient = s.patternMethod == QAgePatternMethod::ExactJC && s.pooled;
  s.numericGradient = !s.analyticGradient || o.qAgeDbout >= 3;
  s.centralDifferences = o.qAgeNumDv == 0;
  s.dbout = o.qAgeDbout;
  s.mBfgs = static_cast<uint32_t>(std::max(o.qAgeMBfgs, 1));
  s.factr = o.qAgeFactrBfgs;
  s.pgtol = o.qAgePgtolBfgs;
  s.tolPraxis = o.qAgeTolPraxis;
  // Value 3 also means the standard bootstrap and has to be mapped before clamping, which would
  // turn it into 2, multilocus.
  run.bootstrap = o.qAgeBootstrap == 3 ? 1 : std::clamp(o.qAgeBootstrap, 0, 2);
  run.nreps = static_cast<uint32_t>(std::max(o.qAgeNreps, 1));
  seedFromParts(o.qAgeBseed[0], o.qAgeBseed[1], o.qAgeBseed[2], o.qAgeBseed[3], &run.seedA, &run.seedB);
  run.outUnits = std::clamp(o.qAgeOutUnits, 0, 2);
  run.showTree = o.qAgeShowTree != 0;
  run.showBrlens = o.qAgeShowBrlens != 0;
  run.append = interpOptions.append != 0;
}

// Makes its checks before the long estimation, then estimates and reports. The order matters: the
// tree gives the tip count used to check the species, the settings decide about model and pooling,
// and the patterns must exist before the counting tables. Returns 0, 1 after an error, or another
// code, such as 2, when stopped; releasing the species map and the count tables is left to
// qAgeCommand on each path.
int runQAge(QAgeRun &run) {
  TimeStamp start{}, afterStartup{}, end{};
  stampTimer(&start);
  DataSet *ds = run.dataSet;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(buffer);
  if (count == 0) return printHooks.error(0, "No trees are currently in memory.");
  if (!areTreesRooted(buffer))
    return printHooks.error(0, "Trees used as input to the qAge method must be rooted trees.\tYou can use the '%s' "
                               "command to convert trees in memory from unrooted to rooted. If you use outgroup "
                               "rooting, make sure to define the outgroup appropriately before running %s.",
                            "rootTrees", "rootTrees");
  int32_t requested = speciesOptions.qAgeTree;
  // The test for values below 1 comes first, so the conversion to unsigned sees positive numbers;
  // -1 would otherwise become a huge one.
  if (requested < 1 || static_cast<uint32_t>(requested) > count)
    return printHooks.error(0, "Tree number %d was requested but only %d tree%s available.\tUse '%s=n', where n is "
                               "between 1 and %d.",
                            requested, static_cast<int>(count), count == 1 ? " is" : "s are", "tree",
                            static_cast<int>(count));
  run.treeNumber = static_cast<uint32_t>(requested);
  Tree *tree = run.tree = getWorkingTree();
  if (!tree || loadTreeFromBuffer(buffer, run.treeNumber, tree) == 0) return 1;
  ensureTraversal(tree, 1);
  QAgeState &st = run.state;
  // Also supplies st.tips, st.internals and st.heightInEdges, which the species checks, the
  // bootstrap and the root prior use later.
  if (prepareQAgeTree(&st, tree) != 0)
    return printHooks.error(0, "The qAge method currently requires binary trees; polytomies are not allowed.\tYou "
                               "may want to consider resolving the polytomies arbitrarily.");
  // Its pattern probabilities are those of four states: purines against pyrimidines are two.
  if (ds->symbolCount != 4 || ((ds->dataFlags & kDataNucleotide) && isRYCoded(ds)))
    return printHooks.error(0, "The qAge method requires nucleotide data with four states.");
  // Species.
  const char *partitionText = speciesOptions.qAgeTaxpartition;
  bool givenPartition = partitionText[0] && compareIgnoringCase(partitionText, "none") != 0;
  // Without a partition tip n is taxon n, which needs equal counts: 12 active taxa on a tree of 4
  // species end here.
  if (st.tips != ds->activeTaxonCount && !givenPartition)
    return printHooks.error(0, "The current number of taxa does not match the number of tips on the species tree, "
                               "and no taxon partition has been provided for mapping taxa (individuals) to "
                               "species.\tUse the '%s' option to specify a previously defined taxon partition (if the "
                               "data are being generated within a simulation block, the 'simspecies' taxpartition is "
                               "available when multiple individuals per species have been requested).",
                            "taxpartition");
  // Tips labelled by the species of a partition are taxa only when each species is the taxon of
  // the same number.
  if (!givenPartition && run.speciesBefore && !speciesAreTaxaInOrder(ds, run.speciesBefore))
    return printHooks.error(0, "The tips of the tree are the species of taxon partition '%s', not the taxa of the "
                               "same numbers.\tUse '%s=%s' to map the taxa (individuals) to these species.",
                            run.speciesBefore->name, "taxpartition", run.speciesBefore->name);
  if (givenPartition) {
    // From here a failure puts back the assignment that labels the trees in memory.
    run.speciesChanged = true;
    // The option's own variable, by which the error names the option.
    if (parseSpeciesPartitionOption(speciesOptions.qAgeTaxpartition, ds, kQAgeOptions, &run.species,
                                    &run.partition) != 0)
      return 1;
    // Every tip must be the species of its number, by the name the tree was read with: the
    // species of another partition in another order would silently make it another tree.
    bool compatible = run.species && run.species->speciesCount == st.tips;
    const Partition *subsets = compatible ? getSetPartition(run.partition) : nullptr;
    for (TreeNode *p = getStartNode(tree); compatible && p; p = nextInSubtree(p, getStartNode(tree)))
      if (!p->firstChild &&
          (static_cast<uint32_t>(p->number) >= run.species->speciesCount ||
           compareIgnoringCase(getNodeTaxonName(tree, p).c_str(),
                               getSubsetName(subsets, static_cast<uint32_t>(p->number)).c_str()) != 0))
        compatible = false;
    if (compatible && buildSpeciesMap(run.partition, ds, nullptr) != 0) compatible = false;
    if (!compatible) {
      return printHooks.error(0, "Tree(s) currently in memory are not compatible with the taxon partition '%s' used to "
                                 "define species membership.\tEither use '%s=none' (for 1 individual per species) or "
                                 "correct the taxpartition definition used to assign taxa to species.",
                              run.partition ? run.partition->name : partitionText, "taxpartition");
    }
    tree->flags |= kTreeSpecies;
  }
  takeSettings(run);
  QAgeSettings &s = st.settings;
  // The vector was sized before the settings: theta has an entry only when it is estimated.
  st.parameters.assign(qAgeParameterCount(&st), 0.0);
  if (speciesOptions.qAgeRmseDetail && !inSimulationLoop())
    return printHooks.error(0, "The '%s' option is only valid within a simulation block.\tOtherwise, no \"true\" "
                               "values are available for comparison.",
                            "rmseDetail");
  if (s.patternMethod != QAgePatternMethod::ExactJC) {
    if (compareIgnoringCase(speciesOptions.qAgeModelName, "none") == 0)
      return printHooks.error(0, "You must specify a model name when the method for getting site pattern probabilities "
                                 "is not '%s'.\tUse the '%s' command to set up a model and assign it a name, then use "
                                 "'%s=<model-name>' on the '%s' command.",
                              "exactJC", "lset", "modelName", "qAge");
    if (prepareNamedProcess(run, speciesOptions.qAgeModelName) != 0) return 1;
  }
  // The patterns and their counting.
  run.patterns = buildQuartetPatterns(ds, 4);
  if (!run.patterns) return 1;
  run.record = newQuartetData(ds->activeTaxonCount, false, false, run.patterns.get(), 1);
  if (!run.record) return 1;
  // Value 0 selects Missing, other values Distribute. The same mode must go to markUsableSites and
  // to the counting, or the two would disagree about which sites a taxon has.
  AmbiguityMode mode = speciesOptions.qdataAmbigs == 0 ? AmbiguityMode::Missing : AmbiguityMode::Distribute;
  markUsableSites(run.record.get(), run.patterns.get(), mode);
  // A taxon without a usable site leaves every quartet it is in without data: the estimates
  // would come from nothing.
  for (uint32_t t = 0; t < run.patterns->taxonCount; t++) {
    // usableSites is one flat array with patternWords words per taxon: with 5 words the row of
    // taxon 2 starts at word 10. The cast keeps the product in 64 bits for large data. A row whose
    // words are all 0 has no usable site.
    const uint64_t *bits = run.record->usableSites.data() + uint64_t(t) * run.record->patternWords;
    if (std::none_of(bits, bits + run.record->patternWords, [](uint64_t w) { return w != 0; }))
      return printHooks.error(814, "Taxon \"%s\" (%d) has no data.\tYou must delete taxa with all-missing data in "
                                   "order to perform the desired analysis.",
                              getTaxonName(ds, t), static_cast<int>(getTaxonNumber(ds, t)));
  }
  st.pooled = s.pooled;
  if (prepareQuartetCounting(&st.counts, run.patterns.get(), run.record.get(), mode, s.pooled,
                             speciesOptions.qAgeTradeoff == 0) != 0)
    return 1;
  st.walk.dataSet = ds;
  st.walk.speciesMap = run.species;
  // Simulated probabilities in the objective; the starting values keep the expected branch
  // lengths of the same model.
  if (s.patternMethod == QAgePatternMethod::MonteCarlo && !s.moments &&
      prepareQAgeMonteCarlo(run.monteCarlo, &st, ds, run.species, run.simModel,
                            static_cast<uint32_t>(speciesOptions.qAgeNlociForMC), speciesOptions.qAgePseudocount) != 0)
    return 1;
  if (run.bootstrap == 2) {
    if (prepareLocusBootstrap(*run.patterns, ds->charCount, "qAge", run.loci) != 0) return 1;
  }
  // Priors.
  if (s.estimateTheta && thetaPriorSetting[0] >= 0) {
    s.thetaPrior = true;
    inverseGammaParameters(thetaPriorSetting[0], thetaPriorSetting[1], &s.thetaAlpha, &s.thetaBeta);
  }
  if (rootPriorSetting[0] >= 0) {
    s.rootPrior = true;
    double mean = rootPriorSetting[0] * (speciesOptions.qAgeRptype == 1 ? 1.0 : st.heightInEdges);
    inverseGammaParameters(mean, rootPriorSetting[1], &s.rootAlpha, &s.rootBeta);
  }
  if (s.moments) s.rootPrior = false;
  // Values too large for a double (a huge mean times the tree's height) leave no usable prior.
  const bool thetaPriorFinite = !s.thetaPrior || (std::isfinite(s.thetaAlpha) && std::isfinite(s.thetaBeta));
  if (!thetaPriorFinite || (s.rootPrior && !(std::isfinite(s.rootAlpha) && std::isfinite(s.rootBeta))))
    return printHooks.error(0, "The prior given by the '%s' option is out of range.\tUse a smaller mean or CV, or "
                               "'%s=uniform'.",
                            thetaPriorFinite ? "rprior" : "tprior", thetaPriorFinite ? "rprior" : "tprior");
  // Opened before the work, so that a file that cannot be made is reported at once.
  if (!run.treefile.empty() && run.treeFileOut.open(run.treefile.c_str(), run.append) != 0) return 1;
  int indent = setIndent(2);
  printSettings(run);
  setIndent(indent);
  stampTimer(&afterStartup);
  std::string startupTime = formatWallTime(&start, &afterStartup);
  st.theta = s.userTheta;
  ProgressMeter meter{};
  // Each replicate is one step and the estimation from the original counts is one more: 100
  // replicates give 101 steps.
  initProgress(&meter, run.bootstrap ? run.nreps + 1 : 1, 0, "Estimating node ages...");
  int rc = 0;
  // The bootstrap goes first because it shares the tree and the state with the main estimation.
  // Run last, the original data leave their own ages, theta and score there for printResults and
  // the tree file.
  if (run.bootstrap) rc = runBootstrap(run, &meter);
  if (rc == 0) {
    rc = optimizeQAgeTree(&st);
    takeCounts(run);
    if (rc == 0) advanceProgress(&meter);
  }
  endProgress(&meter);
  // qAgeCommand recognizes a failure by 1, so -1 is turned into it; codes such as 2 for a stop
  // pass through unchanged.
  if (rc == -1) return 1;
  if (rc != 0) return rc;
  stampTimer(&end);
  return printResults(run, startupTime, &afterStartup, &end);
}

// Returns 2 when this command named a tree file, 0 when it did not, and 1 or -1 when nothing is to
// be run.
int parseQAgeOptions() {
  if (ensurePathBuffer(&speciesOptions.qAgeTreefile, "") != 0) return 1;
  // These settings belong to one command, so they are cleared before parsing. The empty buffer is
  // what shows afterwards whether this command named a tree file.
  speciesOptions.qAgeTreefile[0] = '\0';
  speciesOptions.qAgeRmseDetail = 0;
  interpOptions.replace = 0;
  interpOptions.append = 0;
  int parsed = parseCommandOptions(kQAgeOptions, nullptr, nullptr);
  std::string given = speciesOptions.qAgeTreefile;
  if (parsed > 0 && !given.empty()) rememberedTreeFile = given;
  std::snprintf(speciesOptions.qAgeTreefile, OptionFileNameSize, "%s", rememberedTreeFile.c_str());
  if (parsed == 0) return 1;
  if (parsed < 0) return -1;
  return given.empty() ? 0 : 2;
}

} // namespace

// One option over two variables, the value and whether to estimate it. The saved copy lives behind
// option->saved.pointer from OptionRegister to OptionRelease; the operations that read or fill it
// test the pointer first and do without it when it is null.
int thetaOptionHandler(int operation, OptionDescriptor *option, void *place) {
  struct Saved {
    double value;
    uint8_t estimate;
  };
  auto *saved = static_cast<Saved *>(option->saved.pointer);
  switch (operation) {
  case OptionParse: {
    char token[16];
    if (readOptionToken(token, sizeof token, nullptr, ";/\"") < 0) return 1;
    if (matchesAbbreviation(token, "estimate", 1)) {
      speciesOptions.qAgeEstTheta = 1;
      return 0;
    }
    double value = 0;
    if (parseFiniteReal(token, &value) != 0) return reportInvalidOptionValue(option->name, token, nullptr);
    if (value <= 0)
      return printHooks.error(0, "The supplied theta value must be nonnegative.\tSupply a valid value for theta.");
    speciesOptions.qAgeUserTheta = value;
    speciesOptions.qAgeEstTheta = 0;
    return 0;
  }
  case OptionValueText: {
    const bool estimate = saved ? saved->estimate : speciesOptions.qAgeEstTheta;
    const double value = saved ? saved->value : speciesOptions.qAgeUserTheta;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    *static_cast<std::string *>(place) = estimate ? "estimate" : text;
    return 0;
  }
  case OptionReset:
    // The same values as the saved copy made at OptionRegister, so an option that is reset before
    // anything else is saved compares as unchanged.
    speciesOptions.qAgeEstTheta = 1;
    speciesOptions.qAgeUserTheta = 0.1;
    return 0;
  case OptionPlaceholder:
    std::snprintf(static_cast<char *>(place), OptionStringSize, "%s", "<real-value>|estimate");
    return 0;
  case OptionRegister:
    option->saved.pointer = new (std::nothrow) Saved{0.1, 1};
    return option->saved.pointer ? 0 : 1;
  case OptionRelease:
    delete saved;
    option->saved.pointer = nullptr;
    return 0;
  case OptionCompare:
    // Nonzero when live and saved settings differ. The value counts even while theta is estimated;
    // without a saved copy the answer is 0.
    return saved && (saved->estimate != speciesOptions.qAgeEstTheta || saved->value != speciesOptions.qAgeUserTheta);
  case OptionSave:
    if (saved) *saved = {speciesOptions.qAgeUserTheta, speciesOptions.qAgeEstTheta};
    return 0;
  case OptionRestore:
    if (saved) {
      speciesOptions.qAgeUserTheta = saved->value;
      speciesOptions.qAgeEstTheta = saved->estimate;
    }
    return 0;
  default:
    return 0;
  }
}

int tPriorOptionHandler(int operation, OptionDescriptor *option, void *place) {
  static const double defaults[2] = {0.003, 1.0};
  return priorOptionHandler(operation, option, place, thetaPriorSetting, defaults);
}

int rPriorOptionHandler(int operation, OptionDescriptor *option, void *place) {
  static const double defaults[2] = {1.0, 1.0};
  return priorOptionHandler(operation, option, place, rootPriorSetting, defaults);
}

// Frames the run: interrupt scope, settings snapshot, stop level and cleanup are handled here so
// that runQAge can return from any point. The scope opened first is closed on the last lines,
// which is why there is no early return in between.
int qAgeCommand() {
  enterOrLeaveInterruptScope(1);
  DataSet *ds = getActiveDataSet();
  int rc = requireMinTaxa(4, "Estimation of node ages using the qAge method", nullptr);
  if (rc == 0) {
    // 1 after an error or a request for help; 0 or 2 (a tree file was named) to run.
    // A command that fails leaves the settings as they were before it.
    OptionSettingsSnapshot settings(kQAgeOptions);
    int parsed = parseQAgeOptions();
    if (parsed == 0 || parsed == 2) {
      QAgeRun run;
      run.dataSet = ds;
      // Has to be read before runQAge, which may install another partition; it serves both the
      // check for trees labelled by species and the way back after a failure.
      run.speciesBefore = speciesPartitionInForce(ds);
      if (parsed == 2) run.treefile = rememberedTreeFile;
      int level = setStopConfirmLevel(-2);
      // The state's tables are made as the run goes; running out of memory ends the command
      // with an error and leaves the data and trees as they were (the count cache copes alone).
      try {
        rc = runQAge(run);
      } catch (const std::bad_alloc &) {
        rc = printHooks.error(0, "Not enough memory for the qAge analysis.");
      }
      // A failed run leaves the trees in memory labelled as they were.
      if (rc == 1 && run.speciesChanged) buildSpeciesMap(run.speciesBefore, ds, nullptr);
      setStopConfirmLevel(level);
      clearStatusText();
      // Released here by hand, after the catch, so that running out of memory and the early
      // returns of runQAge are covered as well.
      freeQuartetCounting(&run.state.counts);
      freeSpeciesMap(run.species);
      // A stopped run keeps its settings; the snapshot takes them back just after rc 1.
      if (rc != 1) settings.keep();
    } else {
      rc = 1;
    }
  }
  enterOrLeaveInterruptScope(0);
  return rc;
}
