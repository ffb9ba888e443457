// Readers of the SETS and CODONS blocks: each checks that the data it refers to exist and
// runs the block's commands through the set-definition handlers.
#pragma once

int readSetsBlock();
int readCodonsBlock();
