// Fitting the candidate nucleotide models of model selection, each on its own copy of the
// likelihood settings in the run's own analysis (so that nothing of the user's settings, named
// models or previous estimates changes), each after the first starting from the branch lengths
// of the nearest candidate fitted before, and the score tables and rankings by information
// criteria.
#include "likelihood/model_selection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "likelihood/auto_model_fitting.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/information_criteria.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

namespace {

constexpr int32_t kKeepStartLengths = 3;  // initBrLenMethod: the lengths the tree holds
// The positions match those of rateClass and of the estimated rates, so index 1 is AG and index 4
// is CT. GT, the last, is the reference whose rate is 1.
constexpr const char *kPairNames[6] = {"AC", "AG", "AT", "CG", "CT", "GT"};

// The base models of each model set, by name in the table.
const std::vector<std::vector<const char *>> kModelSets = {
    {"JC", "F81", "K80", "HKY", "SYM", "GTR"},
    {"JC", "F81", "K80", "HKY", "TrNef", "TrN", "K81", "K81uf", "SYM", "GTR"},
    {"JC", "F81", "K80", "HKY", "TrNef", "TrN", "K81", "K81uf", "TIMef", "TIM", "TVMef", "TVM", "SYM", "GTR"},
    {},  // all 22 rows
    {"GTR"},
};

// The result points into the table, and a name without a row gives null. setupModelSelectionRun
// stores the pointer unchecked and candidates read through it, so each name in kModelSets needs a
// row in kNucleotideModelTable, spelled the same.
const NucleotideModelRow *findNucleotideModel(const char *name) {
  for (const NucleotideModelRow &row : kNucleotideModelTable)
    if (std::string(row.name) == name) return &row;
  return nullptr;
}

// A value as the chosen model's command prints it (8 significant digits), so that applying
// the choice and typing its command give the same settings.
double asPrinted(double x) {
  // For example, 1.23456789 becomes the text 1.2345679 and is read back as exactly that number.
  char text[40];
  std::snprintf(text, sizeof text, "%.8g", x);
  return std::strtod(text, nullptr);
}

// The criterion value of a candidate recorded: the tree's best and the best over all trees.
void recordCriterionValue(ModelSelectionRun &run, size_t c, size_t candidate, double value) {
  run.values[c][candidate] = value;
  // The comparison is strict, so on a tie the candidate recorded first stays the best.
  if (value < run.treeBest[c]) {
    run.treeBest[c] = value;
    run.treeBestCandidate[c] = static_cast<int32_t>(candidate);
  }
  // The tree's best is reset at each evaluation but this one only at setup, so it carries over
  // from tree to tree. The estimates are copied whole, because the next tree's fit overwrites
  // those held in the candidate.
  if (value < run.overallBest[c]) {
    run.overallBest[c] = value;
    run.overallBestEstimates[c] = run.candidates[candidate].estimates;
    run.overallBestEstimates[c].candidate = static_cast<int32_t>(candidate);
  }
}

// The nodes below the root holder in preorder (the root holder's child first): the order of
// the branch lengths a candidate's fit records.
std::vector<TreeNode *> preorderNodes(const Tree *tree) {
  std::vector<TreeNode *> out, stack;
  if (tree->root && tree->root->firstChild) stack.push_back(tree->root->firstChild);
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    out.push_back(p);
    const size_t at = stack.size();
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) stack.push_back(c);
    // The stack gives back the last pushed first, so the children just pushed are turned round.
    // Children A, B, C are pushed as A B C, become C B A, and A is visited next with its whole
    // subtree before B.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
  }
  return out;
}

// Lengths are matched to branches by position alone, so a recorded vector fits only a tree with
// the same topology and the same order of children.
void collectBranchLengths(const Tree *tree, std::vector<double> &out) {
  out.clear();
  for (const TreeNode *p : preorderNodes(tree)) out.push_back(p->length);
}

// Gives the tree's branches the lengths collectBranchLengths recorded.
void applyBranchLengths(Tree *tree, const std::vector<double> &lengths) {
  const std::vector<TreeNode *> nodes = preorderNodes(tree);
  // The shorter of the two lists ends the loop, so an empty record leaves the tree's lengths as
  // they are.
  for (size_t k = 0; k < nodes.size() && k < lengths.size(); ++k) nodes[k]->length = lengths[k];
}

// The earlier candidate whose branch lengths a candidate starts from: the latest with the same
// rate variant (the lengths of a richer or simpler substitution model under the same rates
// lie close), else the one just before.
size_t nearestFittedCandidate(const ModelSelectionRun &run, size_t i) {
  // The search runs backwards from i - 1 and needs i > 0, since i - 1 would wrap round for the
  // first candidate. With JC, JC+G, F81, F81+G, candidate 3 starts from 1 and candidate 2 from 0,
  // while candidate 1 finds no earlier +G and also falls back to 0.
  for (size_t j = i; j-- > 0;)
    if (run.candidates[j].variant == run.candidates[i].variant) return j;
  return i - 1;
}

// What the fit of the context's model estimated.
void takeCandidateEstimates(const LikelihoodContext &context, ModelCandidate &candidate, const Tree *tree,
                            bool withBranches) {
  // A fresh record is filled, so that whatever this candidate does not estimate keeps its default.
  // A negative rate, shape or pinv is read as "not estimated" when the table is printed.
  CandidateEstimates e;
  const Model *m = getFirstModelInEffect(context);
  if (m == nullptr) return;
  const uint32_t kind = candidate.base->nstKind;
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  if (m->stateFreqs && m->stateCount == 4) std::copy(m->stateFreqs, m->stateFreqs + 4, freqs);
  if (candidate.base->unequalFreqs) std::copy(freqs, freqs + 4, e.freqs);
  if (kind == kNstTwo) {
    // The saved ratio is used if positive, else the one in the model's parameters. It is stored as
    // kappa, in the AG place, because kappa is a rate relative to the transversions like the other
    // entries. fittedModelSettings and fittedModelOptions turn it back into a ratio with the same
    // frequencies.
    const double ratio = m->prevTiTv > 0 ? m->prevTiTv : m->params.tiTvRatio;
    e.rates[1] = convertTiTvRatioToKappa(freqs, false, ratio);
  } else if (kind == kNstSix && m->prevRates && m->prevRates[0] >= 0) {
    for (int i = 0; i < 6; ++i) e.rates[i] = m->prevRates[i];
  }
  if (candidate.variant & kGamma) e.shape = m->prevShape;
  if (candidate.variant & kInvariable) e.pinv = m->prevPInvar;
  if (withBranches) collectBranchLengths(tree, e.branchLengths);
  // The candidate's own index was set at setup and has to survive the replacement of the whole
  // record.
  e.candidate = candidate.estimates.candidate;
  candidate.estimates = e;
}

// Whether model b is a special case of model a: a's rate classes refine b's, b's frequencies
// are a's or equal, and a's rate variant holds b's (equal rates are +G at an infinite shape and
// +I without invariable sites).
bool isNestedIn(const ModelCandidate &b, const ModelCandidate &a) {
  if ((b.variant & ~a.variant) != 0 || (b.base->unequalFreqs && !a.base->unequalFreqs)) return false;
  // Two pairs that share a rate in a must share it in b as well. GTR has no shared pairs, so K80
  // passes as nested in it. The other way round fails, because K80 gives AC and AT one rate and
  // GTR gives them two.
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j)
      if (a.base->rateClass[i] == a.base->rateClass[j] && b.base->rateClass[i] != b.base->rateClass[j]) return false;
  return true;
}

// The decision-theoretic risk of every candidate from the BIC weights and the distances
// between the candidates' branch lengths.
void computeDecisionTheoryRisks(ModelSelectionRun &run, std::vector<double> &risks) {
  // BIC is worked out here for every candidate, so the risks do not depend on BIC being among the
  // requested criteria. The candidates must have been fitted with their branch lengths recorded,
  // and there must be at least one.
  const size_t n = run.candidates.size();
  std::vector<double> bic(n), w(n);
  for (size_t i = 0; i < n; ++i)
    bic[i] = criterionValue(kCriterionBIC, run.candidates[i].parameters, run.candidates[i].negLnL, run.sampleSize);
  const double lowest = *std::min_element(bic.begin(), bic.end());
  double total = 0.0;
  // Subtracting the lowest BIC gives the best candidate the weight 1, so the total is at least 1
  // even where the raw exponentials would underflow to zero. BIC values of 2000 and 2002 give
  // weights 1 and 0.368.
  for (size_t i = 0; i < n; ++i) total += (w[i] = std::exp(-(bic[i] - lowest) / 2.0));
  risks.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // The risk is the mean Euclidean distance to the other candidates' branch lengths, weighted by
    // how probable each is. With weights 1 and 0.368 and distance d, the risks are 0.269d and
    // 0.731d, so the better supported model has the lower risk. A candidate's distance to itself
    // is zero and is skipped.
    double sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const std::vector<double> &a = run.candidates[i].estimates.branchLengths, &b = run.candidates[j].estimates.branchLengths;
      double d = 0.0;
      for (size_t k = 0; k < a.size() && k < b.size(); ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
      sum += std::sqrt(d) * w[j];
    }
    risks[i] = sum / total;
  }
}

// The format must hold exactly one conversion for a double, and a result longer than 63 characters
// is cut off.
std::string formatted(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The first five columns add up to 50 characters, so the K heading ends above "total". DT gets no
// column here, because its values exist only after the last candidate is fitted.
void printScoreHeader(const ModelSelectionRun &run) {
  printHooks.print("%50s\n", "----- K -----");
  std::string line;
  char text[128];
  std::snprintf(text, sizeof text, "%6s  %-10s%16s%8s%8s", "#", "Model", "-lnL", "subst", "total");
  line = text;
  for (int32_t c : run.criteria)
    if (c != kCriterionDT) {
      std::snprintf(text, sizeof text, "%16s", criterionName(c));
      line += text;
    }
  printHooks.print("%s\n", line.c_str());
  printDashedRule(static_cast<int>(line.size()), 0);
}

// The widths repeat those of printScoreHeader and have to change together with them. The "subst"
// column holds the parameters of the substitution model alone, and "total" adds those of the tree.
void printScoreRow(const ModelSelectionRun &run, size_t i) {
  const ModelCandidate &m = run.candidates[i];
  printHooks.print("%6d  %-10s%16.*f%8d%8d", static_cast<int>(i + 1), m.name.c_str(), run.decimals, m.negLnL,
                   m.freeParameters, m.parameters);
  for (size_t c = 0; c < run.criteria.size(); ++c)
    if (run.criteria[c] != kCriterionDT) printHooks.print("%16.*f", run.decimals, run.values[c][i]);
  printHooks.print("\n");
}

void printParameterEstimates(const ModelSelectionRun &run) {
  const int width = getOutputWidth() > 108 ? 9 : 8;
  const int field = getOutputWidth() > 112 ? 7 : 6;
  printHooks.print("\nParameter estimates for each model:\n\n");
  for (size_t i = 0; i < run.candidates.size(); ++i) {
    const ModelCandidate &m = run.candidates[i];
    const CandidateEstimates &e = m.estimates;
    std::string line;
    char text[64];
    std::snprintf(text, sizeof text, "%4d %-10s", static_cast<int>(i + 1), m.name.c_str());
    line = text;
    for (int s = 0; s < 4; ++s) {
      if (m.base->unequalFreqs) std::snprintf(text, sizeof text, "%*.3f", width, e.freqs[s]);
      else std::snprintf(text, sizeof text, "%*s", width, "(1/4)");
      line += text;
    }
    // Rates are shown relative to GT. A pair in GT's class prints as (1), and a pair whose class
    // occurred before prints the name of that earlier pair. For HKY this gives (1) for AC, AT and
    // CG, a number for AG, and (AG) for CT.
    const uint8_t *classes = m.base->rateClass;
    for (int k = 0; k < 5; ++k) {
      std::string value;
      if (classes[k] == classes[5]) {
        value = "(1)";
      } else {
        int earlier = -1;
        for (int j = 0; j < k && earlier < 0; ++j)
          if (classes[j] == classes[k]) earlier = j;
        if (earlier >= 0) value = std::string("(") + kPairNames[earlier] + ")";
        else if (m.base->nstKind == kNstOne) value = "(1)";
        else value = formatted("%.3f", e.rates[k] >= 0 ? e.rates[k] : 1.0);
      }
      std::snprintf(text, sizeof text, "%*s", width, value.c_str());
      line += text;
    }
    std::snprintf(text, sizeof text, "%*s", width, "(1)");
    line += text;
    std::string shape = e.shape < 0 ? "-" : e.shape >= kInfiniteShape ? "inf" : formatted("%.3f", e.shape);
    std::snprintf(text, sizeof text, "%*s", field + 2, shape.c_str());
    line += text;
    if (e.pinv < 0) std::snprintf(text, sizeof text, "%7s", "-");
    else std::snprintf(text, sizeof text, "%7.3f", e.pinv);
    line += text;
    printHooks.print("%s\n", line.c_str());
  }
}

// The ranking of the candidates by each criterion, with weights. 0, or 2 when interrupted.
int printModelSelectionResults(const ModelSelectionRun &run) {
  const size_t n = run.candidates.size();
  for (size_t c = 0; c < run.criteria.size(); ++c) {
    const int32_t criterion = run.criteria[c];
    const char *name = criterionName(criterion);
    const std::vector<double> &v = run.values[c];
    // Only indices are sorted, so the number printed in each row is still the candidate's number
    // in the score table. The stable sort leaves tied candidates in fitting order.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    const double best = v[order[0]];
    std::vector<double> w(n);
    double total = 0.0;
    // The weights are taken relative to the best value, which keeps the exponentials in range, and
    // are then scaled to sum to 1. They are also computed for DT but not printed there, as risks
    // are not on a log-likelihood scale.
    for (size_t i = 0; i < n; ++i) total += (w[i] = std::exp(-(v[i] - best) / 2.0));
    for (double &x : w) x /= total;
    const bool dt = criterion == kCriterionDT;
    printHooks.print("\nModel selection results for %s:\n\n", name);
    char text[160];
    if (dt) {
      printHooks.print("%74s\n", "delta");
      // The columns up to the second criterion column add up to 74 characters, which puts "delta"
      // in the line above over that second column, the difference from the best value.
      std::snprintf(text, sizeof text, "%6s  %-10s%16s%8s%16s%16s", "#", "Model", "-lnL", "K", name, name);
    } else {
      printHooks.print("%74s%12s%10s\n", "delta", name, "cumul");
      std::snprintf(text, sizeof text, "%6s  %-10s%16s%8s%16s%16s%12s%10s", "#", "Model", "-lnL", "K", name, name,
                    "weight", "weight");
    }
    printHooks.print("%s\n", text);
    printDashedRule(static_cast<int>(std::string(text).size()), 0);
    double cumulative = 0.0;
    for (size_t i : order) {
      // The interrupt is polled before each row, so a stopped command can leave a table partly
      // printed.
      if (isInterruptPending()) return 2;
      const ModelCandidate &m = run.candidates[i];
      printHooks.print("%6d  %-10s%16.*f%8d", static_cast<int>(i + 1), m.name.c_str(), run.decimals, m.negLnL,
                       m.parameters);
      if (dt) {
        printHooks.print("%16.6f%16.6f\n", v[i], v[i] - best);
      } else {
        // The running sum follows the sorted order, so each row tells how much of the total weight
        // the models down to it hold. Weights 0.6, 0.3 and 0.1 print as 0.6, 0.9 and 1.0.
        cumulative += w[i];
        printHooks.print("%16.*f%16.*f%12s%10.4f\n", run.decimals, v[i], run.decimals, v[i] - best,
                         formatted("%9.4f", w[i]).c_str(), cumulative);
      }
    }
  }
  return 0;
}

} // namespace

ModelSelectionRun::~ModelSelectionRun() {
  // The context exists only once evaluateCandidateModels has run. The analysis is released first,
  // since that call still needs the context that the next one destroys.
  if (context != nullptr) {
    releaseLikelihoodAnalysis(context, false);
    destroyLikelihoodContext(context);
  }
}

const char *criterionName(int32_t criterion) {
  // The names are indexed by the criterion code, so their order must follow the kCriterion
  // constants. Any other code gives an empty string.
  static const char *const names[] = {"AIC", "AICc", "BIC", "DT"};
  return criterion >= 0 && criterion < 4 ? names[criterion] : "";
}

double criterionValue(int32_t criterion, int32_t k, double negLnL, double sampleSize) {
  switch (criterion) {
  case kCriterionAIC:
    return computeAIC(k, negLnL);
  case kCriterionAICc:
    return computeAICc(k, negLnL, sampleSize, nullptr);
  case kCriterionBIC:
    return computeBIC(k, negLnL, sampleSize, nullptr);
  // DT ends up here with 0, as it cannot be computed from one candidate alone. Its values come
  // from computeDecisionTheoryRisks.
  default:
    return 0.0;
  }
}

int32_t countCandidateParameters(const ModelCandidate &candidate) {
  const NucleotideModelRow &row = *candidate.base;
  // Branch lengths are not counted here but added for each tree. HKY+I+G gives 1 + 3 + 1 + 1 = 6
  // and GTR gives 5 + 3 = 8. For the six-rate models the highest class number is the count of free
  // rates, as classes are numbered from 0 and one of them is the reference.
  int32_t k = 0;
  if (row.nstKind == kNstTwo) k = 1;
  else if (row.nstKind == kNstSix) k = *std::max_element(row.rateClass, row.rateClass + 6);
  if (row.unequalFreqs) k += 3;
  if (candidate.variant & kInvariable) ++k;
  if (candidate.variant & kGamma) ++k;
  return k;
}

// This must run before evaluateCandidateModels, which relies on the score arrays having the sizes
// given here. Calling it again discards all earlier scores and best estimates.
int setupModelSelectionRun(ModelSelectionRun &run, int32_t modelSet, const std::vector<int32_t> &variants,
                           const std::vector<int32_t> &criteria, int32_t lsetCriterion) {
  if (variants.empty())
    return printHooks.error(856, "You must request at least one among-site-rate specifier from {equalRates, "
                                 "gammaRates, invarSites, gPlusI}.\tYou may request any combination of these options, "
                                 "but at least one of them must be chosen.");
  run.criteria.clear();
  // Walking the codes in order gives each criterion at most once and in a fixed order, whatever
  // the request looked like. The criterion that chooses the settings is added even if it was not
  // requested.
  for (int32_t c = kCriterionAIC; c <= kCriterionDT; ++c)
    if (std::find(criteria.begin(), criteria.end(), c) != criteria.end() || c == lsetCriterion)
      run.criteria.push_back(c);
  if (run.criteria.empty())
    return printHooks.error(857, "You must request at least one information criterion from {AIC, AICc, BIC, DT}.\t "
                                 "You may request any combination of these options, but at least one of them must "
                                 "be chosen.");
  // These are positions in run.criteria and not criterion codes, with -1 for absent. If BIC is
  // requested and AICc chooses the settings, the list is AICc, BIC, with lsetCriterion 0 and
  // dtPosition -1.
  run.lsetCriterion = -1;
  run.dtPosition = -1;
  for (size_t i = 0; i < run.criteria.size(); ++i) {
    if (run.criteria[i] == lsetCriterion) run.lsetCriterion = static_cast<int32_t>(i);
    if (run.criteria[i] == kCriterionDT) run.dtPosition = static_cast<int32_t>(i);
  }
  std::vector<const NucleotideModelRow *> bases;
  // This set has an empty list in kModelSets because it takes the rows straight from the table.
  if (modelSet == kModelSetJ11) {
    for (const NucleotideModelRow &row : kNucleotideModelTable) bases.push_back(&row);
  } else {
    for (const char *name : kModelSets[static_cast<size_t>(modelSet)]) bases.push_back(findNucleotideModel(name));
  }
  run.candidates.clear();
  for (const NucleotideModelRow *base : bases)
    for (int32_t variant : variants) {
      ModelCandidate c;
      c.base = base;
      c.variant = variant;
      c.name = std::string(base->name) + ((variant & kInvariable) ? "+I" : "") + ((variant & kGamma) ? "+G" : "");
      c.freeParameters = countCandidateParameters(c);
      c.estimates.candidate = static_cast<int32_t>(run.candidates.size());
      run.candidates.push_back(c);
    }
  const size_t k = run.criteria.size();
  run.values.assign(k, std::vector<double>(run.candidates.size(), 0.0));
  // DBL_MAX lets the first ordinary value recorded become the best, and -1 marks that there is no
  // best candidate yet.
  run.treeBest.assign(k, DBL_MAX);
  run.treeBestCandidate.assign(k, -1);
  run.overallBest.assign(k, DBL_MAX);
  run.overallBestEstimates.assign(k, CandidateEstimates{});
  return 0;
}

LikelihoodSettings candidateSettings(const ModelSelectionRun &run, const ModelCandidate &candidate) {
  // Working on a copy keeps run.settings unchanged. Every model setting below is set explicitly,
  // so nothing chosen earlier by the user or for another candidate leaks into this fit.
  LikelihoodSettings s = run.settings;
  const NucleotideModelRow &row = *candidate.base;
  s.mtype = 0;
  s.NST = static_cast<int32_t>(row.nstKind);  // the index of 1, 2, 6
  s.estTratio = row.nstKind == kNstTwo;
  s.userTratio = 2.0;
  s.variant = 0;
  s.estRmatrixDna = row.nstKind == kNstSix;
  s.nucleotideRates = {1, 1, 1, 1, 1, 1};
  // The table's classes matter only for six-rate models. The others get six separate classes, 0 to
  // 5, in place of an earlier grouping.
  for (int i = 0; i < 6; ++i) s.nucleotideClasses[static_cast<size_t>(i)] = row.nstKind == kNstSix ? row.rateClass[i] : i;
  // Mode 1 stands for equal frequencies. Unequal ones are estimated by likelihood in mode 2 if the
  // run asks for it, and otherwise use mode 0.
  s.baseFreqMode = row.unequalFreqs ? (run.estimateFreqs ? 2 : 0) : 1;
  s.rates = (candidate.variant & kGamma) ? 1 : 0;
  s.estGammaShape = (candidate.variant & kGamma) != 0;
  s.userGammaShape = 0.5;
  s.estPInvar = (candidate.variant & kInvariable) != 0;
  s.userPInvar = 0.0;
  s.estSiteRates = 0;
  s.siteRatePartition.clear();
  s.siteRateSet.clear();
  s.modelPartition.clear();
  s.estModelRates = 0;
  return s;
}

// Fits all candidates on run.tree and returns 0, 1 on failure or 2 when interrupted. It can be
// called once for each tree after one setup. The fits change the tree's branch lengths, and an
// early return leaves the scores of the candidates done so far in place.
int evaluateCandidateModels(ModelSelectionRun &run, double sampleSize, bool showScores, bool showEstimates,
                            bool showRanking) {
  // The context is created at the first call, reused for later trees, and freed by the destructor
  // of the run.
  if (run.context == nullptr) {
    run.context = createLikelihoodContext();
    if (run.context == nullptr) return 1;
    run.context->modelFromSettings = true;
  }
  LikelihoodContext &context = *run.context;
  run.sampleSize = sampleSize;
  const size_t criteria = run.criteria.size();
  // Only the bests of this tree start afresh. The overall bests are left alone so that they can
  // compare trees.
  std::fill(run.treeBest.begin(), run.treeBest.end(), DBL_MAX);
  std::fill(run.treeBestCandidate.begin(), run.treeBestCandidate.end(), -1);
  // Under the clock the tree's free parameters are its node times, not its branch lengths.
  const int32_t branches = countBranchParameters(run.tree, run.settings.clock != 0) + (run.penTopology ? 1 : 0);
  const bool allMixtures = [&] {
    bool i = false, g = false, ig = false;
    for (const ModelCandidate &c : run.candidates) {
      i |= c.variant == kInvariable;
      g |= c.variant == kGamma;
      ig |= c.variant == kInvariableGamma;
    }
    return i && g && ig;
  }();
  // These point into run.candidates, which is not resized during the loop, so they stay valid.
  const ModelCandidate *lastI = nullptr, *lastG = nullptr;
  // The lengths for the starting points are kept apart from estimates.branchLengths, which are
  // filled only when DT is wanted.
  std::vector<std::vector<double>> fitted(run.candidates.size());
  for (size_t i = 0; i < run.candidates.size(); ++i) {
    ModelCandidate &m = run.candidates[i];
    LikelihoodSettings settings = candidateSettings(run, m);
    const bool warm = i > 0;
    if (warm) {
      // The lengths have to be on the tree before initializeML runs, because the setting below
      // tells it to keep those the tree holds. The first candidate has no predecessor and uses the
      // run's own starting method.
      applyBranchLengths(run.tree, fitted[nearestFittedCandidate(run, i)]);
      settings.initBrLenMethod = kKeepStartLengths;
    }
    if (initializeML(context, settings, true, false, false, false, run.tree) != 0)
      return isInterruptPending() ? 2 : 1;
    double score = kNoLikelihoodScore;
    // The shorter fit needs starting lengths, at least one model parameter, no clock and a nonzero
    // optimizer setting. The tolerance is one digit finer than what is printed: 3 decimals give
    // 0.0001. run.decimals is known by now, as it is set after the first candidate.
    if (warm && m.freeParameters > 0 && !settings.clock && settings.optimizer != 0)
      score = fitCandidateFromLengths(context, run.tree, std::pow(10.0, -(run.decimals + 1)));
    // The full fit serves where the shorter one did not apply or gave no score.
    if (score == kNoLikelihoodScore && !isInterruptPending())
      score = scoreTreeByLikelihood(context, run.tree, kNoLikelihoodScore);
    // This comes before the test of the score, so that an interrupted fit returns 2 and not the
    // failure code 1.
    if (isInterruptPending()) return 2;
    if (score == kNoLikelihoodScore) return 1;
    // The estimates must be saved first, since takeCandidateEstimates reads the saved values from
    // the model.
    savePreviousEstimates(context);
    m.negLnL = score;
    takeCandidateEstimates(context, m, run.tree, run.dtPosition >= 0);
    // A fit worse than that of a model nested in it stopped short of the optimum (the
    // gradient optimiser can, on a flat ridge): it is fitted again by the derivative-free
    // optimiser, and the better fit kept.
    bool stopped = false;
    // A richer model can always match a model nested in it, so its -lnL should not be higher. The
    // margin of 1e-3 absorbs rounding: 5000.5 for GTR after 5000.0 for HKY triggers a second fit,
    // 5000.0005 does not. Only candidates fitted earlier are compared.
    for (size_t j = 0; j < i && !stopped; ++j)
      stopped = isNestedIn(run.candidates[j], m) && m.negLnL > run.candidates[j].negLnL + 1e-3;
    if (stopped && settings.optimizer != 0) {
      LikelihoodSettings again = settings;
      again.optimizer = 0;  // keywords "Praxis", "LBFGS"
      if (initializeML(context, again, true, false, false, false, run.tree) != 0) return isInterruptPending() ? 2 : 1;
      const double retry = scoreTreeByLikelihood(context, run.tree, kNoLikelihoodScore);
      if (isInterruptPending()) return 2;
      if (retry != kNoLikelihoodScore && retry < m.negLnL) {
        savePreviousEstimates(context);
        m.negLnL = retry;
        takeCandidateEstimates(context, m, run.tree, run.dtPosition >= 0);
      }
    }
    collectBranchLengths(run.tree, fitted[i]);
    // The number of decimals is fixed by the first candidate, so all rows and tables line up. The
    // score is doubled because the criteria are built on twice the -lnL and are the larger
    // numbers.
    if (i == 0) run.decimals = getLikelihoodDecimals(12, 2.0 * score, isSinglePrecision(context));
    if (allMixtures) {
      // An +I+G fit worse than the +I or +G fit of the same base model (the optimiser stopped
      // short of a boundary) takes the better of the two, at that boundary.
      if (m.variant == kInvariable) lastI = &m;
      if (m.variant == kGamma) lastG = &m;
      if (m.variant == kInvariableGamma && lastI && lastG && lastI->base == m.base && lastG->base == m.base &&
          (m.negLnL > lastI->negLnL || m.negLnL > lastG->negLnL)) {
        const bool fromI = lastI->negLnL < lastG->negLnL;
        const ModelCandidate &better = fromI ? *lastI : *lastG;
        // Copying the estimates would also bring the other candidate's index, so this candidate's
        // own is put back.
        const int32_t own = m.estimates.candidate;
        m.negLnL = better.negLnL;
        m.estimates = better.estimates;
        m.estimates.candidate = own;
        if (fromI) m.estimates.shape = kInfiniteShape;
        else m.estimates.pinv = 0.0;
      }
    }
    // With 17 branch parameters, HKY+G counts 5 + 17 = 22. This and the scoring follow the
    // corrections above, so that the criteria see the final -lnL.
    m.parameters = m.freeParameters + branches;
    if (i == 0 && showScores) printScoreHeader(run);
    for (size_t c = 0; c < criteria; ++c)
      if (run.criteria[c] != kCriterionDT)
        recordCriterionValue(run, c, i, criterionValue(run.criteria[c], m.parameters, m.negLnL, sampleSize));
    if (advanceProgress(run.meter) == 2) return 2;
    if (showScores) printScoreRow(run, i);
  }
  if (showEstimates) printParameterEstimates(run);
  // The risks compare each candidate with all the others, so they can be recorded only after the
  // loop.
  if (run.dtPosition >= 0) {
    std::vector<double> risks;
    computeDecisionTheoryRisks(run, risks);
    for (size_t i = 0; i < risks.size(); ++i) recordCriterionValue(run, static_cast<size_t>(run.dtPosition), i, risks[i]);
  }
  if (showRanking) return printModelSelectionResults(run);
  return 0;
}

int32_t bestCandidateOfTree(const ModelSelectionRun &run, int32_t criterionPosition) {
  // The argument is a position in run.criteria, such as run.lsetCriterion, and not a criterion
  // code. The result is -1 if no value was recorded for the current tree.
  return run.treeBestCandidate[static_cast<size_t>(criterionPosition)];
}

const ModelCandidate &chosenCandidate(const ModelSelectionRun &run, int32_t criterionPosition) {
  // The choice is made over all trees evaluated since setup. A negative index, when nothing has
  // been chosen, falls back to the first candidate.
  const int32_t i = run.overallBestEstimates[static_cast<size_t>(criterionPosition)].candidate;
  return run.candidates[static_cast<size_t>(std::max(i, 0))];
}

LikelihoodSettings chosenModelSettings(const ModelSelectionRun &run, int32_t criterionPosition,
                                       LikelihoodSettings s) {
  // The candidate supplies only the base model and rate variant. The numbers come from the stored
  // best estimates, because the candidate's own belong to the tree fitted last.
  return fittedModelSettings(chosenCandidate(run, criterionPosition),
                             run.overallBestEstimates[static_cast<size_t>(criterionPosition)], std::move(s));
}

LikelihoodSettings fittedModelSettings(const ModelCandidate &m, const CandidateEstimates &e, LikelihoodSettings s) {
  const NucleotideModelRow &row = *m.base;
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  if (row.unequalFreqs) std::copy(e.freqs, e.freqs + 4, freqs);
  s.NST = static_cast<int32_t>(row.nstKind);
  // Estimation is switched off for each part and the fitted value is given as fixed, so later
  // analyses use the chosen model as it was fitted. Settings outside the model pass through
  // unchanged.
  s.estTratio = 0;
  s.estRmatrixDna = 0;
  if (row.nstKind == kNstSix) {
    for (size_t i = 0; i < 6; ++i) {
      s.nucleotideClasses[i] = row.rateClass[i];
      // Only the first five rates are rounded, like the five that the command prints. GT is the
      // reference and stays at 1.
      s.nucleotideRates[i] = i < 5 ? asPrinted(e.rates[i]) : 1.0;
    }
  } else if (row.nstKind == kNstTwo) {
    s.userTratio = asPrinted(convertKappaToTiTvRatio(freqs, false, e.rates[1]));
  }
  if (row.unequalFreqs) {
    // Three values given: the fourth is what they leave.
    s.baseFreqMode = 3;
    s.baseFreqCount = 4;
    double sum = 0.0;
    // The sum uses the rounded values, so the four add up to 1 just as when the command is typed.
    // Given 0.3, 0.2 and 0.2, the fourth becomes 0.3.
    for (size_t i = 0; i < 3; ++i) sum += (s.baseFreqs[i] = asPrinted(freqs[i]));
    s.baseFreqs[3] = 1.0 - sum;
  } else {
    s.baseFreqMode = 1;
  }
  s.rates = (m.variant & kGamma) ? 1 : 0;
  s.estGammaShape = 0;
  if (m.variant & kGamma) s.userGammaShape = asPrinted(e.shape);
  s.estPInvar = 0;
  s.userPInvar = (m.variant & kInvariable) ? asPrinted(e.pinv) : 0.0;
  return s;
}

std::string chosenModelOptions(const ModelSelectionRun &run, int32_t criterionPosition) {
  return fittedModelOptions(chosenCandidate(run, criterionPosition),
                            run.overallBestEstimates[static_cast<size_t>(criterionPosition)]);
}

// Gives the same model as fittedModelSettings in command form, so a change in one needs the same
// change in the other. The text begins with a space to follow a command name. An HKY+G fit could
// read " nst=2 tratio=2 basefreq=(0.3 0.2 0.2) rates=gamma shape=0.5 pinv=0".
std::string fittedModelOptions(const ModelCandidate &m, const CandidateEstimates &e) {
  const NucleotideModelRow &row = *m.base;
  char text[256];
  std::string out;
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  if (row.unequalFreqs) std::copy(e.freqs, e.freqs + 4, freqs);
  if (row.nstKind == kNstSix) {
    std::string classes;
    // Class 0 becomes the letter a, so the classes 0 1 0 0 1 0 are written as abaaba.
    for (int i = 0; i < 6; ++i) classes += static_cast<char>('a' + row.rateClass[i]);
    std::snprintf(text, sizeof text, " nst=6 rclass=(%s) rmatrix=(%.8g %.8g %.8g %.8g %.8g)", classes.c_str(), e.rates[0],
                  e.rates[1], e.rates[2], e.rates[3], e.rates[4]);
  } else if (row.nstKind == kNstTwo) {
    std::snprintf(text, sizeof text, " nst=2 tratio=%.8g", convertKappaToTiTvRatio(freqs, false, e.rates[1]));
  } else {
    std::snprintf(text, sizeof text, " nst=1");
  }
  out += text;
  if (row.unequalFreqs) {
    std::snprintf(text, sizeof text, " basefreq=(%.8g %.8g %.8g)", freqs[0], freqs[1], freqs[2]);
    out += text;
  } else {
    out += " basefreq=equal";
  }
  // The command sets every part of the model, so that typed it gives this model whatever the
  // settings were before.
  if (m.variant & kGamma) {
    std::snprintf(text, sizeof text, " rates=gamma shape=%.8g", e.shape);
    out += text;
  } else {
    out += " rates=equal";
  }
  if (m.variant & kInvariable) {
    std::snprintf(text, sizeof text, " pinv=%.8g", e.pinv);
    out += text;
  } else {
    out += " pinv=0";
  }
  return out;
}

DataSet *modelSelectionDataSet() {
  // A null result means that the error has already been printed, so the caller only has to stop.
  // The data are checked before the trees, so with neither present the user is told about the data
  // first.
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr) {
    printHooks.error(0, "No taxa have been defined.");
    return nullptr;
  }
  if (getTreeCount(nullptr) == 0) {
    printHooks.error(858, "One or more trees must be in memory prior to automated model selection or "
                          "partitioning.\tAs long as the tree is reasonable for the data, model selection "
                          "using the methods available here does not depend strongly on the specific "
                          "topology; a common method for getting a base tree is neighbor-joining with either "
                          "LogDet or Jukes-Cantor distances.");
    return nullptr;
  }
  return ds;
}
