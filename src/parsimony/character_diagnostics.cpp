// The character diagnostics table of tree descriptions and the column widths that the
// per-character tables share.
#include "parsimony/character_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "parsimony/fit_indices.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/stepmatrix_data.h"

namespace {

// Caps the column only; longer taxon names still count in the measuring loop, and the cap is
// applied after it.
constexpr int kMaxTaxonLabelWidth = 32;
// One separating space and five columns of six, 1 + 5 * 6 = 31. It has to agree with the row
// format in printCharacterDiagnostics, because both the line-width calculation and the dashed rule
// use it.
constexpr int kMeasuresWidth = 31;  // " %6s" five times

// Either status bit hides a character. Constant characters pass this test, so they still widen the
// columns although the diagnostics table later leaves them out.
bool isShownCharacter(const DataSet *ds, uint32_t c) { return !(ds->charStatus[c] & (kCharExcluded | kCharEliminated)); }

int digitsOf(uint32_t n) { return static_cast<int>(std::to_string(n).size()); }

} // namespace

// Widths are first grown over the shown characters, then the label column alone gives up whatever
// the line has too much. Without parsimony data the value width keeps its starting 7.
CharacterTableColumns measureCharacterTableColumns(const DataSet *ds, int extraWidth, int valueColumns) {
  CharacterTableColumns out;
  out.characterLabelWidth = 9;
  out.valueWidth = 7;
  const ParsimonyData *pd = getParsimonyData(ds);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (!isShownCharacter(ds, c)) continue;
    if (isPolymorphicLengthInfinite(ds, c)) out.anyMarked = true;
    out.characterLabelWidth = std::max(out.characterLabelWidth, static_cast<int>(formatNumberedCharacterLabel(ds, c, 0).size()));
    if (pd && c < pd->maxLength.size()) {
      // A packed character has its length entries read at its representative's index, an unpacked
      // one at its own. The same lookup is made when the table is printed, so the measured text is
      // the printed text.
      const uint32_t r = pd->chars[c].representative == kNotPacked ? c : pd->chars[c].representative;
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", pd->decimals, static_cast<double>(pd->maxLength[r]));
      // The extra column keeps neighbouring values apart and also leaves room for a "+" mark:
      // "1234.00" has 7 characters and makes the width 8.
      out.valueWidth = std::max(out.valueWidth, static_cast<int>(std::strlen(text)) + 1);
    }
  }
  // With 31 extra, labels of 20 and four value columns of 7 the line is 79 wide. For an output
  // width of 70 the excess of 9 comes off the labels, which leaves 11.
  const int line = extraWidth + out.characterLabelWidth + valueColumns * out.valueWidth;
  if (line > getOutputWidth())
    out.characterLabelWidth = std::max(digitsOf(ds->charCount), out.characterLabelWidth - (line - getOutputWidth()));
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    out.taxonLabelWidth = std::max(out.taxonLabelWidth, static_cast<int>(std::strlen(getTaxonName(ds, t))));
  out.taxonLabelWidth = std::min(out.taxonLabelWidth, kMaxTaxonLabelWidth);
  return out;
}

// Rows combine the stored minima and maxima with the lengths passed in, so the minimum and maximum
// lengths must already be computed for the current data. If they are not, nothing is printed and 0
// lets the caller go on.
int printCharacterDiagnostics(const DataSet *ds, const std::vector<float> &lengths) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || pd->maxLength.size() != pd->charCount) return 0;
  showStatusText("Outputting character diagnostics...");
  const CharacterTableColumns cols = measureCharacterTableColumns(ds, kMeasuresWidth, 4);
  const int lw = cols.characterLabelWidth, vw = cols.valueWidth;
  printHooks.print("\nCharacter diagnostics:\n\n");
  printHooks.print("%*s%*s%*s%*s%*s%*s\n", lw, "", vw, "", vw, "Min", vw, "Tree", vw, "Max", kMeasuresWidth, "G-");
  printHooks.print("%-*s%*s%*s%*s%*s%s", lw, "Character", vw, "Range", vw, "steps", vw, "steps", vw, "steps",
                   "     CI    RI    RC    HI   fit\n");
  printDashedRule(lw + 4 * vw + kMeasuresWidth, 0);
  uint32_t constant = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (!isShownCharacter(ds, c)) continue;
    // Constant characters are only counted here, for the closing note.
    if (ds->charStatus[c] & kCharConstant) {
      constant++;
      continue;
    }
    const uint32_t r = pd->chars[c].representative == kNotPacked ? c : pd->chars[c].representative;
    // A character beyond the end of lengths is shown with length 0, which also keeps its fit
    // measures from being calculated below.
    const double L = c < lengths.size() ? lengths[c] : 0;
    const double values[4] = {pd->rangeMinimum[r], pd->minLength[r], L, pd->maxLength[r]};
    std::string line = formatNumberedCharacterLabel(ds, c, lw);
    // Pads a short label to the column but never cuts one that is longer than lw.
    line.resize(static_cast<size_t>(std::max<int>(lw, static_cast<int>(line.size()))), ' ');
    // Without fit measures the minima mean nothing either.
    const bool fit = hasFitMeasures(ds, c);
    // Tree and maximum steps that hold a lower bound within polymorphic terminals take a "+".
    const bool marked = cols.anyMarked && isPolymorphicLengthInfinite(ds, c);
    // Entries 0 and 1 are the minima, 2 and 3 the tree and maximum steps. A marked number gets vw
    // - 1 columns and the "+" takes the last, so with vw 7 and two decimals 12 becomes " 12.00+"
    // and the columns stay aligned.
    for (int k = 0; k < 4; k++) {
      char text[64];
      if (!fit && k < 2)
        std::snprintf(text, sizeof text, "%*s", vw, "n/a");
      else if (marked && k >= 2)
        std::snprintf(text, sizeof text, "%*.*f+", vw - 1, pd->decimals, values[k]);
      else
        std::snprintf(text, sizeof text, "%*.*f", vw, pd->decimals, values[k]);
      line += text;
    }
    const bool userType = (ds->charStatus[c] & kCharTypeMask) == kCharTypeStepmatrix;
    char measures[5][32];
    const FitMeasure kinds[5] = {kFitCI, kFitRI, kFitRC, kFitHI, kFitGoloboff};
    for (int k = 0; k < 5; k++) {
      // Undefined is what remains for a character of length 0. The Goloboff fit differs there for
      // stepmatrix characters, which report not applicable instead.
      double x = kFitUndefined;
      if (!fit) x = kFitNotApplicable;
      else if (kinds[k] == kFitGoloboff) x = L > 0 ? goloboffFit(pd->rangeMinimum[r], L, parsimonyOptions.gK) : userType ? kFitNotApplicable : kFitUndefined;
      else if (L > 0) x = characterFitValue(ds, lengths, c, kinds[k], nullptr);
      formatFitValue(measures[k], sizeof measures[k], 3, x);
    }
    printHooks.print("%s %6s%6s%6s%6s%6s\n", line.c_str(), measures[0], measures[1], measures[2], measures[3], measures[4]);
    // Checked after a whole row, so an interrupt ends the table at a line end and without the
    // closing note.
    if (isInterruptPending()) return 2;
  }
  printHooks.print("(%u constant %s not shown)\n", constant, constant == 1 ? "character" : "characters");
  return 0;
}
