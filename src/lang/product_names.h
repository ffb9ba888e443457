// The program's names as the command language shows them: the product name, the base of
// default output-file names, and the prompt.
#pragma once

const char *getProductName();
const char *getDefaultBaseName();
const char *getMainPrompt();
