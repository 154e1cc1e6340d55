#include "platform/fd_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace uvovez::platform {
namespace {

// The socket layer keeps a pointer to one socket's record while a handler opens others: a
// table that moved its values as it grew would leave that pointer dangling.
TEST(FdTable, ValuesStayWhereTheyAreAndGoWhenErased) {
  FdTable<std::shared_ptr<int>> table;
  auto held = std::make_shared<int>(7);
  std::shared_ptr<int>* first = &table.Put(3, held);
  for (int fd = 4; fd < 3000; fd += 7) table.Put(fd, std::make_shared<int>(fd));
  EXPECT_EQ(table.Find(3), first);
  EXPECT_EQ(**first, 7);
  EXPECT_EQ(table.Find(5), nullptr);
  EXPECT_EQ(table.Find(-1), nullptr);
  EXPECT_EQ(table.Find(1 << 20), nullptr);
  table.Put(3, std::make_shared<int>(8));
  EXPECT_EQ(held.use_count(), 1) << "the value replaced is let go";
  const std::size_t before = table.Size();
  EXPECT_TRUE(table.Erase(4));
  EXPECT_FALSE(table.Erase(4));
  EXPECT_EQ(table.Size(), before - 1);
  std::vector<int> order;
  table.ForEach([&](int fd, std::shared_ptr<int>&) { order.push_back(fd); });
  ASSERT_EQ(order.size(), table.Size());
  EXPECT_EQ(order.front(), 3);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

}  // namespace
}  // namespace uvovez::platform
