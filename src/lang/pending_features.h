// What a service or option handler that is not built yet does meanwhile: an option hook
// accepts every value; an option handler reads and drops its value and shows "(none)".
// Owners call these from their pending files.
#pragma once

struct OptionDescriptor;

int acceptPendingOptionValue(OptionDescriptor *option);
int dropPendingOptionValue(int operation, OptionDescriptor *option, void *place);
