// The Fitch kernels on SSE2, which every x86-64 processor has: two 128-bit units per
// stride, bits counted by the lane-wise shift-and-mask sum.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "parsimony/kernels/fitch_kernel_tables.h"

#define FITCH_SSE_OPS

namespace {

#include "parsimony/kernels/fitch_sse_traits.h"
#include "parsimony/kernels/fitch_kernels_impl.h"
#include "parsimony/kernels/directed_kernels_impl.h"
#include "parsimony/kernels/sankoff_kernels_impl.h"

} // namespace

const FitchKernels fitchKernelsSse2 = FitchImpl<Sse2Ops>::table("sse2");
const DirectedKernels directedKernelsSse2 = DirectedImpl<Sse2Ops, SseSankoffLanes>::table("sse2");
const SankoffKernels sankoffKernelsSse2 = SankoffImpl<SseSankoffLanes>::table("sse2");
