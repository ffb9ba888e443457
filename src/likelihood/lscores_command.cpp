// The lscores command: the trees in memory scored by likelihood with branch lengths and every
// parameter marked "estimate" optimised, reported as a table of -ln L, information criteria
// and estimates (optionally per site), and written to a tab-separated score file.
#include "likelihood/lscores_command.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/information_criteria.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_likelihoods.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "likelihood/tree_topology_tests.h"
#include "trees/services.h"
#include "trees/tree_criterion.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

namespace {

// kNoScore is the larger of the two marks, so a test of score >= kInfinite catches both "nothing
// computed" and "likelihood zero". The equality tests in printRow and scoreTrees tell them apart,
// so these values must reach them without arithmetic.
constexpr double kNoScore = 1e37;
constexpr double kInfinite = 9e36;

// Pairs in the order (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) of A, C, G, T, the same order in
// which pairLabel counts pairs; the exchangeability arrays are indexed by it.
const char *const kNucleotidePairs[6] = {"AC", "AG", "AT", "CG", "CT", "GT"};

// The estimates of one model on one tree (its previous estimates just after the tree).
struct ModelEstimates {
  // The value -1 stands until takeEstimates copies the model's value over it; a tree of zero
  // likelihood keeps these defaults.
  double titv = -1, kappa = -1, shape = -1, pinv = -1, omega = -1, subsetRate = -1;
  // Left empty when the model does not estimate them or holds no array, so readers test the size
  // before indexing.
  std::vector<double> freqs, rates, siteRates;
};

// What is kept of one tree after the loop has moved on to the next and the models' own fields have
// been overwritten.
struct TreeResult {
  // Numbered from 1 as the user sees it; lscoresCommand adds 1 to the members of the tree list.
  uint32_t number = 0;
  double score = kNoScore;
  double rateScaler = -1;
  // Runs parallel to LscoresRun::models, so the index mi means the same model in both.
  std::vector<ModelEstimates> models;
  double aic = 0, aicc = 0, bic = 0;
};

// One run of the command: the selection, the models in effect and what was found per tree.
struct LscoresRun {
  // Set by scoreSubset, which asks the session for it again at the start of each subset's run.
  LikelihoodContext *context = nullptr;  // the session's analysis, once initialised
  std::vector<uint32_t> treeNumbers;
  std::vector<TreeResult> results;
  // Borrowed from the analysis, not owned, and collected anew by scoreSubset because the next
  // subset's analysis may have other models in effect.
  std::vector<Model *> models;
  // Positions in results, not tree numbers. Sorting rearranges these and leaves results, siteLnL
  // and categoryPost aligned with one another.
  std::vector<size_t> order;  // results in the order shown
  OutputFileWriter *file = nullptr;
  bool scoresWritten = false;  // a tree's line has gone to the score file
  NamedSet *partition = nullptr;
  std::string subsetName;
  const Set *excludedBefore = nullptr;  // by partition: the characters excluded before the command
  ProgressMeter *meter = nullptr;
  // The value -1 means the command did not switch the criterion, so LscoresGuard has nothing to
  // put back.
  int savedCriterion = -1;
  // Counted only when an information criterion is wanted, and without the branch lengths, which
  // computeCriteria adds for each tree.
  int freeParameters = 0;
  bool severalModels = false;
  // One tree of zero likelihood sets this for the whole subset: the table then gets its note and
  // the topology tests are not run.
  bool zeroLikelihood = false;
  bool rateScalerEstimated = false;
  bool subsetRatesEstimated = false;
  bool wantCriteria = false;
  bool keepForTests = false;  // site log likelihoods kept for the topology tests
  // Natural logarithms, with kInfinite for a pattern that cannot occur. A tree whose site values
  // were not computed has an empty entry, so positions still match results.
  std::vector<std::vector<double>> siteLnL;  // per tree, per engine pattern
  // Rate-category contributions: per tree, patterns x categories posterior probabilities
  // (-1 where not defined); the invariant class first when there is one.
  uint32_t categoryCount = 0;
  // True as soon as one model has a pInvar other than 0. It shifts the labels: category 0 is then
  // the invariant class, otherwise labels start at 1.
  bool invariantClass = false;
  std::vector<std::vector<double>> categoryPost;
};

// The mark is a fixed value stored in the parameter itself, hence the exact comparison of doubles;
// it holds only as long as the setting has not been replaced by a number.
bool estimated(double v) { return v == kEstimateParameter; }

// The first element speaks for the whole array, and the null test comes first since a model may
// have no array. The rate matrix tests use the same convention.
bool freqsEstimated(const Model *m) { return m->params.freqs && estimated(m->params.freqs[0]); }

bool isNucleotide(const Model *m) {
  return m->params.dataKind == kModelNucleotide || m->params.dataKind == kModelPurinePyrimidine;
}

// Codon models are turned away here because their exchangeabilities live in codonParams and are
// tested by codonRatesEstimated.
bool rateMatrixEstimated(const Model *m) {
  if (m->params.dataKind == kModelCodon) return false;
  return modelUsesRateMatrix(m) && m->params.rates && estimated(m->params.rates[0]);
}

bool titvEstimated(const Model *m) {
  return m->params.dataKind == kModelNucleotide && m->params.nstKind == kNstTwo &&
         estimated(m->params.tiTvRatio);
}

// Complements codonRatesEstimated: the codon model's nstKind decides between one kappa and six
// rates, so at most one of the two holds for a model.
bool codonKappaEstimated(const Model *m) {
  return m->params.dataKind == kModelCodon && m->codonParams.nstKind != kNstSix &&
         estimated(m->codonParams.kappa);
}

bool codonRatesEstimated(const Model *m) {
  return m->params.dataKind == kModelCodon && m->codonParams.nstKind == kNstSix &&
         m->codonParams.rates && estimated(m->codonParams.rates[0]);
}

// Gamma shape and invariable sites are left out for models with site-specific rates, even if the
// parameter still carries the estimate mark. The table and the score file both go by these tests,
// as does the model heading.
bool shapeShown(const Model *m) { return !modelHasSiteSpecificRates(m) && estimated(m->params.gammaShape); }
bool pinvShown(const Model *m) { return !modelHasSiteSpecificRates(m) && estimated(m->params.pInvar); }
bool siteRatesShown(const Model *m) { return modelHasSiteSpecificRates(m) && m->estimateSiteRates; }

// Decides whether a model gets its own heading in the table when several are in effect. A new kind
// of estimate has to be added here too, or its rows could appear without a heading.
bool modelHasEstimates(const Model *m) {
  return freqsEstimated(m) || rateMatrixEstimated(m) || titvEstimated(m) || codonKappaEstimated(m) ||
         codonRatesEstimated(m) || estimated(m->omega) || shapeShown(m) || pinvShown(m) ||
         siteRatesShown(m);
}

// Unordered pairs of different states: 4 states give 4*3/2 = 6, 20 states give 190.
uint32_t pairCount(const Model *m) { return m->stateCount * (m->stateCount - 1) / 2; }

// Reads the models' previous-estimate fields, so savePreviousEstimates must have run for this tree
// first. Arrays are copied because the next tree overwrites them.
ModelEstimates takeEstimates(const Model *m) {
  ModelEstimates e;
  e.titv = m->prevTiTv;
  e.kappa = m->prevKappa;
  e.shape = m->prevShape;
  e.pinv = m->prevPInvar;
  e.omega = m->prevOmega;
  e.subsetRate = m->prevSubsetRate;
  if (m->prevFreqs && freqsEstimated(m)) e.freqs.assign(m->prevFreqs, m->prevFreqs + m->stateCount);
  // A codon model has many states but its matrix is over nucleotides, so it has 6 rates whatever
  // its stateCount.
  const uint32_t pairs = m->params.dataKind == kModelCodon ? 6 : pairCount(m);
  if (m->prevRates && (rateMatrixEstimated(m) || codonRatesEstimated(m)))
    e.rates.assign(m->prevRates, m->prevRates + pairs);
  if (siteRatesShown(m) && m->prevSiteRates)
    e.siteRates.assign(m->prevSiteRates, m->prevSiteRates + getRateValueCount(m));
  return e;
}

// Writing a tree's values makes them the models' previous estimates again.
void restoreEstimates(Model *m, const ModelEstimates &e) {
  m->prevTiTv = e.titv;
  m->prevKappa = e.kappa;
  m->prevShape = e.shape;
  m->prevPInvar = e.pinv;
  m->prevOmega = e.omega;
  m->prevSubsetRate = e.subsetRate;
  // An empty vector means nothing was taken for this tree, and the model's array is then left as
  // it is. The copy relies on the array still having the length it had in takeEstimates.
  if (m->prevFreqs && !e.freqs.empty()) std::copy(e.freqs.begin(), e.freqs.end(), m->prevFreqs);
  if (m->prevRates && !e.rates.empty()) std::copy(e.rates.begin(), e.rates.end(), m->prevRates);
  if (m->prevSiteRates && !e.siteRates.empty())
    std::copy(e.siteRates.begin(), e.siteRates.end(), m->prevSiteRates);
}

// The label of a pair of states (i < j) of a model.
std::string pairLabel(const Model *m, uint32_t k) {
  if (isNucleotide(m) && m->stateCount == 4) return kNucleotidePairs[k];
  // Walks the upper triangle row by row: row i holds n-1-i pairs, and k is reduced by each row it
  // passes. With n = 20 and k = 19, row 0 takes 19 pairs, leaving k = 0 in row 1, so i = 1 and j =
  // 2. Requires k < pairCount(m).
  uint32_t n = m->stateCount, i = 0;
  while (k >= n - 1 - i) {
    k -= n - 1 - i;
    ++i;
  }
  uint32_t j = i + 1 + k;
  return std::string(1, m->stateSymbols[i]) + m->stateSymbols[j];
}

std::string stateLabel(const Model *m, uint32_t i) {
  if (m->params.dataKind == kModelPurinePyrimidine) return i == 0 ? "A+G" : "C+T";
  if (isNucleotide(m)) return std::string(1, "ACGT"[i]);
  return std::string(1, m->stateSymbols[i]);
}

// One character per state for the column names of the score file, where stateLabel's "A+G" would
// not fit the single %c.
char stateFileSymbol(const Model *m, uint32_t i) {
  if (m->params.dataKind == kModelPurinePyrimidine) return "RY"[i];
  if (isNucleotide(m)) return "ACGT"[i];
  return m->stateSymbols[i];
}

// Names rate k after its subset, trying the model's siteRatePartition before its siteRateSet. When
// neither yields a partition the name is the position from 1, so k = 0 becomes "1".
std::string siteRateName(const Model *m, uint32_t k) {
  if (m->siteRatePartition) {
    if (const Partition *p = getSetPartition(m->siteRatePartition)) return getSubsetName(p, k);
  }
  if (m->siteRateSet) {
    if (const Partition *p = getSetPartition(m->siteRateSet)) return getSubsetName(p, k);
  }
  return std::to_string(k + 1);
}

// The format must take its precision as "*", since decimals is passed ahead of the value. Text
// beyond 63 characters is cut rather than overrunning the buffer.
std::string format(const char *fmt, double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, decimals, v);
  return text;
}

// ---- The console table ----

struct TableLayout {
  // Wide enough for the short score labels; printLscoresTable widens it for longer parameter names
  // and for the indent used with several models.
  int labelWidth = 6;
  int columnWidth = 12;
  int digits = 14, decimals = 5;
  std::string prefix;
};

// Prints one line of the table for positions first to last - 1 of run.order, with valueOf turning
// a result into text.
void printRow(const LscoresRun &run, const TableLayout &t, size_t first, size_t last,
              const std::string &label, auto valueOf) {
  printHooks.print("%-*s", t.labelWidth, label.c_str());
  for (size_t i = first; i < last; ++i) {
    const TreeResult &r = run.results[run.order[i]];
    // The score is tested before valueOf is called, so a tree without a usable likelihood shows
    // "-" in each row instead of the -1 and 0 defaults of its estimates.
    std::string text = r.score == kInfinite || r.score == kNoScore ? std::string("-") : valueOf(r);
    printHooks.print("%*s", t.columnWidth, text.c_str());
  }
  printHooks.print("\n");
}

void printModelRows(const LscoresRun &run, const TableLayout &t, size_t first, size_t last,
                    size_t mi) {
  const Model *m = run.models[mi];
  const std::string &pre = t.prefix;
  // Wraps a getter for one estimate into the function printRow expects, bound to this model's
  // index. The getter and the decimals are copied into the result because it outlives this call;
  // only run is held by reference.
  auto value = [&](auto get, int decimals = 6) {
    return [=, &run](const TreeResult &r) { return format("%.*f", get(r.models[mi]), decimals); };
  };
  if (freqsEstimated(m)) {
    const char *word = isNucleotide(m) ? "Base" : m->params.dataKind == kModelAminoAcid ? "AA" : "State";
    printHooks.print("%s%s frequencies:\n", pre.c_str(), word);
    // The getters for array values check the size first and show 0 for an element that was not
    // taken, so a short or empty vector cannot be read past its end.
    for (uint32_t s = 0; s < m->stateCount; ++s)
      printRow(run, t, first, last, pre + "  " + stateLabel(m, s),
               value([s](const ModelEstimates &e) { return s < e.freqs.size() ? e.freqs[s] : 0.0; }));
  }
  if (m->params.dataKind == kModelCodon) {
    if (codonKappaEstimated(m))
      printRow(run, t, first, last, pre + "Kappa", value([](const ModelEstimates &e) { return e.kappa; }));
    if (codonRatesEstimated(m)) {
      printHooks.print("%sExchangeabilities (R):\n", pre.c_str());
      for (uint32_t k = 0; k < 6; ++k)
        printRow(run, t, first, last, pre + "  " + kNucleotidePairs[k],
                 value([k](const ModelEstimates &e) { return k < e.rates.size() ? e.rates[k] : 0.0; }, 5));
    }
    if (estimated(m->omega))
      printRow(run, t, first, last, pre + "Omega", value([](const ModelEstimates &e) { return e.omega; }));
  } else if (titvEstimated(m)) {
    printHooks.print("%sTi/tv:\n", pre.c_str());
    printRow(run, t, first, last, pre + "  exp. ratio", value([](const ModelEstimates &e) { return e.titv; }));
    const bool f84 = m->params.f84Variant != 0;
    const bool ownFreqs = freqsEstimated(m);
    printRow(run, t, first, last, pre + (f84 ? "  parameter" : "  kappa"), [&, mi, f84, ownFreqs](const TreeResult &r) {
      const ModelEstimates &e = r.models[mi];
      // The conversion from ratio to kappa depends on the base frequencies. They are the tree's
      // own estimates if frequencies were estimated, else the model's fixed ones, else equal;
      // using another tree's estimates would give a kappa that does not belong to this ratio.
      double freqs[4] = {0.25, 0.25, 0.25, 0.25};
      if (ownFreqs && e.freqs.size() == 4) std::copy(e.freqs.begin(), e.freqs.end(), freqs);
      else if (m->stateFreqs) std::copy(m->stateFreqs, m->stateFreqs + 4, freqs);
      return format("%.*f", convertTiTvRatioToKappa(freqs, f84, e.titv), 6);
    });
  } else if (rateMatrixEstimated(m)) {
    printHooks.print("%sExchangeabilities (R):\n", pre.c_str());
    for (uint32_t k = 0; k < pairCount(m); ++k)
      printRow(run, t, first, last, pre + "  " + pairLabel(m, k),
               value([k](const ModelEstimates &e) { return k < e.rates.size() ? e.rates[k] : 0.0; }, 5));
  }
  if (siteRatesShown(m)) {
    printHooks.print("%sRelative site rates:\n", pre.c_str());
    for (uint32_t k = 0; k < getRateValueCount(m); ++k)
      printRow(run, t, first, last, pre + "  " + siteRateName(m, k),
               value([k](const ModelEstimates &e) { return k < e.siteRates.size() ? e.siteRates[k] : 0.0; }, 5));
  } else {
    if (shapeShown(m))
      printRow(run, t, first, last, pre + "Shape", [mi](const TreeResult &r) {
        // A shape at or above kInfiniteShape means equal rates in practice, so it is shown as a
        // word; writeScoreFileParameters applies the same limit.
        double shape = r.models[mi].shape;
        return shape >= kInfiniteShape ? std::string("infinity") : format("%.*f", shape, 6);
      });
    if (pinvShown(m))
      printRow(run, t, first, last, pre + "P_inv", value([](const ModelEstimates &e) { return e.pinv; }));
  }
  // The test is on the run, not the model: relative subset rates have a meaning only between
  // several models, and then each model gets this row.
  if (run.subsetRatesEstimated)
    printRow(run, t, first, last, pre + "Rate", value([](const ModelEstimates &e) { return e.subsetRate; }));
}

// Prints the results in blocks of as many trees as fit the output width, with the scores first and
// then the rows of each model. worstScore is the largest finite -ln L and sets the decimals and
// the column width.
void printLscoresTable(const LscoresRun &run, double worstScore) {
  TableLayout t;
  for (const Model *m : run.models) {
    if (titvEstimated(m)) t.labelWidth = 12;
    if (siteRatesShown(m))
      for (uint32_t k = 0; k < getRateValueCount(m); ++k)
        t.labelWidth = std::max(t.labelWidth, int(siteRateName(m, k).size()) + 2);
  }
  if (run.severalModels) {
    t.labelWidth += 2;
    t.prefix = "  ";
  }
  const bool single = isSinglePrecision(*run.context);
  getLikelihoodScoreDigits(run.context->settings.scoreDigits, single, &t.digits, &t.decimals);
  // A scoreDigits setting gives significant digits only: the decimals follow from the worst score.
  const int scoreDecimals =
      t.decimals == INT_MAX ? getLikelihoodDecimals(t.digits, std::fabs(worstScore), single) : t.decimals;
  // The largest score is the widest to print. At 5 decimals 12345.67890 takes 11 characters, and 2
  // more for the gap give 13; shorter scores keep the minimum of 12.
  t.columnWidth = std::max(12, int(format("%.*f", worstScore, scoreDecimals).size()) + 2);
  // A width of 80 with a label of 6 and columns of 12 gives 74 / 12 = 6 trees per block. The
  // minimum of 1 matters on a narrow output, since a step of 0 would keep the loop below from
  // ending.
  const int perBlock = std::max(1, (getOutputWidth() - t.labelWidth) / t.columnWidth);
  const size_t count = run.order.size();
  for (size_t first = 0; first < count; first += size_t(perBlock)) {
    const size_t last = std::min(count, first + size_t(perBlock));
    printHooks.print("\n%-*s", t.labelWidth, "Tree");
    for (size_t i = first; i < last; ++i)
      printHooks.print("%*d", t.columnWidth, int(run.results[run.order[i]].number));
    printHooks.print("\n");
    printDashedRule(INT_MAX, 0);
    // Takes the score as a pointer to member, so the -ln L and the three criteria share one format
    // and line up to the same decimals.
    auto scoreRow = [&](const char *label, double TreeResult::*field) {
      printRow(run, t, first, last, label,
               [&](const TreeResult &r) { return format("%.*f", r.*field, scoreDecimals); });
    };
    scoreRow("-ln L", &TreeResult::score);
    if (likelihoodOptions.lsAIC) scoreRow("AIC", &TreeResult::aic);
    if (likelihoodOptions.lsAICc) scoreRow("AICc", &TreeResult::aicc);
    if (likelihoodOptions.lsBIC) scoreRow("BIC", &TreeResult::bic);
    if (run.rateScalerEstimated)
      printRow(run, t, first, last, likelihoodOptions.UCM ? "BrLen" : "Scaler",
               [](const TreeResult &r) { return format("%.*f", r.rateScaler, 6); });
    for (size_t mi = 0; mi < run.models.size(); ++mi) {
      const Model *m = run.models[mi];
      // A negative firstPattern marks a model without patterns in the analysis, which has nothing
      // estimated to show.
      if (m->firstPattern < 0) continue;
      if (run.severalModels && (modelHasEstimates(m) || run.subsetRatesEstimated))
        printHooks.print("model '%s':\n", getModelName(m));
      printModelRows(run, t, first, last, mi);
    }
  }
}

// ---- The score file ----

void writeScoreFileHeader(const LscoresRun &run) {
  if (run.partition) writeOutputFileText("Subset\t");
  writeOutputFileText("Tree\t-lnL");
  if (likelihoodOptions.lsSiteLikes) {
    writeOutputFileText("\tSite\t-lnL");
    if (run.categoryCount > 1) {
      // With an invariant class the names run from Prob_0, otherwise from Prob_1. Four gamma
      // categories plus the invariant class give Prob_0 to Prob_4.
      for (uint32_t k = 0; k < run.categoryCount; ++k)
        writeOutputFileFormatted("\tProb_%u", k + (run.invariantClass ? 0 : 1));
      writeOutputFileText("\tPosterior_mean\tMax_categ");
    }
  }
  if (run.rateScalerEstimated) writeOutputFileText("\tgratescaler");
  const bool v2 = likelihoodOptions.lsScFileFormat != 0;
  for (const Model *m : run.models) {
    std::string pre = run.severalModels ? std::string(getModelName(m)) + "_" : std::string();
    const char *p = pre.c_str();
    if (m->params.dataKind == kModelCodon) {
      if (codonKappaEstimated(m)) writeOutputFileFormatted("\t%skappa", p);
      if (codonRatesEstimated(m))
        for (const char *pair : kNucleotidePairs) writeOutputFileFormatted("\t%sr%s", p, pair);
      if (estimated(m->omega)) writeOutputFileFormatted("\t%somega", p);
    } else {
      if (freqsEstimated(m))
        for (uint32_t s = 0; s < m->stateCount; ++s) writeOutputFileFormatted("\t%spi%c", p, stateFileSymbol(m, s));
      if (titvEstimated(m)) {
        writeOutputFileFormatted("\t%sti/tv", p);
      } else if (rateMatrixEstimated(m) && isNucleotide(m)) {
        // The older format leaves out GT, the last pair, so it has five rate columns;
        // writeScoreFileParameters limits its values in the same way. A matrix that is not for
        // nucleotides gets no columns.
        for (int k = 0; k < (v2 ? 6 : 5); ++k) writeOutputFileFormatted("\t%sr%s", p, kNucleotidePairs[k]);
      }
    }
    if (siteRatesShown(m)) {
      for (uint32_t k = 0; k < getRateValueCount(m); ++k)
        writeOutputFileFormatted("\t%ssiterate_%s", p, siteRateName(m, k).c_str());
    } else {
      if (pinvShown(m)) writeOutputFileFormatted("\t%spinv", p);
      if (shapeShown(m)) writeOutputFileFormatted("\t%sshape", p);
    }
  }
  writeOutputFileNewline();
}

// Starts a line and leaves it open: the caller adds the parameters, and those end it. subsetName
// is null when the run is not by partition, matching the header without its Subset column.
void writeScoreFileTreeLine(uint32_t treeNumber, const char *subsetName, double score) {
  if (subsetName) writeOutputFileFormatted("%s\t", subsetName);
  writeOutputFileFormatted("%u\t", treeNumber);
  writeOutputFileText(likelihoodScoreFileText(score).c_str());
}

// Writes the parameter values that end a tree's line; column is a position in run.results. Since
// it also puts the values back into the models, the models are left with the estimates of the last
// tree written.
void writeScoreFileParameters(LscoresRun &run, size_t column) {
  TreeResult &r = run.results[column];
  const bool v2 = likelihoodOptions.lsScFileFormat != 0;
  if (run.rateScalerEstimated) writeOutputFileFormatted("\t%f", r.rateScaler);
  for (size_t mi = 0; mi < run.models.size(); ++mi) {
    Model *m = run.models[mi];
    const ModelEstimates &e = r.models[mi];
    if (m->params.dataKind == kModelCodon) {
      if (codonKappaEstimated(m)) writeOutputFileFormatted("\t%.8f", e.kappa);
      if (codonRatesEstimated(m))
        for (double v : e.rates) writeOutputFileFormatted("\t%.8f", v);
      if (estimated(m->omega)) writeOutputFileFormatted("\t%.8f", e.omega);
    } else {
      for (double v : e.freqs) writeOutputFileFormatted("\t%.8f", v);
      if (titvEstimated(m)) {
        writeOutputFileFormatted("\t%.8f", e.titv);
      } else if (rateMatrixEstimated(m) && isNucleotide(m)) {
        // Stops at the shorter of the stored rates and the format's column count, so a vector left
        // empty writes nothing.
        for (size_t k = 0; k < e.rates.size() && k < size_t(v2 ? 6 : 5); ++k)
          writeOutputFileFormatted("\t%.8f", e.rates[k]);
      }
    }
    if (siteRatesShown(m)) {
      for (double v : e.siteRates) writeOutputFileFormatted("\t%.8f", v);
    } else {
      if (pinvShown(m)) writeOutputFileFormatted("\t%.8f", e.pinv);
      if (shapeShown(m)) {
        // Written as a word rather than as a huge number, as in the table.
        if (e.shape >= kInfiniteShape) writeOutputFileText("\tinfinity");
        else writeOutputFileFormatted("\t%f", e.shape);
      }
    }
    if (run.subsetRatesEstimated) writeOutputFileFormatted("\t%.8f", e.subsetRate);
    // Done after this model's values are out. In sorted order the last line belongs to the tree
    // with the highest -ln L, so its estimates are the ones that remain.
    restoreEstimates(m, e);
  }
  writeOutputFileNewline();
}

// ---- Per-site likelihoods ----

// The rate of category k of the pattern's model (the invariant class has rate 0).
double categoryRate(const LscoresRun &run, const PatternData *pd, uint32_t p, uint32_t k) {
  // Without a patternSubset array there is a single model at index 0, which then serves every
  // pattern.
  const Model *m = pd->subsetModels ? pd->subsetModels[pd->patternSubset ? pd->patternSubset[p] : 0] : nullptr;
  if (run.invariantClass) {
    if (k == 0) return 0.0;
    // The model's own rates do not include the invariant class, so category 1 here is rates[0].
    --k;
  }
  // Without a rate distribution, or past its last category, the rate is 1, the rate of a site
  // under equal rates.
  if (!m || !m->rateDist || k >= m->rateDist->categoryCount) return 1.0;
  return m->rateDist->rates[k];
}

struct CategorySummary {
  double mean = 0;
  uint32_t best = 0;
};

// post points at the pattern's row of categoryCount probabilities. With an invariant class,
// probabilities 0.25 and 0.75 and rates 0 and 1.2, the mean is 0.25*0 + 0.75*1.2 = 0.9 and the
// best category is 1.
CategorySummary summariseCategories(const LscoresRun &run, const PatternData *pd, uint32_t p,
                                    const double *post) {
  CategorySummary s;
  double bestValue = -1;
  for (uint32_t k = 0; k < run.categoryCount; ++k) {
    // A negative entry marks a category that is not defined for this pattern; counting it would
    // pull the mean down.
    if (post[k] < 0) continue;
    s.mean += post[k] * categoryRate(run, pd, p, k);
    // The strict comparison gives a tie to the lower category.
    if (post[k] > bestValue) {
      bestValue = post[k];
      s.best = k + (run.invariantClass ? 0 : 1);
    }
  }
  return s;
}

// Prints one block of sites in rows: likelihood, its logarithm, then the category rows if there
// are any. tree is the position in run.results, not the tree's number.
void printSiteLikelihoodBlock(const LscoresRun &run, size_t tree, const std::vector<uint32_t> &sites,
                              const PatternData *pd, const std::vector<double> &siteLnL) {
  printHooks.print("\n%-10s", "site");
  for (uint32_t s : sites) printHooks.print("%12u", s + 1);
  printHooks.print("\n%-10s", "L");
  for (uint32_t s : sites) {
    uint32_t p = pd->siteToEnginePattern ? pd->siteToEnginePattern[s] : UINT32_MAX;
    char text[32];
    // A site without a pattern contributes no factor to the likelihood, so it shows 1 here and a
    // logarithm of 0 in the next row.
    if (p == UINT32_MAX || p >= siteLnL.size()) {
      std::snprintf(text, sizeof text, "%12.6f", 1.0);
    } else {
      double lnL = siteLnL[p], like = lnL >= kInfinite ? 0.0 : std::exp(lnL);
      // Near -708 exp leaves the normal range of a double and would soon print as 0, so values
      // under -700 are put together from the base-10 logarithm. For lnL = -1000 that is -434.294:
      // the exponent is -435 and the mantissa 10^0.706, printed as 5.076e-435.
      if (lnL < kInfinite && lnL < -700.0) {
        // Below the doubles' range: the "%9.3e" form from the logarithm.
        double exponent = std::floor(lnL / std::log(10.0));
        double mantissa = std::pow(10.0, lnL / std::log(10.0) - exponent);
        // A mantissa from 9.9995 up would round to "10.000" at three decimals, so it is carried
        // into the exponent and prints as 1.000.
        if (mantissa >= 9.9995) {
          mantissa /= 10.0;
          exponent += 1.0;
        }
        std::snprintf(text, sizeof text, "%.3fe%04d", mantissa, static_cast<int>(exponent));
      } else {
        std::snprintf(text, sizeof text, like < 0.001 ? "%9.3e" : "%9.6f", like);
      }
    }
    printHooks.print("%12s", text);
  }
  printHooks.print("\n%-10s", "ln L");
  for (uint32_t s : sites) {
    uint32_t p = pd->siteToEnginePattern ? pd->siteToEnginePattern[s] : UINT32_MAX;
    char text[32];
    // The tests go in this order because siteLnL may be indexed only once p is known to be in
    // range, and because kInfinite, a positive number, stands for a logarithm of minus infinity.
    if (p == UINT32_MAX || p >= siteLnL.size()) std::snprintf(text, sizeof text, "%9.6f", 0.0);
    else if (siteLnL[p] >= kInfinite) std::snprintf(text, sizeof text, "%s", "-infinity");
    else std::snprintf(text, sizeof text, std::fabs(siteLnL[p]) < 0.001 ? "%9.3e" : "%9.6f", siteLnL[p]);
    printHooks.print("%12s", text);
  }
  printHooks.print("\n");
  // The category rows need at least two categories and a stored table for this tree; a tree of
  // zero likelihood has an empty one.
  if (run.categoryCount < 2 || tree >= run.categoryPost.size() || run.categoryPost[tree].empty()) return;
  const std::vector<double> &post = run.categoryPost[tree];
  // Folds "no pattern" and "pattern out of range" into one mark, so the rows below need a single
  // test before they index post.
  auto patternOf = [&](uint32_t s) {
    uint32_t p = pd->siteToEnginePattern ? pd->siteToEnginePattern[s] : UINT32_MAX;
    return p < pd->patternCount ? p : UINT32_MAX;
  };
  for (uint32_t k = 0; k < run.categoryCount; ++k) {
    printHooks.print("  prob_%-3u", k + (run.invariantClass ? 0 : 1));
    for (uint32_t s : sites) {
      uint32_t p = patternOf(s);
      // post is one flat array with a row of categoryCount values per pattern: with 5 categories,
      // category 2 of pattern 3 is at 3*5 + 2 = 17. The product is taken in size_t so that it
      // cannot wrap at 32 bits.
      double v = p == UINT32_MAX ? -1 : post[size_t(p) * run.categoryCount + k];
      char text[32];
      if (v < 0) std::snprintf(text, sizeof text, "%s", "-");
      else std::snprintf(text, sizeof text, v < 0.01 ? "%10.3e" : "%10.4f", v);
      printHooks.print("%12s", text);
    }
    printHooks.print("\n");
  }
  printHooks.print("%-10s", "post_mean");
  for (uint32_t s : sites) {
    uint32_t p = patternOf(s);
    if (p == UINT32_MAX) printHooks.print("%12s", "-");
    else printHooks.print("%12.6f", summariseCategories(run, pd, p, &post[size_t(p) * run.categoryCount]).mean);
  }
  printHooks.print("\n%-10s", "max_categ");
  for (uint32_t s : sites) {
    uint32_t p = patternOf(s);
    if (p == UINT32_MAX) printHooks.print("%12s", "-");
    else printHooks.print("%12u", summariseCategories(run, pd, p, &post[size_t(p) * run.categoryCount]).best);
  }
  printHooks.print("\n");
}

// Character indices from 0, in data order; the printing code adds 1. Both the excluded and the
// eliminated mark keep a character out.
std::vector<uint32_t> includedSites(const DataSet *ds) {
  std::vector<uint32_t> sites;
  for (uint32_t c = 0; c < ds->charCount; ++c)
    if (!(ds->charStatus[c] & (kCharExcluded | kCharEliminated))) sites.push_back(c);
  return sites;
}

void printSiteLikelihoods(const LscoresRun &run, const DataSet *ds, const PatternData *pd) {
  const std::vector<uint32_t> sites = includedSites(ds);
  // The label takes 10 characters and each site 12, so a width of 80 holds 70 / 12 = 5 sites; at
  // least one is taken so that the loop advances.
  const int perBlock = std::max(1, (getOutputWidth() - 10) / 12);
  for (size_t i : run.order) {
    // Trees without site values, such as those of zero likelihood, are passed over rather than
    // shown with empty rows.
    if (i >= run.siteLnL.size() || run.siteLnL[i].empty()) continue;
    printHooks.print("\nLikelihoods for each site on tree %u:\n", run.results[i].number);
    for (size_t first = 0; first < sites.size(); first += size_t(perBlock)) {
      std::vector<uint32_t> block(sites.begin() + first,
                                  sites.begin() + std::min(sites.size(), first + size_t(perBlock)));
      printSiteLikelihoodBlock(run, i, block, pd, run.siteLnL[i]);
    }
  }
}

// Writes a line per included site under the tree's own line. The leading tabs leave the subset,
// tree and score columns empty, so the site number falls under "Site".
void writeSiteLines(const LscoresRun &run, size_t i, const DataSet *ds, const PatternData *pd) {
  for (uint32_t s : includedSites(ds)) {
    if (run.partition) writeOutputFileText("\t");
    writeOutputFileFormatted("\t\t%u\t", s + 1);
    uint32_t p = pd->siteToEnginePattern ? pd->siteToEnginePattern[s] : UINT32_MAX;
    // Under conditioned patterns a constant character gets a fixed 0.0. This comes before the
    // pattern test, which would write "-" for one without a pattern.
    if (pd->conditioned && (ds->charStatus[s] & kCharConstant)) writeOutputFileText("0.0");
    else if (p == UINT32_MAX || p >= run.siteLnL[i].size()) writeOutputFileText("-");
    else if (run.siteLnL[i][p] >= kInfinite) writeOutputFileText("infinity");
    else {
      // The file holds -ln L, so the sign is turned here; very small values switch to exponent
      // form, as 8 decimals would lose most of their digits.
      double v = -run.siteLnL[i][p];
      writeOutputFileFormatted(v < 1e-6 ? "%.3e" : "%.8f", v);
    }
    if (run.categoryCount > 1 && i < run.categoryPost.size() && !run.categoryPost[i].empty() &&
        p < pd->patternCount) {
      const double *post = &run.categoryPost[i][size_t(p) * run.categoryCount];
      for (uint32_t k = 0; k < run.categoryCount; ++k) {
        if (post[k] < 0) writeOutputFileText("\t-");
        else writeOutputFileFormatted("\t%.6f", post[k]);
      }
      CategorySummary summary = summariseCategories(run, pd, p, post);
      writeOutputFileFormatted("\t%.6f\t%u", summary.mean, summary.best);
    }
    writeOutputFileNewline();
  }
}

// ---- The scoring loop ----

// Every character's weight becomes the likelihood of its site (1 for a site without a
// pattern, 0 for an excluded one).
// Scoring by partition, a character excluded only for another subset's run keeps its weight:
// that subset sets it in its own run (a weight of 0 from this one would drop it there).
void storeSiteLikelihoodsAsWeights(DataSet *ds, const PatternData *pd, const std::vector<double> &lnL,
                                   const Set *excludedBefore) {
  double sum = 0.0;
  for (uint32_t c = 0; c < ds->charCount; ++c) {
    CharacterWeight &w = ds->weights[c];
    uint32_t p = pd->siteToEnginePattern ? pd->siteToEnginePattern[c] : UINT32_MAX;
    const bool excluded = (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) != 0;
    // Such a character is excluded now but was not before the command, so it belongs to another
    // subset. Its weight is neither changed nor added to the sum printed below.
    if (excluded && excludedBefore && !isSetMember(excludedBefore, c)) continue;
    if (excluded) {
      w = {0.0f, 0};
    } else if (p == UINT32_MAX || p >= lnL.size()) {
      w = {1.0f, 0};
    } else {
      // An impossible pattern is stored as the positive kInfinite, so its weight of 0 has to be
      // set directly; exp of that value would overflow.
      w = {lnL[p] >= kInfinite ? 0.0f : float(std::exp(lnL[p])), 255};
    }
    sum += w.weight;
  }
  printHooks.print("\nCharacter weights set to site likelihoods (sum = %g)\n", sum);
}

// Scores the selected trees in turn and appends one entry each to results, siteLnL and
// categoryPost. Returns 0, 1 when a tree has no valid score, or 2 on a stop; trees finished before
// a stop stay in the run for the caller to report.
int scoreTrees(LscoresRun &run, DataSet *ds, Tree *tree) {
  LikelihoodContext &context = *run.context;
  PatternData *pd = context.patternData;
  const bool wantSites = likelihoodOptions.lsSiteLikes || likelihoodOptions.lsStoreAsWts || run.keepForTests;
  for (uint32_t number : run.treeNumbers) {
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
    TreeResult r;
    r.number = number;
    r.score = scoreTreeByLikelihood(context, tree, kNoScore);
    // Asked before the score is looked at: a stop during the optimisation leaves a value that is
    // not to be judged, and the tree is dropped.
    if (isInterruptPending()) return 2;
    if (r.score == kNoScore || r.score < 0.0) return 1;  // no valid score
    if (r.score != kInfinite) {
      // Copies the analysis's current estimates into the previous-estimate fields, which the next
      // two steps read; without it they would pick up the values of an earlier tree.
      savePreviousEstimates(context);
      r.rateScaler = getPreviousRateScaler();
      for (Model *m : run.models) r.models.push_back(takeEstimates(m));
    } else {
      // The estimates stay at their defaults, but the vector still gets one entry per model
      // because the writers index it by model.
      r.models.resize(run.models.size());
      run.zeroLikelihood = true;
    }
    std::vector<double> lnL;
    if (wantSites && r.score != kInfinite && pd) {
      const uint32_t k = run.categoryCount;
      std::vector<double> post;  // the posterior probability of each category: its share
      std::vector<double *> shares;
      if (k > 1) {
        post.assign(size_t(pd->patternCount) * k, -1.0);
        // The pointers go into post's storage, so post must not change size between here and
        // computeSiteLogLikelihoods; it is moved away only afterwards.
        for (uint32_t p = 0; p < pd->patternCount; ++p) shares.push_back(&post[size_t(p) * k]);
      }
      lnL.assign(pd->patternCount, -HUGE_VAL);
      computeSiteLogLikelihoods(context, pd, tree, lnL.data(), k > 1 ? shares.data() : nullptr);
      // An impossible pattern (likelihood zero) is kept as "infinite".
      for (double &v : lnL)
        if (!std::isfinite(v)) v = kInfinite;
      run.categoryPost.push_back(std::move(post));
    } else {
      // An empty entry keeps categoryPost in step with results, since both are indexed by the same
      // position.
      run.categoryPost.emplace_back();
    }
    // Each tree with site values overwrites the weights of the one before, so after the run they
    // come from the last such tree.
    if (likelihoodOptions.lsStoreAsWts && !lnL.empty()) storeSiteLikelihoodsAsWeights(ds, pd, lnL, run.excludedBefore);
    if (likelihoodOptions.lsEstSiteRates && r.score != kInfinite && pd)
      estimateSiteRates(context, pd, tree, ds);
    run.results.push_back(std::move(r));
    run.siteLnL.push_back(std::move(lnL));
    // With site likelihoods the file is written while scoring goes on, in the order of the
    // selection, and so holds the finished trees even if the run is stopped later.
    if (likelihoodOptions.lsSiteLikes && run.file) {
      const size_t i = run.results.size() - 1;
      writeScoreFileTreeLine(number, run.partition ? run.subsetName.c_str() : nullptr, run.results[i].score);
      run.scoresWritten = true;
      // Fills the Site and -lnL columns of the tree's own line.
      writeOutputFileText("\t-\t-");
      // One filler per probability column and two for the mean and the best category: five
      // categories need 7. No filler is written with fewer than two categories, as the header then
      // has no such columns.
      for (uint32_t c = 0; run.categoryCount > 1 && c < run.categoryCount + 2; ++c) writeOutputFileText("\t-");
      writeScoreFileParameters(run, i);
      if (pd && !run.siteLnL[i].empty()) writeSiteLines(run, i, ds, pd);
    }
    advanceProgress(run.meter);
    if (isInterruptPending()) return 2;
  }
  return 0;
}

void computeCriteria(LscoresRun &run, const PatternData *pd, Tree *tree) {
  // The sample size for AICc and BIC, taken from the characters behind the patterns.
  const double n = pd ? pd->totalCount : 0.0;
  for (TreeResult &r : run.results) {
    // Without a finite score there are no criteria; the fields stay 0, and printRow shows "-" for
    // the tree.
    if (r.score >= kInfinite) continue;
    // The working tree still holds the last tree scored, and the number of branch parameters is
    // counted from the tree itself, so each one is loaded again.
    loadTreeFromBuffer(getTreeBuffer(nullptr), r.number, tree);
    // The models in effect share the tree's branch lengths, counted once. The model parameters
    // are each model's own (frequencies, exchangeabilities, shape, invariable sites or site
    // rates); the relative rates of the model subsets are not among them.
    bool clock = false;
    for (const Model *m : run.models) clock = clock || m->clock;
    // One clock model is enough to have the branches counted under a clock, because the models
    // share one set of branch lengths.
    const int k = run.freeParameters + countBranchParameters(tree, clock);
    r.aic = computeAIC(k, r.score);
    r.aicc = computeAICc(k, r.score, n, nullptr);
    r.bic = computeBIC(k, r.score, n, nullptr);
  }
}

// The most categories a model in effect has, with its invariant class counted as one: four gamma
// categories and a pInvar other than 0 make 5. The minimum is 1.
uint32_t largestCategoryCount(const LscoresRun &run) {
  uint32_t largest = 1;
  for (const Model *m : run.models) {
    uint32_t k = getRateCategoryCount(m);
    if (m->params.pInvar != 0.0) ++k;
    largest = std::max(largest, k);
  }
  return largest;
}

// The topology tests on the trees just scored, with the settings of the options.
int runTests(LscoresRun &run, DataSet *ds, Tree *tree) {
  TopologyTestSettings settings;
  settings.kh = likelihoodOptions.lsKHTest;
  settings.sh = likelihoodOptions.lsSHTest != 0;
  settings.au = likelihoodOptions.lsAUTest != 0;
  settings.twoTailed = likelihoodOptions.lsTailKH != 0;  // keywords "1", "2"
  settings.rell = likelihoodOptions.lsRELL != 0;
  // At least one replicate, also when the option holds 0 or less.
  settings.replicates = std::max<int32_t>(likelihoodOptions.lsBootReps, 1);
  // A seed of 0 is drawn now, and reported, so that the run can be repeated.
  uint32_t seed[4] = {likelihoodOptions.lsSeed[0], likelihoodOptions.lsSeed[1], likelihoodOptions.lsSeed[2],
                      likelihoodOptions.lsSeed[3]};
  // Works on a local copy, so a seed of 0 in the options stays 0 and the next run draws a new one.
  fillNondeterministicSeed(&seed[0], 2147483647u);
  seedFromParts(seed[0], seed[1], seed[2], seed[3], &settings.seedA, &settings.seedB);
  TopologyTestInput input;
  // The three vectors of the input run parallel and follow the selection, not the sorted order.
  // The site values are there because keepForTests made scoreTrees compute them.
  for (size_t i = 0; i < run.results.size(); ++i) {
    input.treeNumbers.push_back(run.results[i].number);
    input.scores.push_back(run.results[i].score);
    input.patternLnL.push_back(run.siteLnL[i]);
  }
  return runTopologyTests(*run.context, tree, ds, input, settings, run.meter, nullptr);
}

// Scores every selected tree on the characters now included and reports them; 0, 1 after an
// error, 2 when the user stopped (the trees done so far reported).
int scoreSubset(LscoresRun &run, DataSet *ds, Tree *tree, bool first) {
  // Comes first because the context, the models and the patterns read below are those of the
  // analysis it sets up for the characters now included.
  if (initializeSessionAnalysis(true, false, true, false, tree) != 0) return 1;
  run.context = sessionLikelihoodContext();
  LikelihoodContext &context = *run.context;
  // The same run object serves the subsets one after another, so what the last one left is
  // cleared; otherwise its trees would appear again in this table.
  run.models.clear();
  run.results.clear();
  run.siteLnL.clear();
  run.categoryPost.clear();
  run.zeroLikelihood = false;
  for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m)) run.models.push_back(m);
  run.severalModels = run.models.size() > 1;
  run.rateScalerEstimated = isRateScalerEstimated(context);
  run.subsetRatesEstimated = run.severalModels && areModelRatesEstimated(context);
  run.invariantClass = false;
  for (const Model *m : run.models)
    if (m->params.pInvar != 0.0) run.invariantClass = true;
  // Zero unless both options are on, and the tests for more than one category elsewhere then
  // switch the category output off altogether.
  run.categoryCount = likelihoodOptions.lsCategLikes && likelihoodOptions.lsSiteLikes ? largestCategoryCount(run) : 0;
  // Tests need at least two trees; with one there is no reason to compute and hold the site values
  // for them.
  run.keepForTests = run.treeNumbers.size() > 1 &&
                     (likelihoodOptions.lsKHTest != 0 || likelihoodOptions.lsSHTest || likelihoodOptions.lsAUTest);
  PatternData *pd = context.patternData;
  // The header goes out once, ahead of the first subset scored. The current writer is set only
  // around writes to the file and cleared again afterwards.
  if (run.file && first) {
    setCurrentOutputWriter(run.file);
    writeScoreFileHeader(run);
    setCurrentOutputWriter(nullptr);
  }
  if (run.partition)
    printHooks.print("\nLikelihood scores of tree(s) in memory for subset '%s' of character partition '%s':\n",
                     run.subsetName.c_str(), run.partition->name);
  else
    printHooks.print("\nLikelihood scores of tree(s) in memory:\n");
  printDashedRule(INT_MAX, 0);
  changeIndent(2);
  printLikelihoodSettings(context.settings, &context, false, printHooks.print);
  if (first && likelihoodOptions.lsCategLikes) {
    if (!likelihoodOptions.lsSiteLikes)
      printHooks.print("\nNOTE: \bRate-category contributions are shown only when single-site likelihoods are also "
                       "requested (SiteLikes=Yes)\n");
    else if (largestCategoryCount(run) < 2)
      printHooks.print("\nNOTE: \bRate-category contributions are not output (current model has a single rate "
                       "category for each site)\n");
  }
  if (likelihoodOptions.lsUnconstr) {
    double u = unconstrainedLikelihood(pd);
    char text[64];
    if (u >= kInfinite) std::snprintf(text, sizeof text, "%s", "infinity");
    else std::snprintf(text, sizeof text, "%.8f", u);
    printHooks.print("\nLikelihood score for unconstrained (multinomial) model = %s\n", text);
  }
  run.wantCriteria = likelihoodOptions.lsAIC || likelihoodOptions.lsAICc || likelihoodOptions.lsBIC;
  // The count belongs to the models now in effect, so it is taken again for each subset.
  if (run.wantCriteria) run.freeParameters = countAllModelParameters(context);
  changeIndent(-2);
  printHooks.print("\n");
  TimeStamp start;
  stampTimer(&start);
  bool started = false;
  // Threads that cannot be started have been reported; scoring would only try (and report) again.
  if (ensureLikelihoodThreads(context, &started) != 0) return 1;
  // Stays set for the whole loop because scoreTrees writes lines itself when site likelihoods are
  // requested.
  if (run.file) setCurrentOutputWriter(run.file);
  int rc = scoreTrees(run, ds, tree);
  setCurrentOutputWriter(nullptr);
  stopLikelihoodThreads(context);
  // A stop with at least one finished tree still gets its table. The pending interrupt is cleared
  // for that time, so that the reporting is not cut short, and set again below. A stop before the
  // first tree returns here like an error.
  const bool canceled = rc == 2 && !run.results.empty();
  if (canceled) setInterruptPending(0);
  else if (rc != 0) return rc;

  // Zero-likelihood trees are left out: their 9e36 would set the column width and the decimals for
  // the whole table.
  double worst = 0;
  for (const TreeResult &r : run.results)
    if (r.score < kInfinite) worst = std::max(worst, r.score);
  if (run.wantCriteria) computeCriteria(run, pd, tree);
  run.order.resize(run.results.size());
  std::iota(run.order.begin(), run.order.end(), size_t{0});
  // The sort is stable, so trees of equal score keep the order of the selection, and those of zero
  // likelihood, stored as 9e36, go last.
  if (treeOptions.sortTrees)
    std::stable_sort(run.order.begin(), run.order.end(),
                     [&](size_t a, size_t b) { return run.results[a].score < run.results[b].score; });
  if (treeOptions.displayOut && !run.results.empty()) {
    printLscoresTable(run, worst);
    // A "-" in the table is a likelihood of zero, not a missing value: say why it arises.
    if (run.zeroLikelihood) printZeroLikelihoodNote();
    if (likelihoodOptions.lsSiteLikes && pd) printSiteLikelihoods(run, ds, pd);
  }
  TimeStamp end;
  stampTimer(&end);
  printHooks.print("\n");
  printTimeUsed(&start, &end, 0, " to compute likelihoods", nullptr);
  // Raises the interrupt again for the callers and returns ahead of the file and the tests.
  // Without site likelihoods this subset has therefore written no tree line, which lscoresCommand
  // takes into account through scoresWritten.
  if (canceled) {
    setInterruptPending(1);
    printHooks.print("Calculation of likelihood scores canceled by user.\n");
    return 2;
  }
  // Without site lines the file waits until all trees are scored and so can follow the sorted
  // order. With them the lines were already written by scoreTrees.
  if (run.file && !likelihoodOptions.lsSiteLikes) {
    setCurrentOutputWriter(run.file);
    for (size_t i : run.order) {
      writeScoreFileTreeLine(run.results[i].number, run.partition ? run.subsetName.c_str() : nullptr,
                             run.results[i].score);
      run.scoresWritten = true;
      writeScoreFileParameters(run, i);
    }
    setCurrentOutputWriter(nullptr);
  }
  const bool testsRequested =
      likelihoodOptions.lsKHTest != 0 || likelihoodOptions.lsSHTest || likelihoodOptions.lsAUTest;
  if (testsRequested) {
    // The tests compare site log likelihoods between trees, and a tree of zero likelihood has none
    // stored.
    if (run.zeroLikelihood)
      printHooks.print("\nNOTE: \bThe Kishino-Hasegawa test is not performed when one or more trees having zero "
                       "likelihood is encountered.\n");
    else if (run.results.size() == 1)
      printHooks.print("\nNote: Topology tests are not performed when only one tree is available.\n");
    else
      return runTests(run, ds, tree);
  }
  return 0;
}

// For each selected tree: the parsimony reconstruction's change counts, the gamma-shape
// estimates and, for nucleotide models, the approximate rate matrices. 0, 1 or 2.
int printParsimonyApproximations(LscoresRun &run, Tree *tree) {
  if (initializeSessionAnalysis(true, false, false, false, tree) != 0) return 1;
  LikelihoodContext &context = *sessionLikelihoodContext();
  PatternData *pd = context.patternData;
  Model *model = getFirstModelInEffect(context);
  for (uint32_t number : run.treeNumbers) {
    printHooks.print("\nTree number %u:\n", number);
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
    if (const int rc = reconstructParsimonyStates(context, tree, pd, model, true, false); rc != 0) return rc;
    // A shape of 0 counts as a stop only if an interrupt is pending; otherwise the run goes on
    // with the next step.
    if (estimateGammaShapeFromParsimony(context, tree, pd, model, true) == 0.0 && isInterruptPending()) return 2;
    double rates[6];
    // The array has room for the six pairs of four states, so data with another number of states
    // must not get here.
    if (pd->stateCount == 4) estimateRateMatrixFromParsimony(pd, model, true, rates);
    if (isInterruptPending()) return 2;
  }
  invalidateCachedTreeScore();
  return 0;
}

// Chooses between the parsimony approximations, one run on all included characters, and one run
// per subset. The result is 0, 1 or 2 as in scoreSubset, and the first one other than 0 ends the
// loop over subsets.
int lscoresEngine(LscoresRun &run, DataSet *ds) {
  Tree *tree = getWorkingTree();
  if (!tree) return 1;
  if (likelihoodOptions.lsParsApprox) {
    showStatusText("Calculating parsimony approximations for likelihood...");
    return printParsimonyApproximations(run, tree);
  }
  showStatusText("Computing likelihood scores...");
  if (!treeOptions.displayOut) printHooks.print("Output to main window suppressed (results sent only to file)\n");
  int rc = 0;
  if (!run.partition) {
    rc = scoreSubset(run, ds, tree, true);
  } else {
    // Each subset alone, the other characters excluded for its run.
    Set *saved = copyExcludedOrEliminatedChars(ds);
    // Lent to storeSiteLikelihoodsAsWeights, which has to tell characters excluded by the user
    // from those excluded just for the present subset.
    run.excludedBefore = saved;
    const Partition *partition = getSetPartition(run.partition);
    const PtnList *lists = partition ? getSubsetLists(partition) : nullptr;
    bool first = true;
    for (uint32_t s = 0; lists && s < partition->subsetCount && rc == 0; ++s) {
      // A subset for which this returns 0 is passed over before first is cleared, so the header
      // goes out with the first subset that is really scored.
      if (restrictToSubset(lists, ds, int32_t(s), saved) == 0) continue;
      noteCharacterStatusChange(ds);
      run.subsetName = getSubsetName(partition, s);
      rc = scoreSubset(run, ds, tree, first);
      first = false;
    }
    // Also reached when the loop ended on an error or a stop: the saved exclusions are applied
    // again before the set is freed, or the user's data would stay cut down to one subset.
    if (lists) restrictToSubset(lists, ds, -1, saved);
    noteCharacterStatusChange(ds);
    // Cleared before the set it points to is freed.
    run.excludedBefore = nullptr;
    freeSet(saved);
  }
  if (likelihoodOptions.lsStoreAsWts) noteWeightsChanged(nullptr, ds);
  invalidateCachedTreeScore();
  return rc;
}

// Restores the criterion on every exit, and drops a score file not closed by then: a run that
// fails before its scores are written leaves the file as it was.
struct LscoresGuard {
  // A reference, so the guard sees the state at exit, not at its creation. It is declared after
  // the run in lscoresCommand and is therefore destroyed first, while the run still exists.
  LscoresRun &run;
  ~LscoresGuard() {
    clearStatusText();
    if (run.meter) freeProgress(run.meter);
    setCurrentOutputWriter(nullptr);
    // lscoresCommand sets run.file to null once it has closed the file itself, so a writer still
    // here belongs to an early return.
    discardOutputFileWriter(run.file);
    if (run.savedCriterion >= 0) analysisServices().switchCriterion(run.savedCriterion);
  }
};

// Remembered between commands. It is registered once by lscoresCommand, and its members count from
// 0.
Set *lscoresTreeList = nullptr;

} // namespace

// The length of the progress meter. Ten trees, an extra of 1 and three subsets with included
// characters give 10 * (1 + 3) = 40 steps; without a partition extra is ignored and the result is
// 10.
uint32_t countProgressSteps(NamedSet *partition, uint32_t trees, uint32_t extra, DataSet *dataSet) {
  if (!partition) return trees;
  uint32_t subsets = 0;
  if (const Partition *p = getSetPartition(partition)) {
    // Only the count is wanted, but the list is handed over allocated and has to be freed here.
    uint32_t *list = listSubsetsWithIncludedChars(p, dataSet, &subsets);
    std::free(list);
  }
  return trees * (extra + subsets);
}

void printZeroLikelihoodNote() {
  printHooks.print("\nNOTE: \bA score shown as \"-\" is a likelihood of zero: the data hold changes that the current "
                   "model cannot produce (a substitution rate of zero between states that differ in the data, for "
                   "instance).\n");
}

// The form for the score file: a likelihood of zero is a word that programs can read, where
// likelihoodScoreText gives the "-" of the tables.
std::string likelihoodScoreFileText(double score) {
  if (score >= kInfinite) return "infinity";
  char text[64];
  std::snprintf(text, sizeof text, "%.8f", score);
  return text;
}

std::string likelihoodScoreText(double score, int decimals) {
  if (score >= kInfinite) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, score);
  return text;
}

// Checks the data, reads the options, opens the score file, and runs the engine. Returns 0, 1
// after an error or 2 after a stop. The early returns differ in what they must undo, so the order
// of the steps matters.
int lscoresCommand() {
  static bool registered = false;
  if (!registered) {
    registerRememberedTreeList(&lscoresTreeList);
    registered = true;
  }
  DataSet *ds = getActiveDataSet();
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  const bool rooted = buffer && areTreesRooted(buffer);
  // The smallest tree with something to score has two taxa when rooted and three when not.
  const uint32_t needed = rooted ? 2 : 3;
  if (!ds) return printHooks.error(0, "No taxa have been defined.");
  if (refuseSpeciesTrees("likelihood scores") != 0) return 1;
  if (requireIncludedCharacters(ds) != 0) return 1;
  if (requireMinTaxa(needed, nullptr, nullptr) != 0) return 1;
  Set *previous = nullptr;
  if (takeRememberedTreeList(&lscoresTreeList, &previous) != 0) return 1;

  LscoresRun run;
  // From here on each return puts the criterion back and drops an unfinished file.
  LscoresGuard guard{run};
  int criterion = currentCriterion();
  if (criterion != kLikelihoodCriterion) {
    run.savedCriterion = criterion;
    // Switched before the options are parsed, since the settings and checks that follow are those
    // of likelihood.
    analysisServices().switchCriterion(kLikelihoodCriterion);
  }
  // These options hold for one command and are reset before parsing, so that a sort, a partition
  // or a suppressed display asked for last time does not carry over.
  treeOptions.sortTrees = 0;
  likelihoodOptions.lsParsApprox = 0;
  interpOptions.append = interpOptions.replace = 0;
  setCharPartitionOption(nullptr);
  treeOptions.displayOut = 1;
  // Puts the tree list of the last command back after a refusal. It can be used only until
  // previous is freed, just after the options are parsed.
  auto restoreList = [&]() { return restoreRememberedTreeList(previous, lscoresTreeList); };
  if (parseTreeList(lscoresTreeList, true, false) != 0) return restoreList();
  if (!treeOptions.scoreFile && !(treeOptions.scoreFile = newPathBuffer())) return restoreList();
  treeOptions.scoreFile[0] = '\0';
  const int optionSet = getNamedModelCount() == 1 ? kLscoresOneModelOptions : kLscoresOptions;
  // Settings given with a refused lscores (a model that cannot be built, a score file that cannot
  // be opened) go back to what they were, as a refused lset leaves them.
  OptionSettingsSnapshot settings(optionSet);
  if (parseCommandOptions(optionSet, nullptr, nullptr) < 1) return restoreList();
  freeSet(previous);

  // Refused because the results would go nowhere. The parsimony approximations are exempt, as they
  // are printed without regard to displayOut.
  if (!likelihoodOptions.lsParsApprox && !treeOptions.displayOut && !treeOptions.scoreFile[0])
    return printHooks.error(920, "Output to main window is suppressed but no score file was specified either.");
  if (treeOptions.scoreFile[0]) {
    run.file = openOutputFileWriter(treeOptions.scoreFile, interpOptions.replace, interpOptions.append);
    if (!run.file) return 1;
  }
  if (treeCriterion().scoresTrees() && treeCriterion().checkTreeRooting(rooted) != 0) return 1;
  if (likelihoodOptions.userBrLens && confirmUserBranchLengths() != 0) return 2;
  if (!getModelForSettings(likelihoodSettingsFromOptions(), nullptr, ds, false, sessionLikelihoodContext())) return 1;
  SetIterator it;
  // Set members count from 0 and tree numbers from 1, so member 4 is tree 5.
  for (uint32_t t = firstSetMember(lscoresTreeList, &it); t != kNoSetMember; t = nextSetMember(&it))
    run.treeNumbers.push_back(t + 1);
  const bool testsRequested =
      likelihoodOptions.lsKHTest != 0 || likelihoodOptions.lsSHTest || likelihoodOptions.lsAUTest;
  // Asked before the settings are kept and before any scoring, so that a selection unfit for the
  // tests is refused without hours of work and with the old settings restored.
  if (testsRequested && !likelihoodOptions.lsParsApprox && getWorkingTree() &&
      requireSameTaxaForTopologyTests(run.treeNumbers, getWorkingTree()) != 0)
    return 1;
  // The last check that can refuse the settings is behind; returns after this point leave them in
  // force.
  settings.keep();

  if (run.treeNumbers.empty()) return printHooks.error(0, "No trees are selected.");
  int rc = prepareAnalysis(kLikelihoodCriterion, 0, false);
  if (rc != 0) {
    printHooks.print("\nCalculation of likelihood scores abandoned.\n");
    return rc;
  }
  run.partition = getCharPartitionOption();
  run.meter = newProgress(countProgressSteps(run.partition, uint32_t(run.treeNumbers.size()), 0, ds),
                          likelihoodOptions.logIter ? 96 : 32, "Computing likelihood scores");
  enterOrLeaveInterruptScope(1);
  // Holds for the engine's run alone; the former level is put back straight after, whatever the
  // result.
  const int savedLevel = setStopConfirmLevel(-2);
  rc = lscoresEngine(run, ds);
  setStopConfirmLevel(savedLevel);
  enterOrLeaveInterruptScope(0);
  setCurrentOutputWriter(nullptr);
  if (run.file) {
    // The file is said to be written only once it is whole on disk. The scores of a run stopped
    // after some trees stand (the result stays 2); a failed run's file goes, and so does that
    // of a run stopped before any scores were written: the header alone would replace the file
    // that was there.
    const bool keep = rc != 1 && (rc != 2 || run.scoresWritten);
    const int closed = closeOrDiscardOutputFileWriter(run.file, keep ? 0 : rc);
    // Cleared before the returns below, so that the guard does not get a writer that is already
    // closed.
    run.file = nullptr;
    // If scores that were to be kept could not be put on disk the command fails with 1; for a file
    // dropped on purpose the reason for dropping it is returned.
    if (closed != 0) return keep ? 1 : rc;
    printHooks.print("\nTree scores (and parameter estimates) written to file: %.255s\n", treeOptions.scoreFile);
    if (likelihoodOptions.lsSiteLikes && treeOptions.sortTrees)
      printHooks.print("    Note: \bScores are not written to score-file in sorted order when single-site "
                       "likelihoods are requested.\n");
  }
  return rc;
}
