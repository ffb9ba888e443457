// Cell edits in either storage: full storage writes the cells; compact storage copies each
// edited character's column, edits the copy and rebuilds the grouping of characters by column.
#include "data/cell_edits.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "core/partitioned_list.h"
#include "core/print_hooks.h"
#include "data/data_events.h"
#include "data/data_set.h"

int editCells(DataSet *ds, const std::vector<CellEdit> &edits) {
  if (!ds || edits.empty()) return 0;
  ColumnPatternTable *t = ds->compactColumns;
  if (!t) {
    for (const CellEdit &e : edits) setCellCode(ds, e.row, e.character, e.code);
    markDataChanged(ds);
    dataEvents().cellsChanged.announce();
    return 0;
  }
  try {
    // One new column per edited character, made before anything changes.
    std::map<uint32_t, std::unique_ptr<uint8_t[]>> copies;
    for (const CellEdit &e : edits) {
      auto &copy = copies[e.character];
      if (!copy) {
        copy.reset(new uint8_t[t->height]);
        const uint32_t column = e.character < t->columnOfChar.size() ? t->columnOfChar[e.character] : ~0u;
        if (column < t->columns.size())
          std::memcpy(copy.get(), t->columns[column], t->height);
        else
          std::memset(copy.get(), static_cast<int>(ds->symbolCount), t->height);
      }
      copy[e.row] = e.code;
    }
    // The list numbers both characters and columns: as many as the larger count.
    const auto columnCount = static_cast<uint32_t>(t->columns.size() + copies.size());
    PtnList *grouping = newPtnList(std::max(columnCount, static_cast<uint32_t>(t->columnOfChar.size())), true);
    if (!grouping) return printHooks.error(0, "Memory allocation failed while changing the data.");
    t->columns.reserve(t->columns.size() + copies.size());
    t->byteChunks.reserve(t->byteChunks.size() + copies.size());
    for (auto &[c, bytes] : copies) {
      t->columnOfChar[c] = static_cast<uint32_t>(t->columns.size());
      t->columns.push_back(bytes.get());
      t->byteChunks.push_back(std::move(bytes));
    }
    t->patternCount = static_cast<uint32_t>(t->columns.size());
    for (uint32_t c = 0; c < t->columnOfChar.size(); c++)
      if (t->columnOfChar[c] != ~0u) addToPtnList(grouping, t->columnOfChar[c], c);
    freezePtnList(grouping, t->patternCount);
    freePtnList(t->charPartition);
    t->charPartition = grouping;
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while changing the data.");
  }
  markDataChanged(ds);
  dataEvents().cellsChanged.announce();
  return 0;
}
