// Post-set hooks and Custom handlers that the option tables name and that other
// components define next to the settings they act on. Owners include this header so
// their definitions keep the signatures the tables expect.
#pragma once

#include "interp/option_registry.h"

// Search drivers.
int onCriterionOptionSet(OptionDescriptor *option);
int activeConstraintOptionHandler(int operation, OptionDescriptor *option, void *place);
int constraintNameOptionHandler(int operation, OptionDescriptor *option, void *place);
int startTreeOptionHandler(int operation, OptionDescriptor *option, void *place);
int resampleCharsOptionHandler(int operation, OptionDescriptor *option, void *place);
int onResampleWtsOptionSet(OptionDescriptor *option);
int checkPctDeleteOption(OptionDescriptor *option);
// Trees.
int onMaxtreesOptionSet(OptionDescriptor *option);
// maxtrees of at least 1, then onMaxtreesOptionSet.
int checkMaxtreesOption(OptionDescriptor *option);
// Counts and intervals that cannot be negative (autoInc, dStatus).
int checkNonNegativeOption(OptionDescriptor *option);
// The column width of the matrix display: 1 to the widest output line.
int checkMatrixColumnWidthOption(OptionDescriptor *option);
int onStoreBrLensOptionSet(OptionDescriptor *option);
int onStoreTreeWtsOptionSet(OptionDescriptor *option);
int treeListOptionHandler(int operation, OptionDescriptor *option, void *place);
int allTreesListOptionHandler(int operation, OptionDescriptor *option, void *place);
// Tokenizer.
int onUnderscoresOptionSet(OptionDescriptor *option);
int onHashCommentsOptionSet(OptionDescriptor *option);
// Console writer, log file and files (these pass changes on to the core components).
int onOutwidthChanged(OptionDescriptor *option);
int onFlushLogChanged(OptionDescriptor *option);
int logFileOptionHandler(int operation, OptionDescriptor *option, void *place);
// Data set.
int ancStatesOptionHandler(int operation, OptionDescriptor *option, void *place);
int charPartitionOptionHandler(int operation, OptionDescriptor *option, void *place);
int parseSymbolsOption(int operation, OptionDescriptor *option, void *place);
int parseEquateOption(int operation, OptionDescriptor *option, void *place);
int parseZapOption(int operation, OptionDescriptor *option, void *place);
int exportFileOptionCallback(int operation, OptionDescriptor *option, void *place);
int genCodeOptionCallback(OptionDescriptor *option);
// Likelihood and distance settings.
int checkGammaShape(double value);  // 0 ok, 1 after reporting errors 805 or 806
int checkGammaShapeOption(OptionDescriptor *option);
int checkNcatOption(OptionDescriptor *option);
int distanceClassOptionHandler(int operation, OptionDescriptor *option, void *place);
int saveDistFileOptionHandler(int operation, OptionDescriptor *option, void *place);
// Likelihood settings (handlers of the compound values of lset and its hooks).
int aaFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int aaRMatrixOptionHandler(int operation, OptionDescriptor *option, void *place);
int approxLimOptionHandler(int operation, OptionDescriptor *option, void *place);
int baseFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int charPartitionOrNoneOptionHandler(int operation, OptionDescriptor *option, void *place);
int codonFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int gRateScaleOptionHandler(int operation, OptionDescriptor *option, void *place);
int genFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int genRclassOptionHandler(int operation, OptionDescriptor *option, void *place);
int genRmatrixOptionHandler(int operation, OptionDescriptor *option, void *place);
int initBrLenOptionHandler(int operation, OptionDescriptor *option, void *place);
int kappaOptionHandler(int operation, OptionDescriptor *option, void *place);
int modelRatesOptionHandler(int operation, OptionDescriptor *option, void *place);
int mpartitionOptionHandler(int operation, OptionDescriptor *option, void *place);
int omegaOptionHandler(int operation, OptionDescriptor *option, void *place);
int pinvarOptionHandler(int operation, OptionDescriptor *option, void *place);
int rclassOptionHandler(int operation, OptionDescriptor *option, void *place);
int rmatrixOptionHandler(int operation, OptionDescriptor *option, void *place);
int shapeOptionHandler(int operation, OptionDescriptor *option, void *place);
int siteRatesOptionHandler(int operation, OptionDescriptor *option, void *place);
int tratioOptionHandler(int operation, OptionDescriptor *option, void *place);
int useBeagleOptionHandler(int operation, OptionDescriptor *option, void *place);
int invalidatePatternsOnChange(OptionDescriptor *option);
int onLikelihoodOptionSet(OptionDescriptor *option);
int onMkStateSpaceOptionSet(OptionDescriptor *option);
// Species trees, quartets and simulation.
int rPriorOptionHandler(int operation, OptionDescriptor *option, void *place);
int resultsFileOptionHandler(int operation, OptionDescriptor *option, void *place);
int siteCountsOptionHandler(int operation, OptionDescriptor *option, void *place);
int svdThreadsOptionHandler(int operation, OptionDescriptor *option, void *place);
int tPriorOptionHandler(int operation, OptionDescriptor *option, void *place);
int thetaOptionHandler(int operation, OptionDescriptor *option, void *place);
int trueTreeNumberOptionHandler(int operation, OptionDescriptor *option, void *place);
int retiredSpeciesTreeNotice(OptionDescriptor *option);
// Parsimony and assumptions.
int onGapModeOptionSet(OptionDescriptor *option);
int onGoloboffOptionSet(OptionDescriptor *option);
int checkGoloboffKOption(OptionDescriptor *option);
int onMinForFitOptionSet(OptionDescriptor *option);
int permuteTreeOptionHandler(int operation, OptionDescriptor *option, void *place);
int onDefTypeOptionSet(OptionDescriptor *option);

