#pragma once
// A device's chunk endpoint on a bare socket on 127.0.0.1, for what an HTTP
// library will not do: take part of a chunk's body and drop the connection.
// The fate of each request is chosen from its head, before any of its body
// is read:
//  - Serve: answered as FakeUploadDevice answers it (the connection is kept
//    alive for the next request);
//  - Answer: the given status and body;
//  - Cut: after `cutAfter` body bytes the device stops answering (shuts its
//    sending side) and reads on until the client lets go, as a device does
//    whose upload handler went away while the socket lived on; the client
//    sees its connection end without an answer only once it has sent the
//    chunk.
// Every request is recorded with the connection it came on, and with its
// parts when its whole body was read.
//
// Threading: one thread accepts, one thread per connection; the destructor
// ends every connection and joins them. The script runs on those threads.

#include "UploadTestKit.h"
#include "fakes/RecordedRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <thread>

namespace transfertest {

class CuttingUploadDevice {
 public:
  struct Fate {
    enum Kind { Serve, Answer, Cut } kind = Serve;
    qint64 cutAfter = 0;
    int status = 200;
    QByteArray body;
    static Fate serve() { return {}; }
    static Fate cut(qint64 afterBytes) { return {Cut, afterBytes, 0, {}}; }
    static Fate answer(int status, const QByteArray &body) { return {Answer, 0, status, body}; }
  };
  // index counts requests from 0; connection counts accepted connections from 0.
  using Script = std::function<Fate(int index, int connection)>;

  struct Seen {
    int connection = 0;
    bool cut = false;
    testkit::RecordedRequest request;  // parts filled unless cut
  };

  explicit CuttingUploadDevice(Script script) : m_script(std::move(script)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
  }
  ~CuttingUploadDevice() {
    m_stopping = true;
    if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    {
      std::lock_guard g(m_mutex);
      for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : m_threads) t.join();
    if (m_listen >= 0) ::close(m_listen);
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
  FakeUploadDevice &store() { return m_store; }
  std::vector<Seen> seen() const {
    std::lock_guard g(m_mutex);
    return m_seen;
  }

 private:
  void acceptLoop() {
    for (int connection = 0;; ++connection) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard g(m_mutex);
      if (m_stopping) {
        ::close(fd);
        return;
      }
      m_open.push_back(fd);
      m_threads.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
  }

  // Reads up to n more bytes into buffer; false at the end of the stream.
  static bool readMore(int fd, QByteArray &buffer, qint64 n) {
    char chunk[64 * 1024];
    const ssize_t got = ::recv(fd, chunk, size_t(std::min<qint64>(n, qint64(sizeof chunk))), 0);
    if (got <= 0) return false;
    buffer.append(chunk, qsizetype(got));
    return true;
  }

  static QByteArray headerOf(const QByteArray &head, const QByteArray &name) {
    for (const QByteArray &line : head.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().toLower() == name) return line.mid(colon + 1).trimmed();
    }
    return {};
  }

  void serve(int fd, int connection) {
    QByteArray buffer;
    for (;;) {
      qsizetype end;
      while ((end = buffer.indexOf("\r\n\r\n")) < 0)
        if (!readMore(fd, buffer, 64 * 1024)) return finish(fd);
      const QByteArray head = buffer.left(end);
      buffer.remove(0, end + 4);
      const qint64 length = headerOf(head, "content-length").toLongLong();
      Fate fate;
      int index = 0;
      {
        std::lock_guard g(m_mutex);
        index = m_count++;
      }
      fate = m_script(index, connection);
      Seen seen;
      seen.connection = connection;
      seen.request.method = head.left(head.indexOf(' '));
      if (fate.kind == Fate::Cut) {
        while (buffer.size() < fate.cutAfter)
          if (!readMore(fd, buffer, fate.cutAfter - buffer.size())) break;
        seen.cut = true;
        record(std::move(seen));
        // No answer will come; the rest of the body is taken and dropped.
        ::shutdown(fd, SHUT_WR);
        qint64 left = length - buffer.size();
        buffer.clear();
        while (left > 0 && readMore(fd, buffer, left)) {
          left -= buffer.size();
          buffer.clear();
        }
        return finish(fd);
      }
      while (buffer.size() < length)
        if (!readMore(fd, buffer, length - buffer.size())) return finish(fd);
      seen.request.body = buffer.left(length);
      buffer.remove(0, length);
      const QByteArray type = headerOf(head, "content-type");
      seen.request.headers.append({"Content-Type", type});
      if (auto parts = testkit::parseMultipart(seen.request.body, type)) {
        seen.request.bodyKind = testkit::BodyKind::Multipart;
        seen.request.parts = *parts;
      }
      testkit::Reply reply = fate.kind == Fate::Serve ? m_store.answer(seen.request)
                                                      : testkit::Reply::json(fate.body, fate.status);
      record(std::move(seen));
      const QByteArray out = QByteArray("HTTP/1.1 ") + QByteArray::number(reply.status) +
                             " X\r\nContent-Type: " + reply.contentType +
                             "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" +
                             reply.body;
      if (::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL) != out.size()) return finish(fd);
    }
  }

  void record(Seen seen) {
    std::lock_guard g(m_mutex);
    m_seen.push_back(std::move(seen));
  }

  void finish(int fd) {
    std::lock_guard g(m_mutex);
    m_open.remove(fd);
    ::close(fd);
  }

  Script m_script;
  FakeUploadDevice m_store;
  int m_listen = -1;
  quint16 m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  mutable std::mutex m_mutex;  // guards the members below
  std::list<int> m_open;
  std::list<std::thread> m_threads;
  std::vector<Seen> m_seen;
  int m_count = 0;
};

}  // namespace transfertest
