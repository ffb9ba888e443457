// The taxon-by-taxon table printer: both triangles with their labels, the upper triangle
// turned down, the decimals of each side, undefined values and the column blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/print_capture.h"
#include "core/console_writer.h"
#include "data/pairwise_matrix.h"
#include "data_test_support.h"

namespace {

class PairwiseMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    width_ = getOutputWidth();
    setOutputWidth(100);
  }
  void TearDown() override { setOutputWidth(width_); }
  int width_ = 0;
};

// d below, p above: 3 taxa.
const std::vector<double> kSquare = {0, 2.5, 4, 1, 0, 3, 2, -0.0, 0};
const uint32_t kTaxa[] = {0, 1, 2};

TEST_F(PairwiseMatrixTest, BothTrianglesAndTheUndefinedValue) {
  testing_support::ActiveDataSet data({"alpha", "b", "c"}, 0);
  testing_support::PrintCapture capture;
  const PairwiseMatrixLayout how{kBothTriangles, "Table", "below", "above", 5, 1, 0};
  ASSERT_EQ(printPairwiseMatrix(data.get(), kSquare.data(), 3, kTaxa, how), 0);
  EXPECT_EQ(testing_support::printed,
            "\nTable\n\n   Below diagonal: below\n   Above diagonal: above\n\n"
            "             1    2    3\n"
            "  1 alpha    -  2.5  4.0\n"
            "  2 b        1    -  3.0\n"
            "  3 c        2   0*    -\n"
            "\n  * = undefined distance arbitrarily set to zero\n");
}

TEST_F(PairwiseMatrixTest, UpperTriangleTurnedDownInBlocks) {
  testing_support::ActiveDataSet data({"alpha", "b", "c"}, 0);
  testing_support::PrintCapture capture;
  // Two columns per block at width 100.
  const PairwiseMatrixLayout how{kUpperTriangle, "Upper", nullptr, nullptr, 40, 1, 0};
  ASSERT_EQ(printPairwiseMatrix(data.get(), kSquare.data(), 3, kTaxa, how), 0);
  const std::string &out = testing_support::printed;
  EXPECT_NE(out.find("\nUpper\n"), std::string::npos);
  EXPECT_NE(out.find("\nUpper (continued)\n"), std::string::npos);
  EXPECT_NE(out.find("  2 b    " + std::string(37, ' ') + "2.5" + std::string(39, ' ') + "-\n"), std::string::npos)
      << out;
  // The second block starts at its own column: only the rows from there on.
  EXPECT_NE(out.find("(continued)\n\n" + std::string(9, ' ') + std::string(39, ' ') + "3\n  3 c    " + std::string(39, ' ') +
                     "-\n"),
            std::string::npos)
      << out;
}

} // namespace
