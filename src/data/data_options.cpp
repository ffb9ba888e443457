// Storage of the data-set settings; start-up resets them through the option catalogue.
#include "data/data_options.h"

DataOptions dataOptions{};
