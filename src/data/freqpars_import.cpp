// The toNexus reader of FREQPARS files: allele frequencies per taxon and locus, read through
// the file's FORTRAN format statement, become one standard character per locus, with a
// step matrix of frequency differences for every locus whose frequencies are proportions.
#include "data/foreign_import.h"

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/fortran_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// State k is written with the k-th of these symbols.
const char kStateSymbols[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-+";

// The record reader of the format interpreter: the next line, cut or padded to the length.
int readFreqparsRecord(void *, std::string &record, size_t needed) {
  record.clear();
  int c = foreignGet();
  if (c < 0) return 10;
  for (; c >= 0 && c != '\n'; c = foreignGet())
    if (record.size() < needed) record += static_cast<char>(c);
  return 0;
}

struct Locus {
  std::string name;
  std::vector<std::vector<float>> frequencies;  // [allele][taxon]
};

struct UserTypeRecord {
  std::vector<double> costs;  // states x states, empty without a step matrix
  std::string name;
  uint32_t states;
  uint32_t locus;
};

struct FreqparsReader {
  ImportJob &job;
  std::string title, format;
  long ntax = 0, nloci = 0;
  std::vector<std::string> names;  // quoted
  size_t longest = 0;

  explicit FreqparsReader(ImportJob &j) : job(j) {}

  // A count of at least 1 into value; false (and token kept for the message) otherwise.
  bool readCount(long &value, std::string &token) {
    int32_t v = 0;
    if (parseInt32(token.c_str(), &v) != 0 || v < 1) return false;
    value = v;
    return true;
  }

  // Title, counts, names, the optional OPTIONS line and the format line.
  int readHead() {
    if (!foreignLine(title, 255)) return reportUnexpectedEnd();
    std::string token;
    if (!foreignWord(token, 255)) return reportUnexpectedEnd();
    if (!readCount(ntax, token)) return printHooks.error(914, "Expecting number of taxa found \"%s\"", token.c_str());
    if (!foreignWord(token, 255)) return reportUnexpectedEnd();
    if (!readCount(nloci, token)) return printHooks.error(915, "Expecting number of loci found \"%s\"", token.c_str());
    names.clear();
    longest = 0;
    for (long t = 0; t < ntax; t++) {
      std::string name;
      if (!foreignWord(name, 255)) return reportUnexpectedEnd();
      names.push_back(quotedImportName(name, 255));
      longest = std::max(longest, names.back().size());
    }
    foreignSkipLine();
    std::string line;
    do {
      if (!foreignLine(line, 1u << 20)) return reportUnexpectedEnd();
    } while (line.find_first_not_of(" \t") == std::string::npos);
    size_t i = line.find_first_not_of(" \t");
    if (compareIgnoringCaseN(line.c_str() + i, "OPTIONS", 7) == 0) {
      do {
        if (!foreignLine(line, 1u << 20)) return reportUnexpectedEnd();
      } while (line.find_first_not_of(" \t") == std::string::npos);
    }
    format = line;
    return 0;
  }

  int reportFormatError(int code) {
    if (code == 24) return 1;
    return printHooks.error(917, "%s", formatErrorText(code).c_str());
  }

  // One locus: its name, allele count and frequency lines.
  int readLocus(Locus &locus) {
    std::string count;
    if (!foreignWord(locus.name, 127) || !foreignWord(count, 255)) return reportUnexpectedEnd();
    int32_t alleles = 0;
    if (parseInt32(count.c_str(), &alleles) != 0 || alleles < 1)
      return printHooks.error(916, "Expecting number of alleles found \"%s\"", count.c_str());
    foreignSkipLine();
    // Grown allele by allele: a huge count in a short file ends at the file's end.
    locus.frequencies.clear();
    FortranFormatSpec spec;
    spec.text = format.data();
    spec.length = format.size();
    spec.reader = readFreqparsRecord;
    FortranFormatState state;
    for (int32_t a = 0; a < alleles; a++) {
      locus.frequencies.emplace_back(static_cast<size_t>(ntax), 0.0f);
      int rc = startFortranFormat(&state, spec);
      std::string field;
      if (!rc) rc = readTextFormatField(&state, field);
      for (long t = 0; !rc && t < ntax; t++) {
        rc = readRealFormatField(&state, field);
        double x = 0.0;
        if (!rc && parseReal(field.c_str(), &x) != 0) rc = 22;
        // Kept in single precision: a value beyond its range would write inf and nan costs.
        if (!rc && !std::isfinite(static_cast<float>(x))) rc = 21;
        locus.frequencies[static_cast<size_t>(a)][static_cast<size_t>(t)] = static_cast<float>(x);
      }
      if (rc) return reportFormatError(rc);
    }
    return 0;
  }

  // Each step matrix needs a name of its own: two loci of one name would both get the matrix
  // defined last, and a locus named "unord" would lend its matrix to every locus without one.
  // A name already taken gets the locus number after it.
  static void nameUserTypes(std::vector<UserTypeRecord> &types) {
    std::vector<std::string> taken{"unord"};
    auto isTaken = [&taken](const std::string &name) {
      for (const std::string &t : taken)
        if (compareIgnoringCase(t.c_str(), name.c_str()) == 0) return true;
      return false;
    };
    for (UserTypeRecord &r : types) {
      if (r.costs.empty()) continue;
      if (isTaken(r.name)) r.name += "_" + std::to_string(r.locus + 1);
      while (isTaken(r.name)) r.name += "_";
      taken.push_back(r.name);
    }
  }

  int run() {
    // First pass: everything is checked before anything is written.
    if (readHead() != 0) return 1;
    {
      FortranFormatState state;
      FortranFormatSpec spec;
      spec.text = format.data();
      spec.length = format.size();
      spec.reader = readFreqparsRecord;
      int rc = startFortranFormat(&state, spec);
      if (rc) return reportFormatError(rc);
    }
    for (long l = 0; l < nloci; l++) {
      Locus locus;
      if (readLocus(locus) != 0) return 1;
    }
    foreignRewind();
    if (readHead() != 0) return 1;

    // Short lines are padded, so the counts may promise far more cells than the file holds.
    if (static_cast<double>(ntax) * static_cast<double>(nloci) > 5e8) {
      reportAllocationFailure();
      return 1;
    }
    std::vector<std::vector<int16_t>> states(static_cast<size_t>(ntax), std::vector<int16_t>(static_cast<size_t>(nloci), -1));
    std::vector<UserTypeRecord> types;
    uint32_t largest = 0;
    bool someMissing = false;
    std::vector<std::string> locusNames;
    for (long l = 0; l < nloci; l++) {
      Locus locus;
      if (readLocus(locus) != 0) return 1;
      locusNames.push_back(locus.name);
      bool proportional = false;
      for (const auto &allele : locus.frequencies)
        for (float f : allele) proportional = proportional || (f != 0.0f && f != 1.0f);
      std::vector<long> openers;  // the taxon that opened each state
      for (long t = 0; t < ntax; t++) {
        double sum = 0.0;
        for (const auto &allele : locus.frequencies) sum += allele[static_cast<size_t>(t)];
        if (sum == 0.0) {
          someMissing = true;
          continue;
        }
        size_t k = 0;
        for (; k < openers.size(); k++) {
          bool equal = true;
          for (const auto &allele : locus.frequencies)
            equal = equal && allele[static_cast<size_t>(t)] == allele[static_cast<size_t>(openers[k])];
          if (equal) break;
        }
        if (k == openers.size()) openers.push_back(t);
        // More states than symbols are refused below; the code only has to stay in range.
        states[static_cast<size_t>(t)][static_cast<size_t>(l)] = static_cast<int16_t>(std::min<size_t>(k, 32767));
      }
      uint32_t n = static_cast<uint32_t>(openers.size());
      largest = std::max(largest, n);
      if (n > 1) {
        UserTypeRecord record{{}, locus.name, n, static_cast<uint32_t>(l)};
        if (proportional) {
          record.costs.assign(static_cast<size_t>(n) * n, 0.0);
          for (uint32_t i = 0; i < n; i++)
            for (uint32_t j = 0; j < n; j++) {
              double sum = 0.0;
              for (const auto &allele : locus.frequencies)
                sum += std::fabs(static_cast<double>(allele[static_cast<size_t>(openers[i])]) -
                                 allele[static_cast<size_t>(openers[j])]);
              record.costs[static_cast<size_t>(i) * n + j] = 0.5 * sum;
            }
        }
        types.push_back(std::move(record));
      }
    }
    // The data set holds at most this many states per character.
    if (largest > kMaxStateSymbols)
      return printHooks.error(918, "Cannot convert FREQPARS matrices having more than %u allelic frequency "
                                   "combinations at any locus.",
                              kMaxStateSymbols);

    std::string &out = job.out;
    appendFormatted(out, "[!Title=%s]\n\nBegin data;\n\tDimensions ntax=%ld nchar=%ld;\n",
                    commentSafe(title).c_str(), ntax, nloci);
    appendFormatted(out, "\tFormat %ssymbols=\"", largest > 36 ? "respectCase " : "");
    out.append(kStateSymbols, largest);
    out += "\"";
    if (someMissing) out += " missing=?";
    out += ";\n\tMatrix\n";
    for (long t = 0; t < ntax; t++) {
      out += names[static_cast<size_t>(t)];
      out.append(longest - names[static_cast<size_t>(t)].size() + 1, ' ');
      for (long l = 0; l < nloci; l++) {
        int16_t s = states[static_cast<size_t>(t)][static_cast<size_t>(l)];
        out += s < 0 ? '?' : kStateSymbols[s];
      }
      out += "\n";
    }
    out += "\t;\nEnd;\n";
    out += "\nBegin assumptions;\n";
    nameUserTypes(types);
    for (const UserTypeRecord &r : types) {
      if (r.costs.empty()) continue;
      appendFormatted(out, "\tUsertype %s = %u ", quotedImportName(r.name, 255).c_str(), r.states);
      for (uint32_t i = 0; i < r.states; i++) out += kStateSymbols[i];
      out += "\n";
      for (uint32_t i = 0; i < r.states; i++) {
        appendFormatted(out, "\t\t[%c]", kStateSymbols[i]);
        for (uint32_t j = 0; j < r.states; j++) {
          // Frequencies given as percentages make costs of 10 and more, which fill the
          // column: a blank keeps them apart from the cost before.
          char text[64];
          std::snprintf(text, sizeof text, "%8.5f", r.costs[static_cast<size_t>(i) * r.states + j]);
          if (text[0] != ' ') out += ' ';
          out += text;
        }
        out += "\n";
      }
      out += "\t\t;\n";
    }
    out += "\ttypeset *manob =\n";
    for (const UserTypeRecord &r : types)
      if (!r.costs.empty()) appendFormatted(out, "\t\t%s:%u,\n", quotedImportName(r.name, 255).c_str(), r.locus + 1);
    out += "\t\tunord:remainder\n\t\t;\nEnd;\n";
    return 0;
  }
};
} // namespace

int importFreqpars(ImportJob &job) {
  FreqparsReader reader(job);
  return reader.run();
}
