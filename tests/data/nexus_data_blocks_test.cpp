// Reading DATA, TAXA and CHARACTERS blocks: cells as the record stores them under full and
// compact storage, the layouts of the matrix, labels, joined blocks, and the numbered errors
// of broken blocks, which leave the data set in memory as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <strings.h>
#include <vector>

#include "support/interp_test_support.h"
#include "data_block_fixture.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/partitioned_list.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/ancestral_states.h"
#include "data/data_commands.h"
#include "data/data_events.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "data/taxon_status.h"
#include "data/user_types.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// Feeds block texts to the NEXUS reader and checks the record it leaves active: counts, cells,
// labels, status words, named sets and messages. The parameterized tests run under full and
// compact storage with the same expectations. Reading may make another record active, so tests
// look through ds() after each block and keep older pointers to check that a failed block changed
// nothing. Options, named sets and the allocation-failure flag are global and must be put back or
// cleared by whoever changes them.
class DataBlockTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    savedGapMode_ = dataOptions.gapMode;
    savedMsTaxa_ = dataOptions.msTaxa;
    dataOptions.dataStorage = static_cast<uint8_t>(GetParam());
    saved_ = setActiveDataSet(newDataSet());
  }
  void TearDown() override {
    // What is freed is the record active now, which need not be the one SetUp made, since a
    // successful block can replace it.
    DataSet *ds = setActiveDataSet(saved_);
    freeMatrixStorage(ds, true);
    resetOptionSet(0, true);
    // The OPTIONS command's settings outlive the block and no option reset puts them back.
    dataOptions.gapMode = savedGapMode_;
    dataOptions.msTaxa = savedMsTaxa_;
  }
  decltype(dataOptions.gapMode) savedGapMode_{};
  decltype(dataOptions.msTaxa) savedMsTaxa_{};

  // Reads one block (the text after "begin <kind>;") as the command loop hands it over.
  int block(int kind, const std::string &text) {
    MemoryInput input(text);
    DataSet *ds = getActiveDataSet();
    DataSet *previous = nullptr;
    // When characters are already present, the block is read into a new record that has the old
    // one's taxa, and the old record is passed along as the one to join or to keep on failure.
    // Otherwise the block fills the active record directly and there is no previous one.
    if (kind == kBlockCharactersKind && (ds->dataFlags & kDataCharacters)) {
      previous = ds;
      ds = copyTaxaPart(previous);
    }
    setDataSetStorage(ds, dataOptions.dataStorage);
    return readDataBlock(kind, ds, previous);
  }
  int data(const std::string &text) { return block(kBlockData, text); }
  // Runs a command on its arguments.
  static int run(int (*command)(), const char *text) {
    MemoryInput input(text);
    return command();
  }

  // Three characters with a set of every kind that grows with joined characters.
  static constexpr const char *kThreeCharacters =
      "dimensions ntax=2 nchar=3; format symbols=\"01\";\nmatrix\na 010\nb 101\n;\nend;";
  static constexpr const char *kTwoMoreCharacters =
      "title X; dimensions nchar=2; format symbols=\"01\";\nmatrix\na 01\nb 10\n;\nend;";
  // An ASSERT in a helper leaves only the helper, so callers wrap this in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void readThreeCharactersWithSets() {
    ASSERT_EQ(data(kThreeCharacters), 0);
    ASSERT_EQ(run(charPartitionCommand, "halves = x: 1-2, y: 3;"), 0) << captured().lastMessage;
    ASSERT_EQ(run(wtSetCommand, "heavy = 3: 2;"), 0) << captured().lastMessage;
    ASSERT_EQ(run(typeSetCommand, "ordered = ord: 1;"), 0) << captured().lastMessage;
    ASSERT_EQ(run(charSetCommand, "ends = 1 3;"), 0) << captured().lastMessage;
  }
  // The three characters and their sets as readThreeCharactersWithSets left them, in `record`
  // (active), the named sets made for it.
  void expectThreeCharactersWithSets(DataSet *record) {
    ASSERT_EQ(ds(), record);
    EXPECT_TRUE(namedSetsAreFor(record));
    EXPECT_EQ(ds()->charCount, 3u);
    EXPECT_EQ(ds()->blockCount, 1u);
    const std::vector<int> row1 = {1, 0, 1};
    for (uint32_t c = 0; c < 3; c++) EXPECT_EQ(cell(1, c), row1[c]) << c;
    AssumptionsState *state = getAssumptionsState();
    NamedSet *halves = findSetByName("halves", state->charPartitions);
    ASSERT_NE(halves, nullptr);
    EXPECT_EQ(getSetPartition(halves)->elementCount, 3u);
    // This partition is registered when blocks are joined, so finding it here would mean that a
    // failed join had left traces.
    EXPECT_EQ(findSetByName("Blocks", state->charPartitions), nullptr);
    NamedSet *ends = findSetByName("ends", state->charSets);
    ASSERT_NE(ends, nullptr);
    EXPECT_EQ(setSize(static_cast<Set *>(namedSetData(ends, false))), 2u);
    NamedSet *heavy = findSetByName("heavy", state->weightSets);
    ASSERT_NE(heavy, nullptr);
    EXPECT_EQ(static_cast<CharacterWeight *>(namedSetData(heavy, false))[1].weight, 3.0f);
    NamedSet *ordered = findSetByName("ordered", state->typeSets);
    ASSERT_NE(ordered, nullptr);
    // Applying the type set writes the type bits of the status words, so this shows that the set
    // can still be used and not merely that it is still listed.
    EXPECT_EQ(applyTypeSet(ordered, ds(), false), 0);
    EXPECT_EQ(ds()->charStatus[0] & kCharTypeBits, static_cast<uint32_t>(kCharTypeOrdered));
  }

  DataSet *ds() const { return getActiveDataSet(); }
  // The taxon index counts active taxa, which differ from matrix rows once taxa are deleted. Codes
  // below symbolCount are states, symbolCount itself is missing and combinations lie above it; a
  // gap has its own code.
  CellCode cell(uint32_t t, uint32_t c) const { return getCellCode(ds(), t, c); }
  std::string taxon(uint32_t t) const { return getTaxonName(ds(), t); }
  // The code of a cell entered alone in a one-cell DNA row of the same data set.
  CellCode missing() const { return static_cast<CellCode>(ds()->symbolCount); }
  // Bits run row by row over all characters: with 8 characters, taxon 1 and character 2 are bit 1
  // * 8 + 2 = 10. The positions therefore depend on charCount and change when blocks are joined.
  bool polymorphic(uint32_t t, uint32_t c) const {
    return isSetMember(ds()->polymorphicCells, t * ds()->charCount + c);
  }

  CapturedOutput output;
  DataSet *saved_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Storage, DataBlockTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "compact" : "full"; });

TEST_P(DataBlockTest, DnaCellsDecodeToStatesMissingGapAndCombinations) {
  ASSERT_EQ(data("dimensions ntax=3 nchar=8; format datatype=dna gap=-;\n"
                 "matrix\n"
                 "one   ACGT?-RN\n"
                 "two   a{AG}(AG){ACGT}{}r{A-}T\n"
                 "three TTTT TTTT\n"
                 ";\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_NE(captured().printed.find("\nData matrix has 3 taxa, 8 characters\n"), std::string::npos);
  EXPECT_NE(captured().printed.find("Valid character-state symbols: ACGT\n"), std::string::npos);
  EXPECT_EQ(ds()->symbolCount, 4u);
  EXPECT_EQ(ds()->dataFlags & 0x7, kDataTaxa | kDataCharacters);
  EXPECT_EQ(taxon(0), "one");
  EXPECT_EQ(taxon(2), "three");
  for (uint32_t c = 0; c < 4; c++) EXPECT_EQ(cell(0, c), c);
  EXPECT_EQ(cell(0, 4), missing());
  EXPECT_EQ(cell(0, 5), kGapCode);
  // R, {AG} and (AG) are one combination code; only (AG) is a polymorphism.
  CellCode ag = cell(0, 6);
  EXPECT_GT(ag, missing());
  // Bit i of the mask stands for state i in the order of the symbols ACGT, so A (0) and G (2) give
  // 1 + 4 = 0x5.
  EXPECT_EQ(getCodeStateMask(ds(), ag), 0x5u);
  EXPECT_EQ(cell(1, 1), ag);
  EXPECT_EQ(cell(1, 2), ag);
  EXPECT_EQ(cell(1, 5), ag);
  EXPECT_TRUE(polymorphic(1, 2));
  EXPECT_FALSE(polymorphic(1, 1));
  EXPECT_TRUE(ds()->polymorphicCellsPresent);
  // N and {ACGT} are the all-state combination, not the missing code; {} is missing.
  EXPECT_EQ(cell(0, 7), cell(1, 3));
  EXPECT_NE(cell(1, 3), missing());
  EXPECT_EQ(getCodeStateMask(ds(), cell(1, 3)), 0xFu);
  EXPECT_EQ(cell(1, 4), missing());
  // A gap inside a state set becomes a simple gap, with one warning after the matrix.
  EXPECT_EQ(cell(1, 6), kGapCode);
  EXPECT_NE(captured().printed.find("These have been reset to simple gaps."), std::string::npos);
  // Lower case reads as the same states.
  EXPECT_EQ(cell(1, 0), 0);
  EXPECT_EQ(cell(2, 0), 3);
  // Gaps and all-state combinations count as missing only under gapMode=missing.
  dataOptions.gapMode = 0;
  EXPECT_TRUE(isCellMissing(ds(), 0, 5));
  EXPECT_TRUE(isCellMissing(ds(), 1, 3));
  // The stored codes are the same as before. The option is consulted at each call, so a change
  // takes effect without reading the matrix again, while "?" is missing under both settings.
  dataOptions.gapMode = 1;
  EXPECT_FALSE(isCellMissing(ds(), 0, 5));
  EXPECT_FALSE(isCellMissing(ds(), 1, 3));
  EXPECT_TRUE(isCellMissing(ds(), 0, 4));
}

TEST_P(DataBlockTest, InterleavedPagesMatchRowsByLabel) {
  ASSERT_EQ(data("dimensions ntax=3 nchar=7; format datatype=dna interleave;\n"
                 "matrix\n"
                 "alpha ACG\n"
                 "beta  CCG\n"
                 "gamma GCG\n"
                 "\n"
                 "alpha TTAA\n"
                 "beta  TTAC\n"
                 "gamma TTAG\n"
                 ";\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_EQ(cell(0, 0), 0);
  EXPECT_EQ(cell(1, 0), 1);
  EXPECT_EQ(cell(2, 0), 2);
  // The first page holds three cells per row and the second four, so index 6 is the last cell of
  // the second page. Pages may differ in width as long as the rows within one agree.
  EXPECT_EQ(cell(0, 6), 0);
  EXPECT_EQ(cell(1, 6), 1);
  EXPECT_EQ(cell(2, 6), 2);
  EXPECT_EQ(cell(2, 3), 3);
}

TEST_P(DataBlockTest, InterleavedRowOneCellShortIsError312) {
  EXPECT_EQ(data("dimensions ntax=2 nchar=6; format datatype=dna interleave;\n"
                 "matrix\n"
                 "alpha ACG\n"
                 "beta  CC\n"
                 "alpha TTA\n"
                 "beta  TTAC\n"
                 ";\nend;"),
            1);
  // Both rows have six cells in total, alpha as 3 + 3 and beta as 2 + 4, so a check of the totals
  // against Nchar would pass. Only the comparison within the first page finds the short row.
  ASSERT_FALSE(captured().errors.empty());
  EXPECT_EQ(captured().errors.back(), 312);
  EXPECT_NE(captured().lastMessage.find("(2) differs from that of preceding rows (3)"), std::string::npos);
}

// The reader of a character's cells by active taxon gives what getCellCode gives, with taxa
// deleted (active taxa no longer the rows) and characters eliminated (no compact column).
TEST_P(DataBlockTest, CharacterCellsReadAsGetCellCode) {
  ASSERT_EQ(data("dimensions ntax=4 nchar=6; format datatype=dna gap=-; eliminate 3;\n"
                 "matrix\none ACGT?-\ntwo a{AG}(AG)-Tc\nthree TTTTTT\nfour GGC?AA\n;\nend;"),
            0)
      << captured().lastMessage;
  {
    MemoryInput input("2;");
    // Removes the second taxon from the active ones. Active taxa 0, 1 and 2 are then rows 0, 2 and
    // 3, so a reader that confused the two numberings would return cells of the wrong taxon.
    ASSERT_EQ(taxonStatusCommand(1, 0), 0);
  }
  ASSERT_EQ(ds()->activeTaxonCount, 3u);
  CharacterCells cells(ds());
  for (uint32_t c = 0; c < ds()->charCount; c++) {
    // The reader is positioned on one character at a time, and the index below runs over active
    // taxa. The loop includes the eliminated character, for which it must answer as getCellCode
    // does.
    cells.select(c);
    for (uint32_t t = 0; t < ds()->activeTaxonCount; t++) EXPECT_EQ(cells[t], cell(t, c)) << t << " " << c;
  }
  EXPECT_EQ(cell(1, 0), 3u);  // "three" is the second active taxon
}

TEST_P(DataBlockTest, TransposedRowsAreCharacters) {
  // Each row lists one character across the taxa a, b and c, so the taxon names have to come from
  // Taxlabels and the row labels name characters. The row "second" gives 2 to a, the polymorphism
  // of 0 and 1 to b, and missing to c.
  ASSERT_EQ(data("dimensions ntax=3 nchar=2; format symbols=\"012\" transpose;\n"
                 "taxlabels a b c;\n"
                 "matrix\n"
                 "first  012\n"
                 "second 2(01)?\n"
                 ";\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_EQ(cell(0, 0), 0);
  EXPECT_EQ(cell(1, 0), 1);
  EXPECT_EQ(cell(2, 0), 2);
  EXPECT_EQ(cell(0, 1), 2);
  EXPECT_EQ(getCodeStateMask(ds(), cell(1, 1)), 0x3u);
  EXPECT_TRUE(polymorphic(1, 1));
  EXPECT_EQ(cell(2, 1), missing());
  EXPECT_STREQ(getCharacterName(ds(), 0), "first");
  EXPECT_STREQ(getCharacterName(ds(), 1), "second");
}

TEST_P(DataBlockTest, MatchCharacterCopiesTheFirstRow) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=4; format datatype=protein matchchar=. gap=-;\n"
                 "matrix\nfirst  MKV-\nsecond .A..\n;\nend;"),
            0)
      << captured().lastMessage;
  for (uint32_t c : {0u, 2u}) EXPECT_EQ(cell(1, c), cell(0, c));
  // The match character copies a gap just as it copies a state. The one cell written out, A, is
  // state 0 of the protein symbols.
  EXPECT_EQ(cell(1, 3), kGapCode);
  EXPECT_EQ(cell(1, 1), 0);
}

TEST_P(DataBlockTest, MatchCharacterInTheFirstRowIsError311) {
  // The first row has no row above it to copy from, so the block fails.
  EXPECT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna matchchar=.;\n"
                 "matrix\nfirst .A\nsecond AA\n;\nend;"),
            1);
  EXPECT_EQ(captured().errors.back(), 311);
}

TEST_P(DataBlockTest, UserEquateMacrosAndSymbolRanges) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; format symbols=\"0~3\" equate=\"x=(01) y={1 2} z=3\";\n"
                 "matrix\none xyz\ntwo 0{0~2}1\n;\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_STREQ(ds()->symbols, "0123");
  // x is written with parentheses, hence polymorphic, and covers states 0 and 1, mask 1 + 2 = 0x3.
  // y uses braces and is only uncertain, mask 2 + 4 = 0x6, with the blank inside it ignored. The
  // range {0~2} in a cell expands to three states, 1 + 2 + 4 = 0x7.
  EXPECT_EQ(getCodeStateMask(ds(), cell(0, 0)), 0x3u);
  EXPECT_TRUE(polymorphic(0, 0));
  EXPECT_EQ(getCodeStateMask(ds(), cell(0, 1)), 0x6u);
  EXPECT_FALSE(polymorphic(0, 1));
  EXPECT_EQ(cell(0, 2), 3);
  EXPECT_EQ(getCodeStateMask(ds(), cell(1, 1)), 0x7u);
  EXPECT_NE(captured().printed.find("   x ==> (01)\n   y ==> {12}\n   z ==> 3\n"), std::string::npos);
}

TEST_P(DataBlockTest, UserSymbolsComeBeforeTheNucleotides) {
  ASSERT_EQ(data("dimensions ntax=1 nchar=2; format datatype=dna symbols=\"X\";\nmatrix\none XA\n;\nend;"), 0)
      << captured().lastMessage;
  // The added symbol takes code 0 and moves the nucleotides up, so A is 1 here. Code that works on
  // nucleotide states cannot assume that they start at 0.
  EXPECT_STREQ(ds()->symbols, "XACGT");
  EXPECT_EQ(cell(0, 0), 0);
  EXPECT_EQ(cell(0, 1), 1);
  EXPECT_TRUE(ds()->dataFlags & kDataUserSymbols);
}

TEST_P(DataBlockTest, TaxaBlockThenCharactersBlock) {
  ASSERT_EQ(block(kBlockTaxaKind, "dimensions ntax=3; taxlabels Homo Pan Gorilla;\nend;"), 0)
      << captured().lastMessage;
  EXPECT_EQ(ds()->dataFlags, kDataTaxa);
  // The record has taxa but no characters yet, so this block is read straight into it and its rows
  // are matched with the taxa already there.
  ASSERT_EQ(block(kBlockCharactersKind, "title genes; dimensions nchar=2; format datatype=dna;\n"
                                        "charlabels c1 c2;\nmatrix\nHomo AC\nPan AG\nGorilla TT\n;\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_EQ(ds()->dataFlags & 0x7, kDataTaxa | kDataCharacters);
  EXPECT_EQ(taxon(1), "Pan");
  EXPECT_EQ(cell(2, 1), 3);
  EXPECT_STREQ(getCharacterName(ds(), 1), "c2");
}

// A CHARACTERS block with new taxa after a TAXA block replaces the taxa only when it is read
// whole: one that fails or is skipped leaves the TAXA block's taxa.
TEST_P(DataBlockTest, CharactersBlockWithNewTaxaReplacesTheTaxaOnlyWhenRead) {
  ASSERT_EQ(block(kBlockTaxaKind, "dimensions ntax=3; taxlabels Homo Pan Gorilla;\nend;"), 0)
      << captured().lastMessage;
  DataSet *taxaRecord = ds();
  EXPECT_EQ(block(kBlockCharactersKind, "dimensions newtaxa ntax=2 nchar=2; format datatype=dna;\n"
                                        "matrix\nm AC\n;\nend;"),
            1);
  // A skipped block counts as success and returns 0, so the result alone does not tell that the
  // taxa stayed; the checks below do. The block before it failed because it had one row for two
  // taxa.
  EXPECT_EQ(block(kBlockCharactersKind, "dimensions newtaxa ntax=2 nchar=2; format datatype=continuous;\n"
                                        "matrix\nm 1 2\nn 3 4\n;\nend;"),
            0);
  ASSERT_EQ(ds(), taxaRecord);
  EXPECT_EQ(ds()->dataFlags, kDataTaxa);
  EXPECT_EQ(ds()->taxonCount, 3u);
  EXPECT_EQ(taxon(2), "Gorilla");
  ASSERT_EQ(block(kBlockCharactersKind, "dimensions newtaxa ntax=2 nchar=2; format datatype=dna;\n"
                                        "matrix\nm AC\nn AG\n;\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_EQ(ds()->taxonCount, 2u);
  EXPECT_EQ(taxon(1), "n");
  EXPECT_EQ(cell(1, 1), 2);
}

// A block that fails gives back the settings its commands changed: the Options command's
// gapMode and msTaxa, and the default character type that setting up its characters resets.
TEST_P(DataBlockTest, AFailedBlockGivesBackTheSettingsItChanged) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\na AC\nb AG\n;\nend;"), 0)
      << captured().lastMessage;
  setDefaultCharType(kCharTypeOrdered);
  copyStringBounded(dataOptions.defType, "ord", sizeof dataOptions.defType);
  dataOptions.gapMode = dataOptions.msTaxa = 0;
  // The Options command has already been carried out when the matrix fails for want of a second
  // row, so both settings must be actively put back. The ordered default type was likewise reset
  // on the way, as a code and as text.
  EXPECT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna;\n"
                 "options gapmode=newstate mstaxa=polymorph;\nmatrix\na AC\n;\nend;"),
            1);
  EXPECT_EQ(dataOptions.gapMode, 0);
  EXPECT_EQ(dataOptions.msTaxa, 0);
  EXPECT_EQ(getDefaultCharType(), static_cast<uint32_t>(kCharTypeOrdered));
  EXPECT_STREQ(dataOptions.defType, "ord");
  EXPECT_EQ(taxon(1), "b");
}

TEST_P(DataBlockTest, JoinedCharacterBlocksAppendCharactersAndRecordBlocks) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; format symbols=\"01\";\nmatrix\na 010\nb 1(01)1\n;\nend;"), 0);
  ASSERT_EQ(block(kBlockCharactersKind, "title X; dimensions nchar=2; format symbols=\"01\";\n"
                                        "matrix\na (01)1\nb 00\n;\nend;"),
            0)
      << captured().lastMessage;
  ASSERT_EQ(block(kBlockCharactersKind, "title Y; dimensions nchar=1; format symbols=\"01\";\n"
                                        "matrix\na 1\nb 0\n;\nend;"),
            0)
      << captured().lastMessage;
  ASSERT_EQ(ds()->charCount, 6u);
  EXPECT_EQ(ds()->blockCount, 3u);
  // The first block has no title and is named "block1". The first-character list counts from 0:
  // blocks of 3, 2 and 1 characters begin at 0, 3 and 5.
  EXPECT_EQ(ds()->blockNames, (std::vector<std::string>{"block1", "X", "Y"}));
  EXPECT_EQ(ds()->blockFirstChar, (std::vector<uint32_t>{0, 3, 5}));
  // A -1 marks a combination cell, whose code number is not fixed here; those are checked through
  // their polymorphic bits and state masks below.
  const std::vector<std::vector<int>> expected = {{0, 1, 0, -1, 1, 1}, {1, -1, 1, 0, 0, 0}};
  for (uint32_t t = 0; t < 2; t++)
    for (uint32_t c = 0; c < 6; c++)
      if (expected[t][c] >= 0) {
        EXPECT_EQ(cell(t, c), expected[t][c]) << t << "," << c;
      }
  // This bit was at 1 * 3 + 1 = 4 when there were three characters and is at 1 * 6 + 1 = 7 now, so
  // each join has to move the polymorphic bits and cannot just append to them.
  EXPECT_TRUE(polymorphic(1, 1));
  EXPECT_TRUE(polymorphic(0, 3));
  EXPECT_FALSE(polymorphic(0, 1));
  EXPECT_EQ(getCodeStateMask(ds(), cell(0, 3)), 0x3u);
}

// A joined block reads its cells as the states of the earlier characters, whatever order its
// SYMBOLS list gives them; a symbol the earlier characters lack is refused and they stay as
// they were (before, a second block's cells were coded by their place in its own list).
TEST_P(DataBlockTest, JoinedBlockReadsItsSymbolsAsTheEarlierStates) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format symbols=\"012\";\nmatrix\na 0?\nb 21\n;\nend;"), 0);
  // In this list 2 has place 0 and 1 has place 1, but the cells must be stored as states 2 and 1
  // of the earlier "012". The record's symbol list stays as it was.
  ASSERT_EQ(block(kBlockCharactersKind, "dimensions nchar=3; format symbols=\"21\";\n"
                                        "matrix\na 21?\nb 1{12}2\n;\nend;"),
            0)
      << captured().lastMessage;
  ASSERT_EQ(ds()->charCount, 5u);
  EXPECT_STREQ(ds()->symbols, "012");
  const CellCode missing = static_cast<CellCode>(ds()->symbolCount);
  const std::vector<std::vector<CellCode>> expected = {{0, missing, 2, 1, missing}, {2, 1, 1, 0, 2}};
  for (uint32_t t = 0; t < 2; t++)
    for (uint32_t c = 0; c < 5; c++)
      if (!(t == 1 && c == 3)) EXPECT_EQ(cell(t, c), expected[t][c]) << t << "," << c;
  // The cell {12} was left out of the loop because it is a combination. Its mask has the bits of
  // states 1 and 2, 2 + 4 = 0x6, in the numbering of the earlier block.
  EXPECT_EQ(getCodeStateMask(ds(), cell(1, 3)), 0x6u);

  DataSet *before = ds();
  const size_t errorsBefore = captured().errors.size();
  // The list declares 3, which the earlier "012" lacks, and the matrix uses it. The block ends
  // with a single error, and the same record with its five characters stays active.
  EXPECT_EQ(block(kBlockCharactersKind, "dimensions nchar=1; format symbols=\"0123\";\nmatrix\na 3\nb 0\n;\nend;"), 1);
  EXPECT_EQ(captured().errors.size(), errorsBefore + 1);
  EXPECT_NE(captured().lastMessage.find("Symbol '3' is not a state symbol"), std::string::npos);
  ASSERT_EQ(ds(), before);
  EXPECT_EQ(ds()->charCount, 5u);
  EXPECT_EQ(cell(1, 0), 2);
}

TEST_P(DataBlockTest, JoinedBlockKeepsExclusionsAndRegistersTheBlocksPartition) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; format symbols=\"01\";\nmatrix\na 010\nb 101\n;\nend;"), 0);
  {
    MemoryInput input("2;");
    ASSERT_EQ(includeExcludeCommand(1), 0);
  }
  ASSERT_EQ(block(kBlockCharactersKind, "title X; dimensions nchar=2; format symbols=\"01\";\n"
                                        "matrix\na 01\nb 10\n;\nend;"),
            0)
      << captured().lastMessage;
  ASSERT_NE(ds()->excludedChars, nullptr);
  // Character 2 is member 1 of this set, which counts from 0. The joined data sit in a new record,
  // so the exclusion has to be carried over from the old one.
  EXPECT_TRUE(isSetMember(ds()->excludedChars, 1));
  EXPECT_EQ(setSize(ds()->excludedChars), 1u);
  NamedSet *blocks = findSetByName("Blocks", getAssumptionsState()->charPartitions);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(getNamedSetSubsetCount(blocks), 2u);
  // Excluding one more reports one, not the remembered exclusion again.
  captured().printed.clear();
  MemoryInput input("4;");
  ASSERT_EQ(includeExcludeCommand(1), 0);
  EXPECT_NE(captured().printed.find("\n1 character excluded\nTotal number of characters now excluded = 2"),
            std::string::npos)
      << captured().printed;
  // TearDown frees the record but does not release named sets, so a test that made some does it
  // here while their data set is still active.
  releaseNamedSets(false);
}

// Memory running out when the named sets are to grow to a joined block's characters: the sets
// stay whole at the old count, nothing indexes them by the new one, and they grow once memory
// is back.
TEST_P(DataBlockTest, NamedSetsThatCannotGrowToAJoinedBlockStayWholeAndGrowLater) {
  ASSERT_NO_FATAL_FAILURE(readThreeCharactersWithSets());
  NamedSet *halves = findSetByName("halves", getAssumptionsState()->charPartitions);
  NamedSet *heavy = findSetByName("heavy", getAssumptionsState()->weightSets);
  ASSERT_TRUE(halves && heavy);
  const Partition *before = getSetPartition(halves);
  {
    // The sets are left as they are while the block is read, and grown when next used.
    NamedSetsHold hold;
    ASSERT_EQ(block(kBlockCharactersKind, kTwoMoreCharacters), 0) << captured().lastMessage;
  }
  // 2^62 elements of 8 bytes would be 2^65 bytes, more than 64 bits can count, so the request is
  // bound to fail. It also sets the allocation-failure flag, which stays set until it is cleared.
  EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
  // Applying a set that could not grow fails instead of reading past its end.
  DataSet *joined = ds();
  ASSERT_EQ(joined->charCount, 5u);
  NamedSet *ordered = findSetByName("ordered", getAssumptionsState()->typeSets);
  ASSERT_NE(ordered, nullptr);
  EXPECT_EQ(applyTypeSet(ordered, joined, false), 1);
  ASSERT_TRUE(allocationFailed());
  // The same pointer and a count of 3 show that the failed growth replaced nothing, not even in
  // part.
  EXPECT_EQ(getSetPartition(halves), before);
  EXPECT_EQ(getSetPartition(halves)->elementCount, 3u);
  clearAllocationFailure();
  AssumptionsState *state = getAssumptionsState();
  // With the flag cleared, looking a set up lets the sets grow. The NamedSet record stays the same
  // one, so pointers to it remain good, while its partition now covers five characters.
  ASSERT_EQ(findSetByName("halves", state->charPartitions), halves);
  EXPECT_EQ(getSetPartition(halves)->elementCount, joined->charCount);
  auto *w = static_cast<CharacterWeight *>(namedSetData(heavy, false));
  EXPECT_EQ(w[1].weight, 3.0f);
  // Characters added by the join get neutral values, weight 1 and the unordered type below, and
  // the old characters keep what the set gave them.
  EXPECT_EQ(w[4].weight, 1.0f);
  EXPECT_EQ(applyTypeSet(ordered, joined, false), 0);
  EXPECT_EQ(joined->charStatus[0] & kCharTypeBits, static_cast<uint32_t>(kCharTypeOrdered));
  EXPECT_EQ(joined->charStatus[4] & kCharTypeBits, static_cast<uint32_t>(kCharTypeUnord));
  releaseNamedSets(false);
}

// Criterion answers, in force while one lives, that run out of memory: the first question
// asked while `when` holds fails an allocation, as memory running out at that point would.
class OutOfMemoryAtQuestion : public AnalysisServices {
 public:
  // The object registers itself and its destructor sets the services back to null, so its scope
  // bounds the effect. Two of them should not overlap, because the end of one would switch off the
  // other.
  OutOfMemoryAtQuestion() { setAnalysisServices(this); }
  ~OutOfMemoryAtQuestion() override { setAnalysisServices(nullptr); }
  // Mutable because criterion() is const and still has to clear the condition. An empty function
  // means either that none was set or that the failure has already been produced.
  mutable std::function<bool()> when;
  int criterion() const override {
    if (when && when()) {
      // The condition is cleared before the allocation is tried, so the failure happens once and
      // questions asked while the block is being undone get ordinary answers.
      when = nullptr;
      EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
    }
    return AnalysisServices::criterion();
  }
};

// Memory running out while a block is joined, once the joined record is made: before the named
// sets grow to it, or while they grow (the data set's gapped and missing sets, which the
// built-in sets are brought to). The block fails, and the record it was to replace stays
// active and whole, its sets with it (under the sanitizers: nothing freed is used). With memory
// back, the same block joins.
TEST_P(DataBlockTest, JoinThatRunsOutOfMemoryLeavesThePreviousRecordAndItsSets) {
  for (bool whileGrowing : {false, true}) {
    SCOPED_TRACE(whileGrowing ? "while the sets grow" : "before the sets grow");
    ASSERT_NO_FATAL_FAILURE(readThreeCharactersWithSets());
    DataSet *before = ds();
    NamedSet *halves = findSetByName("halves", getAssumptionsState()->charPartitions);
    {
      OutOfMemoryAtQuestion services;
      // Once the matrix is read (the block's Format announces the same event before).
      ScopedListener<void()> failing(dataEvents().treeScoresInvalid, [&] {
        DataBlockContext *context = getDataBlockContext();
        if (!context || !context->matrixRead) return;
        // Growing is reached only after this event, so for that case the failure is merely armed
        // and strikes at the next criterion question. In the other case the allocation fails right
        // here, before growth begins.
        if (whileGrowing)
          services.when = [] { return true; };
        else
          EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
      });
      EXPECT_EQ(block(kBlockCharactersKind, kTwoMoreCharacters), 1);
    }
    // The flag proves that the intended failure took place, and not some other error. It must be
    // cleared before the sets are looked at, because while it is set they cannot grow or be
    // applied.
    ASSERT_TRUE(allocationFailed());
    clearAllocationFailure();
    ASSERT_NO_FATAL_FAILURE(expectThreeCharactersWithSets(before));
    // The same pointer as before the attempt: the set itself survived and was not rebuilt from a
    // copy. The second attempt then grows that very set to five characters.
    EXPECT_EQ(findSetByName("halves", getAssumptionsState()->charPartitions), halves);

    ASSERT_EQ(block(kBlockCharactersKind, kTwoMoreCharacters), 0) << captured().lastMessage;
    EXPECT_EQ(ds()->charCount, 5u);
    EXPECT_EQ(cell(1, 4), 0);
    EXPECT_EQ(getSetPartition(halves)->elementCount, 5u);
    EXPECT_NE(findSetByName("Blocks", getAssumptionsState()->charPartitions), nullptr);
    // Both rounds use the same names, so the sets of the first are released before the second
    // reads its data and defines them again.
    releaseNamedSets(false);
  }
}

// Memory running out in a DATA block that replaces the data in memory, once its record is
// made active and before the old one is released: the block fails, and the old data and their
// sets stay as they were. With memory back, the same block replaces them.
TEST_P(DataBlockTest, NewDataThatRunsOutOfMemoryLeavesThePreviousDataAndSets) {
  ASSERT_NO_FATAL_FAILURE(readThreeCharactersWithSets());
  DataSet *before = ds();
  const std::string replacing = "dimensions ntax=3 nchar=2; format symbols=\"01\";\nmatrix\np 01\nq 10\nr 11\n;\nend;";
  {
    OutOfMemoryAtQuestion services;
    // True only in the window under test: the matrix has been read, the new record has become
    // active, and the active record is the one the block is working on.
    services.when = [&] {
      DataBlockContext *context = getDataBlockContext();
      return context && context->matrixRead && ds() != before && ds() == context->dataSet;
    };
    EXPECT_EQ(data(replacing), 1);
    // The condition empties itself when it fires. If it were still set, the window would never
    // have been reached and the checks that follow would prove nothing.
    EXPECT_EQ(services.when, nullptr);
  }
  ASSERT_TRUE(allocationFailed());
  clearAllocationFailure();
  ASSERT_NO_FATAL_FAILURE(expectThreeCharactersWithSets(before));

  ASSERT_EQ(data(replacing), 0) << captured().lastMessage;
  EXPECT_EQ(ds()->taxonCount, 3u);
  // New data drop the sets the user made for the old data. The built-in sets are made again for
  // the new record, so "Uninf" is there and has data.
  EXPECT_EQ(findSetByName("ends", getAssumptionsState()->charSets), nullptr);
  NamedSet *uninformative = findSetByName("Uninf", getAssumptionsState()->charSets);
  ASSERT_NE(uninformative, nullptr);
  ASSERT_NE(namedSetDataRaw(uninformative), nullptr);
  releaseNamedSets(false);
}

TEST_P(DataBlockTest, NewCharacterBlockStartsFromUnorderedDefaultType) {
  // The default type is kept twice, as a code and as the text of the option. The new block must
  // reset both, or the option shown would differ from the type given to characters.
  setDefaultCharType(kCharTypeOrdered);
  std::snprintf(dataOptions.defType, sizeof dataOptions.defType, "ord");
  ASSERT_EQ(data("dimensions ntax=2 nchar=2;\nmatrix\nx 01\ny 10\n;\nend;"), 0);
  EXPECT_EQ(getDefaultCharType(), static_cast<uint32_t>(kCharTypeUnord));
  EXPECT_STREQ(dataOptions.defType, "unord");
  EXPECT_EQ(ds()->charStatus[0] & kCharTypeBits, static_cast<uint32_t>(kCharTypeUnord));
}

// The distance setting follows the installed characters through this event (the distance
// code's reaction is tested with the distance listeners).
TEST_P(DataBlockTest, InstalledCharactersAreHandedToTheAnalyses) {
  const DataSet *installedDataSet = nullptr;
  int installedCount = 0;
  // The listener holds references to the two locals above. It is declared after them and so is
  // destroyed first, which keeps an event from reaching variables that are gone.
  ScopedListener<void(const DataSet *)> listener(dataEvents().charactersInstalled, [&](const DataSet *dataSet) {
    installedDataSet = dataSet;
    installedCount++;
  });
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\nx AC\ny GT\n;\nend;"), 0);
  EXPECT_EQ(installedCount, 1);
  EXPECT_EQ(installedDataSet, ds());
  EXPECT_TRUE(installedDataSet->dataFlags & kDataNucleotide);
  // A TAXA block installs no characters; a broken block installs nothing.
  EXPECT_EQ(block(kBlockTaxaKind, "dimensions ntax=2;\ntaxlabels x y;\nend;"), 0);
  EXPECT_EQ(block(kBlockData, "dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\nx AC\ny GZ\n;\nend;"), 1);
  EXPECT_EQ(installedCount, 1);
}

TEST_P(DataBlockTest, FailedJoiningBlockKeepsThePreviousRecordActive) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; format datatype=dna;\nmatrix\na ACG\nb CR?\n;\nend;"), 0);
  DataSet *before = ds();
  // The code of a combination has a meaning only through the record's state-set table. Both the
  // number and its mask are compared afterwards, since a failed block that touched the table could
  // change one and not the other.
  CellCode r = cell(1, 1);
  EXPECT_EQ(block(kBlockCharactersKind, "dimensions nchar=2; format datatype=dna;\nmatrix\na AC\nb AZ\n;\nend;"), 1);
  EXPECT_EQ(captured().errors.back(), 308);
  ASSERT_EQ(ds(), before);
  EXPECT_EQ(ds()->charCount, 3u);
  EXPECT_EQ(ds()->dataFlags & 0x7, kDataTaxa | kDataCharacters);
  EXPECT_EQ(cell(0, 2), 2);
  EXPECT_EQ(cell(1, 1), r);
  EXPECT_EQ(getCodeStateMask(ds(), r), 0x5u);
  EXPECT_EQ(taxon(1), "b");
}

TEST_P(DataBlockTest, FailedDataBlockLeavesThePreviousDataSet) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\nx AC\ny GT\n;\nend;"), 0);
  DataSet *before = ds();
  // Three taxa are declared and two rows given, so the failure comes late, when most of the matrix
  // has been read.
  EXPECT_EQ(data("dimensions ntax=3 nchar=2; format datatype=dna;\nmatrix\np AC\nq GT\n;\nend;"), 1);
  ASSERT_EQ(ds(), before);
  EXPECT_EQ(ds()->taxonCount, 2u);
  EXPECT_EQ(taxon(0), "x");
  EXPECT_EQ(cell(1, 1), 3);
  // A good block then replaces it.
  ASSERT_EQ(data("dimensions ntax=1 nchar=1; format datatype=dna;\nmatrix\nz G\n;\nend;"), 0);
  EXPECT_EQ(ds()->taxonCount, 1u);
  EXPECT_EQ(taxon(0), "z");
}

TEST_P(DataBlockTest, LaterBlockWithoutDimensionsIsRefused) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2;\nmatrix\nx 01\ny 10\n;\nend;"), 0);
  // The earlier block's counts do not carry over to a block without Dimensions.
  EXPECT_EQ(data("format datatype=dna;\nmatrix\nx AC\ny GT\n;\nend;"), 1);
  EXPECT_EQ(captured().errors.back(), 301);
  EXPECT_EQ(ds()->taxonCount, 2u);
  EXPECT_EQ(ds()->charCount, 2u);
}

TEST_P(DataBlockTest, SixtyThreeSymbolsAtMost) {
  // 63 symbols: the last state is code 62 and the missing code 63 stays apart from it.
  ASSERT_EQ(data("dimensions ntax=1 nchar=3; format respectcase symbols=\"0~9 A~Z a~z @\";\n"
                 "matrix\none @?z\n;\nend;"),
            0)
      << captured().printed << captured().lastMessage;
  EXPECT_EQ(ds()->symbolCount, 63u);
  EXPECT_EQ(cell(0, 0), 62);
  EXPECT_EQ(cell(0, 1), 63);
  EXPECT_NE(cell(0, 0), cell(0, 1));
  EXPECT_EQ(data("dimensions ntax=1 nchar=1; format respectcase symbols=\"0~9 A~Z a~z @ !\";\n"
                 "matrix\none @\n;\nend;"),
            1);
  EXPECT_EQ(captured().errors.back(), 319);
  EXPECT_NE(captured().lastMessage.find("is 63."), std::string::npos);
}

TEST_P(DataBlockTest, StateCombinationLimitIsError0) {
  // 36 symbols: codes 0..36 are states and missing, so 217 combinations fit in 254 codes.
  std::string row;
  const std::string symbols = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 36 symbols allow 630 different pairs. The loops stop at 218, one more than fits: codes 0 to 36
  // are taken, which leaves 254 - 37 = 217. Each pair is new, so each needs a code of its own.
  int made = 0;
  for (size_t i = 0; i < symbols.size() && made < 218; i++)
    for (size_t j = i + 1; j < symbols.size() && made < 218; j++, made++)
      row += std::string("{") + symbols[i] + symbols[j] + "}";
  std::string text = "dimensions ntax=1 nchar=218; format symbols=\"0~9A~Z\";\nmatrix\none " + row + "\n;\nend;";
  EXPECT_EQ(data(text), 1);
  EXPECT_EQ(captured().errors.back(), 0);
  EXPECT_NE(captured().lastMessage.find("cannot exceed 254"), std::string::npos);
}

// A block text and the number of the last error it must give. Only the last is compared, so a text
// may report others before it.
struct BrokenBlock {
  const char *text;
  int error;
};

TEST_P(DataBlockTest, BrokenBlocksGiveTheirErrors) {
  const BrokenBlock cases[] = {
      {"format datatype=dna; dimensions ntax=2 nchar=2; end;", 301},
      {"dimensions ntax=0 nchar=2; end;", 301},
      {"dimensions ntax=16385 nchar=2; end;", 302},
      {"dimensions ntax=2; format datatype=dna; end;", 303},
      {"dimensions ntax=2 nchar=2; matrix\na AC\nb AX\n;\nend;", 308},
      {"dimensions ntax=2 nchar=2; format datatype=dna; matrix\na AC\nb AG\nc;\nend;", 314},
      {"dimensions ntax=2 nchar=2; format datatype=dna; matrix\na ACG\nb AG\n;\nend;", 121},
      {"title t; format datatype=dna; end;", 301},
      {"dimensions ntax=2 nchar=2; dimensions ntax=2 nchar=2; end;", 335},
      {"dimensions ntax=2 nchar=2; format datatype=dna; end;", 347},
      {"dimensions ntax=2 nchar=2; format symbols=\"3~0\"; end;", 315},
      {"dimensions ntax=2 nchar=2; format symbols=\"0?\"; end;", 317},
      {"dimensions ntax=2 nchar=2; format symbols=\"011\"; end;", 328},
      {"dimensions ntax=2 nchar=2; format datatype=dna symbols=\"A\"; end;", 329},
      {"dimensions ntax=2 nchar=2; format gap=- missing=-; end;", 318},
      {"dimensions ntax=2 nchar=2; format symbols=\"01-\" gap=-; end;", 316},
      {"dimensions ntax=2 nchar=2; format equate=\"R=A R=G\"; end;", 339},
      {"dimensions ntax=2 nchar=2; format equate=\"R=AG\"; end;", 321},
      {"dimensions ntax=2 nchar=2; format equate=\"R=(0Q)\"; end;", 322},
      {"dimensions ntax=2 nchar=2; bogus; end;", 112},
      {"dimensions ntax=2 nchar=2; taxlabels ; end;", 118},
      {"dimensions ntax=2 nchar=2; format datatype=dna; matrix\na AC\n;\nend;", 608},
  };
  for (const BrokenBlock &b : cases) {
    captured().errors.clear();
    EXPECT_NE(data(b.text), 0) << b.text;
    ASSERT_FALSE(captured().errors.empty()) << b.text;
    EXPECT_EQ(captured().errors.back(), b.error) << b.text << ": " << captured().lastMessage;
    // No good block comes before these cases, so the record is empty at the start and must be
    // empty again after each one. A case that left something behind would also spoil those after
    // it.
    EXPECT_EQ(ds()->dataFlags, 0u) << b.text;
  }
}

TEST_P(DataBlockTest, SixteenThousandTaxaAreAccepted) {
  // This is the largest accepted count; 16385 gives error 302 above. Default labels number the
  // taxa from 1, so index 16383 is "t16384".
  EXPECT_EQ(block(kBlockTaxaKind, "dimensions ntax=16384; defaultlabels; end;"), 0) << captured().lastMessage;
  EXPECT_EQ(taxon(16383), "t16384");
}

TEST_P(DataBlockTest, DimensionsBeyondTheInputFailBeforeAllocating) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2;\nmatrix\nx 01\ny 10\n;\nend;"), 0);
  DataSet *before = ds();
  for (const char *text : {"dimensions ntax=3 nchar=2147483647;\nmatrix\nA 0101\n;\nend;",
                           "dimensions ntax=3 nchar=200000000;\nmatrix\nA 0101\n;\nend;"}) {
    captured().errors.clear();
    EXPECT_EQ(data(text), 1) << text;
    // Exactly one error, so nothing else was tried after the dimensions were found impossible.
    EXPECT_EQ(captured().errors, std::vector<int>{0}) << text;
    ASSERT_EQ(ds(), before);
    EXPECT_EQ(ds()->charCount, 2u);
  }
  // The message belongs to the second text: 3 taxa times 200000000 characters need at least
  // 600000000 characters of matrix, far more than the input holds.
  EXPECT_NE(captured().lastMessage.find("needs at least 600000000 characters"), std::string::npos)
      << captured().lastMessage;
}

TEST_P(DataBlockTest, DimensionsBeyondTheComputersMemoryAreRefused) {
  // 2 000 000 000 characters need some 80 GB of arrays.
  uint64_t available = getPhysicalMemoryBytes();
  // Where the memory is reported as 0 or is above 80 GB the refusal cannot be expected, so the
  // test is skipped. The input is too short as well, but the message looked for is the one about
  // memory.
  if (available == 0 || available > (uint64_t{80} << 30)) GTEST_SKIP() << "a computer with that much memory";
  EXPECT_EQ(data("dimensions ntax=1 nchar=2000000000;\nmatrix\nA 0\n;\nend;"), 1);
  EXPECT_NE(captured().lastMessage.find("more than this computer has"), std::string::npos) << captured().lastMessage;
}

TEST_P(DataBlockTest, CharactersBlockWithNtaxNeedsNewTaxa) {
  ASSERT_EQ(block(kBlockTaxaKind, "dimensions ntax=2; taxlabels a b; end;"), 0);
  // With taxa already defined, Ntax in a CHARACTERS block needs the NewTaxa keyword. Without it
  // the two taxa stay; the next block has the keyword and brings three of its own.
  EXPECT_EQ(block(kBlockCharactersKind, "dimensions ntax=4 nchar=10; end;"), 1);
  EXPECT_EQ(captured().errors.back(), 336);
  EXPECT_EQ(ds()->taxonCount, 2u);
  ASSERT_EQ(block(kBlockCharactersKind, "dimensions newtaxa ntax=3 nchar=1; format datatype=dna;\n"
                                        "matrix\np A\nq C\nr G\n;\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_EQ(ds()->taxonCount, 3u);
  EXPECT_EQ(taxon(2), "r");
}

TEST_P(DataBlockTest, LabelCommands) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; charstatelabels 2 two, 1 one / a b, 3 3;\n"
                 "matrix\nx 010\ny 101\n;\nend;"),
            0)
      << captured().lastMessage;
  // Entries may come in any order, because each starts with its character number. What follows the
  // slash is not part of the character's name, so character 1 is just "one". The label "3" given
  // to character 3 comes back as "-", the answer for a character without a name.
  EXPECT_STREQ(getCharacterName(ds(), 0), "one");
  EXPECT_STREQ(getCharacterName(ds(), 1), "two");
  EXPECT_STREQ(getCharacterName(ds(), 2), "-");
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; charlabels first;\nmatrix\nx 010\ny 101\n;\nend;"), 0);
  EXPECT_NE(captured().printed.find("   Warning: Number of character labels read (= 1) less than 'NChar'.\n"),
            std::string::npos);
  EXPECT_STREQ(getCharacterName(ds(), 1), "-");
}

TEST_P(DataBlockTest, AllDigitLabels) {
  // The label "12" consists of digits only. The same text fails with this option off and is read
  // with a warning when it is on.
  dataOptions.allDigLab = 0;
  EXPECT_EQ(data("dimensions ntax=3 nchar=1;\nmatrix\na 0\nb 1\n12 0\n;\nend;"), 1);
  EXPECT_EQ(captured().errors.back(), 333);
  dataOptions.allDigLab = 1;
  ASSERT_EQ(data("dimensions ntax=3 nchar=1;\nmatrix\na 0\nb 1\n12 0\n;\nend;"), 0);
  EXPECT_EQ(captured().warnings.back(), 310);
}

TEST_P(DataBlockTest, DuplicateLabelsAreWarnedAbout) {
  ASSERT_EQ(block(kBlockTaxaKind, "dimensions ntax=3; taxlabels A b a; end;"), 0);
  // "A" and "a" count as the same name, and the spelling seen first is the one listed, once.
  EXPECT_NE(captured().printed.find("name has been assigned to more than one taxon:\n         A\n"), std::string::npos);
  // Several names are listed in columns, as taxon lists are.
  ASSERT_EQ(block(kBlockTaxaKind, "dimensions ntax=4; taxlabels A a bb BB; end;"), 0);
  EXPECT_NE(captured().printed.find("names have been assigned to more than one taxon:\n         A, bb\n"),
            std::string::npos);
}

TEST_P(DataBlockTest, UnknownCommandWarnsWhenErrorStopIsOff) {
  interpOptions.errorStop = 0;
  // The unknown command is passed over up to its semicolon and the block goes on to the matrix.
  // With errorStop on, such a command would end the block.
  ASSERT_EQ(data("dimensions ntax=1 nchar=1; frobnicate x y; matrix\na 1\n;\nend;"), 0);
  EXPECT_EQ(captured().warnings.back(), 112);
}

TEST_P(DataBlockTest, EliminatedCharactersAreNotStored) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; eliminate 2; matrix\na 0(01)1\nb 111\n;\nend;"), 0)
      << captured().lastMessage;
  // An eliminated character keeps its number, so the third character is still index 2 and the
  // counts of the block do not shrink. Its own cells answer missing, and the compact table gives
  // ~0u in place of a column.
  EXPECT_EQ(ds()->eliminatedCount, 1u);
  EXPECT_TRUE(ds()->charStatus[1] & kCharEliminated);
  EXPECT_EQ(cell(0, 1), missing());
  EXPECT_EQ(cell(1, 2), 1);
  if (ds()->compactColumns) {
    EXPECT_EQ(getColumnIndexOfCharacter(ds()->compactColumns, 1), ~0u);
  }
}

TEST_P(DataBlockTest, ContinuousDataSkipsTheBlock) {
  // The result is 0 although nothing was read, so a caller learns of the skip from the printed
  // note and from the data flags, not from the result.
  ASSERT_EQ(data("dimensions ntax=1 nchar=1; format datatype=continuous; matrix a 1.5; end;"), 0);
  EXPECT_NE(captured().printed.find("does not support \"continuous\" data format"), std::string::npos);
  EXPECT_EQ(ds()->dataFlags & kDataCharacters, 0u);
  // A skipped block leaves a data set in memory as it was.
  ASSERT_EQ(data("dimensions ntax=1 nchar=1;\nmatrix\nz 1\n;\nend;"), 0);
  ASSERT_EQ(data("dimensions ntax=1 nchar=1; format datatype=continuous; matrix a 1.5; end;"), 0);
  EXPECT_EQ(taxon(0), "z");
  EXPECT_EQ(cell(0, 0), 1);
}

// A skip that meets the end of the input fails the block, and the data in memory stays.
TEST_P(DataBlockTest, ContinuousBlockCutOffFailsAndKeepsTheData) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\nx AC\ny GT\n;\nend;"), 0);
  DataSet *before = ds();
  // The text lacks its closing "end;", so the skip runs into the end of the input and reports
  // error 116 where a complete block would have returned 0.
  EXPECT_EQ(data("dimensions ntax=1 nchar=1; format datatype=continuous; matrix a 1.5;"), 1);
  EXPECT_EQ(captured().errors.back(), 116);
  EXPECT_EQ(block(kBlockCharactersKind, "dimensions nchar=1; format datatype=continuous; matrix x 1.5;"), 1);
  EXPECT_EQ(captured().errors.back(), 116);
  ASSERT_EQ(ds(), before);
  EXPECT_EQ(ds()->taxonCount, 2u);
  EXPECT_EQ(ds()->charCount, 2u);
  EXPECT_EQ(ds()->dataFlags & 0x7, kDataTaxa | kDataCharacters);
  EXPECT_EQ(taxon(1), "y");
  EXPECT_EQ(cell(1, 1), 3);
}

TEST_P(DataBlockTest, RowsBeyondTheTaxaAreRefused) {
  dataOptions.taxlabMatch = 0;
  ASSERT_EQ(block(kBlockTaxaKind, "dimensions ntax=2; taxlabels a b; end;"), 0);
  // Row c has no place among the two taxa of the record. The block fails and the taxa keep their
  // number and names.
  EXPECT_NE(block(kBlockCharactersKind, "dimensions newtaxa=merge ntax=3 nchar=1;\n"
                                        "matrix\na 0\nb 1\nc 0\n;\nend;"),
            0);
  EXPECT_EQ(ds()->taxonCount, 2u);
  EXPECT_EQ(taxon(1), "b");
}

TEST_P(DataBlockTest, ConstantAndUninformativeCharacters) {
  ASSERT_EQ(data("dimensions ntax=3 nchar=3; format symbols=\"012\";\n"
                 "matrix\na 1(01)0\nb {01}10\nc 111\n;\nend;"),
            0);
  dataOptions.msTaxa = 0;
  // The flags depend on msTaxa, so after the option is changed the data are marked as changed
  // before the flags are computed again.
  markDataChanged(ds());
  ASSERT_EQ(initDataFlags(ds()), 0);
  // Character 1 reads 1, {01}, 1 and character 2 reads (01), 1, 1; both can be explained by state
  // 1 alone and count as constant here. Character 3 reads 0, 0, 1: two states, one of them in a
  // single taxon, hence binary and uninformative.
  EXPECT_TRUE(ds()->charStatus[0] & kCharConstant);
  EXPECT_TRUE(ds()->charStatus[1] & kCharConstant);
  EXPECT_FALSE(ds()->charStatus[2] & kCharConstant);
  EXPECT_TRUE(ds()->charStatus[2] & kCharUninformative);
  EXPECT_TRUE(ds()->charStatus[2] & kCharBinary);
  EXPECT_STREQ(ds()->stateStrings[2], "01");
  dataOptions.msTaxa = 1;
  markDataChanged(ds());
  ASSERT_EQ(initDataFlags(ds()), 0);
  // With msTaxa at 1 the (01) of the first taxon stands for both states at once, so the character
  // is no longer constant although no cell has changed.
  EXPECT_FALSE(ds()->charStatus[1] & kCharConstant);
  EXPECT_TRUE(ds()->polymorphicCellsSeen);
}

TEST_P(DataBlockTest, AnalysisTableHeights) {
  ASSERT_EQ(data("dimensions ntax=3 nchar=4; format datatype=dna;\nmatrix\na AACC\nb AACT\nc GGCA\n;\nend;"), 0);
  ColumnPatternTable *t = getAnalysisPatternTable(ds(), true, false);
  ASSERT_NE(t, nullptr);
  // The second argument asks for an extra row for the ancestor, so three taxa give a height of 4
  // with it and 3 without it.
  EXPECT_EQ(t->height, 4u);
  t = getAnalysisPatternTable(ds(), false, false);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->height, 3u);
  // Columns 1 and 2 are identical and share one pattern.
  EXPECT_EQ(getPatternCount(t), 3u);
  EXPECT_EQ(getColumnIndexOfCharacter(t, 0), getColumnIndexOfCharacter(t, 1));
}

// The ancestor row holds the current ancestral states (it held the all-missing standard
// whatever ancestor was chosen), and a table cached for one ancestor is not handed out for
// another.
TEST_P(DataBlockTest, AnalysisTableAncestorRowIsTheCurrentAncestor) {
  ASSERT_EQ(data("dimensions ntax=3 nchar=4; format datatype=dna;\nmatrix\na AACC\nb AACT\nc GGCA\n;\nend;"), 0);
  // The table is fetched anew on each call, since choosing another ancestor may make the earlier
  // one out of date. The ancestor is the last row. A missing table gives an empty string, which
  // fails the comparison without a null pointer being followed.
  const auto ancestorRow = [this] {
    ColumnPatternTable *t = getAnalysisPatternTable(ds(), true, false);
    std::string row;
    if (!t) return row;
    for (uint32_t c = 0; c < 4; c++) {
      uint32_t column = getColumnIndexOfCharacter(t, c);
      // 255 stands in for a character without a column. Like the missing code and any combination
      // it is not below symbolCount, so it prints as "?".
      uint8_t code = column == ~0u ? 255 : getPatternColumns(t)[column][t->height - 1];
      row += code < ds()->symbolCount ? ds()->symbols[code] : '?';
    }
    return row;
  };
  EXPECT_EQ(ancestorRow(), "????");
  // A taxon index of -1 asks for the ancestor instead of a taxon.
  EXPECT_EQ(getCellCodeOrAncestor(ds(), -1, 0), ds()->symbolCount);
  // The asterisk makes this ancestor current. Character 4 is not mentioned and stays missing,
  // hence the "?" at the end of the row.
  ASSERT_EQ(run(ancStatesCommand, "*first = A:1-2, G:3;"), 0);
  EXPECT_EQ(ancestorRow(), "AAG?");
  EXPECT_EQ(getCellCodeOrAncestor(ds(), -1, 2), 2u);  // G
  // Columns 1 and 2 share their taxa's cells and the ancestor's A.
  EXPECT_EQ(getPatternCount(getAnalysisPatternTable(ds(), true, false)), 3u);
  // Characters 1 and 2 both read A, A, G in the taxa. With T and C below them they become two
  // patterns, so the count rises from 3 to 4; columns must be compared with the ancestor row
  // included.
  ASSERT_EQ(run(ancStatesCommand, "*second = T:1, C:2-4;"), 0);
  EXPECT_EQ(ancestorRow(), "TCCC");
  // Now columns 1 and 2 differ in the ancestor row.
  EXPECT_EQ(getPatternCount(getAnalysisPatternTable(ds(), true, false)), 4u);
}

// The published alignments load, and compact storage holds exactly the cells of full storage.
std::string readFixture(const char *name) { return testing_support::dataBlockOfTestFile(name); }

struct Fixture {
  const char *file;
  uint32_t taxa, characters;
};

TEST_P(DataBlockTest, PublishedAlignmentsLoad) {
  for (Fixture f : {Fixture{"rana.nex", 64, 1976}, Fixture{"avian_ovomucoids.nex", 89, 88},
                    Fixture{"replicase.nex", 9, 720}}) {
    std::string text = readFixture(f.file);
    // A file that could not be read would give an empty text; stopping here names the file instead
    // of reporting a strange block error.
    ASSERT_FALSE(text.empty()) << f.file;
    ASSERT_EQ(data(text), 0) << f.file << ": " << captured().lastMessage;
    EXPECT_EQ(ds()->taxonCount, f.taxa);
    EXPECT_EQ(ds()->charCount, f.characters);
  }
}

TEST(CompactStorageTest, HoldsTheSameCellsAsFullStorage) {
  initTokenizer();
  resetOptionSet(0, true);
  CapturedOutput output;
  for (const char *file : {"rana.nex", "avian_ovomucoids.nex"}) {
    std::string text = readFixture(file);
    std::vector<std::vector<CellCode>> cells[2];
    DataSet *saved = setActiveDataSet(newDataSet());
    // The same text is read twice, first into full and then into compact storage. The second block
    // replaces the data of the first, and the cells are copied out in between for the comparison.
    for (int storage = 0; storage < 2; storage++) {
      MemoryInput input(text);
      DataSet *ds = getActiveDataSet();
      setDataSetStorage(ds, storage);
      ASSERT_EQ(readDataBlock(kBlockData, ds, nullptr), 0) << captured().lastMessage;
      // The record passed in need not be the active one after reading, so the pointer is fetched
      // again before it is used.
      ds = getActiveDataSet();
      EXPECT_EQ(ds->compactColumns != nullptr, storage == 1);
      cells[storage].resize(ds->taxonCount);
      for (uint32_t t = 0; t < ds->taxonCount; t++)
        for (uint32_t c = 0; c < ds->charCount; c++) cells[storage][t].push_back(getCellCode(ds, t, c));
      if (storage == 1) {
        // Every character's column is one of the unique columns, grouped in the partition.
        uint32_t grouped = 0;
        // Each unique column has a chain of the characters that share it, ended by ~0u. The chain
        // lengths must add up to charCount, or a character would be lost or counted twice.
        for (uint32_t k = 0; k < getPatternCount(ds->compactColumns); k++)
          for (uint32_t c = getPtnListFirst(ds->compactColumns->charPartition, k); c != ~0u;
               c = getPtnListNext(ds->compactColumns->charPartition, c))
            grouped++;
        EXPECT_EQ(grouped, ds->charCount);
        EXPECT_LE(getPatternCount(ds->compactColumns), ds->charCount);
        // This alignment has repeated columns, so fewer patterns than characters shows that equal
        // columns are really shared and not just stored one by one.
        if (std::string(file) == "rana.nex") {
          EXPECT_LT(getPatternCount(ds->compactColumns), ds->charCount);
        }
      }
    }
    // Combination codes are compared as numbers too, so both ways of reading must hand out those
    // codes in the same order.
    EXPECT_EQ(cells[0], cells[1]) << file;
    freeMatrixStorage(setActiveDataSet(saved), true);
  }
  resetOptionSet(0, true);
}

TEST(CompactStorageTest, TransposedColumnsCompleteAtTheTableHeightWithDeletedTaxa) {
  initTokenizer();
  resetOptionSet(0, true);
  CapturedOutput output;
  DataSet *saved = setActiveDataSet(newDataSet());
  {
    MemoryInput input("dimensions ntax=4; taxlabels a b c d; end;");
    ASSERT_EQ(readDataBlock(kBlockTaxaKind, getActiveDataSet(), nullptr), 0);
  }
  DataSet *ds = getActiveDataSet();
  // Member 1 is row 1, taxon b. The set is changed directly here, so the maps between active taxa
  // and rows must be rebuilt by hand before anything uses them.
  addSetMember(ds->taxa->deletedTaxa, 1);
  rebuildTaxonMaps(ds);
  ASSERT_EQ(ds->activeTaxonCount, 3u);
  {
    // A transposed row still has one cell for each of the four taxa, the deleted one included,
    // whereas the compact columns hold active taxa only.
    MemoryInput input("dimensions nchar=2; format datatype=dna transpose; matrix\nc1 ACGT\nc2 TGCA\n;\nend;");
    setDataSetStorage(ds, 1);
    ASSERT_EQ(readDataBlock(kBlockCharactersKind, ds, nullptr), 0)
        << captured().printed << captured().lastMessage;
  }
  ds = getActiveDataSet();
  ASSERT_NE(ds->compactColumns, nullptr);
  // Without b the characters read A, G, T and T, C, A, so they remain two different columns.
  EXPECT_EQ(getPatternCount(ds->compactColumns), 2u);
  // Active taxa a, c, d are rows 0, 2, 3.
  EXPECT_EQ(getCellCode(ds, 0, 0), 0);
  EXPECT_EQ(getCellCode(ds, 1, 0), 2);
  EXPECT_EQ(getCellCode(ds, 2, 0), 3);
  EXPECT_EQ(getCellCode(ds, 2, 1), 0);
  freeMatrixStorage(setActiveDataSet(saved), true);
  resetOptionSet(0, true);
}

TEST(DataSetRecordTest, EmptyRecordAnswersMissingAndNeutralValues) {
  DataSet *ds = newDataSet();
  ASSERT_NE(ds, nullptr);
  // The record has no cells at all, so a cell is answered with the missing code, which equals the
  // number of symbols.
  ds->symbolCount = 4;
  EXPECT_EQ(getCellCode(ds, 0, 0), 4);
  EXPECT_STREQ(getCharacterName(ds, 3), "-");
  EXPECT_FALSE(hasSomeDeletedTaxa(nullptr));
  EXPECT_EQ(getStateSymbolCount(ds), 4u);
  ds->symbolCount = 0;
  // Even without symbols the table has an entry 0, which stands for no state.
  ASSERT_EQ(allocateStateSetTables(ds, 0), 0);
  EXPECT_EQ(ds->stateMasks.at(0), 0u);
  freeMatrixStorage(ds, true);
}

} // namespace

namespace {

TEST_P(DataBlockTest, ClearDataReleasesTheDataSet) {
  // Discarding data can ask the user for confirmation, so questions are turned off for the test
  // and the earlier mode is put back at the end.
  bool saved = setNoninteractive(true);
  captured().printed.clear();
  EXPECT_EQ(clearDataCommandBody(), 0);
  EXPECT_EQ(captured().printed, "") << "an empty record asks nothing";
  ASSERT_EQ(data("dimensions ntax=2 nchar=1;\nmatrix\na 0\nb 1\n;\nend;"), 0);
  DataSet *before = ds();
  EXPECT_EQ(clearDataCommandBody(), 0);
  EXPECT_NE(captured().printed.find("\nActive dataset has been discarded from memory.\n"), std::string::npos);
  EXPECT_EQ(ds(), before) << "the record stays allocated and active";
  EXPECT_EQ(ds()->dataFlags, 0u);
  EXPECT_EQ(ds()->taxonCount, 0u);
  EXPECT_EQ(ds()->charCount, 0u);
  EXPECT_EQ(getCellCode(ds(), 0, 0), ds()->symbolCount);
  setNoninteractive(saved);
}

} // namespace

namespace {

TEST_P(DataBlockTest, CharactersBlockWithNewTaxaReplacesTheDataSet) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\nx AC\ny GT\n;\nend;"), 0);
  // Characters are present, so block() passes the old record along as it would for a join. NewTaxa
  // turns the join into a replacement: one character and one block remain, not three characters
  // and two blocks.
  ASSERT_EQ(block(kBlockCharactersKind, "dimensions newtaxa ntax=3 nchar=1;\nmatrix\np 0\nq 1\nr 0\n;\nend;"), 0)
      << captured().lastMessage;
  EXPECT_EQ(ds()->taxonCount, 3u);
  EXPECT_EQ(ds()->charCount, 1u);
  EXPECT_EQ(taxon(2), "r");
  EXPECT_EQ(cell(1, 0), 1);
  EXPECT_EQ(ds()->blockCount, 1u);
}

TEST_P(DataBlockTest, OptionsAndZapCommands) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=3; options gapmode=newstate mstaxa=polymorph zap=\"1 3\";\n"
                 "matrix\nx 010\ny 111\n;\nend;"),
            0)
      << captured().lastMessage;
  EXPECT_EQ(dataOptions.gapMode, 1);
  EXPECT_EQ(dataOptions.msTaxa, 1);
  EXPECT_EQ(captured().warnings.back(), 340);
  // The list "1 3" eliminates characters 1 and 3, which are indices 0 and 2; character 2 stays.
  // The command is carried out and also gives warning 340.
  EXPECT_EQ(ds()->eliminatedCount, 2u);
  EXPECT_TRUE(ds()->charStatus[2] & kCharEliminated);
  EXPECT_FALSE(ds()->charStatus[1] & kCharEliminated);
}

} // namespace

namespace {

TEST_P(DataBlockTest, SymbolCaseFollowsTheFirstLetter) {
  ASSERT_EQ(data("dimensions ntax=2 nchar=2; format symbols=\"ab\";\nmatrix\nx Ab\ny ab\n;\nend;"), 0)
      << captured().lastMessage;
  // Without RespectCase the symbols are stored as capitals, and "Ab" and "ab" in the matrix read
  // as the same two states.
  EXPECT_STREQ(ds()->symbols, "AB");
  EXPECT_EQ(cell(1, 0), 0);
  EXPECT_EQ(cell(1, 1), 1);
}

TEST_P(DataBlockTest, CommandAbbreviations) {
  EXPECT_EQ(data("dimens ntax=1 nchar=1; matr\nx 1\n;\nend;"), 1) << "Matrix needs six letters";
  EXPECT_EQ(captured().errors.back(), 112);
  EXPECT_EQ(data("dimens ntax=1 nchar=1; matrix\nx 1\n;\nend;"), 0) << captured().lastMessage;
  // Six letters are enough for Dimensions, as the block above shows, but three are not. An
  // abbreviation that is too short is treated as an unknown command and gives error 112.
  EXPECT_EQ(data("dim ntax=1 nchar=1; matrix\nx 1\n;\nend;"), 1);
  EXPECT_EQ(captured().errors.back(), 112);
}

TEST_P(DataBlockTest, UserMacroKeepsItsMeaningOverTheBuiltIn) {
  ASSERT_EQ(data("dimensions ntax=1 nchar=2; format datatype=dna equate=\"R=A\";\nmatrix\nx Rr\n;\nend;"), 0)
      << captured().lastMessage;
  // The user's macro applies only to the letter in the case it was written. The capital therefore
  // reads as plain A, while the small letter keeps the combination with mask 1 + 4 = 0x5.
  EXPECT_EQ(cell(0, 0), 0) << "the user's R is A";
  EXPECT_EQ(getCodeStateMask(ds(), cell(0, 1)), 0x5u) << "the built-in r is still A or G";
}

} // namespace
