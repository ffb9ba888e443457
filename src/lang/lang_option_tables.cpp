// Option tables of the command language's own settings: the replace and append switches that
// the commands writing output files share. The program assembles them with the others.
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_sets.h"

using namespace optflags;

namespace {

const char *const appendHelp =
    "When an output file created by this command already exists, 'append=yes' (or just "
    "'append') requests that new output be appended to the end of the existing file, without "
    "prompting the user.\n\nThe 'append' setting does not persist between commands.\n";

// Replacing output files.
const OptionRow replaceFileOptionRows[] = {
    {.name = "replace", .kind = YesNo | N, .variable = &interpOptions.replace, .help = kReplaceOptionHelp},
};

// Replacing or appending to output files.
const OptionRow replaceOrAppendFileOptionRows[] = {
    includeSet(kReplaceFileOptions),
    {.name = "append", .kind = YesNo | N, .variable = &interpOptions.append, .help = appendHelp},
};

const OptionSetBlock blocks[] = {
    {kReplaceFileOptions, replaceFileOptionRows},
    {kReplaceOrAppendFileOptions, replaceOrAppendFileOptionRows},
};

} // namespace

std::span<const OptionSetBlock> langOptionBlocks() { return blocks; }
