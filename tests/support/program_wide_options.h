// The program-wide settings that the subsystems below the program obey, registered by test
// binaries that do not link the program's own tables: the same names, variables and factory
// defaults, so that every reset of all options restores them between tests.
#pragma once

#include <span>

#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_sets.h"

namespace testing_support {

using namespace optflags;

// The warning and error settings of `set` that the data readers obey.
inline const OptionRow programWideWarnings[] = {
    {.name = "warnRedef", .kind = YesNo | F, .variable = &dataOptions.warnRedef, .defInt = 1},
    {.name = "errorStop", .kind = YesNo | F, .variable = &interpOptions.errorStop, .defInt = 1},
    {.name = "warnReset", .kind = YesNo | F, .variable = &interpOptions.warnReset, .defInt = 1},
    {.name = "warnBlkName", .kind = YesNo | F, .variable = &interpOptions.warnBlkName,
     .defInt = 1},
};
inline constexpr OptionRow programWideStorage = {
    .name = "dataStorage", .kind = TwoChoice | F, .variable = &dataOptions.dataStorage, .defInt = 1,
    .values = "full\0compact\0"};

// `set` over the data layer.
inline const OptionRow programWideSettings[] = {programWideStorage, includeSet(kWarningsAndErrorsOptions)};
inline const OptionSetBlock programWideBlocks[] = {{kWarningsAndErrorsOptions, programWideWarnings},
                                                   {kSetOptions, programWideSettings}};
inline std::span<const OptionSetBlock> programWideOptionBlocks() { return programWideBlocks; }

// `set` over the trees layer too: the tree buffer and rooting settings.
inline const OptionRow treeProgramWideSettings[] = {programWideStorage, includeSet(kTreeBufferOptions),
                                                    includeSet(kRootingOptions),
                                                    includeSet(kWarningsAndErrorsOptions)};
inline const OptionSetBlock treeProgramWideBlocks[] = {{kWarningsAndErrorsOptions, programWideWarnings},
                                                       {kSetOptions, treeProgramWideSettings}};
inline std::span<const OptionSetBlock> treeProgramWideOptionBlocks() { return treeProgramWideBlocks; }

// The replace and append switches that the commands writing files include: the command
// language's own tables.
inline std::span<const OptionSetBlock> outputFileOptionBlocks() { return langOptionBlocks(); }

} // namespace testing_support
