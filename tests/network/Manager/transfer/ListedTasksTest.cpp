// A queue's task list with its set beside it: order kept, a task listed once,
// those read back put ahead, and a task's leave seen by both.
#include "network/Manager/transfer/engine/ListedTasks.h"

#include <gtest/gtest.h>

namespace ListedTasksTestFile {  // own names in a unity batch

namespace {

TEST(ListedTasksTest, OrderAndMembershipGoTogether) {
  QList<TaskElementPtr> t;
  for (int i = 0; i < 5; ++i) t << std::make_shared<TaskElement>();
  ListedTasks listed;
  listed.append(t[2]);
  listed.append(t[3]);
  listed.append(t[2]);  // listed already: stays where it is
  listed.append(nullptr);
  EXPECT_EQ(listed.list(), (QList<TaskElementPtr>{t[2], t[3]}));
  listed.prepend({t[0], t[3], t[1]});  // read back: ahead, those listed skipped
  EXPECT_EQ(listed.list(), (QList<TaskElementPtr>{t[0], t[1], t[2], t[3]}));
  EXPECT_TRUE(listed.remove(t[2]));
  EXPECT_FALSE(listed.remove(t[2]));
  EXPECT_FALSE(listed.remove(t[4]));
  EXPECT_EQ(listed.list(), (QList<TaskElementPtr>{t[0], t[1], t[3]}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(listed.contains(t[i]), i != 2 && i != 4) << i;
  EXPECT_FALSE(listed.contains(nullptr));
  listed.append(t[2]);  // back again, at the end
  EXPECT_EQ(listed.list().last(), t[2]);
  listed.clear();
  EXPECT_TRUE(listed.isEmpty());
  for (const TaskElementPtr &task : t) EXPECT_FALSE(listed.contains(task));
}

}  // namespace

}  // namespace ListedTasksTestFile
