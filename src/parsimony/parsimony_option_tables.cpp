// Option tables of the parsimony commands: pset, pscores, describeTrees, reconstruct,
// mprSets and reweight, and the ancestor of parsimony analyses that other sets include.
#include <cstdint>

#include "data/data_events.h"
#include "data/ancestral_states.h"
#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/reconstruction_commands.h"
#include "trees/tree_options.h"

using namespace optflags;

namespace {

// Binds the options of the parsimony commands to the variables they set, as constant rows that the
// option catalogue reads. A row gives a name, a kind, the target variable and, where needed, a
// default, a hook, a handler or its values; includeSet pulls in the rows of another set by its id.
// Several rows write the same variable under different names or commands, such as "overall" and
// "total", or "opt" in three sets, so a setting made through one command is seen by the others.
// The blocks table at the end pairs each row array with its set id, and parsimonyOptionBlocks
// hands that table out.
const char *const optValues = "AccTran\0DelTran\0MinF\0";
// Unlike the keyword lists, this has no embedded \0: it is one text that describes the accepted
// forms (a tree number, all trees, a range or a list of numbers), and a typed value is left to
// treeListOptionHandler rather than matched against it. It serves the "trees" rows of both
// reconstruct and mprSets. Those rows also share the variable reconstructionTreeList, so the two
// commands work from one tree selection and not from one each; giving either command a selection
// of its own would need a second variable as well as a changed row.
const char *const treeListPlaceholder = "# | all | (#-#) | (# # ...)";

// Set 14: the ancestor in parsimony analyses.
const OptionRow parsimonyAncestorOptionRows[] = {
    {.name = "includeAnc", .kind = YesNo | H, .variable = &dataOptions.includeAnc,
     .hook = invalidatePreparedDataOnChange},
    {.name = "ancStates", .kind = Custom | H, .handler = ancStatesOptionHandler,
     .values = "<ancstates-name>"},
};

// Set 37: reweight.
const OptionRow reweightOptionRows[] = {
    {.name = "index", .group = "Rewt", .kind = Keyword | F, .variable = &parsimonyOptions.rewtIndex,
     .defInt = 0, .values = "rc\0ci\0ri\0"},
    {.name = "fit", .group = "Rewt", .kind = Keyword | F, .variable = &parsimonyOptions.rewtFit,
     .defInt = 0, .values = "maximum\0minimum\0mean\0"},
    // The new weights are the fit indices times baseWt: a negative base would make them all 0.
    {.name = "baseWt", .group = "Rewt", .kind = Real | F, .variable = &parsimonyOptions.rewtBaseWt,
     .defReal = 1.0, .hook = checkNonNegativeRealOption},
    {.name = "truncate", .group = "Rewt", .kind = YesNo | F,
     .variable = &parsimonyOptions.rewtTruncate, .defInt = 0},
    {.name = "minForFit", .group = "Rewt", .kind = TwoChoice | F,
     .variable = &parsimonyOptions.rewtMinForFit, .defInt = 0, .values = "range\0minLength\0"},
};

// Set 78: describeTrees.
const OptionRow describeTreesOptionRows[] = {
    {.name = "plot", .group = "DescribeTrees", .kind = NoOrKeyword | F,
     .variable = &parsimonyOptions.plot, .defInt = 1,
     .values = "none\0cladogram\0phylogram\0Both\0"},
    includeSet(kRootingOptions),
    {.name = "brLens", .group = "DescribeTrees", .kind = NoOrKeyword | F,
     .variable = &parsimonyOptions.describeBrLens, .defInt = 0, .values = "no\0yes\0sumOnly\0"},
    {.name = "labelNode", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.labelNode, .defInt = 1},
    {.name = "xout", .group = "DescribeTrees", .kind = NoOrKeyword | F,
     .variable = &parsimonyOptions.xout, .defInt = 0,
     .values = "none\0terminal\0internal\0Both\0"},
    {.name = "mprSets", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.mprSets},
    {.name = "apoList", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.apoList},
    {.name = "chgList", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.chgList},
    {.name = "patristic", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.patristic},
    {.name = "homoplasy", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.homoplasy},
    {.name = "fValue", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.fValue},
    {.name = "diagnose", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &parsimonyOptions.diagnose},
    includeSet(kTreeDiagramsOptions),
    includeSet(kMatrixDisplayOptions),
    {.name = "ancStates", .group = "DescribeTrees", .kind = Custom | H,
     .handler = ancStatesOptionHandler, .values = "<ancstates-name>"},
    {.name = "links", .group = "DescribeTrees", .kind = NoOrKeyword | H,
     .variable = &parsimonyOptions.describeBrLens, .values = "no\0yes\0"},
    {.name = "cSPoss", .group = "DescribeTrees", .kind = YesNo | H,
     .variable = &parsimonyOptions.mprSets},
    {.name = "opt", .group = "DescribeTrees", .kind = Keyword | H, .variable = &parsimonyOptions.opt,
     .hook = invalidateTreeScoresOnChange, .values = optValues},
    heading("The following options apply only to output of reconstructed ancestral sequences to "
            "a file:"),
    {.name = "file", .group = "DescribeTrees", .kind = FileName | S,
     .variable = &parsimonyOptions.ancSeqFile, .values = "<ancstates-file-name>"},
    {.name = "showAmbigs", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &dataOptions.showAmbigs},
    {.name = "interleaved", .group = "DescribeTrees", .kind = YesNo | F,
     .variable = &dataOptions.ancSeqInterleaved},
    {.name = "charsPerLine", .group = "DescribeTrees", .kind = IntegerOrKeyword | F,
     .variable = &dataOptions.ancSeqCharsPerLine, .defInt = 0, .values = "all\0", .low = 0, .high = INT32_MAX},
    {.name = "replace", .group = "DescribeTrees", .kind = YesNo | N,
     .variable = &interpOptions.replace},
};

// Set 79: reconstruct.
const OptionRow reconstructOptionRows[] = {
    {.name = "trees", .kind = Custom, .variable = &reconstructionTreeList, .handler = treeListOptionHandler,
     .values = treeListPlaceholder},
    includeSet(kTreeCompressOptions),
    {.name = "opt", .kind = Keyword | H, .variable = &parsimonyOptions.opt,
     .hook = invalidateTreeScoresOnChange, .values = optValues},
};

// Set 80: mprSets.
const OptionRow mprSetsOptionRows[] = {
    includeSet(kTreeCompressOptions),
    {.name = "trees", .kind = Custom, .variable = &reconstructionTreeList, .handler = treeListOptionHandler,
     .values = treeListPlaceholder},
};

// Set 83: pset.
const OptionRow psetOptionRows[] = {
    {.name = "collapse", .group = "PSet", .kind = NoOrKeyword | F,
     .variable = &parsimonyOptions.collapse, .defInt = 1, .values = kCollapseValues},
    {.name = "msTaxa", .group = "PSet", .kind = Keyword | F, .variable = &dataOptions.msTaxa,
     .defInt = 0, .hook = invalidatePreparedDataOnChange,
     .values = "uncertain\0polymorph\0variable\0"},
    {.name = "opt", .group = "PSet", .kind = Keyword | F, .variable = &parsimonyOptions.opt,
     .defInt = 0, .hook = invalidateTreeScoresOnChange, .values = "accTran\0delTran\0minF\0"},
    {.name = "stepMatrix", .group = "PSet", .kind = Keyword | F,
     .variable = &parsimonyOptions.stepMatrix, .defInt = 2, .hook = invalidatePreparedDataOnChange,
     .values = "obsOnly\0allStates\0threePlus1\0"},
    {.name = "includeAnc", .group = "PSet", .kind = YesNo | F,
     .variable = &dataOptions.includeAnc, .defInt = 0, .hook = invalidatePreparedDataOnChange},
    {.name = "ancStates", .group = "PSet", .kind = Custom, .handler = ancStatesOptionHandler,
     .values = "<ancstates-name>"},
    {.name = "threshold", .group = "PSet", .kind = IntegerOrKeyword | F,
     .variable = &parsimonyOptions.threshold, .defInt = 0, .hook = onGoloboffOptionSet,
     .values = "none\0", .low = 0, .high = INT32_MAX},  // a cap on extra steps: never below 0
    {.name = "goloboff", .group = "PSet", .kind = YesNo | F, .variable = &parsimonyOptions.goloboff,
     .defInt = 0, .hook = onGoloboffOptionSet},
    {.name = "gK", .group = "PSet", .kind = Integer | F, .variable = &parsimonyOptions.gK,
     .defInt = 2, .hook = checkGoloboffKOption, .low = 0, .high = INT32_MAX},
    {.name = "gUninf", .group = "PSet", .kind = TwoChoice | F, .variable = &parsimonyOptions.gUninf,
     .defInt = 0, .hook = invalidateTreeScoresOnChange, .values = "exclude\0include\0"},
    {.name = "gPeeWee", .group = "PSet", .kind = YesNo | F, .variable = &parsimonyOptions.gPeeWee,
     .defInt = 0, .hook = onGoloboffOptionSet},
    {.name = "minForFit", .group = "PSet", .kind = TwoChoice | F,
     .variable = &parsimonyOptions.minForFit, .defInt = 0, .hook = onMinForFitOptionSet,
     .values = "minLength\0range\0"},
    {.name = "gapMode", .group = "PSet", .kind = Keyword | F, .variable = &dataOptions.gapMode,
     .defInt = 0, .hook = onGapModeOptionSet, .values = "missing\0newState\0"},
};

// Set 84: pscores.
const OptionRow pscoresOptionRows[] = {
    {.name = "overall", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.overall,
     .defInt = 1},
    {.name = "single", .group = "PScores", .kind = NoOrKeyword | F,
     .variable = &parsimonyOptions.single, .defInt = 0, .values = "no\0var\0all\0"},
    {.name = "range", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.range},
    {.name = "TL", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.TL,
     .defInt = 1},
    {.name = "CI", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.CI},
    {.name = "RI", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.RI},
    {.name = "RC", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.RC},
    {.name = "HI", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.HI},
    {.name = "Gfit", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.Gfit},
    {.name = "compatibility", .group = "PScores", .kind = YesNo | F,
     .variable = &parsimonyOptions.compatibility},
    {.name = "cmpList", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.cmpList},
    {.name = "KHTest", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.KHTest},
    {.name = "nonparamTest", .group = "PScores", .kind = YesNo | F,
     .variable = &parsimonyOptions.nonparamTest},
    {.name = "testDetails", .group = "PScores", .kind = YesNo | F,
     .variable = &parsimonyOptions.testDetails},
    {.name = "means", .group = "PScores", .kind = YesNo | F, .variable = &parsimonyOptions.means},
    {.name = "total", .group = "PScores", .kind = YesNo | H, .variable = &parsimonyOptions.overall},
    includeSet(kTreeScoreOutputOptions),
    heading("The following 'PSet' options are also available:"),
    includeSet(kPsetOptions),
};

// The row arrays have internal linkage, so this table is their only way out: an array not paired
// with its id here cannot be found by the catalogue, even if another set names that id in
// includeSet. The id and the array must belong together, because includeSet refers to a set by id
// alone. For example, the pscores rows include kPsetOptions, so a row added to psetOptionRows also
// becomes an option of pscores, and pairing that id with other rows would change both commands.
// The blocks stand in the order of the set numbers given above the arrays.
const OptionSetBlock blocks[] = {
    {kParsimonyAncestorOptions, parsimonyAncestorOptionRows},
    {kReweightOptions, reweightOptionRows},
    {kDescribeTreesOptions, describeTreesOptionRows},
    {kReconstructOptions, reconstructOptionRows},
    {kMprSetsOptions, mprSetsOptionRows},
    {kPsetOptions, psetOptionRows},
    {kPscoresOptions, pscoresOptionRows},
};

} // namespace

// The span takes its length from the array, so a block added above is included without any count
// to update. It refers to storage that lasts as long as the program, so a caller may keep it and
// must not free it. The blocks are read-only through it, but the variables the rows point to are
// the live settings in parsimonyOptions, dataOptions and interpOptions, and storing an option
// value through a row changes what the parsimony code reads next.
std::span<const OptionSetBlock> parsimonyOptionBlocks() { return blocks; }
