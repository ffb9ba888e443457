// Tree islands: their records across the replicates of a random-addition search and the
// profile that lists them by score, with the notes on what the markers mean.
#include "search/tree_islands.h"

#include <algorithm>

#include "core/print_hooks.h"
#include "search/criterion.h"

void addIsland(TreeIslands &islands, int32_t firstTree, int32_t lastTree, int32_t size, double score,
               uint32_t replicate) {
  // The values fill Island's fields in declaration order, so moving the int32_t fields in the
  // struct would silently mix them up. The final 1 counts the finding replicate as the first hit.
  islands.records.push_back({score, firstTree, lastTree, size, static_cast<int32_t>(replicate), 1});
}

void addRetainedIsland(TreeIslands &islands, int32_t retained, double score) {
  // With retained = 5 the record covers trees 1 to 5 with size 5. Replicate 0 and zero hits mark
  // it as found by no replicate.
  islands.records.push_back({score, 1, retained, retained, 0, 0});
}

void hitIslandContaining(TreeIslands &islands, int32_t treeNumber) {
  // The test firstTree > 0 keeps unsaved islands out. A tree in no recorded range changes nothing.
  for (Island &island : islands.records)
    if (island.firstTree > 0 && island.firstTree <= treeNumber && treeNumber <= island.lastTree) {
      island.timesHit++;
      return;
    }
}

void forgetDiscardedIslands(TreeIslands &islands, int32_t retained) {
  // Size, score and hits stay, so hitUnsavedIsland can still match the record and the profile
  // still lists it. With retained = 5, an island of trees 6 to 9 loses its range.
  for (Island &island : islands.records)
    if (island.firstTree > retained) island.firstTree = island.lastTree = 0;
}

void hitUnsavedIsland(TreeIslands &islands, int32_t size, double score, uint32_t replicate) {
  // Saved islands match here too, since firstTree is not tested.
  for (Island &island : islands.records)
    if (island.size == size && compareScores(island.score, score) == 0) {
      island.timesHit++;
      return;
    }
  islands.records.push_back({score, 0, 0, size, static_cast<int32_t>(replicate), 1});
}

void printIslandProfile(TreeIslands &islands, const IslandProfileMarks &marks) {
  if (islands.records.empty()) return;
  const int32_t retained = marks.retained;
  // Sorting and merging work on a copy, so the search's records keep their order and hit counts.
  std::vector<Island> list = islands.records;
  auto isRetained = [&](const Island &i) { return i.firstTree > 0 && i.firstTree <= retained; };
  // Retained trees come first, then score, size and first tree decide. This brings unsaved islands
  // of equal score and size together, which the merge below relies on, as it looks only at
  // directly following entries.
  std::stable_sort(list.begin(), list.end(), [&](const Island &a, const Island &b) {
    if (isRetained(a) != isRetained(b)) return isRetained(a);
    int c = compareScores(a.score, b.score);
    if (c) return c < 0;
    if (a.size != b.size) return a.size < b.size;
    return a.firstTree < b.firstTree;
  });
  // Markers in order of first use; the one-tree marker takes the first.
  const char *const markers[] = {"*", "**", "***", "****", "*****"};
  int used = 0;
  // A marker is assigned on its first use and reused afterwards. Five pointers share five strings,
  // so the index stays in range.
  auto marker = [&](const char *&m) {
    if (!m) m = markers[used++];
    return m;
  };
  const char *oneTree = nullptr, *retainedMark = nullptr, *keepMark = nullptr, *limitMark = nullptr,
             *repeated = nullptr;
  // This must precede every other marker call, because the column heading prints a literal "*" for
  // it.
  if (marks.oneTreePerIsland) marker(oneTree);
  printHooks.print("\nTree-island profile:\n");
  printHooks.print("                     First      Last                        First    Times\n");
  printHooks.print("Island      Size%s     tree      tree           Score    replicate      hit\n", oneTree ? "*" : " ");
  printHooks.print("--------------------------------------------------------------------------\n");
  int number = 0;
  for (size_t i = 0; i < list.size(); i++) {
    Island &island = list[i];
    // Already counted in an earlier row.
    if (island.firstTree < 0) continue;
    const char *other = "", *byKeep = "";
    if (island.firstTree == 0) {
      // Three matching entries with one hit each, from replicates 4, 2 and 7, become one row with
      // 3 hits and first replicate 2.
      for (size_t j = i + 1; j < list.size() && list[j].firstTree == 0 && list[j].size == island.size &&
                             list[j].score == island.score;
           j++) {
        island.timesHit += list[j].timesHit;
        island.firstReplicate = std::min(island.firstReplicate, list[j].firstReplicate);
        list[j].firstTree = -1;
      }
      if (island.timesHit >= 2) other = marker(repeated);
    } else if (isRetained(island)) {
      other = marker(retainedMark);
    } else {
      // A lone tree gets no keep marker, nor does an island whose score only equals the keep
      // value.
      if (marks.keep != 0 && island.size >= 2 && compareScores(island.score, marks.keep) < 0) byKeep = marker(keepMark);
      if (marks.nchuck && island.size == static_cast<int32_t>(marks.nchuck)) other = marker(limitMark);
    }
    // Numbering advances only for printed rows, so merged entries leave no gaps.
    printHooks.print("%6d%10d", ++number, island.size);
    if (island.firstTree > 0)
      printHooks.print("%10d%10d", island.firstTree, island.lastTree);
    else
      printHooks.print("%10c%10c", '-', '-');
    // The keep marker stands beside the score in a field as wide as the longest marker, keeping
    // the later columns aligned.
    printHooks.print("%16s%-5s%8d%8d%s\n", formatScore(16, island.score).text, byKeep, island.firstReplicate,
                     island.timesHit, other);
  }
  if (used || retained) {
    printHooks.print("\nNote(s):\n");
    // A marker pointer is set only once its marker has been used, so each note explains one that
    // applies to this profile.
    if (oneTree) printHooks.print(" %4s \bOnly one tree was saved per island; island structure is undetermined\n", oneTree);
    if (retainedMark)
      printHooks.print(" %4s \bScores of retained starting trees are not evaluated, and island structure within these "
                       "trees is unknown\n",
                       retainedMark);
    if (keepMark)
      printHooks.print(" %4s \bIsland may contain trees with scores up to KEEP value (%s)\n", keepMark,
                       formatScore(0, marks.keep).text);
    if (limitMark)
      printHooks.print(" %4s \bIslands of size %u (= limit on trees saved per replicate) found in different replicates "
                       "may in fact belong to the same island\n",
                       limitMark, marks.nchuck);
    if (repeated) {
      if (oneTree)
        printHooks.print(" %4s \bMultiple observations of the same score do not imply identity of the corresponding trees\n",
                         repeated);
      else
        printHooks.print(" %4s \bMultiple hits on islands of unsaved trees may in fact represent different islands\n",
                         repeated);
    }
  }
}
