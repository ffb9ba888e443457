// A branch's likelihood as sums of exponentials in its length. Under an eigen-system model
// P(rt) = V diag(exp(lambda r t)) V^-1, so each pattern and rate category contributes
// sum_m a_m exp(lambda_m r t), a_m = (u^T diag(pi) V)_m (V^-1 d)_m p_c for the vectors u and d
// at the branch's ends. The table of a_m is built once from the vectors; then -lnL and its
// derivatives at any length of that branch cost a few exponentials and three short sums a
// pattern, where the edge kernels read both vectors again. Where every category's exponents are
// short (formsFromIdentity of the steepest), the sum is taken as
// L(0) + sum_m a_m (exp(lambda_m r t) - 1) instead, with L(0) = sum_c p_c u^T diag(pi) d summed
// directly: a pattern whose likelihood is of the order of the branch's length keeps its digits
// (the a_m, of order 1, sum to it only up to their rounding). One steep category is enough for
// the plain sum: the others' rounding is then small beside its terms in the pattern's total.
#pragma once

#include <cstdint>
#include <vector>

#include "likelihood/likelihood_kernels.h"

struct ConditionalLikelihoodVector;
struct PatternData;
struct TreeNode;

struct BranchSumTable {
  // A run of consecutive table entries of one pattern subset.
  // Entries of one subset whose rows share their category stride; their coefficients start at
  // `at` (set at each build: the run's categories x n each, laid out as branchSumRowAt says).
  struct Run {
    uint32_t subset;
    uint32_t first;
    uint32_t count;
    size_t at = 0;
  };
  // What a subset's entries share: its categories' exponents lambda_m r_c (categories x n) and
  // the largest |lambda_m r_c| of them.
  struct SubsetTerms {
    const void *model = nullptr;
    uint32_t categories = 0;
    double steepest = 0.0;
    std::vector<double> exponents;
  };
  uint32_t n = 0;
  uint32_t width = 0;  // coefficients per entry: the largest category count x n
  IndexRange range{0, -1};  // the patterns listed (the entries are those of non-zero weight)
  std::vector<Run> runs;
  std::vector<SubsetTerms> subsets;  // by subset index
  std::vector<uint32_t> patterns;                    // per entry: its pattern
  std::vector<uint32_t> blockEnds;  // per block of patterns with entries: the end of its entries
  std::vector<uint64_t> offsets;                     // per entry: its rows' offset
  std::vector<double> weights, invariants, scalers;  // per entry
  // Per run from coefficientsStart + its `at`: the start is the first value on a 64-byte line, so
  // that a pair's rows of a category (eight values) are read and written as whole lines.
  std::vector<double> coefficients;
  size_t coefficientsStart = 0;
  // Per entry, L(0), made from the vectors when a short branch first needs it (atZeroMade): the
  // node and data of the build.
  std::vector<double> atZero;
  bool atZeroMade = false;
  TreeNode *builtAt = nullptr;
  const PatternData *builtFor = nullptr;
  bool anyInvariant = false;
  // The entries (patterns, offsets, weights, runs) change only with the data: kept with the
  // sources they were listed from, and listed again when any of those differs.
  struct ListSources {
    bool made = false;
    uint64_t layoutStamp = 0;  // the layout's, when listed
    uint64_t weightsStamp = 0;  // the pattern weights', when listed
    int64_t first = 0, last = -1;
    std::vector<double> weights;
    std::vector<uint32_t> subsets, offsets, strides;
  } listSources;
  bool invariantsZero = false;  // the invariants hold zeros for the entries as listed
  // The vectors whose log scalers the entries take, read when first needed (-lnL, invariable
  // sites): `scalers` is valid once `scalersMade`.
  const ConditionalLikelihoodVector *scalerVectors[2] = {nullptr, nullptr};
  bool scalersSingle = false, scalersMade = false;
  // Scratch of the build and of an evaluation.
  // What a subset's coefficients are made from: pi_i V[i][m] and V^-1 transposed, row by row
  // (n x n each), and the category probabilities.
  struct SubsetBlocks {
    std::vector<double> pv, w, probs;
  } blocks;
  std::vector<uint8_t> codes;          // a root edge's partner codes, per entry, where gathered
  // Per code of a root edge's tip: its left factor (n values); for L(0), pi_i of the code's
  // states and 0 for the others. The category probabilities times pi_i (categories x n) of L(0).
  std::vector<double> codeLefts, codeWeights, zeroWeights;
  std::vector<double> l0, l1, l2, x, x1, x2;
  std::vector<double> logs;  // per entry, ln l0 where -lnL is summed apart from the logs
};

// Whether the table can stand for the edge kernels at the node's branch: four states, every
// pattern subset under an eigen system (double-precision transition sums), one thread, no
// conditioning on variable characters, no site-specific rates, the standard engine, not a tree
// of two taxa.
bool branchSumTableServes(const TreeNode *node, const PatternData *data);
// The same on the thread group: each segment of the group a table of its own patterns.
bool groupSumTablesServe(const TreeNode *node, const PatternData *data);

// Fills the table from the vectors at the node's branch for the segment's patterns (all of them
// for -1), which must be in place (they do not depend on the branch's own length) and stay so
// while the table is used: their scalers are read only when a sum needs them.
void buildBranchSumTable(BranchSumTable &table, TreeNode *node, const PatternData *data, int segment = -1);

// The sums of an edge kernel at the scaled length t0 (mode: kSumLnL, kSumFirst, kSumSecond),
// with the same per-pattern rules (invariant sites in the scaled domain, the failure sentinel),
// added block by block.
LikelihoodSums branchSumTableSums(BranchSumTable &table, double t0, const KernelTable &kernels, int mode);
// The same, each block's sums also stored in blocks[b] for block b of the table's range (when
// not null).
LikelihoodSums branchSumTableBlockSums(BranchSumTable &table, double t0, const KernelTable &kernels, int mode,
                                       BlockSums *blocks);

// Sizes every part of the table for a build and sums over the segment's patterns (all of them
// for -1), so that they allocate nothing: done on the caller before a step of the thread group.
void reserveBranchSumTable(BranchSumTable &table, const PatternData *data, int segment = -1);

// The table kept per thread for the Newton iterations of one branch at a time.
BranchSumTable &branchSumScratch();

// The tables of the thread group's segments at one branch, and the blocks' sums of every
// pattern. A build step makes each segment's table and its sums at t0; a sums step only the
// sums; the caller then adds the blocks in order (the same sums as one thread's table).
struct GroupSumTables {
  std::vector<BranchSumTable> tables;  // per segment
  std::vector<BlockSums> blocks;       // per block of all patterns
  TreeNode *node = nullptr;
  double t0 = 0.0;
  int mode = 0;
  // What the tables were last sized for (states, subsets and their categories, the segments'
  // pattern ranges): they are sized again only when it changes.
  std::vector<int64_t> sizedFor;
};
// One for the process: the group is driven by the thread that runs the commands, one analysis
// at a time, and a branch's tables are used only between its prepare and its last sums.
GroupSumTables &groupSumTables();
// Readies the tables for a step at the node's branch with the sums of `mode` at t0 (sized for
// the data and models first, where those changed since the last time).
void prepareGroupSumTables(GroupSumTables &g, TreeNode *node, const PatternData *data, double t0, int mode);
// Steps of the group (the slot's buffer is the GroupSumTables).
void groupSumTablesBuildStep(uint32_t member, void *context, void *slot);
void groupSumTablesSumsStep(uint32_t member, void *context, void *slot);
// A step of the group with the sums at t0 (after a build by either step), and their total.
LikelihoodSums groupSumTablesSums(GroupSumTables &g, PatternData *data, double t0, int mode, bool build);
