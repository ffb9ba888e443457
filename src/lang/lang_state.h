// The one reset of the command language's program-wide records between tests, on top of
// the core's: the console command buffer and the prompt, the tokenizer's record, the command
// being run, and the settings summary.
#pragma once

void resetCommandLanguageState();
