// Symmetric stepmatrix characters in the node state sets of a tree: the full pass through
// every class of the scorer chain (the Fitch vector and the stepmatrix records), checked on
// random trees against the same tree rerooted on each branch; and the split of the
// stepmatrix characters between the chain (symmetric) and the directed records (asymmetric).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "every_path_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/scorer_chain.h"
#include "parsimony/search_class_records.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

using testing_support::CapturedOutput;

namespace {

// A random matrix of taxa x chars over 0-3 with some missing, uncertain and polymorphic
// cells, the first `typed` characters of the metric user type `sym` (costs scaled by
// scale: "1.5" makes them floats), the others alternately unordered and ordered.
std::string randomData(std::mt19937 &rng, uint32_t taxa, uint32_t chars, uint32_t typed, const char *scale) {
  std::string text = "begin data; dimensions ntax=" + std::to_string(taxa) + " nchar=" + std::to_string(chars) +
                     "; format symbols=\"0123\" missing=?; matrix\n";
  std::uniform_int_distribution<int> state(0, 3), odd(0, 19);
  for (uint32_t t = 0; t < taxa; t++) {
    text += "t" + std::to_string(t) + " ";
    for (uint32_t c = 0; c < chars; c++) {
      const int r = odd(rng);
      if (r == 0)
        text += "?";
      else if (r == 1)
        text += "{" + std::to_string(state(rng) % 2) + std::to_string(2 + state(rng) % 2) + "}";
      else if (r == 2)
        text += "(" + std::to_string(state(rng) % 2) + std::to_string(2 + state(rng) % 2) + ")";
      else
        text += std::to_string(state(rng));
    }
    text += "\n";
  }
  text += ";\nend;\n";
  // A metric: every cost at most the sum of the costs of any path between the two states.
  const std::string s = scale;
  text += "begin vokr; usertype sym (stepmatrix) = 4 0 1 2 3  . " + s + " 3 2  " + s + " . 2 3  3 2 . 2  2 3 2 .;\n";
  text += "ctype sym:1-" + std::to_string(typed);
  if (typed < chars) text += ", unord:" + std::to_string(typed + 1) + "-" + std::to_string(chars);
  text += "; end;\n";
  for (uint32_t c = typed + 2; c <= chars; c += 2) text += "ctype ord:" + std::to_string(c) + ";\n";
  return text;
}

// A random binary tree on the taxa in Newick, written unrooted (a basal trichotomy).
std::string randomNewickTree(std::mt19937 &rng, uint32_t taxa) {
  std::vector<std::string> parts;
  for (uint32_t t = 0; t < taxa; t++) parts.push_back("t" + std::to_string(t));
  while (parts.size() > 3) {
    std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
    size_t a = pick(rng), b = pick(rng);
    while (b == a) b = pick(rng);
    std::string joined = "(" + parts[a] + "," + parts[b] + ")";
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)));
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(std::min(a, b)));
    parts.push_back(joined);
  }
  return "(" + parts[0] + "," + parts[1] + "," + parts[2] + ");";
}

// The tree as an undirected graph of its slots, written back as Newick from any branch.
struct Graph {
  std::vector<std::vector<uint32_t>> next;
  std::vector<std::string> label;
  std::string newick(uint32_t node, uint32_t from) const {
    std::string kids;
    for (uint32_t k : next[node])
      if (k != from) kids += (kids.empty() ? "" : ",") + newick(k, node);
    return kids.empty() ? label[node] : "(" + kids + ")";
  }
  // The whole tree unrooted, written from the leaf `from`.
  std::string unrooted(uint32_t from) const {
    const uint32_t x = next[from][0];
    std::string kids;
    for (uint32_t k : next[x])
      if (k != from) kids += "," + newick(k, x);
    return "[&U] (" + label[from] + kids + ");";
  }
  void unlink(uint32_t a, uint32_t b) {
    std::erase(next[a], b);
    std::erase(next[b], a);
  }
  void link(uint32_t a, uint32_t b) {
    next[a].push_back(b);
    next[b].push_back(a);
  }
  uint32_t add(const std::string &name) {
    next.emplace_back();
    label.push_back(name);
    return static_cast<uint32_t>(next.size() - 1);
  }
};

Graph graphOf(const Tree *tree, const DataSet *ds) {
  Graph g;
  g.next.resize(tree->slotCount);
  g.label.resize(tree->slotCount);
  for (uint32_t s = 0; s < tree->slotCount; s++) {
    const TreeNode *p = &tree->nodes[s];
    if (p->parent) {
      g.next[s].push_back(slotOf(tree, p->parent));
      g.next[slotOf(tree, p->parent)].push_back(s);
    }
    if (s >= 1 && s <= tree->ntax) g.label[s] = getTaxonName(ds, static_cast<uint32_t>(p->number));
  }
  return g;
}

// The tree with n's subtree moved onto the branch of its parent's sibling, unrooted, in
// Newick written from the leaf `from`.
std::string movedTree(Graph g, uint32_t n, uint32_t p, uint32_t s, uint32_t gp, uint32_t u, uint32_t from) {
  g.unlink(p, s);
  g.unlink(p, gp);
  g.unlink(p, n);
  g.link(s, gp);
  const uint32_t q = g.add("");
  g.unlink(u, gp);
  g.link(u, q);
  g.link(q, gp);
  g.link(q, n);
  return g.unrooted(from);
}

// The tree with the taxon `name` joined to the branch between v and its parent p.
std::string insertedTree(Graph g, uint32_t v, uint32_t p, const std::string &name, uint32_t from) {
  const uint32_t q = g.add(""), x = g.add(name);
  g.unlink(v, p);
  g.link(v, q);
  g.link(q, p);
  g.link(q, x);
  return g.unrooted(from);
}

// The taxa below a node, as a bit mask (the holder tip of an unrooted tree counts as a tip).
uint64_t taxaBelow(const TreeNode *p) {
  if (!p->firstChild) return p->number >= 0 ? 1ull << p->number : 0;
  uint64_t m = 0;
  for (const TreeNode *k = p->firstChild; k; k = k->nextSibling) m |= taxaBelow(k);
  return m;
}

// What the full pass leaves for one branch of the unrooted tree.
struct BranchValues {
  double subtree, branch, upper;
  std::vector<uint8_t> final;  // the final block (Fitch vector and stepmatrix records)
  std::string rerooted;        // the tree rooted on the branch
};

struct RandomCase {
  uint32_t seed, taxa, chars, typed;
  const char *scale;
};

class StepmatrixNodeSetsTest : public testing_support::ParsimonyFixture,
                               public testing::WithParamInterface<RandomCase> {
 protected:
  // Reads a TREES block and returns the number of its first tree in the buffer.
  uint32_t readTrees(const std::string &trees, uint32_t count) {
    EXPECT_EQ(testing_support::runCommands("", "begin trees;\n" + trees + "end;\n"), 0);
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    return getTreeCount(getActiveDataSet()) - count + 1;
  }
  Tree *load(uint32_t number) {
    Tree *tree = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(nullptr, number, tree), 0u);
    return tree;
  }
  // The entries of one block that the classes define: the Fitch vector and each record's
  // values (the padding between them is never written).
  std::vector<uint8_t> definedBytes(const TreeStateSets &sets, const uint8_t *block) {
    const ParsimonyData *pd = sets.data;
    std::vector<uint8_t> out(block, block + pd->layout.nodeBytes());
    for (const ParsimonyClassMethods *m = pd->chain.firstOnRecords; m; m = m->next) {
      const uint8_t *r = chainRecordOf(pd->chain, sets.block, *m, block);
      out.insert(out.end(), r, r + m->records.bytes());
    }
    return out;
  }

  // A tip takes another taxon's data: the path update from its parent to the start node
  // (every class flagged at first, unchanged ones dropping out) leaves on that path the
  // preliminary and final sets of a new full pass, and may stop early only where they agree.
  void checkPathUpdate(TreeStateSets &sets, std::mt19937 &rng) {
    Tree *tree = sets.tree;
    const ParsimonyData *pd = sets.data;
    std::uniform_int_distribution<uint32_t> pick(0, tree->ntax - 1);
    TreeNode *tip = &tree->tips[pick(rng)];
    if (tip == tree->root) tip = tip == &tree->tips[0] ? &tree->tips[1] : &tree->tips[0];
    const uint32_t other = (static_cast<uint32_t>(tip->number) + 1 + pick(rng) % (tree->ntax - 1)) % tree->ntax;
    StateSetView *view = tip->stateSets[kPreliminarySet];
    void *const saved = view->units;
    view->units = static_cast<uint8_t *>(saved) + (static_cast<int64_t>(other) - tip->number) *
                                                       static_cast<int64_t>(sets.nodeBytes);
    ChainUpdateMasks masks;
    flagAllChainUnits(pd->chain, pd->layout, masks);
    std::vector<TreeNode *> path;
    for (TreeNode *v = tip->parent; v && v != tree->root; v = v->parent) {
      path.push_back(v);
      const uint8_t *a = nodeStateSet(v->firstChild, kPreliminarySet);
      const uint8_t *b = nodeStateSet(v->firstChild->nextSibling, kPreliminarySet);
      if (!updateNodeBlocks(pd->chain, pd->layout, sets.block, a, b, nodeStateSet(v, kPreliminarySet),
                            nodeStateSet(v, kUpperSet), nodeStateSet(v, kFinalSet), masks))
        break;
    }
    std::vector<std::vector<uint8_t>> updated;
    for (TreeNode *v : path)
      for (StateSetKind kind : {kPreliminarySet, kFinalSet})
        updated.push_back(definedBytes(sets, nodeStateSet(v, kind)));
    runTreeFullPass(sets);
    size_t i = 0;
    for (TreeNode *v : path)
      for (StateSetKind kind : {kPreliminarySet, kFinalSet})
        EXPECT_EQ(updated[i++], definedBytes(sets, nodeStateSet(v, kind)))
            << "node " << slotOf(tree, v) << " set " << kind;
    view->units = saved;
  }

  // For every branch of each random tree: the part lengths and final block of the full pass
  // equal the downpass of the tree rerooted on that branch, and add up to the length.
  void checkRandomTrees(const RandomCase &c) {
    std::mt19937 rng(c.seed);
    ASSERT_EQ(testing_support::runCommands("", randomData(rng, c.taxa, c.chars, c.typed, c.scale)), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    DataSet *ds = getActiveDataSet();
    const ParsimonyData *pd = getParsimonyData(ds);
    ASSERT_NE(pd->chain.firstOnRecords, nullptr) << "no stepmatrix record in the chain";
    for (int k = 0; k < 4; k++) {
      const std::string text = randomNewickTree(rng, c.taxa);
      SCOPED_TRACE(text);
      Tree *tree = load(readTrees("tree r = [&U] " + text + "\n", 1));
      const double length = computeTreeParsimonyLength(ds, tree, 1e37);
      ASSERT_LT(length, 1e37);
      TreeStateSets sets;
      ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
      EXPECT_EQ(runTreeDownpass(sets) + pd->lengthOffset, length);
      ASSERT_EQ(runTreeFullPass(sets) + pd->lengthOffset, length);
      const Graph g = graphOf(tree, ds);
      std::map<uint64_t, BranchValues> branches;
      for (TreeNode *p = tree->preorderHead; p; p = p->next) {
        if (p == tree->root) continue;
        const uint32_t s = slotOf(tree, p);
        // Every branch splits the length into the subtree, the branch and the rest.
        EXPECT_DOUBLE_EQ(sets.subtreeLength[s] + sets.branchSteps[s] + sets.upperLength[s], sets.length);
        const uint32_t parent = slotOf(tree, p->parent);
        branches[taxaBelow(p)] = BranchValues{sets.subtreeLength[s], sets.branchSteps[s], sets.upperLength[s],
                                              definedBytes(sets, nodeStateSet(p, kFinalSet)),
                                              "[&R] (" + g.newick(s, parent) + "," + g.newick(parent, s) + ");"};
      }
      ASSERT_EQ(branches.size(), 2 * c.taxa - 3);
      // Each subtree moved one branch away: the lengths the sets give, and the moved trees.
      std::vector<double> movedLengths;
      std::string moved;
      for (TreeNode *p = tree->preorderHead; p; p = p->next) {
        if (p == tree->root) continue;
        double steps = 0;
        const int result = scoreNeighbourMove(sets, p, steps, 1e37);
        if (result < 0) continue;
        EXPECT_EQ(result, 0);
        const TreeNode *parent = p->parent, *grand = parent->parent;
        const TreeNode *sibling = parent->firstChild == p ? p->nextSibling : parent->firstChild;
        const TreeNode *uncle = grand->firstChild == parent ? parent->nextSibling : grand->firstChild;
        movedLengths.push_back(sets.length - sets.branchSteps[slotOf(tree, p)] + steps + pd->lengthOffset);
        moved += "tree m" + std::to_string(movedLengths.size()) + " = " +
                 movedTree(g, slotOf(tree, p), slotOf(tree, parent), slotOf(tree, sibling), slotOf(tree, grand),
                           slotOf(tree, uncle), slotOf(tree, tree->root)) + "\n";
        // A bound below the moved length stops it; one a fraction above it does not.
        double bounded = 0, within = 0;
        if (steps > 0) {
          EXPECT_EQ(scoreNeighbourMove(sets, p, bounded, steps - 0.5), 1);
        }
        EXPECT_EQ(scoreNeighbourMove(sets, p, within, steps + 0.25), 0);
        EXPECT_EQ(within, steps);
      }
      ASSERT_GT(movedLengths.size(), 0u);
      const double total = sets.length;
      checkPathUpdate(sets, rng);
      const uint32_t firstMoved = readTrees(moved, static_cast<uint32_t>(movedLengths.size()));
      for (size_t i = 0; i < movedLengths.size(); i++)
        EXPECT_EQ(computeTreeParsimonyLength(ds, load(firstMoved + static_cast<uint32_t>(i)), 1e37), movedLengths[i])
            << "moved tree " << i + 1;
      // Each branch's rerooted tree, one at a time in the working tree.
      std::string rerooted;
      std::vector<uint64_t> order;
      for (const auto &[mask, v] : branches) {
        rerooted += "tree b" + std::to_string(order.size()) + " = " + v.rerooted + "\n";
        order.push_back(mask);
      }
      const uint32_t first = readTrees(rerooted, static_cast<uint32_t>(order.size()));
      for (size_t i = 0; i < order.size(); i++) {
        const BranchValues &v = branches[order[i]];
        SCOPED_TRACE(v.rerooted);
        Tree *r = load(first + static_cast<uint32_t>(i));
        TreeStateSets rs;
        ASSERT_EQ(bindTreeStateSets(r, ds, rs), 0);
        EXPECT_EQ(runTreeDownpass(rs), total);
        TreeNode *start = getStartNode(r);
        ASSERT_EQ(countChildren(start), 2u);
        const TreeNode *below = start->firstChild, *rest = below->nextSibling;
        if (taxaBelow(below) != order[i]) std::swap(below, rest);
        ASSERT_EQ(taxaBelow(below), order[i]);
        EXPECT_EQ(rs.subtreeLength[slotOf(r, below)], v.subtree);
        EXPECT_EQ(rs.subtreeLength[slotOf(r, rest)], v.upper);
        // The branch's steps are the whole length without the two pieces.
        EXPECT_EQ(v.branch, rs.length - rs.subtreeLength[slotOf(r, below)] - rs.subtreeLength[slotOf(r, rest)]);
        // The final sets are the sets of the root on that branch.
        EXPECT_EQ(definedBytes(rs, nodeStateSet(start, kPreliminarySet)), v.final);
      }
    }
  }
  CapturedOutput output;
};

// Short (integer) and float costs; stepmatrix characters alone and beside unordered and
// ordered ones.
TEST_P(StepmatrixNodeSetsTest, FullPassMatchesTheTreeRerootedOnEveryBranch) { checkRandomTrees(GetParam()); }

// Stepwise addition through the node blocks: the last taxon joined to each branch of a random
// tree of the others costs the connection of its block to the branch's final block, which is
// what the longer tree's whole length adds to the shorter one's.
TEST_P(StepmatrixNodeSetsTest, InsertionCostsAreTheLongerTreesLengths) {
  const RandomCase &c = GetParam();
  std::mt19937 rng(c.seed + 100);
  ASSERT_EQ(testing_support::runCommands("", randomData(rng, c.taxa, c.chars, c.typed, c.scale)), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  const ParsimonyData *pd = getParsimonyData(ds);
  const uint32_t added = c.taxa - 1;
  for (int k = 0; k < 3; k++) {
    const std::string text = randomNewickTree(rng, c.taxa - 1);
    SCOPED_TRACE(text);
    Tree *tree = load(readTrees("tree r = [&U] " + text + "\n", 1));
    TreeStateSets sets;
    ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
    ASSERT_GE(runTreeFullPass(sets), 0);
    const Graph g = graphOf(tree, ds);
    const uint8_t *tip = sets.tips.data() + sets.nodeBytes * added;
    std::vector<double> predicted;
    std::string longer;
    for (TreeNode *p = tree->preorderHead; p; p = p->next) {
      if (p == tree->root) continue;
      FitchLength steps;
      ASSERT_EQ(addNodeBlockConnectionLength(pd->chain, pd->layout, sets.block, tip, nodeStateSet(p, kFinalSet), steps,
                                             FitchBound{}),
                0);
      predicted.push_back(sets.length + fitchLengthValue(pd->layout, steps) + pd->lengthOffset);
      longer += "tree i" + std::to_string(predicted.size()) + " = " +
                insertedTree(g, slotOf(tree, p), slotOf(tree, p->parent), getTaxonName(ds, added),
                             slotOf(tree, tree->root)) + "\n";
    }
    const uint32_t first = readTrees(longer, static_cast<uint32_t>(predicted.size()));
    for (size_t i = 0; i < predicted.size(); i++)
      EXPECT_EQ(computeTreeParsimonyLength(ds, load(first + static_cast<uint32_t>(i)), 1e37), predicted[i])
          << "branch " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(RandomData, StepmatrixNodeSetsTest,
                         testing::Values(RandomCase{1, 8, 10, 10, "1"}, RandomCase{2, 11, 16, 9, "1"},
                                         RandomCase{3, 9, 12, 6, "1.5"}, RandomCase{4, 12, 20, 20, "1.5"}));

// An asymmetric and a symmetric type (rows: the state changed from; one cost of each given
// as asymOne and symOne, "1.0" making the type's costs floats) on alternate characters of
// the eight-taxon matrix, and two rooted trees.
std::string interleavedTypes(const std::string &asymOne, const std::string &symOne) {
  return "begin vokr; usertype asym (stepmatrix) = 4 0 1 2 3  . " + asymOne + " 2 3  2 . 1 2  3 2 . 1  4 3 2 .;\n"
         "usertype sym (stepmatrix) = 4 0 1 2 3  . " + symOne + " 3 2  1 . 2 3  3 2 . 2  2 3 2 .;\n"
         "ctype asym:1 3 5 7, sym:2 4 6 8; end;";
}
const std::vector<std::string> kTwoTrees = {"((((t0,t1),t2),t3),((t4,t5),(t6,t7)));",
                                            "(((t0,t4),(t1,t5)),((t2,t6),(t3,t7)));"};

// Characters of an asymmetric and a symmetric type interleaved: the chain's stepmatrix
// records take the symmetric ones only, the lengths stay those of each character, and the
// node sets refuse the asymmetric (directed) ones until they are excluded.
// R phangorn 2.11.1: sankoff(tree, phyDat(m, type = "USER", levels = 0:3), cost = t(C),
// site = "site") with C each type's costs (rows: state changed from) on the two rooted trees:
// asym 9 6 8 10 9 8 10 8 and 4 7 8 10 9 7 8 8, sym 10 9 9 10 9 10 11 10 and 5 10 8 11 9 10 9 9.
TEST_F(StepmatrixNodeSetsTest, InterleavedTypesSplitBetweenChainAndDirectedRecords) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  for (const char *scale : {"1", "1.0"}) {
    SCOPED_TRACE(scale);
    const std::string one = scale;
    ASSERT_EQ(testing_support::runCommands("", "include all;" + interleavedTypes(one, one)), 0);
    const std::vector<std::string> &trees = kTwoTrees;
    EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{75, 69}));
    DataSet *ds = getActiveDataSet();
    const ParsimonyData *pd = getParsimonyData(ds);
    uint32_t chained = 0;
    for (const ParsimonyClassMethods *m = pd->chain.firstOnRecords; m; m = m->next) chained += m->records.count();
    EXPECT_EQ(chained, 4u);
    const std::vector<std::vector<float>> expected = {{9, 9, 8, 10, 9, 10, 10, 10}, {4, 10, 8, 11, 9, 10, 8, 9}};
    for (size_t i = 0; i < trees.size(); i++) {
      testing_support::PostorderTree t = testing_support::userTree(trees[i]);
      std::vector<float> per;
      computeCharacterLengths(ds, t.tree, per);
      EXPECT_EQ(per, expected[i]) << trees[i];
    }
    Tree *tree = load(readTrees("tree x = [&U] " + trees[0] + "\n", 1));
    TreeStateSets sets;
    EXPECT_EQ(bindTreeStateSets(tree, ds, sets), 1);
    EXPECT_NE(testing_support::captured().lastMessage.find("asymmetric stepmatrix"), std::string::npos);
    // The symmetric characters alone: an unrooted length, kept in the node sets.
    ASSERT_EQ(testing_support::runCommands("", "exclude 1 3 5 7;"), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    tree = load(readTrees("tree y = [&U] " + trees[0] + "\n", 1));
    ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
    EXPECT_EQ(runTreeFullPass(sets), 39);  // 10 + 9 + 10 + 10
  }
}

// The split a search keeps: the chain's node blocks (the Fitch classes and the symmetric
// stepmatrix records) and the directed records (the asymmetric stepmatrix characters)
// together give each tree's whole length; so do the Fitch classes alone with records of
// every stepmatrix character, as before the split.
TEST_F(StepmatrixNodeSetsTest, ChainBlocksAndDirectedRecordsAddUpToTheLength) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", interleavedTypes("1.0", "1")), 0);
  const std::vector<std::string> &trees = kTwoTrees;
  const std::vector<double> lengths = testing_support::lengthsOnEveryPath(trees);
  EXPECT_EQ(lengths, (std::vector<double>{75, 69}));  // R phangorn, as above
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  const FitchLayout &L = pd->layout;
  for (bool directedOnly : {true, false}) {
    SCOPED_TRACE(directedOnly ? "symmetric characters in the chain" : "every stepmatrix character in the records");
    SearchClassRecords records;
    ASSERT_EQ(buildSearchClassRecords(ds, FitchIsa::Scalar, records, directedOnly), 0);
    EXPECT_EQ(records.stepmatrixChars, directedOnly ? (std::vector<uint32_t>{0, 2, 4, 6})
                                                    : (std::vector<uint32_t>{1, 3, 5, 7, 0, 2, 4, 6}));
    const ChainNodeBlock block = planChainNodeBlock(pd->chain, L);
    for (size_t k = 0; k < trees.size(); k++) {
      testing_support::PostorderTree t = testing_support::userTree(trees[k]);
      const uint32_t n = t.tree.tipCount, internal = t.tree.internalCount;
      FitchBuffer tips, nodes, recordNodes;
      ASSERT_TRUE(tips.allocate(block.bytes * n) && nodes.allocate(block.bytes * internal) &&
                  recordNodes.allocate(records.layout.bytes * internal));
      makeChainTipBlocks(pd, block, tips.data());
      fillChainRecords(pd, block, internal, nodes.data());
      auto node = [&](uint32_t v) {
        return v < n ? tips.data() + block.bytes * v : nodes.data() + block.bytes * (v - n);
      };
      auto record = [&](uint32_t v) -> const uint8_t * {
        return v < n ? records.tip(v) : recordNodes.data() + records.layout.bytes * (v - n);
      };
      auto internalRecord = [&](uint32_t i) { return recordNodes.data() + records.layout.bytes * i; };
      FitchLength length;
      for (uint32_t i = 0; i < internal; i++) {
        const uint32_t a = t.tree.children[2 * i], b = t.tree.children[2 * i + 1];
        if (directedOnly)
          downpassNodeBlocks(pd->chain, L, block, node(a), node(b), node(n + i), &length);
        else
          downpassAllClasses(pd->chain, L, node(a), node(b), node(n + i), &length);
        FitchLength inc = combineClassRecords(records.kernels, records.layout, record(a), record(b), internalRecord(i));
        length.scaled += inc.scaled;
        length.real += inc.real;
      }
      FitchLength root = classRecordRootCost(records.kernels, records.layout, record(n + internal - 1));
      length.scaled += root.scaled;
      length.real += root.real;
      EXPECT_EQ(fitchLengthValue(L, length) + pd->stepmatrix.asymmetricOffset + pd->lengthOffset, lengths[k])
          << trees[k];
    }
  }
}

// Reconstructions with the two types interleaved (their characters no longer in character
// order in the stepmatrix lists): the output kernels give the per-character reference's
// state sets, states and branch changes, and each character the states it has with the
// other type excluded (characters are reconstructed independently).
TEST_F(StepmatrixNodeSetsTest, ReconstructionsOfInterleavedTypes) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  for (const auto &[asymOne, symOne] : {std::pair{"1", "1"}, std::pair{"1.0", "1"}, std::pair{"1", "1.0"}}) {
    SCOPED_TRACE(testing::Message() << "asym " << asymOne << ", sym " << symOne);
    ASSERT_EQ(testing_support::runCommands("", "include all;" + interleavedTypes(asymOne, symOne)), 0);
    for (int opt : {kAccTran, kDelTran, kMinF}) {
      SCOPED_TRACE(opt);
      auto reconstruct = [&](const char *exclude, ReconstructionPath path, TreeReconstruction &rec) {
        ASSERT_EQ(testing_support::runCommands("", std::string("include all; ") + exclude), 0);
        ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
        Tree *tree = load(readTrees("tree x = [&R] " + kTwoTrees[0] + "\n", 1));
        ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), tree, opt, rec, path), 0);
      };
      TreeReconstruction both, scalar, asymmetric, symmetric;
      reconstruct("", ReconstructionPath::Kernels, both);
      reconstruct("", ReconstructionPath::Scalar, scalar);
      reconstruct("exclude 2 4 6 8;", ReconstructionPath::Kernels, asymmetric);
      reconstruct("exclude 1 3 5 7;", ReconstructionPath::Kernels, symmetric);
      EXPECT_EQ(both.mprSets, scalar.mprSets);
      EXPECT_EQ(both.assigned, scalar.assigned);
      EXPECT_EQ(both.branchLength, scalar.branchLength);
      EXPECT_EQ(both.branchMinimum, scalar.branchMinimum);
      EXPECT_EQ(both.branchMaximum, scalar.branchMaximum);
      for (uint32_t c = 0; c < 8; c++) {
        const TreeReconstruction &alone = c % 2 ? symmetric : asymmetric;
        const uint32_t k = both.column[c], j = alone.column[c];
        ASSERT_NE(k, UINT32_MAX);
        ASSERT_NE(j, UINT32_MAX);
        EXPECT_EQ(both.columnLength[k], alone.columnLength[j]) << "character " << c + 1;
        for (uint32_t s = 0; s < both.slotCount; s++) {
          EXPECT_EQ(both.assigned[size_t(k) * both.slotCount + s], alone.assigned[size_t(j) * alone.slotCount + s])
              << "character " << c + 1 << ", slot " << s;
          EXPECT_EQ(both.mprSets[size_t(k) * both.slotCount + s], alone.mprSets[size_t(j) * alone.slotCount + s])
              << "character " << c + 1 << ", slot " << s;
        }
      }
    }
  }
}

// A bound counts the steps of float (decimal) costs too, under integer weights: a tree
// longer than the bound has no length (1e37), one within it keeps its length.
TEST_F(StepmatrixNodeSetsTest, BoundsCountFloatCosts) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype sym (stepmatrix) = 4 0 1 2 3  . 1.5 3 2  1.5 . 2 3 "
                                             " 3 2 . 2  2 3 2 .; ctype sym:1-4; end;"),
            0);
  const std::vector<std::string> trees = {"((((t0,t1),t2),t3),((t4,t5),(t6,t7)));"};
  const double length = testing_support::lengthsOnEveryPath(trees)[0];
  ASSERT_LT(length, 1e37);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees, length)[0], length);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees, length - 0.5)[0], 1e37);
  Tree *tree = load(readTrees("tree x = [&U] " + trees[0] + "\n", 1));
  EXPECT_EQ(computeTreeParsimonyLength(getActiveDataSet(), tree, length - 0.5), 1e37);
}

} // namespace
