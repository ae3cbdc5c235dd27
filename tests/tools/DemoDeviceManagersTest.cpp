// The landed device managers against the demo device (no scripted replies):
// local sign-in and probes, file management, a 20 MiB upload in chunks, the
// ranged download of it with a resume in the middle, and the event stream.
#include "DemoDeviceHarness.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/SessionSandbox.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/system/NetworkSystemManager.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUrl>

#include <mutex>

namespace {

using demotest::readFile;

// The limit of one wait, in milliseconds. It applies to each step and not to a whole test: the
// upload loop may spend up to 30 seconds on every chunk.
constexpr int kWaitMs = 30000;
constexpr qint64 kChunk = 4 * 1024 * 1024;

// A xorshift generator with a fixed seed, so each run gets the same bytes, and data put at a wrong
// offset shows up in the comparison. The seed must not be zero, because the shifts and xors would
// then give zero for ever. The array starts uninitialized; the loop writes every byte, taking the
// low eight bits of each state.
QByteArray patternBytes(qint64 size) {
  QByteArray data(size, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (qint64 i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x);
  }
  return data;
}

// Fills in the path alone, which is what the move, copy, delete and restore calls below are given.
// It is a path on the device, such as "/docs/drafts"; local() gives the matching place on disk.
FileAttributeInfoPtr record(const QString &devicePath) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fullName = devicePath;
  return info;
}

// Runs one manager operation and waits for its completion: (result, text).
template <typename R, typename Start>
std::pair<std::optional<R>, std::optional<QString>> await(Start start) {
  testkit::Completion<std::optional<R>, std::optional<QString>> done;
  start(done.callback());
  // After a time-out both optionals are empty, so callers that check the result see a failure,
  // though without an error text.
  if (!done.wait(kWaitMs)) return {};
  // The type of done depends on R, so the compiler needs "template" to read arg<0> as a template
  // call.
  return {done.template arg<0>(), done.template arg<1>()};
}

// Keeps the action of every pushed event in order of arrival. The mutex lets events be recorded
// while the test polls actions(), which gives a copy that stays valid after the lock is released.
class RecordingListener : public DRVMessagePushDelegate {
 public:
  void messagePush(const MessagePushInfo &info) override {
    std::lock_guard g(m_mutex);
    m_actions << info.action;
  }
  QStringList actions() const {
    std::lock_guard g(m_mutex);
    return m_actions;
  }

 private:
  mutable std::mutex m_mutex;
  QStringList m_actions;
};

class DemoDeviceManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local-mode sign-in as the sign-in sheet does it: the login, then the record.
    NetworkLogin login;
    testkit::Completion<std::optional<QJsonValue>, std::optional<QString>> done;
    login.doNativeLoginWithUrl(base(), QStringLiteral("admin"), QStringLiteral("pass-1"), done.callback());
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // without a session.
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_TRUE(done.arg<0>().has_value()) << done.arg<1>().value_or(QString()).toStdString();
    const QJsonObject data = done.arg<0>()->toObject();
    m_session = data.value(QStringLiteral("session")).toString();
    // Session and user name come from the login's reply, whereas the uid and the admin flag are
    // set by hand. The calls on m_files name neither device nor session, so this global record has
    // to be in place before the first of them.
    UserInfo info;
    info.setBaseUrl(base());
    info.setSession(m_session);
    info.setUserName(
        data.value(QStringLiteral("user")).toObject().value(QStringLiteral("username")).toString());
    info.setUid(QStringLiteral("1000"));
    info.setAdmin(1);
    DRVGlobalInfo::setGlobalUserInfo(info);
  }

  QString base() { return m_h.device().baseUrl(); }
  QString local(const char *devicePath) { return m_h.root() + QLatin1String(devicePath); }

  // Members are built in this order and destroyed in reverse: the sandbox is there before the
  // device and the file manager and outlives both.
  testkit::SessionSandbox m_sandbox;
  demotest::DemoDeviceHarness m_h;
  QString m_session;
  NetworkFileManager m_files;
};

TEST_F(DemoDeviceManagersTest, ProbesAndDeviceFactsAnswerTheSignInAndHomeScreen) {
  testkit::Completion<std::optional<QJsonValue>, QString> probe;
  // The probe is given only the address, as on a sign-in sheet before any login. Its second value
  // is a plain text that says how the address was judged, not an optional error.
  DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(base(), probe.callback());
  ASSERT_TRUE(probe.wait(kWaitMs));
  EXPECT_EQ(probe.arg<1>(), DRVProtocolManager::kRecognised);
  ASSERT_TRUE(probe.arg<0>().has_value());
  EXPECT_TRUE(probe.arg<0>()->toObject().contains(QStringLiteral("verno")));

  NetworkSystemManager system;
  const auto sn = await<QJsonValue>([&](auto done) { system.doGetSNWithURL(base(), done); });
  ASSERT_TRUE(sn.first.has_value());
  EXPECT_FALSE(sn.first->toObject().value(QStringLiteral("model")).toString().isEmpty());
  const auto space = await<QList<SpaceInfo>>([&](auto done) { system.doGetTotalSpace(done); });
  ASSERT_TRUE(space.first.has_value()) << space.second.value_or(QString()).toStdString();
  // The device reports one volume, and its free space may equal but not exceed the total.
  ASSERT_EQ(space.first->size(), 1);
  EXPECT_GT(space.first->first().total, 0);
  EXPECT_GE(space.first->first().total, space.first->first().free);
}

TEST_F(DemoDeviceManagersTest, ListCreateRenameMoveDeleteAndRestore) {
  const auto listed = await<FilePage>(
      [&](auto done) { m_files.doFetcherFileListWithPathArray({QStringLiteral("/")}, 0, 200, done); });
  ASSERT_TRUE(listed.first.has_value());
  QStringList names;
  for (const auto &f : listed.first->files) names << f->fileName.value_or(QString());
  // The order counts as well as the names. The root also holds the link "/escape", which must not
  // be listed.
  EXPECT_EQ(names, (QStringList{QStringLiteral("docs"), QStringLiteral("photos")}));

  using Reply = QJsonObject;
  // A step succeeds when its result holds a value, even an empty object; the disk is then checked
  // separately. The steps build on each other: plans becomes drafts, moves to /photos, goes to the
  // recycle folder and comes back, so one failure brings down those after it.
  EXPECT_TRUE(await<Reply>([&](auto done) { m_files.doNewFolderWithPath("/docs", "plans", done); }).first);
  EXPECT_TRUE(QFileInfo(local("/docs/plans")).isDir());
  EXPECT_TRUE(await<Reply>([&](auto done) { m_files.doRenameFile("/docs/plans", "drafts", done); }).first);
  EXPECT_TRUE(QFileInfo(local("/docs/drafts")).isDir());
  EXPECT_TRUE(
      await<Reply>([&](auto done) { m_files.doMoveFiles({record("/docs/drafts")}, "/photos", done); }).first);
  EXPECT_TRUE(QFileInfo(local("/photos/drafts")).isDir());
  EXPECT_FALSE(QFileInfo::exists(local("/docs/drafts")));

  // Delete goes to the recycle folder, restore brings it back, a clean delete ends it.
  EXPECT_TRUE(
      await<Reply>([&](auto done) { m_files.doDeleteFiles({record("/photos/drafts")}, false, done); }).first);
  EXPECT_FALSE(QFileInfo::exists(local("/photos/drafts")));
  EXPECT_TRUE(QFileInfo(local("/.recycle/drafts")).isDir());
  // The folder is named by its place in the recycle folder, yet has to return to /photos, where it
  // was deleted, and not to /docs, where it was created.
  EXPECT_TRUE(await<Reply>([&](auto done) {
                m_files.doRestoreRecycleFiles({record("/.recycle/drafts")}, done);
              }).first);
  EXPECT_TRUE(QFileInfo(local("/photos/drafts")).isDir());
  // With true the delete skips the recycle folder, hence the check of both places afterwards.
  EXPECT_TRUE(
      await<Reply>([&](auto done) { m_files.doDeleteFiles({record("/photos/drafts")}, true, done); }).first);
  EXPECT_FALSE(QFileInfo::exists(local("/photos/drafts")));
  EXPECT_FALSE(QFileInfo::exists(local("/.recycle/drafts")));

  // A refusal reads as the file manager's texts and leaves the disk alone.
  const auto refused = await<Reply>([&](auto done) { m_files.doNewFolderWithPath("/escape", "x", done); });
  EXPECT_FALSE(refused.first.has_value());
  EXPECT_EQ(refused.second, std::optional<QString>(QStringLiteral("权限拒绝")));
  EXPECT_FALSE(QFileInfo::exists(m_h.outside() + QStringLiteral("/x")));
}

TEST_F(DemoDeviceManagersTest, UploadsTwentyMiBInChunksAndDownloadsItBackWithAResume) {
  // The extra 123 bytes keep the size from being a multiple of the chunk: five chunks of 4 MiB and
  // one of 123 bytes make the six expected below.
  const QByteArray data = patternBytes(20 * 1024 * 1024 + 123);
  const QString md5 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
  // The chunk exchange as the upload queue speaks it: a first chunk that
  // names the file, then "pid" and "offset" from each reply.
  QString pid;
  qint64 offset = 0;
  int chunks = 0;
  while (offset < data.size()) {
    QJsonObject fields{{QStringLiteral("session"), m_session},
                       {QStringLiteral("name"), QStringLiteral("big.bin")},
                       {QStringLiteral("action"), QStringLiteral("upload")},
                       {QStringLiteral("offset"), offset}};
    // Only the first chunk describes the whole file: target folder, full size and MD5. Later ones
    // are tied to it by the "pid" of the replies.
    if (pid.isEmpty()) {
      fields.insert(QStringLiteral("todir"), QStringLiteral("/docs"));
      fields.insert(QStringLiteral("size"), data.size());
      fields.insert(QStringLiteral("overwrite"), 1);
      fields.insert(QStringLiteral("client"), QStringLiteral("mac"));
      fields.insert(QStringLiteral("md5"), md5);
    } else {
      fields.insert(QStringLiteral("pid"), pid);
    }
    testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>> sent;
    // mid() stops at the end of the data, so the last chunk needs no length of its own.
    NetworkStreamController::initUploadSession()->startUploadData(
        data.mid(offset, kChunk), base() + QStringLiteral("/drvapi/v1/file/upload"),
        QStringLiteral("default"), fields, nullptr, sent.callback());
    ASSERT_TRUE(sent.wait(kWaitMs));
    ASSERT_FALSE(sent.arg<1>().has_value()) << sent.arg<1>()->code;
    const QJsonObject reply = sent.arg<0>()->toObject();
    ASSERT_TRUE(reply.value(QStringLiteral("result")).toBool());
    const QJsonObject progress = reply.value(QStringLiteral("data")).toObject();
    pid = progress.value(QStringLiteral("pid")).toString();
    // The next offset is the length the device reports, not the number of bytes sent. A reply that
    // did not advance would keep the loop running for ever, so it ends the test here.
    ASSERT_GT(progress.value(QStringLiteral("len")).toInteger(), offset);
    offset = progress.value(QStringLiteral("len")).toInteger();
    ++chunks;
  }
  EXPECT_EQ(chunks, 6);
  ASSERT_TRUE(readFile(local("/docs/big.bin")) == data);

  // Download: the device holds the reply after 5 MiB; the client suspends
  // there and resumes from what it kept.
  demo::DemoFault stall;
  stall.stallAfterBytes = 5 * 1024 * 1024;
  // Set before the download starts, so that the 20 MiB reply stops partway and the suspend is sure
  // to hit an unfinished transfer.
  m_h.device().setFault(QStringLiteral("/drvapi/file/download"), stall);
  m_h.device().clearRequests();
  QTemporaryDir out;
  const QString dest = out.path() + QStringLiteral("/big.bin");
  // The path is percent-encoded, its slashes included: "/docs/big.bin" becomes
  // "%2Fdocs%2Fbig.bin".
  const QString url = base() + QStringLiteral("/drvapi/file/download?path=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/docs/big.bin"))) +
                      QStringLiteral("&session=") + m_session;
  auto ctrl = NetworkStreamController::initURLForDownloadSession();
  std::vector<int> codes;
  // One callback serves both halves of the download: it adds the error code when the suspend ends
  // the first and 0 when the second succeeds.
  ctrl->startDownloadFile(dest, url, nullptr, [&](std::optional<QUrl>, std::optional<TransportError> e) {
    codes.push_back(e ? e->code : 0);
  });
  const QString partial = NetworkStreamController::partialFilePath(dest);
  // Waits for the stall and for 4 MiB on disk. The mark lies below the 5 MiB sent, which leaves
  // room for bytes that have not reached the partial file yet.
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return m_h.device().stalledCount() == 1 && QFileInfo(partial).size() >= 4 * 1024 * 1024; },
      kWaitMs));
  ctrl->suspendDownloadFile();
  ASSERT_TRUE(testkit::waitUntil([&] { return codes.size() == 1; }, kWaitMs));
  EXPECT_EQ(codes[0], TransportError::kCancelled);
  // Read after the cancellation has been reported and before the resume, since this size is where
  // the second request has to start.
  const qint64 kept = QFileInfo(partial).size();
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, stall.stallAfterBytes);
  // The fault is removed before the resume, so that the second request does not run into the same
  // stall.
  m_h.device().clearFaults();
  m_h.device().releaseStalled();
  ctrl->resumeDownloadFile();
  ASSERT_TRUE(testkit::waitUntil([&] { return codes.size() == 2; }, kWaitMs));
  EXPECT_EQ(codes[1], 0);
  EXPECT_TRUE(readFile(dest) == data);
  QStringList ranges;
  for (const auto &r : m_h.device().requests())
    if (r.path == QLatin1String("/drvapi/file/download")) ranges << r.range;
  // Exactly two requests: the first without a range, the second from the first missing byte on.
  // With 5242880 bytes kept it asks for "bytes=5242880-".
  EXPECT_EQ(ranges, (QStringList{QString(), QStringLiteral("bytes=%1-").arg(kept)}));
}

TEST_F(DemoDeviceManagersTest, EventStreamDeliversTheDevicesEvents) {
  // The handler is reached through a static function, so the reset drops what an earlier test may
  // have left. It also covers a test that ended at an ASSERT before its closing reset.
  DRVMessagePushManager::resetForTesting();
  auto listener = std::make_shared<RecordingListener>();
  auto handler = DRVMessagePushManager::createMessagePushHandler();
  handler->addDelegate(listener);
  // The copy starts only once the device counts a subscriber, so that a stream is open when its
  // event is sent.
  ASSERT_TRUE(testkit::waitUntil([&] { return m_h.device().eventSubscriberCount() == 1; }, kWaitMs));
  // A copy is a task of the device's own; its end comes as an event.
  EXPECT_TRUE(await<QJsonObject>([&](auto done) {
                m_files.doCopyFiles({record("/docs/readme.txt")}, "/photos", done);
              }).first);
  // The file is read without a wait: it has to be complete when the copy's completion comes. The
  // event travels separately and is waited for.
  EXPECT_EQ(readFile(local("/photos/readme.txt")), QByteArray("hello demo\n"));
  ASSERT_TRUE(
      testkit::waitUntil([&] { return listener->actions().contains(QStringLiteral("copy")); }, kWaitMs));
  // The test pushes this event itself, so delivery is also checked apart from any file task. The
  // listener keeps only the action, so the channel is not compared.
  m_h.device().pushEvent({{QStringLiteral("channel"), QStringLiteral("sys")},
                          {QStringLiteral("action"), QStringLiteral("upgrade")}});
  EXPECT_TRUE(
      testkit::waitUntil([&] { return listener->actions().contains(QStringLiteral("upgrade")); }, kWaitMs));
  DRVMessagePushManager::resetForTesting();
}

}  // namespace
