// The heading of a tree shown or described: a species tree names the taxon partition that
// defines its species (through the species layer's hook), a rooted tree its number.
#include <gtest/gtest.h>

#include "../support/print_capture.h"
#include "trees/tree.h"
#include "trees/tree_display.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

const char *partitionName() { return "genera"; }

TEST(TreeDisplayTest, SpeciesTreesNameTheirPartition) {
  TreePtr tree = makeTree(4);
  tree->flags = kTreeRooted | kTreeSpecies;
  {
    testsupport::PrintCapture capture;
    treeDisplayHooks.speciesPartitionName = partitionName;
    printTreeHeading(tree.get(), nullptr, 1);
    treeDisplayHooks.speciesPartitionName = nullptr;
    EXPECT_EQ(testsupport::printed, "\nSpecies tree defined using taxon partition 'genera':\n");
  }
  {
    // Without the species layer the partition is not known: an empty name, never a crash.
    testsupport::PrintCapture capture;
    printTreeHeading(tree.get(), nullptr, 1);
    EXPECT_EQ(testsupport::printed, "\nSpecies tree defined using taxon partition '':\n");
  }
}

} // namespace
