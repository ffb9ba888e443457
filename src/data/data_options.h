// Settings read by the data-set code: reading data blocks, matrix display, character
// and taxon status, import and export, genetic codes, recoding and merging.
#pragma once

#include "lang/option_catalogue.h"

#include <cstdint>

#include "lang/option_registry.h"

struct DataOptions {
  // Reading data blocks.
  int32_t allDigLab;     // 0 prohibit, 1 warn, 2 noWarn
  uint8_t allowPunct;
  uint8_t nexusBlocks;   // 0 data, 1 taxaChar (shared with export)
  uint8_t taxlabMatch;   // 0 relaxed, 1 strict
  uint8_t dataStorage;   // 0 full, 1 compact
  uint8_t warnRedef;
  // Matrix display.
  uint8_t showExcluded;
  uint8_t cmLabels;
  uint8_t cmShowEq;
  int32_t cmColWidth;
  uint8_t cmCstatus;
  // DIMENSIONS of the data blocks.
  int32_t ntax;
  int32_t nchar;
  int32_t newTaxa;       // CHARACTERS: 0 no, 1 replace, 2 merge
  uint8_t newTaxaDistances;
  // FORMAT of DATA and CHARACTERS blocks.
  int32_t missing;
  int32_t labels;        // 0 none, 1 left, 2 right
  uint8_t interleave;
  int32_t matchChar;
  uint8_t transpose;
  int32_t dataType;
  uint8_t respectCase;
  int32_t gap;
  // FORMAT of a DISTANCES block.
  int32_t distLabels;
  int32_t triangle;      // 0 lower, 1 upper, 2 both
  uint8_t diagonal;
  uint8_t distInterleave;
  int32_t distMissing;
  // Set by pset and by the OPTIONS of DATA blocks: how gaps and polymorphic taxa are
  // coded, whether the ancestor counts, and how ancestral sequences are shown.
  int32_t msTaxa;        // 0 uncertain, 1 polymorph, 2 variable
  int32_t gapMode;       // 0 missing, 1 newState, 2 indel
  uint8_t includeAnc;
  uint8_t showAmbigs;
  uint8_t ancSeqInterleaved;
  int32_t ancSeqCharsPerLine;  // 0: all
  // beginBySubset.
  int32_t warnNoData;    // 0 no, 1 yes, 2 each
  uint8_t deleteAllMiss;
  // assume: names of the sets to apply.
  OptionText assumeTypeset;
  OptionText assumeWtset;
  OptionText assumeExset;
  // saveAssum.
  char *saveAssumFile;   // path buffer, made by the command
  // ASSUMPTIONS options.
  OptionText defType;
  int32_t polytcount;    // 0 minSteps, 1 maxSteps
  // Character and taxon status.
  uint8_t only;
  double baseWt;
  uint8_t cstatusFull;
  uint8_t cstatusExcluded;  // 0 show, 1 hide
  uint8_t missDataExclude;
  double missDataThreshold;
  uint8_t missDataOutput;   // 0 full, 1 cstatusOnly
  uint8_t prune;
  uint8_t clearTrees;
  uint8_t condense;
  uint8_t tstatusFull;
  int32_t tstatusDeleted;   // 0 show, 1 hide
  uint8_t dotPlot;
  // pairDiff.
  uint8_t shortFmt;
  uint8_t longFmt;
  // toNexus.
  int32_t importFormat;
  char *importFromFile;     // path buffers, made by the command
  char *importToFile;
  int32_t importDataType;
  uint8_t importInterleaved;
  int32_t importDmatrix;
  int32_t importGapSymbol;
  int32_t importMissSymbol;
  int32_t importIdentSymbol;
  // Format statement of a MEGA file.
  int32_t megaDataType;
  int32_t megaNseqs;
  int32_t megaNsites;
  int32_t megaIndel;
  int32_t megaMissing;
  int32_t megaMatchChar;
  OptionText megaCodeTable;
  OptionText megaProperty;
  // export.
  int32_t exportFormat;
  int32_t lineBreaks;
  uint8_t exportInterleaved;
  int32_t charsPerLine;     // 0: all
  int32_t mstaxaHennig;
  int32_t unordPhylip;
  int32_t ordPhylip;
  uint8_t translateToAA;
  uint8_t revtransToDNA;
  // Genetic codes, recoding, modProject.
  OptionText genCode;
  uint8_t showGenCode;
  int32_t recodeScheme;
  uint8_t showMappings;
  uint8_t showFreq;
  // nsFilter.
  double lrExclude;
  double pctExclude;
  // mergeTaxa.
  int32_t mergeChoose;      // 0 mostComplete, 1 first, 2 random
  double simThreshold;
  uint32_t mergeSeed[4];
  int32_t minKeep;
};

extern DataOptions dataOptions;

// Option hooks of the data settings.
int exportFileOptionCallback(int operation, OptionDescriptor *option, void *place);
int genCodeOptionCallback(OptionDescriptor *option);
int onGapModeOptionSet(OptionDescriptor *option);

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> dataOptionBlocks();
