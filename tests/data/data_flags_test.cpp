// The data set's flags: those refreshed after a change of exclusions alone equal those
// computed in full, whatever the exclusions, weights and deleted taxa.
#include "data/data_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/integer_set.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_block_fixture.h"
#include "data/data_events.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"

using namespace testing_support;

namespace {

// Character 2 holds a polymorphism, 3 an uncertainty, 4 three states, 5 missing cells and a
// gap, 6 is constant, 7 missing everywhere; taxon C alone holds the polymorphism.
const char *const kMatrix =
    "dimensions ntax=5 nchar=7;\n"
    "format datatype=standard symbols=\"012\" missing=? gap=-;\n"
    "matrix\n"
    "A 0100?0?\n"
    "B 0111-0?\n"
    "C 1(01)1200?\n"
    "D 10{12}210?\n"
    "E 1002?0?\n"
    ";\nend;\n";

// Everything the data flags give, per character and for the data set.
struct Flags {
  std::vector<uint32_t> status;
  std::vector<uint64_t> observed;
  std::vector<std::string> stateStrings;
  std::vector<uint32_t> uninformative;
  uint8_t missing = 0, multistate = 0, polymorphic = 0, overTwo = 0;
  int32_t labelWidth = 0;

  bool operator==(const Flags &) const = default;
};

Flags flagsOf(const DataSet *ds) {
  Flags f;
  f.status = ds->charStatus;
  f.observed = ds->observedStateMasks;
  for (uint32_t c = 0; c < ds->charCount; c++) f.stateStrings.emplace_back(ds->stateStrings[c]);
  if (const Set *s = getDataFlagCharSet(const_cast<DataSet *>(ds), kBuiltinUninf))
    for (uint32_t c = 0; c < ds->charCount; c++)
      if (isSetMember(s, c)) f.uninformative.push_back(c);
  f.missing = ds->missingCellsSeen;
  f.multistate = ds->multistateCellsSeen;
  f.polymorphic = ds->polymorphicCellsSeen;
  f.overTwo = ds->multistateOverTwo;
  f.labelWidth = ds->charLabelWidth;
  return f;
}

class DataFlagsTest : public DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    savedMsTaxa_ = dataOptions.msTaxa;
    dataOptions.msTaxa = 2;  // cells read as polymorphisms are polymorphisms
    read(kMatrix);
    ASSERT_EQ(ds()->charCount, 7u);
  }
  void TearDown() override {
    dataOptions.msTaxa = savedMsTaxa_;
    DataBlockFixture::TearDown();
  }
  int32_t savedMsTaxa_ = 0;

  // Excludes exactly the characters listed (from 0) as a replicate does, the change level raised.
  void excludeOnly(const std::vector<uint32_t> &excluded) {
    for (uint32_t c = 0; c < ds()->charCount; c++)
      setCharacterFlag(ds(), c, kCharExcluded,
                       std::find(excluded.begin(), excluded.end(), c) != excluded.end());
    rebuildExcludedSet(ds());
    raiseDataChangedLevel(3);
  }

  // The flags computed in full for the data as they are now.
  Flags fullFlags() {
    ds()->dataFlagsValid = 0;
    EXPECT_EQ(initDataFlags(ds()), 0);
    return flagsOf(ds());
  }
};

TEST_F(DataFlagsTest, RefreshedAfterExclusionsEqualsComputedInFull) {
  struct Case {
    const char *what;
    std::vector<uint32_t> excluded;
    uint8_t missing, multistate, polymorphic, overTwo;
  } cases[] = {
      {"nothing excluded", {}, 1, 1, 1, 1},
      {"the polymorphic character", {1}, 1, 1, 0, 1},
      {"every multistate cell", {1, 2}, 1, 0, 0, 0},
      {"missing cells and multistate cells", {1, 2, 4, 6}, 0, 0, 0, 0},
      {"all but the missing column", {0, 1, 2, 3, 4, 5}, 1, 0, 0, 0},
      {"back to nothing", {}, 1, 1, 1, 1},
  };
  ASSERT_EQ(initDataFlags(ds()), 0);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    excludeOnly(k.excluded);
    // Some weights changed too: they take no part in the flags.
    ds()->weights[0].weight = ds()->weights[0].weight + 1.0f;
    ds()->charLabelWidth = 99;
    ASSERT_EQ(ds()->dataFlagsValid, 0);
    ASSERT_EQ(refreshDataFlagsForExclusions(ds()), 0);
    EXPECT_EQ(ds()->dataFlagsValid, 1);
    const Flags refreshed = flagsOf(ds());
    EXPECT_EQ(refreshed.missing, k.missing);
    EXPECT_EQ(refreshed.multistate, k.multistate);
    EXPECT_EQ(refreshed.polymorphic, k.polymorphic);
    EXPECT_EQ(refreshed.overTwo, k.overTwo);
    EXPECT_TRUE(refreshed == fullFlags());
  }
}

// Flags never computed, or taxa deleted or settings changed since: computed in full.
TEST_F(DataFlagsTest, RefreshComputesInFullWhenThePerCharacterFlagsDoNotHold) {
  excludeOnly({3});
  ASSERT_EQ(refreshDataFlagsForExclusions(ds()), 0);
  EXPECT_EQ(ds()->observedStateMasks[2], 0b111u);
  EXPECT_TRUE(flagsOf(ds()) == fullFlags());

  // Taxa C (the polymorphism) and D (the uncertainty, with the third state of character 3) deleted.
  ASSERT_EQ(run("3 4;", [] { return taxonStatusCommand(1, 0); }), 0) << captured().lastMessage;
  excludeOnly({});
  ASSERT_EQ(refreshDataFlagsForExclusions(ds()), 0);
  const Flags refreshed = flagsOf(ds());
  EXPECT_EQ(refreshed.polymorphic, 0);
  EXPECT_EQ(refreshed.multistate, 0);
  EXPECT_EQ(ds()->observedStateMasks[2], 0b011u);
  EXPECT_TRUE(refreshed == fullFlags());

  // Polymorphisms read as uncertainties: no polymorphic cell left.
  ASSERT_EQ(run("3 4;", [] { return taxonStatusCommand(0, 0); }), 0) << captured().lastMessage;
  ASSERT_EQ(fullFlags().polymorphic, 1);
  dataOptions.msTaxa = 0;
  excludeOnly({});
  ASSERT_EQ(refreshDataFlagsForExclusions(ds()), 0);
  EXPECT_EQ(ds()->polymorphicCellsSeen, 0);
  EXPECT_TRUE(flagsOf(ds()) == fullFlags());
}

// Packed data released for an analysis's memory (their listener raising the level of change, as
// the parsimony data's does) leave the flags computed: they hold as computed in full.
TEST_F(DataFlagsTest, ReleasingPackedDataKeepsTheFlags) {
  ScopedListener<void(DataSet *)> release(dataEvents().packedDataReleasing,
                                          [](DataSet *) { raiseDataChangedLevel(3); });
  excludeOnly({4});
  ASSERT_EQ(initDataFlags(ds()), 0);
  ASSERT_EQ(ensureCharTypeSummary(ds()), 0);
  const Flags before = flagsOf(ds());
  releasePackedData(ds());
  EXPECT_EQ(ds()->dataFlagsValid, 1);
  EXPECT_EQ(ds()->charSummaryValid, 1);
  EXPECT_TRUE(flagsOf(ds()) == before);
  EXPECT_TRUE(before == fullFlags());

  // Flags already stale stay stale.
  excludeOnly({});
  releasePackedData(ds());
  EXPECT_EQ(ds()->dataFlagsValid, 0);
  EXPECT_EQ(ds()->charSummaryValid, 0);
}

} // namespace
