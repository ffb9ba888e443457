// Small matrices whose reference values come from PHYLIP and R phangorn runs, shared by the
// tests of lengths and searches that use them.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace testing_support {

// Eight taxa x ten binary characters: the PHYLIP infile of the mix, dollop, penny and
// dolpenny reference runs.
inline const char *kEightTaxaBinary = R"(#nexus
begin data; dimensions ntax=8 nchar=10; format symbols="01" missing=?;
matrix
t0 0000000000
t1 1100000100
t2 1110011001
t3 0111010001
t4 0011101011
t5 0001100110
t6 1010110100
t7 0101001111
;
end;
)";

// Eight taxa x eight four-state characters: the R phangorn sankoff() reference runs.
inline const char *kEightTaxaFourStates = R"(#nexus
begin data; dimensions ntax=8 nchar=8; format symbols="0123" missing=?;
matrix
t0 01230123
t1 11021302
t2 22310021
t3 30123310
t4 02132201
t5 13200132
t6 21033120
t7 32101203
;
end;
)";

// Six taxa x six four-state characters and an ancestor (the pset includeAnc command that
// joins it to the root) holding the state 3 of character 1 that no taxon has: the R phangorn
// parsimony() runs with the ancestor as a taxon at the root (the ancestor-length tests hold
// the same matrix).
inline const char *kSixTaxaFourStates = R"(#nexus
begin data; dimensions ntax=6 nchar=6; format symbols="0123" missing=?;
matrix
t0 012013
t1 110023
t2 201120
t3 201101
t4 022132
t5 120030
;
end;
)";
inline const char *kSixTaxaAncestor = "pset includeAnc=yes; ancstates *anc (vector) = 3 0 1 0 2 1;";

// Eight taxa x sixteen four-state characters whose shortest trees and trees of best
// implied-weights fit or threshold score differ: the searches under those criteria, checked
// against every tree scored by pscores (bench/weighted_fit_all_trees.py).
inline const char *kEightTaxaConflicting = R"(#nexus
begin data; dimensions ntax=8 nchar=16; format symbols="0123";
matrix
A 0000000000000000
B 1100100110100001
C 1110110101010010
D 1111011011001100
E 0111101110011110
F 0011111001110101
G 1001012100111011
H 0101113011101111
;
end;
)";

// A random NEXUS matrix of ntax taxa (t0, t1, ...) x nchar characters of states 0-3 from a
// seeded generator: the first binaryChars columns two-state, about one cell in missingEvery
// missing.
inline std::string randomFourStateMatrix(uint32_t seed, uint32_t ntax, uint32_t nchar, uint32_t missingEvery,
                                         uint32_t binaryChars) {
  std::mt19937 rng(seed);
  std::string text = "#nexus\nbegin data; dimensions ntax=" + std::to_string(ntax) + " nchar=" + std::to_string(nchar) +
                     "; format symbols=\"0123\" missing=?;\nmatrix\n";
  for (uint32_t t = 0; t < ntax; t++) {
    text += "t" + std::to_string(t) + " ";
    for (uint32_t c = 0; c < nchar; c++) text += rng() % missingEvery == 0 ? '?' : "0123"[rng() % (c < binaryChars ? 2 : 4)];
    text += "\n";
  }
  return text + ";\nend;\n";
}

} // namespace testing_support
