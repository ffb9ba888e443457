// The lset command: stores the likelihood settings, optionally under a model name, and carries
// out the one-shot EstAll and FixAll actions.
#pragma once

struct DataSet;

// The steps after the options are parsed: the model of the given name ("" the default model)
// rebuilt from the settings, then EstAll or FixAll. 0 or 1.
int applyLsetActions(const char *modelName, DataSet *dataSet);

// EstAll: every free parameter of every named model becomes "estimate" (site-specific rates
// excepted), and the settings of the default model say so. 0.
int estimateAllParameters();
// FixAll: every parameter marked "estimate" takes its previous estimate where one exists, and
// the settings of the default model take those values. 0.
int fixAllParameters();
