// The distance measures the dset setting names, by code, with the names reports print and
// the tests of which family a measure belongs to.
#pragma once

#include <cstdint>

enum DistanceType : int32_t {
  kDistanceUser = 0,
  kDistanceTotal = 1,
  kDistanceMean = 2,
  kDistanceAbs = 3,
  kDistanceP = 4,
  kDistanceJC = 5,
  kDistanceF81 = 6,
  kDistanceTajNei = 7,
  kDistanceK2P = 8,
  kDistanceF84 = 9,
  kDistanceHKY85 = 10,
  kDistanceK3P = 11,
  kDistanceTamNei = 12,
  kDistanceGTR = 13,
  kDistanceCustom = 14,
  kDistanceML = 15,
  kDistanceLogDet = 16,
  kDistanceNG86 = 17,
  kDistanceUpholt = 18,
  kDistanceNeiLiSite = 19,
  kDistanceNeiLiFrag = 20,
  kDistanceCurrent = 999,  // the measure the distance setting names
};

// The name a report prints for a measure ("Jukes-Cantor", ...).
const char *distanceTypeName(int32_t type);
// The measure itself for kDistanceCurrent, else the type unchanged.
int32_t resolveDistanceType(int32_t type);
// Measures computed from site patterns of sequences: abs to NG86.
bool isSequenceDistanceType(int32_t type);
bool isRestrictionSiteDistance(int32_t type);
