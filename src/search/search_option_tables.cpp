// Option tables of the parsimony settings and scores, the tree searches, constraints in
// searches, bootstrap and jackknife, the homogeneity and permutation tests, reweighting,
// tree descriptions and reconstructions, tree-score output, surfCheck and patFitTest, and the
// search status lines.
#include <cstdint>

#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_options.h"
#include "search/resampling.h"
#include "search/search_options.h"
#include "data/ancestral_states.h"
#include "data/partitions.h"
#include "trees/tree_options.h"

using namespace optflags;

namespace {

// Declares, as constant tables, which option names each search command accepts and where each
// value goes: a row gives a kind, limits, keywords and a default, and either the address of a
// variable, mostly in searchOptions, or a handler. Rows shared by several commands form sets of
// their own, which larger tables pull in through includeSet, and blocks at the end ties each table
// to its set identifier for searchOptionBlocks to hand out. Several names may write one variable,
// so such rows must agree on its meaning. In this list a \0 ends each word, and format and fmt
// share it because both fill bootFormat.
const char *const treeFormats = "Nexus\0altNexus\0Freqpars\0Newick\0Hennig\0Phylip\0";

// Set 5: constraint enforcement.
const OptionRow constraintEnforcementOptionRows[] = {
    {.name = "enforce", .group = "Constr", .kind = YesNo | F, .variable = &searchOptions.enforce,
     .defInt = 0,
     .help = "Use 'enforce=yes' (or just 'enforce') to constrain trees found by a search to those "
             "compatible with a topological constraint.\n"},
    {.name = "constraints", .group = "Constr", .kind = Custom,
     .handler = activeConstraintOptionHandler, .values = "<constraint-name>",
     .help = "Use 'constraints=<constraint-name>' to specify the active constraint definition for "
             "use with 'enforce'.\n"},
};

// Set 6: the convexity relaxation.
const OptionRow convexityRelaxationOptionRows[] = {
    {.name = "looseConvex", .group = "Constr", .kind = IntegerOrNo | H | F,
     .variable = &searchOptions.looseConvex, .defInt = 0, .low = 0, .high = INT32_MAX},  // 0 (no): strict
};

// Set 7: constraints in searches.
const OptionRow searchConstraintsOptionRows[] = {
    includeSet(kConstraintEnforcementOptions),
    {.name = "converse", .group = "Constr", .kind = YesNo, .variable = &searchOptions.converse,
     .help = "If 'converse=yes' (or just 'converse') is specified, trees will be kept during a "
             "search only if they are *incompatible* with the active constraint definition "
             "(sometimes called \"negative\" constraints).\n"},
    includeSet(kConvexityRelaxationOptions),
};

// Set 12: search status output.
const OptionRow searchStatusOptionRows[] = {
    {.name = "statusWin", .group = "Search", .kind = YesNo | F,
     .variable = &searchOptions.statusWin, .defInt = 1,
     .help = "Accepted for compatibility; has no effect"},
    {.name = "dStatus", .group = "Search", .kind = IntegerOrKeyword | F,
     .variable = &searchOptions.dStatus, .defInt = 60, .values = "none\0",
     .help = "Seconds between search status lines ('none' turns them off)", .low = 0, .high = INT32_MAX},
};

// Set 15: older parsimony search settings.
const OptionRow olderParsimonySearchOptionRows[] = {
    {.name = "mulPars", .kind = YesNo | H, .variable = &searchOptions.mulTrees},
    {.name = "collapse", .kind = NoOrKeyword | H, .variable = &parsimonyOptions.collapse,
     .values = kCollapseValues},
    includeSet(kParsimonyAncestorOptions),
};

// Sets 48 and 47: settings shared by the searches that keep trees.
const OptionRow keptTreeLimitsOptionRows[] = {
    {.name = "writeCurTree", .group = "AllSearch", .kind = YesNo | F,
     .variable = &searchOptions.writeCurTree, .defInt = 0},
};
// Both bandb and hsearch include this set, and through its last row also get writeCurTree. The
// allTrees table does not include it: it has a keep row of its own with the same variable and
// hook, so a change to keep here must be repeated there. The variable behind mulTrees is also
// written by the hidden mulPars row of the older parsimony settings, which all three tables
// include. Only the mulTrees row states the default of 1, so mulPars is just a second name and not
// a second setting.
const OptionRow keptTreesOptionRows[] = {
    {.name = "keep", .group = "Search", .kind = RealOrNo | F, .variable = &searchOptions.keep,
     .hook = checkScoreBoundOption, .help = "Trees whose score is at most this value are kept besides the optimal ones"},
    {.name = "mulTrees", .group = "Search", .kind = YesNo | F, .variable = &searchOptions.mulTrees,
     .defInt = 1},
    includeSet(kKeptTreeLimitsOptions),
};

// Set 49: the frequency distribution of scores.
const OptionRow scoreDistributionOptionRows[] = {
    {.name = "fdClasses", .group = "FD", .kind = Integer | F, .variable = &searchOptions.fdClasses,
     .defInt = 20, .help = "Number of histogram classes"},
    {.name = "fdFile", .group = "FD", .kind = FileName | S, .variable = &searchOptions.fdFile,
     .values = "<freq-distrib-filename>"},
    {.name = "file", .group = "FD", .kind = FileName | S | H, .variable = &searchOptions.fdFile},
    {.name = "pref_saveToFile", .group = "FD", .kind = YesNo | H | F | T,
     .variable = &searchOptions.fdSaveToFile, .defInt = 0},
    includeSet(kReplaceFileOptions),
};

// Set 50: bandb.
const OptionRow bandbOptionRows[] = {
    {.name = "upBound", .group = "BandB", .kind = Real | F, .variable = &searchOptions.upBound,
     .defReal = 0.0, .hook = checkScoreBoundOption},
    includeSet(kKeptTreesOptions),
    includeSet(kSearchConstraintsOptions),
    {.name = "fdOnly", .group = "BandB", .kind = YesNo | F, .variable = &searchOptions.fdOnly,
     .defInt = 0},
    {.name = "fdType", .group = "BandB", .kind = Keyword | F, .variable = &searchOptions.bandbFdType,
     .defInt = 0, .values = "histogram\0barChart\0"},
    includeSet(kScoreDistributionOptions),
    {.name = "addSeq", .group = "BandB", .kind = Keyword | F, .variable = &searchOptions.bandbAddSeq,
     .defInt = 0, .values = "furthest\0asIs\0simple\0maxMini\0kMaxMini\0"},
    includeSet(kSearchStatusOptions),
    includeSet(kOlderParsimonySearchOptions),
};

// Set 51: allTrees.
const OptionRow allTreesOptionRows[] = {
    {.name = "keep", .group = "ExSearch", .kind = RealOrNo | F, .variable = &searchOptions.keep,
     .hook = checkScoreBoundOption},
    includeSet(kSearchConstraintsOptions),
    {.name = "scoreFile", .group = "ExSearch", .kind = FileName | S,
     .variable = &searchOptions.allTreesScoreFile, .values = "<filename-for-scores>"},
    {.name = "fd", .group = "ExSearch", .kind = NoOrKeyword | F, .variable = &searchOptions.allTreesFd,
     .defInt = 1, .values = "none\0histogram\0barChart\0"},
    includeSet(kScoreDistributionOptions),
    includeSet(kSearchStatusOptions),
    includeSet(kOlderParsimonySearchOptions),
    {.name = "pref_saveToFile", .group = "ExSearch", .kind = YesNo | H | F | T,
     .variable = &searchOptions.allTreesSaveToFile, .defInt = 0},
};

// Set 52: hsearch.
const OptionRow hsearchOptionRows[] = {
    {.name = "swap", .group = "HSearch", .kind = NoOrKeyword | F, .variable = &searchOptions.swap,
     .defInt = 3, .values = "none\0NNI\0SPR\0TBR\0"},
    {.name = "ecr", .group = "HSearch", .kind = YesNo | H | F, .variable = &searchOptions.ecr,
     .defInt = 0},
    includeSet(kKeptTreesOptions),
    includeSet(kSearchConstraintsOptions),
    {.name = "reconLimit", .group = "HSearch", .kind = IntegerOrKeyword | F,
     .variable = &searchOptions.reconLimit, .defInt = 8, .values = "infinity\0", .low = 0,
     .high = INT32_MAX},  // 0 (infinity) is no limit
    {.name = "nchuck", .group = "HSearch", .kind = Integer | F, .variable = &searchOptions.nchuck,
     .defInt = 0, .low = 0, .high = INT32_MAX},  // a number of trees
    {.name = "chuckScore", .group = "HSearch", .kind = RealOrNo | F,
     .variable = &searchOptions.chuckScore, .hook = checkScoreBoundOption},
    {.name = "start", .group = "HSearch", .kind = Custom | N | F, .handler = startTreeOptionHandler,
     .values = "stepwise|NJ|current|<tree-number>[-<tree-number>]"},
    {.name = "addSeq", .group = "HSearch", .kind = Keyword | F, .variable = &searchOptions.addSeq,
     .defInt = 0, .values = "simple\0closest\0asIs\0random\0furthest\0"},
    {.name = "nreps", .group = "HSearch", .kind = Integer | F, .variable = &searchOptions.hsearchNreps,
     .defInt = 10, .low = 1, .high = INT32_MAX},
    {.name = "rseed", .group = "HSearch", .kind = Seed | F, .variable = searchOptions.rseed,
     .defInt = 0},
    {.name = "rstatus", .group = "HSearch", .kind = YesNo | F, .variable = &searchOptions.rstatus,
     .defInt = 0},
    {.name = "saveReps", .group = "HSearch", .kind = YesNo | F, .variable = &searchOptions.saveReps,
     .defInt = 0},
    {.name = "refTax", .group = "HSearch", .kind = Integer | F, .variable = &searchOptions.refTax,
     .defInt = 0, .low = 0, .high = INT32_MAX},  // a taxon number; 0 is the first taxon
    {.name = "hold", .group = "HSearch", .kind = IntegerOrNo | F, .variable = &searchOptions.hold,
     .defInt = 1, .low = 0, .high = INT32_MAX},  // 0 (no) holds one tree
    {.name = "nbest", .group = "HSearch", .kind = IntegerOrKeyword | F,
     .variable = &searchOptions.nbest, .defInt = 0, .values = "all\0", .low = 0,
     .high = INT32_MAX},  // 0 (all) keeps every tree
    {.name = "allSwap", .group = "HSearch", .kind = YesNo | F, .variable = &searchOptions.allSwap,
     .defInt = 0},
    {.name = "useNonMin", .group = "HSearch", .kind = YesNo | F, .variable = &searchOptions.useNonMin,
     .defInt = 0},
    {.name = "steepest", .group = "HSearch", .kind = YesNo | F, .variable = &searchOptions.steepest,
     .defInt = 0},
    {.name = "abortRep", .group = "HSearch", .kind = YesNo | F, .variable = &searchOptions.abortRep,
     .defInt = 0},
    {.name = "retain", .group = "HSearch", .kind = YesNo | N, .variable = &searchOptions.retain},
    includeSet(kSearchStatusOptions),
    {.name = "randomize", .group = "HSearch", .kind = TwoChoice | F,
     .variable = &searchOptions.randomize, .defInt = 0, .values = "addSeq\0trees\0"},
    {.name = "timeLimit", .group = "HSearch", .kind = IntegerOrKeyword | F,
     .variable = &searchOptions.timeLimit, .defInt = 0, .values = "none\0", .low = 0,
     .high = INT32_MAX},  // seconds; 0 (none) is no limit
    {.name = "rearrLimit", .group = "HSearch", .kind = IntegerOrKeyword | F,
     .variable = &searchOptions.rearrLimit, .defInt = 0, .values = "none\0", .low = 0,
     .high = INT32_MAX},  // 0 (none) is no limit
    {.name = "limitPerRep", .group = "HSearch", .kind = YesNo | F,
     .variable = &searchOptions.limitPerRep, .defInt = 0},
    includeSet(kOlderParsimonySearchOptions),
    {.name = "chuckLen", .group = "HSearch", .kind = RealOrNo | H,
     .variable = &searchOptions.chuckScore},
};

// Set 53: settings shared by bootstrap and jackknife.
const OptionRow resamplingOptionRows[] = {
    {.name = "nreps", .group = "BootJack", .kind = Integer | F, .variable = &searchOptions.bootNreps,
     .defInt = 100, .low = 1, .high = INT32_MAX},  // a run without a replicate gives no consensus
    {.name = "search", .group = "BootJack", .kind = Keyword | F, .variable = &searchOptions.bootSearch,
     .defInt = 0, .values = "heuristic\0BandB\0fastStep\0NJ\0UPGMA\0"},
    {.name = "seed", .group = "BootJack", .kind = Seed | F, .variable = searchOptions.bootSeed,
     .defInt = 0},
    {.name = "conLevel", .group = "BootJack", .kind = Integer | F, .variable = &searchOptions.conLevel,
     .defInt = 50, .low = 0, .high = 100},  // a percentage; below 50 only with keepAll
    {.name = "keepAll", .group = "BootJack", .kind = YesNo | F, .variable = &searchOptions.keepAll,
     .defInt = 0},
    {.name = "wts", .group = "BootJack", .kind = Keyword | F, .variable = &searchOptions.bootWts,
     .defInt = 0, .hook = onResampleWtsOptionSet,
     .values = "proportional\0simple\0\b\x02" "repeatCnt\0\b\x03" "ignore\0"},
    {.name = "grpFreq", .group = "BootJack", .kind = YesNo | F, .variable = &searchOptions.bootGrpFreq,
     .defInt = 1},
    {.name = "treeFile", .group = "BootJack", .kind = FileName | S,
     .variable = &searchOptions.bootTreeFile, .values = "<filename-for-bootstrap-treefile>"},
    {.name = "format", .group = "BootJack", .kind = Keyword | S, .variable = &searchOptions.bootFormat,
     .values = treeFormats},
    {.name = "brLens", .group = "BootJack", .kind = NoOrKeyword | F,
     .variable = &searchOptions.bootBrLens, .defInt = 0, .values = "no\0yes\0"},
    includeSet(kReplaceOrAppendFileOptions),
    {.name = "cutoffPct", .group = "BootJack", .kind = Integer | F,
     .variable = &searchOptions.cutoffPct, .defInt = 5, .low = 0, .high = 100},  // a percentage
    {.name = "save", .group = "BootJack", .kind = YesNo | H, .variable = &searchOptions.bootSave,
     .hook = retiredSaveOptionNotice},
    {.name = "file", .group = "BootJack", .kind = FileName | S | H,
     .variable = &searchOptions.bootTreeFile},
    {.name = "fmt", .group = "BootJack", .kind = Keyword | H, .variable = &searchOptions.bootFormat,
     .values = treeFormats},
};

// Set 54: bootstrap resampling.
const OptionRow bootstrapResamplingOptionRows[] = {
    {.name = "bseed", .group = "bootJack", .kind = Seed | H, .variable = searchOptions.bootSeed},
    {.name = "nchar", .group = "bootJack", .kind = Custom, .variable = &searchOptions.resampleNchar,
     .handler = resampleCharsOptionHandler, .values = "Current|<number-of-characters>"},
    {.group = "bootJack", .kind = Integer | H | F, .variable = &searchOptions.resampleNchar,
     .defInt = 0},
    {.name = "method", .group = "bootJack", .kind = Keyword | H, .variable = &searchOptions.bootSearch,
     .values = "Heuristic\0BandB\0FastStep\0NJ\0UPGMA\0"},
};

// Set 55: jackknife resampling.
const OptionRow jackknifeResamplingOptionRows[] = {
    {.name = "JSeed", .group = "bootJack", .kind = Seed | H, .variable = searchOptions.bootSeed},
    {.name = "PctDelete", .group = "bootJack", .kind = Real | F, .variable = &searchOptions.pctDelete,
     .defReal = 50.0, .hook = checkPctDeleteOption,
     .help = "Percentage of characters deleted (between 0 and 100)"},
    {.name = "Resample", .group = "bootJack", .kind = TwoChoice | F,
     .variable = &searchOptions.jackResample, .defInt = 0, .values = "normal\0Jac\0"},
};

// Sets 56, 57 and 58: bootstrap, jackknife, and their union.
const OptionRow bootstrapOptionRows[] = {includeSet(kBootstrapResamplingOptions), includeSet(kResamplingOptions)};
// The jackknife's own rows come first, then the settings it shares with the bootstrap, such as
// nreps, conLevel and treeFile. Those shared rows write the same variables for both commands.
// JSeed and the shared seed row both fill bootSeed, but only seed states a default, so the hidden
// name adds no second starting value. PctDelete starts at 50.0, the same value that ResamplingPlan
// gives its pctDelete, and passes through checkPctDeleteOption, as the row itself carries no low
// or high limit. Resample is a choice between two words, with 0 as its default.
const OptionRow jackknifeOptionRows[] = {includeSet(kJackknifeResamplingOptions), includeSet(kResamplingOptions)};
// The union is built from the three basic sets and not from the bootstrap and jackknife sets
// above, because each of those already includes the shared rows, and nreps or conLevel would then
// occur twice. In this table bseed, JSeed and seed all fill bootSeed, while method and search both
// fill bootSearch. The keyword lists of method and search differ only in letter case and must keep
// the same order, since one number has to mean the same search under either name. For
// resampleNchar, the row named nchar has the handler and a hidden row without a name holds the
// default 0, which planResampling takes as the current number of characters.
const OptionRow bootstrapAndJackknifeOptionRows[] = {includeSet(kBootstrapResamplingOptions), includeSet(kJackknifeResamplingOptions), includeSet(kResamplingOptions)};

// Set 59: homPart. Without a replicate the test has nothing to report.
const OptionRow homPartOptionRows[] = {
    {.name = "partition", .group = "HomPart", .kind = Custom | F,
     .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "nreps", .group = "HomPart", .kind = Integer | F, .variable = &searchOptions.homPartNreps,
     .defInt = 100, .low = 1, .high = INT32_MAX},
    {.name = "seed", .group = "HomPart", .kind = Seed | F, .variable = searchOptions.homPartSeed,
     .defInt = 0},
    {.name = "search", .group = "HomPart", .kind = Keyword | F,
     .variable = &searchOptions.homPartSearch, .defInt = 0, .values = "heuristic\0BandB\0"},
};

// Set 64: permute. Without a replicate the test has nothing to report.
const OptionRow permuteOptionRows[] = {
    {.name = "test", .group = "Permute", .kind = Keyword | F, .variable = &searchOptions.permuteTest,
     .defInt = 0, .values = "PTP\0TPTP\0Compare2\0"},
    {.name = "pseed", .group = "Permute", .kind = Seed | F, .variable = searchOptions.permuteSeed,
     .defInt = 0},
    {.name = "nreps", .group = "Permute", .kind = Integer | F, .variable = &searchOptions.permuteNreps,
     .defInt = 100, .low = 1, .high = INT32_MAX},
    {.name = "search", .group = "Permute", .kind = Keyword | F,
     .variable = &searchOptions.permuteSearch, .defInt = 0, .values = "heuristic\0BandB\0"},
    {.name = "randomize", .group = "Permute", .kind = Keyword | F,
     .variable = &searchOptions.permuteRandomize, .defInt = 0, .values = "all\0ingroup\0"},
    {.name = "converse", .group = "Permute", .kind = YesNo | F,
     .variable = &searchOptions.permuteConverse, .defInt = 0},
    {.name = "constraints", .group = "Permute", .kind = Custom, .handler = permuteConstraintOptionHandler,
     .values = "<constraint-name>"},
    includeSet(kConvexityRelaxationOptions),
    {.name = "first", .group = "Permute", .kind = Custom, .handler = permuteConstraintOptionHandler,
     .values = "<constraint-tree-name>"},
    {.name = "second", .group = "Permute", .kind = Custom, .handler = permuteConstraintOptionHandler,
     .values = "<constraint-tree-name>"},
};

// Set 99: surfCheck.
const OptionRow surfCheckOptionRows[] = {
    {.name = "nreps", .group = "SurfCheck", .kind = Integer | F, .variable = &searchOptions.surfNreps,
     .defInt = 100},
    {.name = "seed", .group = "SurfCheck", .kind = Seed | F, .variable = searchOptions.surfSeed,
     .defInt = 0},
    {.name = "treeNum", .group = "SurfCheck", .kind = Integer | F,
     .variable = &searchOptions.surfTreeNum, .defInt = 1},
    {.name = "brLens", .group = "SurfCheck", .kind = YesNo | F, .variable = &searchOptions.surfBrLens},
    {.name = "file", .group = "SurfCheck", .kind = FileName | S, .variable = &searchOptions.surfFile,
     .values = "<foreign-filename>"},
    {.name = "toler", .group = "SurfCheck", .kind = Real | F, .variable = &searchOptions.surfToler,
     .defReal = 1e-7},
    includeSet(kReplaceOrAppendFileOptions),
};

// Set 156: patFitTest.
const OptionRow patFitTestOptionRows[] = {
    {.name = "pool", .group = "PatFit", .kind = YesNo | F, .variable = &searchOptions.patFitPool,
     .defInt = 1},
    {.name = "maxsteps", .group = "PatFit", .kind = Integer | F,
     .variable = &searchOptions.patFitMaxsteps, .defInt = 3, .low = 0, .high = INT32_MAX},
};

// Pairs each set identifier with its rows. The same identifiers appear in includeSet, so a new
// table that is not entered here cannot be reached through this list, even if another table
// includes it. For example, writeCurTree belongs to hsearch by two steps: kHsearchOptions leads to
// hsearchOptionRows, which includes kKeptTreesOptions, whose rows include kKeptTreeLimitsOptions,
// where the option is declared. Entries carry their own identifier, so their order here need not
// follow the set numbers: the kept-trees set (47) stands before the limits set (48) that it
// includes. Inclusion must not form a circle, as such a set would have no finite list of rows.
const OptionSetBlock blocks[] = {
    {kConstraintEnforcementOptions, constraintEnforcementOptionRows},
    {kConvexityRelaxationOptions, convexityRelaxationOptionRows},
    {kSearchConstraintsOptions, searchConstraintsOptionRows},
    {kSearchStatusOptions, searchStatusOptionRows},
    {kOlderParsimonySearchOptions, olderParsimonySearchOptionRows},
    {kKeptTreesOptions, keptTreesOptionRows},
    {kKeptTreeLimitsOptions, keptTreeLimitsOptionRows},
    {kScoreDistributionOptions, scoreDistributionOptionRows},
    {kBandbOptions, bandbOptionRows},
    {kAllTreesOptions, allTreesOptionRows},
    {kHsearchOptions, hsearchOptionRows},
    {kResamplingOptions, resamplingOptionRows},
    {kBootstrapResamplingOptions, bootstrapResamplingOptionRows},
    {kJackknifeResamplingOptions, jackknifeResamplingOptionRows},
    {kBootstrapOptions, bootstrapOptionRows},
    {kJackknifeOptions, jackknifeOptionRows},
    {kBootstrapAndJackknifeOptions, bootstrapAndJackknifeOptionRows},
    {kHomPartOptions, homPartOptionRows},
    {kPermuteOptions, permuteOptionRows},
    {kSurfCheckOptions, surfCheckOptionRows},
    {kPatFitTestOptions, patFitTestOptionRows},
};

} // namespace

// Returns a view of blocks and copies nothing. The array has static storage, so the view stays
// valid after the call, every call gives the same entries, and the caller has nothing to release.
// Its length comes from the array type, so an entry added to blocks is covered without a count or
// an end marker to update. The entries are constant, but the rows they lead to hold addresses of
// variables in searchOptions and parsimonyOptions, and it is through these that an option's value
// can be stored.
std::span<const OptionSetBlock> searchOptionBlocks() { return blocks; }
