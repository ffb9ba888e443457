// The export command. The whole file is built in memory and written through a temporary file
// that replaces the target only when everything succeeded, so a refused or failed export
// never harms an existing file; every check (codon data among them) comes before the file.
#include "data/data_export.h"

#include "core/console_writer.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_commands.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/genetic_codes.h"
#include "data/services.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

enum ExportFormat : int { kPhylip, kRelPhylip, kFasta, kHennig, kTabText, kText, kNexus, kMega };

struct FormatInfo {
  const char *extension;
  const char *reportName;
};
const FormatInfo kFormats[] = {{".phy", "PHYLIP"}, {".phy", "Relaxed PHYLIP"}, {".fas", "Fasta"},
                               {".hng", "Hennig86"}, {".txt", "tab-delimited text"}, {".txt", "simple text"},
                               {".nex", "Nexus"},    {".meg", "MEGA"}};
const char *const kDataTypeNames[] = {"standard", "dna", "rna", "nucleotide", "protein", "distance"};

// The export record: the export file name option's value. A default name is made afresh for
// every export; a name given is kept until other data are read.
struct DataExportState {
  OutputFileName exportFile;
};
DataExportState exportState;

int currentFormat() {
  int f = dataOptions.exportFormat;
  return f >= kPhylip && f <= kMega ? f : kRelPhylip;
}

// One column of the exported matrix.
struct Column {
  uint32_t c;            // the character (the first of a codon)
  int32_t bit = -1;      // binary coding: the column's number, counted from the lowest state
  uint32_t codon[3] = {};
};

struct ExportNotes {
  bool multistate = false, manyStates = false;
  uint32_t droppedUnordered = 0;
  uint32_t stops = 0, ambiguous = 0, partialGaps = 0;
};

struct Exporter {
  DataSet *ds;
  int format;
  std::string eol;
  std::string out;
  std::vector<Column> columns;
  ExportNotes notes;
  bool translate = false, revtrans = false, binary = false;
  int missing = '?';
  char symbolTable[256] = {};
  GeneticCodeInfo code;
  AminoAcidPositionMasks positions{};
  uint32_t included = 0;

  bool isOrderedType(uint32_t c) const {
    uint32_t type = ds->charStatus[c] & kCharTypeMask;
    return type == kCharTypeOrdered || type == kCharTypeIrrev || type == kCharTypeDollo;
  }
  uint64_t observedStates(uint32_t c) const {
    uint64_t all = ds->symbolCount >= 64 ? ~0ull : (1ull << ds->symbolCount) - 1;
    return c < ds->observedStateMasks.size() ? ds->observedStateMasks[c] & all : 0;
  }
  static int lowestBit(uint64_t m) { return __builtin_ctzll(m); }
  static int highestBit(uint64_t m) { return 63 - __builtin_clzll(m); }

  // Some active taxon holds a state combination (polymorphism or uncertainty) here.
  bool hasStateCombination(uint32_t c) const {
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      CellCode code = getCellCode(ds, t, c);
      if (code > ds->symbolCount && code != kGapCode) return true;
    }
    return false;
  }

  // The characters and columns to write; 1 after an error.
  int planColumns() {
    std::vector<uint32_t> chars;
    for (uint32_t c = 0; c < ds->charCount; c++)
      if (!(ds->charStatus[c] & kCharExcluded)) chars.push_back(c);
    included = static_cast<uint32_t>(chars.size());
    if (translate) {
      // A codon is three consecutive included nucleotide characters (those the codon check
      // counted), so excluded characters never become part of one and no codon runs past the
      // last character.
      std::vector<uint32_t> nucleotide;
      for (uint32_t c : chars)
        if (ds->charStatus[c] & kCharNucleotide) nucleotide.push_back(c);
      for (size_t i = 0; i + 2 < nucleotide.size(); i += 3) {
        Column col{nucleotide[i]};
        for (int k = 0; k < 3; k++) col.codon[k] = nucleotide[i + static_cast<size_t>(k)];
        columns.push_back(col);
      }
      return 0;
    }
    if (revtrans) {
      for (uint32_t c : chars)
        if (ds->charStatus[c] & kCharAminoAcid) columns.push_back(Column{c});
      return 0;
    }
    bool standard = ds->dataType == kDataTypeStandard;
    bool phylip = format == kPhylip || format == kRelPhylip;
    if (standard && format == kHennig && dataOptions.mstaxaHennig == 0) {
      for (uint32_t c : chars)
        if (__builtin_popcountll(observedStates(c)) > 2 && hasStateCombination(c)) binary = true;
    }
    for (uint32_t c : chars) {
      uint64_t seen = observedStates(c);
      bool many = __builtin_popcountll(seen) > 2;
      bool binaryCoded = false;
      if (standard && phylip && many) {
        if (isOrderedType(c)) {
          if (dataOptions.ordPhylip == 0) continue;
          binaryCoded = dataOptions.ordPhylip == 1;
        } else if (dataOptions.unordPhylip == 0) {
          notes.droppedUnordered++;
          continue;
        }
      } else if (binary && many && isOrderedType(c)) {
        binaryCoded = true;
      }
      if (!binaryCoded) {
        columns.push_back(Column{c});
        continue;
      }
      if (ds->charStatus[c] & kCharStateTree)
        return printHooks.error(0, "Exporting of character-state tree characters is not currently supported.");
      // One column per step of the state range, whatever states in between were observed.
      int range = highestBit(seen) - lowestBit(seen);
      for (int m = 0; m < range; m++) {
        Column col{c};
        col.bit = m;
        columns.push_back(col);
      }
    }
    return 0;
  }

  // An EQUATE symbol that the data file defined means nothing to a reader of the exported
  // file (the NEXUS header declares no macros, PHYLIP readers refuse it, the text and FASTA
  // readers would take it for a state of its own): such cells are written as any other
  // state set without a symbol, as the set where the format can, else as missing.
  void dropDataFileEquateSymbols() {
    for (uint32_t code = ds->symbolCount + 1; code < 256; code++) {
      int symbol = static_cast<unsigned char>(symbolTable[code]);
      if (!symbol) continue;
      for (const EquateMacro &macro : ds->equateList) {
        if (!macro.userDefined) continue;
        for (uint32_t i = 0; i < macro.symbolCount; i++)
          if (std::toupper(static_cast<unsigned char>(macro.symbols[i])) == std::toupper(symbol)) symbolTable[code] = 0;
      }
    }
  }

  bool writesNucleotides() const {
    if (translate) return false;
    if (revtrans) return true;
    return isNucleotideDataType(ds->dataType);
  }
  bool writesProtein() const { return translate || (!revtrans && ds->dataType == kDataTypeProtein); }

  int chooseMissingSymbol() {
    if (format != kFasta) return '?';
    bool upperCase = ds->symbolCase == 0;
    if (writesNucleotides()) return upperCase ? 'N' : 'n';
    if (writesProtein()) return upperCase ? 'X' : 'x';
    return '?';
  }

  bool hasGapCells() const {
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
      for (const Column &col : columns)
        if (isCellGap(getCellCode(ds, t, col.c))) return true;
    return false;
  }

  const char *dataTypeName() const {
    if (translate) return "protein";
    if (revtrans) return "dna";
    return ds->dataType < 6 ? kDataTypeNames[ds->dataType] : "standard";
  }

  std::string nameColumnText(uint32_t t, size_t width, bool firstBlock) const {
    const char *label = getTaxonName(ds, t);
    char name[512];
    std::string text;
    switch (format) {
    case kPhylip:
    case kRelPhylip:
      if (!firstBlock) return "";
      formatExportName(label, format == kRelPhylip, format == kPhylip, name, sizeof name);
      text = name;
      break;
    case kFasta:
      text = ">" + std::string(label);
      std::replace(text.begin(), text.end(), ' ', '_');
      return text + eol;
    case kHennig: formatHennigName(label, name, sizeof name); return name + eol;
    case kTabText: return std::string(label) + "\t";
    case kText:
      text = label;
      std::replace(text.begin(), text.end(), ' ', '_');
      // A name wider than the column still needs a blank: it ends at the first one on reading.
      if (text.size() >= width) text += ' ';
      break;
    case kNexus: quoteNexusName(label, name, 256); text = name; break;
    case kMega:
      text = "#" + std::string(label);
      if (text.size() > 50) text.resize(50);
      std::replace(text.begin(), text.end(), ' ', '_');
      break;
    }
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  }

  // The name a reader of the file takes for taxon t: its name column without the padding or
  // the separator after it.
  std::string writtenName(uint32_t t) const {
    std::string text = nameColumnText(t, 0, true);
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
    return text;
  }

  // Cut or rewritten names can meet (the first ten characters under PHYLIP, a blank and an
  // underscore in most formats); a file holding one name twice is read by nothing. 0, or 1
  // after naming the first two taxa that would be written alike.
  int requireDistinctNames() const {
    std::unordered_map<std::string, uint32_t> seen;
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      const std::string name = writtenName(t);
      const auto [it, added] = seen.emplace(name, t);
      if (!added)
        return printHooks.error(0, "Taxa \"%s\" and \"%s\" would both be written as \"%s\" in %s format; rename "
                                   "one of them or choose a format that keeps the names apart.",
                                getTaxonName(ds, it->second), getTaxonName(ds, t), name.c_str(),
                                kFormats[format].reportName);
    }
    return 0;
  }

  size_t nameWidth() const {
    size_t longest = 0, longestQuoted = 0;
    char quoted[512];
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      const char *label = getTaxonName(ds, t);
      longest = std::max(longest, std::strlen(label));
      if (format == kNexus) longestQuoted = std::max(longestQuoted, std::strlen(quoteNexusName(label, quoted, 256)));
    }
    switch (format) {
    case kPhylip: return 10;
    case kRelPhylip:
    case kMega: return longest + 2;
    case kText: return std::min<size_t>(32, longest) + 1;
    case kNexus: return longestQuoted + 2;
    default: return 0;
    }
  }

  std::string cellText(uint32_t t, const Column &col) {
    if (translate) {
      uint8_t masks[3];
      for (int k = 0; k < 3; k++) masks[k] = getCellNucleotideMask(ds, getCellCode(ds, t, col.codon[k]));
      CodonTranslation tr = translateCodonMasks(code, masks);
      switch (tr.kind) {
      case CodonKind::Gap: return "-";
      case CodonKind::PartialGap: notes.partialGaps++; return std::string(1, static_cast<char>(missing));
      case CodonKind::Ambiguous: notes.ambiguous++; return std::string(1, static_cast<char>(missing));
      default:
        if (tr.letter == '*') notes.stops++;
        return std::string(1, tr.letter);
      }
    }
    CellCode cell = getCellCode(ds, t, col.c);
    if (revtrans) {
      if (isCellGap(cell)) return " ---";
      if (isCellMissingCode(ds, cell)) return " " + std::string(3, static_cast<char>(missing));
      if (cell >= positions.letterCount) return " NNN";
      std::string text = " ";
      for (int p = 0; p < 3; p++) text += iupacNucleotideLetters[positions.position[p][cell] & 15];
      return text;
    }
    if (col.bit >= 0) return binaryCellText(t, col);
    if (isCellGap(cell)) return "-";
    if (isCellMissingCode(ds, cell)) return std::string(1, static_cast<char>(missing));
    if (cell < ds->symbolCount) {
      if (format != kHennig) return std::string(1, ds->symbols[cell]);
      if (cell > 9) notes.manyStates = true;
      char s = cell <= 9 ? static_cast<char>('0' + cell) : cell <= 35 ? static_cast<char>('a' + cell - 10)
               : cell <= 61 ? static_cast<char>('A' + cell - 36) : '@';
      return std::string(1, s);
    }
    if (format != kHennig && symbolTable[cell]) return std::string(1, symbolTable[cell]);
    if (format == kTabText || format == kText || format == kNexus) {
      char text[160];
      formatStateSet(getCodeStateMask(ds, cell), ds->symbols, ds, static_cast<int32_t>(t), col.c, false, text);
      return text;
    }
    notes.multistate = true;
    return std::string(1, static_cast<char>(missing));
  }

  std::string binaryCellText(uint32_t t, const Column &col) {
    CellCode cell = getCellCode(ds, t, col.c);
    if (isCellGap(cell)) return "-";
    if (isCellMissingCode(ds, cell)) return std::string(1, static_cast<char>(missing));
    uint64_t seen = observedStates(col.c);
    uint64_t mask = getCodeStateMask(ds, cell) & seen;
    if (mask == 0) return std::string(1, static_cast<char>(missing));
    int base = lowestBit(seen);
    int low = lowestBit(mask) - base, high = highestBit(mask) - base;
    if (col.bit < low) return "1";
    if (col.bit >= high) return "0";
    if (format == kPhylip && __builtin_popcountll(mask) > 1 && wasCellReadAsPolymorphism(ds, t, col.c)) return "b";
    return std::string(1, static_cast<char>(missing));
  }

  void writeHeader(const std::string &displayName) {
    // A reverse-translated column holds a codon: three nucleotide columns.
    size_t ncol = revtrans ? 3 * columns.size() : columns.size();
    uint32_t ntax = ds->activeTaxonCount;
    switch (format) {
    case kPhylip:
    case kRelPhylip: appendFormatted(out, "%u %zu%s", ntax, ncol, eol.c_str()); break;
    case kHennig:
      appendFormatted(out, "xread%s'File \"%s\" converted for Hennig86 by VOKR*'%s%zu %u%s", eol.c_str(),
               displayName.c_str(), eol.c_str(), ncol, ntax, eol.c_str());
      break;
    case kNexus: {
      appendFormatted(out, "#NEXUS %s%s", eol.c_str(), eol.c_str());
      if (dataOptions.nexusBlocks == 1) {
        appendFormatted(out, "Begin taxa;%s\tDimensions ntax=%u;%s", eol.c_str(), ntax, eol.c_str());
        appendFormatted(out, "\tTaxLabels%s", eol.c_str());
        char quoted[512];
        for (uint32_t t = 0; t < ntax; t++)
          appendFormatted(out, "\t\t%s%s%s", quoteNexusName(getTaxonName(ds, t), quoted, 256), t + 1 == ntax ? ";" : "",
                   eol.c_str());
        appendFormatted(out, "End;%s%sBegin characters;%s\tDimensions nchar=%zu;%s", eol.c_str(), eol.c_str(), eol.c_str(),
                 ncol, eol.c_str());
      } else {
        appendFormatted(out, "Begin data;%s\tDimensions ntax=%u nchar=%zu;%s", eol.c_str(), ntax, ncol, eol.c_str());
      }
      appendFormatted(out, "\tFormat datatype=%s", dataTypeName());
      if (dataOptions.exportInterleaved) out += " interleave";
      // Standard data name all their symbols (the reader's default is only "01"); symbols
      // told apart by case only need respectCase, or the list would repeat a symbol.
      if (!translate && !revtrans && ds->dataType == kDataTypeStandard && ds->symbols[0])
        appendFormatted(out, "%s symbols=\"%s\"", ds->respectCase ? " respectCase" : "", ds->symbols);
      else if (!translate && !revtrans && (ds->dataFlags & kDataUserSymbols) && ds->userSymbols[0])
        appendFormatted(out, " symbols=\"%s\"", ds->userSymbols);
      else if (translate && notes.stops)
        out += " symbols=\"*\"";  // stop codons are written as '*', not a protein letter
      // The symbols declared are those the rows use: gaps are always '-'; missing cells are
      // written '?', the reader's default, which the Format line therefore leaves unsaid.
      if (ds->gapSymbol || hasGapCells()) out += " gap=-";
      appendFormatted(out, ";%s\tMatrix%s", eol.c_str(), eol.c_str());
      break;
    }
    case kMega:
      appendFormatted(out, "#mega%s!Title File \"%s\" converted for MEGA by VOKR*;%s", eol.c_str(), displayName.c_str(),
               eol.c_str());
      appendFormatted(out, "!Format DataType=%s", dataTypeName());
      if (ds->gapSymbol || hasGapCells()) out += " Indel=-";
      appendFormatted(out, " Missing=%c", missing);
      appendFormatted(out, ";%s", eol.c_str());
      break;
    default: break;
    }
  }

  void writeMatrix() {
    size_t width = nameWidth();
    std::string indent(width, ' ');
    const char *separator = format == kTabText ? "\t" : format == kHennig && binary ? " " : "";
    bool counted = !translate && !revtrans;
    size_t perLine = dataOptions.charsPerLine > 0 ? static_cast<size_t>(dataOptions.charsPerLine) : 0;
    // FASTA and Hennig86 have no interleaved layout (blocks would read as further taxa), and
    // a row of the two text formats is one line (a continuation would read as another row).
    bool interleaved = dataOptions.exportInterleaved && format != kFasta && format != kHennig;
    bool wraps = !interleaved && format != kText && format != kTabText;
    size_t blockSize = columns.size();
    if (interleaved && counted && perLine > 0) blockSize = perLine;
    if (blockSize == 0) blockSize = 1;
    for (size_t first = 0, block = 0; first < columns.size() || (block == 0 && columns.empty()); first += blockSize, block++) {
      if (block > 0) out += eol;
      size_t last = std::min(columns.size(), first + blockSize);
      for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
        out += nameColumnText(t, width, block == 0);
        size_t onLine = 0;
        bool wrapped = false;
        for (size_t k = first; k < last; k++) {
          if (wrapped) {
            out += indent;
            wrapped = false;
          } else if (onLine > 0) {
            out += separator;
          }
          out += cellText(t, columns[k]);
          onLine++;
          if (counted && wraps && perLine > 0 && onLine == perLine) {
            out += eol;
            wrapped = true;
            onLine = 0;
          }
        }
        if (!wrapped) out += eol;
      }
      if (columns.empty()) break;
    }
  }

  void writeTrailer() {
    if (format == kHennig) appendFormatted(out, ";%s%sprocedure /;%s", eol.c_str(), eol.c_str(), eol.c_str());
    if (format == kNexus) appendFormatted(out, "\t;%sEnd;%s", eol.c_str(), eol.c_str());
  }
};

void printTranslationNotes(const ExportNotes &n) {
  if (n.stops)
    printHooks.print("\nNote: %u stop codons were created during translation.  Are you sure you're using the right "
                     "genetic code?\n",
                     n.stops);
  if (n.ambiguous)
    printHooks.print("\nNote: %u triplet%s containing DNA ambiguity codes were not translated to amino acids and have "
                     "been exported as 'missing'.",
                     n.ambiguous, pluralSuffix(n.ambiguous));
  if (n.partialGaps)
    printHooks.print("\nNote: %u triplet%s containing either 1 or 2 gap characters (rather than 3) have been converted "
                     "to 'missing'.",
                     n.partialGaps, pluralSuffix(n.partialGaps));
  if (n.ambiguous || n.partialGaps) printHooks.print("\n");
}

// A default name must never be the data file being analysed (or the file being executed):
// an export without a file name never overwrites the user's data.
void keepDefaultOffDataFile(const char *extension) {
  if (!exportState.exportFile.defaultGenerated || !exportState.exportFile.path) return;
  char target[kPathSize], data[kPathSize];
  if (resolvePath(exportState.exportFile.path, nullptr, target) != 0) return;
  const char *dataFiles[] = {getActiveDataFileName(), getDataFileName()};
  for (const char *file : dataFiles) {
    if (!file || !*file || resolvePath(file, nullptr, data) != 0) continue;
    if (std::strcmp(target, data) == 0 || isSameExistingFile(target, data)) {
      std::string path = exportState.exportFile.path;
      size_t dot = path.rfind('.');
      size_t slash = path.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
      path += std::string("_export") + extension;
      copyStringBounded(exportState.exportFile.path, path.c_str(), OptionFileNameSize);
      return;
    }
  }
}

int runExport(DataSet *ds) {
  Exporter x;
  x.ds = ds;
  x.format = currentFormat();
  if (dataOptions.lineBreaks == 3) dataOptions.lineBreaks = 0;
  x.eol = dataOptions.lineBreaks == 1 ? "\r" : dataOptions.lineBreaks == 2 ? "\r\n" : "\n";
  x.translate = dataOptions.translateToAA != 0;
  x.revtrans = !x.translate && dataOptions.revtransToDNA != 0;

  // Checks first: nothing is opened for data that cannot be exported as asked.
  if (x.translate) {
    if (!requireCodonData(ds, true, nullptr)) return 1;
    makeGeneticCodeInfo(&x.code, dataOptions.genCode);
    if (x.code.codeNumber < 0) return 1;
  } else if (x.revtrans) {
    if (requireProteinData(ds, "export") != 0) return 1;
    if (fillAminoAcidPositionMasks(&x.positions, ds) != 0) return 1;
  }
  // MEGA files hold sequences only: MEGA and the MEGA reader of toNexus refuse any other data
  // type a format statement could name.
  if (x.format == kMega && !x.writesNucleotides() && !x.writesProtein())
    return printHooks.error(0, "Data of type '%s' cannot be exported in MEGA format, which holds nucleotide and "
                               "amino-acid sequences only.",
                            x.dataTypeName());
  if (x.planColumns() != 0) return 1;
  if (x.requireDistinctNames() != 0) return 1;
  x.missing = x.chooseMissingSymbol();
  if (!x.translate && !x.revtrans) {
    fillExportSymbolTable(ds, x.symbolTable, x.missing);
    x.dropDataFileEquateSymbols();
  }

  const char *extension = kFormats[x.format].extension;
  keepDefaultOffDataFile(extension);
  std::string given = exportState.exportFile.path;
  char shown[kFileNameSize];
  shortenPathForDisplay(given.c_str(), shown, sizeof shown);
  PreparedOutputFile file = openPreparedOutputFile(given.c_str(), interpOptions.replace);
  if (!file) return 1;

  // The matrix first: the header names the stop symbol when translation wrote one.
  x.writeMatrix();
  std::string matrix = std::move(x.out);
  x.out.clear();
  x.writeHeader(shown);
  x.out += matrix;
  if (x.translate) printTranslationNotes(x.notes);
  x.writeTrailer();
  if (commitPreparedOutputFile(file, x.out.data(), x.out.size()) != 0) return 1;

  printHooks.print("\nData matrix exported to file \"%s\" in %s ", shown, kFormats[x.format].reportName);
  if (x.format == kNexus) printHooks.print(dataOptions.exportInterleaved ? "(interleaved) " : "(non-interleaved) ");
  printHooks.print("format.\n");
  changeIndent(2);
  if (x.translate) {
    printHooks.print("\nSequences were translated from DNA to amino acids using genetic code '%s'\n",
                     getGeneticCodeName(x.code.codeNumber));
    if (dataOptions.showGenCode) printGeneticCode(nullptr, &x.code);
  }
  requestBlankLine();
  if (x.notes.multistate) printHooks.print("NOTE: Multistate taxa were set to '?'.\n");
  if (x.notes.manyStates)
    printHooks.print("NOTE: \bMore than 10 states were observed for some characters.  Alphabetic designations have "
                     "been inserted for these states, but the file will not be acceptable to Hennig86.\n");
  if (x.notes.droppedUnordered)
    printHooks.print("NOTE: %u of %u %scharacters could not be exported.\n", x.notes.droppedUnordered, x.included,
                     x.included < ds->charCount ? "currently included " : "");
  changeIndent(-2);
  return 0;
}
} // namespace

void registerExportFileName() { registerDataOutputFileName(&exportState.exportFile); }

int exportFileOptionCallback(int operation, OptionDescriptor *option, void *place) {
  option->variable = &exportState.exportFile;
  if (operation == OptionParse || operation == OptionValueText)
    setOutputFileExtension(&exportState.exportFile, kFormats[currentFormat()].extension);
  return outputFileOptionHandler(operation, option, place);
}

namespace {
int exportWithOptions() {
  char before[kFileNameSize];
  const char *extensionBefore = kFormats[currentFormat()].extension;
  if (prepareOutputFileName(&exportState.exportFile, extensionBefore, false, before, sizeof before) != 0) return 1;
  interpOptions.replace = 0;
  if (parseOptionsToSemicolon(kExportOptions) != 0) return 1;
  noteOutputFileNameGiven(&exportState.exportFile, kFormats[currentFormat()].extension, before);
  DataSet *ds = getActiveDataSet();
  if (!ds) return 1;
  try {
    return runExport(ds);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
}
} // namespace

int exportCommand() {
  if (prepareAnalysis(0, 0, false) != 0) return 1;
  int result = exportWithOptions();
  // Translation is asked for one export at a time.
  dataOptions.translateToAA = 0;
  dataOptions.revtransToDNA = 0;
  // A default name is made afresh next time (the data file or format may have changed).
  if (exportState.exportFile.defaultGenerated && exportState.exportFile.path) exportState.exportFile.path[0] = '\0';
  return result;
}

// ---------------------------------------------------------------- name formatters

char *formatExportName(const char *name, bool blanksAsUnderscores, bool cutTo10, char *out, size_t size) {
  if (size == 0) return out;
  std::string text(name, std::min(std::strlen(name), size - 1));
  if (cutTo10 && text.size() > 10) text.resize(10);
  size_t n = 0;
  for (char c : text) {
    // Also leave out what would end a Newick label or open a comment or quote.
    if (std::strchr(",;():[]'\"", c)) continue;
    if (c == ' ' || c == '_' || c == '\t') c = blanksAsUnderscores ? '_' : ' ';
    out[n++] = c;
  }
  out[n] = '\0';
  return out;
}

char *formatPhylipTreeName(const char *name, char *out, size_t size) {
  return formatExportName(name, true, true, out, size);
}

char *formatRelaxedPhylipTreeName(const char *name, char *out, size_t size) {
  return formatExportName(name, true, false, out, size);
}

char *formatHennigName(const char *name, char *out, size_t size) {
  if (size < 2) {
    if (size) out[0] = '\0';
    return out;
  }
  size_t n = 0;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) out[n++] = 'T';
  for (const char *p = name; *p && n < size - 1; p++)
    out[n++] = std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  out[n] = '\0';
  return out;
}

void fillExportSymbolTable(const DataSet *ds, char *out, int missingSymbol) {
  std::memset(out, 0, 256);
  uint32_t n = ds->symbolCount;
  for (uint32_t k = 0; k < n && k < 256; k++) out[k] = ds->symbols[k];
  if (n < 256) out[n] = static_cast<char>(missingSymbol);
  for (uint32_t code = n + 1; code < ds->stateMasks.size() && code < kMaxCellCodes; code++)
    out[code] = static_cast<char>(findEquateSymbolForSet(ds->stateMasks[code], ds->symbols, -1, ds));
}
