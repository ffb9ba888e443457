// The row scan of neighbour joining and UPGMA: the least value of c * d[j] + p[j] over a row of
// the distance triangle, where p holds each column's offset (minus its row sum for neighbour
// joining, 0 for UPGMA, +infinity for a column no longer in use).
#pragma once

#include <cstdint>

using ClusterRowMinKernel = double (*)(const double *row, const double *offsets, double coefficient, uint32_t count);

// The kernel for the processor (AVX2 when it has it), and the portable one.
ClusterRowMinKernel bestClusterRowMinKernel();
ClusterRowMinKernel scalarClusterRowMinKernel();
