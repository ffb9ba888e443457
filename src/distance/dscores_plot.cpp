// The g%SD plot of dscores. Each point refits the tree under its weighting, so the plot
// shows how well the tree fits the distances as the weighting moves from long to short
// distances; the optima come from Brent's line minimiser.
#include "distance/dscores_plot.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/line_minimizers.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "distance/dscores_statistics.h"

namespace {

constexpr int kColumns = 61;
constexpr double kStepP = 0.2;

struct PlotObjective {
  const DistanceMatrix *matrix;
  Tree *tree;
  bool exponential;
};

double objectiveAt(double *point, void *data) {
  const auto *o = static_cast<const PlotObjective *>(data);
  return gsdForWeighting(*o->matrix, o->tree, o->exponential, *point);
}

} // namespace

double gsdForWeighting(const DistanceMatrix &matrix, Tree *tree, bool exponential, double power) {
  DistanceOptions &o = distanceOptions;
  const int32_t savedWts = o.lsWts;
  const double savedPower = o.power, savedPexp = o.pexp;
  o.lsWts = exponential ? kWeightsExponential : kWeightsStandard;
  (exponential ? o.pexp : o.power) = power;
  double gsd = 1e37;
  std::unique_ptr<DistanceScoring> state = newDistanceScoring(matrix, false);
  if (state) {
    state->weighted = true;  // a power of 0 is weighted fitting too (unit weights)
    double score = 0;
    if (checkDistanceWeights(*state, true) == 0 && scoreTreeByDistance(state.get(), tree, false, 1e37, &score) == 0) {
      // As the table shows them: no value without degrees of freedom ("-"), and 0 for a fit
      // that is perfect but for rounding (whose g%SD would otherwise plot the noise).
      const SdStatistics s = computeSdStatistics(*state, score);
      if (s.defined) gsd = score < 1e-8 && s.sd < 1e-4 ? 0 : s.gsd;
    }
  }
  o.lsWts = savedWts;
  o.power = savedPower;
  o.pexp = savedPexp;
  return gsd;
}

int printWeightingPlot(const DistanceMatrix &matrix, Tree *tree, int treeNumber) {
  double dmin = 0, dmax = 0;
  for (double d : matrix.values)
    if (d > 0) {
      dmin = dmin == 0 ? d : std::min(dmin, d);
      dmax = std::max(dmax, d);
    }
  // Exponential weights matching power P over the range of the distances; when all positive
  // distances are equal the factor is its limit, 1/d.
  const double scale = dmax > dmin ? std::log(dmax / dmin) / (dmax - dmin) : dmax > 0 ? 1 / dmax : 1.0;
  printHooks.print("\nPlot of %%gSD against weight P ('*') and corresponding exponential weight ('+') for tree %d:\n\n",
                   treeNumber);
  PlotObjective standard{&matrix, tree, false}, exponential{&matrix, tree, true};
  double bestP = 0, bestPexp = 0;
  const double gsdP = localMin(objectiveAt, &standard, &bestP, -3, 3, 0, 1e-10);
  const double r = 3 * scale;
  const double gsdPexp = localMin(objectiveAt, &exponential, &bestPexp, -r, r, 0, 1e-10);
  if (isInterruptPending()) return 2;
  // A g%SD undefined at every weighting has no optimum.
  if (gsdP < 1e37)
    printHooks.print("\n    Optimal P  = %g (%%gSD = %g)\n", bestP, gsdP);
  else
    printHooks.print("\n    Optimal P  = - (%%gSD = -)\n");
  if (gsdPexp < 1e37)
    printHooks.print("    Optimal P' = %g (%%gSD = %g)\n\n", bestPexp, gsdPexp);
  else
    printHooks.print("    Optimal P' = - (%%gSD = -)\n\n");

  const double firstP = std::round(bestP) - 6;
  std::vector<double> stars(kColumns), pluses(kColumns);
  double low = 1e300, high = -1e300;
  for (int c = 0; c < kColumns; c++) {
    const double p = firstP + kStepP * c;
    stars[c] = gsdForWeighting(matrix, tree, false, p);
    pluses[c] = gsdForWeighting(matrix, tree, true, p * scale);
    for (double v : {stars[c], pluses[c]})
      if (v < 1e37) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    if (isInterruptPending()) return 2;
  }
  if (low > high) low = high = 0;
  // About 20 rows: a power of ten at least a twentieth of the range (20 rows or fewer), halved
  // until there are 20 or more. A flat curve (an exact fit, or no value at all) has no range to
  // divide: its axis gets 20 rows one unit apart from the value up.
  double step = 1.0;
  if (high == low) high = std::floor(low) + 19;
  else step = std::pow(10.0, std::ceil(std::log10((high - low) / 20)));
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step))));
  // Up to the row the highest value is drawn on (rounded to the nearest row).
  auto rowsFor = [&](double s) { return static_cast<int>(std::lround((high - std::floor(low / s) * s) / s)) + 1; };
  while (rowsFor(step) < 20) {
    step /= 2;
    decimals++;
  }
  const double base = std::floor(low / step) * step;
  const int rows = rowsFor(step);
  const int labelWidth = static_cast<int>(std::to_string(static_cast<long long>(std::floor(high))).size()) + 1 + decimals;
  for (int row = rows - 1; row >= 0; row--) {
    const double value = base + row * step;
    if (row % 5 == 0) printHooks.print("%*.*f ", labelWidth, decimals, value);
    else printHooks.print("%*s ", labelWidth, "");
    std::string line(kColumns, ' ');
    for (int c = 0; c < kColumns; c++) {
      if (pluses[c] < 1e37 && std::lround((pluses[c] - base) / step) == row) line[c] = '+';
      if (stars[c] < 1e37 && std::lround((stars[c] - base) / step) == row) line[c] = '*';
    }
    printHooks.print("|%s\n", line.c_str());
  }
  std::string rule(kColumns, '-');
  for (int c = 0; c < kColumns; c += 5) rule[c] = '+';
  printHooks.print("%*s +%s\n%*s ", labelWidth, "", rule.c_str(), labelWidth - 3, "");
  for (int c = 0; c < kColumns; c += 5) printHooks.print("%*.1f", 5, firstP + kStepP * c);
  printHooks.print("\n%*s (range for P' = %g to %g)\n", labelWidth + 30, "P", firstP * scale,
                   (firstP + kStepP * (kColumns - 1)) * scale);
  return 0;
}
