// Trees written by outside programs name the taxa as the files handed to them did: names made
// safe for the programs (blanks as '_', no punctuation that ends a Newick label). Before the
// tree reader sees such a tree, each of these labels is given back the taxon's name in the
// form a NEXUS file writes it, so that names with blanks, hyphens or dots come back whole.
#pragma once

#include <string>

struct DataSet;

// Rewrites the tip labels inside the parenthesised descriptions of text into out. A label
// that is the safe name of an active taxon becomes its NEXUS-quoted name; quoted labels,
// comments, branch lengths and inner-node labels stay as they are. With strict (raw tree
// files) a tip label that names no taxon is an error naming it; without (NEXUS files, whose
// descriptions may use Translate numbers) it is left for the tree reader. 0, or 1 after a
// reported error.
int restoreProgramTaxonLabels(const DataSet *dataSet, const std::string &text, bool strict,
                              const char *programName, std::string *out);
