// The dset command: reads the distance settings, forgets the scores computed with the old
// ones, and notes the retired options that a command file still gives.
#include "distance/distance_commands.h"

#include "core/print_hooks.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/tree_score_cache.h"

int dsetCommand() {
  // The retired options are still read, into variables that show whether they were given.
  DistanceOptions &o = distanceOptions;
  o.maxPass = -1;
  o.logIter = -1;
  o.delta = -1.0;
  const std::vector<double> before = distanceScoreSettingValues();
  const int parsed = parseCommandOptions(kDsetOptions, nullptr, nullptr);
  // Scores remembered for output were computed with the old settings.
  if (distanceScoreSettingValues() != before) {
    invalidateCachedTreeScore();
    freeDistanceScoring();
  }
  if (o.maxPass != -1 || o.logIter != -1 || o.delta != -1.0) {
    printHooks.print("\nNOTE: \bThe MaxPass, Delta, SMaxPass, SDelta, and LogIter options are no longer relevant for "
                     "distance analyses and have been eliminated.  Please update your input file(s) accordingly.\n");
    printHooks.print("\n");
  }
  return parsed > 0 ? 0 : 1;
}
