// Post-set hooks and Custom handlers that the option tables name and that other
// components define next to the settings they act on. Owners include this header so
// their definitions keep the signatures the tables expect.
#pragma once

#include "interp/option_registry.h"

// Search drivers.
int onCriterionOptionSet(OptionDescriptor *option);
int activeConstraintOptionHandler(int operation, OptionDescriptor *option, void *place);
// Trees.
int onMaxtreesOptionSet(OptionDescriptor *option);
int onStoreBrLensOptionSet(OptionDescriptor *option);
int onStoreTreeWtsOptionSet(OptionDescriptor *option);
// Tokenizer.
int onUnderscoresOptionSet(OptionDescriptor *option);
int onHashCommentsOptionSet(OptionDescriptor *option);
// Console writer and log file.
int outwidthChanged(OptionDescriptor *option);
int onFlushLogOptionSet(OptionDescriptor *option);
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
// Parsimony and assumptions.
int onGapModeOptionSet(OptionDescriptor *option);
int onDefTypeOptionSet(OptionDescriptor *option);
// Defined with the settings of the interpreter.
int onDefaultModeOptionSet(OptionDescriptor *option);
int onRandExpOptionSet(OptionDescriptor *option);
