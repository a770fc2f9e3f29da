// Insertion into red-black trees kept in one array of node slots linked by
// index: slot 0 is the black nil sentinel, whose links are never followed,
// and the root's parent link is -1. The class registry and the compressor's
// dictionary keep their trees this way; each node type names its links and
// colours, handed over as member pointers, so that the balancing steps are
// written once for both trees and both sides.
#pragma once

#include <cstdint>

namespace kvx {

// The fields of a node type that the balancing steps use.
template <class Node>
struct RedBlackLinks {
  int32_t Node::*left;    // node index, 0 = none
  int32_t Node::*right;   // node index, 0 = none
  int32_t Node::*parent;  // node index, -1 for the root
  int32_t Node::*color;   // red or black
  int32_t red;
  int32_t black;
};

// One tree's slot array and root, borrowed for one insertion.
template <class Node>
class RedBlackSlots {
 public:
  using Link = int32_t Node::*;

  RedBlackSlots(Node* nodes, int32_t& root, const RedBlackLinks<Node>& links)
      : nodes_(nodes), root_(root), links_(links) {}

  // Links the new red leaf `z` under `parent` (0 for an empty tree) on side
  // `side` (links.left or links.right), then restores the red-black rules.
  // Requires: z's own child links are 0 and its colour is red.
  void Insert(int32_t z, int32_t parent, Link side) const {
    if (parent == 0) {
      At(z).*links_.parent = -1;
      root_ = z;
    } else {
      At(z).*links_.parent = parent;
      At(parent).*side = z;
    }
    FixAfterInsert(z);
  }

 private:
  Node& At(int32_t index) const { return nodes_[index]; }
  Link Other(Link side) const { return side == links_.left ? links_.right : links_.left; }
  bool IsRed(int32_t index) const { return At(index).*links_.color == links_.red; }
  void Paint(int32_t index, int32_t color) const { At(index).*links_.color = color; }

  // x goes down on side `down`; its child on the other side, which is not
  // the sentinel, takes its place.
  void Rotate(int32_t x, Link down) const {
    const Link up = Other(down);
    Node& nx = At(x);
    const int32_t y = nx.*up;
    Node& ny = At(y);
    nx.*up = ny.*down;
    if (ny.*down != 0) At(ny.*down).*links_.parent = x;
    const int32_t above = nx.*links_.parent;
    ny.*links_.parent = above;
    if (above == -1)
      root_ = y;
    else if (At(above).*links_.left == x)
      At(above).*links_.left = y;
    else
      At(above).*links_.right = y;
    ny.*down = x;
    nx.*links_.parent = y;
  }

  void FixAfterInsert(int32_t z) const {
    // A red parent is never the root, so the grandparent exists.
    while (z != root_ && IsRed(At(z).*links_.parent)) {
      int32_t parent = At(z).*links_.parent;
      const int32_t grand = At(parent).*links_.parent;
      const Link side = parent == At(grand).*links_.left ? links_.left : links_.right;
      const Link outer = Other(side);
      const int32_t uncle = At(grand).*outer;
      if (IsRed(uncle)) {  // the sentinel is black
        Paint(parent, links_.black);
        Paint(uncle, links_.black);
        Paint(grand, links_.red);
        z = grand;
        continue;
      }
      if (z == At(parent).*outer) {  // inner child: make it the outer one
        z = parent;
        Rotate(z, side);
        parent = At(z).*links_.parent;
      }
      Paint(parent, links_.black);
      Paint(grand, links_.red);
      Rotate(grand, outer);
    }
    Paint(root_, links_.black);
  }

  Node* nodes_;
  int32_t& root_;
  const RedBlackLinks<Node>& links_;
};

}  // namespace kvx
