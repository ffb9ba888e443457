// The toNexus command: converts a data file written by another program into a NEXUS file,
// without touching the active data set.
#pragma once

int toNexusCommand();
