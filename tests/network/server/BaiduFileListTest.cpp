/*
 * Checks how a folder listing is asked for and how its reply turns into file records. Each test
 * sets a reply, calls the list fetcher, waits for the completion to fire and then looks at the
 * recorded request or at the delivered arguments. The completion carries three values: the
 * optional records, a message and an optional errno. A parameterised suite varies the stored sort
 * order and the paging numbers to pin the query, while two plain tests pin the conversion of
 * entries and the texts of refusals.
 */
#include "BaiduTestFixture.h"

#include "network/Manager/files/FileAttributeInfo.h"
#include "utils/FileUtils.h"

namespace {

using namespace baidutest;

// One row pairs the inputs of a listing with the query keys that must carry a given text and those
// that must not be sent. A key named in neither list goes unchecked, so three_part_sort says
// nothing about page.
struct ListFieldsCase {
  const char *name;
  // When empty, the stored sort setting is left untouched and the row sees the default order.
  std::optional<QString> savedSort;
  qint64 page, num, start, limit, folder, showempty;
  QList<QPair<QString, QString>> sent;
  QStringList absent;
};

class BaiduFileListFieldsTest : public BaiduTest, public ::testing::WithParamInterface<ListFieldsCase> {};

TEST_P(BaiduFileListFieldsTest, SendsSortAndPaging) {
  const ListFieldsCase &c = GetParam();
  // The sort order is no argument of the fetcher, which takes it from the stored user defaults, so
  // it has to be written before the call.
  if (c.savedSort) DRVUserDefault::setLastSortParam(*c.savedSort);
  // An empty list is still a success: the records optional must be set and hold nothing.
  setBaiduReply(R"({"errno":0,"list":[]})");
  testkit::Completion<std::optional<FileRecords>, QString, std::optional<qint64>> done;
  // The folder name holds a space, an ampersand and an equals sign. Sent without encoding it would
  // break into dir and a second field x=1, which the checks on dir and x below would catch.
  DRVNetworkServerManager::doFetcherBaiduFileListWithDir(QStringLiteral("/my dir&x=1"), c.page, c.num,
                                                         c.start, c.limit, QStringLiteral("web"), c.folder,
                                                         c.showempty, done.callback());
  ASSERT_TRUE(done.wait());
  const testkit::RecordedRequest request = lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/rest/2.0/xpan/file");
  EXPECT_EQ(request.query.value("method"), "list");
  EXPECT_EQ(request.query.values("dir"), QStringList{"/my dir&x=1"}) << "the folder stays one value";
  EXPECT_FALSE(request.query.contains("x"));
  EXPECT_EQ(request.query.value("web"), "web");
  EXPECT_EQ(request.query.value("rand"), expectedRand());
  for (const auto &[key, value] : c.sent) EXPECT_EQ(request.query.value(key), value) << key.toStdString();
  for (const QString &key : c.absent) EXPECT_FALSE(request.query.contains(key)) << key.toStdString();
  EXPECT_EQ(done.arg<1>(), QStringLiteral("百度请求成功"));
  ASSERT_TRUE(done.arg<0>());
  EXPECT_TRUE(done.arg<0>()->isEmpty());
}

// The stored sort is cut at underscores, empty parts are dropped, and it counts when two parts
// remain: the first becomes order, the second desc. So "_size__desc_" gives size and desc, while
// "name" with one part and "a_b_c" with three send neither key. With nothing stored the query says
// name and asc. Paging numbers drop out by value: page and num are left out at 0, and start,
// limit, folder and showempty at -1.
INSTANTIATE_TEST_SUITE_P(
    Fields, BaiduFileListFieldsTest,
    ::testing::Values(
        ListFieldsCase{"default_sort_space_paging",
                       std::nullopt,
                       1,
                       200,
                       -1,
                       -1,
                       -1,
                       -1,
                       {{"order", "name"}, {"desc", "asc"}, {"page", "1"}, {"num", "200"}},
                       {"start", "limit", "folder", "showempty"}},
        ListFieldsCase{"time_desc",
                       "time_desc",
                       0,
                       0,
                       5,
                       6,
                       1,
                       1,
                       {{"order", "time"},
                        {"desc", "desc"},
                        {"start", "5"},
                        {"limit", "6"},
                        {"folder", "1"},
                        {"showempty", "1"}},
                       {"page", "num"}},
        ListFieldsCase{"one_part_sort", "name", 2, 10, -1, -1, -1, -1, {{"page", "2"}}, {"order", "desc"}},
        ListFieldsCase{"three_part_sort", "a_b_c", 2, 10, -1, -1, -1, -1, {}, {"order", "desc"}},
        ListFieldsCase{"empty_parts_dropped",
                       "_size__desc_",
                       2,
                       10,
                       -1,
                       -1,
                       -1,
                       -1,
                       {{"order", "size"}, {"desc", "desc"}},
                       {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BaiduTest, FileListEntriesBecomeRecords) {
  // Six entries give four records. The third has its id as text and the fourth has neither a path
  // nor a file name, so both are dropped and ids 5 and 6 move up to indexes 2 and 3.
  setBaiduReply(R"({"errno":0,"list":[
      {"fs_id":1,"path":"/a/b.mp4","server_filename":"b.mp4","size":1024,"isdir":0,
       "server_mtime":1600000000,"thumbs":{"url1":"u1","url2":"u2","icon":"i"}},
      {"fs_id":2,"path":"/a/folder"},
      {"fs_id":"3","path":"/a/text-id"},
      {"fs_id":4},
      {"fs_id":5,"server_filename":"n.txt","isdir":1,"size":"9","thumbs":{"url2":"only2"}},
      {"fs_id":6,"path":"/a/neg.txt","isdir":0,"size":-3}]})");
  testkit::Completion<std::optional<FileRecords>, QString, std::optional<qint64>> done;
  DRVNetworkServerManager::doFetcherBaiduFileListWithDir(std::nullopt, 1, 200, -1, -1, QStringLiteral("web"),
                                                         -1, -1, done.callback());
  ASSERT_TRUE(done.wait());
  // Without a folder the dir key is missing altogether, not sent with an empty value.
  EXPECT_FALSE(lastRequest().query.contains("dir"));
  ASSERT_TRUE(done.arg<0>());
  const FileRecords &records = *done.arg<0>();
  ASSERT_EQ(records.size(), 4) << "entries without a numeric id or any name are skipped";

  const FileAttributeInfo &file = *records[0];
  EXPECT_EQ(file.fs_id, 1);
  EXPECT_EQ(file.fullName, QStringLiteral("/a/b.mp4"));
  EXPECT_EQ(file.fileName, QStringLiteral("b.mp4"));
  EXPECT_EQ(file.fileLength, 1024);
  // Size text, type and icon are compared with what FileUtils gives for the same input, so a
  // change of wording there does not break this test.
  EXPECT_EQ(file.fileSize, FileUtils::getFileSizeFormat(1024));
  EXPECT_EQ(file.fileType, FileUtils::getFileTypeByName("b.mp4"));
  EXPECT_EQ(file.fileIcon, FileUtils::getFileIcon(*file.fileType, "b.mp4"));
  EXPECT_EQ(file.fileTime, 1600000000);
  EXPECT_EQ(file.fileEncrypt, 0);
  // The addresses keep the order url1, url2, and the icon entry of thumbs is not taken over.
  EXPECT_EQ(file.thumbArray, (QStringList{"u1", "u2"}));

  const FileAttributeInfo &folder = *records[1];
  EXPECT_EQ(folder.fileName, QStringLiteral("folder")) << "named by the last path component";
  EXPECT_EQ(folder.fileType, QStringLiteral("dir")) << "no isdir means a folder";
  EXPECT_EQ(folder.fileLength, 0);
  EXPECT_EQ(folder.fileSize, FileUtils::getFileSizeFormat(0));
  EXPECT_EQ(folder.fileTime, 0);
  // Without thumbs the list stays unset, which differs from an empty list.
  EXPECT_FALSE(folder.thumbArray);

  const FileAttributeInfo &named = *records[2];
  // A server_filename alone is enough for a record, and no path is made up from it.
  EXPECT_FALSE(named.fullName);
  EXPECT_EQ(named.fileType, QStringLiteral("dir"));
  EXPECT_EQ(named.fileLength, 0) << "a size sent as text is no size";
  EXPECT_EQ(named.thumbArray, QStringList{"only2"});

  const FileAttributeInfo &negative = *records[3];
  EXPECT_EQ(negative.fileLength, 0) << "a negative size is no size";
  EXPECT_EQ(negative.fileSize, FileUtils::getFileSizeFormat(0));
}

// A refused list names the netdisk's number beside its text, also when the
// text is the netdisk's own; a malformed success has no number.
TEST_F(BaiduTest, FileListFailures) {
  struct Case {
    QByteArray reply;
    // The HTTP status of the reply. The 403 row shows that the body of an error status is still
    // read for its errno and text.
    int status;
    QString message;
    // Empty when the reply gives no refusal number: an errno sent as text, or an errno of 0 whose
    // list is an object or absent.
    std::optional<qint64> errnoValue;
  } cases[] = {{R"({"errno":-6})", 200, "百度请求失败, errno:-6", -6},
               {R"({"errno":-6,"errmsg":"Invalid Bduss"})", 200, "Invalid Bduss", -6},
               {R"({"errno":-6,"errmsg":"access token invalid"})", 403, "access token invalid", -6},
               {R"({"errno":-7,"errmsg":""})", 200, "百度请求失败, errno:-7", -7},
               {R"({"errno":"-6"})", 200, "百度请求失败", std::nullopt},
               {R"({"errno":0,"list":{}})", 200, "百度请求失败", std::nullopt},
               {R"({"errno":0})", 200, "百度请求失败", std::nullopt}};
  for (const Case &c : cases) {
    setBaiduReply(c.reply, c.status);
    testkit::Completion<std::optional<FileRecords>, QString, std::optional<qint64>> done;
    DRVNetworkServerManager::doFetcherBaiduFileListWithDir(std::nullopt, 1, 1, -1, -1, std::nullopt, -1, -1,
                                                           done.callback());
    ASSERT_TRUE(done.wait());
    // The rows have no names, so each check prints the reply to tell which row failed.
    EXPECT_FALSE(done.arg<0>()) << c.reply.constData();
    EXPECT_EQ(done.arg<1>(), c.message) << c.reply.constData();
    EXPECT_EQ(done.arg<2>(), c.errnoValue) << c.reply.constData();
  }
}

}  // namespace
