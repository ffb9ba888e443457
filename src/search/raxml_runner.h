// The runRAxML command: a maximum-likelihood search or bootstrap by RAxML on the current
// nucleotide data under the current model settings; the pieces of its command line and
// partition file are exposed for the tests.
#pragma once

#include <string>

struct DataSet;
struct Model;
struct NamedSet;

// Appends RAxML's model arguments for the model (" -m GTRGAMMAIX", " --HKY85", " -V", ...)
// and prints the notes on what RAxML cannot do as asked. 0, or 1 after a reported refusal
// (a model RAxML does not have).
int appendRaxmlModelArguments(const Model *model, std::string &line);
// The partition file for the subsets of a character or model partition: "DNA, <name> = "
// and the subset's characters numbered over the included characters; subsets without
// included characters are left out.
std::string raxmlPartitionText(const DataSet *dataSet, const NamedSet *partition);
