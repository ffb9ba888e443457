// The kernel tables (Fitch, directed and Sankoff) of the instruction-set files, one per file, read by the dispatch.
#pragma once

#include "parsimony/kernels/directed_kernels.h"
#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/kernels/sankoff_kernels.h"

extern const FitchKernels fitchKernelsScalar;
extern const FitchKernels fitchKernelsSse2;
extern const FitchKernels fitchKernelsSsse3;
extern const FitchKernels fitchKernelsAvx2;
extern const DirectedKernels directedKernelsScalar;
extern const DirectedKernels directedKernelsSse2;
extern const DirectedKernels directedKernelsSsse3;
extern const DirectedKernels directedKernelsAvx2;
extern const SankoffKernels sankoffKernelsScalar;
extern const SankoffKernels sankoffKernelsSse2;
extern const SankoffKernels sankoffKernelsSsse3;
extern const SankoffKernels sankoffKernelsAvx2;
