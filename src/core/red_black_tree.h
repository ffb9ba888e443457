// Top-down red-black insertion and deletion shared by the range trees of sets and the
// ordered dictionary. Nodes have `link[2]` (0 left, 1 right); a Traits type reads and
// writes the colour, since each node kind keeps it in its own place.
#pragma once

namespace rbtree {

template <class Traits, class Node> inline bool isRed(const Node *node) {
  return node && Traits::isRed(node);
}

// Rotates the child on side !dir up over root; the old root becomes red, the new one black.
template <class Traits, class Node> Node *rotateSingle(Node *root, int dir) {
  Node *save = root->link[!dir];
  root->link[!dir] = save->link[dir];
  save->link[dir] = root;
  Traits::setRed(root, true);
  Traits::setRed(save, false);
  return save;
}

template <class Traits, class Node> Node *rotateDouble(Node *root, int dir) {
  root->link[!dir] = rotateSingle<Traits>(root->link[!dir], !dir);
  return rotateSingle<Traits>(root, dir);
}

// Finds or inserts a node in one descent. direction(node) gives -1 when the node is the
// one sought, else the side to go (0 left, 1 right); make() gives a new zeroed node or
// null. Returns the node found or made; null when make() failed, the tree still valid.
// With balance false the tree is a plain search tree.
template <class Traits, class Node, class Direction, class Make>
Node *insertTopDown(Node *&root, bool balance, Direction direction, Make make) {
  if (!root) {
    root = make();
    if (root) Traits::setRed(root, false);
    return root;
  }
  if (!balance) {
    Node *q = root;
    for (;;) {
      int dir = direction(q);
      if (dir < 0) return q;
      if (!q->link[dir]) {
        Node *made = make();
        if (made) {
          Traits::setRed(made, false);
          q->link[dir] = made;
        }
        return made;
      }
      q = q->link[dir];
    }
  }
  Node head{};  // false root: its right link is the real root
  Node *t = &head, *g = nullptr, *p = nullptr, *q = root, *result = nullptr;
  t->link[1] = root;
  int dir = 0, last = 0;
  for (;;) {
    if (!q) {
      q = make();
      if (!q) break;
      Traits::setRed(q, true);
      p->link[dir] = q;
    } else if (isRed<Traits>(q->link[0]) && isRed<Traits>(q->link[1])) {
      Traits::setRed(q, true);
      Traits::setRed(q->link[0], false);
      Traits::setRed(q->link[1], false);
    }
    if (isRed<Traits>(q) && isRed<Traits>(p)) {
      int dir2 = t->link[1] == g;
      if (q == p->link[last])
        t->link[dir2] = rotateSingle<Traits>(g, !last);
      else
        t->link[dir2] = rotateDouble<Traits>(g, !last);
    }
    int next = direction(q);
    if (next < 0) {
      result = q;
      break;
    }
    last = dir;
    dir = next;
    if (g) t = g;
    g = p;
    p = q;
    q = q->link[dir];
  }
  root = head.link[1];
  Traits::setRed(root, false);
  return result;
}

// Deletes one node in one descent. direction(node) gives the side to go on (0 left,
// 1 right) and matches(node), asked right after it for the same node, tells the node
// to delete. At the bottom the matched node takes over the data of the last node
// reached (moveData(matched, last)), and the last node (possibly the matched one
// itself) is unlinked and handed to release(). Returns true when a node matched.
template <class Traits, class Node, class Direction, class Matches, class MoveData, class Release>
bool removeTopDown(Node *&root, bool balance, Direction direction, Matches matches, MoveData moveData,
                   Release release) {
  if (!root) return false;
  Node head{};
  Node *q = &head, *p = nullptr, *g = nullptr, *found = nullptr;
  q->link[1] = root;
  int dir = 1;
  while (q->link[dir]) {
    int last = dir;
    g = p;
    p = q;
    q = q->link[dir];
    dir = direction(q);
    if (matches(q)) found = q;
    if (!balance) continue;
    // Push a red node down so the node finally removed is red.
    if (!isRed<Traits>(q) && !isRed<Traits>(q->link[dir])) {
      if (isRed<Traits>(q->link[!dir])) {
        p = p->link[last] = rotateSingle<Traits>(q, dir);
      } else {
        Node *s = p->link[!last];
        if (s) {
          if (!isRed<Traits>(s->link[!last]) && !isRed<Traits>(s->link[last])) {
            Traits::setRed(p, false);
            Traits::setRed(s, true);
            Traits::setRed(q, true);
          } else {
            int dir2 = g->link[1] == p;
            if (isRed<Traits>(s->link[last]))
              g->link[dir2] = rotateDouble<Traits>(p, last);
            else
              g->link[dir2] = rotateSingle<Traits>(p, last);
            Node *top = g->link[dir2];
            Traits::setRed(q, true);
            Traits::setRed(top, true);
            Traits::setRed(top->link[0], false);
            Traits::setRed(top->link[1], false);
          }
        }
      }
    }
  }
  if (found) {
    moveData(found, q);
    p->link[p->link[1] == q] = q->link[q->link[0] == nullptr];
    release(q);
  }
  root = head.link[1];
  if (root) Traits::setRed(root, false);
  return found != nullptr;
}

} // namespace rbtree
