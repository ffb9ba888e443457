// The dset command: reads the distance settings and notes the retired options that a
// command file still gives.
#include "distance/distance_commands.h"

#include "core/print_hooks.h"
#include "data/analysis_hooks.h"
#include "distance/distance_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

int dsetCommand() {
  // The retired options are still read, into variables that show whether they were given.
  DistanceOptions &o = distanceOptions;
  o.maxPass = -1;
  o.logIter = -1;
  o.delta = -1.0;
  const int parsed = parseCommandOptions(kDsetOptions, nullptr, nullptr);
  if (o.maxPass != -1 || o.logIter != -1 || o.delta != -1.0) {
    printHooks.print("\nNOTE: \bThe MaxPass, Delta, SMaxPass, SDelta, and LogIter options are no longer relevant for "
                     "distance analyses and have been eliminated.  Please update your input file(s) accordingly.\n");
    printHooks.print("\n");
  }
  // Distances, and so the scores of trees, follow every distance setting.
  if (parsed > 0) analysisHooks.treeScoreChanged();
  return parsed > 0 ? 0 : 1;
}
