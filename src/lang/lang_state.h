// The one reset of the command language's program-wide records between tests, on top of
// the core's: the console command buffer, the prompt, the tokenizer state of the current
// input, and the command being run.
#pragma once

void resetCommandLanguageState();
