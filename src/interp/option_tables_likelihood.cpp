// Option tables of the likelihood commands.
#include "interp/option_catalogue.h"
#include "interp/option_hooks.h"
#include "likelihood/likelihood_options.h"

using namespace optflags;

namespace {

// Set 97: gammaPlot. Its settings are those of lset; they carry no factory default here.
const OptionRow set97[] = {
    {.name = "shape", .kind = Real, .variable = &likelihoodOptions.userGammaShape,
     .hook = checkGammaShapeOption, .help = "Shape parameter of the gamma distribution"},
    {.name = "ncat", .kind = Integer, .variable = &likelihoodOptions.ncat, .hook = checkNcatOption,
     .help = "Number of rate categories"},
    {.name = "repRate", .kind = TwoChoice, .variable = &likelihoodOptions.repRate,
     .values = "Mean\0Median\0", .help = "Rate that represents each category"},
    {.name = "apply", .kind = YesNo | N, .variable = &likelihoodOptions.gammaPlotApply,
     .help = "Make these the settings of lset"},
};

const OptionSetBlock blocks[] = {
    {97, set97},
};

} // namespace

std::span<const OptionSetBlock> likelihoodOptionBlocks() { return blocks; }
