// The per-character tables of tree descriptions under parsimony: the shared column widths
// and the character diagnostics (range, minimum, tree and maximum steps and the fit
// measures of every included character on the tree just described).
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;

struct CharacterTableColumns {
  int taxonLabelWidth = 0;
  int characterLabelWidth = 0;
  int valueWidth = 0;
  bool anyMarked = false;  // some character carries the extra-cost mark
};

// The widths of the tables' columns for the output width: character labels at least 9 wide
// (shrunk when the line is too long, never below the digits of the character count), values
// one wider than the longest maximum length (at least 7), taxon labels at most 32.
CharacterTableColumns measureCharacterTableColumns(const DataSet *dataSet, int extraWidth, int valueColumns);

// Prints the diagnostics table from the characters' lengths on the tree (as
// computeCharacterLengths leaves them) and the current minimum and maximum lengths. 0, or 2
// when interrupted.
int printCharacterDiagnostics(const DataSet *dataSet, const std::vector<float> &lengths);
