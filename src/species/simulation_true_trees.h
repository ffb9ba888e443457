// True (model) trees of a simulation block: the trueTree command and its tree list, loading
// and scaling a true tree with its local settings, the ultrametric check, the true-tree
// report, generated Yule and birth-death trees, and storing trees into the trees in memory.
#pragma once

#include <cstdint>

#include "species/simulation_state.h"

struct Tree;

// Loads true tree i (0-based entry of the list) into state.trueTree, scaled, with the local
// settings applied. 0, or 1 after an error.
int loadTrueTree(SimulationState &state, uint32_t i);
// Generates the replicate's Yule or birth-death tree into the model-tree buffer. 0 or 1.
int generateTrueTree(SimulationState &state);
// False when two children of a node imply ages differing by more than 1e-6; with a label,
// the warning names the node.
bool checkUltrametric(const SimTree &tree, const char *label);
// The report of a true, species or gene tree (console echo forced on while it prints).
enum class TrueTreeKind { Generated, Species, Gene, Memory };
void printTrueTree(SimulationState &state, const SimTree &tree, TrueTreeKind kind, uint32_t index, uint32_t firstSite,
                   uint32_t lastSite);
// Appends the tree with its lengths to the trees in memory (a species tree: its tips are the
// species of the species map in force, ntax the data set's taxa); -1 when the buffer refuses.
int storeTrueTree(const SimTree &tree, uint32_t ntax, bool speciesTree = false);
