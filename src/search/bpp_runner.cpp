// The runBpp command. Every file bpp reads names the taxa in one form, their names made safe
// (blanks as '_'), so that the control file, the map and the sequences agree. In a directory
// the user names, the input files are replaced and the results of an earlier run removed
// before bpp starts: a run that writes none is a failure, never the earlier run's result.
#include "search/bpp_runner.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/output_file.h"
#include "core/partitioned_list.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "data/analysis_preparation.h"
#include "data/data_export.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "search/criterion.h"
#include "search/node_age_table.h"
#include "search/outside_options.h"
#include "search/outside_program_runner.h"
#include "search/search_commands.h"
#include "search/sequence_export.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// Any value other than 0 and 1 would do. runBppCommand replaces it before the control file is
// written, because writeBppControlFile tests only for 1 and would treat an undecided value like 0.
constexpr int kEThetaUnset = 2;

// eTheta is undecided only while a run reads its options: a run that ends before deciding it,
// or whose settings go back, leaves the value it had before (the value the listing shows).
class UndecidedETheta {
 public:
  // The initializer saves the old value before the body overwrites it, so before_ holds the
  // option's value from before the run.
  explicit UndecidedETheta(int32_t &value) : value_(value), before_(value) { value_ = kEThetaUnset; }
  ~UndecidedETheta() {
    // Only the marker is undone; a value decided in the meantime stays. With 1 before the run and
    // a return right after parsing, the option goes 1, 2, 1.
    if (value_ == kEThetaUnset) value_ = before_;
  }
  UndecidedETheta(const UndecidedETheta &) = delete;
  UndecidedETheta &operator=(const UndecidedETheta &) = delete;

 private:
  int32_t &value_;
  int32_t before_;
};

constexpr ProgramMessages kBppMessages{"\nStarting bpp with command line: %s\n\n", nullptr,
                                       "\nbpp search failed, return code = %d\n", "bpp run is in progress..."};

// The files of a run that are read back: bpp's results, and the tree taken from its output.
constexpr const char *kBppResultFiles[] = {"FigTree.tre", "bpp_out.txt", "bpp_best_tree.txt"};

// Stops at the first file that cannot be removed, so files later in the list may still be there
// after an error.
int removeEarlierResults(const std::string &directory) {
  for (const char *name : kBppResultFiles) {
    const std::string path = directory + "/" + name;
    // A file that does not exist (ENOENT) is the normal case in a new directory and counts as
    // removed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return printHooks.error(0, "The file '%s' of an earlier bpp run cannot be removed (%s).\tRemove it, or name "
                                 "another directory with the 'dir' option.",
                              path.c_str(), std::strerror(errno));
  }
  return 0;
}

// The characters of one locus, in order.
std::vector<uint32_t> locusCharacters(const Partition *partition, uint32_t subset) {
  // Walks the subset's linked list up to the end marker. The sort then gives ascending character
  // numbers whatever order the list has.
  std::vector<uint32_t> characters;
  for (uint32_t c = getPtnListFirst(partition->subsets, subset); c != kNoSetMember;
       c = getPtnListNext(partition->subsets, c))
    characters.push_back(c);
  std::sort(characters.begin(), characters.end());
  return characters;
}

// The order of the checks matters. A missing buffer counts as zero trees and returns first, so the
// later tests can use the buffer, and a null loci is refused here because runBppCommand later
// reads its name.
int checkBppSettings(const OutsideOptions &o, const NamedSet *loci) {
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  const uint32_t trees = buffer ? getBufferTreeCount(buffer) : 0;
  if (trees == 0)
    return printHooks.error(0, "No starting tree is available for bpp.\tYou must provide a starting (rooted) tree, "
                               "e.g., a tree obtained using UPGMA.");
  if (!areTreesRooted(buffer))
    return printHooks.error(0, "The starting tree for bpp must be rooted.\tEither use the '%s' command to root trees "
                               "currently in memory, or get a starting tree from a method that returns rooted trees "
                               "(e.g., UPGMA).",
                            "rootTrees");
  // A species tree's tips are species, while bpp is handed every taxon as its own species.
  if (buffer->speciesTrees)
    return printHooks.error(0, "The trees in memory are species trees (their tips are species, not taxa); bpp needs a "
                               "starting tree of the taxa.\tbpp treats every taxon as its own species: get a tree of "
                               "the taxa, e.g., using UPGMA.");
  if (!loci)
    return printHooks.error(0, "No locus partition was specified for bpp.\tUse %s=<charpartition-name> to assign the "
                               "character partition to be used.",
                            "loci");
  // Tree numbers start at 1. Values below 1 are caught before the cast, which would turn a
  // negative number into a huge unsigned one.
  if (o.bppTree < 1 || static_cast<uint32_t>(o.bppTree) > trees)
    return printHooks.error(0, "Tree number %d does not exist.\tYou must use a tree number between 1 and the number "
                               "of trees in memory (= %d) using the '%s' option.",
                            o.bppTree, static_cast<int>(trees), "tree");
  // DBL_MAX marks a value the user never gave. It must be tested before the sign check below,
  // which it would pass as a positive number.
  if (o.bppThetaPrior[0] == DBL_MAX || o.bppThetaPrior[1] == DBL_MAX)
    return printHooks.error(0, "The prior distribution for 'theta' parameters has not been specified.\tUse "
                               "'thetaPrior=(<mean> CV) in the '%s' command.",
                            "runBpp");
  if (o.bppTauPrior[0] == DBL_MAX || o.bppTauPrior[1] == DBL_MAX)
    return printHooks.error(0, "The prior distribution for the root 'tau' parameter has not been specified.\tUse "
                               "'tauPrior=(<mean> CV) in the '%s' command.",
                            "runBpp");
  // Written as a negated comparison so that a NaN is refused too; a plain "<= 0" would let it
  // through.
  if (!(o.bppThetaPrior[0] > 0) || !(o.bppThetaPrior[1] > 0))
    return printHooks.error(0, "The mean and coefficient-of-variation parameters for 'thetaPrior' must both be "
                               "greater than zero.");
  if (!(o.bppTauPrior[0] > 0) || !(o.bppTauPrior[1] > 0))
    return printHooks.error(0, "The mean and coefficient-of-variation parameters for 'tauPrior' must both be greater "
                               "than zero.");
  return 0;
}

} // namespace

// A null or empty option means a temporary directory. A named one is adopted only once it exists
// and the old results are gone, so after a failure the object never refers to it.
int prepareBppDirectory(const char *dirOption, OutsideWorkingDirectory &directory) {
  if (!dirOption || !dirOption[0]) return directory.makeTemporary();
  char base[kPathSize], path[kPathSize];
  // The name is resolved against the working directory now, since the command line first changes
  // into the run's directory and then names the control file by its path; a relative path would be
  // looked up from the wrong place.
  if (!copyWorkingDirectory(base) || resolvePath(dirOption, base, path) != 0)
    return printHooks.error(0, "Attempt to create directory '%s' failed.\tCheck the directory name and make sure you "
                               "have the necessary permissions to create a directory in that location.",
                            dirOption);
  if (makeDirectory(path, 0) != 0)
    return printHooks.error(0, "Attempt to create directory '%s' failed.\tCheck the directory name and make sure you "
                               "have the necessary permissions to create a directory in that location.",
                            path);
  if (removeEarlierResults(path) != 0) return 1;
  directory.adopt(path);
  return 0;
}

// Expects settings that checkBppSettings has accepted. The chosen tree is loaded into the working
// tree, replacing what was there.
int writeBppControlFile(DataSet *ds, const NamedSet *loci, int treeNumber, const std::string &path) {
  const OutsideOptions &o = outsideOptions;
  Tree *tree = getWorkingTree();
  if (!tree || loadTreeFromBuffer(getTreeBuffer(nullptr), static_cast<uint32_t>(treeNumber), tree) == 0)
    return printHooks.error(0, "Tree %d cannot be loaded.", treeNumber);
  OutputFileWriter *writer = openOutputFileWriter(path.c_str(), 1, 0);
  if (!writer) return 1;
  // The write calls below name no writer and go to the current one, so this one is made current
  // for the whole file and the earlier one put back at the end.
  OutputFileWriter *previous = setCurrentOutputWriter(writer);
  // Any negative seed is written as -1, zero is replaced by a random one, and a positive seed is
  // written as given: -7 gives -1, 5 gives 5.
  int32_t seed = o.bppSeed < 0 ? -1 : o.bppSeed;
  if (seed == 0) {
    uint32_t word = 0;
    fillNondeterministicSeed(&word, 2147483647u);
    seed = static_cast<int32_t>(word);
  }
  writeOutputFileFormatted("seed = %d\n", static_cast<int>(seed));
  // Bare file names work because bpp is started from inside the run's directory. They must match
  // the names runBppCommand uses when it writes the inputs and reads the output.
  writeOutputFileFormatted("seqfile = %s\n", "bpp_seqfile.txt");
  writeOutputFileFormatted("Imapfile = %s\n", "bpp_Imap.txt");
  writeOutputFileFormatted("outfile = %s\n", "bpp_out.txt");
  writeOutputFileFormatted("mcmcfile = %s\n", "bpp_mcmc.txt");
  writeOutputFileText("speciesdelimitation = 0\n");
  // The option and bpp's switch run opposite ways: bppTopology 0 (estimate the tree) writes 1, and
  // 1 (fixed tree) writes 0.
  writeOutputFileFormatted("speciestree = %d\n", o.bppTopology == 0 ? 1 : 0);
  // This entry spans three lines: the count with the names, one number per species, and the tree.
  // For taxa A, B and C the first two read "species&tree = 3 A B C" and " 1 1 1". The names must
  // be spelled as in bppImapText, which makes the same exportTaxonName call.
  writeOutputFileFormatted("species&tree = %u", ds->activeTaxonCount);
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    writeOutputFileFormatted(" %s", exportTaxonName(ds, t, false).c_str());
  writeOutputFileText("\n");
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) writeOutputFileText(" 1");
  writeOutputFileText("\n");
  writeTreeDescription(tree, true, kNoLengths, false, 0, false, ',', 0, formatRelaxedPhylipTreeName);
  writeOutputFileText(";\n");
  writeOutputFileText("usedata = 1\n");
  // Must equal the number of blocks bppSequenceText writes, one for each subset of the partition.
  writeOutputFileFormatted("nloci = %u\n", getNamedSetSubsetCount(loci));
  writeOutputFileText("cleandata = 0\n");
  double shape, scale;
  // The user gives a mean and a coefficient of variation, while the file takes shape and scale.
  // For an inverse gamma, mean 0.004 and coefficient 1 correspond to shape 3 and scale 0.004 * (3
  // - 1) = 0.008.
  inverseGammaParameters(o.bppThetaPrior[0], o.bppThetaPrior[1], &shape, &scale);
  writeOutputFileFormatted("thetaprior = %g %g%s\n", shape, scale, o.bppETheta == 1 ? " e" : "");
  // Reuses shape and scale, so the thetaprior line has to be written before this call.
  inverseGammaParameters(o.bppTauPrior[0], o.bppTauPrior[1], &shape, &scale);
  writeOutputFileFormatted("tauprior = %g %g\n", shape, scale);
  writeOutputFileFormatted("finetune = %d:", o.bppAutotune ? 1 : 0);
  for (double step : o.bppFinetune) writeOutputFileFormatted(" %g", step);
  writeOutputFileText("\n");
  writeOutputFileText("print = 1 0 0 0\n");
  writeOutputFileFormatted("burnin = %d\n", static_cast<int>(o.bppBurnin));
  writeOutputFileFormatted("sampfreq = %d\n", static_cast<int>(o.bppSampfreq));
  writeOutputFileFormatted("nsample = %d\n", static_cast<int>(o.bppNsample));
  writeOutputFileFormatted("threads = %d 1 1\n", static_cast<int>(o.bppNthreads));
  int rc = closeOutputFileWriter(writer);
  // If opening the file had already made the writer current, previous is that same writer, closed
  // by now; null is set instead of a dangling pointer.
  setCurrentOutputWriter(previous == writer ? nullptr : previous);
  return rc == 0 ? 0 : 1;
}

// One line per active taxon with its name twice, as in "A A", since each taxon is its own species.
std::string bppImapText(const DataSet *ds) {
  std::string text;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    const std::string name = exportTaxonName(ds, t, false);
    text += name + " " + name + "\n";
  }
  return text;
}

// Each subset becomes a block: a line with the taxon and character counts, then the sequence rows,
// with a blank line between blocks. Without a partition the text is empty.
std::string bppSequenceText(const DataSet *ds, const NamedSet *loci) {
  const Partition *partition = getSetPartition(loci);
  std::string text;
  if (!partition) return text;
  ExportLayout layout;
  makeExportLayout(layout, ds, false, -1, '?', "^");
  for (uint32_t s = 0; s < partition->subsetCount; s++) {
    const std::vector<uint32_t> characters = locusCharacters(partition, s);
    if (s > 0) text += "\n";
    char header[64];
    // The longest possible header, 10 digits, a blank, 20 digits, a newline and the terminator,
    // takes 33 bytes, so it is never cut off.
    std::snprintf(header, sizeof header, "%u %zu\n", ds->activeTaxonCount, characters.size());
    text += header;
    appendSequenceRows(layout, characters, 0, nullptr, text);
  }
  return text;
}

// Takes the last line that is not blank, cuts it after its first semicolon and turns each '#' into
// ':'. A last line "(A #0.01, B #0.02) #0.03; 1.0" gives "(A :0.01, B :0.02) :0.03;".
std::string bppBestTreeDescription(const std::string &output) {
  size_t end = output.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  size_t start = output.find_last_of('\n', end);
  // With no newline before the end, the whole text is the line and it starts at 0.
  std::string line = output.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
  const size_t semicolon = line.find(';');
  if (semicolon == std::string::npos) return "";
  line.resize(semicolon + 1);
  for (char &c : line)
    if (c == '#') c = ':';
  return line;
}

int runBppCommand() {
  OutsideOptions &o = outsideOptions;
  const UndecidedETheta eTheta(o.bppETheta);  // outlives the settings, which may put it back
  // Static, so the choice of partition lasts from one call of the command to the next.
  static CommandPartitionChoice lociChoice;
  RunnerSettings settings(kRunBppOptions, &lociChoice);
  const int parsed = settings.parse();
  NamedSet *loci = settings.partition();
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  // Applies only when the user left eTheta open: a fixed topology gives 1, which adds " e" to the
  // thetaprior line, and an estimated one gives 0.
  if (o.bppETheta == kEThetaUnset) o.bppETheta = o.bppTopology == 1 ? 1 : 0;
  DataSet *ds = getActiveDataSet();
  // Comes before the directory is prepared, so a run refused for its settings does not delete the
  // results of an earlier one.
  if (checkBppSettings(o, loci) != 0) return 1;
  std::string program;
  OutsideWorkingDirectory directory;
  const ProgramRunStart start{.programName = "bpp", .commandName = "runBpp", .execute = o.bppExecute,
                              .temporaryDirectory = false};
  if (int rc = beginProgramRun(ds, start, &program, directory); rc != 0) return rc;
  if (prepareBppDirectory(o.bppDir, directory) != 0) return 1;
  directory.keep(o.bppKeepTempDir != 0);
  printHooks.print("\nRunning bpp from VOKR* wrapper...\n\n");
  changeIndent(4);
  char shown[130];
  printHooks.print("Directory used for bpp I/O = %s\n", shortenPathForDisplay(directory.path().c_str(), shown, 129));
  printHooks.print("Character partition defining loci for bpp = '%s'\n", loci->name);
  changeIndent(-4);
  if (int rc = prepareAnalysis(kLikelihoodCriterion, 0, false); rc != 0) return rc;
  const std::string controlPath = directory.file("bpp.ctl");
  if (writeBppControlFile(ds, loci, o.bppTree, controlPath) != 0) return 1;
  if (writeProgramFile(directory.file("bpp_Imap.txt"), bppImapText(ds)) != 0) return 1;
  if (writeProgramFile(directory.file("bpp_seqfile.txt"), bppSequenceText(ds, loci)) != 0) return 1;

  // Reached only when all input files are written. The earlier returns leave the settings
  // uncommitted, while a failure of bpp itself comes after the commit.
  settings.commit();
  const OutsideProgramRun run{
      .commandLine = "cd " + shellPathWord(directory.path()) + " && " + program + " -cfile " + shellPathWord(controlPath),
      .displayName = o.bppExecute, .echo = o.bppShowOutput != 0, .messages = &kBppMessages};
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  // Holds what both outcomes share; each branch below adds its own file name and plot style before
  // reading.
  ProgramTreesRequest trees{.dataSet = ds, .directory = directory.path(), .programName = "bpp",
                            .showTree = o.bppShowTree != 0, .rooted = true};
  if (o.bppTopology == 1) {
    trees.fileName = "FigTree.tre";
    trees.nexusFile = true;
    trees.plotStyle = kPlotPhylogram;
    if (int rc = readProgramTrees(trees); rc != 0) return rc;
    printHooks.print("\nNode ages (and associated branch lengths) estimated using bpp\n");
    Tree *tree = getWorkingTree();
    // The ages are computed on the working tree, so the first tree in the buffer is loaded into
    // it, after readProgramTrees has run.
    if (!tree || loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree) == 0) return 1;
    computeNodeHeights(tree);
    printNodeAgeTable(tree, ds, 1.0);
    return 0;
  }
  const std::string output = readWholeFile(directory.file("bpp_out.txt"));
  // An unreadable file and an empty one are not told apart here; both end the command with 1.
  if (output.empty()) {
    printHooks.print("\nUnexpected failure to open bpp output file (for getting best tree). Please report  this to "
                     "the vokr developers.\n");
    return 1;
  }
  const std::string best = bppBestTreeDescription(output);
  if (best.empty())
    return printHooks.error(0, "The output file of bpp ends without the species tree it found.");
  // The tree gets a file of its own so that readProgramTrees can read it as it reads FigTree.tre.
  if (writeProgramFile(directory.file("bpp_best_tree.txt"), best + "\n") != 0) return 1;
  trees.fileName = "bpp_best_tree.txt";
  // The lengths in this tree come from bpp's '#' values and are not times, so only the branching
  // order is drawn.
  trees.plotStyle = kPlotCladogram;
  if (int rc = readProgramTrees(trees); rc != 0) return rc;
  printHooks.print("\nRemember that bpp does not output estimates of node ages when the species tree topology is "
                   "estimated rather than fixed.  To get this information, you need to run the program again with "
                   "'%s=%s'.\n",
                   "topology", "fixed");
  return 0;
}
