// Tree files written by other programs (FastTree, R ape, DendroPy) read by getTrees: the same
// topology and branch lengths from every file, support values as internal labels skipped.
#include <gtest/gtest.h>

#include <string>

#include "core/run_state.h"
#include "support/parsimony_fixture.h"
#include "support/temp_files.h"
#include "trees/tree_buffer.h"

namespace {

class ForeignTreeFilesTest : public testing_support::ParsimonyFixture {};

// The tree FastTree wrote, as vokr saves it in Newick with its stored lengths (read unrooted:
// a description without [&U] is rooted by default): the tip and inner branch lengths are
// FastTree's own digits, and R ape 5.7 finds this text the same unrooted tree with the same
// lengths as FastTree's (all.equal.phylo(read.tree(text = ...), read.tree(
// "foreign_fasttree_l9.tre"), use.edge.length = TRUE) is TRUE).
const char kExpected[] =
    "(Platypus:0.124350566,(((Wallaroo:0.029232113,Possum:0.033485792):0.019253913,Bandicoot:0.035262170):0.011665360,"
    "Opposum:0.047803080):0.058206785,(((Armadillo:0.096510902,Elephant:0.115039486):0.014265015,Aardvark:0.074941236):"
    "0.019765957,Tenrec:0.095741141):0.053678867);\n";

TEST_F(ForeignTreeFilesTest, EveryFileGivesTheSameTreeAndLengths) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  bool wasNoninteractive = setNoninteractive(true);
  testing_support::TempDirectory dir("vokr_foreign_");
  ASSERT_FALSE(dir.path().empty());
  for (const char *name : {"foreign_fasttree_l9.tre", "foreign_ape_l9.nex", "foreign_ape_l9.tre",
                           "foreign_dendropy_l9.nex", "foreign_dendropy_l9.tre"}) {
    std::string saved = dir.file("saved.tre");
    std::string commands = "getTrees file='" + testing_support::testDataPath(name) + "' warnTree=no unrooted;\nsaveTrees file='" +
                           saved + "' format=Newick brLens=user replace;\n";
    ASSERT_EQ(testing_support::runCommands("", commands), 0) << name;
    EXPECT_EQ(getTreeCount(nullptr), 1u) << name;
    EXPECT_EQ(testing_support::readFileText(saved), kExpected) << name;
  }
  setNoninteractive(wasNoninteractive);
}

} // namespace
