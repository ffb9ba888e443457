// Option tables of the parsimony, search and resampling commands.
#include "interp/option_catalogue.h"
#include "interp/option_hooks.h"
#include "parsimony/parsimony_options.h"

using namespace optflags;

namespace {

// Set 14: the ancestor in parsimony analyses.
const OptionRow set14[] = {
    {.name = "includeAnc", .kind = YesNo | H, .variable = &parsimonyOptions.includeAnc,
     .hook = invalidatePreparedDataOnChange},
    {.name = "ancStates", .kind = Custom | H, .handler = ancStatesOptionHandler,
     .values = "<ancstates-name>"},
};

const OptionSetBlock blocks[] = {
    {14, set14},
};

} // namespace

std::span<const OptionSetBlock> searchOptionBlocks() { return blocks; }
