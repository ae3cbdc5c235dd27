#include "BoundedHttpServer.h"

#include "PGLocalCaller.h"

#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

// Room for a chunked body's framing on top of its payload: the size lines
// and line ends of chunks as the client's libraries cut them (tens of KiB
// each), and the trailer.
size_t withFraming(size_t payload) {
  const size_t room = payload / 8 + 64 * 1024;
  return payload > std::numeric_limits<size_t>::max() - room ? std::numeric_limits<size_t>::max()
                                                             : payload + room;
}

// Threads at once, the owner's connections and other callers' together:
// other callers hold at most kMaxConnections of them for long (the rest only
// learn who called and hand their connection on), so only the owner's own
// connections could ever reach this.
constexpr size_t kMaxThreads = 4 * BoundedHttpServer::kMaxConnections;

// A thread for each connection, up to a bound; connections past it wait for
// a thread to finish its own. A connection's thread takes the next waiting
// one before it ends.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max) : m_max(max) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(m_mutex);
    if (m_running >= m_max) {
      m_waiting.push_back(std::move(fn));
      return;
    }
    ++m_running;
    try {
      std::thread([this, first = std::move(fn)]() mutable { run(std::move(first)); }).detach();
    } catch (const std::system_error &) {
      // No thread to be had now: the connection waits for a running one.
      --m_running;
      if (m_running > 0) {
        m_waiting.push_back(std::move(fn));
        return;
      }
      lock.unlock();
      fn();
    }
  }

  void shutdown() override {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
  }

 private:
  void run(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(m_mutex);
      if (m_waiting.empty()) {
        --m_running;
        m_done.notify_all();
        return;  // touches nothing of the queue past this point
      }
      fn = std::move(m_waiting.front());
      m_waiting.pop_front();
    }
  }

  const size_t m_max;
  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_done;
  size_t m_running = 0;
  std::deque<std::function<void()>> m_waiting;
};

// The numeric address and port of one end of a socket.
void endOf(int fd, bool peer, std::string &ip, int &port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto *a = reinterpret_cast<sockaddr *>(&address);
  if ((peer ? ::getpeername(fd, a, &size) : ::getsockname(fd, a, &size)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(a, size, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0)
    return;
  ip = host;
  port = std::atoi(service);
}

// A connection's socket as the library reads and writes it, which counts what
// each request sends: the head line by line, then the body.
class BoundedStream : public httplib::Stream {
 public:
  struct Bounds {
    std::chrono::milliseconds headPatience;
    size_t maxBody;
    std::chrono::microseconds readTimeout;
    std::chrono::microseconds writeTimeout;
    // The budget the body counts against as it is read, shared with the
    // other connections of its kind; none for the owner's.
    std::atomic<size_t> *shared = nullptr;
    size_t sharedMax = 0;
  };

  BoundedStream(int fd, const Bounds &bounds) : m_fd(fd), m_bounds(bounds) {}
  ~BoundedStream() { release(); }
  BoundedStream(const BoundedStream &) = delete;
  BoundedStream &operator=(const BoundedStream &) = delete;

  // Waits up to idle for the next request's first byte, while keepGoing;
  // its head's time starts then.
  bool nextRequest(std::chrono::seconds idle, const std::function<bool()> &keepGoing) {
    // The last request's body went with its answer, before the connection
    // idles: its share goes back now, not when the next request comes.
    release();
    if (m_refused) return false;
    const Clock::time_point end = Clock::now() + idle;
    while (m_at == m_size) {
      if (!keepGoing()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      const int ready =
          waitFor(POLLIN, std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(100)));
      if (ready < 0) return false;
      if (ready > 0 && !fill()) return false;
    }
    m_inHead = true;
    m_headBytes = m_headLines = m_lineBytes = 0;
    m_lastByte = 0;
    m_bodyBytes = 0;
    m_headEnd = Clock::now() + m_bounds.headPatience;
    return true;
  }

  bool refused() const { return m_refused; }

  bool is_readable() const override {
    return m_at < m_size || const_cast<BoundedStream *>(this)->waitFor(POLLIN, readPatience()) > 0;
  }
  bool is_writable() const override {
    return !m_refused &&
           const_cast<BoundedStream *>(this)->waitFor(
               POLLOUT, std::chrono::duration_cast<std::chrono::milliseconds>(m_bounds.writeTimeout)) > 0;
  }

  ssize_t read(char *ptr, size_t size) override {
    if (m_refused) return -1;
    if (m_at == m_size) {
      const int ready = waitFor(POLLIN, readPatience());
      if (ready <= 0) {
        if (m_inHead && Clock::now() >= m_headEnd) refuse(408, "Request Timeout");
        return -1;
      }
      if (!fill()) return m_eof ? 0 : -1;
    }
    const size_t n = std::min(size, m_size - m_at);
    std::memcpy(ptr, m_buffer + m_at, n);
    m_at += n;
    return count(ptr, n) ? static_cast<ssize_t>(n) : -1;
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override { endOf(m_fd, true, ip, port); }
  void get_local_ip_and_port(std::string &ip, int &port) const override { endOf(m_fd, false, ip, port); }
  socket_t socket() const override { return m_fd; }

 private:
  // How long a read may wait: the read timeout, and within a head no longer
  // than the head has left, rounded up: a wait cut short of the head's end
  // would end the read without the head's answer.
  std::chrono::milliseconds readPatience() const {
    auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(m_bounds.readTimeout);
    if (m_inHead)
      patience = std::min(patience,
                          std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(m_headEnd - Clock::now())));
    return patience;
  }

  // poll() on the socket: above 0 ready, 0 not within patience, below 0 gone.
  int waitFor(short events, std::chrono::milliseconds patience) {
    pollfd p{m_fd, events, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, patience.count())));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events)) return -1;
    return ready;
  }

  bool fill() {
    ssize_t got;
    do {
      got = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      m_eof = got == 0;
      return false;
    }
    m_at = 0;
    m_size = static_cast<size_t>(got);
    return true;
  }

  // Counts bytes handed to the library: head bytes and lines up to the empty
  // line that ends the head (the library's own rule: a line ends with "\n",
  // the head with a line of "\r\n" alone), then body bytes.
  bool count(const char *data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!m_inHead) {
        m_bodyBytes += n - i;
        if (m_bodyBytes > m_bounds.maxBody) {
          refuse(413, "Payload Too Large");
          return false;
        }
        if (!reserve(n - i)) {
          refuse(503, "Service Unavailable");
          return false;
        }
        return true;
      }
      const char c = data[i];
      ++m_headBytes;
      ++m_lineBytes;
      if (c == '\n') {
        ++m_headLines;
        const bool empty = m_lineBytes == 2 && m_lastByte == '\r';
        m_lineBytes = 0;
        if (empty && m_headLines > 1) m_inHead = false;
      }
      m_lastByte = c;
      if (m_inHead && (m_headBytes > BoundedHttpServer::kMaxHeadBytes ||
                       m_headLines > BoundedHttpServer::kMaxHeadLines)) {
        refuse(431, "Request Header Fields Too Large");
        return false;
      }
    }
    return true;
  }

  // Takes bytes out of the shared budget for the body being read: false,
  // taking nothing, when they would pass it.
  bool reserve(size_t bytes) {
    if (!m_bounds.shared) return true;
    size_t held = m_bounds.shared->load();
    do {
      if (held > m_bounds.sharedMax || bytes > m_bounds.sharedMax - held) return false;
    } while (!m_bounds.shared->compare_exchange_weak(held, held + bytes));
    m_reserved += bytes;
    return true;
  }
  void release() {
    if (m_bounds.shared && m_reserved) m_bounds.shared->fetch_sub(m_reserved);
    m_reserved = 0;
  }

  // Answers the request with status and ends the connection: what the caller
  // already sent is read (a little, briefly) so that the answer is not lost
  // to a reset, and nothing more is taken or written.
  void refuse(int status, const char *reason) {
    if (m_refused) return;
    m_refused = true;
    const std::string body = std::string(reason) + "\n";
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    if (waitFor(POLLOUT, std::chrono::milliseconds(500)) > 0)
      ::send(m_fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(m_fd, SHUT_WR);
    size_t drained = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(500);
    while (drained < 1024 * 1024 && Clock::now() < end &&
           waitFor(POLLIN, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) > 0) {
      const ssize_t got = ::recv(m_fd, m_buffer, sizeof m_buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      drained += static_cast<size_t>(got);
    }
  }

  const int m_fd;
  const Bounds m_bounds;
  char m_buffer[16 * 1024];
  size_t m_at = 0, m_size = 0;  // the unread part of m_buffer
  bool m_eof = false;
  bool m_refused = false;
  bool m_inHead = false;
  size_t m_headBytes = 0, m_headLines = 0, m_lineBytes = 0;
  char m_lastByte = 0;
  size_t m_bodyBytes = 0;
  size_t m_reserved = 0;  // what this connection holds of the shared budget
  Clock::time_point m_headEnd;
};

// Large blocks each mapped on their own, at a fixed size: the allocator's own
// threshold grows to the largest block freed (a whole body), after which
// bodies come from heaps that keep their memory once freed.
void mapLargeBlocksAlone() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
}

}  // namespace

BoundedHttpServer::BoundedHttpServer() : m_owner(static_cast<uint32_t>(::geteuid())) {
  mapLargeBlocksAlone();
  // Asked for once the socket listens, before the first accept: the
  // library's backlog of five would drop the connections a burst of callers
  // opens before they are taken (each then waits a second or more for its
  // retry), the owner's among them.
  new_task_queue = [this] {
    ::listen(svr_sock_, static_cast<int>(kMaxConnections));
    return new ConnectionThreads(kMaxThreads);
  };
}

BoundedHttpServer::~BoundedHttpServer() {
  // Only a server that never ran its connections to the end leaves any.
  for (const socket_t sock : m_waiting) ::close(sock);
}

size_t BoundedHttpServer::waitingConnections() {
  std::lock_guard lock(m_strangersMutex);
  return m_waiting.size();
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  const std::optional<uint32_t> caller = pgLocalCallerUser(sock);
  if (caller && *caller == m_owner) return serve(sock, false);
  {
    std::unique_lock lock(m_strangersMutex);
    if (m_strangers >= kMaxConnections) {
      // As many again may wait, each holding a descriptor; past that they
      // would take the descriptors the owner's connections and files need.
      if (m_waiting.size() < kMaxConnections) {
        m_waiting.push_back(sock);
        return false;
      }
      lock.unlock();
      ::close(sock);
      return false;
    }
    ++m_strangers;
  }
  bool served = serve(sock, true);
  for (;;) {
    socket_t next;
    {
      std::unique_lock lock(m_strangersMutex);
      if (m_waiting.empty()) {
        const bool last = --m_strangers == 0;
        lock.unlock();
        // What their bodies took stays in the allocator's arenas, one per
        // thread that served them: handed back once none is served.
        if (last) ::malloc_trim(0);
        return served;
      }
      next = m_waiting.front();
      m_waiting.pop_front();
    }
    served = serve(next, true);
  }
}

bool BoundedHttpServer::serve(socket_t sock, bool stranger) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const BoundedStream::Bounds bounds{
      m_headPatience,
      withFraming(payload_max_length_),
      std::chrono::duration_cast<microseconds>(seconds(read_timeout_sec_)) + microseconds(read_timeout_usec_),
      std::chrono::duration_cast<microseconds>(seconds(write_timeout_sec_)) +
          microseconds(write_timeout_usec_),
      stranger ? &m_strangerBody : nullptr,
      kStrangerBodyBytes};
  bool served = false;
  {
    BoundedStream stream(sock, bounds);
    size_t left = keep_alive_max_count_;
    const auto listening = [this] { return svr_sock_ != INVALID_SOCKET; };
    while (left > 0 && stream.nextRequest(seconds(keep_alive_timeout_sec_), listening)) {
      bool closed = false;
      served = process_request(stream, left == 1, closed, [](httplib::Request &) {});
      if (!served || closed || stream.refused()) break;
      --left;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace demo
