// Storage of the parsimony settings; start-up resets them through the option catalogue.
#include "parsimony/parsimony_options.h"

ParsimonyOptions parsimonyOptions{};
