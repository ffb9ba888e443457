// Total and mean character difference through the parsimony distance of each pair: ordered
// characters count their steps, unordered ones one step, and mean divides by the weight of
// the characters both taxa have.
#include <gtest/gtest.h>

#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_types.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"

namespace {

class CharacterDifferenceTest : public testing_support::ParsimonyFixture {
 protected:
  testing_support::CapturedOutput output;
};

// Hand counts: a-b 3 (ordered 0 to 3) + 1 = 4 over 2 characters; a-c 1 + 0 + 1 = 2 over 3;
// b-c 2 + 1 = 3 over 2.
TEST_F(CharacterDifferenceTest, StepsOfOrderedAndUnorderedCharacters) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=3 nchar=3; format symbols=\"0123\" "
                                             "missing=?; matrix\n a 000\n b 32?\n c 101\n; end; ctype ord: 1;"),
            0);
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(getActiveDataSet(), kDistanceTotal, true, false, m), 0);
  EXPECT_DOUBLE_EQ(m.at(1, 0), 4.0);
  EXPECT_DOUBLE_EQ(m.at(2, 0), 2.0);
  EXPECT_DOUBLE_EQ(m.at(2, 1), 3.0);
  ASSERT_EQ(computeDistanceMatrix(getActiveDataSet(), kDistanceMean, true, false, m), 0);
  EXPECT_DOUBLE_EQ(m.at(1, 0), 2.0);
  EXPECT_DOUBLE_EQ(m.at(2, 0), 2.0 / 3);
  EXPECT_DOUBLE_EQ(m.at(2, 1), 1.5);
}

} // namespace
