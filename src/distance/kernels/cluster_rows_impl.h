// The row minimum written for each instruction set; the including translation unit is
// compiled for its target.
#pragma once

#include <cstdint>

// The AVX2 kernel of its own translation unit.
double clusterRowMinAvx2(const double *row, const double *offsets, double coefficient, uint32_t count);
