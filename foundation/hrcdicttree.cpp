// TDICTTREE: the red-black tree of 4-byte keys used by the full-mode
// compressor, kept in one array of node slots with slot 0 as nil sentinel.

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/hrc.h"
#include "foundation/redblackslots.h"

namespace kvx {

namespace {

constexpr RedBlackLinks<TDICTNODE> kLinks{
    .left = &TDICTNODE::Left,
    .right = &TDICTNODE::Right,
    .parent = &TDICTNODE::Parent,
    .color = &TDICTNODE::Color,
    .red = TDICTNODE::kRed,
    .black = TDICTNODE::kBlack,
};

}  // namespace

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
  const bool leftOfParent = parent != 0 && nodes_[parent].Key > key;
  RedBlackSlots<TDICTNODE>(nodes_.get(), root_, kLinks)
      .Insert(z, parent, leftOfParent ? &TDICTNODE::Left : &TDICTNODE::Right);
  ++used_;
  return &nodes_[z];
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
