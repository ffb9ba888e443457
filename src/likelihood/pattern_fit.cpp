// Probabilities of pooled site-pattern classes under a tree and a four-state model, computed
// exactly by a postorder pass over tables A[s][U][F][x] (steps below a node, state set, Fitch
// set at the node, state at the node); the observed class frequencies by Fitch's algorithm;
// and the tables of the pattern-fit test.
#include "likelihood/pattern_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include <climits>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/lscores_command.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_score_cache.h"

namespace {

constexpr uint32_t kStates = 4;

// One table: for steps s, state set U, Fitch set F and node state x. Only the entries that
// can be non-zero are kept in a list for the combination of two tables.
struct ClassTable {
  uint32_t maxSteps = 0;  // rows 0..maxSteps
  std::vector<double> v;
  double &at(uint32_t s, uint32_t u, uint32_t f, uint32_t x) { return v[((size_t{s} * 16 + u) * 16 + f) * 4 + x]; }
  double at(uint32_t s, uint32_t u, uint32_t f, uint32_t x) const {
    return v[((size_t{s} * 16 + u) * 16 + f) * 4 + x];
  }
  void reset(uint32_t steps) {
    maxSteps = steps;
    v.assign(size_t{steps + 1} * 16 * 16 * 4, 0.0);
  }
};

struct Entry {
  uint32_t s, u, f;
  double p[kStates];
};

// The entries of a table seen from the parent of its node through the branch matrix:
// B[s][U][F][x] = sum over y of P(x, y) A[s][U][F][y].
std::vector<Entry> throughBranch(const ClassTable &a, const double (*p)[4]) {
  std::vector<Entry> out;
  for (uint32_t s = 0; s <= a.maxSteps; s++)
    for (uint32_t u = 1; u < 16; u++)
      for (uint32_t f = 1; f < 16; f++) {
        if ((f & u) != f) continue;
        double y[kStates];
        bool any = false;
        for (uint32_t k = 0; k < kStates; k++) {
          y[k] = a.at(s, u, f, k);
          any |= y[k] != 0;
        }
        if (!any) continue;
        Entry e{s, u, f, {0, 0, 0, 0}};
        for (uint32_t x = 0; x < kStates; x++)
          for (uint32_t k = 0; k < kStates; k++) e.p[x] += p[x][k] * y[k];
        out.push_back(e);
      }
  return out;
}

// The table of a node from the entries of two subtrees as its parent sees them.
void combine(const std::vector<Entry> &b1, const std::vector<Entry> &b2, ClassTable &out) {
  for (const Entry &e1 : b1)
    for (const Entry &e2 : b2) {
      uint32_t common = e1.f & e2.f;
      uint32_t s = e1.s + e2.s + (common ? 0 : 1);
      uint32_t f = common ? common : (e1.f | e2.f);
      if (s > out.maxSteps) continue;
      uint32_t u = e1.u | e2.u;
      for (uint32_t x = 0; x < kStates; x++) out.at(s, u, f, x) += e1.p[x] * e2.p[x];
    }
}

// The entries of a table taken as they are (the node's own state): a zero-length branch.
std::vector<Entry> asEntries(const ClassTable &a) {
  static constexpr double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  return throughBranch(a, identity);
}

uint32_t tipTaxon(const Tree *tree, const TreeNode *tip) { return slotOf(tree, tip) - slotOf(tree, tree->tips); }

void tipTable(ClassTable &t, uint32_t ntax) {
  t.reset(ntax - 1);
  for (uint32_t y = 0; y < kStates; y++) t.at(0, 1u << y, 1u << y, y) = 1.0;
}

// The table of the subtree of node (postorder by recursion over the children).
void subtreeTable(Tree *tree, TreeNode *node, uint32_t ntax, BranchMatrixFunction branchMatrix, void *arg,
                  ClassTable &out) {
  if (node->firstChild == nullptr) {
    tipTable(out, ntax);
    return;
  }
  std::vector<Entry> accumulated;
  bool first = true;
  for (TreeNode *child = node->firstChild; child; child = child->nextSibling) {
    ClassTable table;
    subtreeTable(tree, child, ntax, branchMatrix, arg, table);
    double p[4][4];
    branchMatrix(child, p, arg);
    std::vector<Entry> entries = throughBranch(table, p);
    if (first) {
      accumulated = std::move(entries);
      first = false;
      continue;
    }
    ClassTable joined;
    joined.reset(ntax - 1);
    combine(accumulated, entries, joined);
    accumulated = asEntries(joined);
  }
  out.reset(ntax - 1);
  for (const Entry &e : accumulated)
    for (uint32_t x = 0; x < kStates; x++) out.at(e.s, e.u, e.f, x) = e.p[x];
}

// The state set of a tip's cell for pattern p; single states join the pattern's states.
uint32_t tipStateSet(const Tree *tree, const TreeNode *tip, const PatternSet *set, uint32_t p, uint32_t *states) {
  uint8_t code = getPatternRow(set, tipTaxon(tree, tip))[p];
  uint64_t mask = code < set->codeCapacity ? set->codeMasks[code] : 0xf;
  if (code < set->stateCount) *states |= 1u << code;
  return static_cast<uint32_t>(mask & 0xf);
}

// Fitch's set of the subtree of node for pattern p; adds the steps.
uint32_t fitchSet(const Tree *tree, const TreeNode *node, const PatternSet *set, uint32_t p, uint32_t *steps,
                  uint32_t *states) {
  if (node->firstChild == nullptr) return tipStateSet(tree, node, set, p, states);
  uint32_t result = 0;
  bool first = true;
  for (const TreeNode *child = node->firstChild; child; child = child->nextSibling) {
    uint32_t s = fitchSet(tree, child, set, p, steps, states);
    if (first) {
      result = s;
      first = false;
    } else if (result & s) {
      result &= s;
    } else {
      result |= s;
      (*steps)++;
    }
  }
  return result;
}

} // namespace

uint32_t getPooledStepCap(uint32_t ntax, uint32_t maxSteps) {
  uint32_t cap = ntax > 0 ? ntax - 1 : 0;
  return maxSteps != 0 && maxSteps < cap ? maxSteps : cap;
}

int computePooledPatternProbabilities(Tree *tree, const double freqs[4], uint32_t stepCap,
                                      BranchMatrixFunction branchMatrix, void *arg, std::vector<double> &probs) {
  TreeNode *rootTip = tree ? tree->root : nullptr;
  if (rootTip == nullptr || rootTip->firstChild == nullptr) return 1;
  uint32_t ntax = countTips(tree);
  if (ntax < 2) return 1;
  ClassTable rest, tip;
  subtreeTable(tree, rootTip->firstChild, ntax, branchMatrix, arg, rest);
  double p[4][4];
  branchMatrix(rootTip->firstChild, p, arg);
  tipTable(tip, ntax);
  ClassTable root;
  root.reset(ntax - 1);
  combine(asEntries(tip), throughBranch(rest, p), root);
  probs.assign(size_t{stepCap + 1} * kStateSetCount, 0.0);
  for (uint32_t s = 0; s <= root.maxSteps; s++)
    for (uint32_t u = 1; u < 16; u++)
      for (uint32_t f = 1; f < 16; f++)
        for (uint32_t x = 0; x < kStates; x++)
          probs[size_t{std::min(s, stepCap)} * 16 + u] += freqs[x] * root.at(s, u, f, x);
  return 0;
}

double tallyObservedPooledFrequencies(Tree *tree, const PatternSet *set, uint32_t stepCap, std::vector<double> &obs) {
  obs.assign(size_t{stepCap + 1} * kStateSetCount, 0.0);
  TreeNode *rootTip = tree ? tree->root : nullptr;
  if (set == nullptr || rootTip == nullptr || rootTip->firstChild == nullptr) return 0;
  double total = 0;
  for (uint32_t p = 0; p < set->patternCount; p++) {
    uint32_t steps = 0, states = 0;
    uint32_t restSet = fitchSet(tree, rootTip->firstChild, set, p, &steps, &states);
    uint32_t tipSet = tipStateSet(tree, rootTip, set, p, &states);
    if ((tipSet & restSet) == 0) steps++;
    if (states == 0) continue;
    obs[size_t{std::min(steps, stepCap)} * 16 + states] += set->weights[p];
    total += set->weights[p];
  }
  return total;
}

void printPooledPatternTable(const std::vector<double> &probs, const std::vector<double> &obs, double totalWeight,
                             uint32_t stepCap, uint32_t ntax, const char *stateSymbols) {
  char heading[128];
  int length = std::snprintf(heading, sizeof heading, "\n%10s%10s%14s%14s%14s%14s\n", "parsimony", "included",
                             "pattern", "observed", "expected", "cumulative");
  printHooks.print("%s", heading);
  printHooks.print("%10s%10s%14s%14s%14s%14s\n", "steps", "states", "probability", "frequency", "frequency",
                   "probability");
  printDashedRule(length - 2, 0);
  double cumulative = 0, sumP = 0, sumObserved = 0, sumExpected = 0;
  for (uint32_t s = 0; s <= stepCap; s++) {
    bool firstEntry = true;
    for (uint32_t u = 1; u < 16; u++) {
      double p = probs[size_t{s} * 16 + u];
      if (p == 0) continue;
      if (firstEntry) {
        if (s == stepCap && stepCap + 1 < ntax) {
          char label[16];
          std::snprintf(label, sizeof label, ">%u", stepCap - 1);
          printHooks.print("%10s", label);
        } else {
          printHooks.print("%10u", s);
        }
        firstEntry = false;
      } else {
        printHooks.print("\n%10s", "");
      }
      char states[5] = "    ";
      for (uint32_t k = 0; k < 4; k++)
        if (u >> k & 1) states[k] = stateSymbols[k];
      double observed = obs[size_t{s} * 16 + u], expected = totalWeight * p;
      printHooks.print("%10s%14.8f%14.3f%14.3f", states, p, observed, expected);
      cumulative += p;
      sumP += p;
      sumObserved += observed;
      sumExpected += expected;
    }
    if (!firstEntry) printHooks.print("%14.8f\n", cumulative);
  }
  printDashedRule(length - 2, 0);
  printHooks.print("%10s%10s%14.8f%14.3f%14.3f%14.8f\n", "Total", "-", sumP, sumObserved, sumExpected, 1.0);
  requestBlankLine();
}

void printFourTaxonPatternTable(const double *prob, const PatternSet *data, double totalWeight) {
  constexpr uint32_t kPatterns = 256;
  // The data's weight of each of the 256 patterns.
  std::vector<double> observed(kPatterns, 0.0);
  if (data && data->taxonCount == 4)
    for (uint32_t p = 0; p < data->patternCount; p++) {
      uint32_t k = 0;
      bool single = true;
      for (uint32_t t = 0; t < 4; t++) {
        uint8_t code = getPatternRow(data, t)[p];
        single &= code < 4;
        k = k * 4 + (code & 3);
      }
      if (single) observed[k] += data->weights[p];
    }
  printHooks.print("\nProbabilities of all possible patterns:\n\n");
  static constexpr char kHeading[] = "   num pattern  probability    frequency        frequency";
  constexpr int length = sizeof kHeading - 1;
  printHooks.print("                    pattern     observed         expected\n");
  printHooks.print("%s\n", kHeading);
  printDashedRule(length, 0);
  double sumH = 0, sumObserved = 0, sumExpected = 0;
  for (uint32_t k = 0; k < kPatterns; k++) {
    double expected = totalWeight * prob[k];
    printHooks.print("%6u    %c%c%c%c%13.6f%13g%17.3f\n", k + 1, "ACGT"[k >> 6 & 3], "ACGT"[k >> 4 & 3],
                     "ACGT"[k >> 2 & 3], "ACGT"[k & 3], prob[k], observed[k], expected);
    sumH += prob[k];
    sumObserved += observed[k];
    sumExpected += expected;
  }
  printDashedRule(length, 0);
  printHooks.print("%27.6f%13.9g%17.3f\n", sumH, sumObserved, std::floor(sumExpected + 0.5));
  requestBlankLine();
}

// ------------------------------------------------------------------------- the test run

namespace {

struct ModelBranches {
  Model *model;
  double rate;  // the rate of the category whose matrices are asked for
  const PatternData *patternData;  // whose kernels scale the branch lengths
};

// P of the branch above node for the model at the branch's length as the likelihood sees it.
void modelBranchMatrix(const TreeNode *node, double p[4][4], void *arg) {
  const auto *b = static_cast<const ModelBranches *>(arg);
  double rows[4][4];
  double *r[4] = {rows[0], rows[1], rows[2], rows[3]};
  double t = getScaledBranchLength(node, b->patternData) * b->rate * (b->model->rateScaler > 0 ? b->model->rateScaler : 1.0);
  computeTransitionMatrix(b->model, 4, r, t);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) p[i][j] = rows[i][j];
}

// Likelihoods of the subtree of node given each state at node, for tip states states[taxon].
void partialLikelihoods(const Tree *tree, const TreeNode *node, const uint8_t *states, ModelBranches &b,
                        double out[4]) {
  if (node->firstChild == nullptr) {
    uint32_t taxon = tipTaxon(tree, node);
    for (uint32_t x = 0; x < 4; x++) out[x] = x == states[taxon] ? 1.0 : 0.0;
    return;
  }
  for (uint32_t x = 0; x < 4; x++) out[x] = 1.0;
  for (const TreeNode *child = node->firstChild; child; child = child->nextSibling) {
    double below[4], p[4][4];
    partialLikelihoods(tree, child, states, b, below);
    modelBranchMatrix(child, p, &b);
    for (uint32_t x = 0; x < 4; x++) {
      double sum = 0;
      for (uint32_t y = 0; y < 4; y++) sum += p[x][y] * below[y];
      out[x] *= sum;
    }
  }
}

// The rate classes of the model: each category's rate and probability, and the proportion of
// invariable sites kept apart from the categories (0 when there is none).
struct RateMixture {
  uint32_t categories = 1;
  double pInvar = 0.0;
  const RateDistribution *d = nullptr;
  explicit RateMixture(const Model *model) : d(model->rateDist) {
    if (d && d->categoryCount) categories = d->categoryCount;
    if (d && (d->flags & kRateInvariable) && !(d->flags & kRateInvariableCategory)) pInvar = d->pInvar;
  }
  double rate(uint32_t c) const { return d ? d->rates[c] : 1.0; }
  double probability(uint32_t c) const { return d ? d->probs[c] : 1.0; }
};

// The probability of each of the 256 four-taxon patterns under the model with its rate
// categories (and invariable sites), on the tree rooted at its root-holder tip.
void fourTaxonPatternProbabilities(Tree *tree, Model *model, const PatternData *pd, std::vector<double> &h) {
  h.assign(256, 0.0);
  const RateMixture mix(model);
  TreeNode *rootTip = tree->root;
  uint32_t rootTaxon = tipTaxon(tree, rootTip);
  for (uint32_t k = 0; k < 256; k++) {
    uint8_t states[4] = {uint8_t(k >> 6 & 3), uint8_t(k >> 4 & 3), uint8_t(k >> 2 & 3), uint8_t(k & 3)};
    uint32_t x = states[rootTaxon];
    for (uint32_t c = 0; c < mix.categories; c++) {
      ModelBranches b{model, mix.rate(c), pd};
      double rest[4], p[4][4];
      partialLikelihoods(tree, rootTip->firstChild, states, b, rest);
      modelBranchMatrix(rootTip->firstChild, p, &b);
      double sum = 0;
      for (uint32_t y = 0; y < 4; y++) sum += p[x][y] * rest[y];
      h[k] += mix.probability(c) * model->stateFreqs[x] * sum;
    }
    if (mix.pInvar > 0 && states[0] == states[1] && states[1] == states[2] && states[2] == states[3])
      h[k] += mix.pInvar * model->stateFreqs[x];
  }
}

// The pooled class probabilities under the model with its rate categories: each category's
// classes weighted by its probability, and the invariable sites as constant patterns.
int pooledModelProbabilities(Tree *tree, Model *model, const PatternData *pd, uint32_t cap,
                             std::vector<double> &probs) {
  const RateMixture mix(model);
  std::vector<double> part;
  probs.assign(size_t{cap + 1} * kStateSetCount, 0.0);
  for (uint32_t c = 0; c < mix.categories; c++) {
    ModelBranches b{model, mix.rate(c), pd};
    if (computePooledPatternProbabilities(tree, model->stateFreqs, cap, modelBranchMatrix, &b, part) != 0) return 1;
    for (size_t i = 0; i < probs.size(); i++) probs[i] += mix.probability(c) * part[i];
  }
  for (uint32_t x = 0; x < kStates; x++) probs[1u << x] += mix.pInvar * model->stateFreqs[x];
  return 0;
}

std::string formatLikelihoodScore(const LikelihoodContext &context, double score) {
  int digits = 0, decimals = 0;
  getLikelihoodScoreDigits(context.settings.scoreDigits, isSinglePrecision(context), &digits, &decimals);
  if (decimals == INT_MAX) decimals = getLikelihoodDecimals(digits, score, isSinglePrecision(context));
  return likelihoodScoreText(score, decimals);
}

int checkPatternFitRequest(DataSet *ds, bool pool, size_t treeCount) {
  if (ds == nullptr) return 1;
  if (requireNucleotideData(ds, "patFitTest") != 0) return 1;
  if (!pool && ds->activeTaxonCount != 4)
    return printHooks.error(0, "Pooling is required unless exactly there are exactly four (non-deleted) taxa.\t"
                               "Otherwise, the number of possible site patterns becomes too large.");
  if (treeCount == 0) return printHooks.error(0, "At least one tree must be available for pattern-fit test.");
  if (initDataFlags(ds) != 0) return 1;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if ((ds->charStatus[c] & (kCharExcluded | kCharEliminated | kCharMissingOrMultistate)) ==
        kCharMissingOrMultistate)
      return printHooks.error(0, "Pattern-fit test is not allowed when missing data and/or ambiguities are present.\t"
                                 "You can use the predefined 'missAmbig' character-set to exclude these characters.");
  return 0;
}

int scorePatternFitTrees(LikelihoodContext &context, const std::vector<uint32_t> &treeNumbers, bool pool,
                         uint32_t maxSteps, DataSet *ds) {
  PatternData *pd = context.patternData;
  Model *model = getDefaultModel();
  Tree *tree = getWorkingTree();
  if (pd == nullptr || model == nullptr || tree == nullptr || model->stateFreqs == nullptr) return 1;
  uint32_t cap = getPooledStepCap(ds->activeTaxonCount, maxSteps);
  auto testTree = [&](uint32_t number) {
    double score = scoreTreeByLikelihood(context, tree, kNoLikelihoodScore);
    if (isInterruptPending()) return 2;
    if (score >= kNoLikelihoodScore || pd->patternSet == nullptr) return 1;
    printHooks.print("\nTree number %u:\n", number);
    printHooks.print("  -Ln likelihood = %s\n", formatLikelihoodScore(context, score).c_str());
    if (score >= kInfiniteLikelihoodScore) printZeroLikelihoodNote();
    if (pool) {
      std::vector<double> probs, observed;
      if (pooledModelProbabilities(tree, model, pd, cap, probs) != 0) return 1;
      double w = tallyObservedPooledFrequencies(tree, pd->patternSet, cap, observed);
      printPooledPatternTable(probs, observed, w, cap, ds->activeTaxonCount, model->stateSymbols);
    } else {
      std::vector<double> h;
      fourTaxonPatternProbabilities(tree, model, pd, h);
      printFourTaxonPatternTable(h.data(), pd->patternSet, pd->totalWeight);
    }
    return 0;
  };
  for (uint32_t number : treeNumbers) {
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
    // The tables hang the tree from the first taxon's tip: a rooted tree is scored and tabled
    // unrooted, as the likelihood scores it, and its root put back afterwards.
    const bool userLengths = context.settings.userBrLens != 0;
    RootingMemo rooting;
    if (tree->flags & kTreeRooted) rooting = unrootForLikelihood(tree, userLengths);
    int rc = testTree(number);
    if (rooting.unrooted && !(tree->flags & kTreeRooted))
      restoreRooting(tree, rooting.first, rooting.second, rooting.rootChild, rooting.freed,
                     userLengths ? rooting.savedLengths.data() : nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

} // namespace

int checkPatternFitTest(bool pool, uint32_t treeCount) {
  return checkPatternFitRequest(getActiveDataSet(), pool, treeCount);
}

int runPatternFitTest(LikelihoodContext &context, const std::vector<uint32_t> &treeNumbers, bool pool,
                      uint32_t maxSteps) {
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr) return 1;
  // The tables are for the four nucleotide states: a codon, amino-acid or purine/pyrimidine
  // model of the same data has other states.
  const Model *model = getDefaultModel();
  if (model == nullptr || model->params.dataKind != kModelNucleotide || model->stateCount != kStates)
    return printHooks.error(0, "Pattern-fit test is only available for nucleotide models of four states.\t"
                               "Use 'lset mtype=DNA;' with data coded by A, C, G and T.");
  enterOrLeaveInterruptScope(1);
  printHooks.print("\nComparison of observed to expected pattern frequencies:\n\n");
  changeIndent(2);
  printLikelihoodSettings(context.settings, &context, false, printHooks.print);
  changeIndent(-2);
  bool started = false;
  if (ensureLikelihoodThreads(context, &started) != 0) {
    enterOrLeaveInterruptScope(0);
    return 1;
  }
  TimeStamp start, end;
  stampTimer(&start);
  int rc = scorePatternFitTrees(context, treeNumbers, pool, maxSteps, ds);
  stampTimer(&end);
  printHooks.print("\n");
  printTimeUsed(&start, &end, 0, " to calculate pattern probabilities", nullptr);
  stopLikelihoodThreads(context);
  if (rc != 0) invalidateCachedTreeScore();
  enterOrLeaveInterruptScope(0);
  return rc;
}
