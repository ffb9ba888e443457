// Maximum agreement subtrees of two trees: rooted trees against R phangorn mast(), unrooted
// trees against an exhaustive search in R (ape keep.tip on every taxon subset, largest with
// phangorn RF.dist 0), and polytomies worked by hand.
#include <gtest/gtest.h>

#include "trees/agreement_subtrees.h"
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

} // namespace
