// The branch table of a true, species or gene tree report: lengths, node ages, and the local
// rates, models and population values of the block's local settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimTree;
struct SimulationState;
enum class TrueTreeKind;

// Prints the table of tree (the state's true tree or a gene tree) whose nodes are numbered by
// number; tip labels come from the active data set.
void printTrueTreeBranchTable(const SimulationState &state, const SimTree &tree, TrueTreeKind kind,
                              const std::vector<uint32_t> &number);

// A column's values at the fewest decimals (up to maxDecimals) that show each with six
// significant digits.
std::vector<std::string> formatColumnValues(const std::vector<double> &values, int maxDecimals);
