// Services and option hooks of the parsimony subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "parsimony/parsimony_options.h"

#include "lang/pending_features.h"
#include "parsimony/services.h"

