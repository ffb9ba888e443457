// QFM quartet assembly: divide and conquer over bipartitions of the taxa that satisfy as much
// quartet weight as possible, improved by Fiduccia-Mattheyses passes of single-taxon moves,
// each side solved recursively with an artificial taxon standing for the other side.
#pragma once

#include <cstdint>
#include <vector>

#include "species/quartet_trees.h"

struct QuartetStore;
struct RandomGenerator;


enum class QfmPartition { Reaz = 0, A = 1, B = 2, C = 3 };
enum class QfmIteration { New = 0, Old = 1, Reaz = 2 };

struct QfmSettings {
  QfmPartition partition = QfmPartition::A;
  QfmIteration iteration = QfmIteration::New;
  int32_t maxSplitsB = -1;  // -1: unlimited
  bool weighted = false;    // support means outweighing both other topologies
  uint32_t threads = 1;     // members of the thread group that computes the gains
  uint64_t hashThresholdBytes = 1024ull << 20;  // the sub-stores' memory budget for dense storage
};

// Assembles the tree of the store's n taxa into out (leaves 0..n-1). 0, 1 memory, 2 interrupted,
// -1 when its threads could not be started (reported).
int runQFM(const QuartetStore *store, const QfmSettings &settings, AssemblyTree *out);

// One bipartition step, exposed for the tests: sides[i] = 0 (A) or 1 (B) of the store's
// taxa after the initial bipartition and the improvement passes. 0, 1 or 2.
int qfmBipartition(const QuartetStore *store, const QfmSettings &settings, RandomGenerator *generator,
                   std::vector<uint8_t> *sides);
// The store of the quartets of members (ascending taxa of parent) and one artificial taxon,
// numbered last, standing for the other taxa: each four-taxon set with at most one taxon outside
// the members adds its weights, that taxon replaced by the artificial one. Sized from the
// parent's capacity, as newQuartetStore sizes a store. Null when memory fails.
QuartetStore *qfmSideStore(const QuartetStore *parent, const std::vector<uint32_t> &members,
                           uint64_t hashThresholdBytes);
// The score of a bipartition: satisfied minus violated quartet weight.
double bipartitionScore(const QuartetStore *store, const std::vector<uint8_t> &sides);
