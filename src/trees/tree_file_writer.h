// Writing trees: the saveTrees command, one tree in each of the six file formats, the
// parenthesised description that every tree-writing feature uses, the opening of a NEXUS
// tree file and its Translate table.
#pragma once

#include <cstddef>
#include <cstdint>

struct DataSet;
struct Tree;

enum TreeFileFormat : int {
  kFormatNexus = 0,
  kFormatAltNexus = 1,
  kFormatFreqpars = 2,
  kFormatNewick = 3,
  kFormatHennig = 4,
  kFormatPhylip = 5,
};

// What a description carries on its branches.
enum BranchLengthMode : int { kNoLengths = 0, kBranchLengths = 1, kSupportAsLengths = 2 };
// Lengths formatted as plain reals with the decimals they were read with.
constexpr int32_t kUserLengthCriterion = 2147483647;

// The printed form of a taxon name in a format: writes into out (size bytes) and returns it.
using LabelFormatter = char *(*)(const char *name, char *out, size_t size);
// "%.3f" without trailing zeros: 95.0 gives 95, 62.5 gives 62.5.
char *formatSupportValue(double x, char *out, size_t size);

// How a tree-file format writes taxon names.
LabelFormatter treeFileLabelFormatter(int format);

// An unrooted tree to be written unrooted starts with a basal polytomy: its basal
// bifurcation, or the tip it hangs from, becomes part of one (the working tree only).
void normalizeUnrootedBase(Tree *tree);
// Writes the description (without ";") to the current output writer; non-zero when the
// writer has failed.
int writeTreeDescription(Tree *tree, bool rootedOutput, int lengthMode, bool supportAsLabels, int32_t lengthCriterion,
                         bool numbersForNames, char separator, int decimals, LabelFormatter labelFormatter);
// Writes the tree as one FreqPars line (the parent of every node, the tree rerooted at the
// last taxon): 0; -1 when the tree is not binary, -2 when it lacks a taxon (nothing written
// either way); 1 when the writer has failed.
int writeFreqparsLine(Tree *tree);
void writeTreeFileHeader(bool withTaxaBlock, bool withStoreBrlensBlock, const DataSet *dataSet);
// The same header with a TAXA block of the given labels in place of the data set's taxa
// (trees of species, say).
void writeTreeFileHeaderWithLabels(const char *const *labels, uint32_t count, bool withStoreBrlensBlock);
// The Translate table of the trees in memory: their own names (species, say) when they have
// any, else the data set's taxa.
void writeTranslateTable(const DataSet *dataSet);
// The Translate table of the data set's taxa, for trees of the taxa whatever is in memory.
void writeTaxaTranslateTable(const DataSet *dataSet);
