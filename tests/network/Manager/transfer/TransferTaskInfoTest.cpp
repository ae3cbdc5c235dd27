// The device task record read from the device's task list, tolerantly.
#include "network/Manager/transfer/model/TransferTaskInfo.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The value sits under "v" so a case can pass any JSON value, not only an object. Malformed text
// gives a null document and so an undefined value here, not a parse error.
QJsonValue parse(const char *json) {
  return QJsonDocument::fromJson(json).object().value("v");
}

TEST(TransferTaskInfoTest, ReadsEveryKeyOfAFullEntry) {
  const auto info = TransferTaskInfo::fromJson(parse(R"({"v": {
      "id": 17, "uid": 1001, "gid": 100, "username": "alice", "pid": "8f2c", "client": "mac",
      "type": "cp", "paths": ["/a/one.jpg", "/a/two.jpg"], "to_dir": "/b", "overwrite": 1,
      "size": 6000000000, "len": 3000000000, "total": 2, "count": 1, "state": 1, "err_code": 0,
      "speed": 1048576, "create_at": 1700000000, "start_at": 1700000001, "end_at": 0}})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, 17);
  EXPECT_EQ(info->uid, 1001);
  EXPECT_EQ(info->gid, 100);
  EXPECT_EQ(info->userName, "alice");
  EXPECT_EQ(info->pid, "8f2c");
  EXPECT_EQ(info->client, "mac");
  EXPECT_EQ(info->type, "cp");
  EXPECT_EQ(info->paths, (QStringList{"/a/one.jpg", "/a/two.jpg"}));
  EXPECT_EQ(info->to_dir, "/b");
  EXPECT_EQ(info->overwrite, 1);
  // 6000000000 is past the unsigned 32-bit limit of 4294967295, so this fails if the size is
  // narrowed anywhere on the way.
  EXPECT_EQ(info->size, 6000000000);
  EXPECT_EQ(info->len, 3000000000);
  EXPECT_EQ(info->total, 2);
  EXPECT_EQ(info->count, 1);
  EXPECT_EQ(info->state, 1);
  EXPECT_EQ(info->speed, 1048576);
  EXPECT_EQ(info->create_at, 1700000000);
  EXPECT_EQ(info->start_at, 1700000001);
  EXPECT_EQ(info->end_at, 0);
}

struct OddCase {
  const char *name;
  const char *json;
  std::function<void(const TransferTaskInfo &)> check;
};

TEST(TransferTaskInfoTest, ToleratesMissingKeysAndOtherTypes) {
  const std::vector<OddCase> cases = {
      {"empty object", R"({"v": {}})",
       [](const TransferTaskInfo &i) {
         EXPECT_EQ(i.id, 0);
         // A missing text is unset, while a missing number reads as 0 and a missing list as empty.
         EXPECT_FALSE(i.pid);
         EXPECT_TRUE(i.paths.isEmpty());
         EXPECT_EQ(i.size, 0);
       }},
      {"numeric pid", R"({"v": {"pid": 4242}})", [](const TransferTaskInfo &i) { EXPECT_EQ(i.pid, "4242"); }},
      {"numbers as texts", R"({"v": {"size": "123", "len": " 45 ", "state": "-1"}})",
       [](const TransferTaskInfo &i) {
         EXPECT_EQ(i.size, 123);
         // The spaces around " 45 " don't stop it from being read as a number.
         EXPECT_EQ(i.len, 45);
         EXPECT_EQ(i.state, -1);
       }},
      {"wrong types", R"({"v": {"id": "x", "size": [1], "username": 7, "to_dir": {}, "paths": "/only"}})",
       [](const TransferTaskInfo &i) {
         EXPECT_EQ(i.id, 0);
         // The array [1] is not unwrapped to its element, whereas a lone text for paths below
         // becomes a list of one.
         EXPECT_EQ(i.size, 0);
         EXPECT_EQ(i.userName, "7");
         EXPECT_FALSE(i.to_dir);
         EXPECT_EQ(i.paths, QStringList{"/only"});
       }},
      {"paths with non-texts", R"({"v": {"paths": ["/a", 3, null, {"p": 1}, "/b"]}})",
       [](const TransferTaskInfo &i) {
         // The 3 is dropped, not turned into "3" as a number for username or pid would be; the
         // order of the texts stays.
         EXPECT_EQ(i.paths, (QStringList{"/a", "/b"}));
       }},
      {"huge and fractional numbers", R"({"v": {"size": 1e300, "len": 12.9, "speed": -1e300}})",
       [](const TransferTaskInfo &i) {
         // 1e300 is far beyond 64 bits, where a plain cast from double is undefined; the expected
         // result is 0, not the nearest limit. 12.9 loses its fraction and is not rounded to 13.
         EXPECT_EQ(i.size, 0);
         EXPECT_EQ(i.len, 12);
         EXPECT_EQ(i.speed, 0);
       }},
  };
  for (const OddCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = TransferTaskInfo::fromJson(parse(c.json));
    // Must hold before the dereference below; a failure ends the test, so later cases don't run.
    ASSERT_TRUE(info);
    c.check(*info);
  }
}

TEST(TransferTaskInfoTest, ListSkipsEntriesThatAreNotObjects) {
  const auto list =
      TransferTaskInfo::listFromJson(parse(R"({"v": [{"id": 1}, 5, "x", null, [], {"id": 2}]})"));
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[1].id, 2);
  // A lone object is not taken as a list of one.
  EXPECT_TRUE(TransferTaskInfo::listFromJson(parse(R"({"v": {"id": 1}})")).isEmpty());
  EXPECT_FALSE(TransferTaskInfo::fromJson(parse(R"({"v": "text"})")));
}

}  // namespace
