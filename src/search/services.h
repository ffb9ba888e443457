// Entry points of the search subsystem that the program calls. A thin stand-in until the
// search drivers are built: no constraints, no open score files, parsimony as the criterion.
#pragma once

int getCriterion();
int resetOptionsToDefaults();  // 0 ok, non-zero when the reset failed
int closeScoreDistributionFile();
int closeTreeScoreFile();
void freeAllConstraints();
// The criterion's name and its main setting, as the character-status summary shows it.
char *formatCriterionDescription(char *buffer, int size);

// Registers the hooks through which the data-set code reaches the criterion.
void registerSearchHooks();
