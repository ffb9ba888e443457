// The lset command: stores the likelihood settings, optionally under a model name, and carries
// out the one-shot EstAll and FixAll actions.
#pragma once

struct DataSet;

// The steps after the options are parsed: the model of the given name ("" the default model)
// rebuilt from the settings, then EstAll or FixAll. 0 or 1.
int applyLsetActions(const char *modelName, DataSet *dataSet);
