// Option tables of the commands that run outside programs.
#include "interp/option_catalogue.h"

namespace {
const OptionSetBlock *const noBlocks = nullptr;
} // namespace

std::span<const OptionSetBlock> outsideOptionBlocks() { return {noBlocks, 0}; }
