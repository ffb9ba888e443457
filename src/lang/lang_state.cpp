// Resets the command language's records and the core's below them.
#include "lang/lang_state.h"

#include "core/run_state.h"
#include "lang/command_table.h"
#include "lang/console_buffer.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"

void resetCommandLanguageState() {
  resetCoreState();
  resetConsoleBuffer();
  selectPrompt(0);
  resetTokenizerState();
  resetCommandRunState();
  clearSettingsSummary();
  setDefaultOutputDataFileName("");
}
