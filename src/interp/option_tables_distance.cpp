// Option tables of the distance commands.
#include "interp/option_catalogue.h"

namespace {
const OptionSetBlock *const noBlocks = nullptr;
} // namespace

std::span<const OptionSetBlock> distanceOptionBlocks() { return {noBlocks, 0}; }
