// Nucleotide data written as purines against pyrimidines only: the test that the distance,
// likelihood and pattern code consult before they choose a two-state model.
#pragma once

struct DataSet;

// True when the included nucleotide characters of the active taxa never tell A from G nor C
// from T (no cell holds A without G where another holds G without A, nor C without T where
// another holds T without C) and some cell holds only purines and some only pyrimidines:
// data written with R and Y, or with one symbol of each kind (A and C, say). Kept in the data
// set until its data, taxa or character status change.
bool isRYCoded(DataSet *dataSet);
