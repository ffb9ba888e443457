// Maximum agreement subtrees of two trees: rooted trees against R phangorn mast(), unrooted
// trees against an exhaustive search in R (ape keep.tip on every taxon subset, largest with
// phangorn RF.dist 0), and polytomies worked by hand. Every optimal set of several trees
// against a search of all taxon subsets, and the "d" distance worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/run_state.h"
#include "trees/agreement_subtrees.h"
#include "trees/tree.h"
#include "newick_trees_support.h"

using namespace testing_support;

namespace {

class AgreementTest : public NewickTreesTest {
 protected:
  int32_t mast(size_t i, size_t j, bool rooted) { return agreementSubtreeSize(tree(i), tree(j), rooted); }
};

TEST_F(AgreementTest, RootedTreesAgreeWithPhangorn) {
  useTaxa(numberedTaxa(8));
  // R: set.seed(8); rtree(8) x 4; phangorn mast(x, y, tree = FALSE, rooted = TRUE) sizes.
  read({"((((t7,t2),t6),t1),(((t5,t8),t4),t3));", "((((t7,t8),(t2,((t5,t6),t1))),t4),t3);",
        "((t3,t1),(((t4,(t8,t2)),t5),(t7,t6)));", "(((t4,t1),(((t7,t2),t6),(t3,t5))),t8);"},
       true);
  const int32_t sizes[] = {4, 4, 4, 5, 4, 4};
  size_t k = 0;
  for (size_t i = 1; i < 4; i++)
    for (size_t j = 0; j < i; j++, k++) {
      EXPECT_EQ(mast(i, j, true), sizes[k]) << i << "," << j;
      EXPECT_EQ(mast(j, i, true), sizes[k]) << j << "," << i;
    }
  EXPECT_EQ(mast(2, 2, true), 8);
}

TEST_F(AgreementTest, UnrootedTreesAgreeWithAnExhaustiveSearch) {
  useTaxa(numberedTaxa(12));
  // Trees 1, 2, 4 and 6 of the 20 random 12-taxon trees of the treeDist cases (R: set.seed(12),
  // unroot(rtree(12))); sizes by trying every taxon subset from the largest down (R ape
  // keep.tip on both trees, phangorn RF.dist(rooted = FALSE) == 0).
  read({"(t2,t8,((((t12,t10),t1),(t6,(t4,(t9,t5)))),((t3,t7),t11)));",
        "(((t7,t6),t12),t4,((t3,(t5,(t8,t2))),((t1,(t11,t10)),t9)));",
        "(t11,t10,(((((t4,(t5,t7)),t12),t3),((t2,t1),t8)),(t6,t9)));",
        "((t12,t8),((t11,t9),(t4,(t7,t5))),(t6,(t3,((t1,t2),t10))));"},
       false);
  EXPECT_EQ(mast(1, 0, false), 7);
  EXPECT_EQ(mast(3, 2, false), 8);
  EXPECT_EQ(mast(0, 1, false), 7);
  EXPECT_EQ(mast(2, 2, false), 12);
}

TEST_F(AgreementTest, PolytomiesAgreeOnlyWhereBothTreesAreResolved) {
  useTaxa(numberedTaxa(6));
  read({"(t1,t2,t3,t4,t5,t6);", "(t1,t2,(t3,(t4,(t5,t6))));", "(t1,t2,(t3,t4,(t5,t6)));"}, false);
  // Any three taxa agree; four taxa resolved in one tree and not in the other do not: the
  // caterpillar resolves every four.
  EXPECT_EQ(mast(0, 1, false), 3);
  EXPECT_EQ(mast(1, 1, false), 6);
  // (t1,t2,(t3,t4,(t5,t6))) against the caterpillar: t1 t2 t3 t5 t6 (or t4 for t3) agree.
  EXPECT_EQ(mast(1, 2, false), 5);
  // The polytomy (t3,t4,(t5,t6)) with t1 outside it leaves t1 t3 t4 t5 unresolved, as in the star.
  EXPECT_EQ(mast(2, 0, false), 4);
}

// A random tree on n taxa as Newick text: random joining of subtrees, with each internal
// branch collapsed with probability collapse (polytomies).
std::string randomNewick(uint32_t n, std::mt19937 &rng, double collapse, bool rooted) {
  struct Part {
    std::string text;
    bool internal;
  };
  std::vector<Part> parts;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t t : order) parts.push_back({"t" + std::to_string(t + 1), false});
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto inner = [](const Part &p) { return p.internal ? p.text.substr(1, p.text.size() - 2) : p.text; };
  uint32_t stop = rooted ? 2 : 3;
  while (parts.size() > stop) {
    size_t a = rng() % parts.size();
    Part first = parts[a];
    parts.erase(parts.begin() + static_cast<long>(a));
    size_t b = rng() % parts.size();
    Part second = parts[b];
    parts.erase(parts.begin() + static_cast<long>(b));
    std::string joined = (first.internal && unit(rng) < collapse ? inner(first) : first.text) + "," +
                         (second.internal && unit(rng) < collapse ? inner(second) : second.text);
    parts.push_back({"(" + joined + ")", true});
  }
  std::string text = "(";
  for (size_t k = 0; k < parts.size(); k++) text += (k ? "," : "") + parts[k].text;
  return text + ");";
}

// The groups of a tree restricted to the taxa of mask (rooted: clusters; unrooted: splits
// named by the side without the mask's smallest taxon), trivial ones left out.
std::set<uint64_t> restrictedGroups(Tree *tree, uint64_t mask, bool rooted) {
  computeDescendantSets(tree);
  std::set<uint64_t> groups;
  int size = __builtin_popcountll(mask);
  uint64_t low = mask & (~mask + 1);
  for (uint32_t s = 0; s < tree->slotCount; s++) {
    TreeNode *p = &tree->nodes[s];
    if (!p->taxa || (!p->parent && p != tree->root)) continue;
    uint64_t g = p->taxa[0] & mask;
    if (!rooted && (g & low)) g = mask & ~g;
    int k = __builtin_popcountll(g);
    if (k >= 2 && k <= size - (rooted ? 1 : 2)) groups.insert(g);
  }
  return groups;
}

// Every largest taxon set on which all the trees agree, by trying every subset.
std::set<uint64_t> agreementSetsBySearch(const std::vector<Tree *> &trees, uint32_t n, bool rooted) {
  std::set<uint64_t> best;
  int bestSize = 0;
  for (uint64_t mask = 1; mask < (uint64_t(1) << n); mask++) {
    int size = __builtin_popcountll(mask);
    if (size < bestSize) continue;
    std::set<uint64_t> first = restrictedGroups(trees[0], mask, rooted);
    bool agree = true;
    for (size_t t = 1; t < trees.size() && agree; t++) agree = restrictedGroups(trees[t], mask, rooted) == first;
    if (!agree) continue;
    if (size > bestSize) best.clear();
    bestSize = size;
    best.insert(mask);
  }
  return best;
}

TEST_F(AgreementTest, EveryOptimalSetOfSeveralTreesIsFound) {
  // Binary and multifurcating, rooted and unrooted, two and three trees: the sets, their
  // number and the size against a search of all subsets, the size also against the
  // two-tree routine.
  const uint32_t n = 9;
  useTaxa(numberedTaxa(n));
  std::mt19937 rng(20261212);
  for (int round = 0; round < 48; round++) {
    bool rooted = round % 2 == 0;
    double collapse = (round / 2) % 3 == 0 ? 0.0 : 0.4;
    size_t count = round % 4 < 2 ? 2 : 3;
    std::vector<std::string> texts;
    for (size_t t = 0; t < count; t++) texts.push_back(randomNewick(n, rng, collapse, rooted));
    read(texts, rooted);
    std::vector<Tree *> trees;
    for (size_t t = 0; t < count; t++) trees.push_back(tree(t));
    std::set<uint64_t> expected = agreementSetsBySearch(trees, n, rooted);
    AgreementSets all, one;
    ASSERT_EQ(findAgreementSubtrees(trees.data(), static_cast<uint32_t>(count), n, rooted, true, 0, nullptr, &all), 0);
    ASSERT_EQ(findAgreementSubtrees(trees.data(), static_cast<uint32_t>(count), n, rooted, false, 0, nullptr, &one), 0);
    std::string where = texts[0] + " " + texts[1] + (count > 2 ? " " + texts[2] : "");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(all.size, static_cast<uint32_t>(__builtin_popcountll(*expected.begin()))) << where;
    std::vector<uint64_t> found;
    for (uint32_t k = 0; k < all.setCount(); k++) found.push_back(all.set(k)[0]);
    EXPECT_EQ(std::set<uint64_t>(found.begin(), found.end()), expected) << where;
    EXPECT_EQ(found.size(), expected.size()) << where;  // no set twice
    EXPECT_EQ(all.count, static_cast<double>(expected.size())) << where;
    ASSERT_EQ(one.setCount(), 1u);
    EXPECT_EQ(one.size, all.size);
    EXPECT_TRUE(expected.count(one.set(0)[0])) << where;
    if (count == 2) {
      EXPECT_EQ(static_cast<int32_t>(all.size), agreementSubtreeSize(trees[0], trees[1], rooted)) << where;
    }
  }
}

TEST_F(AgreementTest, TheSetShownAloneIsTheFirstOfAllListed) {
  // With one optimal set asked for, it is the first one listed when all are asked for: that
  // of the first root taxon (unrooted trees) and the first pair reaching the optimum, with the
  // first choice at every step. Sizes that pairs build from sides they share; some trees
  // multifurcate.
  std::mt19937 rng(20261215);
  for (uint32_t n : {17u, 40u}) {
    useTaxa(numberedTaxa(n));
    for (int round = 0; round < 24; round++) {
      bool rooted = round % 2 == 0;
      double collapse = (round / 2) % 4 == 3 ? 0.5 : 0.0;
      size_t count = round % 5 == 4 ? 3 : 2;
      std::vector<std::string> texts;
      for (size_t t = 0; t < count; t++) texts.push_back(randomNewick(n, rng, collapse, rooted));
      read(texts, rooted);
      ASSERT_FALSE(HasFatalFailure());
      std::vector<Tree *> trees;
      for (size_t t = 0; t < count; t++) trees.push_back(tree(t));
      std::string where = texts[0] + " " + texts[1] + (count > 2 ? " " + texts[2] : "");
      AgreementSets all, one;
      int rc = findAgreementSubtrees(trees.data(), static_cast<uint32_t>(count), n, rooted, true, 0, nullptr, &all);
      if (rc == 3) continue;  // too many to list
      ASSERT_EQ(rc, 0) << where;
      ASSERT_EQ(findAgreementSubtrees(trees.data(), static_cast<uint32_t>(count), n, rooted, false, 0, nullptr, &one), 0);
      EXPECT_EQ(one.size, all.size) << where;
      ASSERT_EQ(one.setCount(), 1u) << where;
      ASSERT_GE(all.setCount(), 1u) << where;
      EXPECT_TRUE(std::equal(one.set(0), one.set(0) + one.nwords, all.set(0))) << where;
      EXPECT_EQ(countBitSetMembers(one.set(0), one.nwords), one.size) << where;
      if (count == 2) {
        EXPECT_EQ(static_cast<int32_t>(one.size), agreementSubtreeSize(trees[0], trees[1], rooted)) << where;
      }
    }
  }
}

TEST_F(AgreementTest, EverySetOfTwoUnrootedTreesComesInTheOrderOfTheWalkOverEveryRoot) {
  // Two unrooted trees run only the root taxa that lie in an optimal subtree; with the first
  // tree given again as a third, every root taxon is walked. The same sets in the same order
  // and the same count, whether all, some or none are listed; with one set asked for, the same
  // set.
  // Unrelated and related trees (many optimal sets over many root taxa), some multifurcating.
  std::mt19937 rng(20261216);
  for (uint32_t n : {12u, 30u, 60u}) {
    useTaxa(numberedTaxa(n));
    for (int round = 0; round < 12; round++) {
      double collapse = round % 3 == 2 ? 0.4 : 0.0;
      std::string first = randomNewick(n, rng, collapse, false);
      std::string second = round % 2 ? first : randomNewick(n, rng, collapse, false);
      if (round % 2) {
        // Related: three pairs of taxa swap places.
        std::vector<uint32_t> name(n + 1);
        for (uint32_t t = 0; t <= n; t++) name[t] = t;
        for (int swap = 0; swap < 3; swap++) std::swap(name[rng() % n + 1], name[rng() % n + 1]);
        second.clear();
        for (size_t k = 0; k < first.size(); k++) {
          second += first[k];
          if (first[k] != 't') continue;
          size_t end = first.find_first_not_of("0123456789", k + 1);
          second += std::to_string(name[std::stoul(first.substr(k + 1, end - k - 1))]);
          k = end - 1;
        }
      }
      read({first, second, first}, false);
      ASSERT_FALSE(HasFatalFailure());
      std::string where = first + " " + second;
      Tree *two[] = {tree(0), tree(1)};
      Tree *three[] = {tree(0), tree(1), tree(2)};
      for (uint32_t listAbove : {0u, 3u, n}) {
        AgreementSets shortcut, walked;
        int rc = findAgreementSubtrees(two, 2, n, false, true, listAbove, nullptr, &shortcut);
        ASSERT_EQ(findAgreementSubtrees(three, 3, n, false, true, listAbove, nullptr, &walked), rc) << where;
        if (rc == 3) continue;
        ASSERT_EQ(rc, 0) << where;
        EXPECT_EQ(shortcut.size, walked.size) << where;
        EXPECT_EQ(shortcut.count, walked.count) << where;
        EXPECT_EQ(shortcut.sets, walked.sets) << where;
      }
      // One set asked for: the first root taxon reaching the optimum is found the same way.
      AgreementSets one, oneWalked;
      ASSERT_EQ(findAgreementSubtrees(two, 2, n, false, false, 0, nullptr, &one), 0) << where;
      ASSERT_EQ(findAgreementSubtrees(three, 3, n, false, false, 0, nullptr, &oneWalked), 0) << where;
      EXPECT_EQ(one.sets, oneWalked.sets) << where;
    }
  }
}

TEST_F(AgreementTest, TrivialOptimaAreCountedButNotListed) {
  // A star and a resolved tree agree on any three taxa only: 20 subtrees of 3, counted; with
  // nothing above three taxa worth listing none is listed.
  useTaxa(numberedTaxa(6));
  read({"(t1,t2,t3,t4,t5,t6);", "(t1,t2,(t3,(t4,(t5,t6))));"}, false);
  Tree *trees[] = {tree(0), tree(1)};
  AgreementSets sets;
  ASSERT_EQ(findAgreementSubtrees(trees, 2, 6, false, true, 3, nullptr, &sets), 0);
  EXPECT_EQ(sets.size, 3u);
  EXPECT_EQ(sets.count, 20.0);
  EXPECT_EQ(sets.setCount(), 0u);
  ASSERT_EQ(findAgreementSubtrees(trees, 2, 6, false, true, 0, nullptr, &sets), 0);
  EXPECT_EQ(sets.setCount(), 20u);
}

TEST_F(AgreementTest, IdenticalTreesAgreeEverywhere) {
  // Multifurcations in every tree are kept, however the root's sides are numbered.
  useTaxa(numberedTaxa(5));
  read({"(t1,(t2,t4),t3,t5);", "(t1,(t2,t4),t3,t5);"}, true);
  Tree *trees[] = {tree(0), tree(1)};
  AgreementSets sets;
  ASSERT_EQ(findAgreementSubtrees(trees, 2, 5, true, true, 0, nullptr, &sets), 0);
  EXPECT_EQ(sets.size, 5u);
  ASSERT_EQ(sets.setCount(), 1u);
  EXPECT_EQ(sets.set(0)[0], 0x1Fu);
}

TEST_F(AgreementTest, RootedSizesOfSeveralTreesAgreeWithPhangorn) {
  useTaxa(numberedTaxa(8));
  // The four trees of RootedTreesAgreeWithPhangorn: pairs against R phangorn
  // mast(x, y, tree = FALSE, rooted = TRUE); all four together by subset search.
  read({"((((t7,t2),t6),t1),(((t5,t8),t4),t3));", "((((t7,t8),(t2,((t5,t6),t1))),t4),t3);",
        "((t3,t1),(((t4,(t8,t2)),t5),(t7,t6)));", "(((t4,t1),(((t7,t2),t6),(t3,t5))),t8);"},
       true);
  const uint32_t sizes[] = {4, 4, 4, 5, 4, 4};
  AgreementSets sets;
  size_t k = 0;
  for (size_t i = 1; i < 4; i++)
    for (size_t j = 0; j < i; j++, k++) {
      Tree *pair[] = {tree(i), tree(j)};
      ASSERT_EQ(findAgreementSubtrees(pair, 2, 8, true, false, 0, nullptr, &sets), 0);
      EXPECT_EQ(sets.size, sizes[k]) << i << "," << j;
    }
  std::vector<Tree *> all = {tree(0), tree(1), tree(2), tree(3)};
  std::set<uint64_t> expected = agreementSetsBySearch(all, 8, true);
  ASSERT_EQ(findAgreementSubtrees(all.data(), 4, 8, true, true, 0, nullptr, &sets), 0);
  std::set<uint64_t> found;
  for (uint32_t k = 0; k < sets.setCount(); k++) found.insert(sets.set(k)[0]);
  EXPECT_EQ(found, expected);
}

TEST_F(AgreementTest, AgreementDistanceAddsHowFarThePrunedTaxaMove) {
  useTaxa(numberedTaxa(5));
  // ((((1,2),3),4),5) against ((((1,2),4),3),5), rooted: the largest agreement sets are
  // {1,2,3,5} and {1,2,4,5}. For {1,2,4,5}, taxon 3 joins the pruned tree (((1,2),4),5) at
  // (1,2) in the first tree and at ((1,2),4) in the second: different nodes, 4, and no node
  // passed above either before one holding both: L = 4; the other set alike.
  // d = (5 - 4) + 4 / (1 x (5 + 1)).
  read({"((((t1,t2),t3),t4),t5);", "((((t1,t2),t4),t3),t5);", "((((t1,t2),t3),t4),t5);"}, true);
  EXPECT_NEAR(agreementDistance(tree(0), tree(1), 5, true), 1.0 + 4.0 / 6.0, 1e-12);
  EXPECT_EQ(agreementDistance(tree(0), tree(2), 5, true), 0.0);
  // (((1,2),3),(4,5)) against (((1,2),(3,5)),4): only {1,2,3,4} agrees; taxon 5 joins at 4 in
  // the first tree and at 3 in the second; in (((1,2),3),4) the node 3 passes (1,2,3) before
  // the root that holds both: L = 4 + 0 + 1.
  read({"(((t1,t2),t3),(t4,t5));", "(((t1,t2),(t3,t5)),t4);"}, true);
  EXPECT_NEAR(agreementDistance(tree(0), tree(1), 5, true), 1.0 + 5.0 / 6.0, 1e-12);
}

TEST_F(AgreementTest, UnrootedAgreementDistanceKeepsItsFractionBelowOne) {
  useTaxa(numberedTaxa(6));
  read({"(t1,t2,((t3,t4),(t5,t6)));", "(t1,t3,((t2,t4),(t5,t6)));"}, false);
  AgreementSets sets;
  Tree *pair[] = {tree(0), tree(1)};
  ASSERT_EQ(findAgreementSubtrees(pair, 2, 6, false, true, 0, nullptr, &sets), 0);
  double d = agreementDistance(tree(0), tree(1), 6, false);
  EXPECT_GT(d, 6.0 - sets.size);
  EXPECT_LT(d, 7.0 - sets.size);
}

TEST_F(AgreementTest, UnrootedAgreementDistancesWithPolytomiesAgreeWithAnIndependentCount) {
  // Values from a separate script written from the definition: every largest agreement set
  // by trying all taxon subsets; for each set both trees held at its lowest-numbered taxon,
  // each pruned taxon placed at the node of the first tree pruned to the set where its first
  // ancestor meeting the set attaches, and the smallest sum of displacements over the sets.
  // d = (10 - m) + L / ((10 - m) x 10). Trees perturbed from one random tree (R ape rtree,
  // phangorn rNNI, short branches collapsed by di2multi).
  useTaxa(numberedTaxa(10));
  read({"((t5,t10),t1,(t4,(t2,t7),t8,t9),(t3,t6));",
        "(((t8,t4),(t2,t7)),((t5,t10),t1),(t9,(t3,t6)));",
        "((((t8,t4),t7),t2),((t5,t10),t1),(t9,(t3,t6)));",
        "(t2,(t1,(t3,((t6,t10),t8))),(t5,((t4,t7),t9)));",
        "(t2,(t1,(t3,t6),(t10,t8)),t5,(t4,(t7,t9)));",
        "(t2,((t1,((t6,t10),t8)),t3),((t5,t4),(t7,t9)));",
        "(t2,(t1,t3,((t6,t10),t8)),(t5,((t4,t7),t9)));"},
       false);
  struct Case {
    size_t first, second;
    double distance;
  } cases[] = {
      {0, 1, 3.0 + 13.0 / 30}, {2, 0, 4.0 + 18.0 / 60}, {3, 4, 4.0 + 15.0 / 40},
      {5, 6, 2.0 + 9.0 / 20},  {3, 6, 1.0 + 2.0 / 10},  {2, 1, 1.0 + 4.0 / 10},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(agreementDistance(tree(c.first), tree(c.second), 10, false), c.distance, 1e-12) << c.first << " " << c.second;
    EXPECT_NEAR(agreementDistance(tree(c.second), tree(c.first), 10, false), c.distance, 1e-12) << c.second << " " << c.first;
  }
}

// The distances run without a meter, so the computation itself notices an interrupt (on
// large trees one pair takes minutes): the size and the distance come back as failures.
TEST_F(AgreementTest, InterruptEndsTheDistanceOfAPair) {
  useTaxa(numberedTaxa(6));
  for (bool rooted : {false, true}) {
    SCOPED_TRACE(rooted ? "rooted" : "unrooted");
    read({"(t1,t2,((t3,t4),(t5,t6)));", "(t1,t3,((t2,t4),(t5,t6)));"}, rooted);
    Tree *same[2] = {tree(0), tree(0)};
    AgreementSets sets;
    setInterruptPending(1);
    EXPECT_LT(agreementDistance(tree(0), tree(1), 6, rooted), 0.0);
    if (!rooted) {
      EXPECT_LT(mast(0, 1, rooted), 0);
    }
    // A tree with itself loses no taxa: only the listing of the optimal sets can notice.
    EXPECT_LT(agreementDistance(tree(0), tree(0), 6, rooted), 0.0);
    EXPECT_EQ(findAgreementSubtrees(same, 2, 6, rooted, true, 0, nullptr, &sets), 2);
    setInterruptPending(0);
    EXPECT_EQ(agreementDistance(tree(0), tree(0), 6, rooted), 0.0);
    EXPECT_GT(agreementDistance(tree(0), tree(1), 6, rooted), 0.0);
    EXPECT_GT(mast(0, 1, rooted), 0);
  }
}

} // namespace
