// The ASSUMPTIONS block, the assume and saveAssum commands, the defType option and the
// command groups that run once for every subset of a character partition
// (beginBySubset ... endBySubset).
#pragma once

struct InputStream;
struct OptionDescriptor;

int readAssumptionsBlock();
int assumptionsOptionsCommand();
int onDefTypeOptionSet(OptionDescriptor *option);
// Drops a running group and puts back what it changed (the character status and the taxa
// deleted for the current subset). Safe to call when no group runs.
void endBySubsetGroup();
bool isBySubsetGroupRunning();
// Whether the running group reads its commands from this input (it goes back in it for
// every subset).
bool isBySubsetGroupReading(const InputStream *in);
