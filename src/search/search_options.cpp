// Storage of the search settings; start-up resets them through the option catalogue.
#include "search/search_options.h"

SearchOptions searchOptions{};
