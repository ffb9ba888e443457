// The first pass over trees read while no taxa are defined: the taxon names of the
// descriptions, in order of first appearance, define the taxa (through a TAXA block made of
// them), and the input goes back to where the trees begin.
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/input_stream.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "trees/tree_block_reader.h"

namespace {

constexpr int kTokenSize = 256;

std::string lowered(const char *text) {
  std::string s = text;
  lowerCaseText(s.data());
  return s;
}

struct Harvest {
  bool failed = false;  // the tokenizer reported an error (an unterminated quote)
  std::vector<std::string> names;
  std::unordered_set<std::string> known;               // lower-cased names
  std::unordered_map<std::string, std::string> translate;  // lower-cased token -> label

  void add(const char *token) {
    auto entry = translate.find(lowered(token));
    const std::string &name = entry != translate.end() ? entry->second : std::string(token);
    if (known.insert(lowered(name.c_str())).second) names.push_back(name);
  }
};

// A token, silent at the end of the input; an error the tokenizer reports marks the harvest
// failed, so that the trees are not read a second time to report it again.
int nextToken(Harvest &harvest, char *token, const char *punctuation) {
  int rc = readToken(token, kTokenSize, nullptr, punctuation, nullptr, true);
  if (rc < kTokenEndOfInput) harvest.failed = true;
  return rc;
}

// The taxon tokens of one description up to its semicolon; labels after ")" and lengths
// after ":" are passed over. 0, or 1 at the end of the input or after an error.
int scanDescription(Harvest &harvest) {
  char token[kTokenSize];
  bool afterGroup = false;
  for (;;) {
    int rc = nextToken(harvest, token, "();:,=");
    if (rc < 0) return 1;
    bool punct = rc == kTokenPlain && token[1] == '\0' && std::strchr("();:,=", token[0]);
    if (punct && token[0] == ';') return 0;
    if (punct && token[0] == ':') {
      if (nextToken(harvest, token, "(),;:") < 0) return 1;
      continue;
    }
    if (punct) {
      afterGroup = token[0] == ')';
      continue;
    }
    if (!afterGroup) harvest.add(token);
    afterGroup = false;
  }
}

bool isAbbreviation(const char *token, const char *word, size_t minimum) {
  size_t n = std::strlen(token);
  return n >= minimum && n <= std::strlen(word) && strncasecmp(token, word, n) == 0;
}

// The commands of a TREES block up to its end, collecting names. 0, or 1 at the end of input
// or after an error. Other commands are passed over in silence: the reading that follows
// reports what is wrong with them.
int scanTreesBlock(Harvest &harvest) {
  char token[kTokenSize], label[kTokenSize];
  for (;;) {
    if (nextToken(harvest, token, nullptr) < 0) return 1;
    if (strcasecmp(token, "end") == 0 || strcasecmp(token, "endblock") == 0) return 0;
    if (isAbbreviation(token, "tree", 4) || isAbbreviation(token, "utree", 5)) {
      // The name, then "=" (possibly after a format word) and the description.
      do {
        if (nextToken(harvest, token, "=;") < 0) return 1;
      } while (std::strcmp(token, "=") != 0 && std::strcmp(token, ";") != 0);
      if (std::strcmp(token, "=") == 0 && scanDescription(harvest) != 0) return 1;
    } else if (isAbbreviation(token, "translate", 5)) {
      for (;;) {
        if (nextToken(harvest, token, ",;") < 0) return 1;
        if (std::strcmp(token, ";") == 0) break;
        if (std::strcmp(token, ",") == 0) continue;
        if (nextToken(harvest, label, ",;") < 0) return 1;
        if (std::strcmp(label, ";") == 0) break;
        if (std::strcmp(label, ",") != 0) harvest.translate[lowered(token)] = label;
      }
    } else {
      while (!isSemicolonToken(token))
        if (nextToken(harvest, token, nullptr) < 0) return 1;
    }
  }
}

// Defines the taxa from the names through a TAXA block read from memory.
int defineTaxa(const std::vector<std::string> &names) {
  std::string text = "dimensions ntax=" + std::to_string(names.size()) + ";\ntaxlabels";
  std::vector<char> quoted;
  for (const std::string &name : names) {
    quoted.assign(2 * name.size() + 8, '\0');
    text += " ";
    text += quoteNexusName(name.c_str(), quoted.data(), quoted.size());
  }
  text += ";\nend;\n";
  DataSet *ds = getActiveDataSet();
  if (!ds) {
    ds = newDataSet();
    if (!ds) return 1;
    setActiveDataSet(ds);
  }
  InputStream *outer = getCurrentInput();
  TextBuffer buffer{text.data(), text.size(), text.size(), 0};
  InputStream stream;
  openMemoryInputStream(&buffer, &stream);
  int rc = readDataBlock(kBlockTaxaKind, ds, nullptr);
  setCurrentInput(outer);
  return rc;
}

} // namespace

int harvestTaxonNames(bool rawDescriptions, bool allBlocks) {
  InputStream *in = getCurrentInput();
  if (!in) return 1;
  InputPosition start = getInputPosition(in);
  Harvest harvest;
  if (rawDescriptions) {
    while (peekNonBlankChar(nullptr) >= 0)
      if (scanDescription(harvest) != 0) break;
  } else {
    // Every block the reading will take: a translate table holds for its own block only.
    while (scanTreesBlock(harvest) == 0 && allBlocks && findNextTreesBlock() == 0) harvest.translate.clear();
  }
  restoreInputPosition(in, start);
  // A comment or quote that does not end was reported while scanning: reading again would
  // report it twice.
  if (getCommentDepth() > 0 || harvest.failed) return 1;
  if (harvest.names.empty())
    return printHooks.error(0, "No taxon names were found in the tree descriptions.");
  return defineTaxa(harvest.names);
}
