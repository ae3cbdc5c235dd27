// The file manager's particulars beyond its operation table: the record
// decoders, the hidden-files flag at its firmware boundary, the stored sort
// order, the attributes' own code, texts that follow the record, the main
// listing's log line and empty successful replies.
#include "network/Manager/DeviceTestKit.h"

#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "fakes/LogCapture.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "utils/TzGuard.h"

using namespace devicetest;
using testkit::Reply;

namespace {

// ---- Decoders ------------------------------------------------------------------

TEST(NetworkFileManagerDecoderTest, ListDecoderReadsEveryKey) {
  testkit::TzGuard zone("Asia/Shanghai");  // the times below as a machine there shows them
  // The three entries probe different input: one with every key, one with its size as text and the
  // type enc, and a folder with neither path nor size.
  const FileRecords records = NetworkFileManager::decodeFileListWithResult(json(R"({"files":[
      {"name":"a.mp3","path":"/home/a.mp3","type":"file","size":1024,"star":1,"time":1700000000,
       "cttime":1600000000,"uid":1000,"gid":"users","perm":"rw","sid":9,"id":4,"chtime":5},
      {"name":"x","path":"/home/x","type":"enc","size":"2048"},
      {"name":"d","type":"dir","time":4102444800}]})"));
  ASSERT_EQ(records.size(), 3);
  const FileAttributeInfo &a = *records[0];
  EXPECT_EQ(a.fileName, QStringLiteral("a.mp3"));
  EXPECT_EQ(a.fullName, QStringLiteral("/home/a.mp3"));
  EXPECT_EQ(a.fileType, QStringLiteral("file"));
  EXPECT_EQ(a.fileLength, 1024);
  // The readable text is made from the same number that fileLength keeps exactly, so 1024 gives
  // 1.0 KB here.
  EXPECT_EQ(a.fileSize, QStringLiteral("1.0 KB"));
  EXPECT_EQ(a.star, 1);
  // The flag is derived from the type text: "file" gives 0 here and "enc" gives 1 in the second
  // record.
  EXPECT_EQ(a.fileEncrypt, 0);
  EXPECT_EQ(a.fileTime, 1700000000);
  // cttime fills photoTime while time fills fileTime and the date text. The JSON holds different
  // values for the two, so a mix-up fails.
  EXPECT_EQ(a.photoTime, 1600000000);
  // 1700000000 is 2023-11-14 22:13:20 in UTC. Eight hours ahead the day changes too, so a text
  // made in UTC would fail.
  EXPECT_EQ(a.updateTime, QStringLiteral("2023-11-15 06:13:20"));
  EXPECT_EQ(a.uid, QStringLiteral("1000"));
  EXPECT_EQ(a.gid, QStringLiteral("users"));
  EXPECT_EQ(a.perm, QStringLiteral("rw"));
  // The list decoder leaves the array decoder's keys alone.
  EXPECT_EQ(a.sid, 0);
  // The JSON does hold sid 9, id 4 and chtime 5, so these zeros show that the keys were skipped,
  // not that they were absent.
  EXPECT_EQ(a.fid, 0);
  EXPECT_EQ(a.chtime, 0);

  const FileAttributeInfo &x = *records[1];
  EXPECT_EQ(x.fileEncrypt, 1);
  EXPECT_EQ(x.fileLength, 2048);
  // A missing uid or gid becomes the literal text (null), while a missing perm stays without a
  // value. Code that reads these fields meets two kinds of absence.
  EXPECT_EQ(x.uid, QStringLiteral("(null)"));
  EXPECT_EQ(x.gid, QStringLiteral("(null)"));
  EXPECT_EQ(x.perm, std::nullopt);
  EXPECT_EQ(x.updateTime, QStringLiteral("-"));

  const FileAttributeInfo &d = *records[2];
  EXPECT_EQ(d.fullName, std::nullopt);
  EXPECT_EQ(d.fileIcon, QStringLiteral("list_icon_folder"));
  // Times after 2038 stay whole.
  EXPECT_EQ(d.fileTime, 4102444800LL);
  // 4102444800 seconds is midnight UTC on that day, above the signed 32-bit limit of 2147483647,
  // and the zone adds the eight hours.
  EXPECT_EQ(d.updateTime, QStringLiteral("2100-01-01 08:00:00"));
}

TEST(NetworkFileManagerDecoderTest, ArrayDecoderReadsIdentifiersAndTimes) {
  // This decoder takes the array itself rather than an object with a files key. The second entry
  // has no identifiers and the third has some too large for 32 bits.
  const FileRecords records = NetworkFileManager::decodeFileListWithFileArray(json(R"([
      {"sid":9,"id":4,"name":"f","type":"dir","path":"/f","size":3,"time":4102444800,"cttime":7,"chtime":5,
       "star":1,"uid":"u","gid":2,"perm":"r"},
      {"name":"g","path":"/g"},
      {"sid":1099511627777,"id":1099511627776,"name":"h","path":"/h"}])"));
  ASSERT_EQ(records.size(), 3);
  const FileAttributeInfo &f = *records[0];
  EXPECT_EQ(f.sid, 9);
  // The JSON key id lands in fid, beside the separate sid.
  EXPECT_EQ(f.fid, 4);
  EXPECT_EQ(f.fileTime, 4102444800LL);
  EXPECT_EQ(f.photoTime, 7);
  EXPECT_EQ(f.chtime, 5);
  EXPECT_EQ(f.star, 1);
  EXPECT_EQ(f.fileSize, QStringLiteral("3 B"));
  EXPECT_EQ(f.uid, QStringLiteral("u"));
  EXPECT_EQ(f.gid, QStringLiteral("2"));
  EXPECT_EQ(f.fileIcon, QStringLiteral("list_icon_folder"));
  EXPECT_EQ(f.updateTime, std::nullopt);  // the array decoder leaves the date text alone

  const FileAttributeInfo &g = *records[1];
  // An absent identifier reads 0, so after decoding a missing sid and a sid of 0 look the same.
  EXPECT_EQ(g.sid, 0);
  EXPECT_EQ(g.chtime, 0);
  EXPECT_EQ(g.uid, QStringLiteral("(null)"));

  // Ids above 32 bits stay whole: they name what a command acts on.
  EXPECT_EQ(records[2]->fid, 1099511627776LL);
  // The two ids are 2^40 and 2^40 + 1. Cut to 32 bits they would become 0 and 1, which look like
  // plausible ids, so the exact values are compared.
  EXPECT_EQ(records[2]->sid, 1099511627777LL);
}

TEST(NetworkFileManagerDecoderTest, MissingOrMistypedListsDecodeEmpty) {
  // In turn: an empty list, no files key, null, an object where the array belongs, a bare array
  // and a number. Both decoders must give an empty list for each of them.
  for (const char *data : {R"({"files":[]})", R"({})", "null", R"({"files":{"a":1}})", R"([1,2])", "7"}) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(NetworkFileManager::decodeFileListWithResult(json(data)).isEmpty());
    EXPECT_TRUE(NetworkFileManager::decodeFileNameListWithResult(json(data)).isEmpty());
  }
  // Undefined is what Qt returns for a key that an object lacks. It is a different type from null,
  // so it needs its own check.
  EXPECT_TRUE(NetworkFileManager::decodeFileListWithResult(QJsonValue(QJsonValue::Undefined)).isEmpty());
  // The two list decoders do not accept each other's shape: the wrapped form is as empty here as
  // the bare array is above.
  EXPECT_TRUE(NetworkFileManager::decodeFileListWithFileArray(json(R"({"files":[]})")).isEmpty());
  EXPECT_EQ(
      NetworkFileManager::decodeFileNameListWithResult(json(R"({"files":[{"name":"a"},{"name":"b"}]})")),
      (QStringList{"a", "b"}));
}

TEST(NetworkFileManagerDecoderTest, ParentPath) {
  // The path is cut at its last slash and the slash goes too. A file in the root and a name
  // without any slash therefore both give an empty text, not "/".
  EXPECT_EQ(NetworkFileManager::getDirPath("/home/a/b.txt"), QStringLiteral("/home/a"));
  EXPECT_EQ(NetworkFileManager::getDirPath("/b.txt"), QStringLiteral(""));
  EXPECT_EQ(NetworkFileManager::getDirPath("b.txt"), QStringLiteral(""));
}

// ---- Requests that depend on the session and the settings -------------------------

class NetworkFileManagerDetailTest : public DeviceTest {
 protected:
  // toObject() gives an empty object when params is missing or not an object, so a malformed
  // request shows up as a failed comparison in the test.
  QJsonObject sentParams() { return device().lastRequest().jsonObject().value("params").toObject(); }

  // Scripts one reply for /drvapi/file, starts the call and waits for its completion. Calls that
  // go to another path need their own route and capture, as the fast folder and notebook calls
  // below do.
  template <typename Call>
  DeviceCapture *run(Call call, const char *reply = R"({"result":true,"data":{}})") {
    device().route("*", "/drvapi/file", Reply::json(QByteArray(reply)));
    // The capture of the previous run is destroyed here, so the pointer returned by run() is good
    // only until the next run().
    m_got = std::make_unique<DeviceCapture>();
    call(m_got->sink());
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(m_got->wait());
    return m_got.get();
  }

  NetworkFileManager m_manager;
  std::unique_ptr<DeviceCapture> m_got;
};

TEST_F(NetworkFileManagerDetailTest, HiddenFilesFlagFollowsFirmwareThenTheSetting) {
  struct Case {
    qint64 sysVerno;
    bool setting;
    int flag;
  };
  // Up to 5020800 the flag follows the setting. From 5020801 on it is 1 even with the setting off,
  // so the second and third rows sit on either side of the boundary.
  for (const Case c :
       {Case{5020800, false, 0}, Case{5020800, true, 1}, Case{5020801, false, 1}, Case{5030000, false, 1}}) {
    SCOPED_TRACE(testing::Message() << c.sysVerno << " setting " << c.setting);
    signIn(address(), {.sysVerno = c.sysVerno});
    DRVUserDefault::setIsShowHiddenFile(c.setting);
    run([&](DeviceCapture::Sink done) { m_manager.doFetcherFileListWithPathArray({"/a"}, 0, 10, done); });
    EXPECT_EQ(sentParams().value("show_hidden"), c.flag);
    // A null record is accepted here: the request still goes out and carries the flag.
    run([&](DeviceCapture::Sink done) { m_manager.doFetcherAttributeWithFileInfo(nullptr, done); });
    EXPECT_EQ(sentParams().value("show_hidden"), c.flag);
    // The single-folder listing sends the setting alone.
    run([&](DeviceCapture::Sink done) {
      m_manager.doFetcherFileListWithPath("/a", QJsonValue("all"), QJsonValue(0), QJsonValue(1), done);
    });
    // For 5020801 with the setting off, the two requests above send 1 and this one sends 0.
    EXPECT_EQ(sentParams().value("show_hidden"), c.setting ? 1 : 0);
  }
}

TEST_F(NetworkFileManagerDetailTest, ListingsSendTheStoredSortOrder) {
  DRVUserDefault::setLastSortParam(QStringLiteral("size_desc"));
  run([&](DeviceCapture::Sink done) { m_manager.doFetcherFileListWithPathArray({"/a"}, 0, 10, done); });
  EXPECT_EQ(sentParams().value("order").toString(), QStringLiteral("size_desc"));
  // The category pic has its own order, newest first by cttime, which wins over the stored
  // size_desc.
  run([&](DeviceCapture::Sink done) { m_manager.doFetcherFileListWithFileType("pic", "/a", 0, 10, done); });
  EXPECT_EQ(sentParams().value("order").toString(), QStringLiteral("cttime_desc"));
}

TEST_F(NetworkFileManagerDetailTest, AttributesReadTheirOwnCodeAsItsNumber) {
  struct Case {
    const char *reply;
    std::optional<QString> text;
  };
  // For -40004 the text is the number itself, even though a msg is present, and a code sent as
  // text reads the same. The other two codes keep their usual texts.
  const Case cases[] = {
      {R"({"result":false,"error":{"code":-40004,"msg":"m"}})", QStringLiteral("-40004")},
      {R"({"result":false,"error":{"code":"-40004"}})", QStringLiteral("-40004")},
      {R"({"result":false,"error":{"code":-40010}})", QStringLiteral("未检测到硬盘！")},
      {R"({"result":false,"error":{"code":-40001}})", QStringLiteral("token失效正在刷新，稍候重试！")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    DeviceCapture *got = run(
        [&](DeviceCapture::Sink done) { m_manager.doFetcherAttributeWithFileInfo(nullptr, done); }, c.reply);
    EXPECT_EQ(got->result, std::nullopt);
    EXPECT_EQ(got->text, c.text);
  }
  // The count covers all four replies: only the last one, -40001, may ask for a refresh.
  EXPECT_EQ(refreshes(), 1);
}

TEST_F(NetworkFileManagerDetailTest, CryptTextsFollowTheRecordWhenTheReplyArrives) {
  auto file = std::make_shared<FileAttributeInfo>();
  file->fullName = QStringLiteral("/a");
  DeviceCapture *got = run([&](DeviceCapture::Sink done) {
    // The command is chosen while fileEncrypt is still 0. run() waits only after this lambda
    // returns, so the completion finds the changed record, and its text speaks of decrypting
    // although encrypt was sent.
    m_manager.doCryptFile(file, "pw", done);
    file->fileEncrypt = 1;  // changed while the request runs
  });
  EXPECT_EQ(sentParams().value("cmd").toString(), QStringLiteral("encrypt"));
  EXPECT_EQ(got->text, QStringLiteral("文件正在解密..."));
}

TEST_F(NetworkFileManagerDetailTest, MainListingLogsFirmwareAndModelWhateverTheLogSetting) {
  testkit::LogCapture log;
  // Turns logging off for the call. The line must still be written.
  LogHelpers::setSwitch([] { return false; });
  run([&](DeviceCapture::Sink done) { m_manager.doFetcherFileListWithPathArray({"/a"}, 0, 10, done); });
  // The switch is set through a static call, so it is cleared before the test ends and does not
  // reach later tests.
  LogHelpers::setSwitch(nullptr);
  // This test does not sign in itself, so 5020801 comes from the session that the fixture sets up.
  EXPECT_TRUE(log.lines().contains(QStringLiteral("sys: 5020801 m3: 0"))) << log.all().toStdString();
}

TEST_F(NetworkFileManagerDetailTest, SuccessWithoutDataGivesEmptyResults) {
  const char *bare = R"({"result":true})";
  DeviceCapture *got =
      run([&](DeviceCapture::Sink done) { m_manager.doFetcherDirectoryListWithPath("/a", done); }, bare);
  EXPECT_EQ(got->result, QJsonValue(QJsonArray()));
  EXPECT_EQ(got->text, QStringLiteral("获取文件列表成功"));
  // The shape follows the operation even without data: this listing gives an object with an empty
  // files array, where the folder listing above gives a bare empty array.
  got = run([&](DeviceCapture::Sink done) { m_manager.doFetcherFileListWithPathArray({"/a"}, 0, 1, done); },
            bare);
  EXPECT_EQ(got->result, json(R"({"files":[]})"));
  got = run([&](DeviceCapture::Sink done) { m_manager.doFetcherTagListWithCompletion(done); }, bare);
  EXPECT_EQ(got->result, QJsonValue(QJsonArray()));

  device().route("*", "/drvapi/v1/file", Reply::json(QByteArray(bare)));
  DeviceCapture folders;
  m_manager.doFetcherFastFolderWithCompletion(folders.sink());
  ASSERT_TRUE(folders.wait());
  EXPECT_EQ(folders.result, QJsonValue(QJsonArray()));
  EXPECT_EQ(folders.text, QStringLiteral("获取文件列表成功"));

  device().route("*", "/drvapi/v1/app/note", Reply::json(QByteArray(bare)));
  DeviceCapture notes;
  m_manager.doFetcherNotebookListWithArea(QJsonValue(0), QString(), notes.sink());
  ASSERT_TRUE(notes.wait());
  // The notebook list passes data on as it came, so without data there is no result at all, though
  // the text still reports success.
  EXPECT_EQ(notes.result, std::nullopt);
  EXPECT_EQ(notes.text, QStringLiteral("请求成功"));
}

TEST_F(NetworkFileManagerDetailTest, BlockingPhotoCallsRefuseTheMainThread) {
  DeviceCapture got;
  m_manager.doFetcherPhotoWithMonth(QJsonValue(202401), 30, got.sink());
  // There is no wait before this check: the refusal must complete the call exactly once before it
  // returns.
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.result, std::nullopt);
  EXPECT_EQ(got.text, QStringLiteral("获取文件列表失败"));
  DeviceCapture city;
  m_manager.doFetcherPhotoWithCity(QJsonValue("Hangzhou"), 30, city.sink());
  EXPECT_EQ(city.calls, 1);
  // Lets the event loop turn, so a request sent late would still be counted below.
  testkit::spin(5);
  EXPECT_EQ(device().requestCount(), 0);
}

// ---- Note text: the content by GET into memory, the saves as multipart ----------------

using ContentDone = testkit::Completion<std::optional<QByteArray>, std::optional<TransportError>>;

TEST_F(NetworkFileManagerDetailTest, NoteContentIsFetchedIntoMemoryWithTheEncodedNid) {
  device().route("GET", "/drvapi/v1/app/note/content", Reply::text("第一行\nsecond", 200, "text/plain"));
  ContentDone done;
  // The nid holds a space, slashes, a parent step and an ampersand. Unencoded, the ampersand would
  // end the value at "a b/../x" and start another query key.
  m_manager.doFetcherNotebookContentWithNid(QStringLiteral("a b/../x&y"), done.callback());
  ASSERT_TRUE(done.wait(10000));
  ASSERT_FALSE(done.arg<1>().has_value());
  EXPECT_EQ(done.arg<0>(), QByteArray("第一行\nsecond"));
  const testkit::RecordedRequest sent = device().lastRequest();
  EXPECT_EQ(sent.method, QByteArray("GET"));
  EXPECT_EQ(sent.query.value("nid"), QStringLiteral("a b/../x&y"));
  EXPECT_EQ(sent.query.value("session"), QString::fromUtf8(kSession));
  EXPECT_EQ(sent.query.value("action"), QStringLiteral("open"));
  // Every character of the nid that means something in a URL went encoded.
  EXPECT_FALSE(sent.target.contains("../x")) << sent.target.constData();

  // The failed fetch must give an error and no content, so the body "gone" is not mistaken for a
  // note.
  device().route("GET", "/drvapi/v1/app/note/content", Reply::text("gone", 404));
  ContentDone missing;
  m_manager.doFetcherNotebookContentWithNid(QStringLiteral("n9"), missing.callback());
  ASSERT_TRUE(missing.wait(10000));
  EXPECT_FALSE(missing.arg<0>().has_value());
  ASSERT_TRUE(missing.arg<1>().has_value());
}

TEST_F(NetworkFileManagerDetailTest, NoteSavesSendTheFieldsAndTheTextAsAFilePart) {
  struct Case {
    const char *name;
    std::optional<QString> nid;
    qint64 area;
    const char *path;
    const char *reply;
    const char *result;  // nullptr: no result
  };
  // Without a nid the save goes to create, with one to update. A success without data gives a JSON
  // null as its result, which is not the same as the missing result of the refused save.
  const Case cases[] = {
      {"create", std::nullopt, 4, "/drvapi/v1/app/note/create", R"({"result":true,"data":{"nid":"n5"}})",
       R"({"nid":"n5"})"},
      {"update", QStringLiteral("n5"), 0, "/drvapi/v1/app/note/update", R"({"result":true})", "null"},
      {"refused", QStringLiteral("n5"), 0, "/drvapi/v1/app/note/update",
       R"({"result":false,"error":{"code":-40004,"msg":"x"}})", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the earlier rows, so that the count of exactly 1 below holds for
    // each row.
    device().clearRequests();
    device().route("POST", c.path, Reply::json(QByteArray(c.reply)));
    DeviceCapture got;
    m_manager.doSaveNotebookWithText(QByteArray("标题\n正文"), c.area, c.nid, got.sink());
    ASSERT_TRUE(got.wait());
    EXPECT_EQ(got.result, c.result ? std::optional<QJsonValue>(json(c.result)) : std::nullopt);
    ASSERT_EQ(device().requestCount(), 1);
    const testkit::RecordedRequest sent = device().lastRequest();
    EXPECT_EQ(sent.path, QString::fromUtf8(c.path));
    QStringList names;
    for (const testkit::MultipartPart &part : sent.parts) names << part.name;
    // Sorted because only the set of fields matters here, not their order in the body. The nid
    // part must be absent, not empty, when a note is created.
    names.sort();
    EXPECT_EQ(names, c.nid ? QStringList({"area", "file", "name", "nid", "session"})
                           : QStringList({"area", "file", "name", "session"}));
    EXPECT_EQ(sent.part("area")->data, QByteArray::number(c.area));
    EXPECT_EQ(sent.part("name")->data, QByteArray("note.txt"));
    EXPECT_EQ(sent.part("session")->data, QByteArray(kSession));
    if (c.nid) EXPECT_EQ(sent.part("nid")->data, c.nid->toUtf8());
    const testkit::MultipartPart *file = sent.part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileName, QStringLiteral("note.txt"));
    // The literal word "file" is what goes out as the part's content type, not a MIME type such as
    // text/plain.
    EXPECT_EQ(file->contentType, QByteArray("file"));
    EXPECT_EQ(file->data, QByteArray("标题\n正文"));
  }
}

TEST_F(NetworkFileManagerDetailTest, NoteTextCallsWithoutASessionSendNothing) {
  signOut();
  ContentDone content;
  m_manager.doFetcherNotebookContentWithNid(QStringLiteral("n1"), content.callback());
  EXPECT_TRUE(content.wait(1000));
  EXPECT_FALSE(content.arg<0>().has_value());
  DeviceCapture save;
  m_manager.doSaveNotebookWithText("x", 0, std::nullopt, save.sink());
  // The save is checked without a wait, so it must have completed before it returned. The content
  // call above is given up to a second.
  EXPECT_EQ(save.calls, 1);
  EXPECT_EQ(save.result, std::nullopt);
  EXPECT_EQ(device().requestCount(), 0);
}

}  // namespace
