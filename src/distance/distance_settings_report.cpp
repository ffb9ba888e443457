// The distance settings report. Only the corrections that the measure takes on the data at
// hand are listed, so the report says what the distances were computed with.
#include "distance/distance_settings_report.h"

#include <cstdio>

#include "data/analysis_services.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/ry_coding.h"
#include "distance/distance_calculation.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "distance/distance_types.h"

char *describeDistanceObjectiveSetting(char *buffer, int size) {
  const DistanceOptions &d = distanceOptions;
  if (d.objective == kObjectiveBalancedME)
    std::snprintf(buffer, size, "balanced minimum evolution");
  else if (d.objective == kObjectiveME)
    std::snprintf(buffer, size, "minimum evolution");
  else if (d.lsWts == kWeightsUser)
    std::snprintf(buffer, size, "weighted least squares with user-supplied weights");
  else if (d.lsWts == kWeightsStandard && d.power != 0)
    std::snprintf(buffer, size, "weighted least squares with power=%.10g", d.power);
  else if (d.lsWts == kWeightsExponential)
    std::snprintf(buffer, size, "weighted least squares using exponential weights with P'=%.10g", d.pexp);
  else
    std::snprintf(buffer, size, "unweighted least squares (power=0)");
  return buffer;
}

namespace {

// The class of each substitution type of the custom distance as a table over the bases, the
// letter a standing for class 0, 0 for class -1 ('-' on the diagonal).
void printSubstitutionClasses(const DistanceOptions &o, PrintFunction print) {
  const int32_t classOfPair[6] = {o.cAC, o.cAG, o.cAT, o.cCG, o.cCT, o.cGT};  // AC AG AT CG CT GT
  const char bases[] = "ACGT";
  auto letter = [&](int x, int y) {
    if (x == y) return '-';
    const int a = x < y ? x : y, b = x < y ? y : x;
    const int pair = a == 0 ? b - 1 : a == 1 ? b + 1 : 5;
    return substitutionClassLetter(classOfPair[pair]);
  };
  print("Substitution classification:   A C G T\n");
  for (int x = 0; x < 4; x++)
    print("%*c%c %c %c %c %c\n", 29, ' ', bases[x], letter(x, 0), letter(x, 1), letter(x, 2), letter(x, 3));
}

} // namespace

void printDistanceSettings(bool withObjective, bool withNegativeBranchLengths, bool withMeasure, DataSet *ds,
                           PrintFunction print) {
  if (!print) print = printHooks.print;
  const DistanceOptions &o = distanceOptions;
  if (withObjective) {
    char objective[160];
    print("Objective function = %s\n", describeDistanceObjectiveSetting(objective, sizeof objective));
    if (o.lsWts == kWeightsExponential && o.pexp == 0)
      print("\n**** Note: Exponential weights with P'=0 is equivalent to unweighted least squares ****\n\n");
  }
  if (withNegativeBranchLengths) {
    if (o.negBrLen == kNegativeProhibit) {
      print("Branch lengths constrained to nonnegative values\n");
    } else {
      print("Neg\bative branch lengths allowed");
      if (o.negBrLen == kNegativeSetZero || o.negBrLen == kNegativeAbsolute)
        print(", but set to %s for tree-score calculation", o.negBrLen == kNegativeSetZero ? "zero" : "absolute value");
      print("\n");
    }
  }
  // Without characters the only distances are the user's.
  const bool characters = ds && (ds->dataFlags & kDataCharacters);
  const int32_t type = characters ? resolveDistanceType(kDistanceCurrent) : kDistanceUser;
  if (withMeasure) print("Distance measure = %s\n", distanceTypeName(type));
  const bool gamma = o.rates == 1;
  if (characters && (ds->dataFlags & kDataNucleotide) && type == kDistanceML) {
    // The distances are fitted under the likelihood model: its settings stand for the corrections.
    analysisServices().printPairLengthSettings(print);
  } else if (characters && (ds->dataFlags & kDataNucleotide) && isSequenceDistanceType(type)) {
    if (type == kDistanceCustom) {
      printSubstitutionClasses(o, print);
      print("           Base frequencies: %s\n", o.baseFreq == 0 ? "equal" : "empirical");
    }
    if ((o.subst == 1 || o.subst == 2)) {
      const char *what = o.subst == 1 ? "transversions" : "transitions";
      // Purines against pyrimidines hold no transition: the setting is ignored there.
      if (separateClassesApply(type) && !isRYCoded(ds)) print("Estimating/counting %s only\n", what);
      else print("Option for %s only ignored\n", what);
    }
    const bool invariant = o.pInvar > 0 && invariantSitesApply(type);
    if (invariant) {
      print("Pr\boportion of sites assumed to be invariable = %g; identical sites removed ", o.pInvar);
      if (o.removeFreq == 1) print("in equal proportions for each base");
      else print("proportionally to base frequencies estimated from %s", o.estFreq == 1 ? "constant sites only" : "all sites");
      print(" (distances represent mean number of substitutions over %s)\n",
            o.allSitesMean ? "all sites" : "variable sites only");
    }
    if (gamma && gammaRatesApply(type))
      print("Ra\btes %sassumed to follow gamma distribution with shape parameter = %g\n",
            invariant ? "(for variable sites) " : "", o.shape);
    // Characters with states other than nucleotides take no part in the distances.
    if (const uint32_t ignored = countInapplicableCharacters(ds))
      print("NOTE: %d inapplicable %s %s ignored\n", static_cast<int>(ignored), ignored == 1 ? "character" : "characters",
            ignored == 1 ? "is" : "are");
  } else if (characters && isRestrictionSiteDistance(type)) {
    print("Length of recognition sequence = %d\n", o.recSeqLen);
    if (gamma) print("Ra\btes assumed to follow gamma distribution with shape parameter = %g\n", o.shape);
  }
  if (characters && type != kDistanceUser) printCharacterStatusSummary(kSummaryDistance, ds, print);
}
