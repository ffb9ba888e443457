// The optimality criterion and its scores: what a change of criterion sets off, the score
// comparator every search uses, the precision of scores, and their printed form.
#pragma once

#include <cstdint>

#include "core/print_hooks.h"
#include "data/analysis_services.h"
#include "parsimony/parsimony_scores.h"

struct DataSet;

constexpr int kCurrentCriterionCode = 4;

// A formatted score, returned by value.
struct ScoreText {
  char text[128];
};

using ScoreComparator = int (*)(double a, double b);

int resolveCriterion(int code);
const char *getCriterionName();
// Stores the code; with applyChanges runs the change actions without announcement.
int setCriterion(int code, bool applyChanges);
// Forgets the cached tree score and the likelihood estimates, marks the parsimony data for
// re-preparation, updates the precision and the comparator; announced on request.
int applyCriterionChange(bool announce);
// Sets the options whose values are tree scores back to 0 (not set): the hsearch chuckScore,
// the search keep score, the bandb upper bound and the tree filter's score bounds.
void clearScoreValuedOptions();
int switchCriterionTemporarily(int code);
void restoreCriterion(int code);

bool isRealValuedCriterion(int code);
bool isScoreRealValued();
// While it lives, whether the active data's weights are whole is taken as it was when it was
// made, instead of from a walk over every character's weight at each call: a search, which
// cannot change the weights, formats a score for each of millions of trees.
class WeightsWholenessHold {
public:
  WeightsWholenessHold();
  ~WeightsWholenessHold();
  WeightsWholenessHold(const WeightsWholenessHold &) = delete;
  WeightsWholenessHold &operator=(const WeightsWholenessHold &) = delete;

private:
  const DataSet *previousDataSet;
  bool previousNonIntegral;
};
// Recomputes the precision state for the criterion; returns the parsimony tolerance.
double updateScorePrecision(int code);
void selectScoreComparator(int code);
// The comparator of the current criterion (as selectScoreComparator sets it), and whether it
// is the distance criterion's, which is compared inline: its searches compare a bound for every
// rearrangement.
extern ScoreComparator currentScoreComparator;
extern bool distanceScoresCompared;
// The comparator of the current criterion: -1 a better, 0 equal, +1 a worse.
inline int compareScores(double a, double b) {
  return distanceScoresCompared ? compareDistanceScores(a, b) : currentScoreComparator(a, b);
}
int compareLikelihoodScores(double a, double b);
// A real score under the current criterion, not a marker.
bool isCurrentScoreValid(double score);

int getScoreDecimals(int code, int maxWidth, double value);
int measureScoreWidth(int decimals, uint32_t otherNumber, double value);
ScoreText formatScoreValue(int maxWidth, int decimals, double value);
ScoreText formatScoreForCriterion(int code, int maxWidth, int decimals, double value);
ScoreText formatScoreRealOrInteger(int code, int maxWidth, int decimals, double value);
ScoreText formatScore(int maxWidth, double value);
// The score text of search summaries; under least squares with the percent standard deviations
// of the tree last fitted (the caller fits the tree the score belongs to first).
ScoreText formatBestScore(double value);
// The text of a keep score: with whole-number scores the largest whole score it admits, so
// that keep=9.5 reads as 9, the score of the longest tree kept.
ScoreText formatKeepScore(double keep);
// 0 restores the default; the previous value is returned.
double setScoreZeroThreshold(double value);
double setScoreExponentThreshold(double value);
// floor(value / unit + 0.5) x unit in single precision; unit 0 leaves the value.
double roundToUnit(double value, double unit);
// The fixed length that the parsimony data keeps apart from the packed characters.
double getParsimonyLengthOffset(const DataSet *dataSet, bool wanted);

char *describeCriterion(char *buffer, int size);
char *describeDistanceObjective(char *buffer, int size);
void printCriterionSettings(PrintFunction print);
// 0, or 1 after error 701, 850 or 851.
int checkTreeRootingForCriterion(bool treesRooted, int code);
bool criterionNeedsRootedTrees();
