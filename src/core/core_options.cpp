// The record of the core's option variables; the headers of the components that read them
// (console writer, files, log file, random generators, run state) name its fields.
#include "core/core_options.h"

CoreOptions coreOptions;
