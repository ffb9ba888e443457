// Entry points of the search subsystem that the program calls. A thin stand-in until the
// search drivers are built: no constraints, no open score files, parsimony as the criterion.
#pragma once

int getCriterion();
int resetOptionsToDefaults();  // 0 ok, non-zero when the reset failed
int closeScoreDistributionFile();
int closeTreeScoreFile();
void freeAllConstraints();

// The reset of the search records between tests, over the parsimony records'
// (resetParsimonyState): no constraint defined.
void resetSearchState();

// Installs the criterion that the data-set and tree code ask for scores, lengths and
// settings, and registers the search listeners to the data-set code's events. Once only:
// later calls do nothing.
void registerSearchListeners();
