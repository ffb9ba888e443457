// Puts the program together at start-up: every subsystem's option tables go into the
// catalogue in the order of the list of all sets, and each layer registers its listeners to
// the events of the layers below it, lowest first.
#include "program/subsystems.h"

#include "data/data_options.h"
#include "distance/distance_options.h"
#include "distance/services.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/services.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/services.h"
#include "program/program.h"
#include "search/outside_options.h"
#include "search/search_options.h"
#include "search/services.h"
#include "species/services.h"
#include "species/species_options.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

// The order in which the blocks register for the list of all sets.
constexpr int catalogueOrder[] = {
    kConstraintEnforcementOptions, kConvexityRelaxationOptions, kSearchConstraintsOptions,
    kRootingOptions, kReplaceFileOptions, kReplaceOrAppendFileOptions, kSearchStatusOptions,
    kTreeCompressOptions, kParsimonyAncestorOptions, kOlderParsimonySearchOptions,
    kAgreeOptions, kAssumeOptions, kCheckVersionOptions, kClearTreesOptions, kDsetOptions,
    kMatrixDisplayOptions, kNotificationOptions, kTreeBufferOptions, kNexusInputOptions,
    kSemiGraphOptions, kTaxonNumbersOptions, kTreeDiagramsOptions, kWarningsAndErrorsOptions,
    kTreeFileInputOptions, kSetOptions, kDataDimensionsOptions, kDataFormatOptions,
    kDataBlockOptionsCommand, kTaxaDimensionsOptions, kCharactersDimensionsOptions,
    kDistancesDimensionsOptions, kDistancesFormatOptions, kLogOptions,
    kAssumptionsOptionsCommand, kSaveAssumOptions, kIncludeExcludeOptions, kReweightOptions,
    kScaleOptions, kCstatusOptions, kMissDataOptions, kShowMatrixOptions, kDeleteOptions,
    kUndeleteOptions, kOutgroupOptions, kTstatusOptions, kKeptTreeLimitsOptions,
    kKeptTreesOptions, kAllTreesOptions, kScoreDistributionOptions, kRootTreesOptions,
    kBandbOptions, kHsearchOptions, kResamplingOptions, kBootstrapResamplingOptions,
    kJackknifeResamplingOptions, kBootstrapOptions, kJackknifeOptions,
    kBootstrapAndJackknifeOptions, kHomPartOptions, kClusterTreesOptions, kNjOptions,
    kUpgmaOptions, kStarDecompOptions, kPermuteOptions, kPuzzleOptions, kRandTreesOptions,
    kGenerateTreesOptions, kGenerateAllTreesOptions, kGenerateRandomTreesOptions,
    kGetTreesOptions, kSumTreesOptions, kLoadConstrOptions, kSaveTreesOptions,
    kMatrixRepOptions, kCondenseOptions, kTreeDistOptions, kShowTreesOptions,
    kDescribeTreesOptions, kReconstructOptions, kMprSetsOptions, kContreeOptions,
    kTreeScoreOutputOptions, kPsetOptions, kPscoresOptions, kLsetModelNameOptions,
    kLikelihoodSettingsOptions, kLsetOptions, kLscoresOptions, kLscoresOneModelOptions,
    kDscoresOptions, kPairDiffOptions, kToNexusOptions, kMegaFormatOptions, kGeneticCodeOptions,
    kGeneticCodeChoiceOptions, kExportOptions, kSaveDistOptions, kFilterOptions,
    kGammaPlotOptions, kShowPartitionsOptions, kSurfCheckOptions, kDnaRecodeOptions,
    kModProjectOptions, kPatFitTestOptions, kModelFamiliesOptions, kAutoModelOptions,
    kAutoPartitionOptions, kClockCheckerOptions, kOrthoFilterOptions, kDConSeqOptions,
    kQAgeOptions, kQRootOptions, kSvdQuartetsOptions, kBeginBySubsetOptions, kNsFilterOptions,
    kReadQmcOptions, kQuartetAmbiguitiesOptions, kQSearchOptions, kQuitOptions, kVAstralOptions,
    kRunAstralOptions, kRunBppOptions, kRunFastTreeOptions, kRunGarliOptions, kRunRAxMLOptions,
    kDecompTreeOptions, kMergeTaxaOptions, kYuleOptions, kYangRannalaOptions, kTrueTreeOptions,
    kSimDataOptions, kBeginSimOptions, kResultsFileListOptions,
};

// One group of option blocks for each part of the program, gathered so that a single call can hand
// them all over. The sequence of groups is not the layer order: the search group stands before
// distance and likelihood here, while search registers its listeners after both. The order of the
// list of all sets comes from catalogueOrder, so a new option set concerns both arrays, its block
// through a group here and its constant there. Being constexpr, the array is built from constants
// and depends on no other file's start-up code having run.
constexpr OptionBlockGroup blockGroups[] = {
    langOptionBlocks,       interpOptionBlocks,     dataOptionBlocks,     treeOptionBlocks,
    parsimonyOptionBlocks,  searchOptionBlocks,   distanceOptionBlocks,
    likelihoodOptionBlocks, speciesOptionBlocks,  outsideOptionBlocks};

} // namespace

// Takes no arguments and reports no result, so a caller learns of no failure from it. It keeps no
// record of having run: a second call would go through the installation and every registration
// again, which is why it belongs once at start-up.
void assembleSubsystems() {
  // The catalogue comes before any listener, so code run by the registrations below can already
  // count on this call having returned. Both arrays have static storage and outlive the call.
  installOptionCatalogue(blockGroups, catalogueOrder);
  // The data layer is the lowest of those registered here; trees and the analyses built on them
  // follow. A new layer's call goes after those of the layers whose events it listens to.
  registerDataListeners();
  registerTreeListeners();
  registerParsimonyListeners();
  registerDistanceListeners();
  registerLikelihoodListeners();
  // Search comes after parsimony, distance and likelihood, being a layer above all three; moving
  // it up to match its place in blockGroups would break the lowest-first order.
  registerSearchListeners();
  registerSpeciesListeners();
}
