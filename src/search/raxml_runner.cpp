// The runRAxML command. The data go to RAxML as relaxed PHYLIP with names made safe, the
// sites' partition (a character partition given here, or the model partition in effect) as a
// partition file; the best tree, or the bootstrap trees' consensus, comes back into memory.
#include "search/raxml_runner.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "data/analysis_preparation.h"
#include "data/data_export.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "lang/product_names.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "search/criterion.h"
#include "search/outside_options.h"
#include "search/outside_program_runner.h"
#include "search/search_commands.h"
#include "search/sequence_export.h"
#include "trees/trees_in_memory.h"

namespace {

// Turns the active data set and the current likelihood model into a RAxML run and brings its trees
// back. runRAxMLCommand drives it: it reads the options, obtains the program and working
// directory, prepares the likelihood analysis, writes the data and partition files, and extends
// one command string step by step. appendRaxmlModelArguments supplies the model part and can
// refuse the model, while raxmlPartitionText supplies the partition file. The directory must exist
// before a file is written, and the analysis must be prepared before the model is read. The run
// name "vokr" links the command line to the result files opened afterwards.
constexpr ProgramMessages kRaxmlMessages{"\nStarting RAxML with command line: %s\n", "\nBeginning RAxML tree search...\n\n",
                                         "\nRAxML search failed, return code = %d\n", "RAxML search is in progress..."};

// Decides between JC69 and F81, and between K80 and HKY85. Frequencies given as numbers count as
// equal when all four lie within 1e-10 of 0.25, so 0.25 typed four times acts like freqsEqual.
// Empirical, estimated or absent frequencies count as unequal without looking at values.
bool frequenciesCountAsEqual(const ModelParameters &p) {
  if (p.freqsEqual) return true;
  if (p.freqsEmpirical || p.freqsEstimated || !p.freqs) return false;
  for (uint32_t i = 0; i < 4; i++)
    if (std::fabs(p.freqs[i] - 0.25) > 1e-10) return false;
  return true;
}

// "%.12f" without the trailing zeros (and without a trailing point).
std::string formatPrecision(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.12f", value);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the zero stripping, so whole numbers keep their own zeros: 10 becomes
  // "10.000000000000", then "10.", then "10". A value of 0.001 ends as "0.001".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A seed of 0 means that none was given, and a nondeterministic word replaces it. Any other seed
// passes through unchanged, so a run can be repeated by giving it.
int32_t seedOrSystemSeed(int32_t seed) {
  if (seed != 0) return seed;
  uint32_t word = 0;
  fillNondeterministicSeed(&word, 2147483647u);
  return static_cast<int32_t>(word);
}

} // namespace

// The arguments are appended piece by piece, so after a refusal the line may already hold some of
// them. The caller has to drop it then, as runRAxMLCommand does by returning.
int appendRaxmlModelArguments(const Model *model, std::string &line) {
  const ModelParameters &p = model->params;
  if (p.dataKind != kModelNucleotide)
    return printHooks.error(0, "Non-DNA models are not yet supported in the RAxML interface (but they will be eventually).");
  // Zero is the off value of both parameters; a fixed shape of 0.5 therefore turns gamma on, and
  // only adds a note further down.
  const bool gamma = p.gammaShape != 0.0;
  const bool invariable = p.pInvar != 0.0;
  line += gamma ? " -m GTRGAMMA" : " -m GTRCAT";
  if (invariable && gamma) line += "I";
  if (p.freqsEstimated) line += "X";
  if (!gamma) line += " -c 1";
  if (gamma && p.gammaShape != kEstimateParameter)
    printHooks.print("\n----- Note: \bCurrent model settings for VOKR* are for a fixed gamma shape parameter, but RAxML "
                     "only supports ML estimation of this parameter.  Be sure to specify shape=estimate in VOKR* to "
                     "compare likelihoods.\n");
  if (invariable && p.pInvar != kEstimateParameter)
    printHooks.print("\n----- Note: \bCurrent model settings for VOKR* are for a fixed proportion of invariable sites, "
                     "but RAxML only supports ML estimation of this parameter.  Be sure to specify pinvar=estimate in "
                     "VOKR* to compare likelihoods.\n");
  if (!gamma && !invariable) {
    printHooks.print("\n----- Note: \bRAxML (at least up to version 8.2.8) insists on doing a final gamma "
                     "optimization, even though gamma-distributed rates are not in effect.  There seems to be no way "
                     "to avoid this; however, the likelihood score given prior to this optimization should "
                     "correspond the likelihood found by %s.\n",
                     getProductName());
    // This goes with the GTRCAT model chosen above: no gamma and no invariable sites means one
    // rate for all sites.
    line += " -V";
  }
  const bool equalFrequencies = frequenciesCountAsEqual(p);
  if (p.nstKind == kNstOne) {
    if (!equalFrequencies)
      return printHooks.error(0, "RAxML does not support the F81 model (1 substitution type and unequal base "
                                 "frequencies.\tEither request equal base frequencies (JC69) or 2 substitution types "
                                 "(HKY85).");
    line += " --JC69";
  } else if (p.nstKind == kNstTwo) {
    if (equalFrequencies) {
      line += " --K80";
    } else {
      line += " --HKY85";
      // The note appears only when neither the ratio nor kappa is marked for estimation; one of
      // them is enough to suppress it.
      if (p.tiTvRatio != kEstimateParameter && p.kappa != kEstimateParameter)
        printHooks.print("\n----- Note: \bCurrent model settings for VOKR* are for a fixed transition/transversion "
                         "rate, but RAxML only supports ML estimation of the rate.  Be sure to specify "
                         "tratio=estimate in VOKR* to compare likelihoods.\n");
    }
  } else if (p.nstKind == kNstSix) {
    // Six types need no further option because the -m argument already names GTR. Missing rates
    // count as fixed, and the first rate alone decides. The note on restricted rates is reached
    // only when the rates are estimated.
    if (!p.rates || p.rates[0] != kEstimateParameter)
      printHooks.print("\n----- Note: \bCurrent model settings for VOKR* are for a fixed 6ST rate matrix, but RAxML "
                       "only supports ML estimation of the rate matrix parameters.  Be sure to specify "
                       "rmatrix=estimate in VOKR* to compare likelihoods.\n");
    else if (p.ratesRestricted)
      printHooks.print("\n----- Note: \bRAxML does not support \"custom\" GTR models.  Full 6ST GTR model will be "
                       "used.");
  }
  return 0;
}

std::string raxmlPartitionText(const DataSet *ds, const NamedSet *partitionSet) {
  const Partition *partition = getSetPartition(partitionSet);
  if (!partition) return "";
  // Ranges count positions in this list, not original character numbers: if characters 1 and 2 are
  // excluded, character 3 is written as 1.
  const std::vector<uint32_t> characters = listIncludedCharacters(ds);
  std::string text;
  for (uint32_t s = 0; s < partition->subsetCount; s++) {
    std::string ranges = writtenSubsetRanges(partition, s, characters, ", ");
    if (ranges.empty()) continue;
    std::string name = getSubsetName(partition, s);
    std::vector<char> safe(name.size() + 8);
    formatExportName(name.c_str(), true, false, safe.data(), safe.size());
    // The type is fixed as DNA. The command writes this file before the model is checked, but
    // appendRaxmlModelArguments then ends the command for other data kinds.
    text += "DNA, " + std::string(safe.data()) + " = " + ranges + "\n";
  }
  return text;
}

int runRAxMLCommand() {
  OutsideOptions &o = outsideOptions;
  // These values hold for one command and must be reset before the parse, which may set them. Left
  // alone, the seeds of 0 are replaced by drawn ones and the precision of -1 adds no -e argument.
  o.raxmlOtherOptions[0] = '\0';
  o.raxmlPseed = o.raxmlBseed = 0;
  o.raxmlOptPrecision = -1.0;
  static CommandPartitionChoice partitionChoice;
  RunnerSettings settings(kRunRAxMLOptions, &partitionChoice);
  const int parsed = settings.parse();
  NamedSet *charPartition = settings.partition();
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  DataSet *ds = getActiveDataSet();
  NamedSet *modelPartition = likelihoodUserValues.modelPartition;
  // The command line has room for one -q file, so two partitions are refused here. The choice
  // between them further down relies on at most one being set.
  if (charPartition && modelPartition)
    return printHooks.error(0, "You specify both a character partition (\"cpartition\") when a model partition is also "
                               "in effect.\tEither do \"lset mpartition=none;\" or do not specify 'cpartition' on the "
                               "RAxML command.");
  std::string program;
  OutsideWorkingDirectory directory;
  const ProgramRunStart start{.programName = "RAxML", .commandName = "runRAxML", .execute = o.raxmlExecute,
                              .keepDirectory = o.raxmlKeepTempDir != 0};
  // Supplies the program and the directory that the paths below are built from, so it must come
  // before the first file is written.
  if (int rc = beginProgramRun(ds, start, &program, directory); rc != 0) return rc;
  // RAxML does the search, yet the analysis is prepared here too, because the model to print and
  // translate is read from the session's likelihood context.
  if (int rc = prepareAnalysis(kLikelihoodCriterion, 0, false); rc != 0) return rc;

  ExportLayout layout;
  makeExportLayout(layout, ds, false, -1, '?', nullptr);
  const std::string dataPath = directory.file("vokrdata.txt");
  if (writeProgramFile(dataPath, relaxedPhylipText(layout, nullptr)) != 0) return 1;
  // Stays empty without a partition, which is how the -q step below knows to add nothing.
  std::string partitionPath;
  if (NamedSet *partition = charPartition ? charPartition : modelPartition) {
    partitionPath = directory.file("partition.txt");
    if (writeProgramFile(partitionPath, raxmlPartitionText(ds, partition)) != 0) return 1;
  }

  // RAxML writes its results into the current directory, so the shell moves there first; with "&&"
  // a failed cd keeps the program from starting.
  std::string line = "cd " + shellPathWord(directory.path()) + " && " + program + " -s " + shellPathWord(dataPath);
  printHooks.print("\nRAxML search requested.\n\nCurrent model settings =\n");
  const LikelihoodContext *context = sessionLikelihoodContext();
  if (!context) return printHooks.error(0, "The likelihood analysis could not be prepared.");
  const Model *model = getFirstModelOrDefault(*context);
  if (!model) return 1;
  printModel(context->settings, context, model, getCurrentPatternData(), false, true, false, nullptr);
  if (appendRaxmlModelArguments(model, line) != 0) return 1;
  if (!partitionPath.empty()) line += " -q " + shellPathWord(partitionPath);
  // RAxML ends its output file names with the -n value. The names read below end in ".vokr" and
  // must change together with it.
  line += " -T 2 -n vokr";
  line += std::string(" -f ") + (o.raxmlAlgorithm ? 'o' : 'd');
  if (o.raxmlOptPrecision > 0) line += " -e " + formatPrecision(o.raxmlOptPrecision);
  char numbers[64];
  // -N counts bootstrap replicates when -b is present and separate searches otherwise. The -p seed
  // is added in both cases.
  if (o.raxmlBootstrap) {
    std::snprintf(numbers, sizeof numbers, " -b %d -N %u", seedOrSystemSeed(o.raxmlBseed),
                  static_cast<unsigned>(o.raxmlNBootReps));
  } else {
    std::snprintf(numbers, sizeof numbers, " -N %u", static_cast<unsigned>(o.raxmlNRuns));
  }
  line += numbers;
  std::snprintf(numbers, sizeof numbers, " -p %d", seedOrSystemSeed(o.raxmlPseed));
  line += numbers;
  if (o.raxmlOtherOptions[0]) line += std::string(" ") + o.raxmlOtherOptions;

  // Reached only with a complete command line: each earlier return leaves the settings
  // uncommitted.
  settings.commit();
  const OutsideProgramRun run{.commandLine = line, .displayName = o.raxmlExecute, .echo = o.raxmlShowOutput != 0,
                              .messages = &kRaxmlMessages};
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  const ProgramTreesRequest trees{.dataSet = ds, .directory = directory.path(), .programName = "RAxML",
                                  .fileName = o.raxmlBootstrap ? "RAxML_bootstrap.vokr" : "RAxML_bestTree.vokr",
                                  .bootstrap = o.raxmlBootstrap != 0, .showTree = o.raxmlShowTree != 0,
                                  .unrooted = true, .plotStyle = kPlotPhylogram};
  int rc = readProgramTrees(trees);
  if (rc == 0 && !trees.bootstrap) {
    // Without rate variation RAxML still ends with an optimisation under gamma rates: the
    // score of the model asked for is the one before it (of the one search it made).
    const std::string info = readWholeFile(directory.file("RAxML_info.vokr"));
    // These are the zero tests appendRaxmlModelArguments uses, so the text searched for fits the
    // arguments sent. Without rate variation and with several runs no score is printed, since the
    // last CAT-based figure need not belong to the best tree.
    const bool rateVariation = model->params.gammaShape != 0.0 || model->params.pInvar != 0.0;
    if (rateVariation)
      printProgramLogLikelihood("RAxML", findLastNumberAfter(info, "Final GAMMA-based Score of best tree"));
    else if (o.raxmlNRuns == 1)
      printProgramLogLikelihood("RAxML", findLastNumberAfter(info, "CAT-based likelihood"));
  }
  return rc;
}
