#include "tunnel/service/CPGTunnelHttpReal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "PGEpoll.h"
#include "PGLocalCaller.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/service/CPGTunnel.h"
#include "tunnel/service/PGTunnelParam.h"

namespace {

// "127.0.0.1", "localhost" or "[::1]", with or without a port.
bool loopbackHost(const std::string &host) {
  std::string name = host;
  // A bracketed name keeps its brackets: "[::1]:80" becomes "[::1]". Otherwise the first colon
  // ends the name, so "localhost:8080" becomes "localhost". An empty Host matches nothing.
  if (!name.empty() && name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    name = name.substr(0, close + 1);
  } else if (const size_t colon = name.find(':'); colon != std::string::npos) {
    name.resize(colon);
  }
  return name == "127.0.0.1" || strcasecmp(name.c_str(), "localhost") == 0 || name == "[::1]";
}

constexpr unsigned kRequestLineMax = 2047;
constexpr unsigned kIdleReadSeconds = 5;
constexpr unsigned kHeaderValueMax = 127;

// Wraps after about 49.7 days; the differences taken from it are unsigned, so they stay right
// across the wrap.
uint32_t nowMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The value after "Name:" without leading spaces.
std::string headerValue(const std::string &line) {
  size_t at = line.find(':') + 1;
  while (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

bool startsWithNoCase(const std::string &line, const char *prefix) {
  return strncasecmp(line.c_str(), prefix, std::strlen(prefix)) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CPGTunnelHttpReal::CPGTunnelHttpReal() {
  m_thread.SetTag("pgTunnelHttp");
  pgEpollInit(&m_poll);
}

CPGTunnelHttpReal::~CPGTunnelHttpReal() {
  Clean();
}

// Tries portRange ports from the wanted one up: 8000 with 3 tries 8000, 8001 and 8002. With port 0
// the kernel chooses, and getsockname tells which one. A maxConn of 0 means no server and counts
// as success, with nothing opened.
int CPGTunnelHttpReal::Initialize(unsigned maxConn, unsigned portRange, const PGAddr &listen) {
  if (maxConn == 0) return 1;
  {
    std::lock_guard lock(m_mutex);
    m_slots.assign(maxConn, Slot{});
    for (Slot &s : m_slots) s.stamp = static_cast<uint16_t>(pgRandStamp(0));
  }
  m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Loopback only, whatever the address asks for.
  const unsigned range = portRange ? portRange : 1;
  for (unsigned i = 0; i < range; ++i) {
    const unsigned port = listen.usPort ? listen.usPort + i : 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(fd, 16) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0) {
      m_listen = fd;
      m_port = ntohs(sa.sin_port);
      pgTunnelLog("TunnelHttpReal::Initialize, listen address: 127.0.0.1:%u", m_port);
      // Must be set before the thread starts, as its loop ends at once when it reads false.
      m_running = true;
      if (!m_thread.Start(kPGThreadPriority, 0)) {
        pgTunnelLog("TunnelHttpReal::Initialize, start thread failed");
        Clean();
        return 0;
      }
      return 1;
    }
    ::close(fd);
    pgTunnelLog("TunnelHttpReal::Initialize, open listen socket failed, address: 127.0.0.1:%u", port);
  }
  pgTunnelLog("TunnelHttpReal::Initialize, open listen socket failed");
  Clean();
  return 0;
}

// The eventfd keeps its count until the thread reads it, so a wake sent between two polls still
// ends the next one.
void CPGTunnelHttpReal::Wake() {
  const uint64_t one = 1;
  if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
}

// The thread is told to end and woken before Stop, and the mutex is free by then, since the thread
// needs it to see the flag. The listen socket and the eventfd are closed only after Stop.
// Initialize also comes here when it fails part way.
void CPGTunnelHttpReal::Clean() {
  {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_ticked.notify_all();
  }
  Wake();
  m_thread.Stop();
  pgEpollRemoveClose(&m_poll, m_listen);
  m_listen = -1;
  pgEpollRemoveClose(&m_poll, m_wake);
  m_wake = -1;
  m_port = 0;
  AbortAll();
  std::lock_guard lock(m_mutex);
  m_slots.clear();
}

unsigned CPGTunnelHttpReal::ListenPort() {
  std::lock_guard lock(m_mutex);
  return m_port;
}

void CPGTunnelHttpReal::CloseSocket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  // Out of the server thread's poll first: its next wait must not name a
  // number that another socket may hold by then.
  pgEpollRemoveClose(&m_poll, fd);
}

void CPGTunnelHttpReal::AbortAll() {
  std::lock_guard lock(m_mutex);
  for (Slot &s : m_slots) {
    if (s.state == State::Free) continue;
    CloseSocket(s.fd);
    FreeSlot(s);
  }
}

// The stamp moves on instead of being reset, so that a late Reply with the old handle finds no
// match.
void CPGTunnelHttpReal::FreeSlot(Slot &s) {
  const uint16_t stamp = static_cast<uint16_t>(pgRandStamp(s.stamp));
  s = Slot{};
  s.stamp = stamp;
}

// The caller holds the mutex. A method still set means an unanswered request, so the tunnel is
// told to drop the handle; that has to come before FreeSlot, which changes the stamp the handle is
// made of.
void CPGTunnelHttpReal::Close(unsigned index) {
  Slot &s = m_slots[index];
  if (s.method != kNone && m_tunnel) m_tunnel->HttpAbort(HandleOf(index));
  CloseSocket(s.fd);
  FreeSlot(s);
}

// Used for a fresh connection and after a full answer, so one connection can carry several
// requests. Socket, buffer and stamp stay.
void CPGTunnelHttpReal::Ready(Slot &s) {
  s.used = s.offset = 0;
  s.contentLength = 0;
  s.method = kNone;
  s.wantRead = true;
  s.wantWrite = false;
  s.path.clear();
  s.param.clear();
  s.state = State::Head;
}

void CPGTunnelHttpReal::ThreadProc() {
  if (pgEpollCreate(&m_poll) < 0) {
    pgTunnelLog("CPGTunnelHttp::ThreadProc, create epoll failed, errno=%d", errno);
    return;
  }
  PGEpollSet rd, wr;
  pgEpollSetInit(&rd, 0, &m_poll);
  pgEpollSetInit(&wr, 1, &m_poll);
  uint32_t lastTick = nowMs();
  for (;;) {
    // Rebuilt on each pass, because Reply may change a slot's interest from another thread.
    pgEpollSetZero(&rd);
    pgEpollSetZero(&wr);
    {
      std::lock_guard lock(m_mutex);
      if (!m_running) break;
      pgEpollSetAdd(m_listen, &rd);
      if (m_wake >= 0) pgEpollSetAdd(m_wake, &rd);
      for (const Slot &s : m_slots) {
        if (s.state == State::Free) continue;
        if (s.wantRead) pgEpollSetAdd(s.fd, &rd);
        if (s.wantWrite) pgEpollSetAdd(s.fd, &wr);
      }
    }
    const uint32_t since = nowMs() - lastTick;
    // Waits for the rest of the current second: 300 ms after the last tick leaves 700.
    const int n = pgEpollWait(0, &rd, &wr, nullptr, since >= 1000 ? 0 : static_cast<int>(1000 - since));
    if (n < 0) {
      pgTunnelLog("TunnelHttp::ThreadProc, select failed, errno=%d, ulTemp=%u", errno, since);
      pgSleep(200);
    }
    std::lock_guard lock(m_mutex);
    // Steady traffic may keep the poll from ever timing out, so the elapsed time is checked as
    // well.
    if (n == 0 || nowMs() - lastTick >= 1000) {
      SecondTick();
      lastTick = nowMs();
    }
    if (m_ticksForTesting > 0) {
      for (; m_ticksForTesting > 0; --m_ticksForTesting) SecondTick();
      m_ticked.notify_all();
    }
    if (n <= 0) continue;
    if (m_wake >= 0 && pgEpollSetIsSet(m_wake, &rd)) {
      // Reading resets the count; left unread, the eventfd would stay readable.
      uint64_t count;
      (void)!::read(m_wake, &count, sizeof count);
    }
    if (pgEpollSetIsSet(m_listen, &rd)) Accept();
    for (unsigned i = 0; i < m_slots.size(); ++i) {
      Slot &s = m_slots[i];
      // The slots may have changed while the mutex was free during the poll, so state and interest
      // are checked again.
      if (s.state == State::Free) continue;
      int result = 0;
      if (s.wantRead && pgEpollSetIsSet(s.fd, &rd)) {
        if (s.state == State::Head) {
          result = RecvHead(i);
        } else if (s.state == State::Body) {
          result = RecvBody(i);
        } else {
          // No new request is read while one is being answered. The peek leaves the bytes in the
          // socket and only finds out whether the client is gone. Interest is dropped so that
          // waiting bytes do not end each poll; SecondTick turns it on again for a Working slot.
          s.wantRead = false;
          char peek[4];
          if (::recv(s.fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) <= 0) result = -1;
        }
      }
      if (result >= 0 && s.state == State::Sending && s.wantWrite && pgEpollSetIsSet(s.fd, &wr)) {
        result = SendRest(i);
      }
      // The handlers only report failure; closing is done here, so none of them goes on with a
      // slot it has just freed.
      if (result < 0 && s.state != State::Free) Close(i);
    }
  }
  pgEpollClose(&m_poll);
}

// Runs with the mutex held and advances m_second, the clock lastActive is taken from. A Working
// slot last active at 10 is watched for reading at 15 and, if still unanswered, again at 20;
// idling alone does not close it.
void CPGTunnelHttpReal::SecondTick() {
  ++m_second;
  for (unsigned i = 0; i < m_slots.size(); ++i) {
    Slot &s = m_slots[i];
    if (s.state == State::Free) continue;
    const unsigned idle = m_second - s.lastActive;
    if (s.state == State::Working) {
      // The tunnel owns the command; only a client that left is noticed.
      if (idle >= kIdleReadSeconds) {
        s.lastActive = m_second;
        s.wantRead = true;
      }
    } else if (idle >= kIdleCloseSeconds) {
      // No byte in or out for the time-out (a request never finished, an
      // answer never taken, a kept-alive connection left idle): the slot
      // goes back to the pool.
      Close(i);
    }
  }
}

// With the server running, the ticks are handed to its thread and the caller waits until all have
// run or Clean stops the server; otherwise they run here.
void CPGTunnelHttpReal::TickForTesting(unsigned seconds) {
  std::unique_lock lock(m_mutex);
  if (!m_running || m_wake < 0) {
    for (unsigned i = 0; i < seconds; ++i) SecondTick();
    return;
  }
  m_ticksForTesting += seconds;
  const uint64_t one = 1;
  (void)!::write(m_wake, &one, sizeof one);
  m_ticked.wait(lock, [this] { return m_ticksForTesting == 0 || !m_running; });
}

void CPGTunnelHttpReal::Accept() {
  const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    pgTunnelLog("TunnelHttpReal: HttpAccept: accept failed, errno=%d", errno);
    return;
  }
  // The commands drive the tunnel as this user: another local user reaches
  // 127.0.0.1 too, so only the owner's connections are read.
  if (!pgLocalCallerIsOwner(fd)) {
    pgTunnelLog("TunnelHttpReal: HttpAccept: a connection not of this user's is refused");
    ::close(fd);
    return;
  }
  for (unsigned i = 0; i < m_slots.size(); ++i) {
    Slot &s = m_slots[i];
    if (s.state != State::Free) continue;
    s.stamp = static_cast<uint16_t>(pgRandStamp(s.stamp));
    s.fd = fd;
    s.buf.assign(kBufSize, 0);
    s.lastActive = m_second;
    Ready(s);
    pgLogDebug("CPGTunnelHttpReal::HttpAccept success.");
    return;
  }
  // All slots are taken: the connection is closed without an answer.
  CloseSocket(fd);
  pgTunnelLog("TunnelHttpReal: HttpAccept: No idle http connection !");
}

// Adds what has arrived to the bytes kept so far and parses the head from its start each time, so
// a head split over several reads needs no saved parser state. Returns -1 to have the connection
// closed and 0 when more is needed.
int CPGTunnelHttpReal::RecvHead(unsigned index) {
  Slot &s = m_slots[index];
  // One byte stays free for the terminating zero that strstr relies on. When the buffer is full
  // the length is 0, recv returns 0 and the connection is closed.
  const ssize_t n = ::recv(s.fd, s.buf.data() + s.used, kBufSize - 1 - s.used, MSG_DONTWAIT);
  if (n <= 0) {
    pgTunnelLog("CPGTunnelHttpReal::HttpRecvHead, errno=%d", n == 0 ? 0 : errno);
    return -1;
  }
  s.used += static_cast<unsigned>(n);
  s.buf[s.used] = 0;
  s.lastActive = m_second;
  std::string requestLine, contentLength, origin, allowHeaders, host;
  bool first = true, hasOrigin = false;
  s.token.clear();
  unsigned at = s.offset;
  for (;;) {
    const char *start = s.buf.data() + at;
    const char *end = std::strstr(start, "\r\n");
    if (!end) return 0;  // the head is parsed again when more arrives
    const std::string line(start, end);
    at = static_cast<unsigned>(end + 2 - s.buf.data());
    if (line.empty()) break;
    if (first) {
      first = false;
      if (line.rfind("GET", 0) == 0)
        s.method = kGet;
      else if (line.rfind("POST", 0) == 0)
        s.method = kPost;
      else if (line.rfind("OPTIONS", 0) == 0)
        s.method = kOptions;
      if (s.method != kNone && line.size() <= kRequestLineMax) requestLine = line;
      continue;
    }
    if (startsWithNoCase(line, "Content-Length:") && line.size() <= 127) contentLength = headerValue(line);
    // hasOrigin is kept apart from the text, so an Origin header with no value is still checked
    // against the list.
    if (startsWithNoCase(line, "Origin:") && line.size() <= 255) origin = headerValue(line), hasOrigin = true;
    if (startsWithNoCase(line, "Host:") && line.size() <= 255) host = headerValue(line);
    if (startsWithNoCase(line, "X-PGTunnel-Token:") && line.size() <= 255) s.token = headerValue(line);
    if (startsWithNoCase(line, "Access-Control-Request-Headers:") && line.size() <= 255) {
      allowHeaders = headerValue(line);
    }
  }
  if (requestLine.empty()) return -1;
  s.offset = at;
  return HeadDone(index, requestLine, contentLength, origin, hasOrigin, allowHeaders, host);
}

// Host and origin are checked before anything else, so a preflight is refused by the same rule as
// a command. Returns -1 to close, 0 to wait for the rest of the body, 1 when the request was
// answered or passed on.
int CPGTunnelHttpReal::HeadDone(unsigned index, const std::string &requestLine,
                                const std::string &contentLength, const std::string &origin, bool hasOrigin,
                                const std::string &allowHeaders, const std::string &host) {
  Slot &s = m_slots[index];
  // A page of another site must not drive the server: only loopback names
  // (no DNS rebinding) and listed origins are answered.
  if (!loopbackHost(host) || (hasOrigin && !OriginAllowed(origin))) {
    pgTunnelLog("CPGTunnelHttpReal::HttpRecvHead, refused host or origin");
    return -1;
  }
  if (s.method == kOptions) {
    if (!hasOrigin) return -1;
    const auto pick = [](const std::string &v) { return v.empty() || v.size() > kHeaderValueMax ? "*" : v; };
    char answer[1024];
    const int n =
        std::snprintf(answer, sizeof answer,
                      "HTTP/1.1 200 OK\r\nServer: pgTunnel 1.0\r\nAccess-Control-Allow-Methods: POST, GET, "
                      "OPTIONS\r\nAccess-Control-Allow-Headers: %s\r\nAccess-Control-Allow-Origin: "
                      "%s\r\nAccess-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Private-Network: "
                      "true\r\nAccess-Control-Max-Age: 86400\r\nCache-Control: no-cache\r\nContent-Length: "
                      "0\r\n\r\n",
                      pick(allowHeaders).c_str(), pick(origin).c_str());
    // snprintf gives the length the text needed, so above 1023 the answer was cut.
    if (n < 1 || n > 1023) return -1;
    pgTunnelLog("CPGTunnelHttpReal::HttpRecvHead, option response=%s", answer);
    if (::send(s.fd, answer, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT) != n) return -1;
    if (s.offset >= s.used) s.offset = s.used = 0;
    s.method = kNone;
    s.state = State::Head;
    s.wantRead = true;
    return 1;
  }
  // "GET /Start?x=1 HTTP/1.1" gives the uri "Start?x=1", then the path "Start" and the param
  // "x=1". Without a slash and a space after it the connection is closed.
  const size_t slash = requestLine.find('/');
  const size_t space = slash == std::string::npos ? slash : requestLine.find(' ', slash);
  if (space == std::string::npos) return -1;
  std::string uri = requestLine.substr(slash + 1, space - slash - 1);
  s.contentLength = contentLength.size() <= 63
                        ? static_cast<unsigned>(std::strtoul(contentLength.c_str(), nullptr, 10))
                        : 0;
  if (!contentLength.empty())
    pgTunnelLog("CPGTunnelHttpReal::HttpRecvHead, uCntLen=%s", contentLength.c_str());
  s.origin = !hasOrigin ? "*" : origin.size() <= kHeaderValueMax ? origin : "";
  if (hasOrigin) pgTunnelLog("CPGTunnelHttpReal::HttpRecvHead, szOrigin=%s", s.origin.c_str());
  // The query is split off before decoding, so an encoded "?" stays in its part.
  const size_t q = s.method == kGet ? uri.find('?') : std::string::npos;
  s.path = uri.substr(0, q);
  s.param = q == std::string::npos ? std::string() : uri.substr(q + 1);
  // Only the path is decoded here: each command decodes the values it marks,
  // once, after the parameters were split.
  UrlDecode(s.path);
  // offset never passes used, so the difference cannot wrap. With 230 bytes received, a head of
  // 200 and a length of 50, 30 are there and RecvBody waits for 20 more.
  if (s.used - s.offset < s.contentLength) {
    s.wantRead = true;
    s.state = State::Body;
    return 0;
  }
  return Complete(index);
}

// The body is collected behind the head in the same buffer, so both together must fit in kBufSize
// - 1 bytes.
int CPGTunnelHttpReal::RecvBody(unsigned index) {
  Slot &s = m_slots[index];
  const ssize_t n = ::recv(s.fd, s.buf.data() + s.used, kBufSize - 1 - s.used, MSG_DONTWAIT);
  if (n <= 0) return -1;
  s.used += static_cast<unsigned>(n);
  s.buf[s.used] = 0;
  s.lastActive = m_second;
  if (s.used - s.offset < s.contentLength) {
    s.wantRead = true;
    return 0;
  }
  return Complete(index);
}

// The parameters are copied out before the buffer is given up, since BuildResponse writes the
// answer into it. Working is set before Dispatch because BuildResponse refuses any other state.
int CPGTunnelHttpReal::Complete(unsigned index) {
  Slot &s = m_slots[index];
  if (s.method == kPost) s.param.assign(s.buf.data() + s.offset, s.used - s.offset);
  s.wantRead = false;
  s.state = State::Working;
  s.used = s.offset = 0;
  return Dispatch(index) ? 1 : -1;
}

// A path without a dot is a command: it needs the token, and its answer comes later through Reply.
// A path with a dot is a file, answered at once without a token. HttpRequest runs with the mutex
// held, which Reply takes too. A result of 0 has the connection closed.
int CPGTunnelHttpReal::Dispatch(unsigned index) {
  Slot &s = m_slots[index];
  if (s.path.find('.') == std::string::npos) {
    if (!TokenOk(s)) {
      pgTunnelLog("CPGTunnelHttpReal::HttpDispatch, command without its token refused");
      return 0;
    }
    return m_tunnel && m_tunnel->HttpRequest(HandleOf(index), s.path.c_str(), s.param.c_str()) ? 1 : 0;
  }
  const std::string *content = strcasecmp(s.path.c_str(), "pgTunnel.js") == 0 ? &Script() : nullptr;
  // No resource folder is offered beside the program: every other file is 404.
  const bool ok = content ? BuildResponse(index, 200, ContentType(s.path.c_str()), content->data(),
                                          static_cast<unsigned>(content->size()))
                          : BuildResponse(index, 404, nullptr, nullptr, 0);
  if (!ok) return 0;
  return SendRest(index) >= 0 ? 1 : 0;
}

bool CPGTunnelHttpReal::BuildResponse(unsigned index, unsigned status, const char *type, const char *content,
                                      unsigned len) {
  Slot &s = m_slots[index];
  // Gives one request one answer: after the first, the slot is Sending or back at Head, and a
  // further one is refused.
  if (s.state != State::Working) return false;
  int n;
  if (type && content) {
    n = std::snprintf(s.buf.data(), kBufSize,
                      "HTTP/1.1 %u OK\r\nServer: pgTunnel 1.0\r\nCache-Control: no-cache\r\nContent-Type: "
                      "%s\r\nContent-Length: %u\r\nAccess-Control-Allow-Origin: %s\r\n\r\n",
                      status, type, len, s.origin.c_str());
    if (n < 1 || static_cast<unsigned>(n) >= kBufSize) return false;
    // Head and body share the buffer. When they do not fit, the slot stays in Working.
    if (n + len >= kBufSize) {
      pgTunnelLog("CPGTunnelHttpReal::BuildResponse, buffer too short.");
      return false;
    }
    std::memcpy(s.buf.data() + n, content, len);
    n += static_cast<int>(len);
  } else {
    n = std::snprintf(
        s.buf.data(), kBufSize,
        "HTTP/1.1 %u OK\r\nServer: pgTunnel 1.0\r\nCache-Control: no-cache\r\nAccess-Control-Allow-Origin: "
        "%s\r\n\r\n",
        status, s.origin.c_str());
    if (n < 1 || static_cast<unsigned>(n) >= kBufSize) return false;
  }
  s.used = static_cast<unsigned>(n);
  s.offset = 0;
  s.state = State::Sending;
  return true;
}

// Sends what the socket takes: if 2000 of 3000 bytes go, offset becomes 2000 and write interest is
// set, and the thread sends the last 1000 later. 1 means all sent and the slot ready for the next
// request, 0 that some is left, -1 that the connection failed.
int CPGTunnelHttpReal::SendRest(unsigned index) {
  Slot &s = m_slots[index];
  const ssize_t n = ::send(s.fd, s.buf.data() + s.offset, s.used - s.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  // Only bytes taken count as activity, so SecondTick closes a client that stops reading.
  if (n > 0) {
    s.offset += static_cast<unsigned>(n);
    s.lastActive = m_second;
  }
  if (s.offset >= s.used) {
    Ready(s);
    return 1;
  }
  s.wantWrite = true;
  return 0;
}

// Bits 16 to 27 of the handle are the slot and the low 16 its stamp: 0x0003ABCD is slot 3 with
// stamp 0xABCD. Returns 0 when the stamp no longer matches or the answer cannot be built or sent.
int CPGTunnelHttpReal::Reply(unsigned handle, unsigned status, const char *contentType, const char *body,
                             unsigned len) {
  std::lock_guard lock(m_mutex);
  const unsigned index = (handle >> 16) & 0xFFF;
  if (index >= m_slots.size() || m_slots[index].stamp != (handle & 0xFFFF)) return 0;
  if (!BuildResponse(index, status, contentType, body, len)) return 0;
  // The command is answered, so the Close below must not abort it at the tunnel.
  m_slots[index].method = kNone;
  const int sent = SendRest(index);
  if (sent < 0) Close(index);
  // The server thread waits with the slot's old interest: let it look again.
  Wake();
  return sent < 0 ? 0 : 1;
}

// Decoded text is not looked at again: "%2541" becomes "%41". A % without two hex digits after it
// stays as it is.
void CPGTunnelHttpReal::UrlDecode(std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  text = std::move(out);
}

// ---- Access ----

void CPGTunnelHttpReal::SetAccess(std::string token, std::vector<std::string> origins) {
  std::lock_guard lock(m_mutex);
  m_token = std::move(token);
  m_origins = std::move(origins);
}

std::string CPGTunnelHttpReal::NewToken() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  // 32 digits of 4 random bits each make 128 bits.
  for (unsigned i = 0; i < 32; ++i) token += kHex[rd() & 15];
  return token;
}

bool CPGTunnelHttpReal::OriginAllowed(const std::string &origin) const {
  // An exact match, scheme and port included. With an empty list, any request found to carry an
  // Origin is refused.
  return std::find(m_origins.begin(), m_origins.end(), origin) != m_origins.end();
}

bool CPGTunnelHttpReal::TokenOk(const Slot &s) const {
  // Until SetAccess gives a token, commands are refused.
  if (m_token.empty()) return false;
  std::string given = s.token;
  if (given.empty()) pgTunnelParamGet(s.param, "token", given);
  // Compared over the whole length, whatever matches first.
  unsigned diff = given.size() != m_token.size();
  for (size_t i = 0; i < m_token.size(); ++i) diff |= (i < given.size() ? given[i] : 0) ^ m_token[i];
  return diff == 0;
}
