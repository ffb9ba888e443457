// The runBpp command: bpp's Bayesian estimate of node ages and population sizes on a fixed
// species tree, or of the species tree itself, under the multispecies coalescent, each taxon
// its own species and the subsets of a character partition the loci. The pieces that write
// and read bpp's files are exposed for the tests.
#pragma once

#include <string>

struct DataSet;
struct NamedSet;

// The directory of the run: the dir option's (made when missing; the result files of an
// earlier run there removed, so that only this run's can be read back), else a new temporary
// one. 0, or 1 after a reported error.
class OutsideWorkingDirectory;
int prepareBppDirectory(const char *dirOption, OutsideWorkingDirectory &directory);
// The control file (the tree written from tree number treeNumber). 0, or 1 after a reported
// error.
int writeBppControlFile(DataSet *dataSet, const NamedSet *loci, int treeNumber, const std::string &path);
// The map of each taxon to itself as species.
std::string bppImapText(const DataSet *dataSet);
// The sequences, locus by locus.
std::string bppSequenceText(const DataSet *dataSet, const NamedSet *loci);
// The species tree bpp reports on the last line of its output file, as a tree description
// with its '#' values (thetas) turned into branch lengths; empty when there is none.
std::string bppBestTreeDescription(const std::string &outputText);
