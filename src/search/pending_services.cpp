// Services and option hooks of the search drivers that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "search/search_options.h"

#include <cstdint>

#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/pending_features.h"
#include "search/services.h"

