// The "Likelihood settings:" report of an analysis: the model in effect, the patterns, the
// starting and optimised branch lengths, the optimiser, the precision, the engine and the
// threads.
#include <cstdint>
#include <string_view>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/processor_info.h"
#include "core/run_state.h"
#include "core/thread_pool.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "distance/distance_types.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"

namespace {

// The low five bits are compared as one number and must equal 1, with bit 0x400 clear: 0x21
// matches, 0x03 and 0x401 do not. No characters at all gives false.
bool hasIncludedOrderedCharacters(const DataSet *dataSet) {
  for (uint32_t status : dataSet->charStatus)
    if ((status & 0x1f) == 1 && !(status & 0x400)) return true;
  return false;
}

// Bit 0x800 must be set with both 0x400 and 0x2000 clear, so 0x800 counts while 0xc00 and 0x2800
// do not.
bool hasIncludedConstants(const DataSet *dataSet) {
  for (uint32_t status : dataSet->charStatus)
    if ((status & 0x800) && !(status & (0x400 | 0x2000))) return true;
  return false;
}

void printModelsInEffect(const LikelihoodSettings &settings, const LikelihoodContext *context, const PatternData *data,
                         bool continuousGamma, PrintFunction print) {
  // The context's first model is preferred; without a context, or before it has one, the default
  // model stands in. If there is neither, the section is left empty.
  Model *first = context != nullptr ? getFirstModelInEffect(*context) : nullptr;
  if (first == nullptr) first = getDefaultModel();
  if (first == nullptr) return;
  if (context != nullptr && getModelsInEffectCount(*context) > 1) {
    print("Partitioned model in effect:\n");
    changeIndent(2);
    for (Model *m = first; m != nullptr; m = getNextModelInEffect(m)) printModel(settings, context, m, data, true, true, continuousGamma, print);
    changeIndent(-2);
  } else if (std::string_view(getModelName(first)) == "default") {
    print("Current model:\n");
    printModel(settings, context, first, data, false, true, continuousGamma, print);
  } else {
    print("Model in effect (%s):\n", getModelName(first));
    printModel(settings, context, first, data, false, true, continuousGamma, print);
  }
}

// The context's flags tell what is in effect and the settings what was asked for. Without a
// context the flags read as zero, so the text follows the settings alone.
void printBranchLengthSettings(const LikelihoodSettings &o, const LikelihoodContext *context, const DataSet *dataSet,
                               PrintFunction print) {
  uint32_t flags = context != nullptr ? context->flags : 0;
  if (flags & kLikeUserBranchLengths) {
    if (o.UCM) {
      print("Using UCM (ultra-common-mechanism) model\n");
    } else {
      print("Branch lengths constrained to user-input values");
      // An estimated scaler takes precedence over a user value, and a user value of exactly 1 is
      // not mentioned because it changes nothing.
      if (o.estRateScaler) print(", scaled by a factor estimated by ML");
      else if (o.userRateScaler != 1.0) print(", scaled by a factor of %g", o.userRateScaler);
      print("\n");
    }
    // Fixed lengths have no starting method or branch optimiser to describe; the multidimensional
    // optimiser lines are skipped as well.
    return;
  }
  print("St\barting branch lengths ");
  if (!o.clock) {
    if (o.initBrLenMethod == 0)
      print("obtained using Rogers-Veskorn approximation method%s", o.useAcctran ? " (with AccTran reconstruction)\n" : "\n");
    else if (o.initBrLenMethod == 1)
      print("obtained using least-squares method with %s distances\n",
            distanceTypeName(likelihoodStartDistanceType(o, dataSet)));
    else
      print("arbitrarily set to %.6g\n", o.initArbBrLen);
  } else {
    // Under a clock the starting method is the same whatever initBrLenMethod says; a request for
    // least squares gets a note instead.
    print("obtained using UPGMA-style averaging");
    if (o.mlDistforLS) print(" (with ML distances)");
    if (o.initBrLenMethod == 1) print(" (option for least-squares branch-length initialized unsupported for clock models)");
    print("\n");
  }
  // The flag is tested before the limit, since the option may be on while the engine cannot honour
  // it. A limit of 0 means approximate scores alone; a limit of 5 is reported as 5%, and then only
  // from stop-confirm level 1 upwards.
  if (o.useApproxLim) {
    if (!(flags & kLikeApproxLimit))
      print("Approximate likelihoods not available with current data and settings\n");
    else if (o.approxLim == 0)
      print("Trees evaluated using approximate likelihoods only\n");
    else if (getStopConfirmLevel() >= 1)
      print("Tr\bees with approximate log likelihoods %g%% or further from the target score are rejected without "
            "additional iteration\n",
            o.approxLim);
  }
  if (!o.clock) {
    print("Branch-length optimization = \b");
    // Tested before maxPass, so a pass limit of 0 is not reported as no optimisation when all
    // branches are optimised together.
    if (flags & kLikeMultiDimBranches) {
      print("multidimensional\n");
    } else if (o.maxPass == 0) {
      print("none (approximate branch lengths only)\n");
    } else {
      print("%s", o.blopt == 1 ? "Brent's one-dimensional method" : "one-dimensional Newton-Raphson");
      // An open context supplies the tolerance it holds; otherwise the tolerance is chosen by the
      // requested precision, spToler for single and dpToler for double.
      print(" with pass limit=%d, tolerance=%g\n", o.maxPass, context != nullptr ? context->branchLengthTolerance
                                                                                 : (o.precision == 1 ? o.spToler : o.dpToler));
    }
  } else {
    static const char *const kClockNames[] = {"Thorne", "RelAge", "Rambaut"};
    // The range check keeps the index inside the three names: 2 gives Rambaut, while -1 or 7 falls
    // back to Thorne.
    print("Parameterization for clock optimization = \"%s\"\n", kClockNames[o.paramClock >= 0 && o.paramClock <= 2 ? o.paramClock : 0]);
  }
  int estimated = context != nullptr ? static_cast<int>(context->primarySet.modelParameterCount) : 0;
  // A single estimated parameter does not bring in the multidimensional optimiser, unless the
  // branch lengths are optimised that way themselves.
  if (estimated > 1 || (flags & kLikeMultiDimBranches)) {
    print("Multidimensional optimizer = \b");
    bool praxis = o.optimizer == 0;
    if (praxis) {
      print("Praxis (tol=%g)\n", o.praxisTol);
    } else {
      print("L-BFGS");
      // A negative value is left out of the list, and the parentheses go too when all three are
      // negative. With m=5, a negative factor and a tolerance of 0.001 the text is (m=5
      // pgtol=0.001); the separator stays empty until something has been printed.
      if (o.bfgsM >= 0 || o.bfgsFactor >= 0 || o.bfgsTol >= 0) {
        const char *separator = "";
        print(" (");
        if (o.bfgsM >= 0) {
          print("%sm=%d", separator, o.bfgsM);
          separator = " ";
        }
        if (o.bfgsFactor >= 0) {
          print("%sfactr=%g", separator, o.bfgsFactor);
          separator = " ";
        }
        if (o.bfgsTol >= 0) print("%spgtol=%g", separator, o.bfgsTol);
        print(")");
      }
      print("\n");
    }
    // Praxis is reported with transformations regardless of the flag; L-BFGS is reported with them
    // only when the flag is set, and otherwise with constrained optimisation.
    if (o.clock)
      print("%s used to enforce bounds on clock-time parameters\n",
            praxis || (flags & kLikeClockTimeTransforms) ? "Transformations" : "Constrained optimization");
  }
}

} // namespace

void printLikelihoodSettings(const LikelihoodSettings &o, const LikelihoodContext *context, bool brief,
                             PrintFunction print, bool continuousGamma) {
  DataSet *dataSet = getActiveDataSet();
  const PatternData *data = context != nullptr ? context->patternData : nullptr;
  if (!brief && dataSet != nullptr) printCharacterStatusSummary(kSummaryLikelihood, dataSet, print);
  print("Likelihood settings:\n");
  changeIndent(2);
  printModelsInEffect(o, context, data, continuousGamma, print);
  // The brief report ends after the models, and must take back the indent first or later output
  // would stay shifted.
  if (brief) {
    changeIndent(-2);
    return;
  }
  // patternCount includes the conditioning patterns, which are not data: 105 patterns with 5 of
  // them conditioning are reported as 100. The subtraction is unsigned, so the conditioning count
  // must not exceed the total.
  uint32_t patterns = data != nullptr ? data->patternCount - data->conditioningCount : 0;
  print("Number of distinct data patterns under this model = %d\n", static_cast<int>(patterns));
  print("Molecular clock %senforced\n", o.clock ? "" : "not ");
  if (dataSet != nullptr && !hasIncludedConstants(dataSet)) {
    print("No constant characters/sites are present");
    print("%s", isConditionedOnVariability(dataSet, o.condVar) ? ": likelihoods" : ", but likelihoods NOT");
    print(" conditioned on character variability\n");
  }
  uint32_t flags = context != nullptr ? context->flags : 0;
  if (!(flags & kLikePuzzling)) printBranchLengthSettings(o, context, dataSet, print);
  if (isAncestralReconstructionRequested())
    print("Ancestral states estimated using %s method\n", o.recon == 1 ? "joint" : "marginal");
  // With a context the flag gives the precision in effect, which can differ from the one
  // requested; the option is used when there is no context.
  bool single = context != nullptr ? (flags & kLikeSinglePrecision) != 0 : o.precision == 1;
  print("Likelihood calculations performed in %s precision\n", single ? "single" : "double");
  bool vector = (flags & kLikeVectorProcessing) != 0;
  print("Vector processing %s", vector ? "enabled" : "disabled");
  if (!vector && o.vectorize) print(" (number of states does not map appropriately to vector architecture)");
  print("\n");
  if (o.useDecomp) {
    print("Using segment-decomposition method for computing likelihoods\n");
    print("    Threshold for within-segment multithreading = %d subpatterns\n", o.minPatPerThd);
  } else {
    print("Using standard Felsenstein pruning for computing likelihoods\n");
  }
  if (flags & kLikeBranchTransforms) print("Transformations used to enforce branch-length nonnegativity\n");
  // The flag also guards the dereference: flags is zero without a context, so the else branch is
  // reached only with a valid one.
  if (!(flags & kLikeRescaling)) print("Rescaling of conditional likelihoods not performed\n");
  else print("Conditional-likelihood rescaling threshold = %g\n", getRescalingThreshold(*context));
  Model *first = context != nullptr ? getFirstModelInEffect(*context) : nullptr;
  // Judged by the first model in effect alone; without a context the Mkv notes below do not
  // appear.
  bool mkv = first != nullptr && first->params.dataKind == kModelMk;
  // Mkv data run on one thread: a request for more gets the note instead of the thread line.
  if (mkv && o.nthreads > 1) print("Note: multithreading is not used for Mkv model\n");
  else printThreadUsage(data != nullptr && context != nullptr ? static_cast<uint32_t>(context->threadCount) : 1);
  print("\n");
  if (mkv && dataSet != nullptr && hasIncludedOrderedCharacters(dataSet))
    print("Note: \bcharacter-state ordering is ignored for Mkv model (which assumes unordered states)\n");
  changeIndent(-2);
}
