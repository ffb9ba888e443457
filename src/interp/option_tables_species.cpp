// Option tables of the quartet and species-tree commands (puzzle, qAge, qRoot,
// svdQuartets, qSearch, vASTRAL, QUARTETS blocks) and of the simulation blocks.
#include "interp/option_catalogue.h"
#include "interp/option_hooks.h"
#include "interp/option_parser.h"
#include "species/species_options.h"

using namespace optflags;

namespace {

// Set 65: puzzle.
const OptionRow set65[] = {
    {.name = "nPuzzles", .group = "Puzzle", .kind = Integer | F, .variable = &speciesOptions.puzzleNPuzzles, .defInt = 1000},
    {.name = "seed", .group = "Puzzle", .kind = Seed | F, .variable = speciesOptions.puzzleSeed},
    {.name = "showTree", .group = "Puzzle", .kind = YesNo | F, .variable = &speciesOptions.puzzleShowTree, .defInt = 1},
    {.name = "grpFreq", .group = "Puzzle", .kind = YesNo | F, .variable = &speciesOptions.puzzleGrpFreq, .defInt = 1},
    {.name = "cutoffPct", .group = "Puzzle", .kind = Integer | F, .variable = &speciesOptions.puzzleCutoffPct, .defInt = 5},
    {.name = "useApproxLim", .group = "Puzzle", .kind = YesNo | F, .variable = &speciesOptions.puzzleUseApproxLim, .defInt = 1},
    {.name = "treeFile", .group = "Puzzle", .kind = FileName | S, .variable = &speciesOptions.puzzleTreeFile, .values = "<filename-for-treefile>"},
    includeSet(10),
    {.name = "dstatus", .group = "Puzzle", .kind = IntegerOrKeyword | F, .variable = &speciesOptions.puzzleDstatus, .values = "none\0"},
    {.name = "minMemReq", .group = "Puzzle", .kind = YesNo | H, .variable = &speciesOptions.puzzleMinMemReq, .hook = unsupportedOptionHook},
    {.name = "penalties", .group = "Puzzle", .kind = TwoChoice | H | F, .variable = &speciesOptions.puzzlePenalties, .values = "Strimmer\0" "full\0"},
    {.name = "allowParEst", .group = "Puzzle", .kind = YesNo | H | F, .variable = &speciesOptions.puzzleAllowParEst, .defInt = 0},
    {.name = "pref_saveToFile", .group = "Puzzle", .kind = YesNo | H | F | T, .variable = &speciesOptions.puzzlePref_saveToFile, .defInt = 0},
};

// Set 123: partial ambiguities in quartet data.
const OptionRow set123[] = {
    {.name = "ambigs", .group = "QDataOpts", .kind = TwoChoice | F, .variable = &speciesOptions.qdataAmbigs, .defInt = 1, .values = "missing\0" "distribute\0"},
};

// Set 118: qAge.
const OptionRow set118[] = {
    {.name = "patProb", .group = "QAge", .kind = Keyword | F, .variable = &speciesOptions.qAgePatProb, .values = "exactJC\0" "expBL\0" "\b\x02" "MonteCarlo\0"},
    {.name = "modelName", .group = "QAge", .kind = String | F, .variable = speciesOptions.qAgeModelName, .defText = "none", .values = "<model-name>|none"},
    {.name = "theta", .group = "QAge", .kind = Custom | F, .handler = thetaOptionHandler, .values = "<real-value>|estimate"},
    {.name = "userTheta", .group = "QAge", .kind = Real | H | F | T, .variable = &speciesOptions.qAgeUserTheta, .defReal = 0.1},
    {.name = "estTheta", .group = "QAge", .kind = YesNo | H | F | T, .variable = &speciesOptions.qAgeEstTheta, .defInt = 1},
    {.name = "tprior", .group = "QAge", .kind = Custom | F, .handler = tPriorOptionHandler, .values = "(<mean> <CV>)"},
    {.name = "rprior", .group = "QAge", .kind = Custom | F, .handler = rPriorOptionHandler, .values = "(<mean> <CV>)"},
    {.name = "rptype", .group = "QAge", .kind = TwoChoice | F, .variable = &speciesOptions.qAgeRptype, .values = "timesHeight\0" "absolute\0"},
    {.name = "taxpartition", .group = "QAge", .kind = String, .variable = speciesOptions.qAgeTaxpartition, .values = "<taxpartition-name>"},
    {.name = "tree", .group = "QAge", .kind = Integer | F, .variable = &speciesOptions.qAgeTree, .defInt = 1},
    {.name = "showTree", .group = "QAge", .kind = YesNo | F, .variable = &speciesOptions.qAgeShowTree, .defInt = 1},
    {.name = "showBrlens", .group = "QAge", .kind = YesNo | F, .variable = &speciesOptions.qAgeShowBrlens, .defInt = 1},
    {.name = "outUnits", .group = "QAge", .kind = Keyword | F, .variable = &speciesOptions.qAgeOutUnits, .values = "coalescent\0" "substitutions\0" "both\0"},
    {.name = "treefile", .group = "QAge", .kind = FileName | S, .variable = &speciesOptions.qAgeTreefile, .values = "<filename-for-treefile>"},
    includeSet(10),
    {.name = "bootstrap", .group = "QAge", .kind = NoOrKeyword | F, .variable = &speciesOptions.qAgeBootstrap, .values = "no\0" "standard\0" "multilocus\0" "\b\x01" "yes\0"},
    {.name = "loci", .group = "QAge", .kind = Custom, .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "locusPartition", .group = "QAge", .kind = Custom | H, .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "nreps", .group = "QAge", .kind = Integer | F, .variable = &speciesOptions.qAgeNreps, .defInt = 100},
    {.name = "bseed", .group = "QAge", .kind = Seed | F, .variable = speciesOptions.qAgeBseed},
    includeSet(123),
    {.name = "optJC", .group = "QAge", .kind = Keyword | F, .variable = &speciesOptions.qAgeOptJC, .values = "LBFGS\0" "Praxis\0" "\b\x02" "NelderMead\0"},
    {.name = "optExpBL", .group = "QAge", .kind = Keyword | F, .variable = &speciesOptions.qAgeOptExpBL, .defInt = 1, .values = "LBFGS\0" "Praxis\0" "\b\x02" "NelderMead\0"},
    heading("Advanced/esoteric options:"),
    {.name = "tradeoff", .group = "QAge", .kind = TwoChoice | F, .variable = &speciesOptions.qAgeTradeoff, .values = "speed\0" "memory\0"},
    {.name = "dbout", .group = "QAge", .kind = Integer | F, .variable = &speciesOptions.qAgeDbout},
    {.name = "rmseDetail", .group = "QAge", .kind = YesNo | N, .variable = &speciesOptions.qAgeRmseDetail},
    {.name = "method", .group = "QAge", .kind = Keyword | F, .variable = &speciesOptions.qAgeMethod, .values = "joint\0" "moments\0"},
    {.name = "numDv", .group = "QAge", .kind = Keyword | F, .variable = &speciesOptions.qAgeNumDv, .defInt = 1, .values = "central\0" "forward\0"},
    {.name = "transform", .group = "QAge", .kind = YesNo | F, .variable = &speciesOptions.qAgeTransform, .defInt = 1},
    {.name = "poolJC", .group = "QAge", .kind = YesNo | F, .variable = &speciesOptions.qAgePoolJC, .defInt = 1},
    {.name = "optMC", .group = "QAge", .kind = Keyword | H | F, .variable = &speciesOptions.qAgeOptMC, .defInt = 2, .values = "NelderMead\0" "Praxis\0"},
    {.name = "nlociForMC", .group = "QAge", .kind = Integer | H | F, .variable = &speciesOptions.qAgeNlociForMC, .defInt = 100000},
    {.name = "pseudocount", .group = "QAge", .kind = Real | H | F, .variable = &speciesOptions.qAgePseudocount, .defReal = 0.5},
    {.name = "factrBfgs", .group = "QAge", .kind = Real | F, .variable = &speciesOptions.qAgeFactrBfgs, .defReal = 10000},
    {.name = "pgtolBfgs", .group = "QAge", .kind = Real | F, .variable = &speciesOptions.qAgePgtolBfgs, .defReal = 1e-5},
    {.name = "mBfgs", .group = "QAge", .kind = Integer | F, .variable = &speciesOptions.qAgeMBfgs, .defInt = 5},
    {.name = "tolPraxis", .group = "QAge", .kind = Real | F, .variable = &speciesOptions.qAgeTolPraxis, .defReal = 0.0001},
};

// Set 119: qRoot.
const OptionRow set119[] = {
    {.name = "method", .group = "QRoot", .kind = Keyword | F, .variable = &speciesOptions.qRootMethod, .values = "Ztest\0" "AIC\0" "AICc\0" "BIC\0" "ABIC\0" "HBIC\0"},
    {.name = "alpha1", .group = "QRoot", .kind = Real | F, .variable = &speciesOptions.qRootAlpha1, .defReal = 0.025},
    {.name = "alpha2", .group = "QRoot", .kind = Real | F, .variable = &speciesOptions.qRootAlpha2, .defReal = 0.025},
    heading("Advanced/esoteric options:"),
    {.name = "dbout", .group = "QRoot", .kind = Integer | F, .variable = &speciesOptions.qRootDbout},
    {.name = "simTest", .group = "QRoot", .kind = YesNo | F, .variable = &speciesOptions.qRootSimTest, .defInt = 0},
    {.name = "patternSet", .group = "QRoot", .kind = TwoChoice | F, .variable = &speciesOptions.qRootPatternSet, .values = "standard\0" "extended\0"},
};

// Set 120: svdQuartets.
const OptionRow set120[] = {
    {.name = "evalQuartets", .group = "SVDQuart", .kind = TwoChoice | F, .variable = &speciesOptions.svdEvalQuartets, .defInt = 1, .values = "all\0" "random\0"},
    {.name = "nquartets", .group = "SVDQuart", .kind = Real | F, .variable = &speciesOptions.svdNquartets, .defReal = 100000},
    {.name = "preferAllQ", .group = "SVDQuart", .kind = YesNo | F, .variable = &speciesOptions.svdPreferAllQ, .defInt = 1},
    {.name = "taxpartition", .group = "SVDQuart", .kind = String, .variable = speciesOptions.svdTaxpartition, .values = "<taxpartition-name>|none"},
    {.name = "treeInf", .group = "SVDQuart", .kind = Keyword | F, .variable = &speciesOptions.svdTreeInf, .values = "QFM\0" "curTrees\0" "none\0"},
    {.name = "seed", .group = "SVDQuart", .kind = Seed | F, .variable = speciesOptions.svdSeed},
    {.name = "bootstrap", .group = "SVDQuart", .kind = NoOrKeyword | F, .variable = &speciesOptions.svdBootstrap, .values = "no\0" "standard\0" "multilocus\0" "\b\x01" "yes\0"},
    {.name = "loci", .group = "SVDQuart", .kind = Custom, .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "nreps", .group = "SVDQuart", .kind = Integer | F, .variable = &speciesOptions.svdNreps, .defInt = 100},
    {.name = "nthreads", .group = "SVDQuart", .kind = Custom | F, .handler = svdThreadsOptionHandler, .values = "auto|<number-of-threads>"},
    {.name = "mrpFile", .group = "SVDQuart", .kind = FileName | S, .variable = &speciesOptions.svdMrpFile, .values = "<MRP-outfile-name>"},
    {.name = "qfile", .group = "SVDQuart", .kind = FileName | S, .variable = &speciesOptions.svdQfile, .values = "<quartet-file-name>"},
    {.name = "qformat", .group = "SVDQuart", .kind = TwoChoice | F, .variable = &speciesOptions.svdQformat, .values = "qmc\0" "qfm\0"},
    includeSet(9),
    {.name = "showScores", .group = "SVDQuart", .kind = YesNo | F, .variable = &speciesOptions.svdShowScores, .defInt = 0},
    {.name = "showSV", .group = "SVDQuart", .kind = YesNo | F, .variable = &speciesOptions.svdShowSV, .defInt = 0},
    {.name = "treefile", .group = "SVDQuart", .kind = FileName | S, .variable = &speciesOptions.svdTreefile, .values = "<filename-for-treefile>"},
    {.name = "treemodel", .group = "SVDQuart", .kind = TwoChoice | F, .variable = &speciesOptions.svdTreemodel, .values = "mscoalescent\0" "shared\0"},
    {.name = "forceRank", .group = "SVDQuart", .kind = Integer | F, .variable = &speciesOptions.svdForceRank},
    {.name = "keepQuartets", .group = "SVDQuart", .kind = YesNo | F, .variable = &speciesOptions.svdKeepQuartets, .defInt = 0},
    includeSet(123),
    {.name = "plus2", .group = "SVDQuart", .kind = YesNo | F, .variable = &speciesOptions.svdPlus2, .defInt = 0},
    heading("The following options are for experimental research and are not generally safe/useful:"),
    {.name = "includeInAll", .group = "SVDQuart", .kind = String | N, .variable = speciesOptions.svdIncludeInAll, .values = "no|<taxon-id>|<partition-subset-name>"},
    {.name = "qweights", .group = "SVDQuart", .kind = Keyword | F, .variable = &speciesOptions.svdQweights, .values = "none\0" "reciprocal\0" "exponential\0"},
    {.name = "wtlambda", .group = "SVDQuart", .kind = Real | F, .variable = &speciesOptions.svdWtlambda, .defReal = 1000},
    {.name = "lakeInvar", .group = "SVDQuart", .kind = YesNo | F, .variable = &speciesOptions.svdLakeInvar, .defInt = 0},
    {.name = "frobDFile", .group = "SVDQuart", .kind = FileName | S, .variable = &speciesOptions.svdFrobDFile, .values = "<filename-for-Frobenius-dists>"},
    {.name = "pref_saveQrtFile", .group = "SVDQuart", .kind = YesNo | H | F | T, .variable = &speciesOptions.svdPref_saveQrtFile, .defInt = 0},
    {.name = "pref_saveMrpFile", .group = "SVDQuart", .kind = YesNo | H | F | T, .variable = &speciesOptions.svdPref_saveMrpFile, .defInt = 0},
    {.name = "pref_saveBtrFile", .group = "SVDQuart", .kind = YesNo | H | F | T, .variable = &speciesOptions.svdPref_saveBtrFile, .defInt = 0},
    {.name = "pref_writeFrobD", .group = "SVDQuart", .kind = YesNo | H | F | T, .variable = &speciesOptions.svdPref_writeFrobD, .defInt = 0},
    {.name = "partition", .group = "SVDQuart", .kind = String | H, .variable = speciesOptions.svdTaxpartition},
    {.name = "speciesTree", .group = "SVDQuart", .kind = YesNo | H, .variable = &speciesOptions.svdSpeciesTree, .hook = retiredSpeciesTreeNotice},
};

// Set 122: the readqmc command of a QUARTETS block.
const OptionRow set122[] = {
    {.name = "file", .group = "ReadQMC", .kind = FileName | S, .variable = &speciesOptions.qmcFile, .values = "<quartets-filename>"},
};

// Set 124: qSearch.
const OptionRow set124[] = {
    {.name = "method", .group = "QSearch", .kind = Keyword | F, .variable = &speciesOptions.qSearchMethod, .values = "QFM\0" "WO\0" "BS\0" "QJ\0" "QMC\0"},
    {.name = "localSearch", .group = "QSearch", .kind = NoOrKeyword | F, .variable = &speciesOptions.qSearchLocalSearch, .values = "none\0" "NNI\0" "SPR\0" "TBR\0"},
    {.name = "qwtHashThresh", .group = "QSearch", .kind = Integer | F, .variable = &speciesOptions.qSearchQwtHashThresh, .defInt = 1024},
    {.name = "qfmPtn", .group = "QSearch", .kind = Keyword | H | F, .variable = &speciesOptions.qSearchQfmPtn, .defInt = 1, .values = "Reaz\0" "A\0" "B\0" "C\0"},
    {.name = "qmcExec", .group = "QSearch", .kind = FileName | F, .variable = &speciesOptions.qSearchQmcExec, .defText = "qmc", .values = "<shell-command-to-invoke-QMC>"},
    {.name = "qmcOutput", .group = "QSearch", .kind = YesNo | F, .variable = &speciesOptions.qSearchQmcOutput, .defInt = 1},
    {.name = "maxSplitsB", .group = "QSearch", .kind = IntegerOrKeyword | H | F, .variable = &speciesOptions.qSearchMaxSplitsB, .defInt = 500, .values = "unlimited\0"},
    {.name = "woAddSeq", .group = "QSearch", .kind = Keyword | F, .variable = &speciesOptions.qSearchWoAddSeq, .values = "dynamic\0" "random\0"},
    {.name = "woShowRandom", .group = "QSearch", .kind = YesNo | F, .variable = &speciesOptions.qSearchWoShowRandom, .defInt = 0},
    {.name = "nreps", .group = "QSearch", .kind = Integer | F, .variable = &speciesOptions.qSearchNreps, .defInt = 100},
    {.name = "seed", .group = "QSearch", .kind = Seed | F, .variable = speciesOptions.qSearchSeed},
    {.name = "nthreads", .group = "QSearch", .kind = IntegerOrKeyword | F, .variable = &speciesOptions.qSearchNthreads, .hook = onLikelihoodOptionSet, .values = "auto\0"},
    {.name = "bsHash", .group = "QSearch", .kind = YesNo | H | F, .variable = &speciesOptions.qSearchBsHash, .defInt = 1},
    {.name = "slowTBR", .group = "QSearch", .kind = YesNo | H | F, .variable = &speciesOptions.qSearchSlowTBR, .defInt = 0},
    {.name = "reconLimit", .group = "QSearch", .kind = Integer | H | F, .variable = &speciesOptions.qSearchReconLimit, .defInt = 6},
    {.name = "qfmIter", .group = "QSearch", .kind = Keyword | H | F, .variable = &speciesOptions.qSearchQfmIter, .values = "new\0" "old\0" "Reaz\0"},
};

// Set 130: vASTRAL.
const OptionRow set130[] = {
    {.name = "trees", .group = "Ziravud", .kind = Custom, .handler = allTreesListOptionHandler, .values = "# | all | (#-#) | (# # ...)"},
    {.name = "showTree", .group = "Ziravud", .kind = YesNo | F, .variable = &speciesOptions.vastralShowTree, .defInt = 1},
};

// Set 145: trueTree of a simulation block.
const OptionRow set145[] = {
    {.name = "source", .kind = Keyword | S, .variable = &speciesOptions.trueTreeSource, .values = "Memory\0" "Yule\0" "FixedYule\0" "BD\0" "FixedBD\0"},
    {.name = "mscoalescent", .kind = YesNo | N, .variable = &speciesOptions.trueTreeMscoalescent},
    {.name = "units", .kind = Keyword | N, .variable = &speciesOptions.trueTreeUnits, .values = "substPerSite\0" "Ngen\0" "2Ngen\0"},
    {.name = "scaleBrlens", .kind = Real | N, .variable = &speciesOptions.trueTreeScaleBrlens},
    {.name = "storeTrueTrees", .kind = YesNo | N, .variable = &speciesOptions.trueTreeStoreTrueTrees},
    {.name = "showTrueTrees", .kind = NoOrKeyword | F, .variable = &speciesOptions.trueTreeShowTrueTrees, .values = "no\0" "topology\0" "brlens\0"},
    {.name = "showGeneTrees", .kind = NoOrKeyword | F, .variable = &speciesOptions.trueTreeShowGeneTrees, .values = "no\0" "topology\0" "brlens\0"},
    {.name = "showDiscordance", .kind = YesNo | F, .variable = &speciesOptions.trueTreeShowDiscordance, .defInt = 0},
    {.name = "Ne", .kind = Real | F, .variable = &speciesOptions.trueTreeNe, .defReal = 1000000},
    {.name = "mu", .kind = Real | F, .variable = &speciesOptions.trueTreeMu, .defReal = 1e-8},
    {.name = "birthrate", .kind = Real | N, .variable = &speciesOptions.bdLambda},
    {.name = "deathrate", .kind = Real | N, .variable = &speciesOptions.bdMu},
    {.name = "sampling", .kind = Real | N, .variable = &speciesOptions.bdRho},
    {.name = "treeNum", .kind = Custom | S, .handler = trueTreeNumberOptionHandler, .values = "TreeNumber or (n1:p1 ...)"},
    {.name = "seed", .kind = Seed | F, .variable = speciesOptions.trueTreeSeed},
    {.name = "height", .kind = Real | S, .variable = &speciesOptions.trueTreeHeight},
    {.name = "treeRep", .kind = TwoChoice | N, .variable = &speciesOptions.trueTreeTreeRep, .values = "Same\0" "Different\0"},
};

// Set 146: simData of a simulation block.
const OptionRow set146[] = {
    {.name = "multilocus", .kind = YesNo | N, .variable = &speciesOptions.simDataMultilocus},
    {.name = "nchar", .kind = Custom | S, .handler = siteCountsOptionHandler, .values = "<n> or (<n1> <n2> ...)"},
    {.name = "nloci", .kind = Custom | S, .handler = siteCountsOptionHandler, .values = "<n> or (<n1> <n2> ...)"},
    {.name = "nsitesPerLocus", .kind = Custom | N, .handler = siteCountsOptionHandler, .values = "<n> or (<n1> <n2> ...)"},
    {.name = "snpMode", .kind = Keyword | N, .variable = &speciesOptions.simDataSnpMode, .values = "no\0" "binary\0" "multistate\0"},
    {.name = "indPerSpecies", .kind = Integer | N, .variable = &speciesOptions.simDataIndPerSpecies},
    {.name = "simGamma", .kind = TwoChoice | N, .variable = &speciesOptions.simDataSimGamma, .values = "continuous\0" "discrete\0"},
};

// Set 147: beginSim.
const OptionRow set147[] = {
    {.name = "nreps", .kind = Integer | N, .variable = &speciesOptions.beginSimNreps},
    {.name = "seed", .kind = Seed | F, .variable = speciesOptions.beginSimSeed},
    {.name = "discreteMode", .kind = YesNo | N, .variable = &speciesOptions.beginSimDiscreteMode},
    {.name = "resultsFile", .kind = Custom, .handler = resultsFileOptionHandler, .values = "( <results-file-options>)"},
    {.name = "showModel", .kind = YesNo | N, .variable = &speciesOptions.beginSimShowModel},
    {.name = "monitor", .kind = YesNo | N, .variable = &speciesOptions.beginSimMonitor},
};

// Set 148: the resultsFile list of beginSim.
const OptionRow set148[] = {
    {.name = "name", .kind = FileName | S, .variable = &speciesOptions.resultsName, .values = "<results-filename>"},
    includeSet(10),
    {.name = "output", .kind = TwoChoice | N, .variable = &speciesOptions.resultsOutput, .values = "AllReps\0" "MeansOnly\0"},
    {.name = "KFdistance", .kind = YesNo, .variable = &speciesOptions.resultsKFdistance},
    {.name = "times", .kind = YesNo | N, .variable = &speciesOptions.resultsTimes},
    {.name = "brLens", .kind = YesNo | N, .variable = &speciesOptions.resultsBrLens},
};

// Set 149: yule of a simulation block.
const OptionRow set149[] = {
    {.name = "ntrees", .group = "Yule", .kind = Integer, .variable = &speciesOptions.yuleNtrees},
    {.name = "seed", .group = "Yule", .kind = Seed | F, .variable = speciesOptions.yuleSeed},
};

// Set 150: yangRannala of a simulation block.
const OptionRow set150[] = {
    includeSet(149),
    {.name = "lambda", .group = "BirthDeath", .kind = Real | N, .variable = &speciesOptions.bdLambda},
    {.name = "mu", .group = "BirthDeath", .kind = Real | N, .variable = &speciesOptions.bdMu},
    {.name = "rho", .group = "BirthDeath", .kind = Real | N, .variable = &speciesOptions.bdRho},
};

// Pairs each table with the number by which other tables refer to it, so the order of definition
// does not matter: set 123 stands before set 118 above, and set 150 pulls in set 149 through
// includeSet(149). A new table has to be entered here as well, or callers of speciesOptionBlocks()
// do not receive it. The number and the array name must agree, since nothing in an entry checks
// one against the other. Sets 9 and 10, which sets 65, 118, 120 and 148 include, are not in this
// list and have to come from another list of blocks.
const OptionSetBlock blocks[] = {
    {65, set65},
    {118, set118},
    {119, set119},
    {120, set120},
    {122, set122},
    {123, set123},
    {124, set124},
    {130, set130},
    {145, set145},
    {146, set146},
    {147, set147},
    {148, set148},
    {149, set149},
    {150, set150},
};

} // namespace

// Hands out a view of the file-local array, with its length of 14 taken from the array type, so
// adding an entry needs no change here. The array has static storage, so the view stays valid for
// the whole run. Some rows of different sets write the same field: birthrate, deathrate and
// sampling of set 145 and lambda, mu and rho of set 150 all end in bdLambda, bdMu and bdRho, so a
// value given through one set is seen through the other. The mu of set 145 is separate and goes to
// trueTreeMu.
std::span<const OptionSetBlock> speciesOptionBlocks() { return blocks; }
