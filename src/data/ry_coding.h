// Nucleotide data written as purines against pyrimidines only: the test that the distance,
// likelihood and pattern code consult before they choose a two-state model.
#pragma once

#include <cstdint>

struct DataSet;

// The two-state mask of R/Y-coded data for a nucleotide state mask (A 1, C 2, G 4, T 8):
// state 0 (1) when it holds a purine, state 1 (2) when it holds a pyrimidine.
inline uint64_t purinePyrimidineMask(uint64_t nucleotides) {
  constexpr uint64_t purines = 0x5, pyrimidines = 0xA;  // A, G and C, T
  return (nucleotides & purines ? 1u : 0u) | (nucleotides & pyrimidines ? 2u : 0u);
}

// True when the included nucleotide characters of the active taxa never tell A from G nor C
// from T (no cell holds A without G where another holds G without A, nor C without T where
// another holds T without C) and some cell holds only purines and some only pyrimidines:
// data written with R and Y, or with one symbol of each kind (A and C, say). Kept in the data
// set until its data, taxa or character status change.
bool isRYCoded(DataSet *dataSet);
