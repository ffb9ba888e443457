// Parsimony on the tree object: lengths of trees read with getTrees against the plain-array
// kernels and R phangorn, the full pass's branch steps and part lengths, trees missing taxa
// and multifurcations; the kernels' postorder arrays read from a stored tree's links, and a
// top trichotomy split into two binary nodes keeping the length and every column's steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/services.h"
#include "fitch_kernel_cases.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"

using testing_support::CapturedOutput;

namespace {

class TreeParsimonyTest : public testing_support::ParsimonyFixture {
 protected:
  void loadRana() {
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", "getTrees file=" + testing_support::testDataPath("rana_user_trees.tre") + ";"), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    ASSERT_EQ(getTreeCount(getActiveDataSet()), 4u);
  }
  Tree *load(uint32_t number) {
    Tree *tree = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), number, tree), 0u);
    return tree;
  }
  CapturedOutput output;
};

// R phangorn: parsimony(tree, read.phyDat("rana.nex", format = "nexus", type = "DNA"),
//   method = "fitch") on the four trees of rana_user_trees.tre -> 4147 8481 8131 4126.
TEST_F(TreeParsimonyTest, RanaTreesMatchPhangornAndThePostorderArrays) {
  loadRana();
  const double expected[] = {4147, 8481, 8131, 4126};
  DataSet *ds = getActiveDataSet();
  for (uint32_t i = 0; i < 4; i++) {
    Tree *tree = load(i + 1);
    EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), expected[i]) << i;
    TreePostorderArrays arrays;
    ASSERT_TRUE(makeFitchTreeOfTree(tree, ds->activeTaxonCount, arrays));
    EXPECT_EQ(computeFitchTreeLength(ds, arrays.tree, 1e37), expected[i]) << i;
    // The bound stops the length only when it is exceeded.
    EXPECT_EQ(computeTreeParsimonyLength(ds, tree, expected[i]), expected[i]);
    EXPECT_EQ(computeTreeParsimonyLength(ds, tree, expected[i] - 1), 1e37);

    TreeStateSets sets;
    ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
    EXPECT_EQ(runTreeDownpass(sets), expected[i]);
    EXPECT_EQ(runTreeFullPass(sets), expected[i]);
    // Every branch splits the length into the subtree below, the branch and the rest.
    for (TreeNode *p = tree->preorderHead; p; p = p->next) {
      if (p == tree->root) continue;
      uint32_t s = slotOf(tree, p);
      EXPECT_EQ(sets.subtreeLength[s] + sets.branchSteps[s] + sets.upperLength[s], expected[i]);
      EXPECT_GE(sets.branchSteps[s], 0);
    }
  }
}

// The branch steps of the full pass equal the length of the tree rerooted on that branch,
// minus the two parts: checked by joining each subtree's preliminary set to its upper set.
TEST_F(TreeParsimonyTest, UpperSetsGiveTheRestOfTheTree) {
  loadRana();
  DataSet *ds = getActiveDataSet();
  Tree *tree = load(1);
  TreeStateSets sets;
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  ASSERT_EQ(runTreeFullPass(sets), 4147);
  const FitchLayout &L = sets.data->layout;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p == tree->root || p == getStartNode(tree)) continue;  // the start has no branch here
    FitchLength steps;
    selectFitchKernels().connect(L, nodeStateSet(p, kPreliminarySet), nodeStateSet(p, kUpperSet), steps, FitchBound{},
                                 nullptr);
    EXPECT_EQ(fitchLengthValue(L, steps), sets.branchSteps[slotOf(tree, p)]);
  }
}

// Four taxa, two binary characters (0011 and 0110), counted by hand: the star 2 + 2; ab|cd
// 1 + 2, ac|bd 2 + 2, bc|ad 2 + 1; ((a,b),c) without d 1 + 1.
TEST_F(TreeParsimonyTest, SubsetsAndMultifurcations) {
  ASSERT_EQ(testing_support::runCommands(
                "", "begin data; dimensions ntax=4 nchar=2; format symbols=\"01\"; matrix a 00 b 01 c 11 d 10; end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  makeStarTree(tree, 4, false, 4, nullptr);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 4);  // two per character
  TreePostorderArrays arrays;
  ASSERT_TRUE(makeFitchTreeOfTree(tree, 4, arrays));
  EXPECT_EQ(computeFitchTreeLength(ds, arrays.tree, 1e37), 4);
  TreeStateSets sets;
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  EXPECT_EQ(runTreeDownpass(sets), 4);
  EXPECT_EQ(runTreeFullPass(sets), -1);  // not binary

  // ((a,b),c) with d left out: character 1 (0,0,1) one step, character 2 (0,1,1) one step.
  makeThreeTaxonTree(tree, 2, 0, 1, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 2);
  EXPECT_FALSE(makeFitchTreeOfTree(tree, 4, arrays));
  makeFourTaxonTree(tree, 3, 2, 0, 1, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 3);
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  EXPECT_EQ(runTreeFullPass(sets), 3);
  makeFourTaxonTree(tree, 3, 1, 0, 2, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 4);
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  EXPECT_EQ(runTreeFullPass(sets), 4);
  makeFourTaxonTree(tree, 3, 0, 1, 2, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 3);
}

} // namespace

using namespace fitch_test_cases;

namespace {

struct TreeOwner {
  Tree *tree;
  ~TreeOwner() { freeTree(tree, true); }
};
struct BufferOwner {
  TreeBuffer *buffer;
  ~BufferOwner() { freeTreeBuffer(buffer); }
};

// A random tree of n taxa: binary and held by tip 0, then rooted on a random branch when
// asked, with some branches collapsed (often one below the top, leaving a top trichotomy).
void randomTree(Tree *tree, uint32_t n, bool rooted, uint32_t collapses, std::mt19937_64 &rng) {
  makeThreeTaxonTree(tree, 0, 1, 2, n);
  std::vector<TreeNode *> branches{tree->root->firstChild, &tree->tips[1], &tree->tips[2]};
  for (uint32_t t = 3; t < n; t++) {
    TreeNode *branch = branches[rng() % branches.size()];
    TreeNode *spare = findSpareNode(tree);
    insertTipOnBranch(tree, &tree->tips[t], branch, spare);
    branches.push_back(spare);
    branches.push_back(&tree->tips[t]);
  }
  if (rooted) {
    // The holder tip and its child become the two children of a root below the basal root node.
    TreeNode *holder = tree->root, *child = holder->firstChild, *root = findSpareNode(tree), *basal = &tree->nodes[0];
    holder->firstChild = nullptr;
    basal->parent = basal->nextSibling = nullptr;
    basal->firstChild = root;
    root->parent = basal;
    root->nextSibling = nullptr;
    root->firstChild = holder;
    holder->parent = child->parent = root;
    holder->nextSibling = child;
    child->nextSibling = nullptr;
    tree->root = basal;
    tree->flags |= kTreeRooted;
  }
  for (uint32_t k = 0; k < collapses; k++) {
    std::vector<TreeNode *> internal;
    for (uint32_t s = n + 1; s < tree->slotCount; s++) {
      TreeNode *p = &tree->nodes[s];
      if (p->firstChild && p->parent && p->parent->parent) internal.push_back(p);
    }
    if (internal.empty()) break;
    collapseBranch(tree, internal[rng() % internal.size()]);
  }
  markTreeTopologyChanged(tree);
}

} // namespace

TEST(TreeParsimony, StoredTreeLinksGiveTheArraysOfTheLoadedTree) {
  std::mt19937_64 rng(20261213);
  const uint32_t n = 23;
  TreeOwner built{newTree(n, 0, true)}, loaded{newTree(n, 0, true)};
  BufferOwner buffer{newTreeBuffer(n, 64, nullptr, false, false, false)};
  ASSERT_TRUE(built.tree && loaded.tree && buffer.buffer);
  uint32_t multifurcating = 0;
  for (uint32_t k = 0; k < 60; k++) {
    randomTree(built.tree, n, k % 2 == 1, k % 3 == 0 ? 0 : 1 + static_cast<uint32_t>(rng() % 6), rng);
    const int32_t number = addTreeToBuffer(built.tree, buffer.buffer, false);
    ASSERT_GT(number, 0);
    SCOPED_TRACE(testing::Message() << "tree " << number);
    TreePostorderArrays fromTree, fromLinks;
    StoredTreeLinks links;
    ASSERT_EQ(loadTreeFromBuffer(buffer.buffer, static_cast<uint32_t>(number), loaded.tree), n);
    ASSERT_TRUE(makeFitchTreeOfTree(loaded.tree, n, fromTree));
    ASSERT_TRUE(readStoredTreeLinks(buffer.buffer, static_cast<uint32_t>(number), links));
    ASSERT_TRUE(makeFitchTreeOfLinks(links, n, fromLinks));
    EXPECT_EQ(fromLinks.children, fromTree.children);
    EXPECT_EQ(fromLinks.childStart, fromTree.childStart);
    EXPECT_EQ(fromLinks.tree.internalCount, fromTree.tree.internalCount);
    EXPECT_EQ(fromLinks.tree.rooted, fromTree.tree.rooted);
    EXPECT_EQ(fromLinks.tree.rooted, k % 2 == 1);
    multifurcating += !fromTree.childStart.empty();
  }
  EXPECT_GT(multifurcating, 20u);
  // A tree number beyond the buffer reads nothing.
  StoredTreeLinks links;
  EXPECT_FALSE(readStoredTreeLinks(buffer.buffer, getBufferTreeCount(buffer.buffer) + 1, links));
}

// One set of arrays and one of links taken from tree to tree, of two taxon counts and of
// every shape (binary, a top trichotomy below the basal root as a tree read as rooted from an
// unrooted description has, multifurcations below the top), give each tree the arrays made
// afresh from it.
TEST(TreeParsimony, ArraysAndLinksReusedAcrossTreesGiveEachTreesOwn) {
  std::mt19937_64 rng(20261216);
  const uint32_t sizes[2] = {23, 9};
  TreeOwner built[2] = {{newTree(sizes[0], 0, true)}, {newTree(sizes[1], 0, true)}};
  TreeOwner loaded[2] = {{newTree(sizes[0], 0, true)}, {newTree(sizes[1], 0, true)}};
  BufferOwner buffers[2] = {{newTreeBuffer(sizes[0], 64, nullptr, false, false, false)},
                            {newTreeBuffer(sizes[1], 64, nullptr, false, false, false)}};
  TreePostorderArrays reused;
  StoredTreeLinks links;
  for (uint32_t k = 0; k < 80; k++) {
    const uint32_t which = k % 5 < 2 ? 0 : 1, n = sizes[which], shape = k % 4;
    Tree *tree = built[which].tree;
    randomTree(tree, n, shape == 1 || shape == 2, shape == 3 ? 1 + static_cast<uint32_t>(rng() % 3) : 0, rng);
    if (shape == 2) {
      // The top's internal child joined to it: three children below the basal root.
      TreeNode *top = tree->root->firstChild, *inner = top->firstChild;
      while (!inner->firstChild) inner = inner->nextSibling;
      collapseBranch(tree, inner);
      markTreeTopologyChanged(tree);
    }
    const int32_t number = addTreeToBuffer(tree, buffers[which].buffer, false);
    ASSERT_GT(number, 0);
    SCOPED_TRACE(testing::Message() << "tree " << k);
    TreePostorderArrays fresh;
    ASSERT_EQ(loadTreeFromBuffer(buffers[which].buffer, static_cast<uint32_t>(number), loaded[which].tree), n);
    ASSERT_TRUE(makeFitchTreeOfTree(loaded[which].tree, n, fresh));
    ASSERT_TRUE(readStoredTreeLinks(buffers[which].buffer, static_cast<uint32_t>(number), links));
    ASSERT_TRUE(makeFitchTreeOfLinks(links, n, reused));
    const FitchTree &a = reused.tree, &b = fresh.tree;
    ASSERT_EQ(a.tipCount, n);
    ASSERT_EQ(a.internalCount, b.internalCount);
    EXPECT_EQ(a.rooted, b.rooted);
    ASSERT_EQ(a.childStart == nullptr, b.childStart == nullptr);
    const uint32_t entries = a.childStart ? a.childStart[a.internalCount] : 2 * a.internalCount;
    ASSERT_EQ(reused.children.size(), entries);
    EXPECT_EQ(std::vector<uint32_t>(a.children, a.children + entries), fresh.children);
    if (a.childStart) {
      EXPECT_EQ(std::vector<uint32_t>(a.childStart, a.childStart + a.internalCount + 1), fresh.childStart);
    }
    if (shape == 2) {
      ASSERT_NE(a.childStart, nullptr);
      EXPECT_EQ(a.childStart[a.internalCount] - a.childStart[a.internalCount - 1], 3u);
    }
  }
}

namespace {

// Per position of a node vector, how many change masks had that bit.
void tally(const FitchLayout &L, const uint8_t *changes, std::vector<uint32_t> &counts) {
  for (size_t bit = 0; bit < L.nodeBytes() * 8; bit++) counts[bit] += changes[bit / 8] >> (bit % 8) & 1;
}
void tallyChild(const uint8_t *changes, void *context) {
  auto *c = static_cast<std::pair<const FitchLayout *, std::vector<uint32_t> *> *>(context);
  tally(*c->first, changes, *c->second);
}

// A random tree of the case's taxa whose top node has three children, as the arrays of a
// tree read as rooted from an unrooted description.
void topTrichotomyTree(RandomCase &rc, std::mt19937_64 &rng, TreePostorderArrays &out) {
  const uint32_t taxa = rc.tree.tipCount;
  std::vector<uint32_t> pool(taxa);
  for (uint32_t t = 0; t < taxa; t++) pool[t] = t;
  out.children.clear();
  out.childStart.clear();
  uint32_t next = taxa;
  while (pool.size() > 3) {
    const size_t i = rng() % pool.size();
    const uint32_t a = pool[i];
    pool.erase(pool.begin() + static_cast<long>(i));
    const size_t j = rng() % pool.size();
    out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
    out.children.push_back(a);
    out.children.push_back(pool[j]);
    pool[j] = next++;
  }
  out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
  out.children.insert(out.children.end(), pool.begin(), pool.end());
  out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
  out.tree.tipCount = taxa;
  out.tree.internalCount = next - taxa + 1;
  out.tree.children = out.children.data();
  out.tree.childStart = out.childStart.data();
  out.tree.rooted = true;
}

} // namespace

TEST(TreeParsimony, TopTrichotomySplitKeepsTheLengthAndEveryColumnsSteps) {
  std::mt19937_64 rng(20261214);
  const uint32_t groups[kFitchWidthCount] = {4, 2, 0, 2, 0};
  ParsimonyData plain;  // neither directed nor stepmatrix classes, no ancestor
  for (int weightKind = 0; weightKind <= 3; weightKind++)
    for (uint32_t rep = 0; rep < 4; rep++) {
      SCOPED_TRACE(testing::Message() << "weights " << weightKind << " case " << rep);
      RandomCase rc;
      makeCase(rc, rng, 19 + rep, 4, groups, weightKind);
      const FitchLayout &L = rc.L;
      const size_t nb = L.nodeBytes();
      TreePostorderArrays arrays;
      topTrichotomyTree(rc, rng, arrays);
      const uint32_t before = arrays.tree.internalCount;
      FitchBuffer internal;
      internal.allocate(nb * (before + 1));
      for (FitchIsa isa : supportedPaths()) {
        SCOPED_TRACE(fitchIsaName(isa));
        const FitchKernels &k = getFitchKernels(isa);
        TreePostorderArrays split = arrays;
        split.tree.children = split.children.data();
        split.tree.childStart = split.childStart.data();
        FitchLength multifurcation, binary;
        ASSERT_EQ(fitchTreeLength(k, L, arrays.tree, rc.tips.data(), internal.data(), multifurcation, FitchBound{}), 0);
        // The top node's steps, child by child, column by column.
        std::vector<uint32_t> topSteps(nb * 8, 0), splitSteps(nb * 8, 0);
        {
          const uint32_t *top = arrays.children.data() + arrays.childStart[before - 1];
          auto vec = [&](uint32_t v) {
            return v < rc.tree.tipCount ? rc.tips.data() + size_t(v) * nb
                                        : internal.data() + size_t(v - rc.tree.tipCount) * nb;
          };
          const uint8_t *kids[3] = {vec(top[0]), vec(top[1]), vec(top[2])};
          std::pair<const FitchLayout *, std::vector<uint32_t> *> context{&L, &topSteps};
          FitchBuffer dest, ab, changes;
          dest.allocate(nb), ab.allocate(nb), changes.allocate(nb);
          FitchLength unused;
          fitchMultifurcation(L, kids, 3, dest.data(), unused, tallyChild, &context);
          std::memset(changes.data(), 0, nb);
          k.combine(L, kids[0], kids[1], ab.data(), unused, changes.data());
          tally(L, changes.data(), splitSteps);
          std::memset(changes.data(), 0, nb);
          k.combine(L, ab.data(), kids[2], dest.data(), unused, changes.data());
          tally(L, changes.data(), splitSteps);
        }
        EXPECT_EQ(topSteps, splitSteps);
        ASSERT_TRUE(splitTopTrichotomy(split, &plain));
        EXPECT_EQ(split.tree.internalCount, before + 1);
        EXPECT_EQ(split.tree.childStart, nullptr);  // every node binary now
        ASSERT_EQ(fitchTreeLength(k, L, split.tree, rc.tips.data(), internal.data(), binary, FitchBound{}), 0);
        EXPECT_EQ(binary.scaled, multifurcation.scaled);
        EXPECT_EQ(binary.real, multifurcation.real);
      }
    }
}

TEST(TreeParsimony, TopTrichotomyStaysWhereSomethingJoinsTheTop) {
  std::mt19937_64 rng(3);
  RandomCase rc;
  const uint32_t groups[kFitchWidthCount] = {2, 0, 0, 0, 0};
  makeCase(rc, rng, 9, 2, groups, 0);
  TreePostorderArrays arrays;
  topTrichotomyTree(rc, rng, arrays);
  // An ancestor joined below the root of a rooted tree sees the top node's own sets.
  ParsimonyData withAncestor;
  withAncestor.undirectedAncestor = true;
  EXPECT_FALSE(splitTopTrichotomy(arrays, &withAncestor));
  // Stepmatrix characters are scored on the tree as it is.
  ParsimonyData stepmatrix;
  stepmatrix.stepmatrix.present = true;
  EXPECT_FALSE(splitTopTrichotomy(arrays, &stepmatrix));
  EXPECT_FALSE(splitTopTrichotomy(arrays, nullptr));
  // Unrooted, the same ancestor stays away from the top.
  arrays.tree.rooted = false;
  EXPECT_TRUE(splitTopTrichotomy(arrays, &withAncestor));
}
