// Tests of consensus trees: strict and majority-rule groups and their counts against R ape,
// the thresholds of the majority rule, semistrict and Adams consensus worked by hand, and the
// consensus indices.
#include <gtest/gtest.h>

#include <map>

#include "../support/print_capture.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "tree_groups_support.h"

using namespace testing_support;

namespace {

// Fills the data set's buffer with the trees given by their groups.
void storeTrees(uint32_t ntax, const std::vector<std::vector<std::string>> &trees, bool rooted) {
  // The buffer is that of the current data set, so a test constructs its TreesDataSet before
  // calling this; runConsensus later finds the same trees through the same call.
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  // The rooting is set on the buffer before any tree goes in, and treeOfGroups gets the same flag
  // below, so that the buffer and its trees agree on whether a group is a cluster or a
  // bipartition.
  setTreesRooted(buffer, rooted);
  // One working tree is refilled for each list of groups, so it must be added to the buffer before
  // the next list overwrites it.
  TreePtr tree = makeTree(ntax);
  for (const auto &groups : trees) {
    treeOfGroups(tree.get(), ntax, groups, rooted);
    // A result above 0 counts as success. Lists that repeat, as many in kApeRootedTrees do, have
    // to go in as separate trees, since the expected counts depend on it. A failure here leaves
    // only this helper; the calling test is marked as failed but goes on to its next statement.
    ASSERT_GT(addTreeToBuffer(tree.get(), buffer, false), 0);
  }
}

// Holds plain strings and numbers, so it stays valid after runConsensus has freed its table and
// arrays. The groups are those of the consensus tree, while the counts cover the splits of the
// input trees: in the seven-taxon test CE is counted once but is in no consensus. Check rc before
// relying on the rest.
struct ConsensusResult {
  std::set<std::string> groups;  // bipartitions (side without A), or clusters of rooted trees
  // Keyed by the letters of the split as the table stores it, with no change of side here. It
  // stays empty when the consensus gives no table with counts.
  std::map<std::string, uint32_t> counts;
  // Total that computeConsensus reports: trees weighted 0.6 and 0.4 give 1.0, and two trees of
  // weight 1 give 2.0.
  double total = 0.0;
  int rc = 0;
};

// Settings of one run. Left at their defaults they ask for an unweighted majority rule on unrooted
// trees, so a test sets just the fields it is about.
struct ConsensusRun {
  // At 50 a group needs more than half of the trees, so 2 of 4 fails; at a higher value reaching
  // the percentage is enough, so 3 of 5 passes at 60.
  int32_t percent = 50;
  // Also admits groups held by half of the trees or fewer, provided they are compatible with the
  // groups already chosen.
  bool le50 = false;
  bool useWeights = false;
  // Must match the rooting given to storeTrees. It decides both the flag of the result tree and
  // whether its groups are read back as clusters or as sides without A.
  bool rooted = false;
};

// Runs one consensus on the trees now in the data set's buffer and turns the outcome into sets of
// letters that can be compared directly. The groups are read from the finished tree and not from
// the array of groups passed along, so the building of the tree is tested too.
ConsensusResult runConsensus(int kind, uint32_t ntax, const ConsensusRun &run) {
  ConsensusInput input;
  input.buffer = getTreeBuffer(nullptr);
  input.percent = run.percent;
  input.le50 = run.le50;
  input.useWeights = run.useWeights;
  TreePtr result = makeTree(ntax);
  resetTree(result.get(), ntax);
  // The flag is set after the reset, so that the reset cannot undo it, and before the computation,
  // which gets no other word of the rooting than this flag and the buffer's own setting.
  if (run.rooted) result->flags |= kTreeRooted;
  TaxonSetArray *groups = newTaxonSetArray(ntax, ntax, true);
  // Starts as null because computeConsensus gets its address and fills it in; the test for null
  // below covers a consensus that leaves no table.
  SplitTable *table = nullptr;
  ConsensusResult out;
  out.rc = computeConsensus(kind, input, nullptr, result.get(), &table, groups, &out.total);
  // For unrooted trees the second argument is true and each group is written as the side without
  // A, the form in which the expected sets are given; for rooted trees clusters keep their own
  // taxa, A included.
  out.groups = groupsOf(result.get(), !run.rooted);
  // The flag tells whether the table carries counts, so the counts array is read only when it is
  // set. Entry i of the counts belongs to split i.
  if (table && (table->flags & kSplitCounts))
    for (uint32_t i = 0; i < getSplitCount(table); i++) out.counts[setToLetters(getSplitSet(table, i), ntax)] = table->counts[i];
  // The table and the array belong to this function once the call returns. They are freed last,
  // when the letters and counts have been taken out of them.
  freeSplitTable(table);
  freeTaxonSetArray(groups);
  return out;
}

// Short form for unrooted, unweighted runs. A number as third argument selects this overload and a
// ConsensusRun the one above, so weights or rooting can be asked for only through the struct.
ConsensusResult runConsensus(int kind, uint32_t ntax, int32_t percent, bool le50 = false) {
  ConsensusRun run;
  run.percent = percent;
  run.le50 = le50;
  return runConsensus(kind, ntax, run);
}

class ConsensusTest : public ::testing::Test {
 protected:
  // These options are global and outlive a test, so they are set before each one; otherwise a
  // value left by an earlier test in the same process could change the trees built here.
  void SetUp() override {
    treeOptions.rootMethod = 0;
    treeOptions.forcePolytomy = 0;
    treeOptions.outRoot = 0;
  }
};

// Six unrooted trees of seven taxa, as groups without A. In Newick:
//   ((A,B),(C,D),(E,F),G); ((A,B),(C,E),(D,F),G); ((A,B),C,(D,(E,F)),G);
//   ((A,C),(B,D),(E,F),G); ((A,B),(C,D),((E,F),G)); ((A,B),(C,D),E,F,G);
const std::vector<std::vector<std::string>> kSevenTaxonTrees = {
    {"CDEFG", "CD", "EF"}, {"CDEFG", "CE", "DF"}, {"CDEFG", "DEF", "EF"},
    {"BDEFG", "BD", "EF"}, {"CDEFG", "CD", "EFG", "EF"}, {"CDEFG", "CD"}};


// Sixty unrooted trees of 15 taxa (A to O) from R: a random base tree (ape rtree, set.seed(2026)),
// perturbed by 0 to 8 random NNIs (phangorn rNNI), every fourth tree with its short branches
// collapsed (ape di2multi, tol 0.15). Each tree is written as its groups, each group as the
// side of its bipartition without A (ape prop.part on the tree).
const std::vector<std::vector<std::string>> kApeTrees = {
    {"BCDEFGHIJKLM", "BCDEFGHI", "BCDEFG", "EFG", "BCD", "CD", "EF", "BCDEFGI", "JKLM", "KLM", "KM", "NO"},
    {"BCDEFGHINO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "BCDF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"BCDEFGHINO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "KLM", "KL", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "GJKLMNO", "BCDEFHI", "FHI", "BCD", "CD", "BCDE", "HI", "JKLM", "KLM", "KL", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "BCDEFGH", "JKNO", "JN", "LM", "JKN"},
    {"BCDEFGHI", "GHI", "BCDEF", "CDE", "CD", "BCDE", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFHI", "BCDEF", "BCD", "CD", "EF", "BCDEFH", "JKLM", "KLM", "LM", "JKLMO"},
    {"JKLMNO", "BCDEFGJKLMNO", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "JKLMN"},
    {"JKLMNO", "HIJKLMNO", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "CDEF", "EF", "HI", "LMNO", "JK", "LM", "NO"},
    {"JKLMNO", "BCDEFGJKLMNO", "BCDEFG", "EFG", "BCD", "BC", "EF", "BCDEFGIJKLMNO", "JKLM", "JL", "JKL", "JKLMO"},
    {"BCDEFGHIJNO", "BCDEFGHI", "BCDEFG", "EG", "BCD", "BD", "BCDF", "HI", "JNO", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDG", "BCD", "BC", "EF", "BCDEFGI", "KLMNO", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGJKLMNO", "BCDEFG", "BCDEF", "BCD", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFJKLMNO", "GHI", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "KM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDG", "BCD", "CD", "BCDFG", "HI", "JKLM", "JK", "LM", "NO"},
    {"BCDEFGHIJKLM", "GJKLM", "BCDEFHI", "BCDEF", "BCD", "CD", "EF", "BCDEFI", "JKLM", "KLM", "KM", "BCDEFGHIJKLMN"},
    {"BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "JKLM", "KLM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFHI", "BCDHI", "BCD", "CD", "BCDFHI", "HI", "JKLM", "KLM", "KL", "NO"},
    {"BCDEFGHIJKLM", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "EFG", "BCD", "CD", "EF", "BCDEFGH", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "CDEF", "CD", "CDE", "HI", "JKLM", "KLM", "LM", "JKLMN"},
    {"JKLMNO", "BCDEFGJKLMNO", "GJKLMNO", "BCDEF", "BCD", "CD", "EF", "BCDEFGIJKLMNO", "KLMNO", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKN", "JK", "LM", "JKLMN"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "CD", "HI", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "CDEF", "CD", "CDE", "HI", "JKLM", "JLM", "LM", "NO"},
    {"JKLMNO", "BCDEFJKLMNO", "GHI", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "JK", "LM", "NO"},
    {"BCDEFGHINO", "BCDEFGHI", "BCDEFG", "BG", "CDEF", "CD", "EF", "HI", "BCDEFGHIKLMNO", "KLM", "KL", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "BCDEFGH", "JKLM", "KLM", "LM"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "CDEF", "CD", "CDF", "BCDEFGH", "JNO", "KLM", "LM", "NO"},
    {"BCDEFGHJKLM", "BCDEFGHJKLMNO", "EFG", "EFGH", "BCD", "CD", "EF", "BCDEFGH", "JKLM", "KLM", "KL", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEG", "BCD", "CD", "BCDE", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "HI", "JKLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "GHI", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "HIJKLMNO", "GHIJKLMNO", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "KLMNO", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFHIJKLMNO", "BCDEFHI", "BCDEF", "BCD", "BD", "EF", "HI", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCF", "BC", "BCDF", "HI", "KLMNO", "KLM", "KL", "NO"},
    {"HIJKLM", "HIJKLMNO", "BCDEFG", "BCDEF", "BCD", "CD", "BCDF", "HJKLM", "JKLM", "KLM", "KM", "HIJKLMO"},
    {"BCDEFGHIJ", "BCDEFGHI", "GHI", "BCDEF", "BCD", "CD", "EF", "HI", "KLMNO", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCD", "BD", "EF", "HI", "JKLM"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGJKLMNO", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDGHI", "BCDG", "BG", "CD", "EF", "HI", "JKLM", "KLM", "KM", "JKLMN"},
    {"JKLMNO", "BCDEFG", "BCDEF", "CD", "BCDF", "HI", "JKLM", "KLM", "KL"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "BC", "EF", "BCDEFGH", "JKLM", "JK", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFHI", "BCDEF", "BCD", "CD", "BCDE", "HI", "JNO", "KLM", "LM", "NO"},
    {"BCDEFGHIJ", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "BCDF", "BCDEFGI", "BCDEFGHIJKLM", "BCDEFGHIJLM", "BCDEFGHIJM", "NO"},
    {"JKLMNO", "BCDEFGHI", "CDEF", "CD", "CDF", "HI", "JKLM", "KLM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGIJKLMNO", "BCDEFG", "BCDG", "BCD", "CD", "EF", "BCDEFGI", "JKLM", "JK", "LM", "JKLMN"},
    {"JKLMNO", "HIJKLMNO", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"BCDGJKLM", "EFHI", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "NO"},
    {"JKLMNO", "BCDEFGHI", "BCDI", "BCDGHI", "BCD", "BD", "EF", "GH", "JKLM", "KLM", "KM", "JKLMO"},
    {"JKLMNO", "BCDEFGHI", "BCDEFG", "EFG", "BCD", "CD", "FG", "HI", "JKLM", "KLM", "LM", "JKLMO"},
    {"BCDEFGHIJKLM", "BCDEFGHI", "BCDEFG", "BCDEF", "BCD", "CD", "EF", "HI", "JKLM", "KLM", "LM", "BCDEFGHIJKLMN"},
    {"JKLMNO", "BCDEFHI", "BCDEF", "CDEF", "DEF", "HI", "LMNO", "LM", "NO"},
};

// R ape: prop.part(trs): the number of trees holding each bipartition.
const std::map<std::string, uint32_t> kApeCounts = {
    {"BCDEFGHIJKLM", 5},
    {"BCDEFGHI", 41},
    {"BCDEFG", 40},
    {"EFG", 5},
    {"BCD", 48},
    {"CD", 49},
    {"EF", 38},
    {"BCDEFGI", 4},
    {"JKLM", 43},
    {"KLM", 47},
    {"KM", 6},
    {"NO", 44},
    {"BCDEFGHINO", 3},
    {"BCDEF", 42},
    {"BCDF", 6},
    {"HI", 42},
    {"LM", 42},
    {"JKLMNO", 45},
    {"KL", 7},
    {"GJKLMNO", 2},
    {"BCDEFHI", 7},
    {"FHI", 1},
    {"BCDE", 4},
    {"BCDEFGH", 6},
    {"JKNO", 1},
    {"JN", 1},
    {"JKN", 2},
    {"GHI", 5},
    {"CDE", 3},
    {"BCDEFH", 1},
    {"JKLMO", 4},
    {"BCDEFGJKLMNO", 5},
    {"JKLMN", 5},
    {"HIJKLMNO", 4},
    {"CDEF", 7},
    {"LMNO", 2},
    {"JK", 6},
    {"BC", 4},
    {"BCDEFGIJKLMNO", 3},
    {"JL", 1},
    {"JKL", 1},
    {"BCDEFGHIJNO", 1},
    {"EG", 1},
    {"BD", 4},
    {"JNO", 3},
    {"BCDG", 4},
    {"KLMNO", 5},
    {"BCDEFJKLMNO", 2},
    {"BCDFG", 1},
    {"GJKLM", 1},
    {"BCDEFI", 1},
    {"BCDEFGHIJKLMN", 2},
    {"BCDHI", 1},
    {"BCDFHI", 1},
    {"JLM", 1},
    {"BG", 2},
    {"BCDEFGHIKLMNO", 1},
    {"CDF", 2},
    {"BCDEFGHJKLM", 1},
    {"BCDEFGHJKLMNO", 1},
    {"EFGH", 1},
    {"BCDEG", 1},
    {"GHIJKLMNO", 1},
    {"BCDEFHIJKLMNO", 1},
    {"BCF", 1},
    {"HIJKLM", 1},
    {"HJKLM", 1},
    {"HIJKLMO", 1},
    {"BCDEFGHIJ", 2},
    {"BCDGHI", 2},
    {"BCDEFGHIJLM", 1},
    {"BCDEFGHIJM", 1},
    {"BCDGJKLM", 1},
    {"EFHI", 1},
    {"BCDI", 1},
    {"GH", 1},
    {"FG", 1},
    {"DEF", 1},
};


// Forty rooted trees of 8 taxa from R (set.seed(7)): a random base tree (ape rtree) in most
// places, a random tree with shuffled labels in every third, some with short branches
// collapsed (ape di2multi, tol 0.3). Each tree is written as its clusters (ape prop.part).
const std::vector<std::vector<std::string>> kApeRootedTrees = {
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"CDE", "DE", "FGH", "FG"},
    {"BEH", "BH", "ACDFG", "CDFG", "CDG", "CD"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"ABCEFGH", "ACEFH", "ACEF", "EF", "AC", "BG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"DG", "ABCEFH", "ABCFH", "ACFH", "ACH", "AH"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"ABDEFGH", "BDFG", "DF", "BG", "AEH"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"ABDEFGH", "BEFH", "BH", "EF", "ADG", "DG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "DE", "FGH", "FG"},
    {"EG", "ABCDFH", "BCDFH", "BCDF", "BD", "CF"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"ABCDEFH", "BCDE", "BDE", "BE", "AFH", "AH"},
    {"AB", "CDEFGH", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"BCDEG", "BCDG", "BCG", "CG", "AFH", "AH"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AFGH", "AF", "BCDE", "CD"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"ABDFGH", "ABDGH", "AH", "BDG", "BD", "CE"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "FGH", "FG"},
    {"ABCDEFH", "ABDEFH", "ABEFH", "BF", "AEH", "AH"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"ABCFGH", "BCFGH", "BG", "CFH", "FH", "DE"},
    {"AB", "CDEFGH", "CDE", "DE", "FG"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
    {"CE", "ABDFGH", "BFG", "BF", "ADH", "DH"},
    {"AB", "CDEFGH", "CDE", "DE", "FGH", "FG"},
};

// R ape: prop.part(trs) on the rooted trees.
const std::map<std::string, uint32_t> kApeRootedCounts = {
    {"AB", 26},
    {"CDEFGH", 25},
    {"CDE", 25},
    {"DE", 27},
    {"FGH", 26},
    {"FG", 27},
    {"BEH", 1},
    {"BH", 2},
    {"ACDFG", 1},
    {"CDFG", 1},
    {"CDG", 1},
    {"CD", 2},
    {"ABCEFGH", 1},
    {"ACEFH", 1},
    {"ACEF", 1},
    {"EF", 2},
    {"AC", 1},
    {"BG", 3},
    {"DG", 2},
    {"ABCEFH", 1},
    {"ABCFH", 1},
    {"ACFH", 1},
    {"ACH", 1},
    {"AH", 5},
    {"ABDEFGH", 2},
    {"BDFG", 1},
    {"DF", 1},
    {"AEH", 2},
    {"BEFH", 1},
    {"ADG", 1},
    {"EG", 1},
    {"ABCDFH", 1},
    {"BCDFH", 1},
    {"BCDF", 1},
    {"BD", 2},
    {"CF", 1},
    {"ABCDEFH", 2},
    {"BCDE", 2},
    {"BDE", 1},
    {"BE", 1},
    {"AFH", 2},
    {"BCDEG", 1},
    {"BCDG", 1},
    {"BCG", 1},
    {"CG", 1},
    {"AFGH", 1},
    {"AF", 1},
    {"ABDFGH", 2},
    {"ABDGH", 1},
    {"BDG", 1},
    {"CE", 2},
    {"ABDEFH", 1},
    {"ABEFH", 1},
    {"BF", 2},
    {"ABCFGH", 1},
    {"BCFGH", 1},
    {"CFH", 1},
    {"FH", 1},
    {"BFG", 1},
    {"ADH", 1},
    {"DH", 1},
};

} // namespace

// Compares the whole map of counts, so a split too many fails as well as one missing. The majority
// needs more than 3 of 6 trees: CDEFG with 5 and EF with 4 pass, while CD with exactly 3 is left
// out.
TEST_F(ConsensusTest, GroupCountsAndTreesAgreeWithApe) {
  TreesDataSet data(taxonNames(7));
  storeTrees(7, kSevenTaxonTrees, false);
  // R ape: pp <- prop.part(trs) on the six trees above, each split written as its side
  // without A: CDEFG 5, CD 3, EF 4, CE 1, DF 1, DEF 1, BDEFG 1, BD 1, EFG 1.
  const std::map<std::string, uint32_t> apeCounts = {{"CDEFG", 5}, {"CD", 3}, {"EF", 4}, {"CE", 1}, {"DF", 1},
                                                     {"DEF", 1},   {"BDEFG", 1}, {"BD", 1}, {"EFG", 1}};
  ConsensusResult majority = runConsensus(kConsensusMajorityRule, 7, 50);
  ASSERT_EQ(majority.rc, 0);
  EXPECT_EQ(majority.counts, apeCounts);
  // ape consensus(trs, p = 0.5): (((E,F),C,D,G),A,B); consensus(trs) (strict): the star.
  EXPECT_EQ(majority.groups, (std::set<std::string>{"CDEFG", "EF"}));
  // Even the most frequent split, CDEFG, is missing from the fourth tree, which has BDEFG instead,
  // so no group is held by all six trees.
  ConsensusResult strict = runConsensus(kConsensusStrict, 7, 100);
  EXPECT_EQ(strict.rc, 0);
  EXPECT_TRUE(strict.groups.empty());
  // ape consensus(trs, p = 0.67): ((A,B),C,D,E,F,G): EF in 4 of 6 trees falls short.
  EXPECT_EQ(runConsensus(kConsensusMajorityRule, 7, 67).groups, (std::set<std::string>{"CDEFG"}));
}

TEST_F(ConsensusTest, MajorityThresholdsOnCounts) {
  struct Case {
    // The first number is how many trees are stored, the second how many of them have the group
    // CD.
    uint32_t trees, holding;
    int32_t percent;
    bool le50, chosen;
  } cases[] = {
      {3, 2, 50, false, true},   // 2 > 3/2
      {4, 2, 50, false, false},  // half is not enough
      {4, 2, 50, true, true},    // added by LE50 as compatible
      {3, 2, 67, false, false},  // needs 3
      {5, 3, 60, false, true},   // exactly 60%
      {5, 2, 60, false, false},
  };
  for (const auto &c : cases) {
    // Each case has its own data set, gone at the end of the turn, so the trees of one case do not
    // add to the counts of the next.
    TreesDataSet data(taxonNames(6));
    std::vector<std::vector<std::string>> trees;
    // The first trees get CD and the rest no group at all. A tree without groups contradicts
    // nothing, so CD stays compatible with every tree and the outcome rests on the threshold
    // alone: 4 trees with 2 holding gives CD, CD, star, star.
    for (uint32_t i = 0; i < c.trees; i++) trees.push_back(i < c.holding ? std::vector<std::string>{"CD"} : std::vector<std::string>{});
    storeTrees(6, trees, false);
    ConsensusResult r = runConsensus(kConsensusMajorityRule, 6, c.percent, c.le50);
    EXPECT_EQ(r.groups.count("CD") == 1, c.chosen) << c.trees << " trees, " << c.holding << " with CD, " << c.percent;
  }
}

// Every group is held by one tree of one. Three groups are all that an unrooted tree of six taxa
// can have, 6 - 3, so losing any of them would show.
TEST_F(ConsensusTest, StrictConsensusOfOneTreeIsThatTree) {
  TreesDataSet data(taxonNames(6));
  storeTrees(6, {{"CDEF", "CD", "EF"}}, false);
  EXPECT_EQ(runConsensus(kConsensusStrict, 6, 100).groups, (std::set<std::string>{"CDEF", "CD", "EF"}));
}

// A group is kept when no tree has a group in conflict with it, even if some trees lack it. With A
// outside every group, two groups fit together when they are disjoint or one holds the other. CD
// and EF are disjoint and both lie within CDEF, so all three stay.
TEST_F(ConsensusTest, SemistrictKeepsUncontradictedGroups) {
  TreesDataSet data(taxonNames(6));
  storeTrees(6, {{"CDEF", "CD"}, {"CDEF"}, {"CDEF", "EF"}}, false);
  EXPECT_EQ(runConsensus(kConsensusSemistrict, 6, 50).groups, (std::set<std::string>{"CDEF", "CD", "EF"}));
  // The same trees under the strict rule keep only what all three hold, which shows that CD and EF
  // above came from the weaker condition.
  EXPECT_EQ(runConsensus(kConsensusStrict, 6, 100).groups, (std::set<std::string>{"CDEF"}));
  TreesDataSet data2(taxonNames(6));
  // DE shares D with CD and E with EF without holding either, so it conflicts with both and they
  // with it. All three drop out and only CDEF, which holds each of them, is left.
  storeTrees(6, {{"CDEF", "CD"}, {"CDEF", "DE"}, {"CDEF", "EF"}}, false);
  EXPECT_EQ(runConsensus(kConsensusSemistrict, 6, 50).groups, (std::set<std::string>{"CDEF"}));
}

TEST_F(ConsensusTest, AdamsConsensusWorkedByHand) {
  // (A,(B,(C,(D,E)))) and (E,(B,(C,(D,A)))): the root splits A | BCDE and E | ABCD, whose
  // intersection BCD is a block; within it B | CDE and B | ACD give the block CD. Adams:
  // (A,E,(B,(C,D))), while the strict consensus is a star.
  TreesDataSet data(taxonNames(5));
  // The trees are rooted and the lists are clusters: BCDE, CDE, DE is the first tree of the
  // comment above, and ABCD, ACD, AD the second.
  storeTrees(5, {{"BCDE", "CDE", "DE"}, {"ABCD", "ACD", "AD"}}, true);
  ConsensusInput input;
  input.buffer = getTreeBuffer(nullptr);
  TaxonSetArray *groups = newTaxonSetArray(5, 5, true);
  // Adams consensus is called directly and judged by the array it fills, without building a tree.
  ASSERT_EQ(computeAdamsConsensus(input, nullptr, groups, nullptr), 0);
  std::set<std::string> found;
  for (uint32_t i = 0; i < groups->count; i++) found.insert(setToLetters(getTaxonSetArrayItem(groups, i), 5));
  // Neither BCD nor CD is a cluster of either input tree. Adams groups come from intersecting the
  // parts of the trees, so they cannot be checked by looking them up among the input groups.
  EXPECT_EQ(found, (std::set<std::string>{"BCD", "CD"}));
  freeTaxonSetArray(groups);
  // The two trees share no group, whether read as clusters or as bipartitions, so the strict
  // consensus of the same buffer has none.
  EXPECT_TRUE(runConsensus(kConsensusStrict, 5, 100).groups.empty());
}

// The groups have 5, 3 and 2 taxa, and the sums below list their contributions in that order. A
// rooted tree of six taxa has at most 6 - 2 = 4 such groups, hence the printed 3/4 = 0.750.
TEST_F(ConsensusTest, ConsensusIndicesOfOneTree) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  treeOfGroups(tree.get(), 6, {"ABCDE", "ABC", "AB"}, true);
  ConsensusIndices x = computeConsensusIndices(tree.get());
  EXPECT_EQ(x.componentCount, 3u);
  // A group of k taxa adds k - 1.
  EXPECT_EQ(x.termInformation, 4u + 2u + 1u);
  // A group of k taxa adds k, so this exceeds the term information by one for each group: 10
  // against 7 with three groups.
  EXPECT_EQ(x.totalInformation, 5u + 3u + 2u);
  // A group of k taxa adds its number of pairs, k(k - 1)/2: 10 for five taxa, 3 for three and 1
  // for two.
  EXPECT_EQ(x.levelsSum, 10u + 3u + 1u);
  testing_support::PrintCapture capture;
  printConsensusIndices(x);
  EXPECT_NE(testing_support::printed.find("Component information (consensus fork) = 3 (normalized = 0.750)"),
            std::string::npos);
}

// With two taxa counted, the largest possible number of groups is 2 - 2 = 0, so there is nothing
// to divide by. The ratio must come out as the text 0/0.
TEST_F(ConsensusTest, IndicesOfThreeTaxaPrintZeroOverZero) {
  TreesDataSet data(taxonNames(3));
  TreePtr tree = makeTree(3);
  // A basal trichotomy: two of the three taxa count, and every normalising count is 0.
  makeStarTree(tree.get(), 3, false, 3, nullptr);
  promoteRootChild(tree.get(), nullptr);
  testing_support::PrintCapture capture;
  printConsensusIndices(computeConsensusIndices(tree.get()));
  EXPECT_NE(testing_support::printed.find("(normalized = 0/0)"), std::string::npos);
  // Dividing zero by zero in floating point gives a value that prints as nan, so this catches a
  // ratio that was computed after all.
  EXPECT_EQ(testing_support::printed.find("nan"), std::string::npos);
}

// With 60 trees a majority needs at least 31. The rarest group kept is EF with 38 and the
// commonest one left out has 7, so the result does not hang on a single tree. The twelve groups
// resolve the tree fully, 15 - 3 = 12.
TEST_F(ConsensusTest, SixtyPerturbedTreesAgreeWithApe) {
  TreesDataSet data(taxonNames(15));
  storeTrees(15, kApeTrees, false);
  ConsensusResult majority = runConsensus(kConsensusMajorityRule, 15, 50);
  ASSERT_EQ(majority.rc, 0);
  EXPECT_EQ(majority.counts, kApeCounts);
  // R ape consensus(trs, p = 0.5), consensus(trs, p = 0.75), consensus(trs, p = 0.9) and
  // consensus(trs) (strict), each written as its bipartitions.
  EXPECT_EQ(majority.groups, (std::set<std::string>{"BCD", "BCDEF", "BCDEFG", "BCDEFGHI", "CD", "EF", "HI", "JKLM",
                                                    "JKLMNO", "KLM", "LM", "NO"}));
  // The threshold is 45 of 60 trees. JKLMNO has exactly 45 and passes, NO has 44 and fails, so
  // this also checks that reaching the percentage is enough.
  EXPECT_EQ(runConsensus(kConsensusMajorityRule, 15, 75).groups, (std::set<std::string>{"BCD", "CD", "JKLMNO", "KLM"}));
  // 90 percent asks for 54 trees, and the commonest group, CD, has 49.
  EXPECT_TRUE(runConsensus(kConsensusMajorityRule, 15, 90).groups.empty());
  EXPECT_TRUE(runConsensus(kConsensusStrict, 15, 100).groups.empty());
}

// Clusters are counted with their own taxa. AB is in 26 trees and CDEFGH in 25, two separate
// entries, although as bipartitions of eight taxa they would be one and the same split.
TEST_F(ConsensusTest, RootedTreesAgreeWithApe) {
  TreesDataSet data(taxonNames(8));
  storeTrees(8, kApeRootedTrees, true);
  ConsensusRun rooted;
  // Needed besides the rooted flag given to storeTrees: without it the result would be read as
  // bipartitions, and AB would turn into its other side.
  rooted.rooted = true;
  ConsensusResult majority = runConsensus(kConsensusMajorityRule, 8, rooted);
  ASSERT_EQ(majority.rc, 0);
  EXPECT_EQ(majority.counts, kApeRootedCounts);
  // R ape consensus(trs, p = 0.5, rooted = TRUE) as clusters; the strict consensus is a bush.
  EXPECT_EQ(majority.groups, (std::set<std::string>{"AB", "CDE", "CDEFGH", "DE", "FG", "FGH"}));
  // The same settings are used again, so the run stays rooted. The commonest clusters, DE and FG,
  // are in 27 of the 40 trees, so none is in all.
  rooted.percent = 100;
  EXPECT_TRUE(runConsensus(kConsensusStrict, 8, rooted).groups.empty());
}

TEST_F(ConsensusTest, WeightedMajorityNeedsMoreThanHalfTheWeight) {
  // Weights 0.5 and 0.5: a group of one tree holds exactly half and fails; with weights 0.6
  // and 0.4 the group of the first tree passes. Trees of unit weight are counted unweighted.
  struct Case {
    double first, second;
    bool chosen;
    // Sum of the two weights, which the run must report as its total.
    double total;
  } cases[] = {{0.5, 0.5, false, 1.0}, {0.6, 0.4, true, 1.0}, {1.0, 1.0, false, 2.0}};
  for (const auto &c : cases) {
    TreesDataSet data(taxonNames(6));
    storeTrees(6, {{"CD"}, {"EF"}}, false);
    // The trees must already be in the buffer when they get weights. The index counts from 0 here,
    // so 0 is the tree with CD and 1 the tree with EF.
    setTreeWeight(getTreeBuffer(nullptr), 0, c.first);
    setTreeWeight(getTreeBuffer(nullptr), 1, c.second);
    ConsensusRun weighted;
    // Without this CD would count as one tree of two, exactly half, and the case of 0.6 against
    // 0.4 would fail.
    weighted.useWeights = true;
    ConsensusResult r = runConsensus(kConsensusMajorityRule, 6, weighted);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.groups.count("CD") == 1, c.chosen) << c.first;
    // Compared with a few units of rounding allowed, because sums such as 0.6 + 0.4 are made in
    // floating point.
    EXPECT_DOUBLE_EQ(r.total, c.total);
  }
}

TEST_F(ConsensusTest, PuzzlingConsensusReplacesTheTreesInMemory) {
  TreesDataSet data(taxonNames(6));
  // BC shares C with CDEF but has B outside it, so it could not stand beside the groups of the
  // result; a leftover of this tree would be seen in the final comparison.
  storeTrees(6, {{"BC"}}, false);  // a tree in memory that the result replaces
  // The puzzling trees go into a buffer of their own, owned by this pointer, and not into the data
  // set's. That is why they are added by hand and not by storeTrees.
  BufferPtr puzzled(newTreeBuffer(6, 4, nullptr, false, false, false));
  TreePtr tree = makeTree(6);
  // Of the three trees, three hold CDEF, two hold CD and one holds EF.
  for (const auto &groups : std::vector<std::vector<std::string>>{{"CDEF", "CD"}, {"CDEF", "EF"}, {"CDEF", "CD"}}) {
    treeOfGroups(tree.get(), 6, groups, false);
    ASSERT_GT(addTreeToBuffer(tree.get(), puzzled.get(), false), 0);
  }
  testing_support::PrintCapture capture;
  ASSERT_EQ(showPuzzlingConsensus(puzzled.get(), data.get(), false, true, 0), 0);
  EXPECT_NE(testing_support::printed.find("Tree found by quartet-puzzling stored in tree buffer"), std::string::npos);
  EXPECT_NE(testing_support::printed.find("(puzzling support values)"), std::string::npos);
  // One tree and not two: the result takes the place of the tree stored at the start and is not
  // added after it.
  ASSERT_EQ(getTreeCount(nullptr), 1u);
  EXPECT_EQ(getTreeSource(), kSourceQuartetPuzzling);
  // Trees are numbered from 1 here, unlike the index given to setTreeWeight. The working tree,
  // last used to fill the puzzling buffer, is overwritten by the stored result.
  loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree.get());
  // Compatible groups below half are kept too: EF, in one tree of three, fits with CD and CDEF.
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"CDEF", "CD", "EF"}));
}
