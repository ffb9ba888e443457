// Option tables of the distance commands: dset, dscores, nj, upgma, starDecomp,
// saveDist, orthoFilter and dConSeq.
#include "distance/distance_options.h"
#include "lang/option_catalogue.h"
#include "data/data_events.h"
#include "data/partitions.h"
#include "lang/option_sets.h"
#include "trees/tree_options.h"

using namespace optflags;

namespace {

// The words are held end to end, each closed by a zero byte, and the literal adds one more zero,
// so an empty word follows the last. A plain pointer carries no length, so that empty word is the
// only mark of the end here and the final \0 must stay. A word's position is its code: systematic
// is 0, which both tables take as default, and random is 1. Reordering the words would change what
// a stored code means, so new ones belong at the end. The nj/upgma table and the starDecomp table
// share this list but store into separate fields, breakTies and starBreakTies.
const char *const breakTieValues = "systematic\0random\0";

// Set 90: dset.
const OptionRow dsetOptionRows[] = {
    {.name = "distance", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.distance,
     .defInt = 4, .hook = onDistanceOptionSet,
     .values = "user\0total\0mean\0abs\0P\0JC\0F81\0TajNei\0K2P\0F84\0HKY85\0K3P\0TamNei\0GTR\0"
               "custom\0ML\0logDet\0NG86\0Upholt\0NeiLiSite\0NeiLiFrag\0"},
    {.name = "objective", .group = "DSet", .kind = Keyword | F,
     .variable = &distanceOptions.objective, .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .values = "lsFit\0BME\0ME\0"},
    {.name = "lsWts", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.lsWts,
     .defInt = 0, .hook = invalidateTreeScoresOnChange, .values = "std\0expo\0user\0"},
    {.name = "power", .group = "DSet", .kind = Real | F, .variable = &distanceOptions.power,
     .defReal = 0.0, .hook = invalidateTreeScoresOnChange,
     .help = "p of the standard weights d^(-p) (0: unweighted least squares; 2: Fitch-Margoliash)"},
    {.name = "pexp", .group = "DSet", .kind = Real | F, .variable = &distanceOptions.pexp,
     .defReal = 0.0, .hook = invalidateTreeScoresOnChange,
     .help = "p of the exponential weights exp(-p d)"},
    {.name = "pInvar", .group = "DSet", .kind = Real | F, .variable = &distanceOptions.pInvar,
     .defReal = 0.0, .hook = checkPInvarOption},
    {.name = "rates", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.rates,
     .defInt = 0, .values = "equal\0gamma\0"},
    {.name = "shape", .group = "DSet", .kind = Real | F, .variable = &distanceOptions.shape,
     .defReal = 0.5, .hook = checkGammaShapeOption},
    {.name = "removeFreq", .group = "DSet", .kind = Keyword | F,
     .variable = &distanceOptions.removeFreq, .defInt = 0, .values = "proportional\0equal\0"},
    {.name = "estFreq", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.estFreq,
     .defInt = 0, .values = "all\0constant\0"},
    {.name = "allSitesMean", .group = "DSet", .kind = YesNo | F,
     .variable = &distanceOptions.allSitesMean, .defInt = 1},
    {.name = "subst", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.subst,
     .defInt = 0, .values = "all\0tv\0ti\0tratio\0"},
    {.name = "recSeqLen", .group = "DSet", .kind = Integer | F,
     .variable = &distanceOptions.recSeqLen, .defInt = 6,
     .low = 1, .high = INT32_MAX},  // the restriction-site formulas take the r-th root and divide by r
    {.name = "class", .group = "DSet", .kind = Custom, .handler = distanceClassOptionHandler,
     .values = "(<cAC><cAG><cAT><cCG><cCT><cGT>"},
    {.name = "cAC", .group = "DSet", .kind = Integer | H | F | T, .variable = &distanceOptions.cAC},
    {.name = "cAG", .group = "DSet", .kind = Integer | H | F | T, .variable = &distanceOptions.cAG},
    {.name = "cAT", .group = "DSet", .kind = Integer | H | F | T, .variable = &distanceOptions.cAT},
    {.name = "cCG", .group = "DSet", .kind = Integer | H | F | T, .variable = &distanceOptions.cCG},
    {.name = "cCT", .group = "DSet", .kind = Integer | H | F | T, .variable = &distanceOptions.cCT},
    {.name = "cGT", .group = "DSet", .kind = Integer | H | F | T, .variable = &distanceOptions.cGT},
    {.name = "baseFreq", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.baseFreq,
     .defInt = 1, .values = "equal\0empirical\0"},
    {.name = "missDist", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.missDist,
     .defInt = 0, .values = "infer\0ignore\0"},
    {.name = "negBrLen", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.negBrLen,
     .defInt = 2, .hook = invalidateTreeScoresOnChange,
     .values = "prohibit\0allow\0setZero\0setAbsVal\0"},
    {.name = "undefMult", .group = "DSet", .kind = Real | F, .variable = &distanceOptions.undefMult,
     .defReal = 2.0, .hook = checkUndefMultOption},
    {.name = "dCollapse", .group = "DSet", .kind = YesNo | F, .variable = &distanceOptions.dCollapse},
    {.name = "psdk", .group = "DSet", .kind = Keyword | F, .variable = &distanceOptions.psdk,
     .defInt = 1, .values = "1\0nbranches\0"},
    {.name = "psdAddK", .group = "DSet", .kind = Integer | F, .variable = &distanceOptions.psdAddK},
    {.name = "precision", .group = "DSet", .kind = Integer | F,
     .variable = &distanceOptions.precision, .defInt = 5, .low = 0, .high = kMostPrintedDecimals},
    {.name = "sMaxPass", .group = "DSet", .kind = Integer | H, .variable = &distanceOptions.maxPass},
    {.name = "delta", .group = "DSet", .kind = Real | H, .variable = &distanceOptions.delta},
    {.name = "sDelta", .group = "DSet", .kind = Real | H, .variable = &distanceOptions.delta},
    {.name = "logIter", .group = "DSet", .kind = NoOrKeyword | H, .variable = &distanceOptions.logIter,
     .values = "no\0yes\0"},
    {.name = "maxPass", .group = "DSet", .kind = Integer | H, .variable = &distanceOptions.maxPass},
};

// Set 91: dscores.
const OptionRow dscoresOptionRows[] = {
    heading("Score-output options:"),
    includeSet(kTreeScoreOutputOptions),
    {.name = "lsDetails", .group = "DScores", .kind = YesNo | F,
     .variable = &distanceOptions.lsDetails},
    {.name = "pplot", .group = "DScores", .kind = YesNo | F, .variable = &distanceOptions.pplot},
    {.name = "designFile", .group = "DScores", .kind = FileName | S,
     .variable = &distanceOptions.designFile, .values = "<filename-for-design-matrix>"},
    {.name = "pref_writeDsgn", .group = "DScores", .kind = YesNo | H | F | T,
     .variable = &distanceOptions.writeDesign},
    {.name = "expDistFile", .group = "DScores", .kind = FileName | S,
     .variable = &distanceOptions.expDistFile, .values = "<filename-for-exp-dist-matrix>"},
    {.name = "pref_writeExpD", .group = "DScores", .kind = YesNo | H | F | T,
     .variable = &distanceOptions.writeExpDist},
    heading("The following 'DSet' options are also available:"),
    includeSet(kDsetOptions),
};

// Set 60: settings shared by nj and upgma.
const OptionRow clusterTreesOptionRows[] = {
    {.name = "BioNJ", .group = "Cluster", .kind = YesNo | F, .variable = &distanceOptions.bioNJ},
    {.name = "showTree", .group = "Cluster", .kind = YesNo | F,
     .variable = &distanceOptions.clusterShowTree, .defInt = 1},
    {.name = "breakTies", .group = "Cluster", .kind = Keyword | F,
     .variable = &distanceOptions.breakTies, .defInt = 0, .values = breakTieValues},
    {.name = "tieSeed", .group = "Cluster", .kind = Seed | F, .variable = distanceOptions.tieSeed},
    {.name = "treeFile", .group = "Cluster", .kind = FileName | S,
     .variable = &distanceOptions.clusterTreeFile, .values = "<filename-for-treefile>"},
    {.name = "pref_saveFile", .group = "Cluster", .kind = YesNo | H | F | T,
     .variable = &distanceOptions.clusterSaveFile},
    includeSet(kReplaceOrAppendFileOptions),
    {.name = "brLens", .group = "Cluster", .kind = YesNo | F,
     .variable = &distanceOptions.clusterBrLens},
    heading("The following 'DSet' options are also available:"),
    includeSet(kDsetOptions),
};

// Sets 61 and 62: nj and upgma.
const OptionRow njOptionRows[] = {includeSet(kConstraintEnforcementOptions), includeSet(kClusterTreesOptions)};
// The one difference from nj is that the constraint enforcement set is not included. The remaining
// rows come from the shared cluster set, so a row added there appears in both commands, and BioNJ
// is accepted here as well. Sharing the rows also means sharing the storage: showTree, breakTies
// or treeFile given to either command lands in the same field of distanceOptions. The nesting goes
// two deep, since the cluster set itself includes the dset rows, so a dset option such as negBrLen
// given here writes the same field as dset does and carries the same hook. An option meant for
// upgma alone belongs in this array, not in the shared one.
const OptionRow upgmaOptionRows[] = {includeSet(kClusterTreesOptions)};

// Set 63: starDecomp.
const OptionRow starDecompOptionRows[] = {
    {.name = "breakTies", .group = "Cluster", .kind = Keyword | F,
     .variable = &distanceOptions.starBreakTies, .defInt = 0, .values = breakTieValues},
    {.name = "tieSeed", .group = "Cluster", .kind = Seed | F, .variable = distanceOptions.starTieSeed},
};

// Set 93: saveDist.
const OptionRow saveDistOptionRows[] = {
    {.name = "format", .group = "SaveDist", .kind = Keyword | F,
     .variable = &distanceOptions.saveDistFormat, .defInt = 0,
     .values = "oneColumn\0tabText\0Nexus\0PHYLIP\0RelPHYLIP\0"},
    {.name = "file", .group = "SaveDist", .kind = Custom, .handler = saveDistFileOptionHandler,
     .values = "<export-filename>"},
    {.name = "triangle", .group = "SaveDist", .kind = Keyword | F,
     .variable = &distanceOptions.saveDistTriangle, .defInt = 0, .values = "lower\0upper\0both\0"},
    {.name = "diagonal", .group = "SaveDist", .kind = YesNo | F,
     .variable = &distanceOptions.saveDistDiagonal},
    {.name = "undefined", .group = "SaveDist", .kind = TwoChoice | F,
     .variable = &distanceOptions.saveDistUndefined, .defInt = 0, .values = "twiceMax\0asterisk\0"},
    {.name = "ndecimals", .group = "SaveDist", .kind = Integer | F,
     .variable = &distanceOptions.saveDistDecimals, .defInt = 8, .low = 0, .high = kMostPrintedDecimals},
    includeSet(kReplaceOrAppendFileOptions),
};

// Set 132: orthoFilter.
const OptionRow orthoFilterOptionRows[] = {
    {.name = "partition", .group = "OrthoFilter", .kind = Custom,
     .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "constraints", .group = "OrthoFilter", .kind = Custom,
     .handler = activeConstraintOptionHandler, .values = "<constraint-name>"},
    {.name = "showPartition", .group = "OrthoFilter", .kind = YesNo | F,
     .variable = &distanceOptions.orthoShowPartition, .defInt = 1},
    {.name = "upgma", .group = "OrthoFilter", .kind = YesNo | F,
     .variable = &distanceOptions.orthoUpgma, .defInt = 1},
    {.name = "minMissing", .group = "OrthoFilter", .kind = Real | F,
     .variable = &distanceOptions.orthoMinMissing, .defReal = 0.25},
    {.name = "maxParaRem", .group = "OrthoFilter", .kind = Integer | F,
     .variable = &distanceOptions.orthoMaxParaRem, .defInt = 1, .low = 0, .high = INT32_MAX},  // a number of taxa
};

// Set 133: dConSeq.
const OptionRow dConSeqOptionRows[] = {
    {.name = "partition", .group = "DConSeq", .kind = Custom, .handler = charPartitionOptionHandler,
     .values = "<charpartition-name>"},
    {.name = "showSubsets", .group = "DConSeq", .kind = YesNo | F,
     .variable = &distanceOptions.conSeqShowSubsets},
    {.name = "outFile", .group = "DConSeq", .kind = FileName | S,
     .variable = &distanceOptions.conSeqOutFile, .values = "<output-filename>"},
    includeSet(kReplaceOrAppendFileOptions),
};

// Pairs each set's identifier with its rows. Tables refer to one another by identifier and not by
// array name, which is why the cluster and dset sets need entries of their own although other sets
// include them: nj names kClusterTreesOptions, whose rows in turn name kDsetOptions. The same
// indirection lets dscores and the cluster table include the dset rows without copying them. The
// row arrays are local to this source file, so a new table can be reached from elsewhere only
// through an entry here. A wrong pairing would still compile, because the entries have the same
// shape, and would give one command another's options.
const OptionSetBlock blocks[] = {
    {kClusterTreesOptions, clusterTreesOptionRows},
    {kNjOptions, njOptionRows},
    {kUpgmaOptions, upgmaOptionRows},
    {kStarDecompOptions, starDecompOptionRows},
    {kDsetOptions, dsetOptionRows},
    {kDscoresOptions, dscoresOptionRows},
    {kSaveDistOptions, saveDistOptionRows},
    {kOrthoFilterOptions, orthoFilterOptionRows},
    {kDConSeqOptions, dConSeqOptionRows},
};

} // namespace

// Stands outside the unnamed namespace so that other sources can link to it, while the tables
// themselves stay private. The span takes its length from the array type, at present nine blocks,
// so adding a block needs no count to be updated. It is a view and not a copy: the array has
// static storage, so the view stays valid after the return and the caller has nothing to free.
// Only the descriptions are constant. The rows hold addresses of fields in the global
// distanceOptions, so whoever stores through them changes the settings that the distance code
// reads.
std::span<const OptionSetBlock> distanceOptionBlocks() { return blocks; }
