// Puts the program together at start-up: every subsystem's option tables go into the
// catalogue in the order of the list of all sets, and each subsystem registers the hooks
// through which the layers below it act on it.
#include "program/subsystems.h"

#include "data/analysis_hooks.h"
#include "data/data_options.h"
#include "distance/distance_options.h"
#include "distance/services.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/option_catalogue.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/services.h"
#include "parsimony/services.h"
#include "program/program.h"
#include "search/outside_options.h"
#include "search/search_options.h"
#include "search/services.h"
#include "species/services.h"
#include "species/species_options.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

// The order in which the blocks register for the list of all sets.
constexpr int catalogueOrder[] = {
    5,   6,   7,   8,   9,   10,  12,  19,  14,  15,  46,  33,  115, 116, 90,  11,  13,  16,  17,
    18,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  34,  35,  36,  37,  38,
    39,  40,  41,  42,  43,  44,  45,  48,  47,  51,  49,  72,  50,  52,  53,  54,  55,  56,  57,
    58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  107, 71,  73,  74,  75,  76,
    77,  78,  79,  80,  81,  82,  83,  84,  88,  89,  85,  86,  87,  91,  92,  94,  108, 109, 110,
    95,  93,  96,  97,  98,  99,  111, 112, 156, 113, 114, 137, 121, 132, 133, 118, 119, 120, 125,
    136, 122, 123, 124, 101, 130, 129, 131, 128, 127, 126, 163, 162, 149, 150, 145, 146, 147, 148};

constexpr OptionBlockGroup blockGroups[] = {interpOptionBlocks,   dataOptionBlocks,
                                            treeOptionBlocks,     searchOptionBlocks,
                                            distanceOptionBlocks, likelihoodOptionBlocks,
                                            speciesOptionBlocks,  outsideOptionBlocks};

} // namespace

void assembleSubsystems() {
  installOptionCatalogue(blockGroups, catalogueOrder);
  setDataBlocksQuery(getActiveDataSetBlocks);
  registerTreeHooks();
  registerParsimonyHooks();
  registerDistanceHooks();
  registerLikelihoodHooks();
  registerSearchHooks();
  registerSpeciesHooks();
  analysisHooks.releaseDataSet = releaseDataSet;
  analysisHooks.clearScoreValuedOptions = clearScoreValuedOptions;
}
