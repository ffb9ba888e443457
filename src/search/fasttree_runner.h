// The runFastTree command: an approximately maximum-likelihood tree by FastTree on the
// current nucleotide data; its model flags are exposed for the tests.
#pragma once

#include <string>

struct Model;

// FastTree's model flags for the model (" -gtr", " -gamma" or " -nocat"), with the note on
// submodels FastTree does not have. 0, or 1 after a reported refusal (a non-DNA model).
int appendFastTreeModelFlags(const Model *model, std::string &line);
