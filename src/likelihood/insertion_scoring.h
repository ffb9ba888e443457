// Where a tip would join a tree under likelihood, for fast stepwise addition: the partial
// tree's branch lengths optimised, the vectors of every branch made once, then each branch's
// approximate score with the tip inserted there and only the three branches about it optimised.
#pragma once

#include <cstddef>

struct LikelihoodContext;
struct Tree;
struct TreeNode;

// -lnL of a partial tree (the taxa placed so far) from start lengths with its branch lengths
// optimised; the tree keeps the lengths. Free model parameters are estimated on it as well
// (their start values can be far from the data's, and the insertions are scored with them).
// 1e37 when it cannot be scored or the user stopped. A tree that is the partial tree scored
// before with one taxon more (built in the same engine tree, as stepwise addition builds them)
// starts the branches it kept from their optimised lengths there; under free parameters, once
// that tree had 16 taxa, their estimation starts from its estimates as well. With
// downVectorsKept given, a scored tree may keep the down vectors that hold for its lengths
// (true then) for updateInsertionVectors; otherwise every vector is released.
double scorePartialLikelihood(LikelihoodContext &context, Tree *tree, bool *downVectorsKept = nullptr);

// Forgets the last partial tree's lengths: a new addition sequence starts from start lengths
// (the record names the tree and data by address, which later ones may reuse); the down vectors
// held for it go back to the pool.
void forgetPartialTreeLengths();

// The vectors of every branch of a scored tree, held from updateInsertionVectors to
// releaseInsertionVectors, and whether the likelihood threads were started for them.
struct InsertionVectors {
  LikelihoodContext *context = nullptr;
  Tree *tree = nullptr;
  bool startedThreads = false;
};
// Computes the down and up vectors of every branch of the tree (in the likelihood child
// order), which approximateInsertionLikelihood reads; downVectorsKept: the tree holds the down
// vectors scorePartialLikelihood left (only the missing ones are made). 0, or 1 when the threads
// could not start.
int updateInsertionVectors(LikelihoodContext &context, Tree *tree, InsertionVectors *vectors,
                           bool downVectorsKept = false);
// Gives the vectors back to the pool and stops the threads started for them. Null-safe.
void releaseInsertionVectors(InsertionVectors *vectors);
// The same, but under fixed model parameters the tree's down vectors (of nodes of two children)
// are held aside for the next partial tree, the tree with one taxon more: when
// scorePartialLikelihood has carried its lengths, a node whose children and their lengths are
// as they were takes its vector back, so that the first pass makes only the down vectors above
// the new taxon. Those not taken go back to the pool then, or on forgetPartialTreeLengths; a
// pool freed first takes them with it. Returns the number held.
size_t keepInsertionDownVectors(InsertionVectors *vectors);
// Gives the down vectors held for the next partial tree back to the pool: the addition ended
// before that tree (its lengths are kept).
void releaseHeldInsertionDownVectors();

// The branches of the tree in the engine's traversal order (preorder from the root holder's
// child, by the node below each branch): the first for null, then the next; null at the end.
TreeNode *nextInsertionBranch(const Tree *tree, TreeNode *branch);

// Approximate -lnL of the tree with tip inserted on branch's branch (spare the new internal
// node), only the three branches about the tip optimised; the tree is as it was on return.
// best is the smallest score of the branches tried before (1e37 for none): a branch whose score
// with the branch it joins and the tip's own optimised lies more than insertionGiveUpMargin
// above it cannot end below it (the spare's branch gains far less than that), and is given that
// score, which lies above best, without the rest of its optimisation.
double approximateInsertionLikelihood(const InsertionVectors &vectors, TreeNode *tip, TreeNode *branch,
                                      TreeNode *spare, double best = 1e37);
// The weight of the patterns at which two tips hold different single states (ambiguous and
// missing cells count as agreeing): how far apart they are, for ordering the branches a tip is
// tried on.
double tipStateDifferences(const LikelihoodContext &context, const TreeNode *a, const TreeNode *b);

// The margin above, for a total site weight: max(160, 0.16 x sites), twice the largest gain of the
// spare's branch counted on the partial trees of 1,000 sites (79 units; 58 on 1,976 sites).
double insertionGiveUpMargin(double sites);
