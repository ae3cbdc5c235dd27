// Reply caps of the device calls. A device sends its refusals as HTTP 200
// with "result" false, so only the cap of the call that asked bounds one: a
// call whose answer is small stops reading at 1 MiB and fails with -1103,
// its connection closed; a listing (search, log, offline list) reads up to
// the exchange's whole limit. The fake device makes its bodies as it sends
// them, so what it sent shows what the client read.
#include "../DeviceTestKit.h"

#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/services/OfflineDownloadApi.h"
#include "network/Manager/system/NetworkSystemManager.h"

namespace {

using namespace devicetest;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kRefusalBytes = 200 * kMiB;
// What a call that stops at its cap lets the device send at most: the cap,
// Qt's read-ahead (2 MiB) and the sockets' buffers, with room to spare.
constexpr qint64 kBoundedSend = 16 * kMiB;

const QByteArray kRefusalHead = R"({"result":false,"error":{"code":-40000,"msg":")";
const QByteArray kRefusalTail = R"("}})";

// A refusal of size bytes in all, or one that never ends (size < 0).
testkit::StreamedReply refusal(qint64 size, bool announce) {
  testkit::StreamedReply reply;
  reply.contentLength = announce ? size : -1;
  const qint64 padded = size - kRefusalTail.size();
  reply.next = [padded](qint64 sent) -> QByteArray {
    if (sent < kRefusalHead.size()) return kRefusalHead.mid(sent);
    if (padded < 0 || sent < padded) {
      const qint64 room = padded < 0 ? 64 * 1024 : std::min<qint64>(64 * 1024, padded - sent);
      return QByteArray(room, 'x');
    }
    return kRefusalTail.mid(sent - padded);
  };
  return reply;
}

class DeviceReplyCapTest : public DeviceTest {};

// A call whose answer is small (a new folder's) meets a refusal of 200 MB,
// or one that never ends: it fails with -1103 and says why, having read no
// more than its cap and the buffers behind it. So does a listing, whose
// answer may be long but whose refusal is not.
TEST_F(DeviceReplyCapTest, AHugeRefusalStopsAtTheSmallCap) {
  const struct {
    const char *name;
    qint64 size;
    bool announce;
  } replies[] = {{"200 MB, chunked", kRefusalBytes, false},
                 {"200 MB, announced", kRefusalBytes, true},
                 {"endless", -1, false}};
  const struct {
    const char *name;
    std::function<void(NetworkFileManager &, DeviceCapture::Sink)> call;
    QString text;
  } calls[] = {
      {"new folder", DEVICE_CALL(doNewFolderWithPath(QStringLiteral("/p"), QStringLiteral("new"), done)),
       QStringLiteral("新建目录失败,-1103,回复过大（超过1 MB），已停止接收")},
      {"folder listing",
       DEVICE_CALL(doFetcherFileListWithPathArray(QStringList{QStringLiteral("/p")}, 0, 100, done)),
       QStringLiteral("获取文件列表失败,-1103,回复过大（超过1 MB），已停止接收")},
  };
  for (const auto &call : calls) {
    for (const auto &r : replies) {
      SCOPED_TRACE(call.name);
      SCOPED_TRACE(r.name);
      device().routeStreamed("POST", NetworkFileManager::kFilePath, refusal(r.size, r.announce));
      const qint64 before = device().streamedBytes();
      NetworkFileManager manager;
      DeviceCapture got;
      runOperation(manager, call.call, got);
      EXPECT_FALSE(got.result.has_value());
      EXPECT_EQ(got.text, call.text);
      EXPECT_LT(device().streamedBytes() - before, kBoundedSend) << "the refusal was read on past the cap";
    }
  }
}

// The cap of each kind of call, shown by a successful answer of 2 MiB: over
// the small cap, well within a listing's. A call of a small answer refuses
// it; a listing, a search, the notes, the shares, a log, the group spaces
// and the offline lists take it.
TEST_F(DeviceReplyCapTest, EachKindOfCallReadsUpToItsOwnCap) {
  struct Calls {
    NetworkFileManager files;
    NetworkOthersManager others;
    NetworkSystemManager system;
    OfflineDownloadApi offline;
  } m;
  using Call = std::function<void(Calls &, DeviceCapture::Sink)>;
  // The aria2 calls answer with the JSON-RPC envelope; their lists are
  // reported by their count alone.
  const auto aria2 = [](DeviceCapture::Sink done) {
    DeviceCapture *c = done.capture;
    return [c](std::optional<OfflineDownloadApi::Aria2List> list, std::optional<QString> text) {
      c->result = list ? std::optional<QJsonValue>(list->size()) : std::nullopt;
      c->text = std::move(text);
      c->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      ++c->calls;
    };
  };
  const char *plain = R"({"result":true,"data":[],)";
  const char *rpc = R"({"id":"qwer","jsonrpc":"2.0","result":[],)";
  const struct {
    const char *name;
    Call call;
    const char *head;  // the answer before its padding member
    bool large;
  } cases[] = {
      {"folder listing",
       [](Calls &m, auto done) {
         m.files.doFetcherFileListWithPathArray(QStringList{QStringLiteral("/p")}, 0, 100, done);
       },
       plain, true},
      {"search",
       [](Calls &m, auto done) {
         m.files.doSearch(0, QJsonValue("all"), QJsonValue(1), QStringLiteral("/p"), QStringLiteral("k"),
                          done);
       },
       plain, true},
      {"tag list", [](Calls &m, auto done) { m.files.doFetcherTagListWithCompletion(done); }, plain, true},
      {"notebook list",
       [](Calls &m, auto done) { m.files.doFetcherNotebookListWithArea(QJsonValue(0), QString(), done); },
       plain, true},
      {"share list",
       [](Calls &m, auto done) {
         m.others.doGetFenXiangFileListWithType(QStringLiteral("to_me"), 0, 10, done);
       },
       plain, true},
      {"device log", [](Calls &m, auto done) { m.system.doSetDeviceLogWithOption(QJsonValue(), done); },
       plain, true},
      {"group spaces",
       [](Calls &m, auto done) { m.system.getGroupSpaceMethod(QStringLiteral("group_space"), done); }, plain,
       true},
      {"offline list", [aria2](Calls &m, auto done) { m.offline.doAria2TellActive(aria2(done)); }, rpc, true},
      {"new folder",
       [](Calls &m, auto done) {
         m.files.doNewFolderWithPath(QStringLiteral("/p"), QStringLiteral("n"), done);
       },
       plain, false},
      {"safe box state", [](Calls &m, auto done) { m.others.doGetSafeBoxStatusWithCompletion(done); }, plain,
       false},
      {"system state", [](Calls &m, auto done) { m.system.doGetSysStateWithCompletion(done); }, plain, false},
      {"offline pause", [](Calls &m, auto done) { m.offline.doAria2Pause(QStringLiteral("g1"), done); }, rpc,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray head = c.head;
    const QByteArray body = head + "\"pad\":\"" + QByteArray(2 * kMiB, 'x') + "\"}";
    device().routePrefix("*", QStringLiteral("/"), testkit::Reply::json(body));
    DeviceCapture got;
    c.call(m, got.sink());
    ASSERT_TRUE(got.wait(30000));
    testkit::spin(5);
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.onMainThread);
    EXPECT_EQ(got.result.has_value(), c.large) << (got.text ? got.text->toStdString() : "(no text)");
    ASSERT_EQ(device().requestCount(), 1);
    device().clearRequests();
  }
}

}  // namespace
