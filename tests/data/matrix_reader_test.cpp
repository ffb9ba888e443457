// The matrix reader's two ways of reading rows: by runs of symbols already decoded and cell by
// cell. A table of DATA blocks (plain, spaced, mixed case, comments, state sets, EQUATE, match
// symbols, interleaved and transposed pages, eliminated characters and broken rows) is read both
// ways, from memory and from a file, under full and compact storage: the same cells, messages,
// errors and place in the input afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "core/input_stream.h"
#include "core/integer_set.h"
#include "data/analysis_services.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/matrix_reader.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

struct MatrixCase {
  const char *name;
  const char *block;  // the text after "begin data;"
  bool fails;
};

const MatrixCase kCases[] = {
    {"plain", "dimensions ntax=3 nchar=12; format datatype=dna;\nmatrix\none acgtacgtacgt\ntwo ACGTTTGGCCAA\n"
              "three ttttaaaaccgt\n;\nend;",
     false},
    {"spaced_and_split_rows", "dimensions ntax=3 nchar=10; format datatype=dna missing=? gap=-;\nmatrix\n"
                              "one ac gt a\n  c-?tg\ntwo\nACGTA CGT?-\nthree a c g t a c g t a c\n;\nend;",
     false},
    {"case_changes_midway", "dimensions ntax=2 nchar=8; format datatype=dna;\nmatrix\none acgtACGT\ntwo AAaaCCcc\n;\nend;",
     false},
    {"respect_case", "dimensions ntax=2 nchar=6; format respectcase symbols=\"aAbB\";\nmatrix\n"
                     "one aAbBab\ntwo BBaaAb\n;\nend;",
     false},
    {"comments_inside_rows", "dimensions ntax=2 nchar=8; format datatype=dna;\nmatrix\none acg[note]tacgt\n"
                             "two acgtac[a [nested] one]gt [after]\n;\nend;",
     false},
    {"state_sets", "dimensions ntax=3 nchar=8; format datatype=dna gap=-;\nmatrix\none ACGT?-RN\n"
                   "two a{AG}(AG){ACGT}{}r{A-}T\nthree TTTT(CT)TTT\n;\nend;",
     false},
    {"nested_state_sets", "dimensions ntax=2 nchar=6; format datatype=dna gap=-;\nmatrix\none (a{cg})({a(c)})((a))a{(ac)g}c\n"
                          "two acgtac\n;\nend;",
     false},
    {"nested_set_closed_by_the_other_kind", "dimensions ntax=2 nchar=4; format datatype=dna;\nmatrix\none (a{c)}gt\n"
                                            "two acgt\n;\nend;",
     true},
    {"equate_and_match", "dimensions ntax=3 nchar=8; format datatype=dna matchchar=. equate=\"x=(AC) z=g\";\n"
                         "matrix\none acgtacgt\ntwo ..x.z..t\nthree ....acgx\n;\nend;",
     false},
    {"interleaved", "dimensions ntax=2 nchar=10; format datatype=dna interleave;\nmatrix\none acgta\n"
                    "two ccgga\n\none cg tac\ntwo ttt[x]aa\n;\nend;",
     false},
    {"transposed", "dimensions ntax=3 nchar=4; format datatype=dna transpose;\nmatrix\nc1 acg\nc2 ttt\nc3 gga\n"
                   "c4 aac\n;\nend;",
     false},
    {"eliminated_characters", "dimensions ntax=2 nchar=8; format datatype=dna; eliminate 2-4 7;\nmatrix\n"
                              "one acgtacgt\ntwo tg(ac)aaccc\n;\nend;",
     false},
    {"standard_digits", "dimensions ntax=3 nchar=6; format symbols=\"012\" missing=?;\nmatrix\none 012012\n"
                        "two 2?1100\nthree 000111\n;\nend;",
     false},
    {"invalid_symbol_midrow", "dimensions ntax=2 nchar=8; format datatype=dna;\nmatrix\none acgtacgt\n"
                              "two acgtxcgt\n;\nend;",
     true},
    {"row_runs_into_next_label", "dimensions ntax=2 nchar=4; format datatype=dna;\nmatrix\none acgtacgt\n"
                                 "two acgt\n;\nend;",
     true},
    {"row_too_short", "dimensions ntax=2 nchar=8; format datatype=dna;\nmatrix\none acgtacgt\ntwo acgt\n;\nend;",
     true},
    {"interleaved_page_widths_differ", "dimensions ntax=2 nchar=8; format datatype=dna interleave;\nmatrix\n"
                                       "one acgt\ntwo acg\n\none acgt\ntwo acgta\n;\nend;",
     true},
    {"interleaved_row_too_long", "dimensions ntax=2 nchar=4; format datatype=dna interleave;\nmatrix\none acgt\n"
                                 "two acgtac\n;\nend;",
     true},
    {"match_symbol_in_first_row", "dimensions ntax=2 nchar=4; format datatype=dna matchchar=.;\nmatrix\n"
                                  "one ac.t\ntwo ....\n;\nend;",
     true},
    {"semicolon_inside_row", "dimensions ntax=2 nchar=6; format datatype=dna;\nmatrix\none acgtac\ntwo acg;\nend;",
     true},
    {"end_of_input_in_row", "dimensions ntax=2 nchar=6; format datatype=dna;\nmatrix\none acgtac\ntwo acg", true},
};

// What a reading leaves: its result, output, errors, the data read and the next token.
struct Reading {
  int result = 0;
  std::string printed, lastMessage, nextToken;
  std::vector<int> errors;
  uint32_t taxa = 0, characters = 0;
  std::vector<std::string> names;
  std::vector<int> cells;
  std::vector<uint64_t> masks;
  std::vector<uint32_t> polymorphic;
  bool operator==(const Reading &) const = default;
};

class MatrixReadingWays : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    // Under another criterion the first block read switches to parsimony, with a note.
    savedCriterion_ = currentCriterion();
    analysisServices().switchCriterion(kParsimonyCriterion);
  }
  void TearDown() override {
    setMatrixSymbolRuns(true);
    analysisServices().switchCriterion(savedCriterion_);
    resetOptionSet(0, true);
  }
  int savedCriterion_ = 0;

  Reading readFromCurrentInput(bool runs) {
    Reading r;
    captured() = testing_support::Captured{};
    dataOptions.dataStorage = static_cast<uint8_t>(GetParam());
    DataSet *saved = setActiveDataSet(newDataSet());
    DataSet *ds = getActiveDataSet();
    setDataSetStorage(ds, dataOptions.dataStorage);
    setMatrixSymbolRuns(runs);
    r.result = readDataBlock(kBlockData, ds, nullptr);
    setMatrixSymbolRuns(true);
    char token[64];
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, true) >= 0) r.nextToken = token;
    r.printed = captured().printed;
    r.lastMessage = captured().lastMessage;
    r.errors = captured().errors;
    ds = getActiveDataSet();
    r.taxa = ds->taxonCount;
    r.characters = ds->charCount;
    if (r.result == 0) {
      for (uint32_t t = 0; t < ds->taxonCount; t++) {
        r.names.push_back(getTaxonName(ds, t));
        for (uint32_t c = 0; c < ds->charCount; c++) {
          r.cells.push_back(getCellCode(ds, t, c));
          if (ds->polymorphicCells && isSetMember(ds->polymorphicCells, t * ds->charCount + c))
            r.polymorphic.push_back(t * ds->charCount + c);
        }
      }
      r.masks = ds->stateMasks;
    }
    freeMatrixStorage(setActiveDataSet(saved), true);
    return r;
  }

  Reading readFromMemory(const std::string &text, bool runs) {
    MemoryInput input(text);
    return readFromCurrentInput(runs);
  }

  Reading readFromFile(const std::string &text, bool runs) {
    const std::string path = "/tmp/vokr-matrix-ways-" + std::to_string(getpid()) + ".nex";
    FILE *f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (!f) return Reading{};
    std::fputs(text.c_str(), f);
    std::fclose(f);
    InputStream *previous = getCurrentInput();
    InputStream stream{};
    Reading r;
    r.result = -100;
    if (openInputStream(path.c_str(), 0, nullptr, &stream) == 0) {
      resetInputTokenState();
      r = readFromCurrentInput(runs);
      closeInputStream(&stream);
    }
    setCurrentInput(previous);
    std::remove(path.c_str());
    return r;
  }

  CapturedOutput output;
};

INSTANTIATE_TEST_SUITE_P(Storage, MatrixReadingWays, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "compact" : "full"; });

TEST_P(MatrixReadingWays, RunsOfSymbolsReadAsCellByCell) {
  for (const MatrixCase &c : kCases) {
    SCOPED_TRACE(c.name);
    // A token after the block shows where each way left the input.
    const std::string text = std::string(c.block) + "\nbegin next;";
    Reading byCell = readFromMemory(text, false);
    EXPECT_EQ(byCell.result != 0, c.fails) << byCell.lastMessage;
    EXPECT_EQ(byCell.errors.empty(), !c.fails);
    if (!c.fails) {
      EXPECT_EQ(byCell.cells.size(), static_cast<size_t>(byCell.taxa) * byCell.characters);
    }
    EXPECT_TRUE(readFromMemory(text, true) == byCell);
    EXPECT_TRUE(readFromFile(text, false) == byCell);
    EXPECT_TRUE(readFromFile(text, true) == byCell);
  }
}

// A matrix cut off right after a row that is not the last: the end of the input is reported
// there, as anywhere else in the matrix, both ways and from memory or a file.
TEST_P(MatrixReadingWays, InputEndingAfterARowIsReported) {
  const char *texts[] = {
      "dimensions ntax=3 nchar=4; format datatype=dna;\nmatrix\none acgt\ntwo acgt",
      "dimensions ntax=3 nchar=4; format datatype=dna;\nmatrix\none acgt\ntwo ac[a comment]gt",
      "dimensions ntax=3 nchar=4; format datatype=dna transpose;\nmatrix\nc1 acg\nc2 ttt",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    for (bool runs : {false, true}) {
      Reading fromFile = readFromFile(text, runs);
      EXPECT_NE(fromFile.result, 0);
      EXPECT_EQ(fromFile.errors, std::vector<int>{114});
      EXPECT_TRUE(readFromMemory(text, runs) == fromFile);
    }
  }
}

// Symbols seen first late in a long row (after runs were read) and a row longer than one scan
// of the input.
TEST_P(MatrixReadingWays, LongRowsWithLateSymbols) {
  std::string one(3000, 'a'), two(3000, 'c');
  for (size_t i = 0; i < one.size(); i += 7) one[i] = "acgt"[i % 4];
  one[2500] = 'N';
  one[2600] = '?';
  two[2999] = 'g';
  two.replace(1500, 1, "(ag)");
  const std::string text = "dimensions ntax=2 nchar=3000; format datatype=dna missing=?;\nmatrix\none " + one +
                           "\ntwo " + two + "\n;\nend;\nbegin next;";
  Reading byCell = readFromMemory(text, false);
  ASSERT_EQ(byCell.result, 0) << byCell.lastMessage;
  EXPECT_EQ(byCell.cells[2600], 4);  // missing
  EXPECT_EQ(byCell.cells[3000 + 2999], 2);
  EXPECT_NE(std::find(byCell.polymorphic.begin(), byCell.polymorphic.end(), 3000u + 1500), byCell.polymorphic.end());
  EXPECT_NE(byCell.cells[2500], byCell.cells[2600]);  // N: all four states, not missing
  EXPECT_TRUE(readFromMemory(text, true) == byCell);
  EXPECT_TRUE(readFromFile(text, true) == byCell);
}

// State sets nested a million deep are read without running out of stack: balanced, the cell
// is the one state inside; left open, the end of the input is reported.
TEST_P(MatrixReadingWays, DeeplyNestedStateSets) {
  const size_t depth = 1000000;
  const std::string head = "dimensions ntax=2 nchar=2; format datatype=dna;\nmatrix\none a";
  const std::string balanced = head + std::string(depth, '(') + "c" + std::string(depth, ')') + "\ntwo ac\n;\nend;";
  Reading deep = readFromMemory(balanced, false);
  ASSERT_EQ(deep.result, 0) << deep.lastMessage;
  EXPECT_EQ(deep.cells, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_TRUE(deep.polymorphic.empty());
  Reading open = readFromMemory(head + std::string(depth, '{') + "c ", true);
  EXPECT_NE(open.result, 0);
  EXPECT_EQ(open.errors, std::vector<int>{114});
}

} // namespace
