// The status lines of the tree searches, shared by the heuristic search and the replicated
// analyses that search each replicate: four headers by the columns shown, the line under
// them, and the replicate labels ("3", or "2c" for the third subset of the second replicate).
#include "search/search_status.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/print_hooks.h"
#include "core/timers.h"
#include "distance/distance_options.h"
#include "search/constraints.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/services.h"
#include "search/search_tree_collapse.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"

namespace {

// Indexed directly by the swap setting, so the order must follow its codes: 0 none, 1 NNI, 2 SPR,
// 3 TBR.
const char *const kSwapNames[] = {"none", "nearest-neighbor interchange (NNI)", "subtree-pruning-regrafting (SPR)",
                                  "tree-bisection-reconnection (TBR)"};
// Same order as the addSeq codes 0 to 4; a new addition sequence needs an entry here and a wider
// range test in printHeuristicSettings.
const char *const kAddSeqNames[] = {"simple", "closest", "as-is", "random", "furthest"};
// Indexed by the collapse rule itself. Entry 0 is empty because "no collapsing" has its own
// message, and each other text carries its newline, since the print that uses it adds none.
const char *const kCollapseRules[] = {"", "maximum branch length is zero\n", "minimum branch length is zero (\"amb-\")\n",
                                      "MPR-sets of incident nodes are identical for all characters (\"amb=\")\n",
                                      "branch length is equal to zero\n"};

} // namespace

// Two sources feed these lines: the view holds what the caller has worked out for this run, while
// swapping, limits, status of MulTrees and Maxtrees are read straight from searchOptions and
// treeOptions. Those globals must therefore still hold the run's settings at the time of the call.
void printHeuristicSettings(const HeuristicSettingsView &v, PrintFunction print) {
  // A code outside 0 to 4 falls back to 0 (simple), which keeps the index into kAddSeqNames within
  // its five entries.
  const int addSeq = searchOptions.addSeq >= 0 && searchOptions.addSeq <= 4 ? searchOptions.addSeq : 0;
  // Swapping from trees in memory names them under the swapping line instead.
  if (v.fastStepwise) {
    print("Sta\brting tree(s) obtained via stepwise addition with random addition sequence\n");
  } else if (v.startKind == 0) {
    print("Starting tree(s) obtained via stepwise addition\n");
    if (addSeq == 0)
      print("  Addition sequence: simple (reference taxon = %s)\n", v.reference.c_str());
    else
      print("  Addition sequence: %s\n", kAddSeqNames[addSeq]);
    // Replicate count and seed belong to random addition only, so they stay inside the
    // stepwise-addition branch.
    if (v.randomReps) {
      print("  Number of replicates = %u\n", v.addSeqReps);
      print("  Starting seed = %s\n", v.seed.c_str());
      if (searchOptions.randomize) print("    Random trees (not just addition sequence) used as starting point\n");
    }
    print("  Number of trees held at each step = %d\n", v.held);
    if (v.fastLikelihoodHeld)
      print("  Note: \bUse of the \"fast\" ML stepwise-addition algorithm is suppressed when holding >1 tree during "
            "stepwise addition.\n");
  } else if (v.startKind == 1) {
    print(v.upgma ? "Starting tree(s) obtained via UPGMA\n" : "Starting tree(s) obtained via neighbor-joining\n");
  }
  // Fast stepwise addition leaves its trees unswapped whatever the swap option says. Treating it
  // as no swapping here also drops the later lines on steepest descent, nchuck, nbest, Maxtrees
  // and MulTrees.
  const int swap = v.fastStepwise ? kSwapNone : searchOptions.swap;
  // The ecr option takes the place of the named algorithm, but only when swapping is on: with swap
  // at NNI and ecr set the line names 2-ECR.
  if (searchOptions.ecr && swap != kSwapNone)
    print("Branch-swapping algorithm: double-edge contract-and-refine (2-ECR)");
  else
    print("Branch-swapping algorithm: \b%s", kSwapNames[swap]);
  // A reconnection limit is reported just for SPR and TBR, where 0 means unlimited. The
  // algorithm's line is still open at this point, and the newline after this block ends it in
  // every case.
  if (!searchOptions.ecr && (swap == kSwapSpr || swap == kSwapTbr)) {
    if (searchOptions.reconLimit > 0)
      print(" with reconnection limit = %d", searchOptions.reconLimit);
    else
      print(" with no reconnection limit");
  }
  print("\n");
  // Kind 2 is treated as the range from 1 to the number of trees in memory. For kind 3 the upper
  // end is clipped to that number: a range of 1 to 50 with 20 trees held becomes 1 to 20 and is
  // then worded as "20 trees" and not as a range.
  if (v.startKind >= 2) {
    const uint32_t count = v.treesInMemory;
    const uint32_t first = v.startKind == 2 ? 1 : v.firstStart;
    const uint32_t last = v.startKind == 2 ? count : std::min(v.lastStart, count);
    // A filtered set of starting trees is not contiguous, so its count must be tested before the
    // range wordings.
    if (v.scatteredStarts)
      print("  Initial swapping on %u trees already in memory\n", v.scatteredStarts);
    else if (first == last)
      print("  Initial swapping on tree %u already in memory\n", first);
    else if (first == 1 && last == count)
      print("  Initial swapping on %u trees already in memory\n", count);
    else
      print("  Initial swapping on trees %u through %u already in memory\n", first, last);
  }
  if (swap != kSwapNone) {
    print("  Steepest descent option%sin effect\n", searchOptions.steepest ? " " : " not ");
    // The view's nchuck is the value as applied, with 0 for off; the score it goes with comes from
    // the options. The abort line depends on this limit, so it is nested here, and it needs
    // replicates to abort.
    if (v.nchuck) {
      print("  No \bmore than %d %s of score (length) greater than or equal to %s will be saved%s\n",
            static_cast<int>(v.nchuck), v.nchuck == 1 ? "tree" : "trees", formatBestScore(searchOptions.chuckScore).text,
            v.randomReps ? " in each replicate" : "");
      if (searchOptions.abortRep && v.randomReps) print("  Current replicate will be aborted if above limit is hit\n");
    }
    if (v.nbest)
      print("  Saving %u best trees found by branch-swapping (on %s)\n", v.nbest,
            searchOptions.allSwap ? "all saved trees" : "best trees only");
  }
  if (v.randomReps && searchOptions.saveReps)
    print("Sav\bing optimal trees from each replicate, even if they are not optimal overall\n");
  if (v.retained) print("%u trees initially in memory will be retained\n", v.retained);
  // The trailing space is part of the text, so the sentence reads properly with or without it:
  // "Time limit of 60 seconds (per addition-sequence replicate) imposed".
  const char *perRep = searchOptions.limitPerRep && v.randomReps ? "(per addition-sequence replicate) " : "";
  // Kept in a named string so that its c_str() stays valid for both limit lines below; it is empty
  // outside a replicated analysis.
  std::string eachReplicate = v.replicateKind ? std::string(" for each ") + v.replicateKind + " replicate" : "";
  if (searchOptions.timeLimit > 0)
    print("Time limit of %d seconds %simposed%s\n", searchOptions.timeLimit, perRep, eachReplicate.c_str());
  if (searchOptions.rearrLimit > 0)
    print("Num\bber of rearrangements %slimited to %d%s\n", perRep, static_cast<int>(searchOptions.rearrLimit),
          eachReplicate.c_str());
  if (swap != kSwapNone) {
    if (treeOptions.increase == 2)
      print("Ini\btial 'Maxtrees' setting = %d (will be auto-increased by %d)\n", treeOptions.maxtrees,
            getMaxTreesIncrement());
    else if (treeOptions.increase == 1)
      print("Ini\btial 'Maxtrees' setting = %d\n", treeOptions.maxtrees);
    else
      print("'Maxtrees' setting = %d (will not be increased)\n", treeOptions.maxtrees);
  }
  // There may be no likelihood context. The minimum length is then 0, and the collapse line below
  // shows 1e-8 as its threshold instead.
  const LikelihoodContext *context = sessionLikelihoodContext();
  const double minimumLength = context ? getMinimumBranchLength(*context) : 0.0;
  // This rule is tested before the table lookup because its text needs a number. Rule 0 falls
  // through to the "not collapsed" messages, where the distance criterion with dCollapse on gets
  // an explanation of why that option has no effect.
  if (v.collapseRule == kCollapseLikelihoodShort)
    print("Bra\bnches collapsed (creating polytomies) if branch length is less than or equal to %g\n",
          minimumLength > 0 ? minimumLength : 1e-8);
  else if (v.collapseRule > 0 && v.collapseRule <= 4)
    print("Bra\bnches collapsed (creating polytomies) if %s", kCollapseRules[v.collapseRule]);
  else if (getCriterion() == kDistanceCriterion && distanceOptions.dCollapse)
    print("Zer\bo-length branches not collapsed (option to collapse zero-length branches is ignored unless branch "
          "lengths are constrained to be nonnegative)\n");
  else
    print("Zer\bo-length branches not collapsed\n");
  if (v.keep != 0) print("Keeping all trees less than or equal to score %s\n", formatKeepScore(v.keep).text);
  if (swap != kSwapNone) {
    // Forcing is tested first because it overrides the option: the user's MulTrees setting would
    // misreport what the search does.
    if (v.mulTreesForced)
      print("Nonminimal trees being kept, 'MulTrees' option forced\n");
    else if (searchOptions.mulTrees)
      print("'MulTrees' option in effect\n");
    else
      print("'Mul\bTrees' option not in effect; only 1 tree will be saved%s\n", v.randomReps ? " per replicate" : "");
  }
  if (v.constraintLine) {
    if (v.constraint)
      print("Kee\bping only trees %scompatible with %s\n", searchOptions.converse ? "NOT " : "",
            describeConstraint(v.constraint).c_str());
    else
      print("No topological constraints in effect\n");
  }
  if (v.ancestor) print("Ancestor \"%s\" included in analysis\n", v.ancestor);
  print(v.rooted ? "Trees are rooted\n" : "Trees are unrooted\n");
}

IntervalTimer *createSearchStatusTimer(IntervalTimerHandler handler) {
  // The cap is 2147483 seconds, the largest whole number whose product with 1000 still fits in 32
  // bits (2147483000).
  const int32_t seconds = std::min<int32_t>(searchOptions.dStatus, INT32_MAX / 1000);
  return seconds > 0 ? createIntervalTimer(handler, seconds * 1000) : nullptr;
}

// The two flags must match what printSearchStatusLine receives, randomReps and a non-null
// replicate, since each adds a column there. The spacing of the titles follows that function's
// field widths, so change both together.
void printSearchStatusHeader(bool randomReps, bool replicated) {
  const PrintFunction print = printHooks.print;
  if (randomReps && replicated) {
    print("\n    Elapsed        AddSeq   Taxa      Rearr. -- Number of trees --   ----- Best trees ----\n");
    print("       time    Rep    rep  added      tried     saved   to swap      this rep      overall\n");
    print("  ----------------------------------------------------------------------------------------\n");
  } else if (randomReps) {
    print("\n    Elapsed AddSeq   Taxa      Rearr.  -- Number of trees --    ------ Best trees -----\n");
    print("       time    rep  added      tried      saved   to swap       this rep        overall\n");
    print("  -------------------------------------------------------------------------------------\n");
  } else if (replicated) {
    print("\n    Elapsed          Taxa      Rearr.  -- Number of trees --        Best\n");
    print("       time    Rep  added      tried      saved   to swap        tree(s)\n");
    print("  ----------------------------------------------------------------------\n");
  } else {
    print("\n    Elapsed   Taxa      Rearr.  -- Number of trees --        Best\n");
    print("       time  added      tried      saved   to swap        tree(s)\n");
    print("  ---------------------------------------------------------------\n");
  }
}

void printSearchStatusLine(const SearchStatusLine &line) {
  const PrintFunction print = printHooks.print;
  // With both extra columns the fields for saved trees and scores shrink (11 to 10, 15 to 14, 15
  // to 13), which brings the line from 94 to 90 characters, the width of its header.
  const bool both = line.randomReps && line.replicate;
  print("%11s", formatElapsedClock(static_cast<int64_t>(std::time(nullptr)), line.startWall).c_str());
  if (line.replicate) print("%7s", line.replicate);
  if (line.randomReps) print("%7u", line.addSeqRep);
  // While taxa are still being added no rearrangements are counted, so a dash fills that column.
  if (line.taxaPlaced) {
    print("%7u%11c", line.taxaPlaced, '-');
  } else {
    if (line.taxaShown)
      print("%7u", line.taxaShown);
    else
      print("%7c", '-');
    print("%11s", rearrangementText(line.rearrangements).c_str());
  }
  print("%*u", both ? 10 : 11, line.saved);
  if (line.toSwap < 0)
    print("%10c", '-');
  else
    print("%10lld", static_cast<long long>(line.toSwap));
  print("%*s", both ? 14 : 15, formatScore(both ? 14 : 15, line.repBest).text);
  if (line.randomReps) print("%*s", both ? 13 : 15, formatScore(both ? 13 : 15, line.overallBest).text);
  print("\n");
}

// Exhaustive is tested first and its header has no replicate column, so lines for such a run need
// a null replicate to stay aligned. The doubled percent signs are needed because print takes a
// format string.
void printBranchAndBoundStatusHeader(bool exhaustive, bool replicated) {
  const PrintFunction print = printHooks.print;
  if (exhaustive) {
    print("\n    Elapsed  %% Search-    # Trees    # Trees      Score of\n");
    print("       time  tree done  evaluated      saved    best trees\n");
    print("  --------------------------------------------------------\n");
  } else if (replicated) {
    print("\n    Elapsed          %% Search-    # Trees      Score of       Current\n");
    print("       time     Rep  tree done      saved    best trees   upper bound\n");
    print("  -------------------------------------------------------------------\n");
  } else {
    print("\n    Elapsed  %% Search-    # Trees      Score of       Current\n");
    print("       time  tree done      saved    best trees   upper bound\n");
    print("  -----------------------------------------------------------\n");
  }
}

void printBranchAndBoundStatusLine(const BranchAndBoundStatusLine &line) {
  const PrintFunction print = printHooks.print;
  print("%11s", formatElapsedClock(static_cast<int64_t>(std::time(nullptr)), line.startWall).c_str());
  if (line.replicate) print("%8s", line.replicate);
  // Turns shares of 945 into a percentage: 945 / 9.45 is 100, and 189 gives 20.000.
  print("%11.3f", line.progress / 9.45);
  if (line.exhaustive) print("%11llu", static_cast<unsigned long long>(line.evaluated));
  // A replicate's trees are handed over at its end: one tree for the tally, or none.
  if (line.replicateEnd)
    print("%11d%14c", line.replicate ? 1 : 0, '-');
  else
    print("%11u%14s", line.saved, formatScore(14, line.best).text);
  if (!line.exhaustive) print("%14s", formatScore(14, line.replicateEnd ? 1e37 : line.upperBound).text);
  print("\n");
}

// Whole digits are used while they fill at most ten places, leaving a space in the 11-wide column.
// From 9999999999 on the text switches to the form 1.0000e+10, also ten characters.
std::string rearrangementText(double count) {
  char text[32];
  if (count >= 9999999999.0)
    std::snprintf(text, sizeof text, "%10.4e", count);
  else
    std::snprintf(text, sizeof text, "%.0f", count);
  return text;
}

std::string formatReplicateLabel(uint32_t counter, uint32_t total, uint32_t multiplier) {
  // A total of 0 means no clipping; the test also keeps total - 1 from wrapping around to a huge
  // unsigned value.
  if (total > 0) counter = std::min(counter, total - 1);
  char text[32];
  // A multiplier of 0 or 1 means no sub-replicates, and catching 0 here keeps it out of the
  // division. With multiplier 3, counter 5 gives 5 / 3 + 1 = 2 and 5 % 3 = 2, hence "2c".
  if (multiplier <= 1)
    std::snprintf(text, sizeof text, "%u", counter + 1);
  else
    std::snprintf(text, sizeof text, "%u%c", counter / multiplier + 1, static_cast<char>('a' + counter % multiplier));
  return text;
}
