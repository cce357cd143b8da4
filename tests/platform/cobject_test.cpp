// CObList: FIFO order, node blocks reused, objects not owned by the list.
#include "platform/cobject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct Item : plat::CObject {
  explicit Item(int v) : value(v) {}
  int value;
};

TEST(CObject, BaseRuntimeClassNamesItself) {
  plat::CObject o;
  const plat::CRuntimeClass* rc = o.GetRuntimeClass();
  ASSERT_NE(rc, nullptr);
  EXPECT_STREQ(rc->class_name, "CObject");
  EXPECT_EQ(rc->object_size, static_cast<int>(sizeof(plat::CObject)));
}

TEST(CObList, FifoAcrossSeveralBlocks) {
  for (size_t block : {1u, 3u, 10u}) {
    plat::CObList list(block);
    std::vector<Item> items;
    for (int i = 0; i < 25; ++i) items.emplace_back(i);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.RemoveHead(), nullptr);
    for (auto& it : items) ASSERT_TRUE(list.AddTail(&it));
    EXPECT_EQ(list.GetCount(), 25u);
    for (int i = 0; i < 10; ++i) {
      auto* got = static_cast<Item*>(list.RemoveHead());
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->value, i) << "block " << block;
    }
    // Interleaved add and remove keep the order.
    ASSERT_TRUE(list.AddTail(&items[0]));
    for (int i = 10; i < 25; ++i) EXPECT_EQ(static_cast<Item*>(list.RemoveHead())->value, i) << "block " << block;
    EXPECT_EQ(static_cast<Item*>(list.RemoveHead())->value, 0);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0u);
  }
}

// Nodes come back to the list: steady circulation allocates no new blocks.
TEST(CObList, SteadyUseReusesItsNodeBlocks) {
  plat::CObList list(10);
  std::vector<Item> items;
  for (int i = 0; i < 25; ++i) items.emplace_back(i);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(list.AddTail(&items[i]));
  EXPECT_EQ(list.GetBlockCount(), 1u);
  for (int round = 0; round < 10000; ++round) {
    plat::CObject* head = list.RemoveHead();
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(list.AddTail(head));
  }
  EXPECT_EQ(list.GetBlockCount(), 1u);
  EXPECT_EQ(static_cast<Item*>(list.RemoveHead())->value, 0) << "10000 rotations of 10 bring item 0 back first";
  for (int i = 10; i < 25; ++i) ASSERT_TRUE(list.AddTail(&items[i]));
  EXPECT_EQ(list.GetBlockCount(), 3u) << "24 nodes need three blocks of ten";
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), nullptr);
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(list.AddTail(&items[i]));
  EXPECT_EQ(list.GetBlockCount(), 3u) << "RemoveAll keeps the nodes for reuse";
  EXPECT_EQ(list.RemoveHead(), &items[0]);
}

}  // namespace
