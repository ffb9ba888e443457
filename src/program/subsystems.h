// Assembly of the subsystems at start-up: the option catalogue from every subsystem's
// tables, and every layer's listeners to the events of the layers below it.
#pragma once

// Installs the catalogue and registers every layer's listeners; idempotent.
void assembleSubsystems();
