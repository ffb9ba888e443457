// The runFastTree command. The data go to FastTree as relaxed PHYLIP in blocks of 4000
// sites (rows in a random order when asked); its tree comes back into memory and the
// log-likelihood it reports is shown.
#include "search/fasttree_runner.h"

#include <numeric>
#include <vector>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "search/criterion.h"
#include "search/outside_options.h"
#include "search/outside_program_runner.h"
#include "search/search_commands.h"
#include "search/sequence_export.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr ProgramMessages kFastTreeMessages{"\nStarting FastTree with command line: %s\n",
                                            "\nBeginning FastTree tree search...\n\n",
                                            "\nFastTree search failed, return code = %d\n",
                                            "FastTree search is in progress..."};

} // namespace

int appendFastTreeModelFlags(const Model *model, std::string &line) {
  const ModelParameters &p = model->params;
  if (p.dataKind != kModelNucleotide)
    return printHooks.error(0, "Non-DNA models are not yet supported in the FastTree interface (but they will be "
                               "eventually).");
  const bool jukesCantor = p.nstKind == kNstOne && p.freqsEqual;
  if (!jukesCantor) {
    line += " -gtr";
    if (p.nstKind == kNstTwo || p.ratesRestricted)
      printHooks.print("\n    FastTree does not support GTR submodels other than JC; GTR model will be used instead.\n");
  }
  line += p.gammaShape != 0.0 ? " -gamma" : " -nocat";
  return 0;
}

int runFastTreeCommand() {
  OutsideOptions &o = outsideOptions;
  o.fastTreeOtherOptions[0] = '\0';
  RunnerSettings settings(kRunFastTreeOptions);
  const int parsed = settings.parse();
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  DataSet *ds = getActiveDataSet();
  std::string program;
  OutsideWorkingDirectory directory;
  const ProgramRunStart start{.programName = "FastTree", .commandName = "runFastTree", .execute = o.fastTreeExecute,
                              .keepDirectory = o.fastTreeKeepTempDir != 0};
  if (int rc = beginProgramRun(ds, start, &program, directory); rc != 0) return rc;
  if (int rc = prepareAnalysis(kLikelihoodCriterion, 0, false); rc != 0) return rc;
  std::vector<uint32_t> order;
  if (o.fastTreeShuffle) {
    order.resize(ds->activeTaxonCount);
    std::iota(order.begin(), order.end(), 0u);
    RandomGenerator generator;
    uint64_t seedA, seedB;
    seedFromParts(o.fastTreeSeed[0], o.fastTreeSeed[1], o.fastTreeSeed[2], o.fastTreeSeed[3], &seedA, &seedB);
    seedRandomGenerator(&generator, seedA, seedB);
    randomPermutation(&generator, order.data(), static_cast<uint32_t>(order.size()));
  }
  ExportLayout layout;
  makeExportLayout(layout, ds, false, 4000, '-', nullptr);
  const std::string dataPath = directory.file("fasttree_data.txt");
  if (writeProgramFile(dataPath, relaxedPhylipText(layout, o.fastTreeShuffle ? &order : nullptr)) != 0) return 1;

  printHooks.print("\nFastTree search requested.\n\nCurrent model settings =\n");
  const LikelihoodContext *context = sessionLikelihoodContext();
  if (!context) return printHooks.error(0, "The likelihood analysis could not be prepared.");
  const Model *model = getFirstModelOrDefault(*context);
  if (!model) return 1;
  printModel(context->settings, context, model, getCurrentPatternData(), false, true, false, nullptr);
  std::string line = "cd " + shellPathWord(directory.path()) + " && " + program;
  if (appendFastTreeModelFlags(model, line) != 0) return 1;
  if (o.fastTreeOtherOptions[0]) line += std::string(" ") + o.fastTreeOtherOptions;
  line += " -nt " + shellPathWord(dataPath) + " > fasttree.tre";

  // The command line sends the tree to its file itself; what FastTree reports on its
  // progress (its error output) is echoed, and read for the log-likelihood.
  std::string transcript;
  settings.commit();
  const OutsideProgramRun run{.commandLine = line, .displayName = o.fastTreeExecute, .echo = false,
                              .messages = &kFastTreeMessages, .transcript = &transcript};
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  // FastTree's trees are unrooted, whatever their basal split.
  const ProgramTreesRequest trees{.dataSet = ds, .directory = directory.path(), .programName = "FastTree",
                                  .fileName = "fasttree.tre", .showTree = o.fastTreeShowTree != 0, .unrooted = true,
                                  .plotStyle = kPlotPhylogram};
  int rc = readProgramTrees(trees);
  if (rc == 0) printProgramLogLikelihood("FastTree", findLastNumberAfter(transcript, "LogLk ="));
  return rc;
}
