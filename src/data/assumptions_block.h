// The ASSUMPTIONS block, the assume and saveAssum commands, the defType option and the
// command groups that run once for every subset of a character partition
// (beginBySubset ... endBySubset).
#pragma once

struct DataSet;
struct InputStream;
struct OptionDescriptor;

int readAssumptionsBlock();
int assumptionsOptionsCommand();
int onDefTypeOptionSet(OptionDescriptor *option);
// Drops a running group and puts back what it changed (the character status and the taxa
// deleted for the current subset). Safe to call when no group runs.
void endBySubsetGroup();
// Drops, without putting anything back, a running group whose data set is being released or
// replaced: what it saved belongs to data that are going.
void dropGroupOfReleasedData(DataSet *dataSet);
bool isBySubsetGroupRunning();
// Whether the running group reads its commands from this input (it goes back in it for
// every subset).
bool isBySubsetGroupReading(const InputStream *in);
