// Option tables of the tree commands (agreement subtrees, random and generated trees,
// reading, rooting and saving trees, consensus, tree distances, filters) and of the tree
// settings of `set`: the tree buffer, rooting, tree input and tree diagrams.
#include <cstdint>

#include "data/data_events.h"
#include "lang/option_catalogue.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"

using namespace optflags;

namespace {

// Set 8: rooting of trees for output.
const OptionRow rootingOptionRows[] = {
    {.name = "rootMethod", .group = "Rooting", .kind = Keyword | F,
     .variable = &treeOptions.rootMethod, .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .values = "outgroup\0lundberg\0midpoint\0", .help = "How unrooted trees are rooted for output"},
    {.name = "outRoot", .group = "Rooting", .kind = Keyword | F, .variable = &treeOptions.outRoot,
     .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .values = "polytomy\0paraphyletic\0monophyletic\0",
     .help = "Outgroup rooting with more than one outgroup taxon"},
    {.name = "forcePolytomy", .group = "Rooting", .kind = YesNo | F,
     .variable = &treeOptions.forcePolytomy, .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .help = "Outgroup rooting with a single outgroup taxon gives a basal polytomy"},
};

// Set 16: the tree buffer.
const OptionRow treeBufferOptionRows[] = {
    // The upper limit is the tree buffer's own check (error 733).
    {.name = "maxtrees", .group = "TreeBuf", .kind = Integer | F, .variable = &treeOptions.maxtrees,
     .defInt = 100, .hook = onMaxtreesOptionSet, .help = "Number of trees the buffer holds", .low = 1,
     .high = INT32_MAX},
    {.name = "increase", .group = "TreeBuf", .kind = NoOrKeyword | F,
     .variable = &treeOptions.increase, .defInt = 1, .values = "no\0prompt\0auto\0",
     .help = "When the tree buffer is full: stop, ask, or grow by 'autoInc'"},
    {.name = "autoInc", .group = "TreeBuf", .kind = Integer | F, .variable = &treeOptions.autoInc,
     .defInt = 100, .help = "Trees added to the buffer by an automatic increase", .low = 0, .high = INT32_MAX},
};

// Sets 18 to 21: tree diagrams.
const OptionRow semiGraphOptionRows[] = {
    {.name = "semiGraph", .group = "TreeDraw", .kind = YesNo | F,
     .variable = &treeOptions.semiGraph, .defInt = 0,
     .help = "Accepted for compatibility; has no effect"},
};
// A set of one row, so that tree diagrams, agree and contree can each include it by its id instead
// of repeating the row. All three reach the same variable, treeOptions.tcompress, so a change to
// the name, default or variable here changes every one of these commands.
const OptionRow treeCompressOptionRows[] = {
    {.name = "tcompress", .group = "TreeDraw", .kind = YesNo | F,
     .variable = &treeOptions.tcompress, .defInt = 0,
     .help = "Compressed tree diagrams, one line per tip"},
};
// Kept apart from the diagram table so that the row can be included by id. showTrees reaches it
// through two levels: its own table includes kTreeDiagramsOptions, which in turn includes this
// set.
const OptionRow taxonNumbersOptionRows[] = {
    {.name = "showTaxNum", .group = "TreeDraw", .kind = YesNo | F,
     .variable = &treeOptions.showTaxNum, .defInt = 0, .help = "Taxon numbers in tree diagrams"},
};
// Mixes its own rows with included sets, and showTrees includes the whole in turn, so a row added
// here also becomes an option of showTrees. In the values strings each word ends with a zero byte,
// and the literal's own terminator adds one more, so an empty word closes the list. The defaults
// are numbers and not words, so changing the order of the words calls for a look at defInt and at
// the code that reads the variable.
const OptionRow treeDiagramsOptionRows[] = {
    includeSet(kSemiGraphOptions),
    {.name = "tOrder", .group = "TreeDraw", .kind = Keyword | F, .variable = &treeOptions.tOrder,
     .defInt = 0, .values = "standard\0right\0left\0alphabet\0",
     .help = "Order of the branches in tree diagrams"},
    includeSet(kTreeCompressOptions),
    includeSet(kTaxonNumbersOptions),
    {.name = "taxLabels", .group = "TreeDraw", .kind = TwoChoice | F,
     .variable = &treeOptions.taxLabels, .defInt = 0, .values = "truncate\0full\0",
     .help = "Long taxon labels in diagrams are cut or written whole"},
};

// Set 23: trees read from files.
const OptionRow treeFileInputOptionRows[] = {
    {.name = "storeBrLens", .group = "TreeInput", .kind = YesNo | F,
     .variable = &treeOptions.storeBrLens, .defInt = 1, .hook = onStoreBrLensOptionSet,
     .help = "Store the branch lengths of trees read from files"},
    {.name = "storeTreeWts", .group = "TreeInput", .kind = YesNo | F,
     .variable = &treeOptions.storeTreeWts, .defInt = 1, .hook = onStoreTreeWtsOptionSet,
     .help = "Store the weights of trees read from files"},
};

// Shared by three rows: format and fmt of saveTrees, which both set treeOptions.saveFormat, and
// format of contree, which sets conFormat. One list keeps the two saveTrees names in step, and a
// format added here is offered by all three. The string contains zero bytes, so strlen or a copy
// made from the bare pointer would stop after "Nexus"; it has to be walked word by word up to the
// empty word.
const char *const treeFormats = "Nexus\0altNexus\0Freqpars\0Newick\0Hennig\0Phylip\0";
// Used by both measure and metric of treeDist, which write the same variable,
// treeOptions.distMeasure. If each row had its own list, the same word could come to stand for
// different measures under the two names. Only the measure row states a default, 0. The words are
// separated by zero bytes in the same way as in treeFormats.
const char *const distanceMeasures = "rfSymDiff\0agD1\0agreement\0ABC\0matching\0KF\0pathlength\0";

// Set 46: agree.
const OptionRow agreeOptionRows[] = {
    {.name = "all", .group = "Agree", .kind = NoOrKeyword | F, .variable = &treeOptions.agreeAll,
     .defInt = 0, .values = "no\0sets\0trees\0both\0"},
    {.name = "showTree", .group = "Agree", .kind = YesNo | F,
     .variable = &treeOptions.agreeShowTree, .defInt = 1},
    {.name = "treefile", .group = "Agree", .kind = Custom | S, .variable = &treeOptions.agreeTreeFile,
     .handler = agreementTreeFileOptionHandler, .values = "<filename-for-treefile>"},
    includeSet(kReplaceOrAppendFileOptions),
    includeSet(kTreeCompressOptions),
    {.name = "pref_saveTree", .group = "Agree", .kind = YesNo | H | F | T,
     .variable = &treeOptions.agreeSaveTree, .defInt = 0},
    {.name = "save", .group = "Agree", .kind = YesNo | H, .variable = &treeOptions.agreeSaveTree,
     .hook = retiredSaveOptionNotice},
    {.name = "file", .group = "Agree", .kind = Custom | S | H, .variable = &treeOptions.agreeTreeFile,
     .handler = agreementTreeFileOptionHandler},
};

// Set 66: randTrees.
const OptionRow randTreesOptionRows[] = {
    {.name = "nreps", .group = "RandTree", .kind = Integer | F, .variable = &treeOptions.randNreps,
     .defInt = 1000, .low = 1, .high = INT32_MAX},
    {.name = "seed", .group = "RandTree", .kind = Seed | F, .variable = treeOptions.randSeed,
     .defInt = 0},
    {.name = "fdType", .group = "RandTree", .kind = Keyword | F, .variable = &treeOptions.randFdType,
     .defInt = 0, .values = "histogram\0barChart\0"},
    includeSet(kScoreDistributionOptions),
    {.name = "scoreFile", .group = "RandTree", .kind = FileName | S,
     .variable = &treeOptions.randScoreFile, .values = "<filename-for-scores>"},
    {.name = "tseed", .group = "RandTree", .kind = Seed | H, .variable = treeOptions.randTseed},
    includeSet(kParsimonyAncestorOptions),
    {.name = "saveFD", .group = "RandTree", .kind = YesNo | H, .variable = &treeOptions.randSaveFD,
     .hook = retiredSaveOptionNotice},
};

// Set 67: generateTrees.
const OptionRow generateTreesOptionRows[] = {
    {.name = "all", .group = "GenTree", .kind = YesNo | S | H, .variable = &treeOptions.genAll},
    {.name = "random", .group = "GenTree", .kind = YesNo | S | H, .variable = &treeOptions.genRandom},
    {.name = "permuteTips", .group = "GenTree", .kind = YesNo | S | H,
     .variable = &treeOptions.genPermuteTips},
    {.name = "unbalanced", .group = "GenTree", .kind = YesNo | S | H,
     .variable = &treeOptions.genUnbalanced},
    {.name = "balanced", .group = "GenTree", .kind = YesNo | S | H,
     .variable = &treeOptions.genBalanced},
    {.name = "model", .group = "GenTree", .kind = Keyword | F, .variable = &treeOptions.genModel,
     .defInt = 0, .values = "equiprobable\0Markovian\0"},
    {.name = "ntrees", .group = "GenTree", .kind = Integer | F, .variable = &treeOptions.genNtrees,
     .defInt = 100, .low = 0, .high = INT32_MAX},  // a count; random and permuteTips refuse 0
    {.name = "seed", .group = "GenTree", .kind = Seed | F, .variable = treeOptions.genSeed,
     .defInt = 0},
    {.name = "rooted", .group = "GenTree", .kind = YesNo, .variable = &treeOptions.genRooted},
    {.name = "nonbinary", .group = "GenTree", .kind = YesNo, .variable = &treeOptions.genNonbinary},
    {.name = "treeNum", .group = "GenTree", .kind = Integer, .variable = &treeOptions.genTreeNum},
    {.name = "constraints", .group = "GenTree", .kind = Custom | S,
     .handler = constraintNameOptionHandler, .values = "<constraint-name>"},
    {.name = "converse", .group = "GenTree", .kind = YesNo | N, .variable = &treeOptions.genConverse},
};

// Set 68: generateTrees generating all possible trees.
const OptionRow generateAllTreesOptionRows[] = {
    {.name = "unrooted", .kind = YesNo | N, .variable = &treeOptions.genAllUnrooted},
    {.name = "ntax", .kind = Integer | N, .variable = &treeOptions.genAllNtax},
    {.name = "model", .kind = Keyword | N, .variable = &treeOptions.genAllModel,
     .values = "labelled\0unlabelled\0"},
    {.name = "nonbinary", .kind = YesNo, .variable = &treeOptions.genNonbinary},  // generateTrees' own
};

// Set 69: generateTrees generating random trees.
const OptionRow generateRandomTreesOptionRows[] = {
    {.name = "ntrees", .group = "GenRand", .kind = Integer | N, .variable = &treeOptions.genRandNtrees},
    {.name = "seed", .group = "GenRand", .kind = Seed | F, .variable = treeOptions.genSeed,  // generateTrees' own
     .defInt = 0},
    {.name = "unrooted", .group = "GenRand", .kind = YesNo | N,
     .variable = &treeOptions.genRandUnrooted},
    {.name = "model", .group = "GenRand", .kind = Keyword | N, .variable = &treeOptions.genRandModel,
     .values = "equiprobable\0Markovian\0Unlabelled\0"},
    {.name = "ntax", .group = "GenRand", .kind = Integer | N, .variable = &treeOptions.genRandNtax},
};

// Set 70: getTrees.
const OptionRow getTreesOptionRows[] = {
    {.name = "file", .group = "GetTrees", .kind = FileName, .variable = &treeOptions.getTreesFile,
     .values = "<treefile-name>"},
    {.name = "from", .group = "GetTrees", .kind = Integer | S, .variable = &treeOptions.getFrom,
     .low = 0, .high = INT32_MAX},
    {.name = "to", .group = "GetTrees", .kind = Integer | S, .variable = &treeOptions.getTo},
    {.name = "mode", .group = "GetTrees", .kind = Integer | F, .variable = &treeOptions.getMode,
     .defInt = 3, .hook = checkGetTreesModeOption},
    {.name = "allBlocks", .group = "GetTrees", .kind = YesNo | F,
     .variable = &treeOptions.getAllBlocks, .defInt = 0},
    {.name = "rooted", .group = "GetTrees", .kind = YesNo | N | H | F,
     .variable = &treeOptions.getRooted, .defInt = 0},
    {.name = "unrooted", .group = "GetTrees", .kind = YesNo | N | H | F,
     .variable = &treeOptions.getUnrooted, .defInt = 0},
    {.name = "dupTrees", .group = "GetTrees", .kind = TwoChoice | F,
     .variable = &treeOptions.getDupTrees, .defInt = 0, .values = "keep\0eliminate\0"},
    {.name = "pruneDelTaxa", .group = "GetTrees", .kind = YesNo | F,
     .variable = &treeOptions.getPruneDelTaxa, .defInt = 0},
    includeSet(kTreeFileInputOptions),
    {.name = "warnTree", .group = "GetTrees", .kind = YesNo | F, .variable = &treeOptions.warnTree,
     .defInt = 1},
};

// Set 71: loadConstr.
const OptionRow loadConstrOptionRows[] = {
    {.name = "file", .kind = FileName, .variable = &treeOptions.constrFile,
     .values = "<treefile-name>"},
    {.name = "append", .kind = YesNo | N, .variable = &treeOptions.constrAppend},
    {.name = "asBackbone", .kind = YesNo | N, .variable = &treeOptions.constrAsBackbone},
};

// Set 72: rootTrees.
const OptionRow rootTreesOptionRows[] = {
    includeSet(kRootingOptions),
    {.name = "userBrLens", .group = "RootTrees", .kind = YesNo | N,
     .variable = &treeOptions.rootUserBrLens},
};

// Set 73: saveTrees.
const OptionRow saveTreesOptionRows[] = {
    {.name = "file", .group = "SaveTrees", .kind = FileName, .variable = &treeOptions.saveTreesFile,
     .values = "<output-treefile-name>"},
    {.name = "format", .group = "SaveTrees", .kind = Keyword | F, .variable = &treeOptions.saveFormat,
     .defInt = 0, .values = treeFormats},
    {.name = "root", .group = "SaveTrees", .kind = YesNo | F, .variable = &treeOptions.saveRoot,
     .defInt = 0},
    {.name = "treeWts", .group = "SaveTrees", .kind = YesNo | F, .variable = &treeOptions.saveTreeWts,
     .defInt = 0},
    {.name = "brLens", .group = "SaveTrees", .kind = NoOrKeyword | F,
     .variable = &treeOptions.saveBrLens, .defInt = 0, .values = "no\0yes\0user\0"},
    {.name = "taxaBlk", .group = "SaveTrees", .kind = YesNo | F, .variable = &treeOptions.saveTaxaBlk,
     .defInt = 0},
    {.name = "setStoreCmd", .group = "SaveTrees", .kind = YesNo | F,
     .variable = &treeOptions.saveSetStoreCmd, .defInt = 0},
    {.name = "supportValues", .group = "SaveTrees", .kind = NoOrKeyword | F,
     .variable = &treeOptions.saveSupportValues, .defInt = 1,
     .values = "no\0brlens\0nodeLabels\0Both\0"},
    {.name = "maxDecimals", .group = "SaveTrees", .kind = Integer | F,
     .variable = &treeOptions.saveMaxDecimals, .defInt = 6, .low = 0, .high = kMostPrintedDecimals},
    {.name = "trees", .group = "SaveTrees", .kind = TwoChoice | S, .variable = &treeOptions.saveTrees,
     .values = "all\0firstOnly\0"},
    {.name = "from", .group = "SaveTrees", .kind = Integer | S, .variable = &treeOptions.saveFrom},
    {.name = "to", .group = "SaveTrees", .kind = Integer | S, .variable = &treeOptions.saveTo},
    {.name = "prefix", .group = "SaveTrees", .kind = String | S, .variable = treeOptions.savePrefix,
     .values = "<tree-name-prefix>"},
    includeSet(kReplaceOrAppendFileOptions),
    {.name = "fmt", .group = "SaveTrees", .kind = Keyword | H, .variable = &treeOptions.saveFormat,
     .values = treeFormats},
    {.name = "saveBootP", .group = "SaveTrees", .kind = NoOrKeyword | H,
     .variable = &treeOptions.saveSupportValues, .values = "no\0brlens\0nodeLabels\0both\0"},
};

// Set 74: matrixRep.
const OptionRow matrixRepOptionRows[] = {
    {.name = "trees", .group = "MatrixRep", .kind = TwoChoice | S, .variable = &treeOptions.mrpTrees,
     .values = "all\0firstOnly\0"},
    {.name = "file", .group = "MatrixRep", .kind = FileName, .variable = &treeOptions.mrpFile,
     .values = "<output-filename>"},
    {.name = "supportWts", .group = "MatrixRep", .kind = YesNo | F,
     .variable = &treeOptions.mrpSupportWts, .defInt = 1},
    {.name = "brlenWts", .group = "MatrixRep", .kind = YesNo | F,
     .variable = &treeOptions.mrpBrlenWts, .defInt = 1},
    includeSet(kReplaceOrAppendFileOptions),
};

// Set 75: condense.
const OptionRow condenseOptionRows[] = {
    {.name = "collapse", .group = "Condense", .kind = NoOrKeyword | F,
     .variable = &treeOptions.condenseCollapse, .defInt = 1,
     .values = "no\0maxBrlen\0minBrlen\0ambEqual\0"},
    {.name = "delDupes", .group = "Condense", .kind = YesNo | F,
     .variable = &treeOptions.condenseDelDupes, .defInt = 1},
};

// Set 76: treeDist.
const OptionRow treeDistOptionRows[] = {
    {.name = "measure", .group = "TreeDist", .kind = Keyword | F,
     .variable = &treeOptions.distMeasure, .defInt = 0, .values = distanceMeasures},
    {.name = "refTree", .group = "TreeDist", .kind = Integer | F,
     .variable = &treeOptions.distRefTree, .defInt = 0},
    {.name = "fd", .group = "TreeDist", .kind = YesNo | F, .variable = &treeOptions.distFd,
     .defInt = 1},
    {.name = "errorRates", .group = "TreeDist", .kind = YesNo | F,
     .variable = &treeOptions.distErrorRates, .defInt = 0},
    {.name = "showAll", .group = "TreeDist", .kind = YesNo | F, .variable = &treeOptions.distShowAll,
     .defInt = 1},
    {.name = "file", .group = "TreeDist", .kind = FileName | S, .variable = &treeOptions.distFile,
     .values = "<output-filename>"},
    includeSet(kReplaceOrAppendFileOptions),
    heading("The following options are only for development and testing:"),
    {.name = "plDistAlg", .group = "TreeDist", .kind = Keyword | F, .variable = &treeOptions.plDistAlg,
     .defInt = 2, .values = "N3\0N2\0Bryant\0"},
    {.name = "pref_saveToFile", .group = "TreeDist", .kind = YesNo | H | F | T,
     .variable = &treeOptions.distSaveToFile, .defInt = 0},
    {.name = "metric", .group = "TreeDist", .kind = Keyword | H, .variable = &treeOptions.distMeasure,
     .values = distanceMeasures},
    {.name = "compare", .group = "TreeDist", .kind = Integer | H,
     .variable = &treeOptions.distRefTree},
    {.name = "fromTree", .group = "TreeDist", .kind = Integer | H,
     .variable = &treeOptions.distRefTree},
};

// Set 77: showTrees.
const OptionRow showTreesOptionRows[] = {
    includeSet(kTreeDiagramsOptions),
    includeSet(kRootingOptions),
    {.name = "userBrLens", .group = "ShowTrees", .kind = YesNo | F,
     .variable = &treeOptions.showUserBrLens, .defInt = 0},
};

// Set 81: contree.
const OptionRow contreeOptionRows[] = {
    {.name = "strict", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conStrict,
     .defInt = 1},
    {.name = "semistrict", .group = "ConTree", .kind = YesNo | F,
     .variable = &treeOptions.conSemistrict, .defInt = 0},
    {.name = "adams", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conAdams,
     .defInt = 0},
    {.name = "majRule", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conMajRule,
     .defInt = 0},
    {.name = "percent", .group = "ConTree", .kind = Integer | F, .variable = &treeOptions.conPercent,
     .defInt = 50, .low = 0, .high = 100},  // a percentage; majority rule refuses below 50
    {.name = "LE50", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conLE50,
     .defInt = 0},
    {.name = "useTreeWts", .group = "ConTree", .kind = YesNo | F,
     .variable = &treeOptions.conUseTreeWts, .defInt = 0},
    {.name = "grpFreq", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conGrpFreq,
     .defInt = 1},
    {.name = "indices", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conIndices,
     .defInt = 0},
    {.name = "showTree", .group = "ConTree", .kind = YesNo | F, .variable = &treeOptions.conShowTree,
     .defInt = 1},
    {.name = "treeFile", .group = "ConTree", .kind = Custom | S, .variable = &treeOptions.conTreeFile,
     .handler = consensusTreeFileOptionHandler, .values = "<output-treefile-name>"},
    {.name = "saveAsRooted", .group = "ConTree", .kind = YesNo | F,
     .variable = &treeOptions.conSaveAsRooted, .defInt = 0},
    {.name = "saveSupport", .group = "ConTree", .kind = Keyword | F,
     .variable = &treeOptions.conSaveSupport, .defInt = 2,
     .values = "no\0brlens\0nodeLabels\0Both\0"},
    {.name = "format", .group = "ConTree", .kind = Keyword | S, .variable = &treeOptions.conFormat,
     .values = treeFormats},
    includeSet(kReplaceOrAppendFileOptions),
    includeSet(kTreeCompressOptions),
    includeSet(kRootingOptions),
    {.name = "save", .group = "ConTree", .kind = YesNo | H, .variable = &treeOptions.conSave,
     .hook = retiredSaveOptionNotice},
    {.name = "cutoff", .group = "ConTree", .kind = Integer | H, .variable = &treeOptions.conPercent,
     .low = 0, .high = 100},
    {.name = "file", .group = "ConTree", .kind = Custom | S | H, .variable = &treeOptions.conTreeFile,
     .handler = consensusTreeFileOptionHandler},
};

// Set 96: filter.
const OptionRow filterOptionRows[] = {
    {.name = "reverse", .group = "Filter", .kind = YesNo | N, .variable = &treeOptions.filterReverse},
    {.name = "best", .group = "Filter", .kind = YesNo | N, .variable = &treeOptions.filterBest},
    {.name = "maxScore", .group = "Filter", .kind = Real | S,
     .variable = &treeOptions.filterMaxScore},
    {.name = "minScore", .group = "Filter", .kind = Real | S,
     .variable = &treeOptions.filterMinScore},
    {.name = "numLE", .group = "Filter", .kind = Integer | S, .variable = &treeOptions.filterNumLE,
     .low = 0, .high = INT32_MAX},
    {.name = "numGE", .group = "Filter", .kind = Integer | S, .variable = &treeOptions.filterNumGE,
     .low = 0, .high = INT32_MAX},
    {.name = "constraints", .group = "Filter", .kind = Custom | S,
     .handler = filterConstraintOptionHandler, .values = "<constraint-name>"},
    includeSet(kConvexityRelaxationOptions),
    {.name = "SD", .group = "Filter", .kind = Integer | S, .variable = &treeOptions.filterSD,
     .low = 0, .high = INT32_MAX},
    {.name = "from", .group = "Filter", .kind = Integer | S, .variable = &treeOptions.filterFrom},
    {.name = "lessResolved", .group = "Filter", .kind = YesNo | N,
     .variable = &treeOptions.filterLessResolved},
    {.name = "binary", .group = "Filter", .kind = YesNo | N, .variable = &treeOptions.filterBinary},
    {.name = "taxset", .group = "Filter", .kind = String | S, .variable = treeOptions.filterTaxset,
     .values = "<taxset-name>"},
    {.name = "permdel", .group = "Filter", .kind = YesNo | N, .variable = &treeOptions.filterPermdel},
    {.name = "always", .group = "Filter", .kind = YesNo | F, .variable = &treeOptions.filterAlways,
     .defInt = 0},
    {.name = "off", .group = "Filter", .kind = YesNo | N | H, .variable = &treeOptions.filterOff},
    {.name = "purge", .group = "Filter", .kind = YesNo | N | H, .variable = &treeOptions.filterPurge},
};

// Set 107: sumTrees.
const OptionRow sumTreesOptionRows[] = {
    {.name = "relBurnin", .group = "sumT", .kind = YesNo | F, .variable = &treeOptions.sumRelBurnin,
     .defInt = 1},
    {.name = "filename", .group = "sumT", .kind = FileName, .variable = &treeOptions.sumFile,
     .values = "<treefile-name>"},
};

// Set 116: clearTrees.
const OptionRow clearTreesOptionRows[] = {
    {.name = "keepOne", .kind = NoOrKeyword | N, .variable = &treeOptions.keepOne,
     .values = "no\0first\0random\0",
     .help = "Specifies whether to keep a single tree rather than clearing all trees.\n\n"
             "keepOne=no\tClear all trees\nkeepOne=first\tRetain the first tree in memory\n"
             "keepOne=random\tClear all trees except for one randomly selected tree\n\n"
             "The default is 'keepOne=no' (clearing all trees), and a non-default setting does "
             "not persist between commands.\n"},
    {.name = "seed", .kind = Seed | F, .variable = treeOptions.clearSeed, .defInt = 0,
     .help = "Seed for keepOne=random (0: a seed from the system)"},
    {.name = "noWarn", .kind = YesNo | H, .variable = &treeOptions.clearTreesNoWarn},
};

// Set 82: tree-score output.
const OptionRow treeScoreOutputOptionRows[] = {
    {.name = "sortTrees", .group = "TreeScores", .kind = YesNo | N | F,
     .variable = &treeOptions.sortTrees, .defInt = 0},
    {.name = "scoreFile", .group = "TreeScores", .kind = FileName | S,
     .variable = &treeOptions.scoreFile, .values = "<filename-for-scores>"},
    includeSet(kReplaceOrAppendFileOptions),
    {.name = "displayOut", .group = "TreeScores", .kind = YesNo | N | F,
     .variable = &treeOptions.displayOut, .defInt = 1},
    {.name = "pref_saveToFile", .group = "TreeScores", .kind = YesNo | H | F | T,
     .variable = &treeOptions.scoresSaveToFile, .defInt = 0},
};

// Set 163: decompTree.
const OptionRow decompTreeOptionRows[] = {
    {.name = "allPossTrees", .kind = YesNo | F, .variable = &treeOptions.decompAllPossTrees,
     .defInt = 0},
    {.name = "trees", .kind = Custom, .variable = &treeOptions.decompTrees, .handler = allTreesListOptionHandler,
     .values = "# | all | (#-#) | (# # ...)"},
    {.name = "verbose", .kind = YesNo | F, .variable = &treeOptions.decompVerbose, .defInt = 0},
};

// Ties each set id to its table. The includeSet rows above name sets by id, so a new table needs
// an entry here before treeOptionBlocks can supply it. The entries do not follow the set numbers,
// since set 82 comes after set 107, and the numbers have gaps, so a set has to be found by its id
// and not by its position. Pairing an id with the wrong table would still compile, because every
// table has the same row type.
const OptionSetBlock blocks[] = {
    {kRootingOptions, rootingOptionRows},
    {kTreeBufferOptions, treeBufferOptionRows},
    {kSemiGraphOptions, semiGraphOptionRows},
    {kTreeCompressOptions, treeCompressOptionRows},
    {kTaxonNumbersOptions, taxonNumbersOptionRows},
    {kTreeDiagramsOptions, treeDiagramsOptionRows},
    {kTreeFileInputOptions, treeFileInputOptionRows},
    {kAgreeOptions, agreeOptionRows},
    {kRandTreesOptions, randTreesOptionRows},
    {kGenerateTreesOptions, generateTreesOptionRows},
    {kGenerateAllTreesOptions, generateAllTreesOptionRows},
    {kGenerateRandomTreesOptions, generateRandomTreesOptionRows},
    {kGetTreesOptions, getTreesOptionRows},
    {kLoadConstrOptions, loadConstrOptionRows},
    {kRootTreesOptions, rootTreesOptionRows},
    {kSaveTreesOptions, saveTreesOptionRows},
    {kMatrixRepOptions, matrixRepOptionRows},
    {kCondenseOptions, condenseOptionRows},
    {kTreeDistOptions, treeDistOptionRows},
    {kShowTreesOptions, showTreesOptionRows},
    {kContreeOptions, contreeOptionRows},
    {kFilterOptions, filterOptionRows},
    {kSumTreesOptions, sumTreesOptionRows},
    {kTreeScoreOutputOptions, treeScoreOutputOptionRows},
    {kClearTreesOptions, clearTreesOptionRows},
    {kDecompTreeOptions, decompTreeOptionRows},
};

} // namespace

// The tables are private to this source file, and this function is the way to reach them from
// outside. The span is a view of the static array, not a copy: it stays valid while the program
// runs, and nobody has to free it. Its length comes from the array's type, so an entry added to
// blocks is counted without further changes.
std::span<const OptionSetBlock> treeOptionBlocks() { return blocks; }
