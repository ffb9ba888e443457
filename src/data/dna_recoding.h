// DNA recoding: the tables that map nucleotides to purine/pyrimidine classes (RY) or codons to
// degenerate codons (deg13, degFull, degRY, regier), and the dnaRecode command that replaces
// the nucleotide matrix by its recoded form.
#pragma once

#include <cstdint>
#include <vector>

enum class RecodeScheme : int32_t { RY = 0, Deg13 = 1, DegFull = 2, DegRY = 3, Regier = 4 };

// The image of a nucleotide mask 1..15 under RY coding.
uint8_t recodeNucleotideRY(uint8_t mask);

// A codon-scheme table: 4096 entries indexed by m1*256 + m2*16 + m3, each the recoded triplet
// packed the same way; entry 0 (three gaps) stays 0.
using TripletTable = std::vector<uint16_t>;
inline uint16_t packTriplet(uint8_t m1, uint8_t m2, uint8_t m3) {
  return static_cast<uint16_t>(m1 << 8 | m2 << 4 | m3);
}
// The table of a codon scheme (Deg13 to Regier) under the code letters (codon order); Regier
// does not depend on the letters.
TripletTable makeTripletTable(RecodeScheme scheme, const char *letters);
