// The chunk exchange of the upload queue: the multipart fields of first and
// later chunks (read back by the test kit's own multipart parser), chunk
// sizes, a device that holds fewer bytes, the restart of a forgotten upload,
// how transport and device errors end a task, a pause while a chunk is in
// flight, a restart from the store, and the media fields and thumbnail.
#include "CuttingUploadDevice.h"
#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"
#include "network/Manager/transfer/upload/UploadMedia.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>

using namespace transfertest;

namespace {

constexpr qint64 kChunk = NetworkUploadExchange::kChunkBytes;

class NetworkUploadExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { freshDevice(); }

  // A device that holds nothing yet (earlier ones stay alive for late requests).
  FakeUploadDevice &freshDevice() {
    m_devices.push_back(std::make_unique<FakeUploadDevice>());
    m_devices.back()->install(m_server);
    return *m_devices.back();
  }
  FakeUploadDevice &device() { return *m_devices.back(); }

  // A queue whose exchange posts through the given factory (default: libcurl
  // to the fake device, or to the device at baseUrl).
  std::shared_ptr<NetworkUpload> makeQueue(ChunkPosterFactory posters = {}, QString baseUrl = {}) {
    if (baseUrl.isEmpty()) baseUrl = m_server.baseUrl();
    NetworkUpload::Services s;
    s.records = m_box.records;
    s.makeExchange = [this, posters, baseUrl](NetworkUpload &queue) {
      NetworkUploadExchange::Services e;
      e.makePoster = posters;
      e.endpoint = [baseUrl] { return std::optional<DeviceEndpoint>({baseUrl, QStringLiteral("S3SS")}); };
      e.overwrite = [this] { return m_overwrite.load(); };
      auto exchange = std::make_unique<NetworkUploadExchange>(queue, std::move(e));
      m_exchange = exchange.get();
      return exchange;
    };
    s.clock = m_clock;
    auto runner = std::make_unique<ManualPassRunner>();
    m_runner = runner.get();
    s.runner = std::move(runner);
    s.executor = inlineExecutor();
    s.limit = [] { return qint64(3); };
    s.deviceSerial = [] { return std::optional<QString>(QStringLiteral("SN-1")); };
    return std::make_shared<NetworkUpload>(2, false, std::move(s));
  }

  // A local file of the given bytes, queued; the queue is started and one pass run.
  // The task is taken as it is queued: one that ends within the pass (a
  // one-chunk file on a quick worker) has left the list by its end.
  TaskElementPtr upload(NetworkUpload &queue, const QString &name, const QByteArray &bytes) {
    const QString path = m_dir.filePath(name);
    EXPECT_TRUE(writeBytes(path, bytes));
    auto info = localFile(name, bytes.size(), QStringLiteral("/photos"));
    info->fullName = QStringLiteral("file://") + path;
    queue.setUploadFiles({info});
    const QList<TaskElementPtr> queued = queue.uploadArray();
    EXPECT_FALSE(queued.isEmpty()) << "the file was not queued";
    queue.startUpload();
    m_runner->step();
    return queued.isEmpty() ? nullptr : queued.last();
  }

  static bool ends(const TaskElementPtr &task) {
    return task && testkit::waitUntil([&] { return !task->workerActive; }, 20000);
  }

  QStringList chunkRequestFields(const testkit::RecordedRequest &r) const {
    QStringList names;
    for (const auto &p : r.parts) names << p.name;
    names.sort();
    return names;
  }
  static QString field(const testkit::RecordedRequest &r, const QString &name) {
    const auto *p = r.part(name);
    return p ? QString::fromUtf8(p->data) : QStringLiteral("<absent>");
  }

  QTemporaryDir m_dir;
  StoreSandbox m_box;
  // What the server's handlers use lives longer than the server.
  std::vector<std::unique_ptr<FakeUploadDevice>> m_devices;
  std::mutex m_heldMutex;
  QByteArray m_held;
  testkit::FakeHttpServer m_server;
  std::shared_ptr<FakeTransferClock> m_clock = std::make_shared<FakeTransferClock>();
  NetworkUploadExchange *m_exchange = nullptr;
  std::atomic<bool> m_overwrite{true};  // the upload-override setting
  ManualPassRunner *m_runner = nullptr;
};

TEST_F(NetworkUploadExchangeTest, ChunkSizesAndFieldsOfFirstAndLaterChunks) {
  struct Case {
    qint64 size;
    std::vector<qint64> chunks;
  };
  // An empty file sends its one empty first chunk.
  const std::vector<Case> cases = {{0, {0}}, {1, {1}}, {kChunk, {kChunk}}, {kChunk + 1, {kChunk, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    m_server.clearRequests();
    auto queue = makeQueue();
    const QByteArray bytes = patternBytes(c.size, quint32(c.size));
    const TaskElementPtr task = upload(*queue, QStringLiteral("data.bin"), bytes);
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    const auto requests = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
    ASSERT_EQ(requests.size(), qsizetype(c.chunks.size()));
    qint64 offset = 0;
    for (qsizetype i = 0; i < requests.size(); ++i) {
      const auto &r = requests[i];
      const auto *file = r.part("file");
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->fileName, QStringLiteral("data.bin"));
      EXPECT_EQ(file->contentType, QByteArray("bin"));  // the category of ".bin"
      EXPECT_EQ(file->data, bytes.mid(offset, c.chunks[i]));
      EXPECT_EQ(field(r, "session"), "S3SS");
      EXPECT_EQ(field(r, "action"), "upload");
      EXPECT_EQ(field(r, "name"), "data.bin");
      EXPECT_EQ(field(r, "offset"), QString::number(offset));
      if (i == 0) {
        EXPECT_EQ(chunkRequestFields(r), QStringList({"action", "client", "file", "md5", "name", "offset",
                                                      "overwrite", "session", "size", "todir"}));
        EXPECT_EQ(field(r, "todir"), "/photos");
        EXPECT_EQ(field(r, "size"), QString::number(c.size));
        EXPECT_EQ(field(r, "overwrite"), "1");
        EXPECT_EQ(field(r, "client"), "mac");
        EXPECT_EQ(field(r, "md5"),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
      } else {
        EXPECT_EQ(chunkRequestFields(r), QStringList({"action", "file", "name", "offset", "pid", "session"}));
        EXPECT_EQ(field(r, "pid"), "pid-1");
      }
      offset += c.chunks[i];
    }
    // Finished: one finished record, no unfinished one.
    EXPECT_EQ(m_box.records->query(TaskModel::FinishedUpload)->size(), 1);
    EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
    m_box.records->removeUser(TaskModel::FinishedUpload);
    freshDevice();
  }
}

// An empty file's one chunk (offset 0, size 0, no bytes) ends its task as
// the device answers it: a success finishes it whether or not it carries
// "data", an error fails it (a full disk with that reason), a lost
// connection pauses it. It is never finished unanswered.
TEST_F(NetworkUploadExchangeTest, AnEmptyFilesOneChunkEndsItsTaskAsTheDeviceAnswers) {
  struct Case {
    const char *name;
    ChunkAnswer answer;
    TaskState state;
    qint64 reason;
  };
  const auto replying = [](const QByteArray &json, std::optional<TransportError> error = std::nullopt) {
    ChunkAnswer a;
    a.reply = QJsonDocument::fromJson(json).object();
    a.error = std::move(error);
    return a;
  };
  const std::vector<Case> cases = {
      {"success with data", okAnswer("p-0", 0), TaskState::Finished, 0},
      {"success without data", replying(R"({"result":true})"), TaskState::Finished, 0},
      {"success with an empty data", replying(R"({"result":true,"data":{}})"), TaskState::Finished, 0},
      {"device error", replying(errorReply(-40001)), TaskState::Failed, 0},
      {"refused with data",
       replying(R"({"result":false,"error":{"code":-40002},"data":{"pid":"p","len":0}})"), TaskState::Failed,
       0},
      {"disk full", replying(errorReply(-40000), TransportError::badStatus(507, errorReply(-40000))),
       TaskState::Failed, kFailedReasonDeviceFull},
      {"holds a byte", okAnswer("p-0", 1), TaskState::Failed, 0},
      {"bad status", transportFailure(TransportError::kBadServerResponse), TaskState::Failed, 0},
      {"connection lost", transportFailure(TransportError::kNetworkConnectionLost), TaskState::Paused,
       kFailedReasonNetworkPause},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case alone: the tasks an earlier case left on record (failed,
    // paused) are tasks of their own and would start too.
    m_box.records->removeUser(TaskModel::Upload);
    ScriptedPosts posts([&](const ChunkRequest &, int) { return c.answer; });
    auto queue = makeQueue(posts.factory());
    const TaskElementPtr task = upload(*queue, QStringLiteral("empty.txt"), QByteArray());
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, c.state);
    EXPECT_EQ(task->failedReason, c.reason);
    const auto requests = posts.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].data.isEmpty());
    EXPECT_EQ(requests[0].fields.value("offset").toString(), "0");
    EXPECT_EQ(requests[0].fields.value("size").toString(), "0");
    EXPECT_EQ(requests[0].fields.value("todir").toString(), "/photos");
    EXPECT_FALSE(requests[0].fields.contains("pid"));
    EXPECT_EQ(m_box.records->query(TaskModel::FinishedUpload)->size(),
              c.state == TaskState::Finished ? 1 : 0);
    m_box.records->removeUser(TaskModel::FinishedUpload);
  }
}

TEST_F(NetworkUploadExchangeTest, DeviceHoldingFewerBytesSetsTheNextOffset) {
  auto queue = makeQueue();
  const QByteArray bytes = patternBytes(kChunk + 10);
  // The device keeps all but the last 1000 bytes of the first chunk.
  m_server.route("POST", "/drvapi/v1/file/upload", [this](const testkit::RecordedRequest &r) {
    std::lock_guard g(m_heldMutex);
    const bool first = !r.part("pid");
    const auto *file = r.part("file");
    if (first) {
      m_held = file->data.left(file->data.size() - 1000);
      return testkit::Reply::json(successReply("p-9", m_held.size(), "big.bin"));
    }
    const qint64 offset = QString::fromUtf8(r.part("offset")->data).toLongLong();
    if (offset != m_held.size()) return testkit::Reply::json(errorReply(-40002));
    m_held += file->data;
    return testkit::Reply::json(successReply("p-9", m_held.size(), "big.bin"));
  });
  const TaskElementPtr task = upload(*queue, QStringLiteral("big.bin"), bytes);
  ASSERT_TRUE(ends(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  const auto requests = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(field(requests[1], "offset"), QString::number(kChunk - 1000));
  EXPECT_EQ(requests[1].part("file")->data, bytes.mid(kChunk - 1000));
  EXPECT_EQ(m_held, bytes);
}

TEST_F(NetworkUploadExchangeTest, BytesTheDeviceGotBeyondTheRecordsCountAsSent) {
  // The client stopped before recording the answer to its first chunk: its
  // record says nothing was sent, the device holds the first chunk.
  ScriptedPosts posts([](const ChunkRequest &r, int index) {
    if (index == 0) {
      ChunkAnswer refused;
      refused.reply = QJsonObject{{"result", false},
                                  {"error", QJsonObject{{"code", -40002}}},
                                  {"data", QJsonObject{{"pid", "p-1"}, {"len", kChunk}, {"name", "s.bin"}}}};
      return refused;
    }
    return okAnswer("p-1", r.fields.value("offset").toString().toLongLong() + r.data.size());
  });
  auto queue = makeQueue(posts.factory());
  const QByteArray bytes = patternBytes(2 * kChunk);
  ASSERT_TRUE(writeBytes(m_dir.filePath("s.bin"), bytes));
  auto info = localFile("s.bin", bytes.size(), "/photos");
  info->fullName = "file://" + m_dir.filePath("s.bin");
  queue->setUploadFiles({info});
  const TaskElementPtr task = queue->uploadArray().first();
  task->transferArray().first()->setPid(QStringLiteral("p-1"));
  queue->startUpload();
  m_runner->step();
  ASSERT_TRUE(ends(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  EXPECT_EQ(task->finishedLength, bytes.size());
  const auto requests = posts.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].fields.value("offset").toString(), QString::number(kChunk));
}

TEST_F(NetworkUploadExchangeTest, ForgottenUploadStartsOverAsANewUpload) {
  // The device forgets the upload after the first chunk.
  device().setOverride([](const testkit::RecordedRequest &, int index) -> std::optional<testkit::Reply> {
    if (index == 1) return testkit::Reply::json(errorReply(NetworkUploadExchange::kUnknownUploadCode));
    return std::nullopt;
  });
  auto queue = makeQueue();
  const QByteArray bytes = patternBytes(kChunk + 5);
  const TaskElementPtr task = upload(*queue, QStringLiteral("f.bin"), bytes);
  ASSERT_TRUE(ends(task));
  EXPECT_EQ(task->taskState, TaskState::Finished);
  const auto requests = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
  ASSERT_EQ(requests.size(), 4);  // first, forgotten, first again, last
  EXPECT_EQ(field(requests[1], "pid"), "pid-1");
  EXPECT_EQ(field(requests[2], "pid"), "<absent>");
  EXPECT_EQ(field(requests[2], "offset"), "0");
  EXPECT_EQ(device().stored("pid-2"), bytes);
}

// The device took the last chunk, but its answer was lost; the chunk sent
// again (as after a restart, with the old pid) meets -42010. The client asks
// the device's duplicates look-up for a file with this MD5 in the target
// folder: one named for this upload ends the file without sending it again;
// anything else, or no readable answer, sends it again as a new upload. The
// device's "info" gives no MD5, and a file there of the same name and length
// is never taken for this one.
TEST_F(NetworkUploadExchangeTest, AForgottenUploadWhoseFileIsOnTheDeviceIsNotSentAgain) {
  const QByteArray bytes = patternBytes(kChunk + 5, 41);
  const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
  const qint64 size = bytes.size();
  const auto group = [&](const QJsonValue &files, const QString &digest) {
    return QJsonObject{{"result", true},
                       {"data", QJsonArray{QJsonObject{{"md5", digest}, {"files", files}}}}};
  };
  const auto entry = [](const QString &path, qint64 size) {
    return QJsonObject{{"name", path.mid(path.lastIndexOf('/') + 1)}, {"path", path}, {"size", size}};
  };
  const auto raw = [](const QByteArray &body, int status = 200) {
    return std::optional<testkit::Reply>(testkit::Reply::text(body, status, "application/json"));
  };
  const auto json = [](const QJsonObject &body) {
    return std::optional<testkit::Reply>(testkit::Reply::json(body));
  };
  struct Case {
    const char *name;
    std::optional<testkit::Reply> lookup;  // the device's answer to the look-up
    bool overwrite;
    bool sentAgain;
  };
  const std::vector<Case> cases = {
      {"named with its MD5", json(group(QJsonArray{entry("/photos/f.bin", size)}, md5)), true, false},
      {"the MD5 in capitals", json(group(QJsonArray{entry("/photos/f.bin", size)}, md5.toUpper())), true,
       false},
      {"among other files",
       json(group(QJsonArray{entry("/photos/a.bin", size), entry("/photos/f.bin", size)}, md5)), true, false},
      {"the MD5 as a key",
       json({{"result", true}, {"data", QJsonObject{{md5, QJsonArray{"/photos/f.bin"}}}}}), true, false},
      {"the MD5 on the entry",
       json({{"result", true}, {"data", QJsonArray{QJsonObject{{"path", "/photos/f.bin"}, {"md5", md5}}}}}),
       true, false},
      {"the folder as path",
       json(group(QJsonArray{QJsonObject{{"name", "f.bin"}, {"path", "/photos"}}}, md5)), true, false},
      {"renamed, override off", json(group(QJsonArray{entry("/photos/f(1).bin", size)}, md5)), false, false},
      {"renamed, override on", json(group(QJsonArray{entry("/photos/f(1).bin", size)}, md5)), true, true},
      {"another name", json(group(QJsonArray{entry("/photos/g.bin", size)}, md5)), false, true},
      {"another MD5", json(group(QJsonArray{entry("/photos/f.bin", size)}, QString(32, u'0'))), true, true},
      {"no MD5 in the answer",
       json({{"result", true},
             {"data", QJsonArray{QJsonObject{{"files", QJsonArray{entry("/photos/f.bin", size)}}}}}}),
       true, true},
      {"another folder", json(group(QJsonArray{entry("/photos/old/f.bin", size)}, md5)), true, true},
      {"another length", json(group(QJsonArray{entry("/photos/f.bin", size - 1)}, md5)), true, true},
      {"a folder", json(group(QJsonArray{QJsonObject{{"path", "/photos/f.bin"}, {"type", "dir"}}}, md5)),
       true, true},
      {"none", json(group(QJsonArray{}, md5)), true, true},
      {"refused", json({{"result", false}, {"error", QJsonObject{{"code", -40001}}}}), true, true},
      {"not JSON", raw("<html>"), true, true},
      {"a status without an envelope", raw("oops", 500), true, true},
      {"a device without the call", std::optional<testkit::Reply>(testkit::Reply::empty(404)), true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    m_server.clearRequests();
    m_overwrite = c.overwrite;
    // "info" names a file of the same name and length, without an MD5.
    m_server.route("POST", "/drvapi/v1/file", [&](const testkit::RecordedRequest &r) {
      if (r.jsonObject().value("method").toString() == "info")
        return testkit::Reply::json(
            QJsonObject{{"result", true}, {"data", QJsonArray{entry("/photos/f.bin", size)}}});
      return *c.lookup;
    });
    // The second chunk is the last: stored, then answered -42010 as if
    // resent after the answer was lost.
    auto forgotten = std::make_shared<std::atomic<bool>>(false);
    device().setOverride(
        [forgotten](const testkit::RecordedRequest &r, int) -> std::optional<testkit::Reply> {
          if (r.part("pid") && !forgotten->exchange(true))
            return testkit::Reply::json(errorReply(NetworkUploadExchange::kUnknownUploadCode));
          return std::nullopt;
        });
    auto queue = makeQueue();
    const TaskElementPtr task = upload(*queue, QStringLiteral("f.bin"), bytes);
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    if (!c.sentAgain) EXPECT_EQ(task->finishedLength, bytes.size());
    const auto lookups = m_server.requestsTo(QStringLiteral("/drvapi/v1/file"));
    ASSERT_EQ(lookups.size(), 1);
    const QJsonObject body = lookups[0].jsonObject();
    EXPECT_EQ(body.value("method").toString(), "redundant");
    EXPECT_EQ(body.value("session").toString(), "S3SS");
    EXPECT_EQ(body.value("params").toObject(),
              (QJsonObject{{"cmd", "info"}, {"md5", QJsonArray{md5}}, {"dir", QJsonArray{"/photos"}}}));
    const auto chunks = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
    EXPECT_EQ(chunks.size(), c.sentAgain ? 4 : 2);  // first, forgotten, and maybe first again, last
    if (c.sentAgain) EXPECT_TRUE(device().stored(QStringLiteral("pid-2")) == bytes);
    queue->removeAllUploadFiles();
  }
  m_overwrite = true;
}

// The device forgot the upload before its last chunk went out: it cannot
// hold the file, so nothing is asked and the file is sent again from 0,
// whatever the folder holds. So is a file over the MD5 limit whose last
// chunk met -42010: there is nothing to find its copy by.
TEST_F(NetworkUploadExchangeTest, WithoutEvidenceAForgottenUploadIsSentAgainFromItsStart) {
  // A device whose look-up would name the file, were it asked.
  m_server.route("POST", "/drvapi/v1/file", [](const testkit::RecordedRequest &r) {
    const QJsonObject params = r.jsonObject().value("params").toObject();
    const QString digest = params.value("md5").toArray().at(0).toString();
    return testkit::Reply::json(QJsonObject{
        {"result", true},
        {"data", QJsonArray{QJsonObject{{"md5", digest}, {"files", QJsonArray{"/photos/w.bin"}}}}}});
  });
  {
    SCOPED_TRACE("forgotten before the last chunk");
    device().setOverride([](const testkit::RecordedRequest &, int index) -> std::optional<testkit::Reply> {
      if (index == 1) return testkit::Reply::json(errorReply(NetworkUploadExchange::kUnknownUploadCode));
      return std::nullopt;
    });
    auto queue = makeQueue();
    const QByteArray bytes = patternBytes(2 * kChunk + 5, 3);
    const TaskElementPtr task = upload(*queue, QStringLiteral("w.bin"), bytes);
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, TaskState::Finished);
    EXPECT_TRUE(m_server.requestsTo(QStringLiteral("/drvapi/v1/file")).isEmpty()) << "nothing asked";
    const auto chunks = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
    ASSERT_EQ(chunks.size(), 5);  // first, forgotten, then the whole file again
    EXPECT_EQ(field(chunks[2], "offset"), "0");
    EXPECT_EQ(field(chunks[2], "pid"), "<absent>");
    EXPECT_TRUE(device().stored(QStringLiteral("pid-2")) == bytes);
    queue->removeAllUploadFiles();
  }
  {
    SCOPED_TRACE("over the MD5 limit");
    freshDevice();
    m_server.clearRequests();
    // A sparse file one byte over the limit, whose last byte was out when
    // the last run ended; the new upload is refused to end the test there.
    const QString path = m_dir.filePath(QStringLiteral("w.bin"));
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(big.resize(NetworkUploadExchange::kMd5Limit + 1));
    big.close();
    device().setOverride([](const testkit::RecordedRequest &, int index) -> std::optional<testkit::Reply> {
      if (index == 0) return testkit::Reply::json(errorReply(NetworkUploadExchange::kUnknownUploadCode));
      return testkit::Reply::json(errorReply(-40001));
    });
    auto queue = makeQueue();
    auto info = localFile("w.bin", NetworkUploadExchange::kMd5Limit + 1, "/photos");
    info->fullName = "file://" + path;
    queue->setUploadFiles({info});
    const TaskElementPtr task = queue->uploadArray().first();
    const TransferElementPtr file = task->transferArray().first();
    file->setPid(QStringLiteral("p-big"));
    file->offset = NetworkUploadExchange::kMd5Limit;
    file->finalChunk = NetworkUploadExchange::kMd5Limit;
    queue->startUpload();
    m_runner->step();
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, TaskState::Failed);
    EXPECT_TRUE(m_server.requestsTo(QStringLiteral("/drvapi/v1/file")).isEmpty()) << "nothing to ask by";
    const auto chunks = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(field(chunks[0], "pid"), "p-big");
    EXPECT_EQ(field(chunks[1], "offset"), "0");
    EXPECT_EQ(field(chunks[1], "pid"), "<absent>");
    EXPECT_EQ(field(chunks[1], "md5"), "<absent>");
  }
}

// Scripted answers to the first chunk of a two-chunk file.
TEST_F(NetworkUploadExchangeTest, ErrorsPauseOrFailTheTask) {
  struct Case {
    const char *name;
    ChunkAnswer answer;
    TaskState state;
    qint64 reason;
  };
  ChunkAnswer deviceError;
  deviceError.reply = QJsonDocument::fromJson(errorReply(-40001)).object();
  ChunkAnswer httpError = transportFailure(TransportError::kBadServerResponse);
  ChunkAnswer nothing;
  // A full disk, with the device's envelope or with nothing readable.
  ChunkAnswer diskFull;
  diskFull.reply = QJsonDocument::fromJson(errorReply(-40000)).object();
  diskFull.error = TransportError::badStatus(507, errorReply(-40000));
  ChunkAnswer diskFullBare;
  diskFullBare.error = TransportError::badStatus(507, QByteArray());
  // What the device holds ("len") beyond the file or beyond any integer,
  // accepted or with a refusal: the task fails, the offset stays.
  const auto holding = [](bool accepted, const char *len) {
    ChunkAnswer a;
    a.reply = QJsonDocument::fromJson(QByteArray(accepted ? R"({"result":true,)" : R"({"result":false,)") +
                                      R"("data":{"pid":"p","len":)" + len + "}}")
                  .object();
    return a;
  };
  const QByteArray pastTheEnd = QByteArray::number(2 * kChunk + 2);
  const std::vector<Case> cases = {
      {"connection lost", transportFailure(TransportError::kNetworkConnectionLost), TaskState::Paused, -1},
      {"not connected", transportFailure(TransportError::kNotConnectedToInternet), TaskState::Paused, -1},
      {"timed out", transportFailure(TransportError::kTimedOut), TaskState::Paused, -1},
      {"cancelled", transportFailure(TransportError::kCancelled), TaskState::Paused, 0},
      {"cannot connect", transportFailure(TransportError::kCannotConnectToHost), TaskState::Failed, 0},
      {"bad status", httpError, TaskState::Failed, 0},
      {"device error", deviceError, TaskState::Failed, 0},
      {"neither reply nor error", nothing, TaskState::Failed, 0},
      {"disk full", diskFull, TaskState::Failed, kFailedReasonDeviceFull},
      {"disk full without a body", diskFullBare, TaskState::Failed, kFailedReasonDeviceFull},
      {"holds past the end", holding(true, pastTheEnd.constData()), TaskState::Failed, 0},
      {"holds 1e300 bytes", holding(true, "1e300"), TaskState::Failed, 0},
      {"refused, holds past the end", holding(false, pastTheEnd.constData()), TaskState::Failed, 0},
      {"refused, holds 1e300 bytes", holding(false, "1e300"), TaskState::Failed, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_box.records->removeUser(TaskModel::Upload);  // each case alone (see above)
    ScriptedPosts posts(
        [&](const ChunkRequest &, int index) { return index == 0 ? okAnswer("p", kChunk) : c.answer; });
    auto queue = makeQueue(posts.factory());
    const TaskElementPtr task = upload(*queue, QStringLiteral("e.bin"), patternBytes(2 * kChunk + 1));
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, c.state);
    EXPECT_EQ(task->failedReason, c.reason);
    // A refusal of the device says why, in its own words, with its code.
    if (std::string(c.name) == "device error")
      EXPECT_TRUE(task->failedMessage().value_or(QString()).endsWith(QStringLiteral("（-40001）")))
          << task->failedMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(task->isStopBreakPoint);
    EXPECT_EQ(posts.requests().size(), 2u);
    // The file keeps its identifier and the device's offset for a resume.
    EXPECT_EQ(task->transferArray().first()->pid(), QStringLiteral("p"));
    EXPECT_EQ(task->transferArray().first()->offset, kChunk);
  }
}

// A device whose disk is full answers 507 (through libcurl): the task fails
// with that reason instead of pausing or failing as any other error, and the
// file keeps what the device acknowledged before.
TEST_F(NetworkUploadExchangeTest, ADeviceWithAFullDiskFailsTheTaskWithThatReason) {
  auto queue = makeQueue();
  const QByteArray bytes = patternBytes(2 * kChunk + 1);
  std::atomic<int> posts{0};
  device().setOverride([&](const testkit::RecordedRequest &, int index) -> std::optional<testkit::Reply> {
    ++posts;
    if (index == 0) return std::nullopt;
    return testkit::Reply::json(errorReply(-40000), 507);
  });
  const TaskElementPtr task = upload(*queue, QStringLiteral("full.bin"), bytes);
  ASSERT_TRUE(ends(task));
  EXPECT_EQ(task->taskState, TaskState::Failed);
  EXPECT_EQ(task->failedReason, kFailedReasonDeviceFull);
  EXPECT_EQ(posts, 2) << "no chunk after the device said it is full";
  EXPECT_EQ(task->transferArray().first()->offset, kChunk);
}

// A connection that drops while a chunk goes out (libcurl on a kept-alive
// connection sends the chunk again on a new one, which drops too): the task
// pauses as for any network loss and its resume sends the file on from what
// the device holds, whichever chunk it was.
TEST_F(NetworkUploadExchangeTest, ADropDuringAnyChunkPausesAndTheResumeIsByteExact) {
  const QByteArray bytes = patternBytes(2 * kChunk + 1000, 11);
  for (const qint64 dropAt : {qint64(0), kChunk, 2 * kChunk}) {
    SCOPED_TRACE(dropAt);
    FakeUploadDevice &fake = freshDevice();
    std::atomic<bool> dropping{true};
    std::atomic<int> dropped{0};
    fake.setOverride([&](const testkit::RecordedRequest &r, int) -> std::optional<testkit::Reply> {
      if (!dropping || field(r, "offset") != QString::number(dropAt)) return std::nullopt;
      ++dropped;
      return testkit::Reply::drop();
    });
    auto queue = makeQueue();
    const TaskElementPtr task = upload(*queue, QStringLiteral("drop.bin"), bytes);
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(task->taskState, TaskState::Paused);
    EXPECT_EQ(task->failedReason, kFailedReasonNetworkPause);
    EXPECT_GE(dropped.load(), 1);
    EXPECT_EQ(task->transferArray().first()->offset, dropAt);

    dropping = false;
    queue->resumeUploadFile(task);
    m_runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, 20000));
    EXPECT_EQ(fake.stored(QStringLiteral("pid-1")), bytes);
    m_box.records->removeUser(TaskModel::FinishedUpload);
  }
}

// A device that takes part of a chunk and drops the connection. On a new
// connection that is the end of the post; on the kept-alive connection of
// the file's earlier chunk libcurl posts the chunk again on a new one. The
// outcome is the lost connection's either way unless that second post is
// answered as a chunk: the task pauses (failure reason -1) with the
// identifier and offset the device last acknowledged, and its resume sends
// the file on to a byte-exact end.
TEST_F(NetworkUploadExchangeTest, AConnectionLostMidChunkPausesTheTaskWhetherOrNotTheChunkIsPostedAgain) {
  using Fate = CuttingUploadDevice::Fate;
  struct Case {
    const char *name;
    int cutIndex;                    // the request cut short: 0 the first chunk, 1 the second
    std::optional<Fate> secondPost;  // the answer to libcurl's second post of the cut chunk
    bool paused;
  };
  const std::vector<Case> cases = {
      {"first chunk, new connection", 0, std::nullopt, true},
      {"second chunk, posted again, refused without data", 1, Fate::answer(200, errorReply(-40002)), true},
      {"second chunk, posted again, a status without an envelope", 1, Fate::answer(502, "Bad Gateway"), true},
      {"second chunk, posted again, answered as a chunk", 1, Fate::serve(), false},
  };
  const QByteArray bytes = patternBytes(kChunk + 1000, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> resumed{false};
    CuttingUploadDevice device([&](int index, int) {
      if (index == c.cutIndex) return Fate::cut(1000);
      if (index == c.cutIndex + 1 && c.secondPost && !resumed) return *c.secondPost;
      return Fate::serve();
    });
    auto queue = makeQueue({}, device.baseUrl());
    const TaskElementPtr task = upload(*queue, QStringLiteral("cut.bin"), bytes);
    ASSERT_TRUE(ends(task));
    const auto seen = device.seen();
    if (c.secondPost) {
      // The cut chunk went out twice, the second time on a new connection.
      ASSERT_EQ(seen.size(), size_t(c.cutIndex + 2));
      EXPECT_TRUE(seen[c.cutIndex].cut);
      EXPECT_NE(seen[c.cutIndex + 1].connection, seen[c.cutIndex].connection);
      EXPECT_EQ(field(seen[c.cutIndex + 1].request, "offset"), QString::number(kChunk));
    } else {
      ASSERT_EQ(seen.size(), 1u);
    }
    const TransferElementPtr file = task->transferArray().first();
    if (!c.paused) {
      EXPECT_EQ(task->taskState, TaskState::Finished);
      EXPECT_EQ(device.store().stored(QStringLiteral("pid-1")), bytes);
      m_box.records->removeUser(TaskModel::FinishedUpload);
      continue;
    }
    EXPECT_EQ(task->taskState, TaskState::Paused);
    EXPECT_EQ(task->failedReason, kFailedReasonNetworkPause);
    EXPECT_TRUE(task->isStopBreakPoint);
    EXPECT_EQ(file->offset, c.cutIndex == 0 ? 0 : kChunk);
    EXPECT_EQ(file->pid().value_or(QString()), c.cutIndex == 0 ? QString() : QStringLiteral("pid-1"));

    resumed = true;
    queue->resumeUploadFile(task);
    m_runner->step();
    ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, 20000));
    EXPECT_EQ(device.store().stored(QStringLiteral("pid-1")), bytes);
    m_box.records->removeUser(TaskModel::FinishedUpload);
  }
}

TEST_F(NetworkUploadExchangeTest, PauseMidChunkThenResumeNeverOverlapsChunks) {
  ScriptedPosts posts([](const ChunkRequest &r, int) {
    const qint64 offset = r.fields.value("offset").toString().toLongLong();
    return okAnswer("p-7", offset + r.data.size());
  });
  posts.holdNext();
  auto queue = makeQueue(posts.factory());
  const TaskElementPtr task = upload(*queue, QStringLiteral("p.bin"), patternBytes(2 * kChunk + 3));
  ASSERT_TRUE(posts.waitHeld());
  queue->stopUploadFile(task);
  EXPECT_EQ(task->taskState, TaskState::Paused);
  queue->resumeUploadFile(task);
  // The worker still waits for its chunk: no second worker, no second chunk.
  m_runner->step();
  EXPECT_EQ(posts.requests().size(), 1u);
  posts.release();
  ASSERT_TRUE(testkit::waitUntil([&] { return !task->workerActive; }));
  EXPECT_EQ(task->taskState, TaskState::Waiting);
  EXPECT_EQ(task->transferArray().first()->offset, kChunk);  // the late answer was applied
  m_runner->step();
  ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, 20000));
  const auto requests = posts.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].fields.value("pid").toString(), "p-7");
  EXPECT_EQ(requests[1].fields.value("offset").toString(), QString::number(kChunk));
  EXPECT_EQ(posts.maxInFlight(), 1);
}

TEST_F(NetworkUploadExchangeTest, RestartContinuesFromTheStoredIdentifierAndOffset) {
  const QByteArray bytes = patternBytes(2 * kChunk);
  {
    // The first run stops after one chunk (the client goes away).
    ScriptedPosts posts([](const ChunkRequest &, int) { return okAnswer("p-restart", kChunk); });
    posts.holdNext();
    auto queue = makeQueue(posts.factory());
    const TaskElementPtr task = upload(*queue, QStringLiteral("r.bin"), bytes);
    ASSERT_TRUE(posts.waitHeld());
    queue->stopAllUploadFiles();
    posts.release();
    ASSERT_TRUE(ends(task));
    m_box.records->flush();
  }
  ScriptedPosts posts([](const ChunkRequest &r, int) {
    return okAnswer("p-restart", r.fields.value("offset").toString().toLongLong() + r.data.size());
  });
  auto queue = makeQueue(posts.factory());
  queue->startUpload();
  ASSERT_EQ(queue->uploadArray().size(), 1);
  const TaskElementPtr task = queue->uploadArray().first();
  m_runner->step();
  ASSERT_TRUE(testkit::waitUntil([&] { return task->taskState == TaskState::Finished; }, 20000));
  const auto requests = posts.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].fields.value("pid").toString(), "p-restart");
  EXPECT_EQ(requests[0].fields.value("offset").toString(), QString::number(kChunk));
  EXPECT_EQ(requests[0].data, bytes.mid(kChunk));
}

TEST_F(NetworkUploadExchangeTest, PicturesGetAThumbnailAndVideosTheirDuration) {
  auto queue = makeQueue();
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  const TaskElementPtr picture = upload(*queue, QStringLiteral("cat.png"), png);
  ASSERT_TRUE(ends(picture));
  EXPECT_EQ(picture->taskState, TaskState::Finished);
  const auto thumbs = m_server.requestsTo(QStringLiteral("/drvapi/file/upload"));
  ASSERT_EQ(thumbs.size(), 1);
  EXPECT_EQ(field(thumbs[0], "name"), ".tb_cat.png.jpg");
  EXPECT_EQ(field(thumbs[0], "todir"), "/photos");
  EXPECT_EQ(field(thumbs[0], "chunks"), "1");
  EXPECT_EQ(field(thumbs[0], "chunk"), "0");
  EXPECT_EQ(field(thumbs[0], "overwrite"), "1");
  EXPECT_EQ(field(thumbs[0], "session"), "S3SS");
  const auto *jpeg = thumbs[0].part("file");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->contentType, QByteArray("image/jpeg"));
  EXPECT_EQ(QImage::fromData(jpeg->data, "JPEG").size(), QSize(64, 48));
  EXPECT_EQ(field(m_server.requestsTo("/drvapi/v1/file/upload")[0], "duration"), "<absent>");

  // A picture that does not decode finishes without a thumbnail.
  const TaskElementPtr broken = upload(*queue, QStringLiteral("broken.jpg"), "not a picture");
  ASSERT_TRUE(ends(broken));
  EXPECT_EQ(broken->taskState, TaskState::Finished);
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/drvapi/file/upload")).size(), 1);

  m_server.clearRequests();
  const TaskElementPtr video = upload(*queue, QStringLiteral("clip.mp4"), tinyMovie(600, 600 * 7 + 599));
  ASSERT_TRUE(ends(video));
  EXPECT_EQ(video->taskState, TaskState::Finished);
  const auto chunks = m_server.requestsTo(QStringLiteral("/drvapi/v1/file/upload"));
  ASSERT_EQ(chunks.size(), 1);
  EXPECT_EQ(field(chunks[0], "duration"), "7");
  EXPECT_EQ(chunks[0].part("file")->contentType, QByteArray("video"));
}

TEST_F(NetworkUploadExchangeTest, MalformedMoviesHaveNoDuration) {
  const QByteArray movie = tinyMovie(1000, 5000);
  const std::vector<std::pair<const char *, QByteArray>> cases = {
      {"empty", QByteArray()},
      {"truncated", movie.left(movie.size() - 10)},
      {"zero time scale", tinyMovie(0, 5000)},
      {"box larger than the file", box("moov", QByteArray(4, 'x')).replace(3, 1, "\x7f")},
      {"not a movie", QByteArray("hello world, not boxes")},
  };
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    const QString path = m_dir.filePath(QStringLiteral("m.mp4"));
    ASSERT_TRUE(writeBytes(path, bytes));
    EXPECT_EQ(UploadMedia::videoDurationSeconds(path), 0);
  }
  ASSERT_TRUE(writeBytes(m_dir.filePath("ok.mp4"), movie));
  EXPECT_EQ(UploadMedia::videoDurationSeconds(m_dir.filePath("ok.mp4")), 5);
}

}  // namespace
