// Tests of the option registry that need no option table: keyword lists with hidden
// aliases, the text of a stored value, snapshots, and the settings summary.
#include "lang/option_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/console_writer.h"
#include "support/print_capture.h"

namespace {

TEST(KeywordLists, HiddenAliasesMatchButNeverMakeAPrefixAmbiguous) {
  const char *formats = "standard\0DNA\0RNA\0nucleotide\0protein\0\b\x05" "distance\0continuous\0";
  EXPECT_EQ(matchValueName(formats, "dist"), 5);
  EXPECT_EQ(matchValueName(formats, "continuous"), 6);
  EXPECT_EQ(matchValueName(formats, "rna"), 2);
  EXPECT_EQ(matchValueName(formats, "x"), -1);
  const char *types = "nucleotide\0protein\0restSite\0standard\0distance\0\b\x00" "DNA\0";
  EXPECT_EQ(matchValueName(types, "dna"), 0);
  EXPECT_EQ(matchValueName(types, "d"), 4);   // the alias never makes a prefix ambiguous
  EXPECT_EQ(matchValueName("Exclude\0BinCode\0Unmodified\0", "e"), 0);
  EXPECT_EQ(matchValueName("PHYLIP\0RelPHYLIP\0PIR\0", "P"), -2);
  EXPECT_EQ(countValueNames(types), 6);
  EXPECT_STREQ(getValueNameAt(types, 5), "DNA");
}

TEST(OptionValueText, StoredValuesOutsideTheListShowAsUnknown) {
  OptionDescriptor d;
  d.name = "gapMode";
  d.kindFlags = Keyword;
  int32_t value = 2;
  d.variable = &value;
  d.list = "missing\0newState\0";
  std::string text;
  EXPECT_STREQ(optionValueText(&d, false, text), "unknown");
  value = 1;
  EXPECT_STREQ(optionValueText(&d, false, text), "newState");
  value = -3;
  EXPECT_STREQ(optionValueText(&d, false, text), "unknown");
}

// A restored snapshot gives every option its saved value back, and leaves alone the options
// left out of snapshots (they have no saved value: before, a failed command emptied them).
TEST(OptionSnapshots, OptionsLeftOutOfTheSnapshotKeepTheirValues) {
  OptionList list;
  char kept[64] = "my dir", saved[64] = "raxmlHPC";
  double precision = -1.0, weight = 0.5;
  registerTextOption("dir", "Test", FileName, NoSnapshot, kept, nullptr, nullptr, nullptr, nullptr, &list);
  registerTextOption("execute", "Test", FileName, 0, saved, nullptr, nullptr, nullptr, nullptr, &list);
  registerRealOption("Test", "optPrecision", Real, NoSnapshot, &precision, nullptr, -1.0, nullptr, &list);
  registerRealOption("Test", "weight", Real, 0, &weight, nullptr, 0.5, nullptr, &list);
  takeOptionSnapshot(&list);
  std::snprintf(kept, sizeof kept, "%s", "other dir");
  std::snprintf(saved, sizeof saved, "%s", "changed");
  precision = 0.001;
  weight = 2;
  restoreOptionSnapshot(&list);
  EXPECT_STREQ(kept, "other dir");
  EXPECT_EQ(precision, 0.001);
  EXPECT_STREQ(saved, "raxmlHPC");
  EXPECT_EQ(weight, 0.5);
}

TEST(SettingsSummary, KeepsEachFinishedLineWithAMark) {
  // The console writer hands back the lines it finishes (off the screen here).
  int pageLength = getPageLength();
  int8_t monitor = monitorOption;
  setPageLength(24);
  monitorOption = 0;
  clearSettingsSummary();
  EXPECT_EQ(appendSettingsSummary("Optimality criterion = %s\n", "parsimony"), 33);
  appendSettingsSummary("  Character-status summary:\n");
  EXPECT_STREQ(getSettingsSummary(),
               ">Optimality criterion = parsimony\n>  Character-status summary:\n");
  clearSettingsSummary();
  EXPECT_STREQ(getSettingsSummary(), "");
  monitorOption = monitor;
  setPageLength(pageLength);
}

TEST(SettingsSummary, CapturedOutputSeesTheLinesAndTheSummaryKeepsThem) {
  // A print hook that is not the console's (a capturing test, a front end) still gets the
  // text, and the summary keeps the lines themselves: '>' and the indent in front, partial
  // lines joined, the console's layout marks left out.
  testing_support::PrintCapture capture;
  clearSettingsSummary();
  changeIndent(2);
  appendSettingsSummary("Number of %s replicates = %d\n", "bootstrap", 4);
  appendSettingsSummary("Branch-swapping algorithm: \b%s", "none");
  appendSettingsSummary("\n");
  changeIndent(-2);
  appendSettingsSummary("Trees are unrooted\n");
  EXPECT_EQ(testing_support::printed,
            "Number of bootstrap replicates = 4\nBranch-swapping algorithm: \bnone\nTrees are unrooted\n");
  EXPECT_STREQ(getSettingsSummary(), ">  Number of bootstrap replicates = 4\n>  Branch-swapping algorithm: none\n"
                                     ">Trees are unrooted\n");
  clearSettingsSummary();
  appendSettingsSummary("after a clear");
  EXPECT_STREQ(getSettingsSummary(), ">after a clear");
  clearSettingsSummary();
}

} // namespace
