// Entry points of the parsimony subsystem that the interpreter calls. A thin stand-in until
// the parsimony subsystem is built: no parsimony data exist.
#pragma once

struct DataSet;

void releaseParsimonyData(DataSet *dataSet);
