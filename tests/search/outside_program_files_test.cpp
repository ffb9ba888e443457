// The files and command-line pieces the runners of outside programs write: sequence rows and
// relaxed PHYLIP files, taxon names made safe and mapped back from the programs' trees, the
// partition file of RAxML, the model arguments of RAxML, FastTree and Garli, the quartets of
// QMC, the best tree of bpp's output, the shell words of paths and the program commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/outside_process.h"
#include "data/character_status.h"
#include "data/data_commands.h"
#include "data/data_block_fixture.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "search/bpp_runner.h"
#include "search/fasttree_runner.h"
#include "search/garli_files.h"
#include "search/outside_program_runner.h"
#include "search/program_tree_labels.h"
#include "search/qmc_runner.h"
#include "search/raxml_runner.h"
#include "search/sequence_export.h"
#include "support/temp_files.h"

namespace {

using testing_support::captured;

// Five taxa whose names hold a blank, a hyphen and a dot, a quote and an underscore; a gap,
// missing data, an ambiguity (R), a polymorphism and an uncertainty without a symbol.
const char *const kBlock = R"(
  dimensions ntax=5 nchar=7;
  format datatype=dna missing=? gap=-;
  matrix
    'Homo sapiens'  ACG-T?R
    'Crab-E.Mac'    ACGTT(AC)A
    'O''Hara'       ACGAT{ACGT}C
    x_y             TCGATAC
    Gibbon          TCGATAA
  ;
end;
)";

class OutsideProgramFilesTest : public testing_support::DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    read(kBlock);
  }
  // Defines a character partition by its command text and returns it.
  NamedSet *charPartition(const char *name, const std::string &definition) {
    EXPECT_EQ(run(std::string(name) + " = " + definition + ";", [] { return charPartitionCommand(); }), 0)
        << captured().lastMessage;
    return findSetByName(name, getAssumptionsState()->charPartitions);
  }
};

TEST_F(OutsideProgramFilesTest, RelaxedPhylipRowsInBlocksWithSafeOrQuotedNames) {
  ExportLayout layout;
  makeExportLayout(layout, ds(), false, 3, '?', nullptr);
  EXPECT_EQ(layout.nameWidth, std::string("Homo_sapiens").size() + 4);
  // A cell is its state, '-', the missing character, or its combination's symbol (N for all
  // four states; a pair without a symbol is missing).
  EXPECT_EQ(relaxedPhylipText(layout, nullptr),
            "5 7\n"
            "Homo_sapiens    ACG\n"
            "Crab-E.Mac      ACG\n"
            "OHara           ACG\n"
            "x_y             TCG\n"
            "Gibbon          TCG\n"
            "\n"
            "Homo_sapiens    -T?\n"
            "Crab-E.Mac      TTM\n"
            "OHara           ATN\n"
            "x_y             ATA\n"
            "Gibbon          ATA\n"
            "\n"
            "Homo_sapiens    R\n"
            "Crab-E.Mac      A\n"
            "OHara           C\n"
            "x_y             C\n"
            "Gibbon          A\n");

  // Excluded characters are not written; the header counts the included ones. Rows in a
  // given order, NEXUS-quoted names after two blanks, a prefix before each name.
  excludeCharRange(ds(), 1, 2);
  ExportLayout quoted;
  makeExportLayout(quoted, ds(), true, -1, '-', "^");
  const std::vector<uint32_t> order{4, 2};
  EXPECT_EQ(relaxedPhylipText(quoted, &order),
            "2 5\n"
            "  ^Gibbon          TATAA\n"
            "  ^'O''Hara'       AATNC\n");
}

TEST_F(OutsideProgramFilesTest, NamesThatCannotBeToldApartAreRefused) {
  EXPECT_EQ(checkExportTaxonNames(ds(), "RAxML"), 0);
  // Two taxa written x_y ("x_y" of the matrix reads as "x y").
  ds()->taxa->taxonNames[0] = "x y";
  EXPECT_EQ(checkExportTaxonNames(ds(), "RAxML"), 1);
  EXPECT_EQ(captured().lastMessage.substr(0, 50), "Taxa 'x y' and 'x y' would both be called 'x_y' in");
  ds()->taxa->taxonNames[0] = "(,)";
  EXPECT_EQ(checkExportTaxonNames(ds(), "FastTree"), 1);
}

TEST_F(OutsideProgramFilesTest, TipLabelsOfProgramTreesGetTheTaxaNamesBack) {
  std::string out;
  // Tips only: inner labels (support values), lengths, comments and quoted labels stay. A
  // name with a blank comes back in the NEXUS form with '_', which reads as the blank.
  ASSERT_EQ(restoreProgramTaxonLabels(ds(), "(Homo_sapiens:0.1,(Crab-E.Mac,OHara)95:0.2[&a=1,b],'x_y',Gibbon);\n",
                                      true, "RAxML", &out),
            0);
  EXPECT_EQ(out, "(Homo_sapiens:0.1,('Crab-E.Mac','O''Hara')95:0.2[&a=1,b],'x_y',Gibbon);\n");
  // A raw tree naming a taxon the program was not given is an error naming it.
  EXPECT_EQ(restoreProgramTaxonLabels(ds(), "(Homo_sapiens,Gibbon,Orang);", true, "FastTree", &out), 1);
  EXPECT_NE(captured().lastMessage.find("'Orang'"), std::string::npos);
  // In a NEXUS file, Translate numbers and the names outside the descriptions are left alone.
  ASSERT_EQ(restoreProgramTaxonLabels(ds(), "translate 1 Gibbon, 2 x_y;\ntree t = [&U] (1,(2,Crab-E.Mac));", false,
                                      "bpp", &out),
            0);
  EXPECT_EQ(out, "translate 1 Gibbon, 2 x_y;\ntree t = [&U] (1,(2,'Crab-E.Mac'));");
}

TEST_F(OutsideProgramFilesTest, PartitionFileNumbersTheWrittenCharacters) {
  NamedSet *partition = charPartition("parts", "'first part': 1-3, second: 4 6, third: 5 7");
  ASSERT_NE(partition, nullptr);
  EXPECT_EQ(raxmlPartitionText(ds(), partition), "DNA, first_part = 1-3\nDNA, second = 4, 6\nDNA, third = 5, 7\n");
  // With characters 4 and 6 excluded the second subset is empty (left out) and the third
  // holds what are now the fourth and fifth characters written.
  excludeCharRange(ds(), 3, 3);
  excludeCharRange(ds(), 5, 5);
  EXPECT_EQ(raxmlPartitionText(ds(), partition), "DNA, first_part = 1-3\nDNA, third = 4-5\n");
  // Every third character: the set listings' stride form, which RAxML reads.
  NamedSet *codons = charPartition("codons", "one: 1-7\\3, rest: 2 3 5 6");
  const std::vector<uint32_t> all{0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(writtenSubsetRanges(getSetPartition(codons), 0, all, ", "), "1-7\\3");
}

// A nucleotide model with the given parameters (the arrays the tests point into stay theirs).
Model nucleotideModel(uint32_t nst, bool equalFrequencies, bool estimatedFrequencies, double shape, double pinvar) {
  Model model{};
  model.params.dataKind = kModelNucleotide;
  model.params.nstKind = nst;
  model.params.freqsEqual = equalFrequencies;
  model.params.freqsEmpirical = !equalFrequencies && !estimatedFrequencies;
  model.params.freqsEstimated = estimatedFrequencies;
  model.params.gammaShape = shape;
  model.params.pInvar = pinvar;
  model.params.tiTvRatio = kEstimateParameter;
  return model;
}

TEST(OutsideProgramModelArguments, RaxmlModelFromTheSettings) {
  const double E = kEstimateParameter;
  const struct {
    uint32_t nst;
    bool equal, estimated;
    double shape, pinvar;
    const char *arguments;  // null: refused
    const char *note;       // printed, when not null
  } cases[] = {
      {kNstOne, true, false, 0, 0, " -m GTRCAT -c 1 -V --JC69", "final gamma optimization"},
      {kNstOne, false, false, 0, 0, nullptr, nullptr},  // F81
      {kNstTwo, true, false, E, 0, " -m GTRGAMMA --K80", nullptr},
      {kNstTwo, false, true, E, E, " -m GTRGAMMAIX --HKY85", nullptr},
      {kNstTwo, false, false, 0.5, 0, " -m GTRGAMMA --HKY85", "fixed gamma shape"},
      {kNstSix, false, false, 0, 0.2, " -m GTRCAT -c 1", "fixed proportion of invariable sites"},
  };
  for (const auto &c : cases) {
    testing_support::CapturedOutput output;
    Model model = nucleotideModel(c.nst, c.equal, c.estimated, c.shape, c.pinvar);
    double rates[6] = {E, 1, 1, 1, 1, 1};
    model.params.rates = rates;
    std::string line;
    const int rc = appendRaxmlModelArguments(&model, line);
    SCOPED_TRACE(c.arguments ? c.arguments : "refused");
    if (!c.arguments) {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(captured().lastMessage.find("F81"), std::string::npos);
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(line, c.arguments);
    if (c.note) {
      EXPECT_NE(captured().printed.find(c.note), std::string::npos) << captured().printed;
    }
  }
  Model protein{};
  protein.params.dataKind = kModelAminoAcid;
  std::string line;
  testing_support::CapturedOutput output;
  EXPECT_EQ(appendRaxmlModelArguments(&protein, line), 1);
}

TEST(OutsideProgramModelArguments, FastTreeAndGarliModels) {
  const double E = kEstimateParameter;
  testing_support::CapturedOutput output;
  Model jc = nucleotideModel(kNstOne, true, false, 0, 0);
  std::string flags;
  ASSERT_EQ(appendFastTreeModelFlags(&jc, flags), 0);
  EXPECT_EQ(flags, " -nocat");
  Model hky = nucleotideModel(kNstTwo, false, false, E, 0);
  flags.clear();
  ASSERT_EQ(appendFastTreeModelFlags(&hky, flags), 0);
  EXPECT_EQ(flags, " -gtr -gamma");
  EXPECT_NE(captured().printed.find("GTR model will be used instead"), std::string::npos);

  likelihoodOptions.ncat = 4;
  std::string settings;
  hky.params.pInvar = 0.25;
  ASSERT_EQ(appendGarliModelSettings(&hky, false, settings), 0);
  EXPECT_EQ(settings,
            "ratematrix = 2rate\nstatefrequencies = fixed\nratehetmodel = gamma\nnumratecats = 4\n"
            "invariantsites = fixed\n");
  // A restricted rate matrix; in codon mode only the rate matrix (the codon settings give the
  // other keys, each written once).
  Model custom = nucleotideModel(kNstSix, false, true, 0, 0);
  double rates[6] = {E, 1, 1, 1, 1, 1};
  uint32_t classes[6] = {0, 1, 0, 0, 1, 0};
  custom.params.rates = rates;
  custom.params.rateClass = classes;
  custom.params.ratesRestricted = 1;
  settings.clear();
  ASSERT_EQ(appendGarliModelSettings(&custom, true, settings), 0);
  EXPECT_EQ(settings, "ratematrix = ( a b a a b a )\n");
}

double quartetWeight(const void *, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // ab|cd: only the resolution that pairs the two smallest taxa, and not for the four first.
  if (a == 0 && b == 1 && c == 2 && d == 3) return 0.0;
  return a < c && b < c && a < d && b < d ? 0.5 + a + d : 0.0;
}

TEST(OutsideProgramQuartets, EveryStoredResolutionOnceWithItsWeight) {
  QmcQuartets quartets;
  quartets.taxonCount = 5;
  quartets.weight = quartetWeight;
  // i > j > k > l with i outermost; the resolution l,k|j,i is the one kept.
  EXPECT_EQ(qmcQuartetText(quartets), "1,2|3,5\n1,2|4,5\n1,3|4,5\n2,3|4,5\n");
  quartets.weighted = true;
  EXPECT_EQ(qmcQuartetText(quartets).substr(0, 36), "1,2|3,5:4.5000000000\n1,2|4,5:4.50000");
  // Four taxa whose three resolutions all weigh 0: an empty file.
  quartets.taxonCount = 4;
  EXPECT_EQ(qmcQuartetText(quartets), "");
}

// Quartet files give each weight with ten decimals, and with as many more as a weight needs to
// read back as the same single-precision number: a weight below 5e-11 is not written as 0.
TEST(OutsideProgramQuartets, WeightsReadBackAsWritten) {
  struct {
    float weight;
    const char *text;  // what is written; null: longer than ten decimals
  } cases[] = {
      {4.5f, ":4.5000000000"},
      {0.25f, ":0.2500000000"},
      {1234567.0f, ":1234567.0000000000"},
      {0.123456789f, ":0.1234567910"},
      {0.0009530447423458099f, nullptr},  // ten decimals give 0.0009530447, another float
      {3e-11f, nullptr},
      {1e-30f, nullptr},
      {1.4e-45f, nullptr},
  };
  for (const auto &c : cases) {
    std::string text;
    appendQuartetFileWeight(text, c.weight);
    ASSERT_EQ(text[0], ':') << c.weight;
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(static_cast<float>(std::strtod(text.c_str() + 1, nullptr)), c.weight) << text;
    if (c.text) EXPECT_EQ(text, c.text);
    else EXPECT_GT(text.size() - text.find('.') - 1, 10u) << text;
  }
}

TEST(OutsideProgramBpp, BestTreeFromTheLastLineOfTheOutput) {
  EXPECT_EQ(bppBestTreeDescription("run\n\n((A #0.01, B #0.02) #0.03, C #0.04) #0.05;  [P = 0.4 #2]\n\n"),
            "((A :0.01, B :0.02) :0.03, C :0.04) :0.05;");
  EXPECT_EQ(bppBestTreeDescription("no tree here\n"), "");
  // A line longer than any fixed buffer is read whole.
  std::string taxa = "(T0 #0.1";
  for (int i = 1; i < 3000; i++) taxa = "(" + taxa + ", T" + std::to_string(i) + " #0.1)";
  taxa += ");";
  const std::string best = bppBestTreeDescription("header\n" + taxa + "\n");
  EXPECT_EQ(best.size(), taxa.size());
  EXPECT_EQ(best.find('#'), std::string::npos);
}

TEST(OutsideProgramCommandLines, PathsAreShellWordsAndProgramsAreFound) {
  EXPECT_EQ(shellPathWord("/tmp/vokr.XXab12cd/vokrdata.txt"), "/tmp/vokr.XXab12cd/vokrdata.txt");
  EXPECT_EQ(shellPathWord("/tmp/it's here; rm x"), "'/tmp/it'\\''s here; rm x'");
  testing_support::CapturedOutput output;
  std::string command;
  EXPECT_EQ(resolveProgramCommand("sh -c true", "Test", "execute", "runTest", &command), 0);
  EXPECT_EQ(command, "sh -c true");
  // Shell syntax is left to the shell; a missing program is an error naming the option.
  EXPECT_EQ(resolveProgramCommand("X=1 program", "Test", "execute", "runTest", &command), 0);
  EXPECT_EQ(resolveProgramCommand("no_such_program_here --x", "Test", "execute", "runTest", &command), 1);
  EXPECT_NE(captured().lastMessage.find("'execute' option of the 'runTest' command"), std::string::npos);
  EXPECT_EQ(resolveProgramCommand("", "Test", "execute", "runTest", &command), 1);
  // A relative path is made absolute (the program runs in the run's directory), quoted when
  // the working directory's path needs it.
  testing_support::TempDirectory scratch("vokr-outside-");
  const std::string folder = scratch.file("it's a folder");
  std::filesystem::create_directory(folder);
  testing_support::writeFileText(folder + "/tool", "#!/bin/sh\n");
  std::filesystem::permissions(folder + "/tool", std::filesystem::perms::owner_all);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  EXPECT_EQ(resolveProgramCommand("./tool -v", "Test", "execute", "runTest", &command), 0);
  EXPECT_EQ(command, quoteShellWord((folder + "/tool").c_str()) + " -v");
  ASSERT_EQ(chdir(saved), 0);
}

TEST(OutsideProgramCommandLines, LastNumberAfterAMarker) {
  const std::string log = "LogLk = -3068.305 NNIs 1\nOptimize all lengths: LogLk = -3068.295 Time 0.06\n";
  EXPECT_EQ(findLastNumberAfter(log, "LogLk ="), "-3068.295");
  EXPECT_EQ(findLastNumberAfter("[!GarliScore -2611.875005][!GarliModel", "GarliScore"), "-2611.875005");
  EXPECT_EQ(findLastNumberAfter("CAT-based likelihood -3068.295100, best", "CAT-based likelihood"), "-3068.295100");
  EXPECT_EQ(findLastNumberAfter("Final score = n/a", "Final score ="), "");
  EXPECT_EQ(findLastNumberAfter("nothing", "LogLk ="), "");
}

} // namespace
