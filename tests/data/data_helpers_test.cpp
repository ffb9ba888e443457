// Shared data helpers: number formatting in a width, numbered labels, taxon look-up, tree
// counts, the minimum-taxa check and included-character counts.
#include "data/data_options.h"
#include "data/data_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/paths.h"
#include "data/analysis_preparation.h"
#include "data_test_support.h"

using namespace testing_support;

namespace {

// Checks small helpers against values worked out by hand. Tests that need taxa or characters build
// an ActiveDataSet, which stays the active set until it leaves scope; requireMinTaxa takes no data
// set and so depends on that. Taxon and character indices count from 0, while printed numbers and
// typed taxon numbers count from 1. Some tests also change process-wide state, such as dataOptions
// and the file names, and put it back by hand before they end.
TEST(FormatRealInWidthTest, SwitchesToExponentWhenTheFixedFormIsTooWide) {
  char out[64];
  EXPECT_STREQ(formatRealInWidth(13, 4, out, 1e20), "1.000e+20");
  EXPECT_STREQ(formatRealInWidth(13, 4, out, 0.5), "0.5000");
  EXPECT_STREQ(formatRealInWidth(13, 4, out, 12.25), "12.2500");
}

TEST(FormatNumberedCharacterLabelTest, NumberAloneOrWithTheLabelCut) {
  ActiveDataSet data({"A"}, 8);
  EXPECT_EQ(formatNumberedCharacterLabel(data.get(), 6, 0), "7");
  data->characterNames.assign(8, "longlabel");
  EXPECT_EQ(formatNumberedCharacterLabel(data.get(), 7, 0), "8 (longlabel)");
  // The limit of 8 covers the whole result: number, space and parentheses take 4 places, which
  // leaves 4 for the name. The limit of 0 above cuts nothing.
  EXPECT_EQ(formatNumberedCharacterLabel(data.get(), 7, 8), "8 (long)");
}

TEST(FindTaxonTest, DotLabelsAndNumbers) {
  ActiveDataSet data({"alpha", "beta", "3", "delta"}, 0);
  // The dot stands for the last taxon, index 3 of four.
  EXPECT_EQ(findTaxon(".", nullptr, nullptr, data.get(), 0), 3);
  EXPECT_EQ(findTaxon("BETA", nullptr, nullptr, data.get(), 0), 1);
  EXPECT_EQ(findTaxon("4", nullptr, nullptr, data.get(), 0), 3);
  EXPECT_EQ(findTaxon("5", nullptr, nullptr, data.get(), 0), -1);
  // An all-digit label is found by its label once such labels have been accepted.
  data->allDigitTaxonLabels = 1;
  EXPECT_EQ(findTaxon("3", nullptr, nullptr, data.get(), 0), 2);
  // Numbers mean nothing until the taxa are defined.
  data->taxa->taxonNumbersValid = 0;
  EXPECT_EQ(findTaxon("4", nullptr, nullptr, data.get(), 0), -1);
}

TEST(MakeLogTreeCountsTest, UnrootedAndRootedCounts) {
  // Entries are indexed by the number of taxa, so a maximum of 7 needs 8 slots.
  double values[8];
  makeLogTreeCounts(values, 7, false);
  // 5 taxa: 3 x 5 = 15 unrooted trees; 7 taxa: 15 x 7 x 9 = 945.
  EXPECT_NEAR(values[5], std::log(15.0), 1e-12);
  EXPECT_NEAR(values[7], std::log(945.0), 1e-12);
  // Three taxa have a single unrooted tree, and log 1 is exactly 0.
  EXPECT_EQ(values[3], 0.0);
  makeLogTreeCounts(values, 5, true);
  // Rooted: 3 taxa 3 trees, 5 taxa 3 x 5 x 7 = 105.
  EXPECT_NEAR(values[3], std::log(3.0), 1e-12);
  EXPECT_NEAR(values[5], std::log(105.0), 1e-12);
}

TEST(RequireMinTaxaTest, ErrorWithDefaultSubject) {
  CapturedOutput output;
  ActiveDataSet data({"a", "b", "c"}, 0);
  EXPECT_EQ(requireMinTaxa(3, nullptr, nullptr), 0);
  EXPECT_EQ(requireMinTaxa(4, nullptr, nullptr), 1);
  // One error in the list also shows that the call with 3 taxa, which just meets the minimum,
  // reported nothing.
  ASSERT_EQ(captured().errors, std::vector<int>{606});
  EXPECT_NE(captured().lastMessage.find("This operation is not allowed when there are fewer than 4"),
            std::string::npos);
}

TEST(IncludedCharsTest, CountsListsAndWeights) {
  ActiveDataSet data({"a"}, 5);
  // Bit 0x400 keeps a character out although 0x2 is set too, so indices 0, 2 and 4 count. Passing
  // 0x800 narrows the count to index 2.
  data->charStatus = {0x2, 0x402, 0x2 | 0x800, 0x402, 0x2};
  data->weights = {{1.0f, 0}, {2.0f, 0}, {3.0f, 0}, {4.0f, 0}, {0.5f, 1}};
  EXPECT_EQ(countIncludedChars(data.get(), 0), 3u);
  EXPECT_EQ(countIncludedChars(data.get(), 0x800), 1u);
  EXPECT_TRUE(hasIncludedChars(data.get()));
  uint32_t count = 0;
  uint32_t *list = listIncludedCharIndices(data.get(), 0, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(list[0], 0u);
  EXPECT_EQ(list[1], 2u);
  EXPECT_EQ(list[2], 4u);
  // The list belongs to the caller, who releases it with freeMemory.
  freeMemory(list);
  // Included weights only: 1 + 3 + 0.5.
  EXPECT_DOUBLE_EQ(sumIncludedWeights(data.get()), 4.5);
}

TEST(StateSetSymbolsTest, SetBitsLowestFirst) {
  char out[70];
  // Bit i selects symbol i, so 0x5 (bits 0 and 2) gives A and G.
  EXPECT_STREQ(getStateSetSymbols(0x5, "ACGT", out), "AG");
  EXPECT_STREQ(getStateSetSymbols(~0ull, "ACGT", out), "?");
  EXPECT_TRUE(symbolsEqual('a', 'A', false));
  EXPECT_FALSE(symbolsEqual('a', 'A', true));
}

// Both strings must fit the macro's fixed arrays, as strcpy checks no length.
EquateMacro macro(const char *symbols, const char *expansion, bool polymorphism) {
  EquateMacro m{};
  std::strcpy(m.symbols, symbols);
  std::strcpy(m.expansion, expansion);
  m.symbolCount = static_cast<uint32_t>(std::strlen(symbols));
  m.polymorphism = polymorphism;
  return m;
}

TEST(EquateSymbolTest, MacroWhoseExpansionIsExactlyTheSet) {
  ActiveDataSet data({"a"}, 0);
  std::strcpy(data->symbols, "ACGT");
  // R and X both expand to the set 0x5, whatever the order of the letters; they differ in the
  // polymorphism flag.
  data->equateList = {macro("Rr", "AG", false), macro("Nn", "ACGT", false), macro("X", "GA", true)};
  EXPECT_EQ(findEquateSymbolForSet(0x5, "ACGT", -1, data.get()), 'R');
  data->symbolCase = 1;  // the matrix was written in lower case
  EXPECT_EQ(findEquateSymbolForSet(0x5, "ACGT", -1, data.get()), 'r');
  EXPECT_EQ(findEquateSymbolForSet(0x1, "ACGT", -1, data.get()), 0);
  // {A,C} lies inside N's expansion, but only an equal set matches.
  EXPECT_EQ(findEquateSymbolForSet(0x3, "ACGT", -1, data.get()), 0);
  // Under msTaxa=variable the form must match: a polymorphism takes the macro X.
  int saved = dataOptions.msTaxa;
  dataOptions.msTaxa = 2;
  EXPECT_EQ(findEquateSymbolForSet(0x5, "ACGT", 1, data.get()), 'X');
  // The option is global, so it is restored for the checks below and for later tests.
  dataOptions.msTaxa = saved;
  char out[80];
  // The r is lower case because symbolCase is still 1.
  EXPECT_STREQ(formatStateSet(0x5, "ACGT", data.get(), -1, 0, true, out), "{AG}=r");
  EXPECT_STREQ(formatStateSet(0x4, "ACGT", data.get(), -1, 0, true, out), "G");
  EXPECT_STREQ(formatStateSet(~0ull, "ACGT", data.get(), -1, 0, true, out), "?");
}

TEST(DefaultTreeFileNameTest, FollowsTheDataFileUntilRenamed) {
  setDataFileName("primates.nex");
  clearOutputFileNames();
  char out[4096];
  EXPECT_STREQ(getDefaultTreeFileName(out), "primates.tre");
  // The returned buffer is writable, and a name in it wins over the one derived from the data
  // file.
  std::strcpy(getRememberedTreeFileName(), "mine.tre");
  EXPECT_STREQ(getDefaultTreeFileName(out), "mine.tre");
  setDataFileName("");
  // Without this, the remembered mine.tre would still be returned.
  clearOutputFileNames();
  EXPECT_STREQ(getDefaultTreeFileName(nullptr), "untitled.tre");
}

} // namespace
