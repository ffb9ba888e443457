// The fast reader of plain tree descriptions: a description of groups, taxon names, labels
// and lengths, on one line, is scanned in one pass and encoded for the tree buffer straight
// from its shape, without a tree object; anything else is left to the general reader.
#pragma once

#include <cstdint>
#include <vector>

#include "core/input_stream.h"

struct Tree;
struct TreeBuffer;
struct TreeReader;

// One description as scanned: its nodes in the order it names them (the top group first,
// each group before its members), one entry per node in each array. parent: the group that
// holds the node (-1 for the top); tip: the tip a taxon is attached to (-1 for a group);
// length: the length written after the node, else 0 (the top: the missing length).
// firstChild and nextSibling link each group's members in canonical order (by their lowest
// tip, as the buffer's encoding sorts them); internalSize counts the groups in a node's
// subtree, its own included.
struct ScannedDescription {
  std::vector<int32_t> parent, tip, firstChild, nextSibling, lowestTip, internalSize;
  std::vector<double> length;
  uint32_t nodes = 0;
  uint32_t tips = 0;
  uint32_t groups = 0;
  // Room for count nodes in every array.
  void reserve(uint32_t count);
};

class DescriptionScanner {
 public:
  DescriptionScanner();

  // Reads the description at the current input when it is plain: no comment, quote, line
  // end or other control byte before its semicolon, taxa named once each by their names,
  // numbers or translate tokens (no taxon set, range or deleted taxon), every group of two
  // members or more, and nothing the general reader would refuse. True: the description is
  // read through its semicolon into description, and the reader's record of lengths and
  // decimals is as the general reader leaves it (before noteDescriptionLengths). False: the
  // input is as it was and nothing has changed (description included).
  // A description of fewer than minimumTips taxa is given up too (the general reader refuses
  // it).
  bool scan(TreeReader *reader, uint32_t ntax, uint32_t minimumTips, ScannedDescription &description);

  // The encoding and branch-length record that storing the tree of the description in
  // buffer gives (the tree rooted, or hung from its first tip with the basal lengths merged
  // when asked); holderLength is the record's first value for a rooted tree (the length the
  // working tree's basal root node holds). 1 when the buffer's ids cannot hold it.
  int encode(const ScannedDescription &description, const TreeBuffer *buffer, bool rooted, bool mergeLengths,
             double holderLength);
  const void *encoding() const { return encoding_.data(); }
  const double *lengths() const { return lengths_.data(); }
  uint32_t lengthCount() const { return static_cast<uint32_t>(lengths_.size()); }

 private:
  bool acquire();
  bool parse(TreeReader *reader, uint32_t ntax, ScannedDescription &description);
  bool labelAndLength(const char *&p, TreeReader *reader, double *length, bool isTop);
  // The arrays emit walks: a tree below its start node, children in canonical order.
  struct Shape {
    const int32_t *parent, *tip, *firstChild, *nextSibling, *internalSize;
    const double *length;
  };
  template <typename Id> void emit(const Shape &shape, const TreeBuffer *buffer, int32_t start, int32_t holderTip,
                                   double holderLength);
  void rehang(const ScannedDescription &description, bool mergeLengths, int32_t *start, int32_t *holderTip);

  bool stop_[256];
  bool nameEnds_[2][256];  // [hyphen ends a name]
  bool labelEnds_[256];
  bool lengthEnds_[256];
  std::vector<char> text_;
  size_t length_ = 0;
  InputStream before_;  // the input as it was before the description's runs
  ScannedDescription work_;  // scanned into, and handed over only when taken
  struct OpenGroup {
    int32_t node;
    uint32_t members;
    int32_t lastMember;
    int32_t lowestTip;
    int32_t internalSize;
  };
  std::vector<OpenGroup> open_;  // the groups open while scanning, innermost last
  std::vector<int32_t> members_;  // a group's members while they are sorted
  // The encoder's work arrays for unrooted trees, per node of the description.
  std::vector<int32_t> parent_, firstChild_, nextSibling_, key_, internalSize_;
  std::vector<int32_t> path_;  // the nodes from the lowest tip's group to the base
  std::vector<int32_t> closing_;
  std::vector<double> edge_;
  std::vector<uint8_t> encoding_;
  std::vector<double> lengths_;
};

// Builds in tree what the general reader leaves there after reading the description (before
// the tree is stored): the same slots, links, lengths (when stored), tip count and lists,
// hung from its first tip when unrooted.
void rebuildScannedTree(Tree *tree, const ScannedDescription &description, uint32_t ntax, bool storeLengths,
                        bool rooted, bool mergeLengths);
