// The tip labels of trees from outside programs, mapped back to the taxa. A small scanner of
// Newick text: it knows where a tip label may stand (after '(' or ',' inside a description)
// and skips comments and quoted labels whole.
#include "search/program_tree_labels.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "search/sequence_export.h"

namespace {

// A NUL byte ends a label too, because strchr also matches the terminator of its list.
bool endsLabel(char c) {
  return std::strchr("(),:;[]'", c) != nullptr || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

int restoreProgramTaxonLabels(const DataSet *ds, const std::string &text, bool strict, const char *programName,
                              std::string *out) {
  // Safe name to NEXUS-quoted name; if two taxa share a safe name, emplace keeps the first.
  std::unordered_map<std::string, std::string> names;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    names.emplace(exportTaxonName(ds, t, false), exportTaxonName(ds, t, true));
  std::string result;
  result.reserve(text.size() + text.size() / 4);
  int depth = 0;
  bool tipPlace = false;  // a tip label may start here
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '[') {
      // A comment leaves tipPlace alone, so in "([x]A" the A is still a tip label.
      size_t close = text.find(']', i);
      size_t end = close == std::string::npos ? n : close + 1;
      result.append(text, i, end - i);
      i = end;
      continue;
    }
    if (c == '\'') {
      size_t end = i + 1;
      for (; end < n; end++) {
        if (text[end] != '\'') continue;
        // A doubled quote stands for one quote inside the label: 'it''s' is copied as a single
        // label.
        if (end + 1 < n && text[end + 1] == '\'') {
          end++;
          continue;
        }
        break;
      }
      // An unclosed quote runs to the end of the text.
      end = end < n ? end + 1 : n;
      result.append(text, i, end - i);
      tipPlace = false;
      i = end;
      continue;
    }
    if (endsLabel(c)) {
      if (c == '(') depth++;
      if (c == ')' && depth > 0) depth--;
      if (c == ';') depth = 0;
      // Commas outside parentheses, as between Translate entries, open no tip place. Blanks change
      // nothing, so "( A" still finds its tip.
      if (c == '(' || c == ',') tipPlace = depth > 0;
      else if (c == ')' || c == ':' || c == ';') tipPlace = false;
      result += c;
      i++;
      continue;
    }
    // The character at i ends no label, so the label has at least one character and the scan
    // advances.
    size_t end = i;
    while (end < n && !endsLabel(text[end])) end++;
    std::string label = text.substr(i, end - i);
    if (tipPlace) {
      auto found = names.find(label);
      if (found != names.end()) {
        label = found->second;
      } else if (strict) {
        return printHooks.error(0, "A tree written by %s names a taxon '%s' that is not among the taxa handed to it.",
                                programName, label.c_str());
      }
    }
    result += label;
    // Only the first word after '(' or ',' is looked up.
    tipPlace = false;
    i = end;
  }
  *out = std::move(result);
  return 0;
}
