// The status lines of the tree searches, shared by the heuristic search and the replicated
// analyses that search each replicate: four headers by the columns shown, the line under
// them, and the replicate labels ("3", or "2c" for the third subset of the second replicate).
#include "search/search_status.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/print_hooks.h"
#include "core/timers.h"
#include "search/criterion.h"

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
  const bool both = line.randomReps && line.replicate;
  print("%11s", formatElapsedClock(static_cast<int64_t>(std::time(nullptr)), line.startWall).c_str());
  if (line.replicate) print("%7s", line.replicate);
  if (line.randomReps) print("%7u", line.addSeqRep);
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

std::string rearrangementText(double count) {
  char text[32];
  if (count >= 9999999999.0)
    std::snprintf(text, sizeof text, "%10.4e", count);
  else
    std::snprintf(text, sizeof text, "%.0f", count);
  return text;
}

std::string formatReplicateLabel(uint32_t counter, uint32_t total, uint32_t multiplier) {
  if (total > 0) counter = std::min(counter, total - 1);
  char text[32];
  if (multiplier <= 1)
    std::snprintf(text, sizeof text, "%u", counter + 1);
  else
    std::snprintf(text, sizeof text, "%u%c", counter / multiplier + 1, static_cast<char>('a' + counter % multiplier));
  return text;
}
