// DISTANCES matrices: every triangle layout with and without the diagonal, labels left,
// right or none, rows in another order than the taxa, asymmetric full matrices, negative
// values, weights, and the errors of bad matrices.
#include "data/distance_matrix_reader.h"

#include <gtest/gtest.h>

#include "data/data_options.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "data_test_support.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data/distance_matrix.h"
#include "lang/option_registry.h"

using namespace testing_support;

namespace {

// The user's matrix released, as the distance code releases it with its own.
void freeUserMatrix() { userDistanceMatrix() = freeDistanceMatrix(userDistanceMatrix()); }

// How often the reader told the distance code that a user matrix now stands.
int userDistanceNotices = 0;
void countUserDistances() { userDistanceNotices++; }

struct LayoutCase {
  const char *name;
  int triangle;  // 0 lower, 1 upper, 2 both
  bool diagonal;
  int labels;    // 0 none, 1 left, 2 right
  const char *text;
};

class DistanceReaderTest : public ::testing::Test {
 protected:
  CapturedOutput output;
  ActiveDataSet data{{"A", "B", "C"}, 0};
  ScopedListener<void()> notices{dataEvents().userDistancesRead, countUserDistances};

  void SetUp() override { userDistanceNotices = 0; }
  void TearDown() override {
    setAnalysisServices(nullptr);  // reading distances switched the criterion
    freeUserMatrix();
    dataOptions.triangle = 0;
    dataOptions.diagonal = 1;
  }
  int read(const LayoutCase &c) {
    dataOptions.triangle = c.triangle;
    dataOptions.diagonal = c.diagonal;
    data->labelPosition = static_cast<uint32_t>(c.labels);
    captured() = Captured{};
    MemoryInput input(c.text);
    return readDistanceMatrix(data.get());
  }
  double d(uint32_t i, uint32_t j) { return userDistanceMatrix()->at(i, j); }
};

TEST_F(DistanceReaderTest, EveryLayoutGivesTheSameMatrix) {
  // d(A,B) = 1, d(A,C) = 2.5, d(B,C) = 3 in all of them.
  const LayoutCase cases[] = {
      {"lower", 0, false, 1, "A\nB 1\nC 2.5 3;"},
      {"lower diagonal", 0, true, 1, "A 0\nB 1 0\nC 2.5 3 0;"},
      {"upper", 1, false, 1, "A 1 2.5\nB 3\nC;"},
      {"upper diagonal", 1, true, 1, "A 0 1 2.5\nB 0 3\nC 0;"},
      {"both", 2, false, 1, "A 0 1 2.5\nB 1 0 3\nC 2.5 3 0;"},
      {"both diagonal", 2, true, 1, "A - 1 2.5\nB 1 - 3\nC 2.5 3 -;"},
      {"no labels", 0, false, 0, "1\n2.5 3;"},
      {"right labels", 1, true, 2, "0 1 2.5 A\n0 3 B\n0 C;"},
      {"rows by name", 0, false, 1, "B\nC 3\nA 1 2.5;"},
      {"upper rows by name", 1, false, 2, "3 1 B\n2.5 C\nA;"},
  };
  for (const LayoutCase &c : cases) {
    ASSERT_EQ(read(c), 0) << c.name;
    EXPECT_DOUBLE_EQ(d(0, 0), 0.0) << c.name;
    EXPECT_DOUBLE_EQ(d(1, 0), 1.0) << c.name;
    EXPECT_DOUBLE_EQ(d(2, 0), 2.5) << c.name;
    EXPECT_DOUBLE_EQ(d(2, 1), 3.0) << c.name;
    EXPECT_DOUBLE_EQ(userDistanceMatrix()->largest, 3.0) << c.name;
    EXPECT_EQ(userDistanceMatrix()->decimals, 1) << c.name;
    EXPECT_TRUE(captured().errors.empty()) << c.name;
    EXPECT_NE(captured().printed.find("Distance matrix read and stored\n"), std::string::npos) << c.name;
    EXPECT_TRUE(data->dataFlags & 0x4) << c.name;
    EXPECT_GT(userDistanceNotices, 0) << c.name;  // the distance setting becomes "user"
  }
}

TEST_F(DistanceReaderTest, AsymmetricPairsAreAveragedWithOneMoreDecimal) {
  ASSERT_EQ(read({"", 2, true, 1, "A 0 0.1 1\nB 0.3 0 1\nC 1 1 0;"}), 0);
  EXPECT_DOUBLE_EQ(d(1, 0), 0.2);
  EXPECT_EQ(userDistanceMatrix()->decimals, 2);
  EXPECT_EQ(captured().warnings, std::vector<int>{343});
  EXPECT_NE(captured().printed.find("   d(2,1)=0.300000000, d(1,2)=0.100000000\n"), std::string::npos);
}

TEST(DistanceReaderManyTaxaTest, OnlyFiveAsymmetricPairsAreListed) {
  CapturedOutput output;
  ActiveDataSet data({"a", "b", "c", "d", "e"}, 0);
  dataOptions.triangle = 2;
  dataOptions.diagonal = 1;
  data->labelPosition = 0;
  // Seven of the ten pairs differ between the two triangles.
  MemoryInput input("0 1 1 1 1\n2 0 1 1 1\n2 2 0 1 1\n2 2 2 0 1\n2 1 1 1 0;");
  ASSERT_EQ(readDistanceMatrix(data.get()), 0);
  const std::string &text = captured().printed;
  size_t lines = 0;
  for (size_t at = text.find("   d("); at != std::string::npos; at = text.find("   d(", at + 1)) lines++;
  EXPECT_EQ(lines, 5u);
  EXPECT_NE(text.find("   (additional warnings suppressed)\n"), std::string::npos);
  freeUserMatrix();
  dataOptions.triangle = 0;
}

TEST(DistanceReaderManyTaxaTest, ShortMatrixForManyTaxaFailsBeforeAllocating) {
  CapturedOutput output;
  std::vector<std::string> names;
  for (int i = 0; i < 16384; i++) names.push_back("t" + std::to_string(i + 1));
  ActiveDataSet data(names, 0);
  data->labelPosition = 1;
  MemoryInput input("t1 0\nt2 1 0\n;");
  EXPECT_EQ(readDistanceMatrix(data.get()), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{0});
  EXPECT_NE(captured().lastMessage.find("distance matrix cannot be complete"), std::string::npos)
      << captured().lastMessage;
  EXPECT_EQ(userDistanceMatrix(), nullptr);
}

TEST_F(DistanceReaderTest, NegativeDistancesBecomeZero) {
  ASSERT_EQ(read({"", 0, false, 1, "A\nB -0.05\nC 1 -2;"}), 0);
  EXPECT_DOUBLE_EQ(d(1, 0), 0.0);
  EXPECT_DOUBLE_EQ(d(2, 1), 0.0);
  EXPECT_EQ(captured().warnings, std::vector<int>{342});
  EXPECT_NE(captured().lastMessage.find("2 negative distances"), std::string::npos);
}

TEST_F(DistanceReaderTest, BrokenMatricesFailAndAreFreed) {
  const struct {
    LayoutCase layout;
    int error;
  } cases[] = {
      {{"semicolon for a value", 0, false, 1, "A\nB 1\nC 2;"}, 118},
      {{"not a number", 0, false, 1, "A\nB x\nC 2 3;"}, 341},
      {{"missing semicolon", 0, false, 1, "A\nB 1\nC 2 3 4;"}, 344},
      {{"unknown label", 0, false, 1, "A\nB 1\nZ 2 3;"}, 306},
      {{"label twice", 0, false, 1, "A\nB 1\nB 2 3;"}, 307},
  };
  for (const auto &c : cases) {
    EXPECT_NE(read(c.layout), 0) << c.layout.name;
    ASSERT_FALSE(captured().errors.empty()) << c.layout.name;
    EXPECT_EQ(captured().errors.front(), c.error) << c.layout.name;
    EXPECT_EQ(userDistanceMatrix(), nullptr) << c.layout.name;
  }
}

TEST_F(DistanceReaderTest, ABrokenMatrixKeepsThePreviousOne) {
  ASSERT_EQ(read({"", 0, false, 1, "A\nB 1\nC 2.5 3;"}), 0);
  DistanceMatrix *previous = userDistanceMatrix();
  EXPECT_NE(read({"", 0, false, 1, "A\nB 7\nC 8 x;"}), 0);
  EXPECT_EQ(userDistanceMatrix(), previous);
  EXPECT_DOUBLE_EQ(d(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(d(2, 1), 3.0);
}

TEST_F(DistanceReaderTest, BrokenWeightsLeaveNone) {
  ASSERT_EQ(read({"", 0, false, 1, "A\nB 1\nC 2 3;"}), 0);
  {
    MemoryInput input("A\nB 0.5\nC 0.25 oops;");
    EXPECT_EQ(readDistanceWeights(data.get()), 1);
  }
  ASSERT_NE(userDistanceMatrix(), nullptr);
  EXPECT_FALSE(userDistanceMatrix()->hasWeights());
  {
    MemoryInput input("A\nB 0.5\nC 0.25 0.75;");
    EXPECT_EQ(readDistanceWeights(data.get()), 0);
  }
  EXPECT_DOUBLE_EQ(userDistanceMatrix()->weightAt(1, 0), 0.5);
}

TEST_F(DistanceReaderTest, WeightsFollowTheMatrix) {
  {
    MemoryInput input("A\nB 1\nC 2 3;");
    EXPECT_EQ(readDistanceWeights(data.get()), 1);
  }
  ASSERT_EQ(read({"", 0, false, 1, "A\nB 1\nC 2 3;"}), 0);
  {
    MemoryInput input("B\nA 0.5\nC 0.25 0.75;");
    ASSERT_EQ(readDistanceWeights(data.get()), 0);
  }
  DistanceMatrix *m = userDistanceMatrix();
  ASSERT_TRUE(m->hasWeights());
  EXPECT_DOUBLE_EQ(m->weightAt(0, 1), 0.5);
  EXPECT_DOUBLE_EQ(m->weightAt(2, 1), 0.25);
  EXPECT_DOUBLE_EQ(m->weightAt(2, 0), 0.75);
  EXPECT_DOUBLE_EQ(d(2, 1), 3.0);
  {
    MemoryInput input("A\nB 1\nC 2 3;");
    EXPECT_EQ(readDistanceWeights(data.get()), 1);
  }
  // A second weight matrix is refused; the matrix and its weights stay (a failed block puts
  // back the matrix in force before it).
  ASSERT_EQ(userDistanceMatrix(), m);
  EXPECT_DOUBLE_EQ(m->weightAt(2, 0), 0.75);
  EXPECT_DOUBLE_EQ(d(2, 1), 3.0);
}

// A DISTANCES block read after a DNA matrix keeps the characters, their count and data type,
// under both storages.
class DistancesAfterCharactersTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    dataOptions.dataStorage = static_cast<uint8_t>(GetParam());
    saved_ = setActiveDataSet(newDataSet());
  }
  void TearDown() override {
    DataSet *ds = setActiveDataSet(saved_);
    freeMatrixStorage(ds, true);
    freeUserMatrix();
    resetOptionSet(0, true);
  }
  int block(int kind, const char *text) {
    MemoryInput input(text);
    setDataSetStorage(getActiveDataSet(), dataOptions.dataStorage);
    return readDataBlock(kind, getActiveDataSet(), nullptr);
  }
  // A DNA matrix with a gap, then distances beside it.
  void readCharactersAndDistances() {
    ASSERT_EQ(block(kBlockData, "dimensions ntax=3 nchar=4; format datatype=dna gap=-; matrix\n"
                                "A ACGT\nB AC-A\nC ACTA\n;\nend;"),
              0)
        << captured().lastMessage;
    ASSERT_EQ(block(kBlockDistancesKind, "format triangle=lower diagonal=no; matrix\nA\nB 0.1\nC 0.2 0.3\n;\nend;"),
              0)
        << captured().lastMessage;
  }
  // What those two blocks leave in memory.
  static void expectCharactersAndDistances() {
    DataSet *ds = getActiveDataSet();
    EXPECT_EQ(ds->charCount, 4u);
    EXPECT_EQ(ds->dataType, 1u);
    EXPECT_EQ(ds->gapSymbol, static_cast<uint32_t>('-'));
    EXPECT_EQ(ds->dataFlags & 0x2F, 0x2Fu);  // taxa, characters, distances, DNA, nucleotide
    EXPECT_EQ(getCellCode(ds, 1, 2), kGapCode);
    EXPECT_DOUBLE_EQ(userDistanceMatrix()->at(2, 1), 0.3);
  }
  CapturedOutput output;
  DataSet *saved_ = nullptr;
};

TEST_P(DistancesAfterCharactersTest, CharactersAndTheirTypeStay) {
  readCharactersAndDistances();
  expectCharactersAndDistances();
}

// A DISTANCES block that fails, with new taxa or beside the old ones, before or after its
// matrix, leaves the characters and the user distances in memory as they were.
TEST_P(DistancesAfterCharactersTest, AFailedBlockLeavesTheDataAsTheyWere) {
  readCharactersAndDistances();
  DataSet *before = getActiveDataSet();
  const char *const failing[] = {
      "dimensions newtaxa ntax=2; matrix\nx 0\ny q 0;\nend;",
      "dimensions newtaxa ntax=2; matrix\nx 0\ny 1 0;\ndistancewts\nx 0\ny q 0;\nend;",
      "matrix\nA 0\nB 0.9 0\nC 0.9 0.9 0;\ndistancewts\nA 0\nB q 0\nC 1 1 0;\nend;",
      // Weights without a matrix of their own block are not the earlier matrix's.
      "distancewts\nA 0\nB 1 0\nC 1 1 0;\nend;",
  };
  for (const char *text : failing) {
    SCOPED_TRACE(text);
    EXPECT_EQ(block(kBlockDistancesKind, text), 1);
    ASSERT_EQ(getActiveDataSet(), before);
    EXPECT_EQ(before->taxonCount, 3u);
    EXPECT_STREQ(getTaxonName(before, 2), "C");
    ASSERT_NE(userDistanceMatrix(), nullptr);
    expectCharactersAndDistances();
    EXPECT_FALSE(userDistanceMatrix()->hasWeights());
  }
}

// The taxa a failed DISTANCES block made for an empty data set go with it: a later block
// cannot read a matrix for them without its own Dimensions.
TEST_P(DistancesAfterCharactersTest, AFailedFirstBlockLeavesNoTaxa) {
  EXPECT_EQ(block(kBlockDistancesKind, "dimensions ntax=3; matrix\na 0\nb 1 0\nc 1 q 0;\nend;"), 1);
  EXPECT_EQ(getActiveDataSet()->dataFlags, 0u);
  EXPECT_EQ(block(kBlockDistancesKind, "matrix\na 0\nb 1 0\nc 1 2 0;\nend;"), 1);
  EXPECT_EQ(captured().errors.back(), 301);
  EXPECT_EQ(userDistanceMatrix(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Storage, DistancesAfterCharactersTest, ::testing::Values(0, 1));

} // namespace
