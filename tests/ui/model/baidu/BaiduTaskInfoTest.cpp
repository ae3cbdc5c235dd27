// The task record's two fills: which keys each reads, optional texts, whole
// numbers, and entries that cannot be a task.
#include "ui/model/baidu/BaiduTaskInfo.h"

#include "ui/model/baidu/BaiduPorts.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Feeds JSON arrays to the cloud and device parsers and checks the BaiduTaskInfo records that come
// back. Two builders give one complete entry each, and the tests spoil a copy one key at a time,
// so a changed result can be traced to that key. The last test turns to the number reader used on
// replies.
QJsonObject cloudEntry() {
  return {{"task_id", 11},   {"category", 3},   {"name", "a.mp4"},   {"detail_info", "d"},
          {"status", 1},     {"speed", 12.7},   {"size", 1000},      {"current_size", 500},
          {"ctime", 170000}, {"mtime", 170001}, {"path", "/ignored"}};
}

// category and ctime are cloud keys, present here so that their absence from the parsed record
// shows they were left unread.
QJsonObject deviceEntry() {
  return {{"task_id", 21},  {"name", "b"},    {"status", 2},      {"speed", 100},      {"size", 4000},
          {"create_at", 9}, {"id", 5},        {"parent_id", 0},   {"path", "/sata/b"}, {"state", 1},
          {"to_dir", "/x"}, {"length", 2000}, {"ftype", 1},       {"total", 4},        {"count", 2},
          {"retry", 0},     {"errno", -3},    {"errmsg", "busy"}, {"category", 7},     {"ctime", 1}};
}

TEST(BaiduTaskInfoTest, CloudEntriesFillTheirElevenKeysAndNothingElse) {
  const QList<BaiduTaskInfo> tasks = parseBaiduCloudTasks(QJsonArray{cloudEntry(), cloudEntry()}, 2);
  ASSERT_EQ(tasks.size(), 2);
  const BaiduTaskInfo &t = tasks.first();
  EXPECT_EQ(t.task_id, 11);
  // No key carries the type: the parser's second argument is stored in each record, beside the ten
  // keys read.
  EXPECT_EQ(t.type, 2);
  EXPECT_EQ(t.category, 3);
  EXPECT_EQ(t.name, "a.mp4");
  EXPECT_EQ(t.detail_info, "d");
  EXPECT_EQ(t.status, 1);
  // Fractions are cut, not rounded; rounding would give 13.
  EXPECT_EQ(t.speed, 12);  // 12.7 stored as 12
  EXPECT_EQ(t.size, 1000);
  EXPECT_EQ(t.current_size, 500);
  EXPECT_EQ(t.ctime, 170000);
  EXPECT_EQ(t.mtime, 170001);
  for (const auto &field : {t.id, t.parent_id, t.length, t.ftype, t.total, t.count, t.state, t.retry,
                            t.errno_, t.create_at, t.start_at, t.end_at})
    EXPECT_FALSE(field.has_value());
  EXPECT_FALSE(t.path || t.to_dir || t.errmsg);
  EXPECT_TRUE(parseBaiduCloudTasks(QJsonArray(), 1).isEmpty());
}

TEST(BaiduTaskInfoTest, DeviceEntriesAndTheirOptionalTexts) {
  const QList<BaiduTaskInfo> full = parseBaiduDeviceTasks(QJsonArray{deviceEntry()}, 1);
  ASSERT_EQ(full.size(), 1);
  const BaiduTaskInfo &t = full.first();
  EXPECT_EQ(t.type, 1);
  EXPECT_EQ(t.task_id, 21);
  EXPECT_EQ(t.id, 5);
  EXPECT_EQ(t.path, "/sata/b");
  EXPECT_EQ(t.to_dir, "/x");
  EXPECT_EQ(t.errno_, -3);
  EXPECT_EQ(t.errmsg, "busy");
  EXPECT_EQ(t.count, 2);
  EXPECT_FALSE(t.category || t.detail_info || t.current_size || t.ctime || t.mtime);

  // Missing or a number: the field stays absent, the rest is filled.
  for (const char *key : {"path", "to_dir", "errmsg"}) {
    for (bool asNumber : {false, true}) {
      QJsonObject entry = deviceEntry();
      if (asNumber)
        entry[key] = 5;
      else
        entry.remove(key);
      const QList<BaiduTaskInfo> tasks = parseBaiduDeviceTasks(QJsonArray{entry}, 2);
      ASSERT_EQ(tasks.size(), 1) << key;
      const BaiduTaskInfo &r = tasks.first();
      // Both sides must agree, so the spoiled key's field is absent and the other two are present.
      // With key to_dir, the path line compares false with false and the to_dir line true with
      // true.
      EXPECT_EQ(QString(key) == "path", !r.path.has_value()) << key;
      EXPECT_EQ(QString(key) == "to_dir", !r.to_dir.has_value()) << key;
      EXPECT_EQ(QString(key) == "errmsg", !r.errmsg.has_value()) << key;
      EXPECT_EQ(r.length, 2000);
      EXPECT_EQ(r.type, 2);
    }
  }
}

TEST(BaiduTaskInfoTest, EntriesThatCannotBeATaskAreSkipped) {
  // Each case spoils one key of a good cloud entry. The text "11" is not converted to a number,
  // and 1e300 is beyond what 64 bits hold.
  struct Case {
    const char *key;
    QJsonValue value;  // Undefined: removed
  } cases[] = {
      {"task_id", QJsonValue::Undefined}, {"task_id", "11"}, {"name", 3},
      {"status", QJsonValue::Null},       {"size", 1e300},   {"speed", QJsonArray{1}},
      {"mtime", QJsonValue::Undefined},
  };
  for (const Case &c : cases) {
    QJsonObject entry = cloudEntry();
    if (c.value.isUndefined())
      entry.remove(c.key);
    else
      entry[c.key] = c.value;
    // The good second entry shows that a bad one is dropped alone: one record remains, and parsing
    // goes on past it.
    const QList<BaiduTaskInfo> tasks = parseBaiduCloudTasks(QJsonArray{entry, cloudEntry()}, 1);
    EXPECT_EQ(tasks.size(), 1) << c.key;
  }
  // A device entry needs errno, though errmsg may be missing. The number, the text and the nested
  // array are not objects and are skipped too.
  QJsonObject noErrno = deviceEntry();
  noErrno.remove("errno");
  EXPECT_TRUE(parseBaiduDeviceTasks(QJsonArray{noErrno, 1, "x", QJsonArray()}, 1).isEmpty());
}

TEST(BaiduTaskInfoTest, AHugeListIsCut) {
  QJsonArray many;
  for (int i = 0; i < 100000; ++i) many.append(cloudEntry());
  EXPECT_EQ(parseBaiduCloudTasks(many, 1).size(), kMaxTaskEntries);
}

// The reply numbers the Baidu screens read (token lifetimes, the binding's
// validity, the member type): whole 64-bit values exactly, and nothing for a
// number no 64-bit integer holds.
TEST(BaiduTaskInfoTest, ReplyNumbersAreReadExactlyOrNotAtAll) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; reading through a double would give
  // 9007199254740992. -1e19 lies below the 64-bit minimum of about -9.22e18.
  const QJsonObject reply{
      {"expires_in", qint64(9007199254740993LL)}, {"oauth_valid", 1e300}, {"vip_type", -1e19}, {"text", "3"}};
  EXPECT_EQ(baidu::intValue(reply, "expires_in"), 9007199254740993LL);
  EXPECT_EQ(baidu::intValue(reply, "oauth_valid"), std::nullopt);
  EXPECT_EQ(baidu::intValue(reply, "vip_type"), std::nullopt);
  EXPECT_EQ(baidu::intValue(reply, "text"), std::nullopt);
  EXPECT_EQ(baidu::intValue(reply, "absent"), std::nullopt);
}

}  // namespace
