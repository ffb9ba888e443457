// What a command, service or option handler that is not built yet does meanwhile: the
// command fails and says so; an option hook accepts every value; an option handler reads
// and drops its value and shows "(none)". Owners call these from their pending files.
#pragma once

struct OptionDescriptor;

// Skips the rest of the current command and reports that it is not available yet.
int commandNotAvailable();
int acceptPendingOptionValue(OptionDescriptor *option);
int dropPendingOptionValue(int operation, OptionDescriptor *option, void *place);
