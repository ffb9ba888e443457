// Tests of the command language's reset between tests: every record it owns (the tokenizer's,
// the console buffer's prompt, the command being run, the settings summary) and the core's
// run state below it start again as at start-up, so that no test sees what another left.
#include "lang/lang_state.h"

#include <gtest/gtest.h>

#include "core/console_writer.h"
#include "core/run_state.h"
#include "lang/command_table.h"
#include "lang/console_buffer.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

namespace {

int noHandler() { return 0; }

TEST(LangState, ResetRestoresEveryRecordOfTheLayerAndTheCore) {
  const CommandRecord row{.name = "dummy", .flags = 0, .handler = noHandler, .helpId = nullptr,
                          .optionSet = kNoOptionSet, .usage = nullptr, .summary = nullptr,
                          .longHelp = nullptr, .extraHelp = nullptr};
  setKeepUnderscores(1);
  setSkipComments(false);
  setEchoBangComments(false);
  setInNexusBlock(true);
  selectPrompt(1);
  setCurrentCommand(&row);
  const int8_t monitor = monitorOption;
  monitorOption = 0;  // the summary line stays off the screen
  appendSettingsSummary("kept\n");
  monitorOption = monitor;
  setInterruptPending(1);
  enterOrLeaveInterruptScope(1);
  setStopConfirmLevel(2);
  setStopConfirmed(true);
  setStopOnError(true);
  setCommandArgumentsPreset(true);

  resetCommandLanguageState();

  EXPECT_FALSE(getKeepUnderscores());
  EXPECT_TRUE(setSkipComments(true));       // the previous value: on again
  EXPECT_TRUE(setEchoBangComments(true));
  EXPECT_FALSE(isInNexusBlock());
  EXPECT_STREQ(getCurrentPrompt(), "vokr> ");
  EXPECT_EQ(getCurrentCommand(), nullptr);
  EXPECT_EQ(getLastLookupFailure(), LookupFailure::None);
  EXPECT_STREQ(getSettingsSummary(), "");
  EXPECT_EQ(isInterruptPending(), 0);
  EXPECT_EQ(enterOrLeaveInterruptScope(0), 0);  // no scope left open
  EXPECT_EQ(getStopConfirmLevel(), 0);
  EXPECT_FALSE(isStopConfirmed());
  EXPECT_FALSE(isStopOnError());
  EXPECT_FALSE(areCommandArgumentsPreset());
}

} // namespace
