// Feeds the client's requests the answers a server, a device, its aria2 and
// qBittorrent, the netdisk host and the LAN may give, and lets each request's
// own decoder read them: every account-server, Baidu, device-probe, offline
// download, download and upload request is sent for real to a host on
// 127.0.0.1 (plain HTTP, and HTTPS for the netdisk hosts) that answers with
// the input; the token keeper hears the input through its services; the LAN
// scan hears it as datagrams on loopback.
//
// Input:
//   byte 0  which reader: kKeeperFirst and up the token keeper, kScanFirst up
//           to it the LAN scan (each about a tenth of the inputs), below it
//           a request (modulo the account-server and device tables below)
//   byte 1  the answer's shape: bits 0-2 its status (kStatuses), bit 3 the
//           body's first line is extra header lines separated by '|', bit 4
//           a text/plain type instead of JSON, bit 5 a Content-Length 16
//           bytes longer than the body (cut short), bit 6 no Content-Length
//           (the body ends with the connection). For the keeper: its road.
//   rest    the body (for the scan: datagrams separated by "|||").
//
// Every request must complete exactly once with a whole outcome (data
// nothing, an object or a list; a failure has a text). A request whose answer
// is late on a loaded machine is given up after kPatience, never failed.

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/SecretStore.h"
#include "common/UserInfo.h"
#include "fakes/TestCertificateAuthority.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/services/OfflineDownloadApi.h"
#include "network/Manager/transfer/engine/CurlSupport.h"
#include "network/Manager/transfer/upload/ChunkPoster.h"
#include "network/lan/UdpScanDeviceTask.h"
#include "network/server/BaiduSettings.h"
#include "network/server/DRVNetworkServerManager.h"
#include "network/token/NetworkRefreshToken.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkDatagram>
#include <QSslConfiguration>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// How long an input waits for its request; a late answer gives the input up.
constexpr std::chrono::milliseconds kPatience = 10s;
// What the host reads of a request (head and body), and how long it waits
// for it.
constexpr size_t kMaxRequestBytes = 8u << 20;
constexpr int kSocketSeconds = 3;

constexpr int kStatuses[] = {200, 200, 206, 400, 404, 500, 502, 302};

// The first byte's values that pick the token keeper and the LAN scan: each
// reads its own input, and gets as many inputs as the requests' families.
constexpr uint8_t kKeeperFirst = 230;
constexpr uint8_t kScanFirst = 205;

// ---- The answering host -----------------------------------------------------

struct Answer {
  int status = 200;
  QByteArray headers;  // extra header lines, each ending in CRLF
  QByteArray contentType = "application/json";
  QByteArray body;
  bool cutShort = false;
  bool noLength = false;
};

QByteArray responseOf(const Answer &a) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
  out += "Content-Type: " + a.contentType + "\r\n";
  if (!a.noLength)
    out += "Content-Length: " + QByteArray::number(a.body.size() + (a.cutShort ? 16 : 0)) + "\r\n";
  out += "Connection: close\r\n" + a.headers + "\r\n" + a.body;
  return out;
}

int listenOnLoopback(quint16 &port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// One connection's byte road, plain or TLS.
struct Conn {
  int fd = -1;
  SSL *ssl = nullptr;
  int read(char *buf, int n) const {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return ssl ? SSL_read(ssl, buf, n) : int(::recv(fd, buf, size_t(n), 0));
  }
  bool write(const QByteArray &data) const {
    qsizetype at = 0;
    while (at < data.size()) {
      const int n = ssl ? SSL_write(ssl, data.constData() + at, int(data.size() - at))
                        : int(::send(fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL));
      if (n <= 0) return false;
      at += n;
    }
    return true;
  }
};

// Answers every request, on both ports, with the current answer, each
// connection on a thread of its own (a connection a client keeps idle never
// holds up the next), closed after its answer.
class AnswerHost {
 public:
  explicit AnswerHost(const testkit::TestCertificateAuthority &authority) {
    m_plain = listenOnLoopback(m_plainPort);
    m_tls = listenOnLoopback(m_tlsPort);
    m_ctx = SSL_CTX_new(TLS_server_method());
    const bool tlsReady =
        m_ctx &&
        SSL_CTX_use_certificate_chain_file(
            m_ctx, authority.serverCertificatePath().toLocal8Bit().constData()) == 1 &&
        SSL_CTX_use_PrivateKey_file(m_ctx, authority.serverKeyPath().toLocal8Bit().constData(),
                                    SSL_FILETYPE_PEM) == 1;
    // Every handshake is a whole one: a session resumed from an earlier
    // input would make an input's road depend on what came before (and the
    // cache grow with the run).
    if (m_ctx) {
      SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_num_tickets(m_ctx, 0);
    }
    if (m_plain < 0 || m_tls < 0 || !tlsReady) {
      fprintf(stderr, "fuzz_client_replies: the loopback host could not start\n");
      std::abort();
    }
    m_thread = std::thread([this] { run(); });
  }

  quint16 plainPort() const { return m_plainPort; }
  quint16 tlsPort() const { return m_tlsPort; }

  void setAnswer(Answer answer) {
    std::lock_guard g(m_mutex);
    m_answer = responseOf(answer);
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{m_plain, POLLIN, 0}, {m_tls, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      for (int i = 0; i < 2; ++i)
        if (fds[i].revents & POLLIN) {
          const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
          // Every read and write of a connection is bounded by its socket's time-outs.
          if (fd >= 0) std::thread([this, fd, tls = i == 1] { serve(fd, tls); }).detach();
        }
    }
  }

  void serve(int fd, bool tls) {
    Conn c;
    c.fd = fd;
    const timeval tv{kSocketSeconds, 0};
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (tls) {
      c.ssl = SSL_new(m_ctx);
      SSL_set_fd(c.ssl, c.fd);
      if (SSL_accept(c.ssl) != 1) {
        ERR_clear_error();
        finish(c);
        return;
      }
    }
    if (readRequest(c)) {
      QByteArray answer;
      {
        std::lock_guard g(m_mutex);
        answer = m_answer;
      }
      c.write(answer);
    }
    finish(c);
  }

  // Reads the head and as much body as its Content-Length says (bounded).
  static bool readRequest(const Conn &c) {
    QByteArray head;
    char buf[16384];
    qsizetype end = -1;
    while ((end = head.indexOf("\r\n\r\n")) < 0) {
      if (head.size() > 65536) return false;
      const int n = c.read(buf, sizeof buf);
      if (n <= 0) return false;
      head.append(buf, n);
    }
    qint64 length = 0;
    for (const QByteArray &line : head.left(end).split('\n')) {
      const QByteArray l = line.trimmed().toLower();
      if (l.startsWith("content-length:")) length = l.mid(15).trimmed().toLongLong();
    }
    qint64 left = std::clamp<qint64>(length, 0, qint64(kMaxRequestBytes)) - (head.size() - end - 4);
    while (left > 0) {
      const int n = c.read(buf, int(std::min<qint64>(left, qint64(sizeof buf))));
      if (n <= 0) return false;
      left -= n;
    }
    return true;
  }

  static void finish(Conn &c) {
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
      ERR_clear_error();
    }
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
  }

  int m_plain = -1;
  int m_tls = -1;
  quint16 m_plainPort = 0;
  quint16 m_tlsPort = 0;
  SSL_CTX *m_ctx = nullptr;
  std::mutex m_mutex;
  QByteArray m_answer;
  std::thread m_thread;
};

// ---- The process's state ------------------------------------------------------

class MemorySecrets : public SecretStore {
 public:
  bool write(const QString &key, const QByteArray &data) override {
    std::lock_guard g(m_mutex);
    m_items.insert(key, data);
    return true;
  }
  std::optional<QByteArray> read(const QString &key) override {
    std::lock_guard g(m_mutex);
    if (!m_items.contains(key)) return std::nullopt;
    return m_items.value(key);
  }
  bool remove(const QString &key) override {
    std::lock_guard g(m_mutex);
    m_items.remove(key);
    return true;
  }

 private:
  std::mutex m_mutex;
  QMap<QString, QByteArray> m_items;
};

struct World {
  testkit::TestCertificateAuthority *authority = nullptr;
  AnswerHost *host = nullptr;
  QString deviceUrl;
  QString folder;           // downloads and uploads go here
  bool folderUsed = false;  // a file of the folder was named since it was emptied
  std::shared_ptr<curlsupport::CurlLanePool> lanes;
};
World g_world;

// A signed-in account session on the loopback device, with a Baidu binding;
// localMode: a local-mode session instead.
void signIn(bool localMode = false) {
  UserInfo user;
  user.setAccess_token(QStringLiteral("tok-cur_1"));
  user.setRefresh_token(QStringLiteral("rt-cur_1"));
  user.setSession(QStringLiteral("sess-1"));
  user.setSn(QStringLiteral("W47Q0001"));
  user.setBaseUrl(g_world.deviceUrl);
  user.setLoginStat(2);
  user.setLoginMode(localMode ? 1 : 0);
  user.setUserName(QStringLiteral("admin"));
  user.setMarvekUserName(QStringLiteral("admin"));
  user.setMarvekUserMM(QStringLiteral("pw-local"));
  user.setBaidu_accessToken(QStringLiteral("126.baidu-access.Tok"));
  user.setBaidu_device_id(QStringLiteral("bd-device-7"));
  DRVGlobalInfo::setGlobalUserInfo(user);
}

// Runs the event loop until done() or the patience runs out. The condition
// is asked each time the loop has handled what was queued and is about to
// sleep, so an input ends as soon as its completion ran; a slow tick asks
// too, for a condition another thread sets without waking the loop.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds bound = kPatience) {
  if (done()) return true;
  QDeadlineTimer deadline(bound);
  QEventLoop loop;
  const auto ask = [&] {
    if (done() || deadline.hasExpired()) loop.quit();
  };
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, ask);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, ask);
  tick.start(5);
  loop.exec();
  return done();
}

// ---- The requests -------------------------------------------------------------

// What a request's completion heard.
struct Heard {
  int calls = 0;
  bool whole = true;
};
using Seen = std::shared_ptr<Heard>;

using M = DRVNetworkServerManager;
using ServerCall = std::function<void(ServerCompletion)>;

ServerCompletion serverCompletion(const Seen &seen, bool textMayBeEmpty = false) {
  return [seen, textMayBeEmpty](const QJsonValue &data, const QString &message) {
    ++seen->calls;
    seen->whole = seen->whole && (data.isUndefined() || data.isObject() || data.isArray()) &&
                  (textMayBeEmpty || !message.isEmpty());
  };
}

const QString kT = QStringLiteral("t1");
const QString kSn = QStringLiteral("SN1");

const std::vector<ServerCall> &serverCalls() {
  static const std::vector<ServerCall> calls = {
      // Account and sign-in.
      [](ServerCompletion c) { M::doFetcherUserInfoToCenterWithCompletion(c); },
      [](ServerCompletion c) { M::doLoginToCenterWithCode(QStringLiteral("ticket1"), c); },
      [](ServerCompletion c) { M::doFetcherLoginCodeToCenterWithCompletion(c); },
      [](ServerCompletion c) { M::doFetcherLoginCodeDetailToCenterWithCode(QStringLiteral("qr1"), c); },
      [](ServerCompletion c) {
        M::doFetcherLoginFromCodeCenterWithToken(kT, QStringLiteral("qr1"), kSn, QStringLiteral("10.0.0.2"),
                                                 c);
      },
      [](ServerCompletion c) {
        M::doRegisterToCenterWithSid(QStringLiteral("s"), QStringLiteral("1"), QStringLiteral("p"),
                                     QStringLiteral("n"), c);
      },
      [](ServerCompletion c) {
        M::sendVierfCodeToCenterWithNation(QStringLiteral("86"), QStringLiteral("1"), c);
      },
      [](ServerCompletion c) {
        M::refindPasswordToCenterWithSid(QStringLiteral("s"), QStringLiteral("1"), QStringLiteral("p"), c);
      },
      [](ServerCompletion c) {
        M::changePasswordToCenterWithToken(kT, QStringLiteral("p"), QStringLiteral("q"), c);
      },
      // Devices.
      [](ServerCompletion c) { M::doFetcherDeviceListToCenterWithToken(kT, c); },
      [](ServerCompletion c) { M::doBindDeviceToCenterWithSn(kSn, std::nullopt, kT, c); },
      [](ServerCompletion c) { M::doUnbindDeviceToCenterWithSn(kSn, kT, c); },
      [](ServerCompletion c) {
        M::doInviteUserToCenterWithToken(kT, kSn, QStringLiteral("+86"), QStringLiteral("1"), c);
      },
      [](ServerCompletion c) { M::doFetcherUsersListToCenterWithToken(kT, kSn, c); },
      [](ServerCompletion c) { M::doDeleteUserToCenterWithToken(kT, kSn, QStringLiteral("u2"), c); },
      [](ServerCompletion c) {
        M::doGetPPTUNStatusWithSid({QStringLiteral("a"), QStringLiteral("b")}, kT, c);
      },
      [](ServerCompletion c) { M::doModifyAdminToCenterWithToken(kT, kSn, QStringLiteral("u2"), c); },
      [](ServerCompletion c) { M::doModifyDeviceInfoToCenterWithToken(kT, kSn, QStringLiteral("n"), c); },
      [](ServerCompletion c) { M::doFormatToCenterWithSn(kSn, QStringLiteral("all"), c); },
      [](ServerCompletion c) { M::doTestFormatResultToCenterWithSn(kSn, c); },
      [](ServerCompletion c) { M::doRebootToCenterWithSn(kSn, c); },
      [](ServerCompletion c) { M::doGetDeviceStatusToCenterWithSn(kSn, c); },
      [](ServerCompletion c) { M::doFetcherDeviceBindInfoToCenterWithToken(kT, kSn, c); },
      [](ServerCompletion c) { M::doFetcherDeviceInfoToCenterWithToken(kT, kSn, c); },
      [](ServerCompletion c) { M::doRefreshTokenToCenterWithRefreshToken(QStringLiteral("rt1"), c); },
      // Invitations, remarks, feedback, cameras, the log, upgrades, terminals.
      [](ServerCompletion c) { M::doGenInviteCodeToCenterWithToken(kT, kSn, QString(), c); },
      [](ServerCompletion c) { M::doJoinDeviceByInviteCodeToCenterWithToken(kT, QStringLiteral("c"), c); },
      [](ServerCompletion c) {
        M::doModifyUserMarkWithMarkName(QStringLiteral("n"), QStringLiteral("u1"), c);
      },
      [](ServerCompletion c) { M::doFetcherDeviceUserWithToken(kT, kSn, c); },
      [](ServerCompletion c) {
        M::doFAQToCenterWithToken(kT, QStringLiteral("c"), QStringLiteral("text"), c);
      },
      [](ServerCompletion c) { M::doFetcherCameraListToCenterWithToken(kT, c); },
      [](ServerCompletion c) {
        M::doTestCameraPinToCenterWithToken(kT, QStringLiteral("d"), QStringLiteral("1"), c);
      },
      [](ServerCompletion c) {
        M::doLogOperationToCenterWithToken(kT, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2"),
                                           c);
      },
      [](ServerCompletion c) { M::doCheckAppUpgradeToCenterWithCompletion(c); },
      [](ServerCompletion c) { M::doFetcherTerminalInfoToCenterWithUid(QStringLiteral("u1"), kSn, c); },
      [](ServerCompletion c) { M::doFetcherTerminalListToCenterWithUid(QStringLiteral("u1"), kSn, c); },
      [](ServerCompletion c) {
        M::doDeleteTerminalListToCenterWithUid(QStringLiteral("u1"), kSn, {QStringLiteral("t")}, c);
      },
      // Shares and cloud-drive bindings (0 Baidu, 1 Tianyi).
      [](ServerCompletion c) {
        M::doFenXiangFilesToCenterWithTitle(QStringLiteral("t"), 7, QStringLiteral("[]"), c);
      },
      [](ServerCompletion c) { M::doDeleteShareRecordToCenterWithCode({QStringLiteral("c1")}, c); },
      [](ServerCompletion c) { M::doFetcherShareListToCenterWithNum(20, 1, c); },
      [](ServerCompletion c) { M::doFetcherShareInfoToCenterWithCode(QStringLiteral("c1"), c); },
      [](ServerCompletion c) {
        M::doFetcherFenXiangFileDetailToCenterWithCode(QStringLiteral("c1"), QStringLiteral("p"), c);
      },
      [](ServerCompletion c) {
        M::doFetcherShareListDirToCenterWithShareToken(QStringLiteral("st"), 3, QStringLiteral("c1"),
                                                       std::nullopt, 20, 1, c);
      },
      [](ServerCompletion c) { M::doFetcherThirdServerBindingInfoToCenterWithType(1, kT, kSn, c); },
      [](ServerCompletion c) {
        M::doThirdServerRefreshTokenWithDeviceToCenterWithType(1, kT, kSn, QStringLiteral("a"), c);
      },
      [](ServerCompletion c) {
        M::doBindThirdServerWithDeviceToCenterWithType(1, kT, QStringLiteral("d"), kSn, QStringLiteral("n"),
                                                       QStringLiteral("1"), QStringLiteral("a"), c);
      },
      [](ServerCompletion c) { M::doUnBindThirdServerWithDeviceToCenterWithType(0, kT, kSn, c); },
      // Baidu: the OAuth and netdisk hosts (HTTPS), and the account server's binding family.
      [](ServerCompletion c) {
        M::doFetcherBaiduTokenWithCode(QStringLiteral("code"), QStringLiteral("cid"), QStringLiteral("oob"),
                                       c);
      },
      [](ServerCompletion c) {
        M::doFetcherBaiduUserInfoWithAccess_token(QStringLiteral("a"), QStringLiteral("cid"), c);
      },
      [](ServerCompletion c) { M::doFetcherBaiduBindingInfoToCenterWithToken(kT, kSn, c); },
      [](ServerCompletion c) {
        M::doBaiduRefreshTokenWithDeviceToCenterWithToken(kT, kSn, QStringLiteral("a"), c);
      },
      [](ServerCompletion c) {
        M::doBindBaiduWithDeviceToCenterWithToken(kT, QStringLiteral("d"), kSn, QStringLiteral("n"),
                                                  QStringLiteral("1"), QStringLiteral("a"), c);
      },
      [](ServerCompletion c) { M::doUnBindBaiduWithDeviceToCenterWithToken(kT, kSn, c); },
      [](ServerCompletion c) { M::doBaiduCreateDirWithPath(QStringLiteral("/apps/x"), c); },
      [](ServerCompletion c) {
        BaiduDownloadOptions o;
        o.fs_ids = QStringLiteral("[1]");
        o.save_path = QStringLiteral("/sata");
        M::doBaiduDownloadWithDevice_id(QStringLiteral("bd-device-7"), 1, o, c);
      },
      [](ServerCompletion c) { M::doBaiduUploadWithPathArray(QStringLiteral("[]"), QStringLiteral("/"), c); },
      [](ServerCompletion c) { M::doBaiduTaskQueryWithType(1, 1, c); },
      [](ServerCompletion c) { M::doBaiduTaskOperateWithTask_id(7, QStringLiteral("bd-device-7"), 1, c); },
      [](ServerCompletion c) {
        M::doBaiduTaskBatchWithDevice_id(QStringLiteral("bd-device-7"), 1, 1, QStringLiteral("1,2"), 1, c);
      },
  };
  return calls;
}

// A device-side request: starts it and says how to tell it completed.
using DeviceCall = std::function<void(const Seen &)>;

template <typename R>
OfflineDownloadApi::Completion<R> offlineCompletion(const Seen &seen) {
  return [seen](std::optional<R> result, std::optional<QString> text) {
    ++seen->calls;
    // A failure always says why.
    seen->whole = seen->whole && (result.has_value() || (text && !text->isEmpty()));
  };
}

QString folderFile(const char *name) {
  g_world.folderUsed = true;
  return g_world.folder + QLatin1Char('/') + QLatin1String(name);
}

// The chunk poster blocks its thread: it runs on one of its own while the
// main loop turns.
void postChunk(const Seen &seen, bool jsonCall) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([finished, jsonCall] {
    std::unique_ptr<ChunkPoster> poster = makeCurlChunkPoster(g_world.lanes);
    ChunkAnswer answer;
    if (jsonCall) {
      answer = poster->call(g_world.deviceUrl + QStringLiteral("/drvapi/upload"),
                            QJsonObject{{QStringLiteral("cmd"), QStringLiteral("check")}});
    } else {
      ChunkRequest request;
      request.url = g_world.deviceUrl + QStringLiteral("/drvapi/upload");
      request.fields = {{QStringLiteral("path"), QStringLiteral("/a")}};
      request.fileName = QStringLiteral("a.bin");
      request.mimeType = QStringLiteral("application/octet-stream");
      request.data = QByteArray(1000, 'x');
      request.timeoutSeconds = kSocketSeconds;
      answer = poster->post(request);
    }
    check(answer.reply || answer.error);
    check(!answer.reply || answer.reply->isObject() || answer.reply->isArray());
    *finished = true;
  });
  waitFor([&] { return finished->load(); });
  // The poster's own time-outs bound it.
  worker.join();
  ++seen->calls;
}

const std::vector<DeviceCall> &deviceCalls() {
  static const OfflineDownloadApi api;
  static const std::vector<DeviceCall> calls = {
      // The installation report alone may complete without a text.
      [](const Seen &s) { M::doReportToCenterWithCompletion(serverCompletion(s, true)); },
      // The device probe.
      [](const Seen &s) {
        DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(
            g_world.deviceUrl, [s](std::optional<QJsonValue>, QString text) {
              ++s->calls;
              s->whole = s->whole && !text.isEmpty();
            });
      },
      [](const Seen &s) {
        DRVProtocolManager::createProtocolManager()->doGetSysFeatureWithUrl(
            g_world.deviceUrl, [s](std::optional<QJsonObject>, QString text) {
              ++s->calls;
              s->whole = s->whole && !text.isEmpty();
            });
      },
      [](const Seen &s) {
        DRVProtocolManager::createProtocolManager()->startAsyncTestProtocolWithURL(
            g_world.deviceUrl, kSocketSeconds, [s](DRVProtocolManager::Ptr m, QString text) {
              ++s->calls;
              s->whole = s->whole && (m != nullptr) == (text == DRVProtocolManager::kRecognised);
            });
      },
      // aria2.
      [](const Seen &s) { api.doAria2TellActive(offlineCompletion<OfflineDownloadApi::Aria2List>(s)); },
      [](const Seen &s) { api.doAria2TellWaiting(offlineCompletion<OfflineDownloadApi::Aria2List>(s)); },
      [](const Seen &s) { api.doAria2TellStopped(offlineCompletion<OfflineDownloadApi::Aria2List>(s)); },
      [](const Seen &s) {
        // An action may succeed with no result at all.
        api.doAria2Pause(QStringLiteral("g1"), [s](std::optional<QJsonValue>, std::optional<QString> text) {
          ++s->calls;
          s->whole = s->whole && text && !text->isEmpty();
        });
      },
      [](const Seen &s) { api.doAria2Remove({QStringLiteral("g1")}, offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) { api.doAria2AddUri(QStringLiteral("http://a/b"), offlineCompletion<QString>(s)); },
      [](const Seen &s) {
        api.doAria2AddTorr(QStringLiteral("dG9ycmVudA=="), offlineCompletion<QString>(s));
      },
      // qBittorrent.
      [](const Seen &s) { api.doAddBT(QStringLiteral("magnet:?xt=1"), offlineCompletion<QString>(s)); },
      [](const Seen &s) {
        api.doAddBTTorrent(QByteArray("d4:infoe"), QStringLiteral("a.torrent"),
                           offlineCompletion<QString>(s));
      },
      [](const Seen &s) { api.doListBT(QStringLiteral("all"), offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) {
        api.doManagerBT(QStringLiteral("pause"), {QStringLiteral("h1")}, offlineCompletion<QString>(s));
      },
      [](const Seen &s) { api.doFetcherQBTFileList(QStringLiteral("h1"), offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) {
        api.doSetQBTFilePrio(QStringLiteral("h1"), QStringLiteral("0|1"), 1, offlineCompletion<QString>(s));
      },
      // Downloads and uploads of the HTTP exchange.
      [](const Seen &s) {
        auto c = NetworkStreamController::initURLForDownloadSession();
        c->startDownloadFile(folderFile("ranged.bin"),
                             g_world.deviceUrl + QStringLiteral("/drvapi/file?path=a"), nullptr,
                             [s](std::optional<QUrl> url, std::optional<TransportError> error) {
                               ++s->calls;
                               s->whole = s->whole && (url.has_value() != error.has_value());
                             });
      },
      [](const Seen &s) {
        auto c = NetworkStreamController::initURLForSmallDownloadSession();
        c->startSmallDownloadFile(
            folderFile("small.bin"), g_world.deviceUrl + QStringLiteral("/drvapi/file?path=a"), nullptr,
            [s](std::optional<QByteArray>, std::optional<QUrl> url, std::optional<TransportError> e) {
              ++s->calls;
              s->whole = s->whole && (url.has_value() != e.has_value());
            });
      },
      [](const Seen &s) {
        auto c = NetworkStreamController::initURLForSmallDownloadSession();
        c->startSmallDownloadData(
            g_world.deviceUrl + QStringLiteral("/drvapi/file?path=a"), nullptr,
            [s](std::optional<QByteArray> data, std::optional<TransportError> e) {
              ++s->calls;
              s->whole = s->whole && (data.has_value() != e.has_value()) && (!data || data->size() <= 4096);
            },
            4096);
      },
      [](const Seen &s) {
        auto c = NetworkStreamController::initUploadSession();
        c->startUploadData(QByteArray(300, 'u'), g_world.deviceUrl + QStringLiteral("/drvapi/upload"),
                           QStringLiteral("image/jpeg"), {{QStringLiteral("name"), QStringLiteral("a.jpg")}},
                           nullptr, [s](std::optional<QJsonValue> reply, std::optional<TransportError>) {
                             // A good answer that is not JSON brings neither a reply nor an error.
                             ++s->calls;
                             s->whole = s->whole && (!reply || reply->isObject() || reply->isArray());
                           });
      },
      [](const Seen &s) {
        const QString path = folderFile("upload.bin");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(300, 'f'));
        f.close();
        auto c = NetworkStreamController::initUploadSession();
        c->startUploadSmallFile(path, g_world.deviceUrl + QStringLiteral("/drvapi/upload"), QString(),
                                {{QStringLiteral("path"), QStringLiteral("/a")}}, nullptr,
                                [s](std::optional<TransportError>) { ++s->calls; });
      },
      // The upload engine's chunk poster over libcurl.
      [](const Seen &s) { postChunk(s, false); },
      [](const Seen &s) { postChunk(s, true); },
      // The other aria2 actions and adds.
      [](const Seen &s) { api.doAria2UnPause(QStringLiteral("g1"), offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) { api.doAria2Delete({QStringLiteral("g1")}, offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) { api.doAria2UnPauseAll(offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) { api.doAria2PauseAll(offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) { api.doAria2DeleteAll(offlineCompletion<QJsonValue>(s)); },
      [](const Seen &s) { api.doAria2AddMetalink(QStringLiteral("bWV0"), offlineCompletion<QString>(s)); },
  };
  return calls;
}

// ---- The token keeper -----------------------------------------------------------

// The keeper's services all answer with the input: its JSON as the data and
// its "msg" as the text. The flags: bit 0 a local-mode record, bit 1 the
// device answers, bits 2-3 the road, bit 4 the account server answers after
// the keeper stopped waiting, bit 5 the first retry fires.
void runKeeper(uint8_t flags, const QJsonValue &reply) {
  signIn(flags & 1);
  const QJsonObject object = reply.toObject();
  const QString message = object.value(QLatin1String("msg")).toString();
  const bool answered = flags & 2;
  const bool late = flags & 16;
  const bool retry = flags & 32;
  NetworkRefreshToken::Services services;
  services.renewAtServer = [reply, message, late](const QString &,
                                                  NetworkRefreshToken::TokenCompletion done) {
    if (!late) return done(reply, message);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, reply, message] { done(reply, message); }, Qt::QueuedConnection);
  };
  services.renewAtDevice = [reply, message](const QString &, NetworkRefreshToken::TokenCompletion done) {
    done(reply, message);
  };
  services.loginDevice = [object, message, answered](const QString &, const QString &,
                                                     NetworkRefreshToken::DeviceLoginCompletion done) {
    const QJsonValue session = object.value(QLatin1String("session"));
    done({session.isString() ? std::optional<QString>(session.toString()) : std::nullopt, message, answered});
    return true;
  };
  services.signInLocally = [reply, message, answered](const QString &, const QString &, const QString &,
                                                      NetworkRefreshToken::SignInCompletion done) {
    done(reply.toObject().value(QLatin1String("data")), message, answered);
  };
  services.deviceSerial = [object, answered](const QString &, NetworkRefreshToken::SerialCompletion done) {
    const QJsonValue sn = object.value(QLatin1String("sn"));
    done(sn.isString() ? std::optional<QString>(sn.toString()) : std::nullopt, answered);
  };
  services.showToast = [](const QString &text) { check(!text.isEmpty()); };
  auto keeper = std::make_shared<NetworkRefreshToken>(std::move(services));
  // The wait for the account server ends at once when it answers late; of
  // the retries only the first may fire, so that an input ends.
  auto retries = std::make_shared<int>(0);
  keeper->setRetryTimer([retry, retries](qint64, std::function<void()> fire) {
    if (retry && (*retries)++ == 0)
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fire), Qt::QueuedConnection);
  });
  keeper->setRenewalWaitTimer([late](qint64, std::function<void()> fire) {
    if (late) fire();
  });
  auto heard = std::make_shared<int>(0);
  switch ((flags >> 2) & 3) {
    case 0:
      keeper->refreshThen([heard](bool, std::optional<QString>) { ++*heard; });
      break;
    case 1:
      keeper->refreshTokenWithRefreshToken(QStringLiteral("rt-cur_1"),
                                           [heard](bool ok, std::optional<QString> m) {
                                             check(ok || m);
                                             ++*heard;
                                           });
      break;
    case 2:
      keeper->refreshNativeModeTokenWithRefreshToken(QStringLiteral("rt-cur_1"),
                                                     [heard](bool ok, std::optional<QString> m) {
                                                       check(ok || m);
                                                       ++*heard;
                                                     });
      break;
    default:
      keeper->noteUserAction();
      keeper->doRefreshToken();
      keeper->refreshThen([heard](bool, std::optional<QString>) { ++*heard; });
      keeper->refreshThen([heard](bool, std::optional<QString>) { ++*heard; });
      break;
  }
  const int expected = ((flags >> 2) & 3) == 3 ? 2 : 1;
  if (!waitFor([&] { return *heard >= expected; })) return;
  check(*heard == expected);
  // Whatever it queued (a sheet, a logout) runs before the keeper goes.
  QCoreApplication::processEvents();
  keeper->endSession();
}

// ---- The LAN scan ---------------------------------------------------------------

class HandTimer : public UdpScanDeviceTask::Timer {
 public:
  explicit HandTimer(std::function<void()> *fire) : m_fire(fire) {}
  void start(std::chrono::milliseconds, std::function<void()> fire) override { *m_fire = std::move(fire); }
  void stop() override { *m_fire = {}; }

 private:
  std::function<void()> *m_fire;
};

const QByteArray kEndAnswer = R"({"name":"end-of-input","sn":"W47QFFFF"})";

void runScan(const QByteArray &body) {
  QUdpSocket device;
  if (!device.bind(QHostAddress(QHostAddress::LocalHost), 0)) return;
  std::function<void()> fire;
  UdpScanDeviceTask::Options options;
  options.target = QHostAddress(QHostAddress::LocalHost);
  options.port = device.localPort();
  UdpScanDeviceTask task(options, std::make_unique<HandTimer>(&fire));
  auto result = std::make_shared<std::optional<LanReply::Records>>();
  auto calls = std::make_shared<int>(0);
  task.startScanDeviceByUdp(
      [result, calls](std::optional<LanReply::Records> records, std::optional<QString>) {
        ++*calls;
        *result = std::move(records);
      });
  if (!waitFor([&] { return device.hasPendingDatagrams(); })) return;
  const QNetworkDatagram probe = device.receiveDatagram();
  const quint16 scanner = quint16(probe.senderPort());
  int sent = 0;
  // "|||" separates datagrams; a lone '|' belongs to the datagram.
  // More than the scan reads in one turn.
  for (qsizetype at = 0; at <= body.size() && sent < 2 * UdpScanDeviceTask::kMaxDatagramsPerTurn;) {
    qsizetype next = body.indexOf("|||", at);
    if (next < 0) next = body.size();
    device.writeDatagram(body.mid(at, next - at), QHostAddress(QHostAddress::LocalHost), scanner);
    ++sent;
    at = next + 3;
  }
  device.writeDatagram(kEndAnswer, QHostAddress(QHostAddress::LocalHost), scanner);
  const auto ended = [&] {
    for (const LanReply::Record &r : task.resultArray())
      if (r.value(QStringLiteral("sn")) == QLatin1String("W47QFFFF") &&
          r.value(QStringLiteral("name")) == QLatin1String("end-of-input"))
        return true;
    return false;
  };
  if (!waitFor(ended) || !fire) return;
  std::exchange(fire, {})();
  check(*calls == 1 && result->has_value() && (*result)->size() <= LanReply::kMaxRecords);
  for (const LanReply::Record &r : **result) {
    check(r.value(QStringLiteral("name")).toString().size() <= LanReply::kMaxNameLength);
    check(LanReply::hasAcceptedPrefix(r.value(QStringLiteral("sn")).toString()));
  }
}

}  // namespace

// ---- The schedule ----------------------------------------------------------

namespace {

// The reader an input's first byte picks: a request (its place in the
// server table, then the device table), the token keeper or the LAN scan.
size_t readerOf(uint8_t first) {
  const size_t servers = serverCalls().size();
  const size_t devices = deviceCalls().size();
  return first >= kKeeperFirst ? servers + devices
         : first >= kScanFirst ? servers + devices + 1
                               : first % (servers + devices);
}

size_t readerCount() {
  return serverCalls().size() + deviceCalls().size() + 2;
}

// Gives each reader its share of the inputs whatever the corpus holds: the
// mutator picks the reader first (the keeper and the scan a tenth each, the
// requests the rest, each as often as the others), then one of the units of
// that reader, from the seeds and what libFuzzer handed it since. Without
// it a request's few useful seeds are a few units among a corpus of
// hundreds, grown mostly by the readers with the most branches.
class Schedule {
 public:
  static Schedule &instance() {
    static Schedule schedule;
    return schedule;
  }

  // Reads every file of the corpus folders named on the command line (the
  // arguments that are not flags).
  void loadSeeds(int argc, char **argv) {
    m_loading = true;
    for (int i = 1; i < argc; ++i) {
      if (argv[i][0] == '-') continue;
      const QDir folder(QString::fromLocal8Bit(argv[i]));
      if (!folder.exists()) continue;
      for (const QFileInfo &info : folder.entryInfoList(QDir::Files)) {
        if (info.size() > kMaxUnit) continue;
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        keep(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
      }
    }
    m_loading = false;
  }

  size_t pickReader(std::minstd_rand &rng) const {
    const size_t requests = readerCount() - 2;
    switch (rng() % 10) {
      case 0:
        return requests;  // the keeper
      case 1:
        return requests + 1;  // the scan
      default:
        return rng() % requests;
    }
  }

  // One unit of the reader's that fits in maxSize, or none: half the time
  // one of its seeds (the replies that reach its decoder's fields; what the
  // run added is mostly the scanners' refusals of broken bodies).
  const std::string *unitFor(size_t reader, size_t maxSize, std::minstd_rand &rng) const {
    const std::vector<std::string> &pool = m_pools.at(reader);
    const size_t seeds = m_seeds.at(reader);
    const size_t from = seeds > 0 && rng() % 2 ? seeds : pool.size();
    if (from == 0) return nullptr;
    const size_t at = rng() % from;
    for (size_t i = 0; i < from; ++i) {
      const std::string &unit = pool[(at + i) % from];
      if (unit.size() <= maxSize) return &unit;
    }
    return nullptr;
  }

  // Keeps a unit in its reader's pool, once. A full pool replaces one of
  // the units the run added, never a seed; the seeds of a reader fill at
  // most half its pool.
  void keep(const uint8_t *data, size_t size) {
    if (size < 2 || size > size_t(kMaxUnit)) return;
    const std::string unit(reinterpret_cast<const char *>(data), size);
    if (!m_known.insert(std::hash<std::string>{}(unit)).second) return;
    const size_t reader = readerOf(data[0]);
    std::vector<std::string> &pool = m_pools.at(reader);
    size_t &seeds = m_seeds.at(reader);
    if (m_loading && seeds == kPoolSize / 2) return;
    if (pool.size() < kPoolSize) {
      pool.push_back(unit);
      if (m_loading) seeds = pool.size();
    } else {
      pool[seeds + m_turn++ % (kPoolSize - seeds)] = unit;
    }
  }

  void made(const uint8_t *data, size_t size) { m_last = hashOf(data, size); }
  bool isLastMade(const uint8_t *data, size_t size) const { return m_last && *m_last == hashOf(data, size); }

 private:
  Schedule() : m_pools(readerCount()), m_seeds(readerCount()) {}
  static size_t hashOf(const uint8_t *data, size_t size) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(data), size));
  }

  static constexpr qint64 kMaxUnit = 1 << 20;
  static constexpr size_t kPoolSize = 256;
  std::vector<std::vector<std::string>> m_pools;
  std::vector<size_t> m_seeds;  // the first units of each pool, read from the seed folders
  bool m_loading = false;
  std::unordered_set<size_t> m_known;
  std::optional<size_t> m_last;
  size_t m_turn = 0;
};

}  // namespace

// ---- Structured mutations ---------------------------------------------------

// Three mutations in four read the body as JSON (each "|||"-separated part
// for the scan) and set one value, at any depth, to a limit a decoder must
// stand: texts of the lengths around the usual buffer sizes or just past
// their own, numbers at and past the integer ranges, another type. The rest
// are libFuzzer's own.
const int kTextLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 201, 255, 256, 1024, 4096};
const double kNumbers[] = {0,
                           -1,
                           1,
                           0.5,
                           -0.5,
                           65535,
                           65536,
                           2147483647.0,
                           2147483648.0,
                           -2147483649.0,
                           9007199254740993.0,
                           9.223372036854775807e18,
                           -9.223372036854775808e18,
                           1.8446744073709552e19,
                           1e300,
                           -1e300};
const char *const kKeys[] = {
    "result",       "data",          "error",         "code",       "msg",     "message",  "errno",  "errmsg",
    "access_token", "refresh_token", "at_expires_in", "expires_in", "session", "sn",       "name",   "list",
    "user",         "admin",         "bind",          "online",     "verno",   "firmware", "feature"};

// A text of `length` characters: the value's own text repeated (a code or a
// prefix a decoder looks for stays at its head), letters, or CJK characters
// (three UTF-8 bytes each, so a buffer counted in bytes overflows sooner).
QString edgeText(std::minstd_rand &rng, const QString &own) {
  // One time in four the text grows from its own length: one character
  // longer, or twice as long (a buffer sized by what a reply used to carry).
  const int length = rng() % 4 == 0 ? int(own.size()) + 1 + int(rng() % 2) * int(own.size())
                                    : kTextLengths[rng() % std::size(kTextLengths)];
  switch (rng() % 3) {
    case 0:
      if (!own.isEmpty()) return own.repeated(length / own.size() + 1).left(length);
      [[fallthrough]];
    case 1:
      return QString(length, QChar(char16_t(u'a' + rng() % 26)));
    default:
      return QString(length, QChar(0x4e2d));
  }
}

// A value at a limit. Three times in four a text stays a text and a number
// a number (what a decoder reads a field as is where its limits are); else
// any kind: a text, a number, null, a boolean, an empty object or list.
QJsonValue edgeValue(std::minstd_rand &rng, const QJsonValue &own = QJsonValue()) {
  unsigned kind = rng() % 4;
  if (rng() % 4 != 0) {
    if (own.isString()) kind = 0;
    if (own.isDouble()) kind = 2;
  }
  switch (kind) {
    case 0:
    case 1:
      return edgeText(rng, own.toString());
    case 2:
      return kNumbers[rng() % std::size(kNumbers)];
    default: {
      const QJsonValue others[] = {QJsonValue(), QJsonValue(true), QJsonObject(), QJsonArray()};
      return others[rng() % std::size(others)];
    }
  }
}

// The number of values in `value` that are neither objects nor lists.
int leafCount(const QJsonValue &value) {
  if (!value.isObject() && !value.isArray()) return 1;
  int count = 0;
  if (value.isObject()) {
    for (const QJsonValue &member : value.toObject()) count += leafCount(member);
  } else {
    for (const QJsonValue &member : value.toArray()) count += leafCount(member);
  }
  return count;
}

// Sets the leaf numbered `at` (counted as leafCount counts) to a limit.
QJsonValue mutateLeaf(const QJsonValue &value, int &at, std::minstd_rand &rng) {
  if (!value.isObject() && !value.isArray()) return at-- == 0 ? edgeValue(rng, value) : value;
  if (value.isObject()) {
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end() && at >= 0; ++it) *it = mutateLeaf(*it, at, rng);
    return object;
  }
  QJsonArray array = value.toArray();
  for (qsizetype i = 0; i < array.size() && at >= 0; ++i) array.replace(i, mutateLeaf(array.at(i), at, rng));
  return array;
}

// Sets one value, at any depth, to a limit: a container is replaced whole
// one time in five, else one of its members is (or a member is added).
QJsonValue mutateValue(const QJsonValue &value, std::minstd_rand &rng, int depth) {
  if (depth > 6 || rng() % 5 == 0 || !(value.isObject() || value.isArray())) return edgeValue(rng, value);
  if (value.isObject()) {
    QJsonObject object = value.toObject();
    const QStringList keys = object.keys();
    if (keys.isEmpty() || rng() % 5 == 0) {
      object.insert(QLatin1String(kKeys[rng() % std::size(kKeys)]), edgeValue(rng));
    } else {
      const QString key = keys.at(qsizetype(rng() % keys.size()));
      object.insert(key, mutateValue(object.value(key), rng, depth + 1));
    }
    return object;
  }
  QJsonArray array = value.toArray();
  if (array.isEmpty() || rng() % 5 == 0) {
    array.append(array.isEmpty() ? edgeValue(rng) : array.at(qsizetype(rng() % array.size())));
  } else {
    const qsizetype at = qsizetype(rng() % array.size());
    array.replace(at, mutateValue(array.at(at), rng, depth + 1));
  }
  return array;
}

// Qt's network exchanges start and stop threads of their own (each session's
// HTTP thread, with its GLib main context); an input may end while one of
// them is still starting or ending, and what it holds at that moment is not
// a leak of the client's.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:QEventLoop::QEventLoop\n";
}

// libFuzzer's leak check after each input (`-detect_leaks=1`) runs again
// every input that left more allocations than it freed, then scans the whole
// heap: here nearly every input does (the network threads Qt starts and ends
// in their own time), which made the target six times slower. The check at
// the process's exit still runs and reports what the inputs leaked; a
// `-detect_leaks=` given on the command line comes later and wins.
void leakCheckAtExitOnly(int *argc, char ***argv) {
  static std::vector<char *> args;
  static char flag[] = "-detect_leaks=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), flag);
  args.push_back(nullptr);
  *argc = int(args.size() - 1);
  *argv = args.data();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  leakCheckAtExitOnly(argc, argv);
  Schedule::instance().loadSeeds(*argc, *argv);
  LogHelpers::setSwitch([] { return false; });
  // A private home, settings file and keychain for the whole process.
  char folder[] = "/tmp/fuzz-client-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  const QString home = QString::fromLocal8Bit(folder);
  for (const char *sub : {"/home/.config", "/home/.cache", "/tmp", "/files"})
    QDir().mkpath(home + QLatin1String(sub));
  qputenv("HOME", (home + QStringLiteral("/home")).toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/home/.config")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/home/.cache")).toLocal8Bit());
  qputenv("TMPDIR", (home + QStringLiteral("/tmp")).toLocal8Bit());
  new QCoreApplication(*argc, *argv);
  SecretStore::setShared(std::make_shared<MemorySecrets>());
  DRVUserDefault::setStoreFile(home + QStringLiteral("/settings/client.conf"));
  g_world.folder = home + QStringLiteral("/files");

  g_world.authority = new testkit::TestCertificateAuthority;
  if (!g_world.authority->isValid()) {
    fprintf(stderr, "fuzz_client_replies: no test certificate: %s\n",
            qUtf8Printable(g_world.authority->error()));
    std::abort();
  }
  QSslConfiguration::setDefaultConfiguration(g_world.authority->trustingConfiguration());
  g_world.host = new AnswerHost(*g_world.authority);
  g_world.lanes = std::make_shared<curlsupport::CurlLanePool>();
  const QString plain = QStringLiteral("http://127.0.0.1:%1").arg(g_world.host->plainPort());
  const QString tls = QStringLiteral("127.0.0.1:%1").arg(g_world.host->tlsPort());
  g_world.deviceUrl = plain;
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), plain);
  DRVUserDefault::setValue(QStringLiteral("APP_ID"), QStringLiteral("TESTAPPID0000001"));
  DRVUserDefault::setValue(QStringLiteral("APP_KEY"), QStringLiteral("00112233AABBCCDD"));
  DRVUserDefault::setValue(BaiduSettings::kOAuthHostKey, tls);
  DRVUserDefault::setValue(BaiduSettings::kPanHostKey, tls);
  DRVUserDefault::setValue(BaiduSettings::kClientSecretKey,
                           QStringLiteral("fuzzSecretFuzzSecretFuzzSecret01"));
  DRVUserDefault::setValue(BaiduSettings::kSignCredentialKey,
                           QStringLiteral("fuzzCredentialFuzzCredential0001"));
  DRVUserDefault::setMainKeyChainID(QStringLiteral("6F1C2B3A-0000-4000-8000-00000000ABCD"));
  return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

// The structured mutation of a reply (see above), or libFuzzer's own: the
// input's first byte (its reader) stays as it was.
size_t mutateReply(uint8_t *data, size_t size, size_t maxSize, std::minstd_rand &rng) {
  const uint8_t first = size > 0 ? data[0] : 0;
  const auto own = [&](size_t out) {
    if (size > 0 && out > 0 && readerOf(data[0]) != readerOf(first)) data[0] = first;
    return out;
  };
  if (size < 3 || rng() % 4 == 0) return own(LLVMFuzzerMutate(data, size, maxSize));
  const QByteArray body(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
  QList<QByteArray> parts;
  for (qsizetype at = 0;;) {
    const qsizetype next = body.indexOf("|||", at);
    parts.append(body.mid(at, next < 0 ? -1 : next - at));
    if (next < 0) break;
    at = next + 3;
  }
  const qsizetype pick = qsizetype(rng() % parts.size());
  const QJsonDocument doc = QJsonDocument::fromJson(parts.at(pick));
  if (doc.isNull()) return own(LLVMFuzzerMutate(data, size, maxSize));
  const QJsonValue whole = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
  // A third of these walk down from the top (objects, lists and new members
  // too); the rest pick one of the leaves, each as likely as the others, so
  // that a field deep in a reply is as likely as one at its top.
  const int leaves = leafCount(whole);
  int leaf = leaves > 0 ? int(rng() % unsigned(leaves)) : -1;
  const QJsonValue mutated =
      leaf < 0 || rng() % 3 == 0 ? mutateValue(whole, rng, 0) : mutateLeaf(whole, leaf, rng);
  parts[pick] = mutated.isArray() ? QJsonDocument(mutated.toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(mutated.toObject()).toJson(QJsonDocument::Compact);
  const QByteArray out = parts.join("|||");
  if (size_t(out.size()) + 2 > maxSize) return own(LLVMFuzzerMutate(data, size, maxSize));
  memcpy(data + 2, out.constData(), size_t(out.size()));
  return size_t(out.size()) + 2;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  Schedule &schedule = Schedule::instance();
  // libFuzzer hands a unit of its corpus, then (up to its mutation depth)
  // what the last call made of it: only a fresh unit goes to the reader the
  // schedule picks.
  if (!schedule.isLastMade(data, size)) {
    schedule.keep(data, size);
    if (const std::string *unit = schedule.unitFor(schedule.pickReader(rng), maxSize, rng)) {
      if (size == 0 || readerOf(data[0]) != readerOf(uint8_t((*unit)[0]))) {
        memcpy(data, unit->data(), unit->size());
        size = unit->size();
      }
    }
  }
  size = mutateReply(data, size, maxSize, rng);
  schedule.made(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const QByteArray input(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
  const uint8_t shape = data[1];
  const size_t servers = serverCalls().size();
  const size_t devices = deviceCalls().size();
  const size_t pick = readerOf(data[0]);
  signIn();
  // What an earlier download left is not this input's.
  if (std::exchange(g_world.folderUsed, false)) {
    QDir(g_world.folder).removeRecursively();
    QDir().mkpath(g_world.folder);
  }

  if (pick == servers + devices) {
    const QJsonDocument doc = QJsonDocument::fromJson(input);
    runKeeper(shape, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    return 0;
  }
  if (pick == servers + devices + 1) {
    runScan(input);
    return 0;
  }

  Answer answer;
  answer.status = kStatuses[shape & 7];
  answer.body = input;
  if (shape & 8) {
    const qsizetype eol = input.indexOf('\n');
    const QByteArray line = eol < 0 ? input : input.left(eol);
    answer.body = eol < 0 ? QByteArray() : input.mid(eol + 1);
    for (const QByteArray &h : line.split('|'))
      if (!h.trimmed().isEmpty()) answer.headers += h.trimmed() + "\r\n";
  }
  if (shape & 16) answer.contentType = "text/plain";
  answer.cutShort = shape & 32;
  answer.noLength = shape & 64;
  g_world.host->setAnswer(std::move(answer));

  auto seen = std::make_shared<Heard>();
  if (pick < servers) {
    serverCalls()[pick](serverCompletion(seen));
  } else {
    deviceCalls()[pick - servers](seen);
  }
  if (!waitFor([&] { return seen->calls > 0; })) return 0;
  // A second completion would land here.
  QCoreApplication::processEvents();
  check(seen->calls == 1 && seen->whole);
  return 0;
}
