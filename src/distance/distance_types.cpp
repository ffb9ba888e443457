// Names and families of the distance measures.
#include "distance/distance_types.h"

#include "distance/distance_options.h"
#include "distance/services.h"

namespace {
// Turns distance codes into report names and tells which family a code belongs to. The table is
// indexed directly by code, so its order must match the enum values 0 to 20: code 5 gives
// Jukes-Cantor.
const char *const kDistanceTypeNames[] = {
    "user-input", "total character difference", "mean character difference", "absolute", "uncorrected (\"p\")",
    "Jukes-Cantor", "F81", "Tajima-Nei", "Kimura 2-parameter", "F84", "HKY85", "Kimura 3-parameter",
    "Tamura-Nei", "general time-reversible", "custom EIr", "maximum-likelihood", "LogDet/paralinear",
    "Nei-Gojobori (codons)", "Upholt", "Nei-Li (sites)", "Nei-Li (fragments)"};
} // namespace

const char *distanceTypeName(int32_t type) {
  // Resolved first, since kDistanceCurrent is 999 and would otherwise fall outside the table and
  // print as unknown.
  type = resolveDistanceType(type);
  return type >= 0 && type <= kDistanceNeiLiFrag ? kDistanceTypeNames[type] : "unknown";
}

int32_t resolveDistanceType(int32_t type) { return type == kDistanceCurrent ? distanceOptions.distance : type; }

bool isSequenceDistanceType(int32_t type) {
  type = resolveDistanceType(type);
  return type >= kDistanceAbs && type <= kDistanceNG86;
}

// Takes the code as it stands: unlike the sequence test, it gives false for kDistanceCurrent even
// when the setting names such a measure.
bool isRestrictionSiteDistance(int32_t type) { return type >= kDistanceUpholt && type <= kDistanceNeiLiFrag; }

// Total and mean character difference (not abs or P, which count differences of sequences).
bool isCharacterDifferenceDistance(int code) { return code == kDistanceTotal || code == kDistanceMean; }
