// Assembly of the subsystems at start-up: the option catalogue from every subsystem's
// tables, and the hooks through which lower layers reach the higher ones.
#pragma once

// Installs the catalogue and registers every subsystem's hooks; idempotent.
void assembleSubsystems();
