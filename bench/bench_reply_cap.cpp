// What a device's refusal of 200 MB (HTTP 200, "result" false) costs the
// client: the peak resident memory the call adds and the main (GUI)
// thread's CPU time from the call's start to its completion. Measured, never
// asserted.
//
//   bench_reply_cap [runs, default 7] [MiB, default 200]
//
// Two calls meet the refusal: one whose answer is small (a new folder) and a
// folder listing, each with the refusal's members in both orders: "result"
// first, and "error" first (as a writer that sorts its members puts them). A local server on 127.0.0.1 makes
// the body as it sends it and reports how much of it the client took. Each call runs once to warm up, then
// the given number of times; the figures are the medians. Before and after figures come from builds of the
// old and the new code (the program uses only calls both have).
#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/UserInfo.h"
#include "fakes/ProcessMemory.h"
#include "network/Manager/files/NetworkFileManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Answers every request on 127.0.0.1 with one refusal of `size` bytes,
// announced by its length and sent in 64 KiB pieces until the client stops
// taking it.
class RefusalServer {
 public:
  explicit RefusalServer(qint64 size) : m_size(size) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listener, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~RefusalServer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
  // Body bytes the last answer handed to its socket.
  qint64 lastSent() const { return m_lastSent.load(); }
  // Whether the refusal's "error" comes before its "result".
  void setErrorFirst(bool errorFirst) { m_errorFirst = errorFirst; }

 private:
  void serve() {
    while (!m_stop) {
      const int fd = ::accept(m_listener, nullptr, nullptr);
      if (fd < 0) return;
      answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    // The request's head, then its body by Content-Length.
    QByteArray in;
    char buf[16384];
    qsizetype headEnd = -1;
    while ((headEnd = in.indexOf("\r\n\r\n")) < 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, n);
    }
    qint64 length = 0;
    for (const QByteArray &line : in.left(headEnd).split('\n'))
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    while (in.size() < headEnd + 4 + length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, n);
    }
    const bool errorFirst = m_errorFirst.load();
    const QByteArray head = errorFirst ? R"({"error":{"code":-40000,"msg":")"
                                       : R"({"result":false,"error":{"code":-40000,"msg":")";
    const QByteArray tail = errorFirst ? R"("},"result":false})" : R"("}})";
    const QByteArray status =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        QByteArray::number(m_size) + "\r\n\r\n";
    if (!sendAll(fd, status)) return;
    qint64 sent = 0;
    const QByteArray fill(64 * 1024, 'x');
    bool ok = sendAll(fd, head);
    if (ok) sent += head.size();
    while (ok && sent < m_size - tail.size()) {
      const QByteArray piece = fill.left(std::min<qint64>(fill.size(), m_size - tail.size() - sent));
      ok = sendAll(fd, piece);
      if (ok) sent += piece.size();
    }
    if (ok && sendAll(fd, tail)) sent += tail.size();
    m_lastSent = sent;
  }

  static bool sendAll(int fd, const QByteArray &data) {
    qsizetype done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.constData() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  qint64 m_size;
  int m_listener = -1;
  quint16 m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_errorFirst{false};
  std::atomic<qint64> m_lastSent{0};
  std::thread m_thread;
};

using testkit::resetPeak;
using testkit::statusKiB;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Figures {
  double addedMiB = 0;
  double guiMs = 0;
  double wallMs = 0;
  double takenMiB = 0;
  QString text;
};

template <typename Call>
Figures measure(RefusalServer &server, const Call &call) {
  // Let go of what an earlier run freed, so it does not count as resident.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const qint64 before = statusKiB("VmRSS:");
  resetPeak();
  bool done = false;
  Figures f;
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = threadCpuMs();
  call([&](bool, const std::optional<QString> &text) {
    done = true;
    f.text = text.value_or(QString());
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  f.guiMs = threadCpuMs() - cpu0;
  f.wallMs = wall.nsecsElapsed() / 1e6;
  f.addedMiB = (statusKiB("VmHWM:") - before) / 1024.0;
  // The server notes what it sent once the client has closed.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  f.takenMiB = server.lastSent() / 1048576.0;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  LogHelpers::setSwitch([] { return false; });
  const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
  const qint64 size = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 200) * 1048576;
  RefusalServer server(size);

  UserInfo record;
  record.setBaseUrl(server.baseUrl());
  record.setSession(QStringLiteral("bench"));
  record.setSysVerno(5020801);
  record.setUid(QStringLiteral("u-1"));
  record.setLoginStat(2);
  DRVGlobalInfo::setGlobalUserInfo(record);

  NetworkFileManager files;
  using Done = std::function<void(bool, const std::optional<QString> &)>;
  const struct {
    const char *name;
    std::function<void(Done)> call;
  } calls[] = {
      {"new folder (small answer)",
       [&](Done done) {
         files.doNewFolderWithPath(
             QStringLiteral("/p"), QStringLiteral("n"),
             [done](std::optional<QJsonObject> r, std::optional<QString> t) { done(r.has_value(), t); });
       }},
      {"folder listing",
       [&](Done done) {
         files.doFetcherFileListWithPathArray(
             QStringList{QStringLiteral("/p")}, 0, 100,
             [done](std::optional<FilePage> r, std::optional<QString> t) { done(r.has_value(), t); });
       }},
  };
  std::printf("refusal of %.0f MiB, %d runs after a warm-up, medians\n", size / 1048576.0, runs);
  for (const bool errorFirst : {false, true})
    for (const auto &c : calls) {
      server.setErrorFirst(errorFirst);
      measure(server, c.call);  // warm-up
      std::vector<double> added, gui, wall, taken;
      QString text;
      for (int i = 0; i < runs; ++i) {
        const Figures f = measure(server, c.call);
        added.push_back(f.addedMiB);
        gui.push_back(f.guiMs);
        wall.push_back(f.wallMs);
        taken.push_back(f.takenMiB);
        text = f.text;
      }
      const QByteArray name = QByteArray(c.name) + (errorFirst ? ", error first" : ", result first");
      std::printf("%-42s peak +%7.1f MiB  GUI thread %7.1f ms  wall %7.1f ms  sent %7.1f MiB  (%s)\n",
                  name.constData(), median(added), median(gui), median(wall), median(taken),
                  qUtf8Printable(text));
      std::fflush(stdout);
    }
  return 0;
}
