// Option tables of the quartet, species-tree and simulation commands.
#include "interp/option_catalogue.h"

namespace {
const OptionSetBlock *const noBlocks = nullptr;
} // namespace

std::span<const OptionSetBlock> speciesOptionBlocks() { return {noBlocks, 0}; }
