// Tests of the matrix display pieces that need no matrix: the status rows above a column
// block and the message for a data set whose characters are all excluded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../interp/interp_test_support.h"
#include "data/data_set.h"
#include "data/matrix_display.h"

using testing_support::CapturedOutput;
using testing_support::captured;

namespace {

struct StatusFixture {
  StatusFixture(std::vector<uint32_t> status) {
    ds = new DataSet;
    ds->charCount = static_cast<uint32_t>(status.size());
    ds->charStatus = std::move(status);
    previous = setActiveDataSet(ds);
  }
  ~StatusFixture() {
    setActiveDataSet(previous);
    delete ds;
  }
  DataSet *ds;
  DataSet *previous;
};

} // namespace

TEST(MatrixDisplay, StatusRowMarksTheListedCharactersWithTheBit) {
  StatusFixture fixture({0x2, 0x802, 0x2, 0x402, 0x802, 0x2});
  const uint32_t shown[] = {0, 1, 2, 4, 5};  // character 4 is hidden
  CapturedOutput out;
  printStatusRow(fixture.ds, 0x800, 5, 12, "Constant:", shown);
  printStatusRow(fixture.ds, 0x400, 5, 12, "Excluded:", shown);
  EXPECT_EQ(captured().printed,
            " Constant:   * *\n"
            " Excluded:\n");
}

TEST(MatrixDisplay, NothingIncludedPrintsOnlyTheNote) {
  StatusFixture fixture({0x402, 0x402, 0x2402});
  CapturedOutput out;
  EXPECT_EQ(showDataMatrix(1, false), 0);
  EXPECT_EQ(captured().printed, "\nNo characters are currently included.\n");
}
