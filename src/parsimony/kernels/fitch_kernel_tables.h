// The kernel tables of the instruction-set files, one per file, read by the dispatch.
#pragma once

#include "parsimony/kernels/fitch_kernels.h"

extern const FitchKernels fitchKernelsScalar;
extern const FitchKernels fitchKernelsSse2;
extern const FitchKernels fitchKernelsSsse3;
extern const FitchKernels fitchKernelsAvx2;
