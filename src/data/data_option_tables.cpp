// Option tables of the data-set commands and data-block readers: NEXUS input, DIMENSIONS,
// FORMAT and OPTIONS of the blocks, the assumption commands, character and taxon status,
// matrix display, import and export, genetic codes, recoding, the nucleotide-frequency
// filter and taxon merging.
#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_catalogue.h"
#include "data/data_events.h"
#include "data/assumptions_block.h"
#include "data/ancestral_states.h"
#include "data/nexus_data_blocks.h"
#include "data/partitions.h"
#include "lang/option_sets.h"

using namespace optflags;

namespace {

// The words for the label position, shared by the labels and labelpos rows of sets 26 and 31. Each
// word ends in its own NUL and the literal adds one more, so the list ends at an empty word; a
// plain pointer carries no length that could mark the end instead. A word's place is the number
// stored: none is 0, left 1 and right 2, as data_options.h notes. A new word belongs at the end,
// because one put in the middle would shift the numbers of the words after it.
const char *const labelValues = "none\0left\0right\0";

// Set 11: matrix display.
const OptionRow matrixDisplayOptionRows[] = {
    {.name = "cmLabels", .group = "ShowMatrix", .kind = YesNo | F, .variable = &dataOptions.cmLabels,
     .defInt = 0, .help = "Show character labels in the matrix display"},
    {.name = "cmShowEq", .group = "ShowMatrix", .kind = YesNo | F, .variable = &dataOptions.cmShowEq,
     .defInt = 1, .help = "Show equated symbols in the matrix display"},
    {.name = "cmColWidth", .group = "ShowMatrix", .kind = Integer | F,
     .variable = &dataOptions.cmColWidth, .defInt = 1, .help = "Column width of the matrix display", .low = 1,
     .high = kWidestOutputColumn},
    {.name = "cmCstatus", .group = "ShowMatrix", .kind = YesNo | F,
     .variable = &dataOptions.cmCstatus, .defInt = 0,
     .help = "Show a character-status line in the matrix display"},
};

// Set 41: the showMatrix command.
const OptionRow showMatrixOptionRows[] = {
    {.name = "showExcluded", .group = "ShowMatrix", .kind = YesNo | F,
     .variable = &dataOptions.showExcluded, .defInt = 0,
     .help = "Show excluded characters in the matrix display"},
    includeSet(kMatrixDisplayOptions),
};

// DIMENSIONS of DATA (25), TAXA (28), CHARACTERS (29) and DISTANCES (30) blocks.
const OptionRow dataDimensionsOptionRows[] = {
    {.name = "ntax", .kind = Integer, .variable = &dataOptions.ntax},
    {.name = "nchar", .kind = Integer, .variable = &dataOptions.nchar},
};
// A TAXA block can give only its taxon count here. The row writes the same dataOptions.ntax as the
// DATA, CHARACTERS and DISTANCES rows, so the statement parsed last decides the value. Members
// that a row leaves out take their default value, and those it names have to stand in the order in
// which OptionRow declares them, as C++20 demands of designated initialisers.
const OptionRow taxaDimensionsOptionRows[] = {
    {.name = "ntax", .kind = Integer, .variable = &dataOptions.ntax},
};
// The word chosen for newTaxa is stored as its place in the list: no gives 0, replace 1 and merge
// 2. The kind of a row has to agree with the width of its field: in DataOptions the Integer,
// Character and Keyword kinds go with int32_t, YesNo and TwoChoice with uint8_t. The compiler
// doesn't compare the two, as hooks such as onGapModeOptionSet cast variable back to a typed
// pointer. A Keyword row aimed at a one-byte field would overwrite its neighbours.
const OptionRow charactersDimensionsOptionRows[] = {
    {.name = "nchar", .kind = Integer, .variable = &dataOptions.nchar},
    {.name = "ntax", .kind = Integer, .variable = &dataOptions.ntax},
    {.name = "newTaxa", .kind = NoOrKeyword, .variable = &dataOptions.newTaxa,
     .values = "no\0replace\0merge\0"},
};
// The newTaxa of a DISTANCES block is a plain yes or no, kept in the one-byte newTaxaDistances and
// not in the int32_t newTaxa of a CHARACTERS block, where replace or merge can be chosen. Pointing
// this row at dataOptions.newTaxa would mix the two meanings and, with the YesNo kind, would not
// match the width of the field.
const OptionRow distancesDimensionsOptionRows[] = {
    {.name = "ntax", .kind = Integer, .variable = &dataOptions.ntax},
    {.name = "newTaxa", .kind = YesNo, .variable = &dataOptions.newTaxaDistances},
};

// Set 26: FORMAT of DATA and CHARACTERS blocks.
const OptionRow dataFormatOptionRows[] = {
    {.name = "missing", .kind = Character | N, .variable = &dataOptions.missing},
    {.name = "labels", .kind = NoOrKeyword | N, .variable = &dataOptions.labels,
     .values = labelValues},
    {.name = "symbols", .kind = Custom, .handler = parseSymbolsOption,
     .values = "\"<list of valid symbols>\""},
    {.name = "interleave", .kind = YesNo | N, .variable = &dataOptions.interleave},
    {.name = "matchChar", .kind = Character | N, .variable = &dataOptions.matchChar},
    {.name = "equate", .kind = Custom, .handler = parseEquateOption,
     .values = "\"<symbol=expansion>...\""},
    {.name = "transpose", .kind = YesNo | N, .variable = &dataOptions.transpose},
    {.name = "dataType", .kind = Keyword | N, .variable = &dataOptions.dataType,
     .values = "standard\0DNA\0RNA\0nucleotide\0protein\0\b\x05" "distance\0continuous\0"},
    {.name = "respectCase", .kind = YesNo | N, .variable = &dataOptions.respectCase},
    {.name = "gap", .kind = Character | N, .variable = &dataOptions.gap},
    {.name = "labelpos", .kind = NoOrKeyword | H, .variable = &dataOptions.labels,
     .values = labelValues},
};

// Set 31: FORMAT of a DISTANCES block.
const OptionRow distancesFormatOptionRows[] = {
    {.name = "labels", .kind = NoOrKeyword, .variable = &dataOptions.distLabels,
     .values = labelValues},
    {.name = "triangle", .kind = Keyword | N, .variable = &dataOptions.triangle,
     .values = "lower\0upper\0both\0"},
    {.name = "diagonal", .kind = YesNo | N, .variable = &dataOptions.diagonal},
    {.name = "interleave", .kind = YesNo | N, .variable = &dataOptions.distInterleave},
    {.name = "missing", .kind = Character, .variable = &dataOptions.distMissing},
    {.name = "labelpos", .kind = Keyword | H, .variable = &dataOptions.distLabels,
     .values = labelValues},
};

// Set 27: OPTIONS of a DATA block.
const OptionRow dataBlockOptionsCommandOptionRows[] = {
    {.name = "zap", .kind = Custom | H, .handler = parseZapOption, .values = "\"<character-list>\""},
    {.name = "gapMode", .kind = Keyword | H, .variable = &dataOptions.gapMode,
     .hook = onGapModeOptionSet, .values = "missing\0newState\0indel\0"},
    {.name = "ignore", .kind = Custom | H, .handler = retiredIgnoreOptionHandler},
    {.name = "msTaxa", .kind = Keyword | H, .variable = &dataOptions.msTaxa,
     .hook = invalidatePreparedDataOnChange, .values = "uncertain\0polymorph\0variable\0"},
};

// Character status: exclude and include (36), weights (38), cstatus (39), missData (40).
const OptionRow includeExcludeOptionRows[] = {
    {.name = "only", .kind = YesNo | N | H, .variable = &dataOptions.only},
};
// A Real row points to a double and gives its start value through defReal, where the whole-number
// kinds use defInt. With the default of 1.0 a scale factor of 2.5 gives a weight of 2.5; with
// baseWt=2 the same factor gives 5.
const OptionRow scaleOptionRows[] = {
    {.name = "baseWt", .group = "Wts", .kind = Real | F, .variable = &dataOptions.baseWt,
     .defReal = 1.0, .help = "Weight that the scale factors multiply"},
};
// The two rows differ in sense as well as in kind. full stores 1 for yes, while excluded stores
// the place of a word, so show is 0 and hide is 1: a nonzero cstatusExcluded hides the excluded
// characters. Swapping the words would turn the default of 0 from show into hide. TwoChoice goes
// with the uint8_t field; the deleted option of tstatus offers the same two words as a Keyword and
// uses an int32_t.
const OptionRow cstatusOptionRows[] = {
    {.name = "full", .group = "CStatus", .kind = YesNo | F, .variable = &dataOptions.cstatusFull,
     .defInt = 0, .help = "Show the status of every character"},
    {.name = "excluded", .group = "CStatus", .kind = TwoChoice | F,
     .variable = &dataOptions.cstatusExcluded, .defInt = 0, .values = "show\0hide\0",
     .help = "Show or hide excluded characters"},
};
const OptionRow missDataOptionRows[] = {
    {.name = "partition", .group = "MissData", .kind = Custom | N,
     .handler = charPartitionOptionHandler, .values = "<charpartition-name>"},
    {.name = "exclude", .group = "MissData", .kind = YesNo | N,
     .variable = &dataOptions.missDataExclude,
     .help = "Exclude the subsets whose missing data exceed the threshold"},
    {.name = "threshold", .group = "MissData", .kind = Real | F,
     .variable = &dataOptions.missDataThreshold, .defReal = 90.0, .hook = checkPercentageOption,
     .help = "Percentage of missing data above which a subset is excluded"},
    {.name = "output", .group = "MissData", .kind = TwoChoice | F,
     .variable = &dataOptions.missDataOutput, .defInt = 0, .values = "full\0cstatusOnly\0"},
};

// Taxon status: delete (42), restore and undelete (43), ingroup and outgroup (44),
// tstatus (45).
const OptionRow deleteOptionRows[] = {
    includeSet(kUndeleteOptions),
    {.name = "condense", .kind = YesNo, .variable = &dataOptions.condense},
};
// deleteOptionRows takes in this set by its identifier, so a row added here is offered by delete
// as well as by restore and undelete; delete ends up with prune, clearTrees, only and its own
// condense. The only option writes dataOptions.only, the same byte that the tables of include,
// exclude, ingroup and outgroup write. Its value belongs to the command parsed last and has to be
// read before another of these commands is parsed.
const OptionRow undeleteOptionRows[] = {
    {.name = "prune", .kind = YesNo | N, .variable = &dataOptions.prune},
    {.name = "clearTrees", .kind = YesNo | N, .variable = &dataOptions.clearTrees},
    {.name = "only", .kind = YesNo | N | H, .variable = &dataOptions.only},
};
// ingroup and outgroup have just this one option, with the same row as in the undelete set.
// Including kUndeleteOptions here to save the repetition would also offer prune and clearTrees. A
// change to the row has to be repeated in three tables: here, in undeleteOptionRows and in
// includeExcludeOptionRows.
const OptionRow outgroupOptionRows[] = {
    {.name = "only", .kind = YesNo | N | H, .variable = &dataOptions.only},
};
// deleted stores 0 for show and 1 for hide, in an int32_t because its kind is Keyword. Changing
// the kind to TwoChoice, as for excluded in cstatusOptionRows, means changing tstatusDeleted to
// uint8_t in the same step. Neither row names a default, whereas both rows of cstatus do, so a
// start value other than zero would have to be written out.
const OptionRow tstatusOptionRows[] = {
    {.name = "full", .kind = YesNo, .variable = &dataOptions.tstatusFull},
    {.name = "deleted", .kind = Keyword, .variable = &dataOptions.tstatusDeleted,
     .values = "show\0hide\0"},
};

// Set 98: showCPartition, showRateSets and showTPartition.
const OptionRow showPartitionsOptionRows[] = {
    {.name = "dotPlot", .kind = YesNo | N, .variable = &dataOptions.dotPlot},
};

// Set 92: pairDiff.
const OptionRow pairDiffOptionRows[] = {
    {.name = "shortFmt", .group = "PairDiff", .kind = YesNo | F, .variable = &dataOptions.shortFmt,
     .defInt = 0},
    {.name = "longFmt", .group = "PairDiff", .kind = YesNo | F, .variable = &dataOptions.longFmt,
     .defInt = 1},
};

// Set 94: toNexus.
const OptionRow toNexusOptionRows[] = {
    {.name = "format", .group = "ToNexus", .kind = Keyword | F, .variable = &dataOptions.importFormat,
     .defInt = 1,
     .values = "PHYLIP\0RelPHYLIP\0FASTA\0Hennig86\0tabText\0text\0GCG\0MEGA\0PIR\0FreqPars\0"},
    {.name = "fromFile", .group = "ToNexus", .kind = FileName | S,
     .variable = &dataOptions.importFromFile, .values = "<foreign-filename>"},
    {.name = "toFile", .group = "ToNexus", .kind = FileName | S,
     .variable = &dataOptions.importToFile, .values = "<Nexus-filename>"},
    {.name = "dataType", .group = "ToNexus", .kind = Keyword | F,
     .variable = &dataOptions.importDataType, .defInt = 0,
     .values = "nucleotide\0protein\0restSite\0standard\0distance\0\b\x00" "DNA\0"},
    {.name = "interleaved", .group = "ToNexus", .kind = YesNo | F,
     .variable = &dataOptions.importInterleaved, .defInt = 0},
    {.name = "dmatrix", .group = "ToNexus", .kind = Keyword | F,
     .variable = &dataOptions.importDmatrix, .defInt = 0, .values = "lower\0diaglower\0full\0"},
    {.name = "gapSymbol", .group = "ToNexus", .kind = Character | F,
     .variable = &dataOptions.importGapSymbol, .defInt = '-'},
    {.name = "missSymbol", .group = "ToNexus", .kind = Character | F,
     .variable = &dataOptions.importMissSymbol, .defInt = '?'},
    {.name = "identSymbol", .group = "ToNexus", .kind = Character | F,
     .variable = &dataOptions.importIdentSymbol, .defInt = '.'},
    {.name = "replace", .group = "ToNexus", .kind = YesNo | N, .variable = &interpOptions.replace},
};

// Set 108: the format statement of a MEGA file.
const OptionRow megaFormatOptionRows[] = {
    {.name = "dataType", .group = "MegaImport", .kind = Keyword | F,
     .variable = &dataOptions.megaDataType, .defInt = 2, .values = "DNA\0RNA\0nucleotide\0protein\0"},
    {.name = "nseqs", .group = "MegaImport", .kind = Integer, .variable = &dataOptions.megaNseqs},
    {.name = "ntaxa", .group = "MegaImport", .kind = Integer, .variable = &dataOptions.megaNseqs},
    {.name = "nsites", .group = "MegaImport", .kind = Integer, .variable = &dataOptions.megaNsites},
    {.name = "indel", .group = "MegaImport", .kind = Character | F,
     .variable = &dataOptions.megaIndel, .defInt = '-'},
    {.name = "missing", .group = "MegaImport", .kind = Character | F,
     .variable = &dataOptions.megaMissing, .defInt = '?'},
    {.name = "matchChar", .group = "MegaImport", .kind = Character | F,
     .variable = &dataOptions.megaMatchChar, .defInt = '.'},
    {.name = "identical", .group = "MegaImport", .kind = Character | H,
     .variable = &dataOptions.megaMatchChar},
    {.name = "codeTable", .group = "MegaImport", .kind = String | S,
     .variable = dataOptions.megaCodeTable, .values = "<ignored>"},
    {.name = "property", .group = "MegaImport", .kind = String | S,
     .variable = dataOptions.megaProperty, .values = "<ignored>"},
};

// Set 95: export.
const OptionRow exportOptionRows[] = {
    {.name = "format", .group = "Export", .kind = Keyword | F, .variable = &dataOptions.exportFormat,
     .defInt = 1, .values = "PHYLIP\0RelPHYLIP\0FASTA\0Hennig\0TabText\0Text\0Nexus\0MEGA\0"},
    {.name = "file", .group = "Export", .kind = Custom, .handler = exportFileOptionCallback,
     .values = "<export-filename>"},
    {.name = "lineBreaks", .group = "Export", .kind = Keyword | F, .variable = &dataOptions.lineBreaks,
     .defInt = 0, .values = "Native\0Macintosh\0DOSWindows\0Unix\0"},
    {.name = "interleaved", .group = "Export", .kind = YesNo | F,
     .variable = &dataOptions.exportInterleaved, .defInt = 0},
    {.name = "charsPerLine", .group = "Export", .kind = IntegerOrKeyword | F,
     .variable = &dataOptions.charsPerLine, .defInt = 100, .values = "All\0", .low = 0, .high = INT32_MAX},
    {.name = "nexusBlocks", .group = "Export", .kind = TwoChoice | F,
     .variable = &dataOptions.nexusBlocks, .defInt = 0, .values = "data\0taxaChar\0"},
    {.name = "mstaxaHennig", .group = "Export", .kind = Keyword | F,
     .variable = &dataOptions.mstaxaHennig, .defInt = 0, .values = "BinCode\0Missing\0"},
    {.name = "unordPhylip", .group = "Export", .kind = Keyword | F,
     .variable = &dataOptions.unordPhylip, .defInt = 0, .values = "Exclude\0Unmodified\0"},
    {.name = "ordPhylip", .group = "Export", .kind = Keyword | F, .variable = &dataOptions.ordPhylip,
     .defInt = 1, .values = "Exclude\0BinCode\0Unmodified\0"},
    {.name = "replace", .group = "Export", .kind = YesNo | N, .variable = &interpOptions.replace},
    {.name = "translateToAA", .group = "Export", .kind = YesNo | N,
     .variable = &dataOptions.translateToAA},
    {.name = "revtransToDNA", .group = "Export", .kind = YesNo | N,
     .variable = &dataOptions.revtransToDNA},
    includeSet(kGeneticCodeChoiceOptions),
};

// Genetic codes (109, 110), dnaRecode (111) and modProject (112).
const OptionRow geneticCodeOptionRows[] = {
    {.name = "genCode", .group = "GenCode", .kind = String | F, .variable = dataOptions.genCode,
     .defText = "standard", .hook = genCodeOptionCallback, .values = "<genetic-code-name>"},
};
// Sets nest here: this one takes in genCode from kGeneticCodeOptions, adds showGenCode, and is
// itself taken in by export, dnaRecode and modProject. The three commands thus write the same
// dataOptions.genCode and showGenCode, and genCodeOptionCallback hangs on a single genCode row for
// them. A row added here appears in three commands at once. kGeneticCodeOptions must not include
// this set in return, since each would then contain the other.
const OptionRow geneticCodeChoiceOptionRows[] = {
    includeSet(kGeneticCodeOptions),
    {.name = "showGenCode", .group = "GenCodeOptions", .kind = YesNo | F,
     .variable = &dataOptions.showGenCode, .defInt = 1},
};
// The scheme is stored by place: RY 0, deg13 1, degFull 2, degRY 3 and regier 4. Code that tests
// recodeScheme depends on that order, so a new scheme goes at the end. The included set brings
// genCode and showGenCode, which makes four options out of three rows; showMappings and
// showGenCode both start switched on.
const OptionRow dnaRecodeOptionRows[] = {
    {.name = "scheme", .group = "DnaRecode", .kind = Keyword | F, .variable = &dataOptions.recodeScheme,
     .defInt = 0, .values = "RY\0deg13\0degFull\0degRY\0regier\0"},
    {.name = "showMappings", .group = "DnaRecode", .kind = YesNo | F,
     .variable = &dataOptions.showMappings, .defInt = 1},
    includeSet(kGeneticCodeChoiceOptions),
};
// The command has three options from two rows: genCode and showGenCode come from the included set,
// showFreq is its own. The genetic code is therefore no private setting of modProject. A default
// code for this command alone can't be given in the shared row of geneticCodeOptionRows, because
// that row holds one defText and points to one field for export and dnaRecode too.
const OptionRow modProjectOptionRows[] = {
    includeSet(kGeneticCodeChoiceOptions),
    {.name = "showFreq", .group = "ModProject", .kind = YesNo | F, .variable = &dataOptions.showFreq,
     .defInt = 1},
};

// Set 136: nsFilter.
const OptionRow nsFilterOptionRows[] = {
    {.name = "lrExclude", .group = "NSFilter", .kind = Real | S, .variable = &dataOptions.lrExclude,
     .hook = checkNonNegativeRealOption},
    {.name = "pctExclude", .group = "NSFilter", .kind = Real | S,
     .variable = &dataOptions.pctExclude, .hook = checkPercentageOption},
};

// Set 162: mergeTaxa.
const OptionRow mergeTaxaOptionRows[] = {
    {.name = "choose", .group = "MergeTaxa", .kind = Keyword | F, .variable = &dataOptions.mergeChoose,
     .defInt = 0, .values = "mostComplete\0first\0random\0",
     .help = "Which taxon of a merged group is kept"},
    {.name = "simThreshold", .group = "MergeTaxa", .kind = Real | F,
     .variable = &dataOptions.simThreshold, .defReal = 1.0, .hook = checkProportionOption,
     .help = "Least proportion of characters with identical states for two taxa to be merged"},
    {.name = "seed", .group = "MergeTaxa", .kind = Seed | F, .variable = dataOptions.mergeSeed,
     .defInt = 0, .help = "Seed for choose=random (0: a seed from the system)"},
    {.name = "minKeep", .group = "MergeTaxa", .kind = Integer | F, .variable = &dataOptions.minKeep,
     .defInt = 3, .help = "Number of taxa below which merging stops", .low = 1, .high = INT32_MAX},
};

// Set 33: the assume command.
const OptionRow assumeOptionRows[] = {
    {.name = "typeset", .kind = String | S, .variable = dataOptions.assumeTypeset,
     .values = "<typeset-name>"},
    {.name = "wtset", .kind = String | S, .variable = dataOptions.assumeWtset,
     .values = "<wtset-name>"},
    {.name = "exset", .kind = String | S, .variable = dataOptions.assumeExset,
     .values = "<exset-name>"},
    {.name = "ancstates", .kind = Custom, .handler = ancStatesOptionHandler,
     .values = "<ancstates-name>"},
};

// Set 34: the OPTIONS command of an ASSUMPTIONS block.
const OptionRow assumptionsOptionsCommandOptionRows[] = {
    {.name = "defType", .group = "Assump", .kind = String | F, .variable = dataOptions.defType,
     .defText = "unord", .hook = onDefTypeOptionSet, .values = "<type-name>"},
    {.name = "polytcount", .group = "Assump", .kind = Keyword | F,
     .variable = &dataOptions.polytcount, .defInt = 1, .values = "minSteps\0maxSteps\0"},
    {.name = "gapMode", .group = "Assump", .kind = Keyword | F,
     .variable = &dataOptions.gapMode, .defInt = 0, .hook = onGapModeOptionSet,
     .values = "missing\0newState\0indel\0"},
};

// Set 35: the saveAssum command.
const OptionRow saveAssumOptionRows[] = {
    {.name = "file", .kind = FileName, .variable = &dataOptions.saveAssumFile,
     .values = "<filename-for-settings>"},
    {.name = "replace", .kind = YesNo | N, .variable = &interpOptions.replace, .help = kReplaceOptionHelp},
};

// Set 125: the beginBySubset command.
const OptionRow beginBySubsetOptionRows[] = {
    {.name = "charPartition", .kind = Custom, .handler = charPartitionOptionHandler,
     .values = "<charpartition-name>"},
    {.name = "warnNoData", .kind = Keyword | F, .variable = &dataOptions.warnNoData, .defInt = 1,
     .values = "no\0yes\0each\0"},
    {.name = "deleteAllMiss", .kind = YesNo | F, .variable = &dataOptions.deleteAllMiss,
     .defInt = 1},
};

// Set 17: NEXUS input and output.
const OptionRow nexusInputOptionRows[] = {
    {.name = "allDigLab", .group = "Input", .kind = Keyword | F, .variable = &dataOptions.allDigLab,
     .defInt = 1, .values = "prohibit\0warn\0noWarn\0",
     .help = "Taxon and character labels made of digits only: refused, warned about, or "
             "accepted silently"},
    {.name = "allowPunct", .group = "Input", .kind = YesNo | F,
     .variable = &dataOptions.allowPunct, .defInt = 0,
     .help = "Allow punctuation in labels of data blocks"},
    {.name = "nexusBlocks", .group = "Input", .kind = TwoChoice | F,
     .variable = &dataOptions.nexusBlocks, .defInt = 0, .values = "data\0taxaChar\0",
     .help = "NEXUS export writes one DATA block, or TAXA and CHARACTERS blocks"},
    {.name = "taxlabMatch", .group = "Input", .kind = TwoChoice | F,
     .variable = &dataOptions.taxlabMatch, .defInt = 1, .values = "relaxed\0strict\0",
     .help = "How taxon labels of later blocks are matched to known taxa"},
    {.name = "underscores", .group = "Input", .kind = TwoChoice | F,
     .variable = &interpOptions.underscores, .defInt = 0, .hook = onUnderscoresOptionSet,
     .values = "convert\0keep\0",
     .help = "Underscores in unquoted tokens are read as blanks, or kept"},
    {.name = "hashComments", .group = "Input", .kind = YesNo | F,
     .variable = &interpOptions.hashComments, .defInt = 0, .hook = onHashCommentsOptionSet,
     .help = "Lines that begin with '#' are comments"},
};

// This list is the one way out of the unnamed namespace, so a table left out of it can't reach the
// catalogue even though it compiles. That holds for included sets too: includeSet names an
// identifier and not an array, so kMatrixDisplayOptions, kUndeleteOptions and the two genetic-code
// sets need entries of their own. An identifier paired with the wrong rows would give a command
// the options of another. The entries are not sorted by set number (assume, 33, comes after
// mergeTaxa, 162), so a search can't rely on their order.
const OptionSetBlock blocks[] = {
    {kMatrixDisplayOptions, matrixDisplayOptionRows},
    {kDataDimensionsOptions, dataDimensionsOptionRows},
    {kDataFormatOptions, dataFormatOptionRows},
    {kDataBlockOptionsCommand, dataBlockOptionsCommandOptionRows},
    {kTaxaDimensionsOptions, taxaDimensionsOptionRows},
    {kCharactersDimensionsOptions, charactersDimensionsOptionRows},
    {kDistancesDimensionsOptions, distancesDimensionsOptionRows},
    {kDistancesFormatOptions, distancesFormatOptionRows},
    {kIncludeExcludeOptions, includeExcludeOptionRows},
    {kScaleOptions, scaleOptionRows},
    {kCstatusOptions, cstatusOptionRows},
    {kMissDataOptions, missDataOptionRows},
    {kShowMatrixOptions, showMatrixOptionRows},
    {kDeleteOptions, deleteOptionRows},
    {kUndeleteOptions, undeleteOptionRows},
    {kOutgroupOptions, outgroupOptionRows},
    {kTstatusOptions, tstatusOptionRows},
    {kPairDiffOptions, pairDiffOptionRows},
    {kToNexusOptions, toNexusOptionRows},
    {kExportOptions, exportOptionRows},
    {kShowPartitionsOptions, showPartitionsOptionRows},
    {kMegaFormatOptions, megaFormatOptionRows},
    {kGeneticCodeOptions, geneticCodeOptionRows},
    {kGeneticCodeChoiceOptions, geneticCodeChoiceOptionRows},
    {kDnaRecodeOptions, dnaRecodeOptionRows},
    {kModProjectOptions, modProjectOptionRows},
    {kNsFilterOptions, nsFilterOptionRows},
    {kMergeTaxaOptions, mergeTaxaOptionRows},
    {kAssumeOptions, assumeOptionRows},
    {kAssumptionsOptionsCommand, assumptionsOptionsCommandOptionRows},
    {kSaveAssumOptions, saveAssumOptionRows},
    {kBeginBySubsetOptions, beginBySubsetOptionRows},
    {kNexusInputOptions, nexusInputOptionRows},
};

} // namespace

// The span is made from the array, so its length follows the list and needs no separate count. It
// only views the static rows: they last until the program ends, and the caller must neither free
// them nor expect a copy. The rows hold addresses inside dataOptions and interpOptions, so what is
// written through them lands in the live settings. Calls belong after static initialisation, as
// the order in which different source files are initialised is not fixed.
std::span<const OptionSetBlock> dataOptionBlocks() { return blocks; }
