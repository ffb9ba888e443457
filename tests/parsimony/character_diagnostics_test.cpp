// The character diagnostics table of tree descriptions: steps, fit measures, the "0/0" forms
// and the count of constant characters left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console_writer.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/character_diagnostics.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

using testing_support::CapturedOutput;

namespace {

using CharacterDiagnosticsTest = testing_support::ParsimonyFixture;

// Fitch counts worked by hand on ((A,B),(C,(D,E))): character 1 needs its one step, 2 takes
// two steps for one, 3 is constant, 4 takes three for two; Goloboff fit with the default K = 2.
TEST_F(CharacterDiagnosticsTest, TableShowsStepsAndMeasures) {
  CapturedOutput out;
  ASSERT_EQ(testing_support::runCommands(
                "", "#nexus\nbegin data; dimensions ntax=5 nchar=4; format symbols=\"012\";\n"
                    "matrix A 0000\nB 0101\nC 1002\nD 1100\nE 1001;\nend;\n"
                    "begin trees; tree one = [&U] ((A,B),(C,(D,E))); end;\n"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  ASSERT_EQ(computeMinMaxLengths(ds), 0);
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(ds), 1, tree), 0u);
  TreePostorderArrays arrays;
  ASSERT_TRUE(makeFitchTreeOfTree(tree, ds->activeTaxonCount, arrays));
  std::vector<float> lengths;
  ASSERT_EQ(computeCharacterLengths(ds, arrays.tree, lengths), 6);
  setOutputWidth(80);
  CapturedOutput table;
  ASSERT_EQ(printCharacterDiagnostics(ds, lengths), 0);
  EXPECT_EQ(testing_support::captured().printed,
            "\nCharacter diagnostics:\n\n"
            "                    Min   Tree    Max                             G-\n"
            "Character  Range  steps  steps  steps     CI    RI    RC    HI   fit\n"
            "--------------------------------------------------------------------\n"
            "1              1      1      1      2  1.000 1.000 1.000 0.000 1.000\n"
            "2              1      1      2      2  0.500 0.000 0.000 0.500 0.750\n"
            "4              2      2      3      3  0.667 0.000 0.000 0.333 0.750\n"
            "(1 constant character not shown)\n");
}

} // namespace
