#include "platform/cobject.h"

#include <cstdlib>
#include <new>

namespace plat {

const CRuntimeClass* CObject::GetRuntimeClass() const {
  static const CRuntimeClass kClass{"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF};
  return &kClass;
}

CObList::CObList(size_t block_size) : block_size_(block_size == 0 ? 1 : block_size) {}

CObList::~CObList() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

bool CObList::AddTail(CObject* obj) {
  if (free_ == nullptr) {
    // One block of block_size_ nodes; the nodes stay with the list until it is destroyed.
    void* mem = std::malloc(sizeof(Block) + block_size_ * sizeof(Node));
    if (mem == nullptr) return false;
    Block* b = static_cast<Block*>(mem);
    b->next = blocks_;
    blocks_ = b;
    ++block_count_;
    Node* nodes = reinterpret_cast<Node*>(b + 1);
    for (size_t i = 0; i < block_size_; ++i) {
      Node* n = new (&nodes[i]) Node{free_, nullptr};
      free_ = n;
    }
  }
  Node* n = free_;
  free_ = n->next;
  n->next = nullptr;
  n->obj = obj;
  if (tail_ != nullptr) {
    tail_->next = n;
  } else {
    head_ = n;
  }
  tail_ = n;
  ++count_;
  return true;
}

CObject* CObList::RemoveHead() {
  Node* n = head_;
  if (n == nullptr) return nullptr;
  head_ = n->next;
  if (head_ == nullptr) tail_ = nullptr;
  CObject* obj = n->obj;
  n->obj = nullptr;
  n->next = free_;
  free_ = n;
  --count_;
  return obj;
}

void CObList::RemoveAll() {
  while (head_ != nullptr) RemoveHead();
}

}  // namespace plat
