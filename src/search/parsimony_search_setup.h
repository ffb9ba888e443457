// The checks every parsimony search makes before it starts (heuristic, branch-and-bound,
// resampling): character data, the criterion, enough taxa, prepared data of classes the
// search engine scores.
#pragma once

struct DataSet;

// 0 with the active data set in *dsOut, or 1 after a reported error. what names the
// analysis in the message for another criterion ("Heuristic searches", "Bootstrap").
int prepareParsimonySearch(const char *what, DataSet **dsOut);
