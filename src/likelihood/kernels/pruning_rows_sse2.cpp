// The vector pruning row functions on SSE2: two doubles or four floats per register.
#include "likelihood/kernels/pruning_rows_simd.h"
#include "likelihood/kernels/pruning_rows_simd_impl.h"
#include "likelihood/kernels/pruning_rows_sse_traits.h"

using pruning_simd::Sse2Double;
using pruning_simd::Sse2Float;

const PruningRowKernels<double> kVectorRowsDoubleSse2 = pruning_simd::AnyRows<Sse2Double>::table();
const PruningRowKernels<float> kVectorRowsFloatSse2 = pruning_simd::AnyRows<Sse2Float>::table();
const PruningRowKernels<double> kNucleotideRowsDoubleSse2 = pruning_simd::Rows<Sse2Double, 4>::table();
const PruningRowKernels<float> kNucleotideRowsFloatSse2 = pruning_simd::Rows<Sse2Float, 4>::table();
