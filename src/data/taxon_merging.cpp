// The mergeTaxa command: compares every pair of active taxa over the included characters,
// deletes taxa identical to (or, under a threshold, similar to) a kept taxon, and lists which
// taxon absorbed which before applying the deletions to the data set.
#include "data/taxon_merging.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/data_commands.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

enum : int32_t { kChooseMostComplete = 0, kChooseFirst = 1, kChooseRandom = 2 };
// A negative value cannot be a taxon number, which is why chain links are signed while taxon
// indices are unsigned.
constexpr int32_t kChainEnd = -1;

// The state set of each cell code for the comparisons, 0 for a code that counts as missing.
void makeComparedStates(const DataSet *ds, uint64_t states[256]) {
  for (int code = 0; code < 256; code++) {
    auto c = static_cast<CellCode>(code);
    // The missing test comes first, so a gap that counts as missing becomes 0 and is skipped.
    // Otherwise a gap is a state of its own: two gaps agree, and a gap disagrees with any cell
    // whose set lacks the gap bit.
    states[code] = isCellCodeMissing(ds, c) ? 0 : c == kGapCode ? kGapStateBit : getCodeStateMask(ds, c);
  }
}

// Indices here are active-taxon numbers, not input-order numbers. Both merging passes share one
// state: deleted and remaining carry over from the first pass to the second, while the chains
// start afresh.
struct MergeState {
  DataSet *ds;
  uint32_t n;
  int32_t choose;
  std::vector<int32_t> next;       // the taxon after each one in its chain
  // Stays empty unless choose is kChooseMostComplete, so it must not be indexed in the other
  // modes.
  std::vector<uint32_t> missing;   // missing cells, for mostComplete
  std::vector<uint32_t> order;     // visiting order
  std::vector<uint8_t> deleted;
  RandomGenerator rng{};
  uint32_t remaining;

  // Merges a pair; the first member is kept unless mostComplete finds it less complete.
  void merge(uint32_t a, uint32_t b) {
    // Both members must still be undeleted when they get here; merging a deleted taxon would count
    // it twice in remaining and could tie the chains into a loop.
    uint32_t lost = b;
    if (choose == kChooseMostComplete) {
      if (missing[a] > missing[b]) lost = a;
      else if (missing[a] == missing[b] && randomCoin(&rng)) lost = a;
    }
    uint32_t kept = lost == a ? b : a;
    deleted[lost] = 1;
    remaining--;
    // The lost taxon goes at the tail together with its own chain. If a had absorbed b and is then
    // lost to c, the chain of c becomes c, a, b, so b is still listed under a taxon that was kept.
    uint32_t last = kept;
    while (next[last] != kChainEnd) last = static_cast<uint32_t>(next[last]);
    next[last] = static_cast<int32_t>(lost);
  }
};

void printMergeList(MergeState &s) {
  DataSet *ds = s.ds;
  // The label column is at least as wide as the heading "Deleted" (7) and at most 32.
  int c = std::max(7, getLongestTaxonLabel(ds, 32));
  int w = c + 4;
  printHooks.print("\n%8s %-*s  %8s %-*s\n", "", w, "Kept", "", w, "Deleted");
  // The rule spans both columns without the last one's 4 padding blanks: (8 + 1 + c + 4) + (2 + 8
  // + 1 + c) = 2c + 24, or 44 dashes for c = 10.
  printHooks.print("%s\n", std::string(static_cast<size_t>(2 * c + 24), '-').c_str());
  for (uint32_t t = 0; t < s.n; t++) {
    if (s.deleted[t] || s.next[t] == kChainEnd) continue;
    std::vector<uint32_t> chain;
    for (int32_t k = s.next[t]; k != kChainEnd; k = s.next[static_cast<uint32_t>(k)])
      chain.push_back(static_cast<uint32_t>(k));
    // Sorts the copy into data-matrix order and leaves s.next alone; with kChooseFirst the taxa
    // are listed in chain order.
    if (s.choose != kChooseFirst) std::sort(chain.begin(), chain.end());
    printHooks.print("%8d %-*s", static_cast<int>(getTaxonNumber(ds, t)), w, getTaxonName(ds, t));
    for (size_t k = 0; k < chain.size(); k++) {
      // Skips the "Kept" column, 8 + 1 + (c + 4) characters, so further deleted taxa line up under
      // the first one.
      if (k > 0) printHooks.print("%*s", c + 13, "");
      printHooks.print("  %8d %-*s\n", static_cast<int>(getTaxonNumber(ds, chain[k])), w,
                       getTaxonName(ds, chain[k]));
    }
  }
}

// The triangle stores a pair once, larger number first, so the arguments may come in either order
// but must differ: index(2, 2) gives 3, which is the slot of pair (3, 0).
double similarityOf(const TaxonAgreement &agreement, uint32_t a, uint32_t b) {
  return a > b ? agreement.similarity[TaxonAgreement::index(a, b)]
               : agreement.similarity[TaxonAgreement::index(b, a)];
}

bool disagrees(const TaxonAgreement &agreement, uint32_t a, uint32_t b) {
  return a > b ? agreement.disagree[TaxonAgreement::index(a, b)] : agreement.disagree[TaxonAgreement::index(b, a)];
}

// Deletes the taxa that agree with an earlier taxon everywhere; the number deleted.
uint32_t mergeIdenticalTaxa(MergeState &s, const TaxonAgreement &agreement) {
  uint32_t before = s.remaining;
  for (uint32_t i = 0; i < s.n; i++) {
    if (s.deleted[i]) continue;
    // The test of deleted[i] is repeated because a merge can drop i itself, after which i may
    // absorb nothing more. Agreement is not transitive when data are missing: "0?" agrees with
    // "01" and "00", which disagree. Keeping the first deletes two taxa; keeping the most complete
    // loses "0?" to "01", and "00" survives.
    for (uint32_t j = i + 1; j < s.n && !s.deleted[i]; j++)
      if (!s.deleted[j] && !disagrees(agreement, j, i)) s.merge(i, j);
  }
  return before - s.remaining;
}

// Deletes one member of the most similar pair at a time while it reaches the threshold and
// more than minKeep taxa remain; the number deleted.
uint32_t mergeSimilarTaxa(MergeState &s, const TaxonAgreement &agreement, double threshold, uint32_t minKeep) {
  // Forgets the merges already listed, so that the second list shows just the taxa deleted in this
  // pass.
  std::fill(s.next.begin(), s.next.end(), kChainEnd);
  uint32_t merged = 0;
  while (s.remaining > minKeep) {
    bool found = false;
    uint32_t bestA = 0, bestB = 0;
    double best = 0;
    for (uint32_t p = 0; p < s.n; p++) {
      uint32_t a = s.order[p];
      if (s.deleted[a]) continue;
      for (uint32_t q = p + 1; q < s.n; q++) {
        uint32_t b = s.order[q];
        if (s.deleted[b]) continue;
        double similarity = similarityOf(agreement, a, b);
        // The strict comparison lets the first of equally similar pairs in visiting order win. As
        // a precedes b in that order and merge() keeps a under kChooseRandom, the shuffle is what
        // makes that choice random.
        if (!found || similarity > best) {
          found = true;
          best = similarity;
          bestA = a;
          bestB = b;
        }
      }
    }
    // Nothing is found when fewer than two taxa are left. A similarity equal to the threshold
    // still merges.
    if (!found || best < threshold) break;
    s.merge(bestA, bestB);
    merged++;
  }
  return merged;
}

} // namespace

int compareActiveTaxa(const DataSet *ds, bool withSimilarity, TaxonAgreement *out) {
  uint32_t n = ds->activeTaxonCount;
  // Widening n before multiplying matters: 100000 taxa make 4999950000 pairs, more than 32 bits
  // hold.
  size_t pairs = size_t{n} * (n > 0 ? n - 1 : 0) / 2;
  std::vector<uint32_t> chars;
  std::vector<double> weights;
  std::vector<uint8_t> codes;  // the compared cells, one row per active taxon
  try {
    out->disagree.assign(pairs, 0);
    // Pairs with no character scored in both keep this 1.0. Without similarities the vector is
    // empty and similarityOf() must not be called.
    out->similarity.assign(withSimilarity ? pairs : 0, 1.0);
    for (uint32_t c = 0; c < ds->charCount; c++) {
      if (ds->charStatus[c] & kCharExcluded) continue;
      double weight = c < ds->weights.size() ? ds->weights[c].weight : 1.0;
      // A character of weight 0 is left out altogether, so a conflict in it does not make two taxa
      // differ.
      if (weight == 0) continue;
      chars.push_back(c);
      weights.push_back(weight);
    }
    codes.resize(size_t{n} * chars.size());
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  size_t m = chars.size();
  for (uint32_t t = 0; t < n; t++)
    for (size_t k = 0; k < m; k++) codes[t * m + k] = getCellCode(ds, t, chars[k]);
  uint64_t states[256];
  makeComparedStates(ds, states);
  for (uint32_t i = 1; i < n; i++) {
    // An interrupt leaves *out partly filled, so the caller must discard it.
    if (isInterruptPending()) return 2;
    const uint8_t *rowI = codes.data() + i * m;
    for (uint32_t j = 0; j < i; j++) {
      const uint8_t *rowJ = codes.data() + j * m;
      double compared = 0, agreeing = 0;
      bool disagree = false;
      for (size_t k = 0; k < m; k++) {
        uint64_t a = states[rowI[k]], b = states[rowJ[k]];
        if (a == 0 || b == 0) continue;
        compared += weights[k];
        // One shared state is enough to agree: {0,1} against {1,2} does, {0} against {1,2} does
        // not.
        if (a & b) {
          agreeing += weights[k];
        } else {
          disagree = true;
          // One conflict settles the pair when no similarity is wanted; otherwise the remaining
          // weights are still needed.
          if (!withSimilarity) break;
        }
      }
      out->disagree[TaxonAgreement::index(i, j)] = disagree;
      // With weights 1, 1 and 2 and a conflict in the second character, the similarity is 3 / 4 =
      // 0.75.
      if (withSimilarity && compared > 0) out->similarity[TaxonAgreement::index(i, j)] = agreeing / compared;
    }
  }
  return 0;
}

int mergeTaxaCommand() {
  if (parseCommandOptions(kMergeTaxaOptions, nullptr, nullptr) < 1) return 1;
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr || ds->taxa == nullptr) return 0;
  double threshold = dataOptions.simThreshold;
  bool similar = threshold < 1;
  // A negative limit becomes 0 before the conversion, which would otherwise turn it into a huge
  // unsigned number.
  uint32_t minKeep = static_cast<uint32_t>(std::max(dataOptions.minKeep, 0));

  // The set before the command, kept both to count the changes and to undo them; each return below
  // has to free it.
  Set *saved = copyDeletedTaxa(ds);
  if (saved == nullptr) return 1;
  MergeState s{};
  s.ds = ds;
  s.choose = dataOptions.mergeChoose;
  uint64_t seedA = 0, seedB = 0;
  seedFromParts(dataOptions.mergeSeed[0], dataOptions.mergeSeed[1], dataOptions.mergeSeed[2],
                dataOptions.mergeSeed[3], &seedA, &seedB);
  int rc = prepareAnalysis(kDistanceCriterion, 0, false);
  if (rc != 0) {
    freeSet(saved);
    return rc;
  }
  TaxonAgreement agreement;
  try {
    s.n = ds->activeTaxonCount;
    s.next.assign(s.n, kChainEnd);
    s.deleted.assign(s.n, 0);
    s.order.resize(s.n);
    if (s.choose == kChooseMostComplete) s.missing.assign(s.n, 0);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    freeSet(saved);
    return 1;
  }
  s.remaining = s.n;
  for (uint32_t t = 0; t < s.n; t++) s.order[t] = t;
  // The generator is needed for kChooseMostComplete too, where merge() tosses a coin between
  // equally complete taxa.
  if (s.choose != kChooseFirst) {
    seedRandomGenerator(&s.rng, seedA, seedB);
    shuffleArray(&s.rng, s.order.data(), s.n);
  }
  if (s.choose == kChooseMostComplete)
    for (uint32_t t = 0; t < s.n; t++)
      for (uint32_t c = 0; c < ds->charCount; c++)
        if (!(ds->charStatus[c] & kCharExcluded) && isCellMissing(ds, t, c)) s.missing[t]++;
  rc = compareActiveTaxa(ds, similar, &agreement);
  if (rc != 0) {
    freeSet(saved);
    return rc;
  }

  printHooks.print("\nDeleting redundant%s taxa:\n", similar ? " and similar" : "");
  int indent = getIndent();
  if (similar) {
    changeIndent(4);
    printHooks.print("Similarity threshold = %g\n", threshold);
  }
  printHooks.print("When merging pairs of taxa, ");
  if (s.choose == kChooseMostComplete)
    printHooks.print("\"most complete\" taxon (least missing data) is retained\n");
  else if (s.choose == kChooseFirst)
    printHooks.print("first member of the pair (in data-matrix order) is retained\n");
  else
    printHooks.print("one member is chosen randomly for retention\n");
  if (s.choose != kChooseFirst) printHooks.print("Starting seed for choosing taxa randomly = %s\n", seedText(seedA, seedB).c_str());
  setIndent(indent);

  uint32_t identical = mergeIdenticalTaxa(s, agreement);
  if (identical > 0) {
    printHooks.print("\n%d redundant taxa deleted\n", static_cast<int>(identical));
    printMergeList(s);
  } else {
    printHooks.print("\nNo redundant taxa were found.\n");
  }
  uint32_t merged = identical;
  // The limit does not hold back the identical pass. With 10 taxa, 4 of them deleted as identical,
  // and minKeep 8, this pass is skipped and 6 taxa stay.
  if (similar && s.remaining > minKeep) {
    uint32_t count = mergeSimilarTaxa(s, agreement, threshold, minKeep);
    if (count > 0) {
      printHooks.print("\n%d similar taxa deleted:\n", static_cast<int>(count));
      printMergeList(s);
    } else {
      printHooks.print("\nNo additional taxon pairs meeting the similarity threshold of %g were found\n", threshold);
    }
    if (s.remaining == minKeep) printHooks.print("\nLimit of %d retained taxa reached\n", static_cast<int>(minKeep));
    merged += count;
  }

  rc = 0;
  if (merged > 0) {
    Set *current = ds->taxa->deletedTaxa;
    for (uint32_t t = 0; t < s.n; t++)
      if (s.deleted[t]) addSetMember(current, ds->taxa->activeToTaxon[t]);
    // The set has only grown, so with pruning requested the trees in memory are pruned without a
    // question, or the change is refused with an error.
    rc = applyTaxonStatusChange(saved, current, ds, true, false, false, true, false);
    if (rc != 0) {
      // The set was edited in place, so a refusal has to put the old members back and make the
      // maps fit them again.
      copySet(saved, current);
      rebuildTaxonMaps(ds);
    }
  }
  freeSet(saved);
  return rc;
}
