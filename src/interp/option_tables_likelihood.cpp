// Option tables of the likelihood commands.
#include "interp/option_catalogue.h"

namespace {
const OptionSetBlock *const noBlocks = nullptr;
} // namespace

std::span<const OptionSetBlock> likelihoodOptionBlocks() { return {noBlocks, 0}; }
