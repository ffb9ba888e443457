// Parsimony lengths and fit measures of the trees in memory: the table of tree measures,
// the per-character tables, the lists of compatible characters and the tab-separated
// tree-score file that the pscores command produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parsimony/fit_indices.h"
#include "parsimony/tree_parsimony.h"

struct DataSet;
struct OutputFileWriter;
struct ProgressMeter;
struct Set;
struct Tree;

// The seven tree measures, in the order of the table rows, file columns and tables.
enum ScoreMeasure : int {
  kMeasureLength = 0,
  kMeasureCompatible = 1,
  kMeasureCI = kFitCI,
  kMeasureRI = kFitRI,
  kMeasureRC = kFitRC,
  kMeasureHI = kFitHI,
  kMeasureGoloboff = kFitGoloboff,
  kMeasureCount = 7,
};

struct ScoreMeasureInfo {
  const char *title;    // heading of the per-character table
  const char *heading;  // heading of the table row and the file column
};
extern const ScoreMeasureInfo kScoreMeasures[kMeasureCount];

// One run of pscores. The command owns it; every array is freed with it.
struct ScoresWork {
  DataSet *dataSet = nullptr;
  Tree *tree = nullptr;  // the working tree each stored tree is loaded into
  std::vector<uint32_t> treeNumbers;         // 1-based numbers of the selected trees
  std::vector<uint32_t> displayOrder;        // indices into treeNumbers
  std::vector<double> values[kMeasureCount]; // per selected tree, for the requested measures
  std::vector<Set *> compatible;             // per tree: its compatible characters
  std::vector<float> lengths;                // per character, on the tree scored last
  std::vector<float> smallest, largest;      // per character over the trees (tables)
  std::vector<float> lengthMatrix;           // tree x character pscores lengths (tree tests)
  int32_t bestTree = -1;                     // index of the first shortest tree (tree tests)
  bool columns[kMeasureCount] = {};          // the measures of the file and the tables
  bool wantCompatibleSets = false;
  bool fileWritten = false;
  bool lengthsVary = false;
  bool anyNonUnitWeight = false;
  double totalLength = 0, goloboffSum = 0, smallestGoloboff = 0;
  uint32_t includedCount = 0;
  OutputFileWriter *file = nullptr;
  std::string fileName;
  ProgressMeter *progress = nullptr;
  TreePostorderArrays arrays;  // the kernels' form of the tree scored last (storage kept)
  StoredTreeLinks links;       // the stored tree read without loading the working tree

  ScoresWork() = default;
  ScoresWork(const ScoresWork &) = delete;
  ScoresWork &operator=(const ScoresWork &) = delete;
  ~ScoresWork();
};

// A character's length as pscores shows it: 0 when excluded; the threshold cap under
// threshold parsimony; times its weight when some included weight is not 1.
double pscoresCharacterLength(const ScoresWork &work, uint32_t c);
// The length of the tree in the working tree (or, with arraysReady, of the tree already in
// work.arrays), with the per-character lengths in work.lengths when perCharacter; 1e37 when
// it cannot be computed (reported).
double scoreWorkingTree(ScoresWork &work, bool perCharacter, bool arraysReady = false);
// Registers the tree list pscores remembers between runs (forgotten when the trees change).
void registerPscoresTreeList();
// Writes the first text, then a tab and the heading of each requested measure.
void writeScoreFileColumnHeads(const char *first);
// The body of pscores: scores the trees, writes the file and prints what was asked.
// 0, 1 after an error, 2 when interrupted.
int computeTreeScores(ScoresWork &work);
