// The fast reader of plain descriptions against the general reader: random trees (fixed
// seeds) in TREES blocks and raw tree files, with lengths, labels, multifurcations, rooting
// and weight comments, translate tables and names the scanner must give up on, read once each
// way; the trees stored, their lengths, weights and names, the messages and the working tree
// left behind must be the same. Mutated texts must fail or succeed alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/chunked_vector.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "core/integer_set.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/taxon_status.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_description.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

constexpr uint32_t kTaxa = 40;

// What a reading run leaves: its result, what it printed, and everything stored.
struct RunResult {
  int rc = 0;
  std::string printed;
  std::vector<int> errors, warnings;
  std::vector<std::vector<uint8_t>> encodings;
  std::vector<std::vector<double>> lengths;
  std::vector<double> weights;
  std::vector<std::string> names;
  bool rooted = false, usesLengths = false;
  uint32_t decimals = 0;
  std::vector<std::vector<long>> tree;  // the working tree: per slot links, number, length
};

long slotIndexOf(const Tree *tree, const TreeNode *node) { return node ? static_cast<long>(node - tree->nodes) : -1; }

std::vector<std::vector<long>> describeWorkingTree(bool withLengths) {
  const Tree *tree = getWorkingTree();
  std::vector<std::vector<long>> out;
  out.push_back({slotIndexOf(tree, tree->root), static_cast<long>(tree->tipCount), static_cast<long>(tree->flags),
                 static_cast<long>(tree->ntax)});
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    const TreeNode &n = tree->nodes[k];
    std::vector<long> row{slotIndexOf(tree, n.firstChild), slotIndexOf(tree, n.nextSibling), slotIndexOf(tree, n.parent), n.number};
    // Slots outside the tree keep whatever an earlier tree left there.
    if (withLengths && (n.parent || &n == tree->root)) {
      long bits;
      std::memcpy(&bits, &n.length, sizeof bits);
      row.push_back(bits);
    }
    if (tree->flags & kTreeListsValid) row.push_back(slotIndexOf(tree, n.next));
    out.push_back(row);
  }
  return out;
}

RunResult capture(int rc, bool storeLengths) {
  RunResult r;
  r.rc = rc;
  r.printed = captured().printed;
  // The time a TREES block of a data file took is printed with its summary.
  for (size_t at; (at = r.printed.find("time used = ")) != std::string::npos;) {
    const size_t end = r.printed.find('\n', at);
    r.printed.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  r.errors = captured().errors;
  r.warnings = captured().warnings;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  for (uint32_t i = 0; buffer && i < buffer->count; i++) {
    const auto *ids = static_cast<const uint8_t *>(getEncodedTree(buffer, i));
    const size_t bytes = (2 * size_t(getEncodedPairCount(buffer, i)) + 2) * buffer->idWidth;
    r.encodings.emplace_back(ids, ids + bytes);
    if (buffer->branchLengths) {
      const auto *record = static_cast<const double *>(getChunkedVectorItem(buffer->branchLengths, i, 0));
      // The values written: the holder's and one per node below it.
      const size_t used = 1 + (getEncodedPairCount(buffer, i) - 1);
      r.lengths.emplace_back(record, record + used);
    }
    r.weights.push_back(getTreeWeight(buffer, i));
    r.names.push_back(getTreeName(buffer, i + 1));
  }
  r.rooted = buffer && areTreesRooted(buffer);
  r.usesLengths = usesStoredBranchLengths();
  r.decimals = buffer ? getBranchLengthDecimals(buffer) : 0;
  r.tree = describeWorkingTree(storeLengths);
  return r;
}

void expectSameRuns(const RunResult &a, const RunResult &b, const std::string &text) {
  EXPECT_EQ(a.rc, b.rc) << text;
  EXPECT_EQ(a.printed, b.printed) << text;
  EXPECT_EQ(a.errors, b.errors) << text;
  EXPECT_EQ(a.warnings, b.warnings) << text;
  EXPECT_EQ(a.encodings, b.encodings) << text;
  EXPECT_EQ(a.lengths, b.lengths) << text;
  EXPECT_EQ(a.weights, b.weights) << text;
  EXPECT_EQ(a.names, b.names) << text;
  EXPECT_EQ(a.rooted, b.rooted) << text;
  EXPECT_EQ(a.usesLengths, b.usesLengths) << text;
  EXPECT_EQ(a.decimals, b.decimals) << text;
  // A failed description leaves the tree half linked (into the parser's own nodes).
  if (a.rc != 0 || b.rc != 0) return;
  ASSERT_EQ(a.tree.size(), b.tree.size()) << text;
  for (size_t k = 0; k < a.tree.size(); k++) EXPECT_EQ(a.tree[k], b.tree[k]) << "slot " << k - 1 << "\n" << text;
}

// A random description of some or all of the taxa named by name(t): groups of two members
// or more, lengths on some or all nodes, labels now and then.
std::string randomDescription(RandomGenerator *rng, const std::vector<std::string> &names, bool lengths,
                              bool someLengths, bool labels) {
  std::vector<std::string> parts;
  for (const std::string &name : names) {
    std::string part = name;
    if (lengths && (!someLengths || randomInteger(rng, 4) != 0))
      part += ":" + std::to_string(randomInteger(rng, 100000) / 1000.0).substr(0, 2 + randomInteger(rng, 7));
    parts.push_back(part);
  }
  while (parts.size() > 1) {
    uint32_t members = 2 + (randomInteger(rng, 5) == 0 ? randomInteger(rng, 3) : 0);
    if (members > parts.size()) members = static_cast<uint32_t>(parts.size());
    std::string group = "(";
    for (uint32_t m = 0; m < members; m++) {
      const uint32_t pick = randomInteger(rng, static_cast<uint32_t>(parts.size()));
      group += (m ? (randomInteger(rng, 8) == 0 ? " , " : ",") : "") + parts[pick];
      parts.erase(parts.begin() + pick);
    }
    group += ")";
    if (labels && randomInteger(rng, 3) == 0) group += std::to_string(randomInteger(rng, 100));
    if (parts.empty()) {
      if (lengths && randomInteger(rng, 2)) group += ":0.5";
      parts.push_back(group);
      break;
    }
    if (lengths && (!someLengths || randomInteger(rng, 4) != 0)) group += ":1.25e-1";
    parts.push_back(group);
  }
  return parts[0];
}

class DescriptionScannerTest : public ::testing::Test {
 protected:
  DescriptionScannerTest() : data_(taxonNames(kTaxa)) {
    wasNoninteractive_ = setNoninteractive(true);
    wasScanning_ = setDescriptionScanning(true);
  }
  ~DescriptionScannerTest() override {
    setNoninteractive(wasNoninteractive_);
    setDescriptionScanning(wasScanning_);
    clearSet(data_.get()->taxa->deletedTaxa);
    rebuildActiveTaxa(data_.get());
  }

  // Reads text once with the scanner and once without, from the same state: trees in
  // memory as memory leaves them (read without the scanner) and the branch-length switch.
  void compare(const std::string &text, int mode, uint32_t flags, const std::string &memory = "",
               bool fileInput = false) {
    RunResult results[2];
    // Both runs start from the same working tree: a reader leaves values in slots it does
    // not use, and the next one starts from them.
    // (The snapshot shares the tree's sets: only its own nodes are freed with it.)
    std::unique_ptr<Tree, void (*)(Tree *)> start(snapshotTree(getWorkingTree(), nullptr),
                                                   [](Tree *t) { freeTree(t, false); });
    for (int scanning = 0; scanning < 2; scanning++) {
      snapshotTree(start.get(), getWorkingTree());
      resetTrees(0, 0);
      setUsesStoredBranchLengths(false);
      if (!memory.empty()) {
        setDescriptionScanning(false);
        CapturedOutput quiet;
        MemoryInput input(memory);
        ASSERT_EQ(readTreesFile(kReplaceTrees, kReadTreeFile | kReadStoreLengths, 1, -1, 0, 0, 0, 0), 0) << memory;
      }
      setDescriptionScanning(scanning != 0);
      // Lengths the run does not store are whatever the slots held: trees added to others
      // store them only when those use theirs.
      const bool storesLengths = (flags & (kReadStoreLengths | kReadUserDefined)) &&
                                 (mode != kAddToMemory || getTreeCount(nullptr) == 0 || usesStoredBranchLengths());
      CapturedOutput out;
      int rc;
      if (fileInput) {
        rc = readFromFile(text, mode, flags);
      } else {
        MemoryInput input(text);
        rc = readTreesFile(mode, flags, 1, -1, 0, 0, 0, 1);
      }
      results[scanning] = capture(rc, storesLengths);
    }
    expectSameRuns(results[0], results[1], text);
  }

  // The same through a file of its own, as getTrees reads it.
  // (One name for both runs: the file's name is printed.)
  int readFromFile(const std::string &text, int mode, uint32_t flags) {
    const std::string path = "/tmp/vokr-scanner-" + std::to_string(getpid()) + ".tre";
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return -100;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    InputStream *previous = getCurrentInput();
    InputStream stream{};
    int rc = -101;
    if (openInputStream(path.c_str(), 0, nullptr, &stream) == 0) {
      resetInputTokenState();
      rc = readTreesFile(mode, flags, 1, -1, 0, 0, 0, 1);
      closeInputStream(&stream);
    }
    setCurrentInput(previous);
    std::remove(path.c_str());
    return rc;
  }

  std::vector<std::string> shuffledNames(RandomGenerator *rng, uint32_t count) {
    std::vector<std::string> names = taxonNames(kTaxa);
    for (uint32_t i = kTaxa - 1; i > 0; i--) std::swap(names[i], names[randomInteger(rng, i + 1)]);
    names.resize(count);
    return names;
  }

  TreesDataSet data_;
  bool wasNoninteractive_, wasScanning_;
};

const uint32_t kFlagChoices[] = {
    kReadTreeFile | kReadStoreLengths | kReadStoreWeights,
    kReadTreeFile,
    kReadTreeFile | kReadStoreLengths | kReadEliminateDuplicates,
    kReadUserDefined,
};

TEST_F(DescriptionScannerTest, RandomTreesBlocksReadAlikeBothWays) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(20261214), 0);
  for (int round = 0; round < 300; round++) {
    const bool lengths = randomInteger(&rng, 2) != 0, some = randomInteger(&rng, 3) == 0;
    const bool translate = randomInteger(&rng, 3) == 0;
    std::string text;
    if (translate) {
      text = "translate ";
      for (uint32_t t = 0; t < kTaxa; t++)
        text += std::to_string(t + 1) + " " + taxonNames(kTaxa)[t] + (t + 1 < kTaxa ? ", " : ";\n");
    }
    const uint32_t trees = 1 + randomInteger(&rng, 6);
    const uint32_t rooting = randomInteger(&rng, 4);  // none, [&U], [&R], utree
    for (uint32_t k = 0; k < trees; k++) {
      std::vector<std::string> names = shuffledNames(&rng, randomInteger(&rng, 4) ? kTaxa : 3 + randomInteger(&rng, kTaxa - 3));
      if (translate)
        for (std::string &name : names)
          for (uint32_t t = 0; t < kTaxa; t++)
            if (name == taxonNames(kTaxa)[t] && randomInteger(&rng, 2)) name = std::to_string(t + 1);
      text += rooting == 3 ? "utree t" : "tree t";
      text += std::to_string(k + 1) + " = ";
      if (rooting == 1) text += "[&U] ";
      if (rooting == 2) text += "[&R] ";
      if (randomInteger(&rng, 4) == 0) text += "[&W 1/" + std::to_string(1 + randomInteger(&rng, 4)) + "] ";
      text += randomDescription(&rng, names, lengths, some, randomInteger(&rng, 2) != 0) + ";\n";
    }
    text += "end;\n";
    const uint32_t flags = kFlagChoices[randomInteger(&rng, 4)];
    compare(text, kReplaceTrees, flags, "", randomInteger(&rng, 2) != 0);
    if (HasFailure()) return;
  }
}

TEST_F(DescriptionScannerTest, RandomRawTreeFilesReadAlikeBothWays) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(1214), 0);
  for (int round = 0; round < 200; round++) {
    const bool lengths = randomInteger(&rng, 2) != 0;
    std::string text;
    for (uint32_t k = 0, trees = 1 + randomInteger(&rng, 8); k < trees; k++) {
      std::vector<std::string> names = shuffledNames(&rng, kTaxa);
      // Raw names keep their hyphens; underscores read as blanks.
      if (randomInteger(&rng, 3) == 0) names[0] = "A_";
      if (randomInteger(&rng, 3) == 0) names[1] = names[1] + "-x";
      text += randomDescription(&rng, names, lengths, randomInteger(&rng, 2) != 0, false) + ";\n";
    }
    const uint32_t flags = kFlagChoices[randomInteger(&rng, 3)] | kReadRawDescriptions;
    compare(text, kReplaceTrees, flags, "", randomInteger(&rng, 2) != 0);
    if (HasFailure()) return;
  }
}

// Descriptions the scanner gives up on, one thing at a time, each among plain ones: the
// general reader takes them, with their errors, as before.
TEST_F(DescriptionScannerTest, DescriptionsThatAreNotPlainReadAlikeBothWays) {
  const char *const kOdd[] = {
      "((A,B),(C,D));",                 // plain
      "((A,B),(C,D)) ;",                // blank before the semicolon
      "((A,B),\n(C,D));",               // a line end
      "((A,B)[note],(C,D));",           // a comment
      "(('A',B),(C,D));",               // a quoted name
      "((A,B),(C,D),(E));",             // a group of one member
      "((A,B),(C,D),());",              // an empty group
      "((A,B),(C,A));",                 // a taxon twice
      "((A,B),(C,Q));",                 // an unknown name
      "((A-C),(D,E));",                 // a range
      "((A,B),(C,D)):2.5;",             // a length on the top
      "((A,B)x y,(C,D));",              // a label that is two words
      "((A,B):1_0,(C,D));",             // an underscore in a length
      "((A,B):,(C,D));",                // an empty length
      "((A,B):x,(C,D));",               // a length that is not a number
      "((A,B):1e999,(C,D));",           // a length out of range
      "((A,B):0.12345678901234567,(C,D));",  // more digits than the quick conversion takes
      "((A,B),(C,D)));",                // one parenthesis too many
      "((A,B),(C,D);",                  // one too few
      "(A,B)C;",                        // a label on the top
      "(A,B);",                         // two taxa
      "((A,B)=,(C,D));",                // "=" as a label
      "(A B,C D,E);",                   // names followed by labels
      "((A,B),(C,D))",                  // no semicolon before the end
  };
  const uint32_t kRawFlags = kReadTreeFile | kReadStoreLengths | kReadRawDescriptions;
  for (const char *odd : kOdd) {
    const std::string body = std::string("tree a = ((A,B),(C,(D,E)));\ntree b = ") + odd + "\ntree c = (A,(B,C));\nend;\n";
    compare(body, kReplaceTrees, kReadTreeFile | kReadStoreLengths);
    compare(std::string("[&U] ") + odd + "\n(A,(B,C),D);\n", kReplaceTrees, kRawFlags, "", true);
    if (HasFailure()) return;
  }
  // A file that ends within a description, or right after one.
  for (const char *end : {"(A,(B,C),D);\n((A,B),(C,D))", "(A,(B,C),D);\n((A,B),(C:1.5,D", "(A,(B,C),D);"})
    for (bool file : {false, true}) compare(end, kReplaceTrees, kRawFlags, "", file);
}

// Lengths as written, read digits eight at a time by the scanner and by the general
// conversion otherwise: the same values (to the bit) and decimals. The table holds the
// edges of the quick reading (digit runs across eight-byte words, 15 and 16 significant
// digits, values about 2^53, 22 and 23 decimals, leading zeros, signs, forms it leaves to
// the general path);
// random lengths of up to 20 digits follow.
TEST_F(DescriptionScannerTest, LengthTextsReadAlikeBothWays) {
  const char *const kLengths[] = {
      "0", "0.0", "000", "00012.5000", "1.", ".5", "-0.25", "+3", "-0", "0.7558065329", "12345678",
      "123456789", "1234567.8", "12345678.9", "0.12345678", "0.123456789", "0.00000001234567891",
      "123456789012345", "1234567890123456", "999999999999999", "99999999.9999999", "9007199254740993",
      "0.1234567890123456789012", "0.0000000000000000000001", "0.00000000000000000000001", "1e-3", "1E5",
      "9.787374139710449", "944.8334263716771",  // sixteen digits that one division would round wrongly
      "2.5e+2", "0x10", "1.5.2", "--1", "1..2", "+-1", ".", "-.5", "4503599627370497.5",
      // A start of "0." and one, two or no word of decimals; 2^53 and one more as digits.
      "0.", "-0.5", "0.12345678", "0.123456789012345", "0.1234567890123456", "1234567.123456789012",
      "1234567.12345678901", "9007199.254740992", "9007199.254740993", "0.9007199254740993", "7.000000000000001",
  };
  auto check = [&](const std::string &first, const std::string &second) {
    const std::string text = "tree a = ((A:" + first + ",B:1),(C,D:" + second + "):0.5);\nend;\n";
    compare(text, kReplaceTrees, kReadTreeFile | kReadStoreLengths);
    compare("tree a = [&U] " + text.substr(9), kReplaceTrees, kReadTreeFile | kReadStoreLengths, "", true);
  };
  for (const char *length : kLengths) {
    check(length, "0.5");
    if (HasFailure()) return;
  }
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(8121), 0);
  auto digits = [&](uint32_t most) {
    std::string out;
    for (uint32_t k = 0, count = randomInteger(&rng, most + 1); k < count; k++)
      out += static_cast<char>('0' + (randomInteger(&rng, 3) == 0 ? 0 : randomInteger(&rng, 10)));
    return out;
  };
  for (int round = 0; round < 300; round++) {
    std::string lengths[2];
    for (std::string &length : lengths) {
      length = digits(randomInteger(&rng, 2) ? 3 : 12);
      if (randomInteger(&rng, 4)) length += "." + digits(randomInteger(&rng, 2) ? 10 : 20);
      if (length.empty() || length == ".") length += "7";
    }
    check(lengths[0], lengths[1]);
    if (HasFailure()) return;
  }
}

// Deleted taxa (pruned, or refused), and trees added to those in memory.
TEST_F(DescriptionScannerTest, DeletedTaxaAndTreesInMemoryReadAlikeBothWays) {
  const std::string text = "tree a = ((A,B),(C,(D,E)));\ntree b = ((A,C),(B,(D,E)));\nend;\n";
  addSetMember(data_.get()->taxa->deletedTaxa, 2);
  rebuildActiveTaxa(data_.get());
  compare(text, kReplaceTrees, kReadTreeFile | kReadStoreLengths | kReadPruneDeleted);
  compare(text, kReplaceTrees, kReadTreeFile | kReadStoreLengths);
  clearSet(data_.get()->taxa->deletedTaxa);
  rebuildActiveTaxa(data_.get());
  const std::string memory = "tree m = ((A,B),(C,(D,E)));\nend;\n";
  compare(text, kAddToMemory, kReadTreeFile | kReadStoreLengths, memory);
  compare(text, kAddToMemory, kReadTreeFile | kReadStoreLengths | kReadEliminateDuplicates, memory);
  compare("tree m = [&U] ((A,B),(C,(D,E)));\nend;\n", kAddToMemory, kReadTreeFile, memory);
}

// Maxtrees reached while reading: the warning and the trees kept are the same.
TEST_F(DescriptionScannerTest, MaxtreesLimitReadsAlikeBothWays) {
  treeOptions.maxtrees = 2;
  treeOptions.increase = 0;
  const std::string text = "tree a = ((A,B),(C,D));\ntree b = ((A,C),(B,D));\ntree c = ((A,D),(B,C));\nend;\n";
  compare(text, kReplaceTrees, kReadTreeFile | kReadStoreLengths);
  treeOptions.maxtrees = 100;
  treeOptions.increase = 1;
}

TEST_F(DescriptionScannerTest, MutatedTreesBlocksReadAlikeBothWays) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(121214), 0);
  const char kAlphabet[] = "(),:;[]&-.0123456789eEABCDEF' \t\n=_";
  const std::string kBlock = "translate 1 A, 2 B, 3 C, 4 D, 5 E, 6 F;\ntree one = ((1,2):0.5,(3,(4,5)),6);\n"
                             "tree two = ((A:1,C:2.25):0.5,(B,D),(E,F))x;\ntree three = (A,B,(C,D,E,F));\nend;\n";
  for (int round = 0; round < 600; round++) {
    std::string text = kBlock;
    for (uint32_t k = 0, edits = 1 + randomInteger(&rng, 3); k < edits; k++) {
      const size_t at = randomInteger(&rng, static_cast<uint32_t>(text.size()));
      switch (randomInteger(&rng, 3)) {
      case 0:
        text.insert(at, 1, kAlphabet[randomInteger(&rng, sizeof kAlphabet - 1)]);
        break;
      case 1:
        text.erase(at, 1);
        break;
      default:
        text[at] = kAlphabet[randomInteger(&rng, sizeof kAlphabet - 1)];
        break;
      }
    }
    compare(text, kReplaceTrees, kFlagChoices[randomInteger(&rng, 4)], "", randomInteger(&rng, 2) != 0);
    if (HasFailure()) return;
  }
}

} // namespace
