// A fixture for the tests of data commands: a matrix read from a DATA block into a fresh
// active data set (full or compact storage), and a command body run on the text after the
// command's name with the output captured.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/interp_test_support.h"
#include "support/test_data.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

namespace testing_support {

// The text after "begin data;" of a file in tests/data (empty when there is none).
inline std::string dataBlockOfTestFile(const char *name) {
  std::ifstream in(testDataPath(name));
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  size_t at = 0;
  while (at < s.size() && strncasecmp(s.c_str() + at, "begin data;", 11) != 0) at++;
  return at < s.size() ? s.substr(at + 11) : std::string();
}

class DataBlockFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    savedGapMode_ = dataOptions.gapMode;
    savedMsTaxa_ = dataOptions.msTaxa;
    saved_ = setActiveDataSet(newDataSet());
  }
  void TearDown() override {
    DataSet *ds = setActiveDataSet(saved_);
    freeMatrixStorage(ds, true);
    resetOptionSet(0, true);
    // The OPTIONS command's settings outlive the block and no option reset puts them back.
    dataOptions.gapMode = savedGapMode_;
    dataOptions.msTaxa = savedMsTaxa_;
  }
  decltype(dataOptions.gapMode) savedGapMode_{};
  decltype(dataOptions.msTaxa) savedMsTaxa_{};

  // Reads the text after "begin data;" with the given storage (0 full, 1 compact).
  void read(const std::string &block, int storage = 0) {
    CapturedOutput quiet;
    MemoryInput input(block);
    setDataSetStorage(ds(), storage);
    ASSERT_EQ(readDataBlock(kBlockData, ds(), nullptr), 0) << captured().lastMessage;
    updateGappedAndMissingSets(ds());
  }

  // Runs body on the command text (options and ';'); returns its result.
  template <typename Body>
  int run(const std::string &text, Body body) {
    captured() = Captured{};
    MemoryInput input(text);
    return body();
  }

  DataSet *ds() const { return getActiveDataSet(); }
  const std::string &printed() const { return captured().printed; }
  bool printedHas(const std::string &text) const { return printed().find(text) != std::string::npos; }

  CapturedOutput output;
  DataSet *saved_ = nullptr;
};

} // namespace testing_support
