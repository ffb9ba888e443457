// The export command: the active matrix written in PHYLIP, relaxed PHYLIP, FASTA, Hennig86,
// tab-delimited or simple text, NEXUS or MEGA form, optionally translated from codons to
// amino acids or back from amino acids to degenerate codons; and the taxon-name formatters
// that the tree-file writers share.
#pragma once

#include <cstddef>

struct DataSet;

// (exportCommand is declared with the other data-set handlers in data/data_commands.h, the
// value handler of its `file` option, exportFileOptionCallback, in data/data_options.h.)

// Registers the `file` option's name with the names forgotten when other data are read.
void registerExportFileName();

// The name without ',', ';', '(' and ')', cut to 10 characters when cutTo10; blanks and
// underscores become '_' when blanksAsUnderscores, else blanks. At most size - 1 characters.
char *formatExportName(const char *name, bool blanksAsUnderscores, bool cutTo10, char *out, size_t size);
char *formatPhylipTreeName(const char *name, char *out, size_t size);
char *formatRelaxedPhylipTreeName(const char *name, char *out, size_t size);
// A name Hennig86 accepts: a letter first ('T' is put in front otherwise), then only letters,
// digits and '_'.
char *formatHennigName(const char *name, char *out, size_t size);
// The text written for each single-cell code: state symbols, the missing symbol, the EQUATE
// symbol of a state combination (0 when there is none); out holds 256 entries.
void fillExportSymbolTable(const DataSet *dataSet, char *out, int missingSymbol);
