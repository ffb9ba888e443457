// The heading of a tree shown or described: a species tree names the taxon partition that
// defines its species (the species assignment of the active data set), a rooted tree its
// number.
#include <gtest/gtest.h>

#include "../support/print_capture.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "trees/tree.h"
#include "trees/tree_display.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

TEST(TreeDisplayTest, SpeciesTreesNameTheirPartition) {
  TreePtr tree = makeTree(4);
  tree->flags = kTreeRooted | kTreeSpecies;
  {
    TreesDataSet data(taxonNames(4));
    data.get()->speciesNames = newStringList(2);
    data.get()->speciesPartitionName = "genera";
    testing_support::PrintCapture capture;
    printTreeHeading(tree.get(), data.get(), 1);
    data.get()->speciesNames = freeStringList(data.get()->speciesNames, 1);
    EXPECT_EQ(testing_support::printed, "\nSpecies tree defined using taxon partition 'genera':\n");
  }
  {
    // Without a species assignment the partition is not known: an empty name, never a crash.
    testing_support::PrintCapture capture;
    printTreeHeading(tree.get(), nullptr, 1);
    EXPECT_EQ(testing_support::printed, "\nSpecies tree defined using taxon partition '':\n");
  }
}

} // namespace
