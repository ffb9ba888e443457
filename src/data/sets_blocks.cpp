// Readers of the SETS and CODONS blocks: set and partition definitions through the same
// handlers as the commands, and the codon-position sets; genetic codes and code sets of a
// CODONS block are skipped with a note.
#include "data/sets_blocks.h"

#include "data/data_commands.h"
#include "core/print_hooks.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/nexus_tokenizer.h"

namespace {

// Each reader looks up the active data set, tests one bit of its dataFlags, and either reports an
// error and skips the block or passes a keyword table to processBlockCommands. The tables pair
// keywords with handlers that take no arguments and return an int, so set commands and skipped
// ones are run alike. The skipping handlers here return skipToSemicolon's result as their own.
int skipGeneticCode() {
  printHooks.print("\nNOTE: \bVOKR* does not support the \"GeneticCode\" (or \"GenCode\") command.  It has been skipped.\n");
  return skipToSemicolon();
}

int skipCodeSet() {
  printHooks.print("\nNOTE: \bVOKR* does not support the \"CodeSet\" command.  It has been skipped.\n");
  return skipToSemicolon();
}

const BlockCommand kSetsCommands[] = {
    {"charset", charSetCommand},
    {"taxset", taxSetCommand},
    {"charpartition", charPartitionCommand},
    {"taxpartition", taxPartitionCommand},
    {"exset", exSetCommand},
    {"title", skipToSemicolon},
    {"link", skipToSemicolon},
    {"comment", skipToSemicolon},
};

// Alternative spellings are separate rows sharing one handler: codonposset and codposset both
// reach codonPosSetCommand.
const BlockCommand kCodonsCommands[] = {
    {"codonposset", codonPosSetCommand},
    {"codposset", codonPosSetCommand},
    {"geneticcode", skipGeneticCode},
    {"gencode", skipGeneticCode},
    {"codeset", skipCodeSet},
    {"title", skipToSemicolon},
    {"link", skipToSemicolon},
    {"comment", skipToSemicolon},
};

// Taking the array by reference lets the compiler deduce N, so a row added to a table is counted
// without further edits; a plain pointer would not compile.
template <size_t N> int countOf(const BlockCommand (&)[N]) { return static_cast<int>(N); }

} // namespace

int readSetsBlock() {
  DataSet *ds = getActiveDataSet();
  // The null test must come first because dataFlags is read through ds. Taxa alone are enough
  // here, even for charset.
  if (!ds || !(ds->dataFlags & kDataTaxa)) {
    printHooks.error(331, "A %s block is not allowed unless an active DATA or TAXA block exists.\tMake sure that a DATA or TAXA block precedes this one, and that its name is not misspelled or commented out.", "SETS");
    skipBlock();
    return 1;
  }
  return processBlockCommands("SETS", kSetsCommands, countOf(kSetsCommands));
}

int readCodonsBlock() {
  DataSet *ds = getActiveDataSet();
  // Stricter than the SETS reader: a data set with kDataTaxa but not kDataCharacters is refused,
  // and the block is skipped with a return of 1.
  if (!ds || !(ds->dataFlags & kDataCharacters)) {
    printHooks.error(330, "%s block is not allowed unless an active DATA (or TAXA/CHARACTERS) block exists.\t", "CODONS");
    skipBlock();
    return 1;
  }
  return processBlockCommands("CODONS", kCodonsCommands, countOf(kCodonsCommands));
}
