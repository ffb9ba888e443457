// The clockChecker command: on rooted trees, the likelihood of the data under a molecular
// clock against that without it, by a likelihood-ratio test and by AIC, AICc and BIC
// differences, for whole trees or subset by subset of a character partition, optionally
// excluding the characters of subsets that reject the clock. Both fits run on copies of the
// likelihood settings, in an analysis of their own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/distance_matrix.h"
#include "data/partitions.h"
#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "lang/option_registry.h"
#include "lang/pending_features.h"
#include "distance/distance_calculation.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/information_criteria.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/lscores_command.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/model_selection.h"
#include "likelihood/services.h"
#include "likelihood/tree_likelihood.h"
#include "core/partitioned_list.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"

namespace {

// AIC, AICc and BIC must stay consecutive and in this order: subtracting kExcludeAIC gives the
// index passed to criterionName, so kExcludeBIC gives 2. Zero has to mean no rule, because
// compareClockOnTree tests the field as a boolean.
enum ExcludeBy : int32_t { kExcludeNone = 0, kExcludeLRT, kExcludeAIC, kExcludeAICc, kExcludeBIC };

// The state of one run of the command, passed by reference through each step. It owns the
// likelihood context, the two sets and the progress meter, and frees them however the command
// returns. The data set, working tree and partition are borrowed and are not freed here.
struct ClockCheck {
  DataSet *dataSet = nullptr;
  Tree *tree = nullptr;
  NamedSet *partition = nullptr;
  // The characters excluded or eliminated when the command began. Each subset restriction starts
  // from this set and restoreCharacters goes back to it, so it must not change during the run.
  Set *excludedBefore = nullptr;
  // Characters to exclude are only collected here while the comparisons run. The command applies
  // them at the end, so a rejected subset still counts in the totals and a failed run excludes
  // nothing.
  Set *toExclude = nullptr;
  // Made by the first call of fitBothModels and reused for the later fits; null until then.
  LikelihoodContext *context = nullptr;
  LikelihoodSettings settings;
  ProgressMeter *meter = nullptr;
  // Free parameters of the substitution model for one fit; the unlinked total multiplies it by the
  // number of subsets fitted.
  int32_t substitutionParameters = 0;
  int width = 4;
  // Which comparisons are shown. The criterion behind an exclusion rule is switched on even if it
  // was not asked for.
  bool lrt = false, aic = false, aicc = false, bic = false;
  int32_t exclude = kExcludeNone;
  double lrtThreshold = 0.05, xicThreshold = 2;
  uint32_t excludedSubsets = 0, skippedSubsets = 0, subsetsWithChars = 0;
  // Set only when a table with the likelihood-ratio columns was completed; it decides whether the
  // note explaining P* is printed.
  bool tablePrinted = false;
  bool zeroLikelihood = false;  // a fit gave the data a likelihood of zero
  bool upgma = false;       // a UPGMA tree of each subset instead of the trees in memory
  double minMissing = 0.25; // its taxa: those whose share of cells with data exceeds this

  ~ClockCheck() {
    // The context is still null if the command ended before the first fit. Its analysis is
    // released before the context itself goes.
    if (context) {
      releaseLikelihoodAnalysis(context, false);
      destroyLikelihoodContext(context);
    }
    freeSet(excludedBefore);
    freeSet(toExclude);
    freeProgress(meter);
  }
};

// The parameter counts of a rooted tree: node times and the branches of the unrooted tree.
void countTreeParameters(const Tree *tree, int32_t *times, int32_t *brlens) {
  *times = countBranchParameters(tree, true);
  *brlens = countBranchParameters(tree, false);
}

std::string realText(double x) {
  char text[64];
  formatRealInWidth(13, 4, text, x);
  return text;
}

// -lnL of the tree with and without the clock, on the characters now included. 0, 1 or 2.
int fitBothModels(ClockCheck &c, double *clock, double *nonClock) {
  if (c.context == nullptr) {
    c.context = createLikelihoodContext();
    if (c.context == nullptr) return 1;
    c.context->modelFromSettings = true;
  }
  // Index 0 is the clock fit and index 1 the fit without it, matching s.clock below.
  double *scores[2] = {clock, nonClock};
  for (int k = 0; k < 2; ++k) {
    // A fresh copy for each fit, so setting the clock changes neither the shared settings nor the
    // other fit.
    LikelihoodSettings s = c.settings;
    s.clock = k == 0;
    if (initializeML(*c.context, s, true, false, true, true, c.tree) != 0) return isInterruptPending() ? 2 : 1;
    *scores[k] = scoreTreeByLikelihood(*c.context, c.tree, kNoLikelihoodScore);
    // The interrupt is tested before the score, so a fit the user stopped returns 2 and is not
    // taken for a failed one, which returns 1.
    if (isInterruptPending()) return 2;
    if (*scores[k] == kNoLikelihoodScore) return 1;
    // An infinite score is not an error: the run goes on, printComparison shows dashes for it, and
    // the flag brings a note at the end.
    if (*scores[k] >= kInfiniteLikelihoodScore) c.zeroLikelihood = true;
  }
  // One progress step covers the pair of fits, which is how the command sizes the meter.
  return advanceProgress(c.meter) == 2 ? 2 : 0;
}

// The columns of one comparison; true when the subset rejects the clock by the exclusion rule.
// times and brlens are the counts of all the fits compared (summed over subsets in the
// unlinked total), each of which also has its own substitution-model parameters.
bool printComparison(const ClockCheck &c, double Lc, double Ln, int32_t times, int32_t brlens, double sites,
                     uint32_t fits, bool partitioned) {
  // In the unlinked total each subset has its own copy of the model: 3 fits with 5 substitution
  // parameters add 15 to both counts.
  const int32_t s = static_cast<int32_t>(fits) * c.substitutionParameters;
  const int32_t Kc = times + s, Kn = brlens + s;
  // Lc and Ln are negative log-likelihoods, so a positive difference means the clock fits worse.
  const double diff = Lc - Ln;
  // The degrees of freedom are the extra parameters of the non-clock model. With 4 times, 7 branch
  // lengths and a difference of 4.5, the statistic is 9 on 3 degrees of freedom and P is about
  // 0.029. The max keeps a negative count from wrapping to a huge unsigned number.
  const double p = chiSquarePValue(static_cast<uint32_t>(std::max(0, brlens - times)), 2.0 * diff);
  // A likelihood of zero leaves every value of the comparison undefined: "-", as lscores shows
  // such a score, and no grounds to exclude the subset.
  const bool zero = Lc >= kInfiniteLikelihoodScore || Ln >= kInfiniteLikelihoodScore;
  // Returns a string by value; the temporaries live until the end of the print call that uses
  // their c_str().
  auto value = [zero](double x) { return zero ? std::string("-") : realText(x); };
  char pText[32] = "-";
  if (!zero) std::snprintf(pText, sizeof pText, "%.5f", p);
  bool reject = false;
  if (c.exclude == kExcludeLRT) reject = !zero && p < c.lrtThreshold;
  // Ties each criterion's display flag to the code that computes it and the exclusion rule that
  // tests it.
  struct Criterion {
    bool on;
    int32_t code, exclude;
    const char *name;
  } criteria[3] = {{c.aic, kCriterionAIC, kExcludeAIC, "AIC"},
                   {c.aicc, kCriterionAICc, kExcludeAICc, "AICc"},
                   {c.bic, kCriterionBIC, kExcludeBIC, "BIC"}};
  // One table row: nothing here ends the line, since the caller still has to add the exclusion
  // mark and the newline.
  if (partitioned) {
    if (c.lrt)
      printHooks.print("%14s%14s%12s%10s", value(Lc).c_str(), value(Ln).c_str(), value(diff).c_str(), pText);
    for (const Criterion &k : criteria) {
      if (!k.on) continue;
      const double vc = criterionValue(k.code, Kc, Lc, sites), vn = criterionValue(k.code, Kn, Ln, sites);
      printHooks.print("%14s%14s%12s", value(vc).c_str(), value(vn).c_str(), value(vc - vn).c_str());
      // Lower values are better, so a positive difference speaks against the clock, and it must be
      // strictly above the threshold. In the example with a difference of 4.5 and 3 extra
      // parameters, the AIC difference is 9 - 6 = 3, which rejects at a threshold of 2.
      if (c.exclude == k.exclude) reject = !zero && vc - vn > c.xicThreshold;
    }
    return reject;
  }
  bool first = true;
  if (c.lrt) {
    printHooks.print("%12s%14s%14s%12s%10s\n", "-lnL", value(Lc).c_str(), value(Ln).c_str(), value(diff).c_str(),
                     pText);
    first = false;
  }
  // One line per criterion, with no exclusion test, because the command refuses an exclusion rule
  // without a partition.
  for (const Criterion &k : criteria) {
    if (!k.on) continue;
    const double vc = criterionValue(k.code, Kc, Lc, sites), vn = criterionValue(k.code, Kn, Ln, sites);
    // The first line continues the caller's row of tree number and two counts. Later lines have to
    // span those columns too: width + 10 + 10 + 12 = width + 32.
    printHooks.print("%*s%14s%14s%12s\n", first ? 12 : c.width + 32, k.name, value(vc).c_str(), value(vn).c_str(),
                     value(vc - vn).c_str());
    first = false;
  }
  return reject;
}

// Reads the current status flags, so during a subset's turn it counts only that subset's
// characters.
uint32_t includedCount(const DataSet *ds) {
  uint32_t n = 0;
  for (uint32_t ch = 0; ch < ds->charCount; ++ch) n += (ds->charStatus[ch] & kCharExcluded) ? 0u : 1u;
  return n;
}

// Undoes restrictToSubset. It is needed before the linked total, and again after the tree loop
// because compareClockOnTree can return in the middle of a subset. The summary is marked invalid
// and the change announced so that nothing derived from the old selection is reused.
void restoreCharacters(ClockCheck &c) {
  applyExclusionSet(c.excludedBefore, c.dataSet);
  c.dataSet->charSummaryValid = 0;
  noteCharacterStatusChange(c.dataSet);
}

// The taxa with data in more than the share 1 - minMissing of the included characters.
std::vector<uint32_t> taxaWithData(const DataSet *ds, double minMissing) {
  std::vector<uint32_t> taxa;
  const uint32_t included = includedCount(ds);
  // Without included characters the share below would divide by zero.
  if (included == 0) return taxa;
  for (uint32_t t = 0; t < ds->activeTaxonCount; ++t) {
    uint32_t missing = 0;
    for (uint32_t ch = 0; ch < ds->charCount; ++ch)
      if (!(ds->charStatus[ch] & kCharExcluded)) missing += isCellMissing(ds, t, ch) ? 1u : 0u;
    // The comparison is strict: with 100 included characters and a limit of 0.25, a taxon missing
    // 74 stays (0.26) and one missing 75 is dropped (0.25).
    if (1.0 - static_cast<double>(missing) / included > minMissing) taxa.push_back(t);
  }
  return taxa;
}

// Too few taxa is 3 to keep it apart from 1 and 2, which the functions here return for failure and
// interruption. Callers may treat it as a skipped comparison instead of an error.
enum UpgmaOutcome : int { kUpgmaBuilt = 0, kUpgmaFailed = 1, kUpgmaTooFewTaxa = 3 };

// The UPGMA tree of the included characters' distances (current distance settings) between
// the taxa with enough data, into the working tree; the other taxa stay out of it. *taxa
// receives their number.
int buildUpgmaTreeOfIncluded(ClockCheck &c, uint32_t *taxa) {
  std::vector<uint32_t> members = taxaWithData(c.dataSet, c.minMissing);
  *taxa = static_cast<uint32_t>(members.size());
  if (members.size() <= 2) return kUpgmaTooFewTaxa;
  // The distances among these taxa only (undefined ones resolved among them); a taxon without a
  // shared site with an earlier one stays out of the tree.
  DistanceMatrix m;
  // The member list is passed by address and can come back shorter, so its size is taken and
  // tested again afterwards.
  if (computeDistanceMatrix(c.dataSet, kDistanceCurrent, true, true, m, nullptr, DistancePurpose::General, &members))
    return kUpgmaFailed;
  *taxa = static_cast<uint32_t>(members.size());
  if (members.size() <= 2) return kUpgmaTooFewTaxa;
  // Negative distances are raised to zero before clustering, so that they cannot pull the cluster
  // averages below zero.
  for (double &v : m.values) v = std::max(0.0, v);
  ClusterTree clusters;
  if (buildUpgmaTree(m, TieBreaking{}, clusters) != 0)
    return printHooks.error(0, "Memory allocation failed while building the UPGMA tree.");
  // Renumbered over all active taxa: taxon k of the matrix is members[k], the node of join s
  // follows the taxa.
  const uint32_t ntax = c.dataSet->activeTaxonCount, n = m.taxonCount;
  // With 10 active taxa and members {0, 2, 5, 9}, matrix taxon 2 becomes 5 and the first join,
  // numbered 4 in the matrix, becomes node 10.
  auto renumber = [&](uint32_t k) { return k < n ? members[k] : ntax + (k - n); };
  for (ClusterJoin &j : clusters.joins) {
    j.a = renumber(j.a);
    j.b = renumber(j.b);
  }
  // Must agree with the new numbering before the conversion, since join nodes now start at ntax.
  clusters.taxonCount = ntax;
  clusterTreeToTree(clusters, c.tree);
  return kUpgmaBuilt;
}

// The tree of a comparison: the UPGMA tree of the included characters, or the tree in memory
// (loaded once per tree). kUpgmaTooFewTaxa when the UPGMA tree cannot be made for lack of taxa.
int prepareComparisonTree(ClockCheck &c, uint32_t *taxa) {
  if (!c.upgma) {
    *taxa = c.dataSet->activeTaxonCount;
    return kUpgmaBuilt;
  }
  return buildUpgmaTreeOfIncluded(c, taxa);
}

// The comparison on one tree (under upgma, on the UPGMA tree of each subset), subset by subset
// under a partition. 0, 1 or 2.
int compareClockOnTree(ClockCheck &c, uint32_t treeNumber, bool firstTree) {
  // Loaded once here, not per subset; prepareComparisonTree then leaves the working tree alone.
  if (!c.upgma) loadTreeFromBuffer(getTreeBuffer(nullptr), treeNumber, c.tree);
  int32_t times = 0, brlens = 0;
  uint32_t ntax = 0;
  if (!c.partition) {
    const int built = prepareComparisonTree(c, &ntax);
    if (built == kUpgmaFailed) return 1;
    if (built == kUpgmaTooFewTaxa)
      return printHooks.error(0, "The UPGMA tree needs at least 3 taxa, but %u taxa have data in more than %g%% of the "
                                 "included characters (option '%s').",
                              ntax, 100.0 * c.minMissing, "minMissing");
    // Printed for the first tree only, so the rows of several trees form one table.
    if (firstTree) {
      changeIndent(4);
      printHooks.print("\n%*s%10s%40s\n", c.width, "# node", "# branch", "-------- score ---------");
      char text[200];
      std::snprintf(text, sizeof text, "%*s%10s%10s%12s%14s%14s%12s", c.width, "tree", "times", "lengths", "criterion",
                    "clock", "non-clock", "diff");
      std::string line = text;
      if (c.lrt) line += "        P*";
      printHooks.print("%s\n", line.c_str());
      printDashedRule(static_cast<int>(line.size()), 0);
      changeIndent(-4);
    }
    countTreeParameters(c.tree, &times, &brlens);
    double Lc = 0, Ln = 0;
    const int rc = fitBothModels(c, &Lc, &Ln);
    if (rc != 0) return rc;
    changeIndent(4);
    printHooks.print("%*u%10d%10d", c.width, treeNumber, times, brlens);
    // The result is ignored: without a partition there is no subset to exclude.
    printComparison(c, Lc, Ln, times, brlens, includedCount(c.dataSet), 1, false);
    changeIndent(-4);
    c.tablePrinted = c.tablePrinted || c.lrt;
    return 0;
  }

  const Partition *p = getSetPartition(c.partition);
  const PtnList *lists = getSubsetLists(p);
  if (c.upgma)
    printHooks.print("\nComparison of clock and non-clock models for each subset on UPGMA tree constructed for each "
                     "subset:\n\n ");
  else
    printHooks.print("\nComparison of clock and non-clock models for each subset on tree %u:\n\n", treeNumber);
  // Each return from here to the end of the function has to take this indent back, hence the
  // changeIndent(-4) before every one.
  changeIndent(4);
  printHooks.print("    Number of substitution-model parameters%s = %d\n", " (per subset)", c.substitutionParameters);
  // The table's lines are indented too.
  const int needed = getIndent() + c.width + (c.lrt ? 50 : 0) +
                     40 * ((c.aic ? 1 : 0) + (c.aicc ? 1 : 0) + (c.bic ? 1 : 0)) + (c.exclude ? 4 : 0) + 34;
  // The 34 is the four count columns (10 + 8 + 8 + 8), the 50 the likelihood columns (14 + 14 + 12
  // + 10), and the 40 one criterion (14 + 14 + 12). With a label width of 16, LRT and AIC need 16
  // + 50 + 40 + 34 = 140 plus the indent. These numbers must follow any change to the column
  // formats.
  if (getOutputWidth() < needed)
    printHooks.print("\nNote: \bTo avoid line wraparound in the following table, set output width to at least %d "
                     "columns (resize output/terminal window, or issue the command \"set outwidth=%d;\")\n",
                     needed, needed);
  std::string top = "\n";
  char text[200];
  std::snprintf(text, sizeof text, "%*s%34s", c.width, "", "-----------number of-----------");
  top += text;
  if (c.lrt) top += "  ------------------- -lnL -----------------------";  // over its 50 columns
  if (c.aic) top += "   --------------- AIC -----------------";
  if (c.aicc) top += "   -------------- AICc -----------------";
  if (c.bic) top += "   --------------- BIC -----------------";
  printHooks.print("%s\n", top.c_str());
  std::snprintf(text, sizeof text, "%-*s%10s%8s%8s%8s", c.width, "subset", "sites", "taxa", "times", "brlens");
  std::string line = text;
  if (c.lrt) {
    std::snprintf(text, sizeof text, "%14s%14s%12s%10s", "clock", "non-clock", "diff", "P*");
    line += text;
  }
  for (bool on : {c.aic, c.aicc, c.bic})
    if (on) {
      std::snprintf(text, sizeof text, "%14s%14s%12s", "clock", "non-clock", "diff");
      line += text;
    }
  if (c.exclude) line += "   X";
  printHooks.print("%s\n", line.c_str());
  printDashedRule(static_cast<int>(line.size()), 0);
  double sumC = 0, sumN = 0, totalSites = 0;
  int32_t sumTimes = 0, sumBrlens = 0;
  uint32_t withChars = 0;
  bool dropped = false;  // a subset without enough taxa for its UPGMA tree
  for (uint32_t s = 0; s < p->subsetCount; ++s) {
    // This has to come before the tree and the fits, because both work on the characters included
    // at the time.
    const uint32_t sites = restrictToSubset(lists, c.dataSet, static_cast<int32_t>(s), c.excludedBefore);
    noteCharacterStatusChange(c.dataSet);
    if (sites == 0) {
      // Counted on the first tree only, or the closing note would count the same subset once per
      // tree.
      if (firstTree) ++c.skippedSubsets;
      continue;
    }
    const int built = prepareComparisonTree(c, &ntax);
    if (built == kUpgmaFailed) {
      changeIndent(-4);
      return 1;
    }
    if (built == kUpgmaTooFewTaxa) {
      // Under an exclusion rule of any kind, a subset too poor in taxa to be tested is excluded as
      // well; without a rule the collected set is never applied. Characters already excluded are
      // left out, so the reported number covers new exclusions only.
      for (uint32_t ch = getPtnListFirst(lists, s); ch != UINT32_MAX; ch = getPtnListNext(lists, ch))
        if (ch < c.dataSet->charCount && !isSetMember(c.excludedBefore, ch)) addSetMember(c.toExclude, ch);
      printHooks.print("%-*s%10u%8u\n", c.width, getSubsetName(p, s).c_str(), sites, ntax);
      dropped = true;
      // fitBothModels, which normally advances the meter, is not reached for this subset.
      if (advanceProgress(c.meter) == 2) {
        changeIndent(-4);
        return 2;
      }
      continue;
    }
    ++withChars;
    countTreeParameters(c.tree, &times, &brlens);
    double Lc = 0, Ln = 0;
    const int rc = fitBothModels(c, &Lc, &Ln);
    if (rc != 0) {
      changeIndent(-4);
      return rc;
    }
    // Separate fits are independent, so their log-likelihoods and parameter counts add up to those
    // of the unlinked model.
    sumC += Lc;
    sumN += Ln;
    sumTimes += times;
    sumBrlens += brlens;
    totalSites += sites;
    printHooks.print("%-*s%10u%8u%8d%8d", c.width, getSubsetName(p, s).c_str(), sites, ntax, times, brlens);
    const bool reject = printComparison(c, Lc, Ln, times, brlens, sites, 1, true);
    if (c.exclude) {
      printHooks.print("%s", reject ? "   Y" : "");
      if (reject) {
        // Only noted for later: excluding them now would alter the totals below.
        for (uint32_t ch = getPtnListFirst(lists, s); ch != UINT32_MAX; ch = getPtnListNext(lists, ch))
          if (ch < c.dataSet->charCount && !isSetMember(c.excludedBefore, ch)) addSetMember(c.toExclude, ch);
        ++c.excludedSubsets;
      }
    }
    printHooks.print("\n");
  }
  printDashedRule(static_cast<int>(line.size()), 0);
  // Both models fitted to all the partition's characters together, and the sums of the subsets'
  // separate fits (each with its own parameters).
  restoreCharacters(c);
  // Under upgma this builds a new tree from all the included characters; otherwise the loaded tree
  // is still in place. With too few taxa the linked row is left out and the run goes on.
  const int built = prepareComparisonTree(c, &ntax);
  if (built == kUpgmaFailed) {
    changeIndent(-4);
    return 1;
  }
  if (built == kUpgmaBuilt) {
    countTreeParameters(c.tree, &times, &brlens);
    double Lc = 0, Ln = 0;
    int rc = fitBothModels(c, &Lc, &Ln);
    if (rc != 0) {
      changeIndent(-4);
      return rc;
    }
    printHooks.print("%-*s%10u%8u%8d%8d", c.width, "total (linked)  ", includedCount(c.dataSet), ntax, times, brlens);
    printComparison(c, Lc, Ln, times, brlens, includedCount(c.dataSet), 1, true);
    printHooks.print("\n");
  }
  // Left out if a subset had no tree, since the sums would then cover fewer characters than the
  // linked fit. Two subsets with 4 times and 7 branch lengths each give 8 and 14, thus 6 degrees
  // of freedom.
  if (!dropped) {
    printHooks.print("%-*s%10.0f%8u%8d%8d", c.width, "total (unlinked)", totalSites, ntax, sumTimes, sumBrlens);
    printComparison(c, sumC, sumN, sumTimes, sumBrlens, totalSites, withChars, true);
    printHooks.print("\n");
  }
  changeIndent(-4);
  c.subsetsWithChars = withChars;
  c.tablePrinted = c.tablePrinted || c.lrt;
  return 0;
}

} // namespace

int charPartitionOrNoneOptionHandler(int op, OptionDescriptor *o, void *p) {
  if (op != OptionParse) return charPartitionOptionHandler(op, o, p);
  // Parsing works on a local copy, and the option is stored only if that succeeds. Operations
  // other than parsing go to the ordinary partition handler.
  NamedSet *value = getCharPartitionOption();
  const int rc = partitionOptionValue(op, o, &value, &getAssumptionsState()->charPartitions, true);
  if (rc == 0) setCharPartitionOption(value);
  return rc;
}

// Checks the data, options and trees first, then gathers the settings in a ClockCheck, runs
// compareClockOnTree for each tree, restores the characters and only then applies exclusions.
// Returns 0 on success; a comparison passes on 1 for failure or 2 for an interrupt.
int clockCheckerCommand() {
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr) return printHooks.error(0, "No taxa have been defined.");
  if (requireIncludedCharacters(ds) != 0) return 1;
  if (requireMinTaxa(3, "Clock-model comparison", nullptr) != 0) return 1;
  // Cleared before parsing so that a partition set earlier does not carry over; null afterwards
  // means whole-tree comparison.
  setCharPartitionOption(nullptr);
  if (parseCommandOptions(kClockCheckerOptions, nullptr, nullptr) <= 0) return 1;
  const LikelihoodOptions &o = likelihoodOptions;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  if (!o.clockUpgma && (buffer == nullptr || getTreeCount(nullptr) == 0))
    return printHooks.error(0, "You must either request the '%s' option, or select one or more trees from trees already "
                               "in memory.",
                            "upgma");
  if (!o.clockUpgma && !areTreesRooted(buffer)) {
    // The beep is silenced for this one message and then put back.
    const int8_t beep = errorBeepOption;
    errorBeepOption = 0;
    printHooks.error(0, "Tree(s) must be rooted for clock checking, but trees in memory are unrooted.\tYou can use the "
                        "\"RootTrees\" command (or \"Root Trees\" menu command) to convert the trees currently in memory "
                        "from unrooted to rooted.  Take care that the rooting options available on this command are set "
                        "appropriately (e.g., rooting with a basal polytomy is probably a bad idea).");
    errorBeepOption = beep;
    return 1;
  }
  ClockCheck c;
  c.dataSet = ds;
  c.partition = getCharPartitionOption();
  c.exclude = o.clockExclude;
  if (c.exclude != kExcludeNone && c.partition == nullptr)
    return printHooks.error(0, "Excluding subsets based on LRT/AIC/BIC scores is only allowed when a character "
                               "partition is used.\tThe '%s' option can be used to specify the name of the character "
                               "partition, which must be defined prior to invoking the '%s' command.",
                            "partition", getCommandNameForHandler(clockCheckerCommand));
  c.upgma = o.clockUpgma != 0;
  c.minMissing = o.clockMinMissing;
  std::vector<uint32_t> trees;
  if (c.upgma) {
    // A placeholder that makes the tree loop run once; under upgma no tree is loaded by this
    // number.
    trees.push_back(1);  // the UPGMA trees, made as the comparison goes
  } else {
    Set *selection = nullptr;
    if (makeTreeSelection(&likelihoodOptions.clockCheckerTrees, &selection, true) != 0) return 1;
    SetIterator it;
    // Set members count from 0 and tree numbers from 1, so member 0 is tree 1.
    for (uint32_t t = firstSetMember(selection, &it); t != kNoSetMember; t = nextSetMember(&it)) trees.push_back(t + 1);
    freeSet(selection);
    if (trees.empty()) return printHooks.error(0, "No trees are selected.");
  }
  // With several trees, toExclude would mix the subsets rejected on any one of them.
  if (c.exclude != kExcludeNone && trees.size() != 1)
    return printHooks.error(0, "A single tree must be requested if partition subsets are being excluded based on LRT, "
                               "AIC(c), or BIC");

  enterOrLeaveInterruptScope(1);
  // Declared after c and so destroyed before it: the status text is cleared and the interrupt
  // scope left before the context and sets are freed, on every return from here on.
  struct Leave {
    ~Leave() {
      clearStatusText();
      enterOrLeaveInterruptScope(0);
    }
  } leave;
  // Has to be copied before the first subset restriction changes the status flags.
  c.excludedBefore = copyExcludedOrEliminatedChars(ds);
  c.toExclude = newSet(ds->charCount ? ds->charCount : 1);
  if (!c.excludedBefore || !c.toExclude) return 1;
  c.tree = getWorkingTree();
  if (c.tree == nullptr) return 1;
  c.settings = likelihoodSettingsFromOptions();
  c.settings.userBrLens = 0;
  // The rule's own criterion is forced on, because printComparison tests AIC, AICc and BIC only
  // for criteria that are shown.
  c.lrt = o.clockLrt || c.exclude == kExcludeLRT;
  c.aic = o.clockAic || c.exclude == kExcludeAIC;
  c.aicc = o.clockAicc || c.exclude == kExcludeAICc;
  c.bic = o.clockBic || c.exclude == kExcludeBIC;
  c.lrtThreshold = o.clockLrtThreshold;
  c.xicThreshold = o.clockXicThreshold;

  std::string title = "Clock vs. no-clock model comparison";
  if (c.partition) title += std::string(" by subsets of partition '") + c.partition->name + "'";
  printHooks.print("\n%s\n", title.c_str());
  printDashedRule(static_cast<int>(title.size()), 0);
  if (c.exclude == kExcludeLRT)
    printHooks.print("\n    Partition subsets with %s < %g will be excluded\n", "likelihood-ratio P-value", c.lrtThreshold);
  else if (c.exclude != kExcludeNone) {
    const char *name = criterionName(c.exclude - kExcludeAIC);
    printHooks.print("\n    Partition subsets with %s(clock) - %s(non-clock) > %g will be excluded\n", name, name,
                     c.xicThreshold);
  }
  const int current = currentCriterion();
  int rc = prepareAnalysis(kLikelihoodCriterion, 0, false);
  if (rc != 0) return rc;
  uint32_t subsets = 1;
  if (c.partition) {
    const Partition *p = getSetPartition(c.partition);
    subsets = p->subsetCount;
    c.width = 6;
    for (uint32_t s = 0; s < p->subsetCount; ++s)
      c.width = std::max(c.width, static_cast<int>(getSubsetName(p, s).size()) + 2);
    // "total (unlinked)" is 16 characters long; a narrower column would push that row out of line.
    c.width = std::max(c.width, 16);  // the totals' labels
    if (o.clockShowPartition) printSubsetMembership(ds, c.partition, c.width, p->subsetCount, nullptr);
  } else {
    // Room for the last tree number plus a blank, but at least 4: tree 12345 gives 6.
    c.width = std::max(4, static_cast<int>(std::to_string(trees.back()).size()) + 1);
  }
  const Model *model = getDefaultModel();
  c.substitutionParameters = model ? countModelParameters(model) : 0;
  changeIndent(4);
  if (model) printModel(c.settings, nullptr, model, nullptr, true, false, false, nullptr);
  changeIndent(-4);
  // One step per pair of fits, with one more per tree for the linked total: 3 trees and 4 subsets
  // make 15 steps.
  c.meter = newProgress(static_cast<uint32_t>(trees.size()) * (subsets + (c.partition ? 1 : 0)), 32,
                        "Doing clock-model comparisons");
  const int savedLevel = setStopConfirmLevel(-2);
  // Stops at the first failure or interrupt, but the clean-up below still runs.
  for (size_t i = 0; i < trees.size() && rc == 0; ++i) rc = compareClockOnTree(c, trees[i], i == 0);
  setStopConfirmLevel(savedLevel);
  if (c.context) stopLikelihoodThreads(*c.context);
  restoreCharacters(c);
  if (rc == 0) {
    changeIndent(4);
    if (c.tablePrinted)
      printHooks.print("* \bP value for likelihood ratio test of rejection of clock model in favor of non-clock model\n");
    if (c.zeroLikelihood) printZeroLikelihoodNote();
    if (c.skippedSubsets)
      printHooks.print("%u subset%s not analyzed due to prior exclusion of all characters.\n", c.skippedSubsets,
                       c.skippedSubsets == 1 ? "" : "s");
    changeIndent(-4);
    // Reached only if every comparison succeeded, so an interrupted run leaves the user's
    // selection as it was.
    if (c.exclude != kExcludeNone) {
      const uint32_t count = setSize(c.toExclude);
      if (count == 0) {
        printHooks.print("\nNo partition subsets reached the %s exclusion threshold of %g\n",
                         c.exclude == kExcludeLRT ? "LRT" : criterionName(c.exclude - kExcludeAIC),
                         c.exclude == kExcludeLRT ? c.lrtThreshold : c.xicThreshold);
      } else {
        if (c.exclude == kExcludeLRT)
          printHooks.print("\n%u sites excluded due to P < %g (likelihood-ratio test)\n", count, c.lrtThreshold);
        else
          printHooks.print("\n%u sites excluded due to %s difference > %g\n", count,
                           criterionName(c.exclude - kExcludeAIC), c.xicThreshold);
        SetIterator e;
        for (uint32_t ch = firstSetMember(c.toExclude, &e); ch != kNoSetMember; ch = nextSetMember(&e))
          ds->charStatus[ch] |= kCharExcluded;
        // The flags were set directly, so the excluded set, the character summary and whatever
        // depends on the status must be brought back in step.
        rebuildExcludedSet(ds);
        ds->charSummaryValid = 0;
        noteCharacterStatusChange(ds);
      }
      const uint32_t remain = includedCount(ds);
      if (remain == 0) printHooks.warning(0, "All characters are now excluded!");
      else printHooks.print("%u sites remain included\n", remain);
    }
  }
  // Done after failed runs too, since the fits and any exclusions may have outdated earlier
  // likelihood results.
  invalidateLikelihoodResults();
  (void)current;
  return rc;
}
