// A minimal Newick reader for the parsimony tests and benchmark: a tree of named tips,
// branch lengths and comments ignored, turned into the postorder array the Fitch kernels
// read. A basal trichotomy is resolved as ((a,b),c); other multifurcations are kept (the
// tree then lists where each node's children start).
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"

namespace testing_support {

struct PostorderTree {
  std::vector<uint32_t> children;
  std::vector<uint32_t> childStart;  // empty for a binary tree
  FitchTree tree;
  bool ok = false;
  // Points the tree at the arrays once they are in place.
  void bind() {
    tree.children = children.data();
    tree.childStart = childStart.empty() ? nullptr : childStart.data();
  }
};

class NewickPostorder {
 public:
  NewickPostorder(const std::string &text, const std::unordered_map<std::string, uint32_t> &tips)
      : s_(text), tips_(tips) {}

  PostorderTree read() {
    PostorderTree out;
    next_ = static_cast<uint32_t>(tips_.size());
    std::vector<uint32_t> top;
    if (!subtree(top, true)) return out;
    if (top.size() == 3) top = {join({top[0], top[1]}), top[2]};
    if (top.size() < 2) return out;
    join(top);
    bool binary = true;
    for (const auto &k : kids_) binary = binary && k.size() == 2;
    for (const auto &k : kids_) {
      if (!binary) out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
      out.children.insert(out.children.end(), k.begin(), k.end());
    }
    if (!binary) out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
    out.tree.tipCount = static_cast<uint32_t>(tips_.size());
    out.tree.internalCount = static_cast<uint32_t>(kids_.size());
    out.bind();
    out.ok = seen_ == tips_.size();
    return out;
  }

 private:
  void skip() {
    while (p_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[p_])) || s_[p_] == '[')) {
      if (s_[p_] == '[')
        while (p_ < s_.size() && s_[p_] != ']') p_++;
      p_++;
    }
  }
  void skipLength() {
    skip();
    if (p_ < s_.size() && s_[p_] == ':') {
      p_++;
      while (p_ < s_.size() && std::string(",);[").find(s_[p_]) == std::string::npos) p_++;
    }
  }
  uint32_t join(const std::vector<uint32_t> &kids) {
    kids_.push_back(kids);
    return next_++;
  }
  // Reads one node; at the top the children list itself is returned.
  bool subtree(std::vector<uint32_t> &nodes, bool top) {
    skip();
    if (p_ >= s_.size()) return false;
    if (s_[p_] == '(') {
      p_++;
      std::vector<uint32_t> kids;
      for (;;) {
        if (!subtree(kids, false)) return false;
        skip();
        if (p_ < s_.size() && s_[p_] == ',') {
          p_++;
          continue;
        }
        if (p_ < s_.size() && s_[p_] == ')') {
          p_++;
          break;
        }
        return false;
      }
      while (p_ < s_.size() && std::string(":,);[").find(s_[p_]) == std::string::npos) p_++;  // node label
      skipLength();
      if (top) {
        nodes = kids;
        return true;
      }
      if (kids.size() == 1) {
        nodes.push_back(kids[0]);
        return true;
      }
      nodes.push_back(join(kids));
      return true;
    }
    size_t start = p_;
    while (p_ < s_.size() && std::string(":,);[ \t\n").find(s_[p_]) == std::string::npos) p_++;
    std::string name = s_.substr(start, p_ - start);
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'')
      name = name.substr(1, name.size() - 2);
    else
      for (char &ch : name)
        if (ch == '_') ch = ' ';  // an underscore in an unquoted label stands for a blank
    auto it = tips_.find(name);
    if (it == tips_.end()) return false;
    seen_++;
    nodes.push_back(it->second);
    skipLength();
    return true;
  }

  const std::string &s_;
  const std::unordered_map<std::string, uint32_t> &tips_;
  std::vector<std::vector<uint32_t>> kids_;
  size_t p_ = 0;
  uint32_t next_ = 0;
  size_t seen_ = 0;
};

} // namespace testing_support
