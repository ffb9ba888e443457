// The optimality criterion: change actions, the score comparator of the current criterion,
// the precision of scores and their printed form.
#include "search/criterion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console_writer.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "distance/distance_tree_score.h"
#include "distance/dscores_statistics.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/services.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/stepmatrix_data.h"
#include "search/search_options.h"
#include "search/services.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"

namespace {
// Indexed by criterion code, so the order here must follow the numeric codes; getCriterionName
// uses entry 0 for a code outside 0 to 2.
const char *const kCriterionNames[] = {"parsimony", "likelihood", "distance"};
constexpr double kDefaultZeroThreshold = 1e-8, kDefaultExponentThreshold = 1e10;

// The formatting state shared by the functions below. updateScorePrecision writes realValued for
// the code it was last given, so it can differ from a fresh isRealValuedCriterion call; the two
// thresholds change only through their setters and are handed to formatRealForColumn.
struct ScoreState {
  bool realValued = false;
  double zeroThreshold = kDefaultZeroThreshold;
  double exponentThreshold = kDefaultExponentThreshold;
} scores;

// The data set whose weights' wholeness a WeightsWholenessHold took, and what it found.
const DataSet *heldDataSet = nullptr;
// Has a meaning only for the data set heldDataSet points to; with heldDataSet null no hold is in
// force.
bool heldNonIntegral = false;

// True when some character still in use has a fractional weight. Excluded and eliminated
// characters do not count: weights 1, 2 and 0.5 with the third excluded are whole.
bool weightsNonIntegral(const DataSet *ds) {
  if (!ds) return false;
  // Matched by pointer alone, so a weight changed while a hold lives is not noticed until the hold
  // ends.
  if (ds == heldDataSet) return heldNonIntegral;
  for (uint32_t c = 0; c < ds->charCount && c < ds->weights.size(); c++)
    if (!(ds->charStatus[c] & (kCharExcluded | kCharEliminated)) && ds->weights[c].weight != std::floor(ds->weights[c].weight))
      return true;
  return false;
}
} // namespace

int resolveCriterion(int code) { return code == kCurrentCriterionCode ? getCriterion() : code; }

const char *getCriterionName() {
  int c = getCriterion();
  return kCriterionNames[c >= 0 && c <= 2 ? c : 0];
}

// Without applyChanges only the code is stored: the comparator, the precision and the cached score
// stay as they were until applyCriterionChange runs. The previous code is returned so that the
// caller can put it back.
int setCriterion(int code, bool applyChanges) {
  int previous = searchOptions.criterion;
  searchOptions.criterion = code;
  if (applyChanges) applyCriterionChange(false);
  return previous;
}

// Works on the code already stored, which is why setCriterion stores it first. It leaves the
// score-valued options alone; clearScoreValuedOptions is a separate call.
int applyCriterionChange(bool announce) {
  if (announce) printHooks.print("\nOptimality criterion set to %s.\n", getCriterionName());
  invalidateCachedTreeScore();
  clearLikelihoodEstimatesValid();
  raiseDataChangedLevel(1);
  updateScorePrecision(kCurrentCriterionCode);
  selectScoreComparator(getCriterion());
  return 0;
}

// A bound given as a score of one criterion has no meaning on another's scale, such as a parsimony
// length against a likelihood score.
void clearScoreValuedOptions() {
  searchOptions.chuckScore = 0;
  searchOptions.keep = 0;
  searchOptions.upBound = 0;
  treeOptions.filterMinScore = 0;
  treeOptions.filterMaxScore = 0;
}

// Changes the code and the precision but not the comparator or the cached tree score, so
// compareScores goes on with the earlier comparator until selectScoreComparator is called.
int switchCriterionTemporarily(int code) {
  // Has to be read before updateScorePrecision overwrites it.
  bool wasReal = scores.realValued;
  int previous = searchOptions.criterion;
  searchOptions.criterion = code;
  updateScorePrecision(code);
  // Going to parsimony marks the data changed only if scores turned from real to whole or back.
  // From likelihood to parsimony with whole weights realValued goes from true to false and the
  // level is raised; with Goloboff fit it stays true and nothing is raised.
  if (code != previous && code == kParsimonyCriterion && scores.realValued != wasReal) raiseDataChangedLevel(1);
  return previous;
}

void restoreCriterion(int code) {
  if (code == searchOptions.criterion) return;
  switchCriterionTemporarily(code);
}

// Likelihood and distance scores are always real. Parsimony scores are real only with a fractional
// weight in use or under Goloboff fit.
bool isRealValuedCriterion(int code) {
  int c = resolveCriterion(code);
  if (c != kParsimonyCriterion) return true;
  return weightsNonIntegral(getActiveDataSet()) || parsimonyOptions.goloboff;
}

bool isScoreRealValued() { return scores.realValued; }

WeightsWholenessHold::WeightsWholenessHold() : previousDataSet(heldDataSet), previousNonIntegral(heldNonIntegral) {
  const DataSet *ds = getActiveDataSet();
  // Cleared first so that weightsNonIntegral walks the weights afresh; otherwise, inside an outer
  // hold on the same data set, it would just return the outer hold's answer.
  heldDataSet = nullptr;
  heldNonIntegral = weightsNonIntegral(ds);
  heldDataSet = ds;
}

// Puts the outer hold back, so nested holds must end in the reverse order of their making, as
// scoped objects do.
WeightsWholenessHold::~WeightsWholenessHold() {
  heldDataSet = previousDataSet;
  heldNonIntegral = previousNonIntegral;
}

// Returns the parsimony tolerance whatever the code, even for likelihood or distance.
double updateScorePrecision(int code) {
  scores.realValued = isRealValuedCriterion(code);
  DataSet *ds = getActiveDataSet();
  if (!ds) {
    setParsimonyScorePrecision(parsimonyOptions.goloboff, parsimonyOptions.goloboff ? 1e-8 : 0,
                               parsimonyOptions.goloboff ? 5 : 0, 0);
    return getParsimonyTolerance();
  }
  return computeParsimonyTolerance(ds);
}

// This pointer and the flag after it describe one choice, and compareScores tests the flag first.
// Change them only through selectScoreComparator, or the two disagree.
ScoreComparator currentScoreComparator = compareParsimonyScores;
bool distanceScoresCompared = false;

// The code is not resolved here: anything but parsimony or likelihood, kCurrentCriterionCode
// included, selects the distance comparison. Pass a real code, as applyCriterionChange does.
void selectScoreComparator(int code) {
  currentScoreComparator = code == kParsimonyCriterion   ? compareParsimonyScores
                           : code == kLikelihoodCriterion ? compareLikelihoodScores
                                                          : compareDistanceScores;
  distanceScoresCompared = currentScoreComparator == compareDistanceScores;
}

namespace {
// The precision of the likelihood engine: the prepared analysis's, else the setting's
// (1 = "single").
bool singlePrecisionLikelihood() {
  const LikelihoodContext *context = sessionLikelihoodContext();
  return context ? isSinglePrecision(*context) : likelihoodOptions.precision == 1;
}
} // namespace

int compareLikelihoodScores(double a, double b) {
  double tolerance = singlePrecisionLikelihood() ? likelihoodOptions.spToler : likelihoodOptions.dpToler;
  double d = a - b;
  // Equal scores are equal even at zero (constant data), where the relative test cannot hold.
  if (d == 0 || b * tolerance > std::fabs(d)) return 0;
  return d >= 0 ? 1 : -1;
}

bool isCurrentScoreValid(double score) {
  return isValidScore(score, getCriterion(), parsimonyOptions.goloboff, parsimonyOptions.threshold);
}

// Chooses the decimals that fit a column of maxWidth characters, 0 meaning no limit from the
// caller.
int getScoreDecimals(int code, int maxWidth, double value) {
  int c = resolveCriterion(code);
  if (c == kLikelihoodCriterion) {
    // The likelihood rule: digits of the engine's precision.
    int w = maxWidth ? maxWidth : 32;
    // In double precision w + 1 never wins the minimum below, so the width decides. In single
    // precision 8 digits cap it: 1234.5 in a width of 14 gets 8 - 3 - 2 = 3 decimals, where double
    // precision gets 9, cut to 5.
    int digits = singlePrecisionLikelihood() ? 8 : w + 1;
    // In doubles: a zero score (log10 is -inf) is "above 5", an infinite one negative, and a
    // NaN takes 5 as well; none of them may reach an integer conversion.
    double d = std::min(w, digits) - std::floor(std::log10(value)) - 2;
    if (!(d <= 5) || d < 0) return 5;
    return d == 0 ? 1 : static_cast<int>(d);
  }
  if (!isRealValuedCriterion(c)) return 0;
  double v = std::fabs(value);
  if (v <= std::ldexp(1.0, -52)) return 5;
  // Below 1 there is still one digit before the point, so the exponent counts as 0.
  int e = v >= 1 ? static_cast<int>(std::floor(std::log10(v))) : 0;
  // The 2 covers the leading digit and the point. For 123.4 in a width of 10, e is 2 and room is
  // 6: "123.400000" fills the column exactly.
  int room = (maxWidth ? maxWidth - 2 : 60) - e;
  // Compared as unsigned, so a negative decimals setting becomes a huge number, fails the test and
  // falls through to the cap.
  if (c == kParsimonyCriterion && static_cast<unsigned>(getParsimonyDecimals()) < static_cast<unsigned>(room))
    return getParsimonyDecimals();
  int cap = c == kDistanceCriterion ? distanceOptions.precision : 5;
  return room < cap ? room : cap;
}

int measureScoreWidth(int decimals, uint32_t otherNumber, double value) {
  char text[512];
  int width = scores.realValued ? std::snprintf(text, sizeof text, "%.*f", decimals, value)
                                : std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(value));
  if (otherNumber) width = std::max(width, std::snprintf(text, sizeof text, "%u", otherNumber));
  return width;
}

// The two marker values are turned into text before any numeric formatting. A maxWidth of 0 means
// 14 and negative decimals mean 5.
ScoreText formatScoreValue(int maxWidth, int decimals, double value) {
  ScoreText out{};
  if (value == kNoScore) {
    std::snprintf(out.text, sizeof out.text, "-");
    return out;
  }
  if (value == kInfiniteScore) {
    std::snprintf(out.text, sizeof out.text, "Inf");
    return out;
  }
  int width = maxWidth ? maxWidth : 14;
  formatRealForColumn(decimals < 0 ? 5 : decimals, width, 0, sizeof out.text, out.text, value,
                      scores.exponentThreshold, scores.zeroThreshold);
  // Applies only when setScoreZeroThreshold was given exactly 2^-126. The text is read back, and
  // if rounding lost more than one part in 10,000 the exponent form replaces it: 0.00001234 shown
  // as 0.00001 is off by 19% and becomes 1.234e-05. The test for 0 guards the division.
  if (scores.zeroThreshold == std::ldexp(1.0, -126) && value != 0) {
    double read = std::strtod(out.text, nullptr);
    if (std::fabs((value - read) / value) > 1e-4) std::snprintf(out.text, sizeof out.text, "%.3e", value);
  }
  return out;
}

// Decimals of -1 ask for getScoreDecimals to choose; whole-number scores get 0 whatever was
// passed.
ScoreText formatScoreForCriterion(int code, int maxWidth, int decimals, double value) {
  int c = resolveCriterion(code);
  if (!isRealValuedCriterion(c))
    decimals = 0;
  else if (decimals == -1)
    decimals = getScoreDecimals(c, maxWidth, value);
  return formatScoreValue(maxWidth, decimals, value);
}

ScoreText formatScoreRealOrInteger(int code, int maxWidth, int decimals, double value) {
  if (isRealValuedCriterion(code))
    return formatScoreForCriterion(code, maxWidth ? maxWidth : 62, code == kParsimonyCriterion ? getParsimonyWeightDecimals() : decimals,
                                   value);
  ScoreText out{};
  // The range is tested before the cast because converting a double too large for int32_t is
  // undefined behaviour.
  formatIntegerScore(value >= 2147483647.0 ? kNoIntegerScore : static_cast<int32_t>(value), out.text, sizeof out.text);
  return out;
}

ScoreText formatScore(int maxWidth, double value) {
  if (!isCurrentScoreValid(value)) return ScoreText{"-"};
  ScoreText out = formatScoreForCriterion(kCurrentCriterionCode, maxWidth ? maxWidth : 62, -1, value);
  // A "+": some steps within polymorphic terminals are a lower bound only.
  if (getCriterion() == kParsimonyCriterion && hasInfinitePolymorphicLengths(getActiveDataSet())) appendScorePlus(out.text, sizeof out.text);
  return out;
}

ScoreText formatBestScore(double value) {
  ScoreText out = formatScore(0, value);
  if (getCriterion() != kDistanceCriterion || distanceOptions.objective != kObjectiveLeastSquares ||
      !isCurrentScoreValid(value))
    return out;
  // Least squares: with the percent standard deviations of the tree last fitted, which the
  // caller has made the tree the score belongs to.
  const DistanceScoring *state = currentDistanceScoring();
  if (!state || state->settings.objective != kObjectiveLeastSquares || state->lengths.empty()) return out;
  char label[sizeof out.text];
  // The callback formats through formatScore, not formatBestScore, which would come back here
  // without end.
  formatDistanceScoreLabel(*state, label, sizeof label, value, [](double v, char *text, size_t size) {
    std::snprintf(text, size, "%s", formatScore(0, v).text);
  });
  std::snprintf(out.text, sizeof out.text, "%s", label);
  return out;
}

ScoreText formatKeepScore(double keep) {
  if (isRealValuedCriterion(kCurrentCriterionCode)) return formatBestScore(keep);
  // The 1e-9 keeps a bound a rounding error below a whole number from dropping by one:
  // 8.9999999999 reads as 9, while 9.5 also reads as 9.
  return formatBestScore(std::floor(keep + 1e-9));
}

// Since 0 stands for the default, a threshold of 0 cannot be set. The returned value can be passed
// back later to undo the change.
double setScoreZeroThreshold(double value) {
  double previous = scores.zeroThreshold;
  scores.zeroThreshold = value == 0 ? kDefaultZeroThreshold : value;
  return previous;
}

double setScoreExponentThreshold(double value) {
  double previous = scores.exponentThreshold;
  scores.exponentThreshold = value == 0 ? kDefaultExponentThreshold : value;
  return previous;
}

// Halves go up, also below zero: with unit 1, 2.5 gives 3 and -2.5 gives -2.
double roundToUnit(double value, double unit) {
  if (unit == 0) return value;
  float v = static_cast<float>(value), u = static_cast<float>(unit);
  return static_cast<float>(std::floor(v / u + 0.5f) * u);
}

double getParsimonyLengthOffset(const DataSet *ds, bool wanted) {
  const ParsimonyData *pd = getParsimonyData(ds);
  return wanted && pd ? pd->lengthOffset : 0;
}

char *describeDistanceObjective(char *buffer, int size) { return describeDistanceObjectiveSetting(buffer, size); }

char *describeCriterion(char *buffer, int size) {
  int n = std::snprintf(buffer, size, "%s", getCriterionName());
  // snprintf returns the length it wanted, so n >= size means the name was cut; going on would
  // write past the buffer with a size that is not positive.
  if (n < 0 || n >= size) return buffer;
  const ParsimonyOptions &o = parsimonyOptions;
  if (getCriterion() == kParsimonyCriterion) {
    // Threshold is looked at first, so with both options set the Goloboff fit is not mentioned.
    if (o.threshold)
      std::snprintf(buffer + n, size - n, ": threshold = %d extra step%s%s", o.threshold, o.threshold == 1 ? "" : "s",
                    o.threshold == 1 ? " (= maximum compatibility)" : "");
    else if (o.goloboff)
      std::snprintf(buffer + n, size - n, " (Goloboff fit with k=%d%s)", o.gK, o.gPeeWee ? "; emulating PeeWee" : "");
  } else if (getCriterion() == kDistanceCriterion) {
    char objective[128];
    std::snprintf(buffer + n, size - n, " (%s)", describeDistanceObjective(objective, sizeof objective));
  }
  return buffer;
}

void printCriterionSettings(PrintFunction print) {
  char description[256];
  print("Optimality criterion = \b%s\n", describeCriterion(description, sizeof description));
  // The distance settings block belongs to its own subsystem.
  if (getCriterion() == kParsimonyCriterion && getActiveDataSet()) {
    // Each indent is undone after its block, so later output keeps its margin.
    changeIndent(2);
    printParsimonySettings(getActiveDataSet(), kParsimonyCriterion, false, print);
    changeIndent(-2);
  } else if (getCriterion() == kLikelihoodCriterion && sessionLikelihoodContext()) {
    changeIndent(2);
    const LikelihoodContext *context = sessionLikelihoodContext();
    printLikelihoodSettings(context->settings, context, false, print);
    changeIndent(-2);
  }
}

// Parsimony and likelihood can object only to unrooted trees, distance only to rooted ones.
int checkTreeRootingForCriterion(bool treesRooted, int code) {
  int c = resolveCriterion(code);
  DataSet *ds = getActiveDataSet();
  if (c == kParsimonyCriterion) {
    if (!ds || !(ds->dataFlags & kDataCharacters)) return 0;
    // Brings the character-type summary up to date before directed characters are asked about; a
    // failure there counts as an error here.
    if (ensureCharTypeSummary(ds)) return 1;
    if (!treesRooted && hasDirectedChars(ds))
      return printHooks.error(701, "Trees were saved as unrooted but some characters are now directed.\tEither root the "
                                   "trees before issuing this command, or change character-type assignments so that "
                                   "all characters are undirected.");
  } else if (c == kLikelihoodCriterion) {
    if (!treesRooted && likelihoodOptions.clock)
      return printHooks.error(851, "Clock assumption requires rooted trees.\tYou must either turn off the clock "
                                   "assumption or root the trees using the \"RootTrees\" command.");
  } else if (treesRooted) {
    return printHooks.error(850, "Trees must be unrooted for distance analysis.");
  }
  return 0;
}

// Also counts an included ancestor, which checkTreeRootingForCriterion does not look at. Under
// distance the answer is always false.
bool criterionNeedsRootedTrees() {
  int c = getCriterion();
  if (c == kParsimonyCriterion) {
    // Directed characters, or an ancestor included at the root (the all-missing one as a search
    // accepted it).
    DataSet *ds = getActiveDataSet();
    return ds && (ds->dataFlags & kDataCharacters) &&
           (hasDirectedChars(ds) || dataOptions.includeAnc);
  }
  return c == kLikelihoodCriterion && likelihoodOptions.clock;
}
