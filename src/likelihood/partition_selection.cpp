// The search for the best grouping of a character partition's subsets into blocks: the
// branch lengths fitted once under GTR+I+G, every block fitted once (its own model chosen
// among the candidates, or the branch-length model, with a rate scaler of its own), schemes
// scored by the criterion over their blocks, greedy merging or every grouping, and the table
// of the best scheme.
#include "likelihood/partition_selection.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/partitioned_list.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/information_criteria.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"
#include "likelihood/services.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

// Null when the partition's set has no partition behind it; otherwise the lists that map a subset
// number to its chain of characters.
const PtnList *listsOf(const PartitionSearch &s) {
  const Partition *p = getSetPartition(s.partition);
  return p ? getSubsetLists(p) : nullptr;
}

// Includes the characters of the block's subsets alone (those excluded before the run stay
// out); the number included.
uint32_t includeBlock(PartitionSearch &s, uint64_t block) {
  // Starts from everything excluded and adds the block's subsets back, so the result does not
  // depend on which block was active before. Passing excludedBefore keeps characters that were out
  // before the run from returning with their subset.
  DataSet *ds = s.run.dataSet;
  const PtnList *lists = listsOf(s);
  excludeCharRange(ds, 0, -1);
  for (size_t i = 0; i < s.subsets.size(); ++i)
    if (block & (uint64_t{1} << i)) includeSubsetChars(lists, ds, s.excludedBefore, s.subsets[i]);
  // The status array was changed in bulk, so the cached summary and the compressed patterns no
  // longer describe it. Without these three steps the next likelihood could be computed on the
  // previous block's characters.
  ds->charSummaryValid = 0;
  noteCharacterStatusChange(ds);
  invalidatePatterns(true);
  // Counted from the status flags rather than from subset sizes, because a subset may hold
  // characters that stay excluded. The count becomes the block's sample size.
  uint32_t n = 0;
  for (uint32_t c = 0; c < ds->charCount; ++c) n += (ds->charStatus[c] & kCharExcluded) ? 0u : 1u;
  return n;
}

// Puts back the exclusions held in excludedBefore, then drops the same cached data as includeBlock
// does. It is run from a destructor in runPartitionSearch, so it also covers the failing and
// interrupted returns.
void restoreCharacters(PartitionSearch &s) {
  applyExclusionSet(s.excludedBefore, s.run.dataSet);
  s.run.dataSet->charSummaryValid = 0;
  noteCharacterStatusChange(s.run.dataSet);
  invalidatePatterns(true);
}

// The subsets of a block as their numbers from 1.
std::string blockSubsetNumbers(const PartitionSearch &s, uint64_t block) {
  // Bit i stands for s.subsets[i] and prints as i + 1: block 5 (binary 101) gives "1 3". These
  // numbers are positions in s.subsets, as in the printed subset table, not the partition's own
  // subset numbers.
  std::string text;
  for (size_t i = 0; i < s.subsets.size(); ++i)
    if (block & (uint64_t{1} << i)) text += (text.empty() ? "" : " ") + std::to_string(i + 1);
  return text;
}

// Blocks are separated by bars in scheme order: {5, 2} becomes "1 3 | 2".
std::string schemeText(const PartitionSearch &s, const std::vector<uint64_t> &scheme) {
  std::string text;
  for (size_t b = 0; b < scheme.size(); ++b) text += (b ? " | " : "") + blockSubsetNumbers(s, scheme[b]);
  return text;
}

// The branch-length model: GTR with invariable sites and gamma rates.
ModelCandidate branchLengthModel() {
  ModelCandidate m;
  for (const NucleotideModelRow &row : kNucleotideModelTable)
    if (std::string(row.name) == "GTR") m.base = &row;
  m.variant = kInvariableGamma;
  m.name = "GTR+I+G";
  // Counted after base and variant are set, since the count is taken from the candidate itself.
  m.freeParameters = countCandidateParameters(m);
  return m;
}

// Model selection for one block, on its characters alone. 0, 1 or 2.
int chooseBlockModel(PartitionSearch &s, uint64_t block, BlockFit &fit) {
  // Has to come first: it makes the block's characters the active data, and its count is the
  // sample size handed to the candidate evaluation below.
  fit.sites = includeBlock(s, block);
  if (s.verbose) {
    printHooks.print("\nChoosing model for ");
    if (std::popcount(block) == 1)
      printHooks.print("subset %d (%u sites)\n", std::countr_zero(block) + 1, fit.sites);
    else
      printHooks.print("blockID=%d (%u sites): \bsubsets %s\n", static_cast<int>(partitionBlockRow(s, block)), fit.sites,
                       blockSubsetNumbers(s, block).c_str());
  }
  const int rc = evaluateCandidateModels(s.run, fit.sites, s.verbose, false, false);
  if (rc != 0) return rc;
  const int32_t best = bestCandidateOfTree(s.run, 0);
  if (best < 0) return 1;
  // The candidate list belongs to the run and serves one block after another, so the winner's
  // results are copied into the fit here. The index is kept as well, to look up the model's name
  // when the table is printed; the list must therefore keep its order during the search.
  const ModelCandidate &m = s.run.candidates[static_cast<size_t>(best)];
  fit.negLnL = m.negLnL;
  fit.parameters = m.freeParameters;
  fit.candidate = best;
  fit.estimates = m.estimates;
  return 0;
}

// The block fitted under the branch-length model (the late model choice). 0, 1 or 2.
int fitBlockWithBranchModel(PartitionSearch &s, uint64_t block, BlockFit &fit) {
  fit.sites = includeBlock(s, block);
  const ModelCandidate model = branchLengthModel();
  // By now runPartitionSearch has switched the run's settings to held branch lengths and an
  // estimated rate scaler, so this fit is meant to adjust the model and the scaler on the block's
  // characters, not the tree.
  if (initializeML(*s.run.context, candidateSettings(s.run, model), true, false, false, false, s.run.tree) != 0)
    return isInterruptPending() ? 2 : 1;
  const double score = scoreTreeByLikelihood(*s.run.context, s.run.tree, kNoLikelihoodScore);
  // The interrupt is tested before the score, so a stop by the user is returned as 2 even if a
  // number came back.
  if (isInterruptPending()) return 2;
  if (score == kNoLikelihoodScore) return 1;
  // fit.candidate keeps its default of -1, which is how printBestScheme knows to print the
  // branch-length model's name. The rate scaler is not in the parameter count; evaluateScheme adds
  // the scalers for the whole scheme.
  fit.negLnL = score;
  fit.parameters = model.freeParameters;
  return advanceProgress(s.run.meter) == 2 ? 2 : 0;
}

// The columns here must match the widths of the rows printed by evaluateScheme. The grouping
// column is left out when showSchemes is 2.
void printSchemeHeader(const PartitionSearch &s) {
  const int width = std::max(6, static_cast<int>(std::to_string(static_cast<uint64_t>(s.possibleSchemes)).size()));
  printHooks.print("\nLikelihood and %s scores for each of %u schemes", criterionName(s.criterion),
                   static_cast<unsigned>(s.possibleSchemes));
  if (s.late) printHooks.print(" (%s model)", s.branchModelName.c_str());
  char text[160];
  std::snprintf(text, sizeof text, "%*s%12s%10s%12s", width, "Scheme", "-lnL", "#params", criterionName(s.criterion));
  std::string line = text;
  if (s.showSchemes != 2) line += "    Partition";
  printHooks.print(":\n\n%s\n", line.c_str());
  printDashedRule(static_cast<int>(line.size()), 0);
}

// Scores a scheme (fitting the blocks not fitted before); the score, or kNoLikelihoodScore with rc set.
double evaluateScheme(PartitionSearch &s, const std::vector<uint64_t> &scheme, int &rc) {
  rc = 0;
  double L = 0.0;
  // Parameters that belong to the scheme as a whole: the branch parameters, plus one rate scaler
  // per block less one, as the scalers are relative. With 3 blocks and 17 branches K starts at 19,
  // and the blocks' model parameters are added in the loop.
  int32_t K = static_cast<int32_t>(scheme.size() + s.branches) - 1;
  for (uint64_t block : scheme) {
    // Called for its side effect: under greedy search it gives the block its row number before the
    // block is fitted, so rows follow the order in which blocks are met.
    partitionBlockRow(s, block);
    // Fits are kept by bit set, so a block shared by many schemes is fitted once and later schemes
    // only add up stored values. This relies on a block's fit not depending on the rest of the
    // scheme, which holds because the branch lengths are fixed.
    auto found = s.blocks.find(block);
    if (found == s.blocks.end()) {
      BlockFit fit;
      rc = s.late ? fitBlockWithBranchModel(s, block, fit) : chooseBlockModel(s, block, fit);
      // A failed or interrupted block is not stored and the scheme is not counted. Callers must
      // test rc before using the score.
      if (rc != 0) return kNoLikelihoodScore;
      found = s.blocks.emplace(block, fit).first;
    }
    L += found->second.negLnL;
    K += found->second.parameters;
  }
  // Log likelihoods add over blocks because the blocks share no characters. The penalty uses the
  // sample size of all included characters, not that of a block.
  const double score = criterionValue(s.criterion, K, L, s.sampleSize);
  ++s.schemeCount;
  if (s.showSchemes) {
    if (s.schemeCount == 1) printSchemeHeader(s);
    const int width = std::max(6, static_cast<int>(std::to_string(static_cast<uint64_t>(s.possibleSchemes)).size()));
    printHooks.print("%*u%12.*f%10d%12.*f", width, s.schemeCount, s.decimals, L, K, s.decimals, score);
    if (s.showSchemes != 2) printHooks.print("    %s", schemeText(s, scheme).c_str());
    printHooks.print("\n");
  }
  return score;
}

// Must be called straight after evaluateScheme, since it takes schemeCount as the number of the
// scheme just scored. The strict comparison keeps the earlier scheme on a tie.
void considerBest(PartitionSearch &s, const std::vector<uint64_t> &scheme, double score) {
  if (score < s.bestScore) {
    s.bestScore = score;
    s.bestScheme = scheme;
    s.bestSchemeNumber = s.schemeCount;
  }
}

// Starts with each subset in a block of its own and joins one pair per round. The best pair is
// joined even when it worsens the criterion, down to a single block, so a later round can still
// improve on the best scheme, which is remembered separately.
int greedySearch(PartitionSearch &s) {
  std::vector<uint64_t> scheme;
  for (size_t i = 0; i < s.subsets.size(); ++i) scheme.push_back(uint64_t{1} << i);
  int rc = 0;
  const double first = evaluateScheme(s, scheme, rc);
  if (rc != 0) return rc;
  considerBest(s, scheme, first);
  while (scheme.size() > 1) {
    double stepBest = DBL_MAX;
    // The defaults name a valid pair, since at least two blocks remain here. The scheme therefore
    // shrinks by one in each round and the loop ends even if no score falls below DBL_MAX.
    size_t mergeK = 0, mergeJ = 1;
    uint32_t stepNumber = 0;
    for (size_t j = 1; j < scheme.size(); ++j)
      for (size_t k = 0; k < j; ++k) {
        std::vector<uint64_t> merged = scheme;
        // k is below j, so erasing position j does not move the joined block at k. From 1 | 2 | 3
        // with k = 0 and j = 2 this gives "1 3 | 2".
        merged[k] |= merged[j];
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(j));
        const double score = evaluateScheme(s, merged, rc);
        if (rc != 0) return rc;
        if (score < stepBest) {
          stepBest = score;
          mergeK = k;
          mergeJ = j;
          // Noted now because schemeCount moves on with the remaining pairs; by the end of the
          // round it would name the last scheme tried, not the best.
          stepNumber = s.schemeCount;
        }
      }
    scheme[mergeK] |= scheme[mergeJ];
    scheme.erase(scheme.begin() + static_cast<std::ptrdiff_t>(mergeJ));
    if (stepBest < s.bestScore) {
      s.bestScore = stepBest;
      s.bestScheme = scheme;
      s.bestSchemeNumber = stepNumber;
    }
  }
  return 0;
}

// Every grouping, as restricted-growth sequences.
int allSchemesSearch(PartitionSearch &s) {
  // a[i] is the block that subset i belongs to. A value may exceed the largest value before it by
  // at most one, so that each grouping appears once, without repeats from renumbered blocks. For
  // three subsets the order is 000, 001, 010, 011, 012: five schemes, from one block to all
  // separate.
  const size_t n = s.subsets.size();
  std::vector<uint32_t> a(n, 0), highest(n, 0);
  int rc = 0;
  while (true) {
    uint32_t blocks = 0;
    for (size_t i = 0; i < n; ++i) blocks = std::max(blocks, a[i] + 1);
    std::vector<uint64_t> scheme(blocks, 0);
    // Turns the sequence into bit sets: 010 puts subsets 1 and 3 in block 0 (bits 101) and subset
    // 2 in block 1 (bits 010).
    for (size_t i = 0; i < n; ++i) scheme[a[i]] |= uint64_t{1} << i;
    const double score = evaluateScheme(s, scheme, rc);
    if (rc != 0) return rc;
    considerBest(s, scheme, score);
    // The next sequence: raise the last position that can still grow, reset those after it.
    size_t i = n;
    while (i > 1) {
      --i;
      // The limit is one above the largest value to the left. After 001 the last position is at
      // its limit of 1, so position 1 is raised and the last is reset, giving 010.
      const uint32_t limit = *std::max_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(i)) + 1;
      if (a[i] < limit) {
        ++a[i];
        for (size_t j = i + 1; j < n; ++j) a[j] = 0;
        break;
      }
      // Position 0 stays 0, so once position 1 cannot grow either, the last sequence has been
      // scored.
      if (i == 1) return 0;
    }
    // With a single subset the inner loop does not run at all; without this return the same scheme
    // would be scored forever.
    if (n <= 1) return 0;
  }
}

// Totals are added up afresh from the stored fits, so after a late model choice they reflect the
// models chosen per block and can differ from bestScore, which stems from the screening step.
void printBestScheme(PartitionSearch &s) {
  const std::vector<uint64_t> &scheme = s.bestScheme;
  printHooks.print("\nBest scheme found for %s", criterionName(s.criterion));
  if (s.method == kGreedySearch) printHooks.print(" (= #%u)", s.bestSchemeNumber);
  printHooks.print(":\n");
  int column = 8;
  for (uint64_t block : scheme) column = std::max(column, static_cast<int>(blockSubsetNumbers(s, block).size()));
  // 58 is the summed width of the five columns before the IDs (10 + 10 + 14 + 10 + 14), which sets
  // "Subset" above "IDs".
  printHooks.print("%58s%*s\n", "", column, "Subset");
  char text[200];
  std::snprintf(text, sizeof text, "%10s%10s%14s%10s%14s%*s", "BlockID", "Model", "-lnL", "#params",
                criterionName(s.criterion), column, "IDs");
  printHooks.print("%s\n", text);
  printDashedRule(static_cast<int>(std::string(text).size()), 0);
  double L = 0.0;
  int32_t K = static_cast<int32_t>(scheme.size() + s.branches) - 1;
  for (size_t b = 0; b < scheme.size(); ++b) {
    const BlockFit &fit = s.blocks.at(scheme[b]);
    const std::string name = fit.candidate >= 0 ? s.run.candidates[static_cast<size_t>(fit.candidate)].name
                                                : s.branchModelName;
    // Each block is judged with its own number of sites, while the total uses the whole sample
    // size and adds the branch and scaler parameters. The block values therefore need not add up
    // to the total.
    const double value = criterionValue(s.criterion, fit.parameters, fit.negLnL, fit.sites);
    // Numbered by the block's row, as the model selection of the block named it.
    printHooks.print("%10d%10s%14.*f%10d%14.*f%*s\n", static_cast<int>(partitionBlockRow(s, scheme[b])), name.c_str(),
                     s.decimals, fit.negLnL, fit.parameters, s.decimals, value, column,
                     blockSubsetNumbers(s, scheme[b]).c_str());
    L += fit.negLnL;
    K += fit.parameters;
  }
  // The asterisk takes one character, so the last number is printed 13 wide instead of 14 to keep
  // the column aligned.
  printHooks.print("%10s%10s%14.*f%10d*%13.*f\n", "Total", "-", s.decimals, L, K, s.decimals,
                   criterionValue(s.criterion, K, L, s.sampleSize));
  printHooks.print("\n  * includes %u branch lengths and %d rate-scaling parameters\n", s.branches,
                   static_cast<int>(scheme.size()) - 1);
}

// The ID column is the position in s.subsets plus one, the same numbering that the scheme and
// block listings use.
void printSubsetTable(PartitionSearch &s) {
  const Partition *p = getSetPartition(s.partition);
  int width = 6;
  for (uint32_t subset : s.subsets) width = std::max(width, static_cast<int>(getSubsetName(p, subset).size()) + 2);
  printHooks.print("\nPartition subsets defined by character-partition '%s':\n", s.partition->name);
  printHooks.print("\n%8s  %-*s\n", "Subset", width, "Subset");
  printHooks.print("%8s  %-*s Included characters\n", "ID", width, "name");
  printDashedRule(80, 0);
  for (size_t i = 0; i < s.subsets.size(); ++i) {
    printHooks.print("%8d  %-*s ", static_cast<int>(i + 1), width, getSubsetName(p, s.subsets[i]).c_str());
    printSubsetAsRanges(p, s.subsets[i], printHooks.print);
    printHooks.print("\n");
  }
}

} // namespace

// Works in doubles because the numbers soon outgrow integers. As an example, B_3 = 1*1 + 2*1 + 1*2
// = 5.
double bellNumber(uint32_t n) {
  if (n < 2) return 1.0;
  std::vector<double> bell(n + 1, 0.0);
  bell[0] = bell[1] = 1.0;
  for (uint32_t i = 2; i <= n; ++i) {
    // B_i = sum over j of C(i-1, j) B_j.
    double sum = 0.0, binomial = 1.0;
    for (uint32_t j = 0; j < i; ++j) {
      sum += binomial * bell[j];
      // Steps from C(i-1, j) to C(i-1, j+1) without factorials; for i = 3 the values run 1, 2, 1.
      binomial = binomial * (i - 1 - j) / (j + 1);
    }
    bell[i] = sum;
  }
  return std::round(bell[n]);
}

std::string partitionSearchStepTitle(const PartitionSearch &search, int step) {
  char text[160];
  if (step == 1)
    std::snprintf(text, sizeof text, "Choosing scheme using %s model (step 1 of %d)", search.branchModelName.c_str(),
                  search.method == kAllSchemes ? 4 : 2);
  else
    std::snprintf(text, sizeof text, "Choosing model for %s (step 2 of 2)", criterionName(search.criterion));
  return text;
}

uint32_t partitionBlockRow(PartitionSearch &search, uint64_t block) {
  // The bit set itself is the row: subsets 1 and 3 give 5. The narrowing to 32 bits relies on the
  // small number of subsets allowed for this method.
  if (search.method == kAllSchemes) return static_cast<uint32_t>(block);
  std::vector<uint64_t> &rows = search.greedyRows;
  auto found = std::find(rows.begin(), rows.end(), block);
  // A lookup of an unknown block adds it, so the order of first calls fixes the numbering. Rows
  // are not removed, which keeps a block's number the same from its fitting to the final table.
  if (found == rows.end()) found = rows.insert(rows.end(), block);
  return static_cast<uint32_t>(found - rows.begin()) + 1;
}

// Tests excludedBefore rather than the current character status, so the answer is the same
// whichever block is active, during the search or after it.
std::vector<uint32_t> blockCharacters(const PartitionSearch &search, uint64_t block) {
  std::vector<uint32_t> chars;
  const PtnList *lists = listsOf(search);
  const DataSet *ds = search.run.dataSet;
  for (size_t i = 0; i < search.subsets.size(); ++i)
    if (block & (uint64_t{1} << i))
      for (uint32_t c = getPtnListFirst(lists, search.subsets[i]); c != UINT32_MAX; c = getPtnListNext(lists, c))
        if (c < ds->charCount && !isSetMember(search.excludedBefore, c)) chars.push_back(c);
  // Characters were gathered subset by subset, and subsets may interleave along the sequence, so
  // sorting restores character order.
  std::sort(chars.begin(), chars.end());
  return chars;
}

// The pointers refer to entries of search.blocks and are valid as long as the search object and
// those entries exist. Adding other blocks to the map does not move them.
std::vector<const BlockFit *> bestSchemeFits(const PartitionSearch &search) {
  std::vector<const BlockFit *> fits;
  for (uint64_t block : search.bestScheme) fits.push_back(&search.blocks.at(block));
  return fits;
}

int runPartitionSearch(PartitionSearch &s) {
  ModelSelectionRun &run = s.run;
  const ModelCandidate branchModel = branchLengthModel();
  s.branchModelName = branchModel.name;
  // Under the clock the tree's free parameters are its node times.
  s.branches = static_cast<uint32_t>(countBranchParameters(run.tree, run.settings.clock != 0));
  s.possibleSchemes = bellNumber(static_cast<uint32_t>(s.subsets.size()));
  const size_t n = s.subsets.size();
  // With every grouping tried, each non-empty set of subsets is a block: 2^n - 1, or 15 for n = 4.
  // Greedy search meets the n single subsets, all pairs, and then the newly joined block with each
  // other one: for n = 4, 4 + 6 + 2 + 1 = 13 = 4 * 3 + 1.
  s.blockSubsets = s.method == kAllSchemes ? static_cast<uint32_t>((uint64_t{1} << n) - 1)
                                           : static_cast<uint32_t>(n * (n - 1) + 1);
  static const char *const setNames[] = {"j3", "j5", "j7", "j11", "gtr"};
  printHooks.print("\nSearching for optimal partitioning according to %s %s:\n", criterionName(s.criterion),
                   s.method == kAllSchemes ? "by evaluation of all possible schemes" : "using greedy search");
  printHooks.print("    Character partition = %s\n", s.partition->name);
  printHooks.print("    Number of possible partitioning schemes = %g\n", s.possibleSchemes);
  printHooks.print("    Number of block subsets to be evaluated = %u\n", s.blockSubsets);
  printHooks.print("    Candidate model set = %s\n", setNames[std::clamp(s.modelSet, 0, 4)]);
  printHooks.print("    Equilibrium state frequencies = %s\n", run.estimateFreqs ? "estimated" : "empirical");
  printHooks.print("    Model for setting branch lengths = %s\n", s.branchModelName.c_str());
  printHooks.print("    Model selection = ");
  if (s.late)
    printHooks.print("\"late\" (model selection based on partition chosen using %s model)\n", s.branchModelName.c_str());
  else
    printHooks.print("\"early\" (model selection performed for each trial partition)\n");

  // Declared before the first change of character status, so that all returns below, early ones
  // included, put the characters back.
  struct Restore {
    PartitionSearch &s;
    ~Restore() { restoreCharacters(s); }
  } restore{s};
  // Shifting a 64-bit word by 64 is undefined, so a full set of 64 subsets gets all bits directly.
  uint64_t all = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  // Activates all subsets together for the branch-length fit; the count is also the sample size
  // used to score schemes.
  s.sampleSize = includeBlock(s, all);
  int rc = prepareAnalysis(kLikelihoodCriterion, 0, false);
  if (rc != 0) return rc;
  printSubsetTable(s);
  if (isInterruptPending()) return 2;

  // The branch lengths under the branch-length model and all the data; then held, each block
  // fitting a rate scaler of its own.
  if (run.context == nullptr) {
    // A context is made here only if the run has none, and it stays in the run afterwards.
    run.context = createLikelihoodContext();
    if (run.context == nullptr) return 1;
    run.context->modelFromSettings = true;
  }
  if (initializeML(*run.context, candidateSettings(run, branchModel), true, false, false, false, run.tree) != 0)
    return isInterruptPending() ? 2 : 1;
  const double score = scoreTreeByLikelihood(*run.context, run.tree, kNoLikelihoodScore);
  if (isInterruptPending()) return 2;
  if (score == kNoLikelihoodScore) return 1;
  s.decimals = getLikelihoodDecimals(11, 2.0 * score, isSinglePrecision(*run.context));
  // Set after the fit above, which needs free branch lengths. From here on, block fits keep the
  // tree's lengths and estimate a scaler; setting these earlier would hold lengths that had not
  // been fitted.
  run.settings.userBrLens = 1;
  run.settings.estRateScaler = 1;

  // Lets the first scheme with an ordinary score become the best, and starts scheme numbers at 1.
  s.bestScore = DBL_MAX;
  s.schemeCount = 0;
  if (s.late) {
    s.meterTitle = partitionSearchStepTitle(s, 1);
    // One unit per distinct block, matching the single advance in fitBlockWithBranchModel; schemes
    // built from stored fits add no progress.
    restartProgress(run.meter, s.blockSubsets, s.meterTitle.c_str());
  }
  rc = s.method == kAllSchemes ? allSchemesSearch(s) : greedySearch(s);
  if (rc != 0) return rc;
  if (s.late) {
    printHooks.print("\nBest partition%s from initial subset screen:\n", s.method == kAllSchemes ? "s" : "");
    printHooks.print("  %4s = %g (scheme %u): %s\n", criterionName(s.criterion), s.bestScore, s.bestSchemeNumber,
                     schemeText(s, s.bestScheme).c_str());
    printHooks.print("\nNow choosing best models for each block conditional on these schemes...\n");
    if (s.verbose)
      printHooks.print("\nModel selection for %s:\n\nEvaluating partition: %s\n", criterionName(s.criterion),
                       schemeText(s, s.bestScheme).c_str());
    s.meterTitle = partitionSearchStepTitle(s, 2);
    // The second step evaluates the full candidate list for each chosen block, hence the product:
    // 3 blocks and 56 candidates make 168 units.
    restartProgress(run.meter, static_cast<uint32_t>(s.bestScheme.size() * run.candidates.size()),
                    s.meterTitle.c_str());
    for (uint64_t block : s.bestScheme) {
      BlockFit fit;
      rc = chooseBlockModel(s, block, fit);
      if (rc != 0) return rc;
      // Overwrites the screening fit under the same key, so the table shows the chosen model's
      // name and values. The scheme is not searched again with these models.
      s.blocks[block] = fit;
    }
  }
  printBestScheme(s);
  return 0;
}
