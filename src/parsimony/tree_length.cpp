// Whole-tree lengths of the packed data: the undirected and stepmatrix classes through the
// scorer chain, the directed ones beside it, plus the steps that must occur within
// polymorphic taxa.
#include "parsimony/tree_length.h"

#include <algorithm>
#include <cmath>

#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/scorer_chain.h"

namespace {
// Adds up one tree's length in a FitchLength over several stages: the scorer chain's bottom-up
// walk, the root's join to an included ancestor, the directed characters, then the stepmatrix
// ones, with the fixed offset added last. The walk leaves the internal nodes' sets in pd->scratch,
// so scorings of the same data share that buffer and must not overlap. Per-character lengths take
// a first scoring, then a second walk that counts the changes in each node's masks. Threshold and
// implied-weights scores are summed from those lengths and need the minima in rangeMinimum
// beforehand.
struct OtherKernels {
  const DirectedKernels &directed;
  const SankoffKernels &sankoff;
};

// The directed and Sankoff kernels of the instruction set of the given Fitch kernels.
OtherKernels directedKernelsLike(const FitchKernels &kernels) {
  // The instruction set is recognised by the address of its kernel table, so a copied table
  // matches nothing and gets the selected defaults below.
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++)
    if (&getFitchKernels(static_cast<FitchIsa>(i)) == &kernels)
      return {getDirectedKernels(static_cast<FitchIsa>(i)), getSankoffKernels(static_cast<FitchIsa>(i))};
  return {selectDirectedKernels(), selectSankoffKernels()};
}

// The ancestor the root of a rooted tree joins in the undirected classes, or null.
const uint8_t *rootAncestor(const ParsimonyData *pd, const FitchTree &tree) {
  // A tree without internal nodes has no root set to join, and the callers' internalCount - 1
  // would wrap around.
  return tree.rooted && tree.internalCount && pd->undirectedAncestor ? pd->ancestor.data() : nullptr;
}

} // namespace

// Sums beyond the 16-bit costs' range, or a tree the costs make impossible.
double reportTreeLengthOverflow() {
  printHooks.error(516, "Tree length overflow (character weights and/or stepmatrix costs too large, or impossible "
                        "transformations required).\tIf the problem is *not* due to impossible transformations, "
                        "consider using smaller integer values, or use decimal fractions to force slower "
                        "floating-point calculations.");
  return 1e37;
}

// A failure and an exceeded bound both return 1e37, so a caller that passes a finite bound cannot
// tell them apart by the value.
double computeFitchTreeLengthWith(DataSet *ds, const FitchTree &tree, double bound, const FitchKernels &kernels) {
  ParsimonyData *pd = getParsimonyData(ds);
  // Node numbers below tipCount address pd->tips directly, so the tree must cover exactly the
  // packed taxa.
  if (!pd || getDataChangedLevel() != 0 || tree.tipCount != pd->taxonCount) return 1e37;
  const FitchLayout &L = pd->layout;
  // Room for at least one record is asked for even without internal nodes; the buffer is replaced
  // only when too small.
  const size_t need = L.nodeBytes() * (tree.internalCount ? tree.internalCount : 1);
  if (pd->scratch.size < need && !pd->scratch.allocate(need)) {
    printHooks.error(0, "Memory allocation failed while scoring a tree.");
    return 1e37;
  }
  FitchLength length;
  // The kernels count without the fixed offset, so it comes off the bound first: bound 120 with
  // offset 5 lets them count up to 115. A bound of 1e37 means none and passes unchanged.
  FitchBound b = makeFitchBound(L, bound < 1e37 ? bound - pd->lengthOffset : bound);
  const OtherKernels other = directedKernelsLike(kernels);
  const StepmatrixBlock &sm = pd->stepmatrix;
  ScorerChain chain;
  buildScorerChain(chain, L, kernels, sm.present ? &sm.shortSymmetric.set : nullptr,
                   sm.present ? &sm.floatSymmetric.set : nullptr, other.sankoff);
  if (chainTreeLength(chain, L, tree, pd->tips.data(), pd->scratch.data(), length, b)) return 1e37;
  if (const uint8_t *ancestor = rootAncestor(pd, tree);
      ancestor && addConnectionLength(chain, L, pd->scratch.data() + size_t(tree.internalCount - 1) * L.nodeBytes(),
                                      ancestor, length, b))
    return 1e37;
  // The directed classes on the tree rooted at its last node, below the ancestor.
  addDirectedTreeLength(ds, tree, other.directed, length, nullptr);
  // The negated comparison also catches a NaN sum, which a plain test for 1e37 or more would let
  // through.
  if (addStepmatrixTreeLength(pd, chain, other.sankoff, tree, length, nullptr) || !(length.real < 1e37))
    return reportTreeLengthOverflow();
  // Float stepmatrix costs add to the real part, which a bound of integer weights does not
  // see: the whole length is held against the bound too.
  const double value = pd->lengthOffset + fitchLengthValue(L, length);
  // The slack of at least 1e-9 keeps rounding in the real part from rejecting a tree whose length
  // equals the bound.
  if (fitchBoundExceeded(length, b) || (bound < 1e37 && value - bound > std::max(pd->tolerance, 1e-9))) return 1e37;
  return value;
}

double computeFitchTreeLength(DataSet *ds, const FitchTree &tree, double bound) {
  return computeFitchTreeLengthWith(ds, tree, bound, selectFitchKernels());
}

namespace {
// Adds each representative's changes in one change mask to its step count.
struct ChangeTally {
  const ParsimonyData *pd;
  std::vector<uint32_t> *steps;
};

bool bitOf(const uint8_t *v, size_t bit) { return v[bit / 8] >> (bit % 8) & 1; }

// Matches the kernels' callback form, with context carrying the ChangeTally. It adds to the counts
// and never resets them, so one tally can gather a whole tree.
void tallyChanges(const uint8_t *changes, void *context) {
  auto *tally = static_cast<ChangeTally *>(context);
  const ParsimonyData *pd = tally->pd;
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    // Duplicates are passed over because their lengths are later read from the representative's
    // count.
    if (pc.representative != c || pc.width == 0) continue;
    if (pc.cls == kClassBinary) {
      // A binary character of width w fills w adjacent columns, each with its own change bit:
      // width 3 with changes in columns 0 and 2 adds 2 steps. A multistate character has one
      // change bit whatever its width.
      for (uint32_t k = 0; k < pc.width; k++) (*tally->steps)[c] += bitOf(changes, fitchBinaryBit(pc.bitOffset + k, 0));
    } else if (pc.cls == kClassMultistate) {
      (*tally->steps)[c] += bitOf(changes, fitchMultistateBit(pd->layout, fitchWidthGroup(pc.width), pc.bitOffset));
    }
  }
}
} // namespace

double computeCharacterLengths(DataSet *ds, const FitchTree &tree, std::vector<float> &lengths) {
  ParsimonyData *pd = getParsimonyData(ds);
  lengths.assign(ds ? ds->charCount : 0, 0.0f);
  // This call also vets the input: missing data or a mismatched tree ends here with 1e37, and
  // pd->scratch is left large enough for the walk below.
  double total = computeFitchTreeLength(ds, tree, 1e37);
  if (!(total < 1e37)) return total;
  // A second walk that keeps every node's change masks for the characters' fields.
  const FitchLayout &L = pd->layout;
  const ScorerChain &chain = pd->chain;
  const size_t nb = L.nodeBytes();
  FitchBuffer changes;
  if (!changes.allocate(nb)) return 1e37;
  std::vector<uint32_t> steps(pd->charCount, 0);
  ChangeTally tally{pd, &steps};
  // Taxa come first in the numbering, then internal nodes in list order: with 5 tips, node 7 is
  // scratch record 2.
  auto vec = [&](uint32_t n) -> const uint8_t * {
    return n < tree.tipCount ? pd->tips.data() + size_t(n) * nb : pd->scratch.data() + size_t(n - tree.tipCount) * nb;
  };
  std::vector<const uint8_t *> kids;
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    // Without childStart the tree is binary and node i owns entries 2i and 2i + 1, so node 3 reads
    // entries 6 and 7.
    uint32_t first = tree.childStart ? tree.childStart[i] : 2 * i, last = tree.childStart ? tree.childStart[i + 1] : 2 * i + 2;
    FitchLength unused;
    uint8_t *dest = pd->scratch.data() + size_t(i) * nb;
    if (last - first == 2) {
      downpassAllClasses(chain, L, vec(tree.children[first]), vec(tree.children[first + 1]), dest, &unused,
                         changes.data());
      tallyChanges(changes.data(), &tally);
    } else {
      kids.clear();
      for (uint32_t c = first; c < last; c++) kids.push_back(vec(tree.children[c]));
      multifurcationAllClasses(chain, L, kids.data(), static_cast<uint32_t>(kids.size()), dest, unused, tallyChanges,
                               &tally);
    }
  }
  // Collects weighted sums that the first scoring has already put in total; only the step counts
  // matter from here on.
  FitchLength unused;
  if (const uint8_t *ancestor = rootAncestor(pd, tree)) {
    addConnectionLength(chain, L, pd->scratch.data() + size_t(tree.internalCount - 1) * nb, ancestor, unused,
                        makeFitchBound(L, 1e37), changes.data());
    tallyChanges(changes.data(), &tally);
  }
  addDirectedTreeLength(ds, tree, selectDirectedKernels(), unused, &steps);
  std::vector<double> sankoffSteps(pd->charCount, 0.0);
  addStepmatrixTreeLength(pd, chain, selectSankoffKernels(), tree, unused, &sankoffSteps);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    uint32_t r = pd->chars[c].representative;
    // Counting is judged on c itself, not on r, so an uncounted duplicate keeps length 0 even when
    // its representative is scored.
    if (r == kNotPacked || !isCountedCharacter(ds, pd, c)) continue;
    lengths[c] = characterLengthOfSteps(ds, pd, r, steps[r], sankoffSteps[r]);
  }
  return total;
}

float characterLengthOfSteps(const DataSet *ds, const ParsimonyData *pd, uint32_t r, uint32_t steps, double costs) {
  // Three steps of a binary character at step cost 2.5, with 1 step within polymorphic taxa, give
  // 3 x 2.5 + 1 = 8.5.
  const double stepCost = pd->chars[r].cls == kClassBinary ? getTwoStateStepCost(ds, r) : 1.0;
  return characterLengthOf(steps, stepCost, costs, pd->lengthWithinPolymorphicTaxa[r]);
}

double criterionCharacterWeight(const DataSet *ds, const ParsimonyData *pd, uint32_t c, bool threshold) {
  if (!isCountedCharacter(ds, pd, c)) return 0;
  const uint32_t status = ds->charStatus[c];
  // Under implied weights a column constant among the taxa counts only where the root joins
  // an ancestor that lacks its state (the minima were made for such trees).
  if (!threshold &&
      (((status & kCharConstant) && !pd->minMaxRooted) || ((status & kCharUninformative) && !parsimonyOptions.gUninf)))
    return 0;
  return ds->weights[c].weight;
}

// Fractions of the length are dropped. With minimum 2, a threshold of 3 turns length 7 into min(5,
// 7) = 5. Under implied weights with K = 3, length 4 has 2 extra steps and gives -4/6, or -66 with
// gPeeWee. The fit is negated so that lower is better, as for lengths.
double criterionUnitTerm(int64_t minimum, float length, bool threshold) {
  const int64_t m = minimum, s = static_cast<int64_t>(length);
  if (threshold) return static_cast<double>(std::min(m + parsimonyOptions.threshold, s));
  const double k1 = static_cast<double>(parsimonyOptions.gK) + 1, extra = static_cast<double>(s - m);
  // A length at or below the minimum takes the full fit. Without the s > m test it could give a
  // fit above 1, or divide by zero when K is 0 and the length is one short.
  if (parsimonyOptions.gPeeWee) return -(s > m ? std::floor(100 * k1 / (k1 + extra)) : 100);
  return -(s > m ? k1 / (k1 + extra) : 1.0);
}

double criterionCharacterTerm(const DataSet *ds, const ParsimonyData *pd, uint32_t c, float length, bool threshold) {
  const double weight = criterionCharacterWeight(ds, pd, c, threshold);
  if (weight == 0) return 0;
  return criterionUnitTerm(static_cast<int64_t>(pd->rangeMinimum[c]), length, threshold) * weight;
}

// Whole-percent terms become tenfold fits: a term of -66 counts as -6.6.
double criterionScoreScale(bool threshold) { return !threshold && parsimonyOptions.gPeeWee ? 0.1 : 1.0; }

namespace {
double sumCriterionTerms(const DataSet *ds, const std::vector<float> &lengths, bool threshold) {
  const ParsimonyData *pd = getParsimonyData(ds);
  // The minima must have been made for the present characters; otherwise the sizes differ and no
  // score is given.
  if (!pd || pd->rangeMinimum.size() != pd->charCount || lengths.size() != pd->charCount) return 1e37;
  double score = 0;
  for (uint32_t c = 0; c < pd->charCount; c++) score += criterionCharacterTerm(ds, pd, c, lengths[c], threshold);
  // Scaling the finished sum instead of each term avoids a rounding error per character, as 0.1
  // has no exact binary form.
  return threshold || !parsimonyOptions.gPeeWee ? score : score * criterionScoreScale(threshold);
}
} // namespace

double computeThresholdScore(const DataSet *ds, const std::vector<float> &lengths) {
  return sumCriterionTerms(ds, lengths, true);
}

double computeImpliedWeightsScore(const DataSet *ds, const std::vector<float> &lengths) {
  return sumCriterionTerms(ds, lengths, false);
}

double computeParsimonyScore(DataSet *ds, const FitchTree &tree) {
  if (!parsimonyOptions.threshold && !parsimonyOptions.goloboff) return computeFitchTreeLength(ds, tree, 1e37);
  std::vector<float> lengths;
  // The minima are made for this tree's rooting before any term is summed, since the terms read
  // rangeMinimum and the weights read minMaxRooted. A tree that cannot be scored skips that work.
  if (!(computeCharacterLengths(ds, tree, lengths) < 1e37) || computeMinMaxLengthsOver(ds, nullptr, tree.rooted))
    return 1e37;
  return parsimonyOptions.threshold ? computeThresholdScore(ds, lengths) : computeImpliedWeightsScore(ds, lengths);
}
