// The trees in memory across a CHARACTERS block that adds characters to the taxa of the
// active data set: the joined record keeps them, without the scores of the old characters
// (the sanitizer build checks that the replaced record neither leaks nor frees them).
#include <gtest/gtest.h>

#include <string>

#include "data/data_set.h"
#include "support/parsimony_fixture.h"
#include "search/tree_evaluation.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_score_cache.h"

namespace {

class JoinedCharactersTest : public testing_support::ParsimonyFixture {};

TEST_F(JoinedCharactersTest, TreesStayWithTheJoinedCharacters) {
  const std::string characters =
      "begin characters; dimensions nchar=2; format symbols=\"01\"; matrix a 00 b 01 c 10 d 11; end;\n";
  ASSERT_EQ(testing_support::runCommands("", "begin taxa; dimensions ntax=4; taxlabels a b c d; end;\n" + characters +
                                                 "begin trees; tree t1 = ((a,b),(c,d)); tree t2 = ((a,c),(b,d)); end;\n"),
            0);
  ASSERT_EQ(getTreeCount(nullptr), 2u);
  ASSERT_EQ(testing_support::runCommands("", "pscores 1;"), 0);  // prepares the data
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
  double score = 0;
  ASSERT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
  ASSERT_TRUE(hasCachedTreeScore(1));
  ASSERT_EQ(testing_support::runCommands("", characters), 0);
  EXPECT_EQ(getActiveDataSet()->charCount, 4u);
  EXPECT_EQ(getTreeCount(nullptr), 2u);
  EXPECT_FALSE(hasCachedTreeScore(1)) << "a score of the two old characters";
}

} // namespace
