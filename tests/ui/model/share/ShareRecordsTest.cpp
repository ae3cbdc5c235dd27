// The six row decoders of the shared space (entries without a required key,
// or with it of another kind, skipped; ids whole), the join of device paths
// by id, the file list of an account-server link, the link texts and the
// member rules.
#include "ui/model/share/ShareRecords.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonValue parse(const char *json) {
  // Text that is not valid JSON gives a null document and from it an empty object. A typing error
  // in a fixture therefore shows up as missing rows, not as a parse error.
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// "name|fullName|type|fid|size|time|create|expire|code|password" of each row.
QStringList describe(const FileRecords &rows) {
  // "-" marks a text that is not set, which keeps it apart from an empty one, while numbers that
  // are not set print as 0. Each arg() call fills the lowest placeholders left, so a name in a
  // fixture must not contain a percent sign followed by a digit.
  QStringList out;
  for (const FileAttributeInfoPtr &r : rows)
    out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
               .arg(r->fileName.value_or("-"), r->fullName.value_or("-"), r->fileType.value_or("-"))
               .arg(r->fid)
               .arg(r->fileLength)
               .arg(r->fileTime)
               .arg(r->create_at)
               .arg(r->expired_at)
               .arg(r->code.value_or("-"), r->password.value_or("-"));
  return out;
}

TEST(ShareRecordsTest, EachDecoderKeepsCompleteEntriesAndSkipsTheRest) {
  struct Case {
    const char *what;
    // shareContent takes a second argument, so the lambdas fix it. With true the path gets
    // "/.Share" in front, "/1001/a" becoming "/.Share/1001/a", and an entry without a path is
    // skipped; with false the path stays as sent and such an entry is kept without one.
    std::function<FileRecords(const QJsonValue &)> decode;
    const char *json;
    // The expected rows in reply order. An empty list means that the whole reply was unusable, as
    // when device link content comes without its "share" object, even though its file entry is
    // complete.
    QStringList rows;
  };
  // Ids must be whole JSON numbers: the text "3" and 2.5 are both skipped. A record without a
  // title is kept, with its id as the full name and no file name. Device links need web_url and
  // put it in the full name, while account links ignore it and use the title there.
  const Case cases[] = {
      {"share records",
       ShareRecords::shareRecords,
       R"({"records":[{"id":1099511627776,"uid":"1001","title":"照片","ctime":5},
          {"uid":"1001","title":"no id","ctime":5},{"id":"3","title":"text id","ctime":5},
          {"id":4,"title":"no ctime"},{"id":2.5,"title":"fraction","ctime":5},7,
          {"id":6,"ctime":6}]})",
       {"照片|照片|shared|1099511627776|0|0|5|0|-|-", "-|6|shared|6|0|0|6|0|-|-"}},
      {"sent content",
       [](const QJsonValue &d) { return ShareRecords::shareContent(d, false); },
       R"({"files":[{"name":"a","path":"/x/a","size":3,"type":"txt","cttime":9},
          {"name":"no size","path":"/x/b","type":"txt","cttime":9},{"name":"no path","size":1,"cttime":9}]})",
       {"a|/x/a|txt|0|3|9|0|0|-|-", "no path|-|-|0|1|9|0|0|-|-"}},
      {"received content",
       [](const QJsonValue &d) { return ShareRecords::shareContent(d, true); },
       R"({"files":[{"name":"a","path":"/1001/a","size":3,"type":"txt","cttime":9},
          {"name":"no path","size":1,"cttime":9},{"name":"no cttime","path":"/c","size":1}]})",
       {"a|/.Share/1001/a|txt|0|3|9|0|0|-|-"}},
      {"device links",
       ShareRecords::deviceLinks,
       R"({"list":[{"id":5,"title":"t","code":"c","password":"p","create_at":1,"expired_at":2,"web_url":"http://d/s"},
          {"id":6,"title":"no url","code":"c","password":"p","create_at":1,"expired_at":2},
          {"id":7,"title":"no expiry","code":"c","password":"p","create_at":1,"web_url":"http://d/s"}]})",
       {"t|http://d/s|shared|5|0|0|1|2|c|p"}},
      {"account links",
       ShareRecords::accountLinks,
       R"({"list":[{"id":5,"title":"t","code":"c","password":"p","create_at":1,"expired_at":2,"web_url":"ignored"},
          {"id":6,"title":"no create","code":"c","password":"p","expired_at":2}]})",
       {"t|t|shared|5|0|0|1|2|c|p"}},
      {"device link content",
       ShareRecords::deviceLinkContent,
       R"({"share":{},"files":[{"path":"/a","type":"txt","name":"a","size":1,"time":2},
          {"type":"txt","name":"no path","size":1,"time":2},{"path":"/c","name":"no time","size":1}]})",
       {"a|/a|txt|0|1|2|0|0|-|-"}},
      {"device link content without its share",
       ShareRecords::deviceLinkContent,
       R"({"files":[{"path":"/a","type":"txt","name":"a","size":1,"time":2}]})",
       {}},
      {"account link content",
       ShareRecords::accountLinkContent,
       R"({"share":{"files":[{"fid":1099511627777,"name":"a","type":"txt","size":1,"time":2},
          {"name":"no fid","size":1,"time":2},{"fid":3,"name":"no size","time":2}]}})",
       {"a|-|txt|1099511627777|1|2|0|0|-|-"}},
      {"not even an object", ShareRecords::shareRecords, R"([1,2,3])", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(c.decode(parse(c.json))), c.rows);
  }
}

TEST(ShareRecordsTest, DevicePathsJoinByIdAndUnknownIdsAreSkipped) {
  // Rows of an account link start without a full name, because the account server knows only the
  // ids; the device has to supply the paths.
  FileRecords rows = ShareRecords::accountLinkContent(parse(R"({"share":{"files":[
    {"fid":1099511627777,"name":"a","size":1,"time":2},{"fid":2,"name":"b","size":1,"time":2}]}})"));
  // The entry for "a" comes third in the reply, so matching by position would fail. The text "2"
  // does not count as the id 2, and the entry that has the right id carries no path.
  ShareRecords::joinDevicePaths(rows, parse(R"([{"id":99,"path":"/x"},{"id":"2","path":"/text-id"},
    {"id":1099511627777,"path":"/docs/a"},{"id":2}])"));
  EXPECT_EQ(rows[0]->fullName, "/docs/a");
  // The row stays in the list and its path stays unset, not empty.
  EXPECT_EQ(rows[1]->fullName, std::nullopt) << "the device named no path for it";
}

TEST(ShareRecordsTest, AnAccountLinkCarriesTheDeviceIdsOfTheSelectedFiles) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = "/docs/a.txt";
  f->fileName = "a.txt";
  f->fileType = "txt";
  // A size beyond 32 bits, which has to reach the list digit for digit.
  f->fileLength = 21474836480LL;
  // The path must match the selected file, with the double slash treated as one; the first entry
  // belongs to another file and leaves no trace in the list.
  const std::optional<QString> list = ShareRecords::linkFileList(
      {f}, parse(R"([{"id":1,"path":"/other"},{"id":1099511627776,"path":"/docs//a.txt"}])"), 1700000000);
  // Fatal, because the next check dereferences the optional.
  ASSERT_TRUE(list);
  EXPECT_EQ(*list,
            R"([{"fid":1099511627776,"name":"a.txt","size":21474836480,"time":1700000000,"type":"txt"}])");
  // No match gives no list at all instead of "[]", which lets the caller stop before it asks for a
  // link.
  EXPECT_EQ(ShareRecords::linkFileList({f}, parse(R"([{"id":1,"path":"/other"}])"), 1), std::nullopt);
}

TEST(ShareRecordsTest, LinkTextsNeedTheirKeys) {
  EXPECT_EQ(ShareRecords::deviceLinkText(parse(R"({"web_url":"http://d/s","code":"c","password":"p"})")),
            "http://d/s/c");
  // The code alone is not enough, since the device's address comes only from web_url.
  EXPECT_EQ(ShareRecords::deviceLinkText(parse(R"({"code":"c"})")), std::nullopt);
  EXPECT_EQ(ShareRecords::accountLinkText("https://center", parse(R"({"code":"c"})")),
            "https://center/s/#/c");
  // A code that is a number is refused, not turned into text.
  EXPECT_EQ(ShareRecords::accountLinkText("https://center", parse(R"({"code":5})")), std::nullopt);
  // The colon after the second label is the full-width one. The shared space copies its links with
  // an ASCII colon and a space there, so the two texts are not interchangeable.
  EXPECT_EQ(ShareRecords::windowClipboardText("L", "P"), "链接：L\n提取码：P");
}

TEST(ShareRecordsTest, MembersAreNamedAndTheirAvatarsPointAtTheAccountServer) {
  EXPECT_EQ(ShareRecords::avatarAddress(QString("native://a.png?u=native://b"), "https://c"),
            "https://c/a.png?u=https://c/b");
  EXPECT_EQ(ShareRecords::avatarAddress(std::nullopt, "https://c"), "");
  Users u;
  u.uid = "1001";
  // An empty nickname counts like a missing one: the tile then shows the uid.
  u.nickname = "";
  EXPECT_EQ(ShareRecords::memberName(u), "1001");
  u.nickname = "王小明";
  EXPECT_EQ(ShareRecords::memberName(u), "王小明");
  // Two missing uids are the same, but a missing one and an empty one are not, so the comparison
  // must not fall back to an empty string.
  EXPECT_TRUE(ShareRecords::sameUid(std::nullopt, std::nullopt));
  EXPECT_TRUE(ShareRecords::sameUid(QString("1"), QString("1")));
  EXPECT_FALSE(ShareRecords::sameUid(QString(""), std::nullopt));
  EXPECT_FALSE(ShareRecords::sameUid(QString("1"), QString("2")));
}

}  // namespace
