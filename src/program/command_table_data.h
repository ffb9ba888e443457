// The program's command table: one row for every command of every subsystem, and the
// table of renamed commands, as start-up installs them.
#pragma once

#include <cstdint>

#include "lang/command_table.h"
#include "program/command_table_data.h"

const CommandRecord *getBuiltInCommandRows();
uint32_t getBuiltInCommandCount();
const RenamedCommand *getRenamedCommands();
