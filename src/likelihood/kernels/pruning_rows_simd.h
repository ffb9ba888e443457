// The vector row-function tables of each instruction-set file, for the dispatch.
#pragma once

#include "likelihood/kernels/pruning_rows.h"

extern const PruningRowKernels<double> kVectorRowsDoubleSse2;
extern const PruningRowKernels<float> kVectorRowsFloatSse2;
extern const PruningRowKernels<double> kNucleotideRowsDoubleSse2;
extern const PruningRowKernels<float> kNucleotideRowsFloatSse2;
extern const PruningRowKernels<double> kVectorRowsDoubleAvx2;
extern const PruningRowKernels<float> kVectorRowsFloatAvx2;
extern const PruningRowKernels<double> kNucleotideRowsDoubleAvx2;
extern const PruningRowKernels<float> kNucleotideRowsFloatAvx2;
// Four states on AVX-512, four rows (single precision) or two (double) a 512-bit register: the
// AVX2 records' numbers.
extern const PruningRowKernels<float> kNucleotideRowsFloatAvx512;
extern const PruningRowKernels<double> kNucleotideRowsDoubleAvx512;
