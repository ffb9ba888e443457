// What the lscores command shares with the other likelihood commands: the number of progress
// steps of a run over trees and the subsets of a character partition, and the note on a score
// of zero likelihood.
#pragma once

#include <cstdint>
#include <string>

struct DataSet;
struct NamedSet;

// trees x (extra + the non-empty subsets of the partition), or trees without a partition.
uint32_t countProgressSteps(NamedSet *partition, uint32_t trees, uint32_t extra, DataSet *dataSet);

// The note that explains a score shown as "-": a likelihood of zero.
void printZeroLikelihoodNote();
// A -ln L as the commands show it: "-" for a likelihood of zero (the value that stands for it
// is no score to read), else with the given decimals.
std::string likelihoodScoreText(double score, int decimals);
// A -ln L as score files hold it: "infinity" for a likelihood of zero, else with 8 decimals.
std::string likelihoodScoreFileText(double score);
