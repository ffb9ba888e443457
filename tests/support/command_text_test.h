// A fixture of the program's tests that runs command text through the command loop, with
// the built-in command table installed and the output captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/console_writer.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "program/command_loop.h"
#include "program/command_table_data.h"
#include "support/interp_test_support.h"

namespace testing_support {

// Runs command text as the command loop's nested input, with an unknown command an error.
class CommandTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
    initTokenizer();
    interpOptions.errorStop = 1;
  }
  void TearDown() override {
    interpOptions.errorStop = 1;
    clearBlankLineRequest();  // executed text asks the console writer for a blank line
  }
  int run(const std::string &text) { return executeFile(nullptr, text.c_str(), text.size(), nullptr); }
  bool printed(const std::string &text) { return captured().printed.find(text) != std::string::npos; }
  CapturedOutput output;
};

} // namespace testing_support
