// Whether nucleotide data distinguish only purines from pyrimidines, read from the state masks
// of the included cells and kept in the data set.
#include "data/ry_coding.h"

#include <cctype>

#include "data/character_status.h"
#include "data/data_set.h"

namespace {

// The bit of a base among the data set's state symbols (case ignored), 0 when absent.
uint64_t baseBit(const DataSet *ds, char base) {
  for (uint32_t s = 0; s < ds->symbolCount && s < 64; s++)
    if (std::toupper(static_cast<unsigned char>(ds->symbols[s])) == base) return 1ull << s;
  return 0;
}

} // namespace

bool isRYCoded(DataSet *ds) {
  if (!ds || ds->charCount == 0 || ds->activeTaxonCount == 0 || !(ds->dataFlags & kDataNucleotide)) return false;
  if (ds->ryCodedCache >= 0) return ds->ryCodedCache == 1;
  // The summary marks the characters whose states are all nucleotide symbols.
  const bool marked = ensureCharTypeSummary(ds) == 0;
  const uint64_t a = baseBit(ds, 'A'), c = baseBit(ds, 'C'), g = baseBit(ds, 'G');
  uint64_t t = baseBit(ds, 'T');
  if (!t) t = baseBit(ds, 'U');
  const uint64_t all = ds->symbolCount >= 64 ? ~0ull : (1ull << ds->symbolCount) - 1;
  bool aWithoutG = false, gWithoutA = false, cWithoutT = false, tWithoutC = false;
  bool purinesOnly = false, pyrimidinesOnly = false, mixed = false;
  for (uint32_t ch = 0; ch < ds->charCount && !mixed; ch++) {
    const uint32_t status = ch < ds->charStatus.size() ? ds->charStatus[ch] : 0;
    if ((status & (kCharExcluded | kCharEliminated)) || (marked && !(status & kCharNucleotide))) continue;
    for (uint32_t taxon = 0; taxon < ds->activeTaxonCount; taxon++) {
      const CellCode code = getCellCode(ds, taxon, ch);
      if (code == kGapCode) continue;
      const uint64_t m = getCodeStateMask(ds, code) & all;
      if (m == 0 || m == all) continue;
      aWithoutG |= (m & a) && !(m & g);
      gWithoutA |= (m & g) && !(m & a);
      cWithoutT |= (m & c) && !(m & t);
      tWithoutC |= (m & t) && !(m & c);
      purinesOnly |= (m & (a | g)) && !(m & (c | t));
      pyrimidinesOnly |= (m & (c | t)) && !(m & (a | g));
      if ((aWithoutG && gWithoutA) || (cWithoutT && tWithoutC)) {
        mixed = true;
        break;
      }
    }
  }
  const bool ry = !mixed && purinesOnly && pyrimidinesOnly;
  ds->ryCodedCache = ry ? 1 : 0;
  return ry;
}
