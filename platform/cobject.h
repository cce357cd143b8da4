// The small object base and list that the audio monitor's frame objects use.
//
// CObject: a polymorphic base with a runtime-class descriptor. CObList: a FIFO
// list of CObject pointers whose nodes are allocated in blocks of `block_size`
// and reused, so that steady use allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct CRuntimeClass {
  const char* class_name;
  int object_size;
  uint32_t schema;
};

class CObject {
 public:
  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  virtual void Serialize() {}
  virtual void AssertValid() const {}
  virtual void Dump() const {}
};

class CObList {
 public:
  explicit CObList(size_t block_size = 10);
  ~CObList();
  CObList(const CObList&) = delete;
  CObList& operator=(const CObList&) = delete;

  // false only when a node block cannot be allocated.
  bool AddTail(CObject* obj);
  // The head object, removed from the list; nullptr when empty.
  CObject* RemoveHead();
  bool IsEmpty() const { return count_ == 0; }
  size_t GetCount() const { return count_; }
  void RemoveAll();
  // Node blocks allocated so far (they are kept for reuse until destruction).
  size_t GetBlockCount() const { return block_count_; }

 private:
  struct Node { Node* next; CObject* obj; };
  struct Block { Block* next; };
  size_t block_size_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;
  Block* blocks_ = nullptr;
  size_t count_ = 0;
  size_t block_count_ = 0;
};

}  // namespace plat
