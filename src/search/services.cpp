// Stand-in of the search subsystem.
#include "search/services.h"

#include "interp/option_registry.h"

int getCriterion() { return 0; }
// Every option back to its factory default; the criterion-change actions have nothing to
// act on until the search drivers exist.
int resetOptionsToDefaults() { return resetOptionSet(0, true); }
int closeScoreDistributionFile() { return 0; }
int closeTreeScoreFile() { return 0; }
void freeAllConstraints() {}
