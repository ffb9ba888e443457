// The QMC runner. QMC numbers the taxa as the quartet file does (from 1), so its tree is read
// through a translation of those numbers to the active taxa, whatever the taxa are called.
#include "search/qmc_runner.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/input_stream.h"
#include "core/print_hooks.h"
#include "data/data_set.h"
#include "search/outside_program_runner.h"
#include "trees/tree.h"
#include "trees/tree_description.h"

void appendQuartetFileWeight(std::string &text, float weight) {
  // Fixed notation throughout, as QMC reads it; a float needs at most some 50 decimals.
  constexpr int kMostDecimals = 60;
  char buffer[128];
  for (int decimals = 10;; decimals++) {
    std::snprintf(buffer, sizeof buffer, ":%.*f", decimals, static_cast<double>(weight));
    if (decimals >= kMostDecimals || static_cast<float>(std::strtod(buffer + 1, nullptr)) == weight) break;
  }
  text += buffer;
}

std::string qmcQuartetText(const QmcQuartets &q) {
  std::string text;
  char line[160];
  auto write = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, double w) {
    if (w == 0.0) return;
    int n = std::snprintf(line, sizeof line, "%u,%u|%u,%u", a + 1, b + 1, c + 1, d + 1);
    text.append(line, static_cast<size_t>(n));
    if (q.weighted) appendQuartetFileWeight(text, static_cast<float>(w));
    text += '\n';
  };
  if (!q.weight) return text;
  for (uint32_t i = 3; i < q.taxonCount; i++)
    for (uint32_t j = 2; j < i; j++)
      for (uint32_t k = 1; k < j; k++)
        for (uint32_t l = 0; l < k; l++) {
          write(l, k, j, i, q.weight(q.context, l, k, j, i));
          write(l, j, k, i, q.weight(q.context, l, j, k, i));
          write(l, i, k, j, q.weight(q.context, l, i, j, k));
        }
  return text;
}

namespace {

// Reads the one description of the file into the tree, the numbers 1..n naming the active
// taxa. 0 or 1.
int readQmcTree(const std::string &path, DataSet *ds, Tree *tree) {
  InputStream stream;
  InputStream *saved = getCurrentInput();
  if (openInputStream(path.c_str(), 0, nullptr, &stream) != 0) return 1;
  setCurrentInput(&stream);
  std::unique_ptr<TreeReader, TreeReader *(*)(TreeReader *)> reader(newTreeReader(ds, nullptr, false, false, true),
                                                                    freeTreeReader);
  int rc = 1;
  if (reader) {
    // The tree is the caller's: its rooting owes nothing to the trees in memory.
    reader->matchMainRooting = false;
    reader->translate = newTranslateTable(ds->activeTaxonCount);
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      const uint32_t taxon = ds->taxa ? ds->taxa->activeToTaxon[t] : t;
      addTranslation(reader->translate, std::to_string(t + 1).c_str(), getTaxonName(ds, t),
                     static_cast<int32_t>(taxon));
    }
    double weight = 1.0;
    if (hashTranslateTable(reader->translate) == 0)
      rc = parseTreeStatement(reader.get(), tree, false, false, true, "QMC tree", &weight);
  }
  setCurrentInput(saved);
  closeInputStream(&stream);
  return rc;
}

} // namespace

int runQmcProgram(const QmcQuartets &quartets, const QmcSettings &settings, DataSet *ds, Tree *tree) {
  std::string program;
  if (resolveProgramCommand(settings.command, "QMC", "qmcExec", "qSearch", &program) != 0) return 1;
  OutsideWorkingDirectory directory;
  if (directory.makeTemporary() != 0) return 1;
  if (writeProgramFile(directory.file("vokrdata.txt"), qmcQuartetText(quartets)) != 0) return 1;
  std::string line = "cd " + shellPathWord(directory.path()) + " && " + program +
                     " qrtt=vokrdata.txt otre=qmctree.txt";
  if (quartets.weighted) line += " weights=on";
  printHooks.print("\n| QMC output follows:\n");
  static constexpr ProgramMessages messages{nullptr, nullptr, "\nQMC search failed, return code = %d\n", nullptr};
  const OutsideProgramRun run{.commandLine = line, .displayName = settings.command, .echo = settings.showOutput,
                              .messages = &messages};
  if (int rc = runOutsideProgram(run); rc != 0) return rc;
  const std::string treePath = directory.file("qmctree.txt");
  if (readWholeFile(treePath).empty())
    return printHooks.error(0, "QMC did not write the file '%s' that holds its tree.", "qmctree.txt");
  return readQmcTree(treePath, ds, tree);
}
