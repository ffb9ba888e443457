// Readers of toNexus for MEGA sequence files (with their format statement), GCG multiple
// sequence files and Hennig86 files (xread matrices and tread trees).
#include "data/foreign_import.h"

#include "core/input_stream.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
const char *kIndent = "    ";

bool isBlank(int c) { return c == ' ' || c == '\t'; }

// ---------------------------------------------------------------- MEGA

const char *const kMegaTypeNames[] = {"DNA", "RNA", "nucleotide", "protein"};

// Parses the options of a format statement (the text after "Format", up to its ';').
int parseMegaFormatStatement(const std::string &text) {
  TextBuffer buffer{const_cast<char *>(text.c_str()), text.size(), text.size(), 0};
  InputStream *outer = getCurrentInput();
  InputStream stream;
  openMemoryInputStream(&buffer, &stream);
  resetInputTokenState();
  int r = parseCommandOptions(kMegaFormatOptions, ";", nullptr);
  setCurrentInput(outer);
  return r == ';' ? 0 : 1;
}

// The text of a statement up to (and without) its ';'; false at the end of the file.
bool readStatement(std::string &text) {
  text.clear();
  int c;
  while ((c = foreignGet()) >= 0 && c != ';') text += static_cast<char>(c);
  return c == ';';
}

struct MegaReader {
  ImportJob &job;
  std::string comments;  // title and descriptions
  bool equate = false;
  std::string symbols;  // the stop symbol, when a cell holds it
  long ntax = 0, nchar = 0;
  size_t longest = 0;

  explicit MegaReader(ImportJob &j) : job(j) {}

  // The header up to the first taxon; 0 ok, 1 failure.
  int header(bool parseFormats) {
    comments.clear();
    std::string word;
    if (!foreignWord(word, 255) || compareIgnoringCase(word.c_str(), "#MEGA") != 0) return 1;
    foreignSkipLine();
    if (!foreignWord(word, 255, ":")) return 1;
    bool newer = compareIgnoringCase(word.c_str(), "!TITLE") == 0;
    if (!newer && compareIgnoringCase(word.c_str(), "TITLE") != 0 && compareIgnoringCase(word.c_str(), "#TITLE") != 0)
      return 1;
    if (!newer && foreignSkipBlanks(false) == ':') foreignGet();
    foreignSkipBlanks(false);
    std::string title;
    foreignLine(title, 255);
    if (newer && !title.empty() && title.back() == ';') title.pop_back();
    if (title.find_first_not_of(" \t") == std::string::npos) return 0;
    comments = "[!Title:" + commentSafe(title);
    if (!newer) {
      std::string line;
      while (foreignPeek() >= 0 && foreignPeek() != '#') {
        foreignLine(line, 1u << 20);
        comments += "\n" + commentSafe(line);
      }
      comments += "]\n";
      return 0;
    }
    comments += "\n]\n";
    for (;;) {
      int c = foreignGet();
      if (c < 0 || c == '#') {
        foreignUnget(c);
        return 0;
      }
      if (c != '!') continue;
      std::string name;
      int d;
      while ((d = foreignGet()) >= 0 && std::isalpha(d)) name += static_cast<char>(d);
      foreignUnget(d);
      std::string text;
      if (compareIgnoringCase(name.c_str(), "Format") == 0) {
        if (!readStatement(text)) return 1;
        if (parseFormats && parseMegaFormatStatement(text + ";") != 0) return 1;
      } else if (compareIgnoringCase(name.c_str(), "Description") == 0) {
        if (!readStatement(text)) return 1;
        comments += "\n[!Description:" + commentSafe(text) + "\n]\n";
      } else {
        for (size_t k = name.size(); k > 0; k--) foreignUnget(name[k - 1]);
        foreignUnget('!');
        return 0;
      }
    }
  }

  // Copies a comment or statement that starts with c into out (as a NEXUS comment).
  int copyComment(int c, std::string *out) {
    std::string text;
    int d;
    if (c == '"') {
      while ((d = foreignGet()) >= 0 && d != '"') text += static_cast<char>(d);
      if (d < 0)
        return printHooks.error(111, "Unterminated quote.\tMake sure quotes are balanced.");
    } else {
      text = "!";
      while ((d = foreignGet()) >= 0 && d != ';') text += static_cast<char>(d);
      if (d == ';') text += ';';
    }
    if (out) *out += "[" + commentSafe(text) + "]";
    return 0;
  }

  // The text outside the rows that starts with c, up to the end of its line or whatever
  // starts a taxon, a comment or a statement, as a NEXUS comment.
  std::string strayText(int c) {
    std::string text(1, static_cast<char>(c));
    int d;
    while ((d = foreignGet()) >= 0 && d != '\n' && d != '#' && d != '"' && d != '!') {
      if (d == '?' && dataOptions.megaMissing != '?') equate = true;
      text += static_cast<char>(d);
    }
    foreignUnget(d);
    return "[" + commentSafe(text) + "]";
  }

  // One pass over the matrix; 0 ok, 1 error reported, 2 failure to report as 902.
  int matrix(bool writing) {
    std::string *out = writing ? &job.out : nullptr;
    long taxonInBlock = 0, blockFirst = -1, total = 0, taxaSeen = 0;
    long firstBlockTaxa = -1;
    std::vector<std::string> firstBlockNames, blockNames;  // quoted, of an interleaved file
    bool sawTaxon = false;
    int missing = dataOptions.megaMissing;
    // The symbols the format line written declares, and the data type it names: a cell the
    // DATA reader would refuse is refused here (in the measuring pass, before any output).
    ImportSettings marks = formatMarks();
    int dataType = megaTypeNumber() + 1;  // DNA, RNA, nucleotide, protein as a data set's type
    for (;;) {
      int c = foreignGet();
      if (c < 0) break;
      if (c == '"' || c == '!') {
        if (copyComment(c, out) != 0) return 1;
        continue;
      }
      if (c == '?' && missing != '?') equate = true;
      if (c != '#') {
        // Text outside the rows (position rulers between blocks, notes) is kept as a comment:
        // copied as it stands it would read as taxa or cells of the matrix.
        std::string text(1, static_cast<char>(c));
        if (!isBlank(c) && c != '\n') text = strayText(c);
        if (out) *out += text;
        continue;
      }
      // A taxon: its name, then its characters.
      std::string name;
      int d;
      while ((d = foreignGet()) >= 0 && !isBlank(d) && d != '\n')
        if (name.size() < 49) name += static_cast<char>(d);
      foreignUnget(d);
      std::string quoted = quotedImportName(name, 100);
      sawTaxon = true;
      if (!writing) longest = std::max(longest, quoted.size());
      blockNames.push_back(quoted);
      std::string row = quoted;
      row.append(longest + 2 - std::min(longest, quoted.size()), ' ');
      long count = 0;
      long before = blockFirst < 0 ? total : total - blockFirst;  // characters of earlier blocks
      bool leading = true;
      bool onNameLine = true;
      for (;;) {
        d = foreignGet();
        if (d < 0) break;
        if (d == '#' && !job.settings.interleaved) {
          foreignUnget(d);
          break;
        }
        if (d == '\n') {
          if (job.settings.interleaved) {
            foreignUnget(d);
            break;
          }
          onNameLine = false;
          leading = false;
          row += '\n';
          continue;
        }
        if (d == '"' || d == '!') {
          if (copyComment(d, &row) != 0) return 1;
          continue;
        }
        if (isBlank(d)) {
          if (!(leading && onNameLine)) row += static_cast<char>(d);
          continue;
        }
        if (d == '?' && missing != '?') equate = true;
        if (!writing && d != '?') {
          const std::string cell(1, static_cast<char>(d));
          if (unreadableSymbol(cell, marks, true, dataType) != std::string::npos)
            return reportInvalidState(d, taxonInBlock + 1, before + count + 1);
          if (d == kStopSymbol && d != marks.gapSymbol && d != marks.missingSymbol && d != marks.matchSymbol)
            symbols = std::string(1, kStopSymbol);
        }
        leading = false;
        row += static_cast<char>(d);
        count++;
      }
      if (!job.settings.interleaved) {
        while (!row.empty() && (row.back() == '\n' || isBlank(row.back()))) row.pop_back();
        row += '\n';
      }
      if (out) *out += row;
      taxonInBlock++;
      taxaSeen++;
      if (blockFirst < 0) {
        if (count == 0) return 2;
        blockFirst = count;
        total += count;
      } else if (count != blockFirst) {
        return reportCharacterCountMismatch(taxonInBlock, quoted, count, job.settings.interleaved, blockFirst);
      }
      if (job.settings.interleaved) {
        // The line end after the row; a blank line then starts a new block.
        foreignGet();
        if (out) *out += '\n';
        int e = foreignSkipBlanks(false);
        if (e == '\n') {
          if (firstBlockTaxa < 0) firstBlockTaxa = taxonInBlock;
          // Every block holds the rows of the same taxa.
          if (taxonInBlock != firstBlockTaxa) return 2;
          if (firstBlockNames.empty()) firstBlockNames = blockNames;
          else if (!holdSameTaxa(blockNames, firstBlockNames)) return 2;
          blockNames.clear();
          taxonInBlock = 0;
          blockFirst = -1;
        }
      }
    }
    if (!sawTaxon) return 3;
    if (job.settings.interleaved && firstBlockTaxa > 0 && taxonInBlock > 0 &&
        (taxonInBlock != firstBlockTaxa || !holdSameTaxa(blockNames, firstBlockNames)))
      return 2;
    if (job.settings.interleaved)
      ntax = firstBlockTaxa > 0 ? firstBlockTaxa : taxonInBlock;
    else
      ntax = taxaSeen;
    nchar = job.settings.interleaved ? total : blockFirst;
    return 0;
  }

  // The command's settings with the symbols of the format statement.
  ImportSettings formatMarks() const {
    ImportSettings s = job.settings;
    s.gapSymbol = dataOptions.megaIndel;
    s.missingSymbol = dataOptions.megaMissing;
    s.matchSymbol = dataOptions.megaMatchChar;
    return s;
  }

  // The format statement's data type: 0 DNA, 1 RNA, 2 nucleotide, 3 protein.
  static int megaTypeNumber() {
    return dataOptions.megaDataType >= 0 && dataOptions.megaDataType <= 3 ? dataOptions.megaDataType : 2;
  }

  int run() {
    // Each file starts from the command's settings and the format statement's defaults:
    // nothing of an earlier file's statement carries over, and a file that names no data
    // type is nucleotide data whatever toNexus was told for the other formats.
    dataOptions.megaDataType = 2;
    dataOptions.megaNseqs = 0;
    dataOptions.megaNsites = 0;
    dataOptions.megaIndel = job.settings.gapSymbol;
    dataOptions.megaMissing = job.settings.missingSymbol;
    dataOptions.megaMatchChar = job.settings.matchSymbol;
    if (header(true) != 0) return reportCouldNotImport(job, "MEGA");
    int r = matrix(false);
    if (r == 1) return 1;
    if (r == 3) return reportUnexpectedEnd();
    if (r != 0) return reportCouldNotImport(job, "MEGA");
    if (dataOptions.megaNseqs != 0 && dataOptions.megaNseqs != ntax)
      printHooks.print("\nWarning: Number of taxa specified in MEGA format statement does not match file contents.\n");
    if (dataOptions.megaNsites != 0 && dataOptions.megaNsites != nchar)
      printHooks.print("\nWarning: Number of sites specified in MEGA format statement does not match file contents.\n");
    foreignRewind();
    if (header(false) != 0) return reportCouldNotImport(job, "MEGA");
    job.out += "\nBegin data;\n" + comments;
    appendFormatted(job.out, "%sDimensions ntax=%ld nchar=%ld;\n", kIndent, ntax, nchar);
    appendImportFormatLine(job.out, formatMarks(), kMegaTypeNames[megaTypeNumber()], symbols, true, equate);
    appendFormatted(job.out, "%sMatrix\n", kIndent);
    if (matrix(true) != 0) return reportCouldNotImport(job, "MEGA");
    appendFormatted(job.out, "%s;\nEnd;\n", kIndent);
    return 0;
  }
};

// ---------------------------------------------------------------- GCG-MSF

bool lineStartsWith(const std::string &line, const char *prefix) {
  size_t i = line.find_first_not_of(" \t");
  return i != std::string::npos && line.compare(i, std::strlen(prefix), prefix) == 0;
}

std::vector<std::string> splitWords(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) i++;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The name on a "Name: x ..." line, empty when the line is not one.
std::string msfName(const std::string &line) {
  std::vector<std::string> w = splitWords(line);
  if (w.empty()) return "";
  if (compareIgnoringCase(w[0].c_str(), "Name:") == 0) return w.size() > 1 ? w[1] : "";
  if (compareIgnoringCase(w[0].c_str(), "Name") == 0 && w.size() > 2 && w[1] == ":") return w[2];
  return "";
}

// ---------------------------------------------------------------- Hennig86

std::string readHennigTitle() {
  if (foreignSkipBlanks(true) != '\'') return "";
  foreignGet();
  std::string title;
  int c;
  while ((c = foreignGet()) >= 0 && c != '\'') title += static_cast<char>(c);
  return title;
}

int hennigXread(ImportJob &job) {
  std::string title = readHennigTitle();
  if (!title.empty()) appendFormatted(job.out, "\n[!%s]\n", commentSafe(title).c_str());
  std::string a, b;
  uint32_t nchar = 0, ntax = 0;
  if (!foreignWord(a, 32, ";") || !foreignWord(b, 32, ";") || parseUnsignedDigits(a.c_str(), &nchar) != 0 ||
      parseUnsignedDigits(b.c_str(), &ntax) != 0 || nchar == 0 || ntax == 0)
    return reportCouldNotImport(job, "Hennig86");
  appendFormatted(job.out, "\nBegin data;\n%sDimensions ntax=%u nchar=%u;\n", kIndent, ntax, nchar);
  appendFormatted(job.out, "%sFormat symbols=\"", kIndent);
  size_t symbolsAt = job.out.size();
  job.out += "Y~Z\";";
  appendFormatted(job.out, "\n%sMatrix\n", kIndent);
  int lowest = '9' + 1, highest = '0' - 1;
  for (uint32_t t = 0; t < ntax; t++) {
    std::string name;
    if (!foreignWord(name, 255, ";")) return reportUnexpectedEnd();
    job.out += quotedImportName(name, 255) + "\n";
    for (uint32_t k = 0; k < nchar; k++) {
      int c = foreignSkipBlanks(true);
      if (c < 0) return reportUnexpectedEnd();
      foreignGet();
      if (c == '-' || c == '?') {
        job.out += '?';
      } else if (std::isdigit(c)) {
        job.out += static_cast<char>(c);
        lowest = std::min(lowest, c);
        highest = std::max(highest, c);
      } else {
        return reportInvalidState(c, static_cast<long>(t) + 1, static_cast<long>(k) + 1);
      }
    }
    job.out += "\n";
  }
  if (foreignSkipBlanks(true) != ';') return reportUnexpectedEnd();
  foreignGet();
  if (highest < lowest) {
    // No state at all: a two-state range keeps the symbols list valid.
    lowest = '0';
    highest = '1';
  }
  job.out[symbolsAt] = static_cast<char>(lowest);
  job.out[symbolsAt + 2] = static_cast<char>(highest);
  appendFormatted(job.out, "%s;\nEnd;\n", kIndent);
  return 0;
}

int hennigTread(ImportJob &job) {
  std::string title = readHennigTitle();
  if (!title.empty()) appendFormatted(job.out, "\n[!%s]\n", commentSafe(title).c_str());
  job.out += "\nBegin trees;\n";
  // A tree is started by its first token: a tread without trees (or an empty one between
  // two '*') writes no tree, where an empty description would make the file unreadable.
  int tree = 0;
  bool inTree = false;
  // A tree is one group: it opens with '(' and its parentheses close only at its end, or the
  // description written would not be a tree.
  long depth = 0;
  bool closed = false;
  std::vector<std::string> leaves;  // of the tree, as written: each taxon once
  for (;;) {
    int c = foreignSkipBlanks(true);
    if (c < 0) return reportUnexpectedEnd();
    foreignGet();
    std::string token;
    if (inTree && (c == ';' || c == '*') && !closed) return reportCouldNotImport(job, "Hennig86");
    if (c == ';' || c == '*') {
      if (inTree) job.out += ";\n";
      inTree = false;
      if (c == ';') break;
      if (foreignSkipBlanks(true) == ';') {
        foreignGet();
        break;
      }
      continue;
    }
    if (!inTree) {
      if (c != '(') return reportCouldNotImport(job, "Hennig86");
      appendFormatted(job.out, "%stree hennig%d = [&U] ", kIndent, ++tree);
      inTree = true;
      depth = 0;
      closed = false;
      leaves.clear();
    }
    if (closed) return reportCouldNotImport(job, "Hennig86");
    if (c == '(') depth++;
    if (c == ')' && --depth == 0) closed = true;
    if (c == '(' || c == ')') {
      token = static_cast<char>(c);
    } else {
      token = static_cast<char>(c);
      int d;
      while ((d = foreignGet()) >= 0 && !isBlank(d) && d != '\n' && !std::strchr("()*;", d)) token += static_cast<char>(d);
      foreignUnget(d);
      uint32_t n;
      if (std::isdigit(static_cast<unsigned char>(token[0])) && parseUnsignedDigits(token.c_str(), &n) == 0)
        token = std::to_string(static_cast<unsigned long>(n) + 1);
      else
        token = quotedImportName(token, 255);
      if (std::find(leaves.begin(), leaves.end(), token) != leaves.end()) return reportCouldNotImport(job, "Hennig86");
      leaves.push_back(token);
    }
    job.out += token;
    int next = foreignSkipBlanks(true);
    if (token != "(" && next != ')' && next != '*' && next != ';' && next >= 0) job.out += ',';
  }
  job.out += "End;\n";
  return 0;
}
} // namespace

int importMega(ImportJob &job) {
  MegaReader reader(job);
  return reader.run();
}

int importGcgMsf(ImportJob &job) {
  // The header tokens, in order.
  std::string word;
  uint32_t nchar = 0;
  int type = 0;
  int stage = 0;
  while (stage < 3 && foreignWord(word, 255)) {
    if (stage == 0 && compareIgnoringCase(word.c_str(), "MSF:") == 0) {
      std::string n;
      if (!foreignWord(n, 32) || parseUnsignedDigits(n.c_str(), &nchar) != 0 || nchar == 0) break;
      stage = 1;
    } else if (stage == 1 && compareIgnoringCase(word.c_str(), "Type:") == 0) {
      if (foreignSkipBlanks(false) < 0) break;
      type = std::toupper(foreignGet());
      stage = 2;
    } else if (stage == 2 && word.find("..") != std::string::npos) {
      stage = 3;
    }
  }
  if (stage < 3) return reportCouldNotImport(job, "GCG/MSF");
  foreignRewind();
  std::string line, header = "\n[";
  bool dotsSeen = false;
  for (;;) {
    if (!foreignLine(line, 1u << 20)) return reportCouldNotImport(job, "GCG/MSF");
    header += commentSafe(line) + "\n";
    if (dotsSeen) break;
    dotsSeen = line.find("..") != std::string::npos;
  }
  header += "]\n\n";
  std::vector<std::string> names;
  size_t longest = 0;
  for (;;) {
    if (!foreignLine(line, 1u << 20)) return reportCouldNotImport(job, "GCG/MSF");
    if (lineStartsWith(line, "//")) break;
    std::string name = msfName(line);
    if (name.empty()) continue;
    names.push_back(name);
    longest = std::max(longest, quotedImportName(name, 255).size());
  }
  if (names.empty()) return reportCouldNotImport(job, "GCG/MSF");
  bool nucleotide = type == 'N';
  const char *allowed = nucleotide ? "ABCDGHKMNRSTUVWXY" : "ABCDEFGHIKLMNPQRSTVWXYZ*";
  job.out += header;
  appendFormatted(job.out, "Begin data;\n%sDimensions ntax=%zu nchar=%u;\n", kIndent, names.size(), nchar);
  appendFormatted(job.out, "%sFormat datatype=%s", kIndent, nucleotide ? "nucleotide" : "protein");
  const size_t symbolsAt = job.out.size();  // a protein matrix with stop codons names '*' here
  bool stops = false;
  job.out += " interleave gap=. missing=~ equate=\"-=.\";\n";
  appendFormatted(job.out, "%sMatrix\n", kIndent);
  std::vector<uint32_t> done(names.size(), 0);
  uint32_t blockWidth = 0, unevenWidth = 0, unevenBlockWidth = 0;
  size_t unevenTaxon = 0;
  while (done[0] < nchar) {
    for (size_t t = 0; t < names.size(); t++) {
      // Lines that do not start with this taxon's name (rulers and the like) are skipped.
      for (;;) {
        if (!foreignLine(line, 1u << 20)) return reportCouldNotImport(job, "GCG/MSF");
        std::vector<std::string> w = splitWords(line);
        if (!w.empty() && compareIgnoringCase(w[0].c_str(), names[t].c_str()) == 0) break;
      }
      // Right-aligned in the name column, which is two wider than the longest name.
      appendFormatted(job.out, "%*s  ", static_cast<int>(longest + 2), quotedImportName(names[t], 255).c_str());
      size_t i = line.find_first_not_of(" \t");
      i += names[t].size();
      uint32_t start = done[t];
      for (; i < line.size() && done[t] < nchar; i++) {
        int c = static_cast<unsigned char>(line[i]);
        if (isBlank(c)) continue;
        if (c != '-' && c != '.' && c != '~' && !std::strchr(allowed, std::toupper(c)))
          return reportInvalidState(c, static_cast<long>(t) + 1, static_cast<long>(done[t]) + 1);
        if (nucleotide) c = unknownNucleotideAsN(c);
        stops = stops || c == kStopSymbol;
        job.out += static_cast<char>(c);
        done[t]++;
        if ((done[t] - start) % 10 == 0) job.out += ' ';
      }
      job.out += "\n";
      // The rows of a block must be equally long, or the interleaved matrix would not line
      // up; the first row that is not is reported after the check of the whole rows.
      uint32_t width = done[t] - start;
      if (t == 0) blockWidth = width;
      else if (width != blockWidth && unevenTaxon == 0) {
        unevenTaxon = t + 1;
        unevenWidth = width;
        unevenBlockWidth = blockWidth;
      }
    }
    if (done[0] < nchar) job.out += "\n";
  }
  // A row the blocks left short would not match the dimensions written.
  for (size_t t = 1; t < names.size(); t++)
    if (done[t] != nchar)
      return reportCharacterCountMismatch(static_cast<long>(t) + 1, quotedImportName(names[t], 255),
                                          static_cast<long>(done[t]), false, static_cast<long>(nchar));
  if (unevenTaxon != 0)
    return reportCharacterCountMismatch(static_cast<long>(unevenTaxon), quotedImportName(names[unevenTaxon - 1], 255),
                                        static_cast<long>(unevenWidth), true, static_cast<long>(unevenBlockWidth));
  if (stops) job.out.insert(symbolsAt, std::string(" symbols=\"") + kStopSymbol + "\"");
  appendFormatted(job.out, "%s;\nEnd;\n", kIndent);
  return 0;
}

int importHennig86(ImportJob &job) {
  bool found = false;
  std::string word;
  while (foreignWord(word, 255, ";")) {
    if (word == ";") continue;
    if (word.size() >= 2 && matchesAbbreviation(word.c_str(), "xread", 2)) {
      found = true;
      if (hennigXread(job) != 0) return 1;
    } else if (word.size() >= 2 && matchesAbbreviation(word.c_str(), "tread", 2)) {
      found = true;
      if (hennigTread(job) != 0) return 1;
    } else {
      int c;
      while ((c = foreignGet()) >= 0 && c != ';') {
      }
    }
  }
  if (!found) return printHooks.error(905, "No 'xread' or 'tread' command found in file \"%s\".", job.path.c_str());
  return 0;
}
