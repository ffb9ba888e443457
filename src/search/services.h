// Entry points of the search subsystem that the interpreter calls. A thin stand-in until the
// search drivers are built: no constraints, no open score files, parsimony as the criterion.
#pragma once

int getCriterion();
int resetOptionsToDefaults();  // 0 ok, non-zero when the reset failed
int closeScoreDistributionFile();
int closeTreeScoreFile();
void freeAllConstraints();
