// TDICTTREE: the red-black tree of 4-byte keys used by the full-mode
// compressor, kept in one array of node slots with slot 0 as nil sentinel.

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/hrc.h"

namespace kvx {

void TDICTNODE::PushPosition(int32_t position) {
  std::memmove(&Positions[1], &Positions[0], (kPositionCount - 1) * sizeof(int32_t));
  Positions[0] = position;
}

TDICTTREE::TDICTTREE(int32_t capacity, int32_t delta) : delta_(delta) {
  SetCapacity(std::max(capacity, 1));
  TDICTNODE& nil = nodes_[0];
  nil = TDICTNODE{};
  nil.Left = nil.Right = 0;
  nil.Parent = -1;
  nil.Color = TDICTNODE::kBlack;
  nil.Positions.fill(TDICTNODE::kNoPosition);
}

void TDICTTREE::SetCapacity(int32_t capacity) {
  capacity = std::max(capacity, used_);
  if (capacity == capacity_ && nodes_) return;
  // Slots are set when they are taken, so the new array is left uninitialised.
  auto nodes = std::make_unique_for_overwrite<TDICTNODE[]>(static_cast<size_t>(capacity));
  if (nodes_) std::copy(nodes_.get(), nodes_.get() + used_, nodes.get());
  nodes_ = std::move(nodes);
  capacity_ = capacity;
}

TDICTNODE* TDICTTREE::Find(uint32_t key) {
  int32_t x = root_;
  while (x != 0) {
    TDICTNODE& node = nodes_[x];
    if (node.Key == key) return &node;
    x = node.Key > key ? node.Left : node.Right;
  }
  return nullptr;
}

TDICTNODE* TDICTTREE::Add(uint32_t key) {
  int32_t parent = 0;
  for (int32_t x = root_; x != 0;) {
    TDICTNODE& node = nodes_[x];
    if (node.Key == key) return &node;
    parent = x;
    x = node.Key > key ? node.Left : node.Right;
  }
  if (used_ >= capacity_) SetCapacity(capacity_ + std::max(delta_, 1));

  const int32_t z = used_;
  TDICTNODE& node = nodes_[z];
  node.Key = key;
  node.Color = TDICTNODE::kRed;
  node.Left = node.Right = 0;
  node.Positions.fill(TDICTNODE::kNoPosition);
  node.Hits = 0;
  if (parent == 0) {
    node.Parent = -1;
    root_ = z;
  } else {
    node.Parent = parent;
    if (nodes_[parent].Key > key)
      nodes_[parent].Left = z;
    else
      nodes_[parent].Right = z;
  }
  FixAfterInsert(z);
  ++used_;
  return &nodes_[z];
}

namespace {

// Selects a child link, so that rotations and the fix-up are written once
// for both directions.
using Side = int32_t TDICTNODE::*;
constexpr Side kLeft = &TDICTNODE::Left;
constexpr Side kRight = &TDICTNODE::Right;
Side Other(Side side) { return side == kLeft ? kRight : kLeft; }

}  // namespace

// x goes down on side `down`; its child on the other side takes its place.
void TDICTTREE::Rotate(int32_t x, Side down) {
  const Side up = Other(down);
  TDICTNODE& nx = nodes_[x];
  const int32_t y = nx.*up;
  TDICTNODE& ny = nodes_[y];
  nx.*up = ny.*down;
  if (ny.*down != 0) nodes_[ny.*down].Parent = x;
  ny.Parent = nx.Parent;
  if (nx.Parent == -1)
    root_ = y;
  else if (nodes_[nx.Parent].Left == x)
    nodes_[nx.Parent].Left = y;
  else
    nodes_[nx.Parent].Right = y;
  ny.*down = x;
  nx.Parent = y;
}

void TDICTTREE::FixAfterInsert(int32_t z) {
  constexpr int32_t kRed = TDICTNODE::kRed;
  constexpr int32_t kBlack = TDICTNODE::kBlack;
  // A red parent is never the root, so the grandparent exists.
  while (z != root_ && nodes_[nodes_[z].Parent].Color == kRed) {
    int32_t parent = nodes_[z].Parent;
    const int32_t grand = nodes_[parent].Parent;
    const Side side = parent == nodes_[grand].Left ? kLeft : kRight;  // of the parent
    const Side outer = Other(side);
    const int32_t uncle = nodes_[grand].*outer;
    if (nodes_[uncle].Color == kRed) {
      nodes_[parent].Color = kBlack;
      nodes_[uncle].Color = kBlack;
      nodes_[grand].Color = kRed;
      z = grand;
      continue;
    }
    if (z == nodes_[parent].*outer) {  // inner child: make it the outer one
      z = parent;
      Rotate(z, side);
      parent = nodes_[z].Parent;
    }
    nodes_[parent].Color = kBlack;
    nodes_[grand].Color = kRed;
    Rotate(grand, outer);
  }
  nodes_[root_].Color = kBlack;
}

void TDICTTREE::ForEach(const std::function<void(TDICTNODE&)>& visit) {
  if (root_ == 0) return;
  // A red-black tree of 2^31 nodes is at most 62 levels deep; the stack holds
  // at most one pending right child per level.
  std::vector<int32_t> pending;
  pending.reserve(64);
  pending.push_back(root_);
  while (!pending.empty()) {
    int32_t x = pending.back();
    pending.pop_back();
    TDICTNODE& node = nodes_[x];
    const int32_t left = node.Left, right = node.Right;
    visit(node);
    if (right != 0) pending.push_back(right);
    if (left != 0) pending.push_back(left);
  }
}

void TDICTTREE::Clear() {
  root_ = 0;
  used_ = 1;
}

}  // namespace kvx
