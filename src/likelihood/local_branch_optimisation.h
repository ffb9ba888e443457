// Screening a search's candidate trees by their branches about the change: the branch lengths of
// the tree the candidates come from are kept by split; a candidate starts each branch it shares
// with that tree at its length and optimises only the branches about the rearrangement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct LikelihoodContext;
struct PatternData;
struct Tree;

// Keeps the lengths of a tree just optimised in full (unrooted, hung from a tip) by the split of
// each branch, and its score, as the tree later candidates come from. With downVectorsHold (the
// down vectors in the tree's slots hold for its lengths), those of its subtrees that the
// candidates from it will have with the same lengths are kept for them (see
// optimiseBranchesAboutChange) instead of being made again by the first of them.
void rememberCandidateSource(const LikelihoodContext &context, Tree *tree, double score,
                             bool downVectorsHold = false);
// Forgets the kept lengths (a search starts, or the analysis changed).
void forgetCandidateSource();
// Gives the down vectors kept for the candidates back to the pool, the kept lengths staying:
// the candidates after make their own.
void forgetKeptDownVectors();
// Holds the kept lengths (and what was noted with them) aside while it lives, and puts them
// back when it ends: a tree scored meanwhile for another purpose (a search making the identity
// of a tree it keeps) does not become the tree the candidates still to come start from.
class CandidateSourceHold {
 public:
  CandidateSourceHold();
  ~CandidateSourceHold();
  CandidateSourceHold(const CandidateSourceHold &) = delete;
  CandidateSourceHold &operator=(const CandidateSourceHold &) = delete;

 private:
  std::shared_ptr<void> held_;
};
// While it lives, trees are scored as any tree is, from their start lengths: the kept lengths
// are neither used nor replaced, and the candidates given up are neither looked up nor noted
// (a search's second look at a candidate its screening put near the bound). Full runs from the
// start lengths are still kept for a tree met again (findRepeatedFullScore).
class FreshCandidateScoring {
 public:
  FreshCandidateScoring();
  ~FreshCandidateScoring();
  FreshCandidateScoring(const FreshCandidateScoring &) = delete;
  FreshCandidateScoring &operator=(const FreshCandidateScoring &) = delete;
};
// What the last candidate started from the kept lengths took from them (see
// optimiseBranchesAboutChange): whether one did since the last call, and the longest kept
// length. Cleared by the call.
struct CarriedStart {
  bool carried = false;
  double longest = 0.0;
};
CarriedStart takeCarriedStart();
// Whether the kept lengths are those of a tree of the same splits as this one.
bool isCandidateSource(const LikelihoodContext &context, Tree *tree);
// Sets every branch of such a tree to its kept length; false (nothing changed) when the tree
// is not the kept one.
bool applyCandidateSourceLengths(const LikelihoodContext &context, Tree *tree);
// A search's candidate that is the kept tree itself (swapping meets a tree of equal score by
// more than one move): it was just optimised in full, so it takes that tree's lengths and score
// instead of an optimisation of its own from start lengths, and the search sees it as the tree
// it already holds. False (nothing changed) while candidates are scored afresh, when nothing is
// kept, or when the tree is not the kept one.
bool takeCandidateSourceScore(const LikelihoodContext &context, Tree *tree, double *score);

// A rearrangement reached again (as swapping reaches many trees more than once) while the same
// tree is the one candidates come from: true with the score it was given up on before, when
// that lies beyond bound. findGivenUpCandidate keeps the tree's splits for noteGivenUpCandidate,
// which records a candidate just given up (the last one looked up).
bool findGivenUpCandidate(const LikelihoodContext &context, Tree *tree, double bound, double *score);
void noteGivenUpCandidate(const LikelihoodContext &context, double score);

// A candidate scored in full from its start lengths (the tree the candidates come from itself,
// reached again: swapping meets each tree of equal score by more than one move). The run is a
// function of the tree's splits, its start lengths and the bound, so a tree scored before with
// the same three takes its start score, result, passes and lengths from then (to the bit)
// instead of running again. findRepeatedFullScore looks one up (the tree is not changed);
// noteRepeatedFullScore records a tree just optimised (its lengths as they are), with its start
// lengths in optimisation order. Only while lengths are kept for the analysis (a search's
// candidates), or with no bound under CanonicalScoring (see tree_likelihood.h), whose runs are
// kept apart from the kept lengths; forgetCandidateSource clears both.
struct RepeatedFullScore {
  double startScore = 0.0;  // -lnL at the start lengths, where it was computed
  double score = 0.0;
  int passes = 0;
  bool rejectedA = false, rejectedB = false;
  std::vector<double> lengths;  // in optimisation order
};
bool findRepeatedFullScore(const LikelihoodContext &context, Tree *tree, double bound,
                           const std::vector<double> &startLengths, RepeatedFullScore *found);
void noteRepeatedFullScore(const LikelihoodContext &context, Tree *tree, double bound,
                           const std::vector<double> &startLengths, RepeatedFullScore result);
// Start lengths of a tree scored with no bound under CanonicalScoring (see tree_likelihood.h),
// kept with those runs: made from the parsimony reconstruction, they depend on the tree as the
// reconstruction walks it (its nodes in preorder, each node's children in the tree's own order)
// and on the data and model alone, so a tree walked the same way takes them from before instead
// of the reconstruction (one collapsed tree is met from many of its resolutions). takeRepeated
// sets them (in optimisation order) and says whether it did; noteRepeated keeps the tree's lengths
// as they are.
bool takeRepeatedStartLengths(const LikelihoodContext &context, Tree *tree);
void noteRepeatedStartLengths(const LikelihoodContext &context, Tree *tree);

// The branch lengths of the tree in optimisation order, read and set.
std::vector<double> lengthsInOptimisationOrder(Tree *tree);
void setLengthsInOptimisationOrder(Tree *tree, const std::vector<double> &lengths);

// The outcome of starting a candidate from the kept lengths.
struct LocalBranchScreening {
  bool applied = false;   // lengths set and the branches about the change optimised
  double score = 0.0;     // -lnL after that local optimisation (0 when interrupted)
  int changedBranches = 0;  // branches whose split the kept tree lacks
  int optimisedBranches = 0;
  int borrowedVectors = 0;  // down vectors borrowed from the kept tree's clades
};
// Sets every branch whose split the kept tree has to its length there and the others to the
// arbitrary start length, then optimises the new branches and those that meet them, in a few
// rounds, with all other lengths held; the rounds end early once the score cannot come below
// giveUpAbove even if every round left gained as much as the last. Not applied (nothing changed) when no lengths are kept
// for the analysis, or the tree has exactly the kept splits. The tree must be ordered for
// likelihood; its vectors are released on return, or with keepVectors the down vectors that hold
// for the lengths it leaves are kept (a whole-tree pass from there recomputes only the others).
// Under fixed parameters the vectors of the sides the rearrangement left as they were are those
// kept for the insertion scores (lendKeptVectors), not computed again, and the down vectors of
// subtrees the kept tree has (the same clades all the way down, so the same lengths) are those
// an earlier candidate from the same kept tree made.
LocalBranchScreening optimiseBranchesAboutChange(const LikelihoodContext &context, Tree *tree,
                                                 PatternData *patternData, double giveUpAbove,
                                                 bool keepVectors = false);

// Whether optimiseBranchesAboutChange would set this tree's lengths (it is not the kept tree
// itself, and lengths are kept for its taxa and analysis): its start lengths are then unused.
bool startsFromCandidateSource(const LikelihoodContext &context, Tree *tree, const PatternData *patternData);

// How far above the bound a candidate's locally optimised score may lie and still be optimised
// in full: the other branches, held at the lengths of the tree the candidate came from, gain a
// little when they are optimised too.
double localScreeningMargin(double bound);
