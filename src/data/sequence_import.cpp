// Readers of toNexus for PHYLIP (strict and relaxed, character and distance data), FASTA,
// NBRF/PIR and tab-delimited or simple text matrices. Each measures and checks the file in a
// first pass, then rewinds and writes the NEXUS text in a second.
#include "data/foreign_import.h"

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/distance_matrix_reader.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
const char *kIndent = "    ";

bool isBlank(int c) { return c == ' ' || c == '\t'; }

int upper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

std::string padded(const std::string &text, size_t width) {
  std::string s = text;
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Skips lines holding nothing but blanks; false at the end of the file.
bool skipEmptyLines() {
  for (;;) {
    int c = foreignSkipBlanks(false);
    if (c < 0) return false;
    if (c != '\n') return true;
    foreignGet();
  }
}

// Adds the characters of cells to the state symbols (once each, ignoring case, in the order
// of their codes). The gap, missing and match symbols and the brackets of state sets are not
// states: the NEXUS reader refuses them in a symbols list.
void addStateSymbols(const std::string &cells, const ImportSettings &settings, std::string &symbols) {
  for (char c : cells) {
    int u = upper(c);
    if (std::strchr("?{}()", c) || u == upper(settings.gapSymbol) || u == upper(settings.missingSymbol) ||
        u == upper(settings.matchSymbol))
      continue;
    bool seen = false;
    for (char s : symbols) seen = seen || upper(s) == u;
    if (!seen) symbols.insert(std::upper_bound(symbols.begin(), symbols.end(), c), c);
  }
}

// The data type of the NEXUS matrix written for the settings' data type: standard data (and
// restriction sites, written as such) take every letter and digit as a state symbol.
int writtenDataType(const ImportSettings &settings) {
  return settings.dataType == kImportNucleotide ? kDataTypeNucleotide
         : settings.dataType == kImportProtein  ? kDataTypeProtein
                                                : kDataTypeStandard;
}


// ---------------------------------------------------------------- PHYLIP

// The decimals a number needs when written without an exponent: 1.5e-4 needs 5 (the
// decimals of its text, 4, would write it 0.0001). At most 20: smaller values are zeros.
int fixedDecimals(const std::string &token) {
  size_t e = token.find_first_of("eE");
  int decimals = decimalsInText(token.substr(0, e).c_str());
  if (e == std::string::npos) return decimals;
  long exponent = std::strtol(token.c_str() + e + 1, nullptr, 10);
  return static_cast<int>(std::clamp<long>(decimals - std::clamp<long>(exponent, -40, 40), 0, 20));
}

struct PhylipReader {
  ImportJob &job;
  bool relaxed;
  long ntax = 0, nchar = 0;
  std::vector<std::string> names;  // quoted
  size_t longest = 0;
  int invalidSymbol = 0;
  bool stops = false;  // a protein matrix holds stop codons
  bool distance;

  PhylipReader(ImportJob &j, bool r) : job(j), relaxed(r), distance(j.settings.dataType == kImportDistance) {}

  const char *formatName() const { return relaxed ? "relaxed PHYLIP" : "PHYLIP"; }

  int reportNote(int number, const char *text) {
    if (job.settings.notesAreErrors) return printHooks.error(number, "%s", text);
    printHooks.warning(number, "%s", text);
    return 0;
  }

  int readCounts() {
    std::string line;
    if (!foreignLine(line, 255)) return reportCouldNotImport(job, formatName());
    std::vector<std::string> tokens;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && isBlank(line[i])) i++;
      size_t start = i;
      while (i < line.size() && !isBlank(line[i])) i++;
      if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    size_t needed = distance ? 1 : 2;
    uint32_t value;
    for (size_t k = 0; k < needed; k++)
      if (k >= tokens.size() || parseUnsignedDigits(tokens[k].c_str(), &value) != 0 || value == 0 ||
          value > 100000000)
        return reportCouldNotImport(job, formatName());
    parseUnsignedDigits(tokens[0].c_str(), &value);
    ntax = value;
    if (!distance) {
      parseUnsignedDigits(tokens[1].c_str(), &value);
      nchar = value;
    }
    if (tokens.size() > needed &&
        reportNote(904, "VOKR* does not understand PHYLIP options on the first line. You may need to delete "
                        "extra lines associated with these options before the file can be imported "
                        "successfully.\tTwo integers are expected for character data, and one integer for "
                        "distance data.  Any additional tokens will be ignored.") != 0)
      return 1;
    return 0;
  }

  // The next taxon name, quoted; 1 after an error.
  int readName(std::string &quoted) {
    if (!skipEmptyLines()) return reportUnexpectedEnd();
    std::string name;
    if (relaxed) {
      foreignWord(name, 100);
    } else {
      int c;
      for (int k = 0; k < 10 && (c = foreignGet()) >= 0; k++) {
        if (c == '\n') {
          foreignUnget(c);
          break;
        }
        name += static_cast<char>(c);
      }
      char *text = name.data();
      name = trimBlanks(text, 0);
    }
    quoted = quotedImportName(name, 100);
    return 0;
  }

  // The next name; the first pass keeps it and measures the name column.
  int takeName(bool writing, std::string &quoted) {
    if (readName(quoted) != 0) return 1;
    if (!writing) {
      names.push_back(quoted);
      longest = std::max(longest, quoted.size());
    }
    return 0;
  }

  // The symbol a character becomes, 0 to skip it, or -1 after error 308.
  int convert(int c, long taxon, long character) {
    int type = job.settings.dataType;
    if ((type == kImportNucleotide || type == kImportProtein) && std::isdigit(c)) return 0;
    int u = upper(c);
    if (type == kImportStandard && (u == 'P' || u == 'B')) return 'p';
    if (type == kImportRestSite && c == '0') return '-';
    if (type == kImportRestSite && c == '1') return '+';
    if (type == kImportNucleotide && u == 'O') return '-';
    if (type == kImportNucleotide && u == 'X') return unknownNucleotideAsN(c);
    static const char *const alphabets[] = {"ABCDGHKMNORSTUVWXY?-.", "ABCDEFGHIKLMNPQRSTVWXYZ*?-.", "-+01?.",
                                            "01PB?"};
    if (std::strchr(alphabets[type], u)) {
      stops = stops || c == kStopSymbol;
      return c;
    }
    // Noted, and written as missing: the NEXUS matrix has no place for it.
    if (!std::isalnum(c)) {
      if (!invalidSymbol) invalidSymbol = c;
      return '?';
    }
    reportInvalidState(c, taxon + 1, character + 1);
    return -1;
  }

  // Reads up to want symbols of a taxon (the rest of the line when lineOnly); appends them to
  // row when given. Returns the number read, or -1 after an error.
  long readSymbols(long taxon, long first, long want, bool lineOnly, std::string *row) {
    long count = 0;
    while (lineOnly || count < want) {
      int c = foreignGet();
      if (c < 0) {
        if (lineOnly) break;
        reportUnexpectedEnd();
        return -1;
      }
      if (c == '\n') {
        if (lineOnly) break;
        continue;
      }
      if (isBlank(c)) continue;
      int s = convert(c, taxon, first + count);
      if (s < 0) return -1;
      if (s == 0) continue;
      if (row) *row += static_cast<char>(s);
      count++;
    }
    if (!lineOnly) foreignSkipLine();
    return count;
  }

  int characterPass(bool writing) {
    // Grown as taxa are read, so a huge count in a short file costs nothing.
    std::vector<long> counts;
    std::string row;
    for (long t = 0; t < ntax; t++) {
      std::string quoted;
      if (takeName(writing, quoted) != 0) return 1;
      row.clear();
      long n = readSymbols(t, 0, nchar, job.settings.interleaved, writing ? &row : nullptr);
      if (n < 0) return 1;
      counts.push_back(n);
      if (writing) job.out += padded(quoted, longest + 2) + row + "\n";
    }
    if (job.settings.interleaved) {
      while (counts[0] < nchar) {
        if (!skipEmptyLines()) break;
        if (writing) job.out += "\n";
        for (long t = 0; t < ntax; t++) {
          if (t > 0 && !skipEmptyLines()) return reportUnexpectedEnd();
          row.clear();
          long n = readSymbols(t, counts[static_cast<size_t>(t)], 0, true, writing ? &row : nullptr);
          if (n < 0) return 1;
          counts[static_cast<size_t>(t)] += n;
          if (writing) job.out += padded(names[static_cast<size_t>(t)], longest + 2) + row + "\n";
        }
      }
      for (long t = 0; t < ntax; t++)
        if (counts[static_cast<size_t>(t)] != nchar)
          return reportCharacterCountMismatch(t + 1, names[static_cast<size_t>(t)], counts[static_cast<size_t>(t)],
                                              false, nchar);
    }
    return 0;
  }

  // Distance rows; the first pass finds the largest and smallest values and the most
  // decimals. The column is two wider than the widest of them printed: a negative value
  // (PHYLIP programs write -1 for a distance they could not compute) longer than the largest
  // would otherwise run into the value before it.
  // Every value must also be read back whole, where a DISTANCES matrix cuts a longer text:
  // decimals that do not fit are dropped (past 17 significant digits they hold nothing of
  // the value), and a value too large to fit at all is refused.
  int distancePass(bool writing, double &largest, double &smallest, int &decimals) {
    int width = 0;
    if (writing) {
      auto printedLength = [&](int places) {
        int length = 0;
        for (double x : {largest, smallest}) length = std::max(length, std::snprintf(nullptr, 0, "%.*f", places, x));
        return length;
      };
      int length = printedLength(decimals);
      if (length > kDistanceValueLength) {
        decimals = std::max(0, decimals - (length - kDistanceValueLength));
        length = printedLength(decimals);
      }
      if (length > kDistanceValueLength || !std::isfinite(largest) || !std::isfinite(smallest))
        return reportCouldNotImport(job, formatName());
      width = length + 2;
    }
    for (long t = 0; t < ntax; t++) {
      std::string quoted;
      if (takeName(writing, quoted) != 0) return 1;
      if (writing) job.out += padded(quoted, longest + 2);
      long values = job.settings.dmatrix == 0 ? t : job.settings.dmatrix == 1 ? t + 1 : ntax;
      for (long k = 0; k < values; k++) {
        std::string token;
        if (!foreignWord(token, 255)) return reportUnexpectedEnd();
        double x = 0.0;
        if (k != t) {
          if (parseReal(token.c_str(), &x) != 0) return reportInvalidDistanceValue(token.c_str());
        }
        if (!writing) {
          largest = std::max(largest, x);
          smallest = std::min(smallest, x);
          if (k != t) decimals = std::max(decimals, fixedDecimals(token));
        } else {
          appendFormatted(job.out, "%*.*f", width, decimals, x);
        }
      }
      if (writing) job.out += "\n";
      if (!foreignSkipLine() && t + 1 < ntax) return reportUnexpectedEnd();
    }
    return 0;
  }

  // Trees after the matrix: a count, then that many trees up to their ';'.
  int copyTrees() {
    std::string token;
    if (!foreignWord(token, 32)) return 0;
    uint32_t n = 0;
    if (parseUnsignedDigits(token.c_str(), &n) != 0 || n == 0) return 0;
    job.out += "\nBegin trees;\n";
    for (uint32_t k = 1; k <= n; k++) {
      appendFormatted(job.out, "%stree PHYLIP%u = ", kIndent, k);
      int c, depth = 0;
      while ((c = foreignGet()) != ';') {
        if (c < 0) return reportUnexpectedEnd();
        if (c == '[') depth++;
        else if (c == ']' && depth > 0) depth--;
        else if (depth == 0 && !isBlank(c) && c != '\n') job.out += static_cast<char>(c);
      }
      job.out += ";\n";
    }
    job.out += "End;\n";
    return 0;
  }

  int run() {
    if (readCounts() != 0) return 1;
    double largest = 0.0, smallest = 0.0;
    int decimals = 0;
    if (distance ? distancePass(false, largest, smallest, decimals) : characterPass(false)) return 1;
    foreignRewind();
    foreignSkipLine();
    std::string &out = job.out;
    if (distance) {
      appendFormatted(out, "Begin distances;\n%sDimensions newtaxa=y ntax=%ld;\n", kIndent, ntax);
      static const char *const forms[] = {"lower diagonal=no", "lower diagonal=yes", "both"};
      appendFormatted(out, "%sFormat triangle=%s;\n%sMatrix\n", kIndent, forms[job.settings.dmatrix], kIndent);
      if (distancePass(true, largest, smallest, decimals)) return 1;
    } else {
      appendFormatted(out, "Begin data;\n%sDimensions ntax=%ld nchar=%ld;\n", kIndent, ntax, nchar);
      const char *form = "datatype=nucleotide gap=- missing=? matchchar=.";
      if (job.settings.dataType == kImportProtein)
        form = stops ? "datatype=protein symbols=\"*\" gap=- missing=? matchchar=."
                     : "datatype=protein gap=- missing=? matchchar=.";
      if (job.settings.dataType == kImportStandard) form = "symbols=\"01\" missing=? equate=\"p=(01)\"";
      if (job.settings.dataType == kImportRestSite) form = "symbols=\"-+\" missing=? matchchar=.";
      appendFormatted(out, "%sFormat %s%s;\n%sMatrix\n", kIndent, form, job.settings.interleaved ? " interleave" : "",
                      kIndent);
      if (characterPass(true)) return 1;
    }
    appendFormatted(out, "%s;\nEnd;\n", kIndent);
    if (copyTrees() != 0) return 1;
    if (invalidSymbol) {
      char text[96];
      std::snprintf(text, sizeof text, "Warning: Invalid symbol(s) encountered in PHYLIP data matrix (first is '%c').",
                    invalidSymbol);
      if (reportNote(908, text) != 0) return 1;
    }
    return 0;
  }
};

// ---------------------------------------------------------------- FASTA and NBRF/PIR

struct SequenceEntry {
  std::string name;  // quoted
  std::string cells;
};

// Reads the sequence characters up to stop (or the next '>' when stop is 0); ';' comments
// are skipped to the line end in FASTA.
void readSequence(std::string &cells, int stop) {
  int c;
  while ((c = foreignGet()) >= 0) {
    if (stop == 0 && c == '>') {
      foreignUnget(c);
      return;
    }
    if (stop != 0 && c == stop) return;
    if (stop == 0 && c == ';') {
      foreignSkipLine();
      continue;
    }
    if (!isBlank(c) && c != '\n') cells += static_cast<char>(c);
  }
}

// Error 308 for a sequence symbol that a NEXUS matrix of dataType could not hold.
int checkSymbols(const SequenceEntry &e, size_t taxon, const ImportSettings &marks, int dataType) {
  size_t at = unreadableSymbol(e.cells, marks, false, dataType);
  if (at == std::string::npos) return 0;
  return reportInvalidState(e.cells[at], static_cast<long>(taxon), static_cast<long>(at) + 1);
}

// The marks of the format line the NBRF/PIR reader writes: '-' the gap, '?' the missing symbol.
ImportSettings pirMarks() {
  ImportSettings marks;
  marks.gapSymbol = '-';
  marks.missingSymbol = '?';
  return marks;
}

int checkLengths(const std::vector<SequenceEntry> &entries) {
  for (const SequenceEntry &e : entries)
    if (e.cells.size() != entries[0].cells.size())
      return printHooks.error(910, "Sequence \"%s\" is %s than previous sequence(s).", e.name.c_str(),
                              e.cells.size() < entries[0].cells.size() ? "shorter" : "longer");
  return 0;
}

void appendRows(std::string &out, const std::vector<SequenceEntry> &entries) {
  size_t longest = 0;
  for (const SequenceEntry &e : entries) longest = std::max(longest, e.name.size());
  for (const SequenceEntry &e : entries) out += padded(e.name, longest) + " " + e.cells + "\n";
}

// ---------------------------------------------------------------- text matrices

struct TextRow {
  std::string name;  // quoted
  std::vector<std::string> cells;
};

} // namespace

int importPhylip(ImportJob &job, bool relaxed) {
  PhylipReader reader(job, relaxed);
  return reader.run();
}

int importFasta(ImportJob &job) {
  std::vector<SequenceEntry> entries;
  for (;;) {
    int c = foreignSkipBlanks(true);
    if (c < 0) break;
    if (c == ';') {
      foreignSkipLine();
      continue;
    }
    if (c != '>') return reportCouldNotImport(job, "FASTA");
    foreignGet();
    SequenceEntry e;
    std::string name;
    foreignSkipBlanks(false);
    int next = foreignPeek();
    if (next != '\n' && next >= 0) foreignWord(name, 1023);
    e.name = quotedImportName(name, 1023);
    if (!foreignSkipLine()) return reportUnexpectedEnd();
    readSequence(e.cells, 0);
    // X in nucleotide sequences is N, as in the other imports, unless it is the gap or missing symbol.
    if (writtenDataType(job.settings) == kDataTypeNucleotide)
      for (char &c : e.cells)
        if (upper(c) != upper(job.settings.gapSymbol) && upper(c) != upper(job.settings.missingSymbol))
          c = static_cast<char>(unknownNucleotideAsN(static_cast<unsigned char>(c)));
    if (checkSymbols(e, entries.size() + 1, job.settings, writtenDataType(job.settings)) != 0) return 1;
    entries.push_back(std::move(e));
    if (entries.size() > 1 && checkLengths(entries) != 0) return 1;
  }
  // Sequences without characters make a matrix of no characters, which no NEXUS reader takes.
  if (entries.empty() || entries[0].cells.empty()) return reportCouldNotImport(job, "FASTA");
  appendFormatted(job.out, "Begin data;\n%sDimensions ntax=%zu nchar=%zu;\n", kIndent, entries.size(),
                  entries[0].cells.size());
  ImportSettings s = job.settings;
  s.interleaved = false;
  std::string symbols;
  for (const SequenceEntry &e : entries) addStateSymbols(e.cells, s, symbols);
  appendImportFormatLine(job.out, s, nullptr, symbols, false, false);
  appendFormatted(job.out, "%sMatrix\n", kIndent);
  appendRows(job.out, entries);
  appendFormatted(job.out, "%s;\nEnd;\n", kIndent);
  return 0;
}

int importPir(ImportJob &job) {
  std::vector<SequenceEntry> entries;
  int kind = 0;  // 'D', 'R', 'N' (both), 'P'
  for (;;) {
    int c = foreignSkipBlanks(true);
    if (c < 0) break;
    if (c != '>') return reportCouldNotImport(job, "NBRF/PIR");
    foreignGet();
    int t1 = foreignGet(), t2 = foreignGet(), semi = foreignGet();
    if (t1 < 0 || t2 < 0) return reportUnexpectedEnd();
    int type = upper(t1);
    if (type == 'F') type = 'P';
    if (type != 'D' && type != 'R' && type != 'P') return printHooks.error(909, "Unsupported NBRF/PIR format: %c", t1);
    if (semi != ';') {
      char found[2] = {static_cast<char>(semi), 0};
      return printHooks.error(119,
                              "Expecting semicolon (;), found \"%s\".\tCheck input formatting carefully (e.g., "
                              "verify that the number of items supplied for a list is correct, ensure that tokens "
                              "containing spaces or special characters are quoted, etc.).",
                              semi < 0 ? "end-of-file" : found);
    }
    if (kind == 0) kind = type;
    else if ((kind == 'P') != (type == 'P'))
      return printHooks.error(911, "You cannot mix different sequence types in the same NBRF/PIR file.");
    else if (kind != type) kind = 'N';
    SequenceEntry e;
    std::string name;
    foreignSkipBlanks(false);
    if (foreignPeek() != '\n') foreignWord(name, 127);
    e.name = quotedImportName(name, 127);
    if (!foreignSkipLine() || !foreignSkipLine()) return reportUnexpectedEnd();
    readSequence(e.cells, '*');
    // The format written declares '-' as the gap and leaves '?' the missing symbol. Letters
    // are checked once the file's data type is known (U and T together make nucleotides).
    if (checkSymbols(e, entries.size() + 1, pirMarks(), kDataTypeStandard) != 0) return 1;
    entries.push_back(std::move(e));
    if (checkLengths(entries) != 0) return 1;
  }
  // Sequences without characters make a matrix of no characters, which no NEXUS reader takes.
  if (entries.empty() || entries[0].cells.empty()) return reportCouldNotImport(job, "NBRF/PIR");
  int dataType = kind == 'D' ? kDataTypeDna : kind == 'R' ? kDataTypeRna : kind == 'N' ? kDataTypeNucleotide
                                                                                       : kDataTypeProtein;
  for (size_t t = 0; t < entries.size(); t++)
    if (checkSymbols(entries[t], t + 1, pirMarks(), dataType) != 0) return 1;
  const char *word = kind == 'D' ? "dna" : kind == 'R' ? "rna" : kind == 'N' ? "nucleotide" : "protein";
  appendFormatted(job.out, "Begin data;\n%sDimensions ntax=%zu nchar=%zu;\n", kIndent, entries.size(),
                  entries[0].cells.size());
  appendFormatted(job.out, "%sFormat datatype=%s gap=-;\n%sMatrix\n", kIndent, word, kIndent);
  appendRows(job.out, entries);
  appendFormatted(job.out, "%s;\nEnd;\n", kIndent);
  return 0;
}

int importText(ImportJob &job, bool tabDelimited) {
  const char *formatName = tabDelimited ? "Tab-delimited text" : "Simple text";
  std::vector<std::vector<TextRow>> blocks(1);
  std::string line;
  long lineTaxon = 0;
  while (foreignLine(line, 1u << 30)) {
    bool empty = line.find_first_not_of(" \t") == std::string::npos;
    if (empty) {
      if (!job.settings.interleaved) break;
      if (!blocks.back().empty()) blocks.emplace_back();
      lineTaxon = 0;
      continue;
    }
    lineTaxon++;
    TextRow row;
    size_t i = 0;
    std::string name;
    if (tabDelimited) {
      size_t tab = line.find('\t');
      name = line.substr(0, tab);
      i = tab == std::string::npos ? line.size() : tab;
      while (i < line.size()) {
        size_t next = line.find('\t', i + 1);
        std::string cell = line.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1);
        i = next == std::string::npos ? line.size() : next;
        // Blanks around a cell are not part of it: a blank cell written as it stands would
        // vanish from the NEXUS row and leave it a character short.
        size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        cell = first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
        if (cell.size() > 1) {
          char open = cell[0];
          if (open == '(' || open == '{') {
            if (cell.back() != (open == '(' ? ')' : '}'))
              return printHooks.error(903, "Unbalanced '%c' for taxon %ld.", open, lineTaxon);
          } else {
            cell = "{" + cell + "}";
          }
        }
        if (!cell.empty()) row.cells.push_back(cell);
      }
    } else {
      while (i < line.size() && isBlank(line[i])) i++;
      while (i < line.size() && !isBlank(line[i])) name += line[i++];
      while (i < line.size()) {
        char c = line[i++];
        if (isBlank(c)) continue;
        if (c == '(' || c == '{') {
          char close = c == '(' ? ')' : '}';
          std::string group(1, c);
          while (i < line.size() && line[i] != close) {
            if (!isBlank(line[i]) && line[i] != ',') group += line[i];
            i++;
          }
          if (i >= line.size() || group.size() > 7)
            return printHooks.error(903, "Unbalanced '%c' for taxon %ld.", c, lineTaxon);
          i++;
          row.cells.push_back(group + close);
        } else {
          row.cells.emplace_back(1, c);
        }
      }
    }
    row.name = quotedImportName(name, 253);
    std::vector<TextRow> &block = blocks.back();
    // Inside the brackets of a state set the symbols of a cell are allowed but the match
    // symbol, which stands for a whole cell only.
    long firstCharacter = 0;
    for (size_t b = 0; b + 1 < blocks.size(); b++) firstCharacter += static_cast<long>(blocks[b][0].cells.size());
    for (size_t k = 0; k < row.cells.size(); k++) {
      const std::string &cell = row.cells[k];
      const bool stateSet = cell.size() > 1;
      std::string symbols = stateSet ? cell.substr(1, cell.size() - 2) : cell;
      size_t at = unreadableSymbol(symbols, job.settings, !stateSet, writtenDataType(job.settings));
      if (at != std::string::npos)
        return reportInvalidState(symbols[at], lineTaxon, firstCharacter + static_cast<long>(k) + 1);
    }
    if (blocks.size() == 1 && block.empty() && row.cells.empty()) return reportCouldNotImport(job, formatName);
    if (!block.empty() && row.cells.size() != block[0].cells.size())
      return reportCharacterCountMismatch(lineTaxon, row.name, static_cast<long>(row.cells.size()),
                                          job.settings.interleaved, static_cast<long>(block[0].cells.size()));
    block.push_back(std::move(row));
  }
  if (blocks.back().empty()) blocks.pop_back();
  if (blocks.empty()) return reportUnexpectedEnd();
  // Every block holds the rows of the taxa of the first, or the matrix would not match its
  // dimensions.
  auto namesOf = [](const std::vector<TextRow> &block) {
    std::vector<std::string> names;
    for (const TextRow &row : block) names.push_back(row.name);
    return names;
  };
  const std::vector<std::string> firstNames = namesOf(blocks[0]);
  for (size_t b = 1; b < blocks.size(); b++)
    if (!holdSameTaxa(namesOf(blocks[b]), firstNames)) return reportCouldNotImport(job, formatName);
  size_t ntax = blocks[0].size(), nchar = 0, longest = 0;
  std::string symbols;
  for (const auto &block : blocks) {
    nchar += block[0].cells.size();
    for (const TextRow &row : block) {
      longest = std::max(longest, row.name.size());
      for (const std::string &cell : row.cells) addStateSymbols(cell, job.settings, symbols);
    }
  }
  appendFormatted(job.out, "Begin data;\n%sDimensions ntax=%zu nchar=%zu;\n", kIndent, ntax, nchar);
  appendImportFormatLine(job.out, job.settings, nullptr, symbols, true, false);
  appendFormatted(job.out, "%sMatrix\n", kIndent);
  for (size_t b = 0; b < blocks.size(); b++) {
    if (b > 0) job.out += "\n";
    for (const TextRow &row : blocks[b]) {
      job.out += padded(row.name, longest) + " ";
      for (const std::string &cell : row.cells) job.out += cell;
      job.out += "\n";
    }
  }
  appendFormatted(job.out, "%s;\nEnd;\n", kIndent);
  return 0;
}
