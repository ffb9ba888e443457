// The program's names: product, default file base name and prompt.
#include "lang/product_names.h"

const char *getProductName() { return "VOKR*"; }
const char *getDefaultBaseName() { return "vokr"; }
const char *getMainPrompt() { return "vokr> "; }
