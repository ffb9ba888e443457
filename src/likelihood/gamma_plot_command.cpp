// The gammaPlot command: a text plot of the density of the mean-1 gamma distribution of
// among-site rates for a shape parameter, and the discrete category rates of that shape. Its
// settings are lset's; they change for the plot alone unless the user asks to apply them.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/rate_distribution.h"

namespace {

constexpr int kPoints = 100;  // x = 0.05, 0.10, ..., 5.00
constexpr double kStep = 0.05;

// The density at x of the gamma distribution of mean 1 and shape alpha.
double gammaDensityMeanOne(double alpha, double x) {
  return std::exp((alpha - 1.0) * std::log(x) - alpha * (x - std::log(alpha)) - std::lgamma(alpha));
}

// Puts the snapshot of the plot's settings back unless they are to be applied.
struct PlotSettingsGuard {
  OptionList *snapshot;
  ~PlotSettingsGuard() {
    if (snapshot && !likelihoodOptions.gammaPlotApply) restoreOptionSnapshot(snapshot);
    freeOptionList(snapshot);
    likelihoodOptions.gammaPlotApply = 0;  // for this command only
  }
};

} // namespace

void printGammaFrameLine(int width, double x) {
  printHooks.print("%4.2f %c%s+\n", x, '+', std::string(static_cast<size_t>(std::max(width - 1, 0)), '-').c_str());
}

void printGammaAxisLine(int width, double maximum) {
  std::string line(static_cast<size_t>(std::max(width, 8)), ' ');
  line.replace(5, 3, "0.0");
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.2f", maximum);
  if (n > 0 && static_cast<size_t>(n) <= line.size() - 8) line.replace(line.size() - static_cast<size_t>(n), static_cast<size_t>(n), text);
  printHooks.print("%s\n", line.c_str());
}

int gammaPlotCommand() {
  PlotSettingsGuard guard{newOptionListWithSnapshot(kGammaPlotOptions)};
  if (guard.snapshot == nullptr) return 1;
  likelihoodOptions.gammaPlotApply = 0;
  if (parseCommandOptions(kGammaPlotOptions, nullptr, nullptr) <= 0) return 1;
  const double alpha = likelihoodOptions.userGammaShape;
  if (likelihoodOptions.estGammaShape) {
    printHooks.print("\nNote: cannot estimate shape parameter in this context.  Current setting of %g will be used.\n",
                     alpha);
    beepOnError();
  }
  // repRate keywords "Mean", "Median".
  const uint32_t categories = static_cast<uint32_t>(std::max<int32_t>(likelihoodOptions.ncat, 2));
  RateDistribution *dist = createRateDistribution(
      categories, categories, kRateGamma | (likelihoodOptions.repRate == 1 ? kRateMedian : 0u));
  if (dist == nullptr) return 1;

  double density[kPoints], maximum = 0.0;
  for (int j = 0; j < kPoints; ++j) {
    density[j] = gammaDensityMeanOne(alpha, kStep * (j + 1));
    maximum = std::max(maximum, density[j]);
  }
  int last = kPoints - 1;
  for (int j = 38; j < kPoints; j += 2)
    if (density[j] < 0.02 * maximum) {
      last = j;
      break;
    }

  enterOrLeaveInterruptScope(1);
  int rc = 0;
  printHooks.print("\nGamma distribution with shape parameter (alpha) = %g\n\n", alpha);
  const int width = getOutputWidth(), plotWidth = width - 6;
  printGammaAxisLine(width, maximum);
  printGammaFrameLine(plotWidth, 0.0);
  for (int j = 0; j <= last; ++j) {
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
    if (j % 2 == 1) printHooks.print("%4.2f %c", kStep * (j + 1), '+');
    else printHooks.print("     %c", '|');
    const long bars = maximum > 0 ? std::lround(plotWidth * density[j] / maximum) : 0;
    printHooks.print("%s\n", std::string(static_cast<size_t>(std::max(bars, 0L)), '#').c_str());
  }
  if (rc == 0) {
    printGammaFrameLine(plotWidth, kStep * (last + 2));
    printGammaAxisLine(width, maximum);
    rc = computeCategoryRates(true, dist, 0.0, alpha);
  }
  enterOrLeaveInterruptScope(0);
  freeRateDistribution(dist);
  return rc;
}
