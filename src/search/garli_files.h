// The two files the runGarli command hands to Garli: the data as a NEXUS file with a sets
// block (the model partition) and a garli block (fixed model parameters), and Garli's
// configuration file.
#pragma once

#include <string>

struct DataSet;
struct LikelihoodContext;
struct Model;
struct PatternData;

// The NEXUS data file of the included characters of the active taxa, with the sets and garli
// blocks. 0, or 1 after a reported error.
int makeGarliDataFile(const LikelihoodContext &context, DataSet *dataSet, const PatternData *patternData, std::string *text);
// The parameters of one model in the garli block (" r ...", " b ...", " a ...", " p ...",
// ended by ";" when there is any).
std::string garliModelParameters(DataSet *dataSet, const PatternData *patternData, const Model *model);
// Garli's configuration file for the current settings (the options of runGarli, the models
// in effect). 0, or 1 after a reported error (data or a model Garli cannot take).
int makeGarliConfig(const LikelihoodContext &context, DataSet *dataSet, std::string *text);
// The model lines of the configuration file for one model; in codon mode only the rate
// matrix (the other lines belong to the codon settings). 0, or 1 for a non-DNA model.
int appendGarliModelSettings(const Model *model, bool codonMode, std::string &text);
