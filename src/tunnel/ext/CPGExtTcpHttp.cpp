// HTTP tracking of the TCP port extension's accepted sockets: request heads,
// local answers, the request, response-head and response-body phases, and
// the response cache. Runs under the module mutex.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pgUtil.h"
#include "tunnel/ext/CPGExtTcp.h"
#include "tunnel/ext/CPGExtTcpParts.h"

namespace {

// This comes to 32512 bytes. httpServe receives at most what is left up to it, and both parsers
// get it as their limit, so a head that has not ended by then closes or resets the socket instead
// of growing the buffer.
constexpr size_t kHeadLimit = kPGExtTcpBufSize - 256;

// Callers ask this only after a negative result and test a result of 0 separately, because an
// orderly end leaves errno as some earlier call set it.
bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == 0;
}

// Methods without a state of their own become Raw, so their bytes pass without request and
// response phases. OPTIONS and CONNECT have been dealt with before this is asked.
PGHttpState stateOf(PGHttpMethod m) {
  switch (m) {
    case PGHttpMethod::Get:
      return PGHttpState::Get;
    case PGHttpMethod::Post:
      return PGHttpState::Post;
    case PGHttpMethod::Head:
      return PGHttpState::Head;
    default:
      return PGHttpState::Raw;
  }
}

// How a local stream ended by a receive that gave no bytes: 0 is the
// client's orderly end, an error (a reset) is told as a reset.
unsigned int recvEndKind(ssize_t r) {
  return r == 0 ? kPGExtTcpEndClosed : kPGExtTcpEndReset;
}

bool tracked(const PGHttpState s) {
  return s == PGHttpState::Get || s == PGHttpState::Post || s == PGHttpState::Head;
}

uint32_t nowMs32() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

// Sends a local answer whole, or fails the socket.
bool CPGExtTcp::httpSendLocal(Sock *s, const std::string &reply) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the process.
  const ssize_t r = send(s->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  if (r != ssize_t(reply.size())) {
    pgLogPrint(1, "pgExtTcp SockRecvSvr failed, OnDisconnect");
    // The answer went short (a failed or would-block send): a cut, so the
    // client cannot take what came for the whole answer.
    sockDisconnect(s, kPGExtTcpEndReset);
    return false;
  }
  return true;
}

// Brings the socket back to waiting for a request head on the same connection. The host, the
// handles, the flags and hostChanged stay, so a next request to the same host goes on through the
// handles already attached. The unread bytes in `in` stay too, as they may be the next request.
void CPGExtTcp::httpReset(Sock *s) {
  s->state = PGHttpState::Wait;
  s->phase = PGHttpPhase::None;
  s->method = PGHttpMethod::Raw;
  s->cacheMode = 0;
  s->cntLen = 0;
  s->bodyPos = 0;
  s->chunked = false;
  s->chunks.Reset();
  s->headLeft = 0;
  s->headDone = false;
  s->contentType.clear();
  s->target.clear();
  s->cacheName.clear();
  s->cachePath.clear();
  s->query.clear();
  s->out.clear();
  s->outSent = 0;
  s->outLocal = false;
  s->cacheSent = 0;
  s->cacheLen = 0;
  s->cacheHeadWritten = false;
  s->wait = 0;
  // The socket must leave the pending list before the flag drops, or httpCacheSecond would go on
  // counting for a request that is over.
  if (s->pending && s->worker < m_workers.size()) pgexttcp::eraseOne(m_workers[s->worker]->pending, s);
  s->pending = false;
  // Bytes already moved into `in` no longer make the descriptor readable, so this flag is what
  // gets a pipelined request parsed.
  s->parsePending = !s->in.empty();
  want(s, kPGExtTcpWantRead);
}

// A readable accepted HTTP socket, or one whose next request already waits.
bool CPGExtTcp::httpServe(Sock *s) {
  // A one-time look for the client's end. MSG_PEEK leaves the bytes in the socket, so a next
  // request waiting there is not lost.
  if (s->poll & kPGExtTcpWantPeek) {
    s->poll &= ~kPGExtTcpWantPeek;
    char peek[4];
    const ssize_t r = recv(s->fd, peek, sizeof(peek), MSG_PEEK);
    if (r == 0 || (r < 0 && !wouldBlock(errno))) {
      pgLogPrint(2, "CPGExtTcp::SockServerPeek, Disconnect, AddrSock=%s", s->name.c_str());
      sockDisconnect(s, recvEndKind(r));
      return false;
    }
  }
  const bool parseNow = s->parsePending;
  s->parsePending = false;
  if (s->state == PGHttpState::Wait) {
    if (!parseNow || s->in.empty()) {
      // Besides refusing an overlong head, this keeps the receive length below above zero. A
      // receive of length 0 returns 0, which would be taken for the client's close.
      if (s->in.size() >= kHeadLimit) {
        pgLogPrint(1, "ExtTcp::SockRequestHead, http request too long.");
        sockDisconnect(s, kPGExtTcpEndClosed);
        return false;
      }
      char buf[kPGExtTcpBufSize];
      const ssize_t r = recv(s->fd, buf, kHeadLimit - s->in.size(), 0);
      if (r == 0 || (r < 0 && !wouldBlock(errno))) {
        pgLogPrint(2, "CPGExtTcp::SockRequestHead, Disconnect, AddrSock=%s", s->name.c_str());
        sockDisconnect(s, recvEndKind(r));
        return false;
      }
      if (r > 0) {
        s->in.append(buf, size_t(r));
        if (s->worker < m_workers.size()) s->lastRead = m_workers[s->worker]->tick;
      }
    }
    // False means the socket was freed, so nothing here may touch s after it.
    if (!httpRequestHead(s)) return false;
    return httpAfterHead(s);
  }
  if (s->cacheMode) return httpCacheStep(s);
  // A raw stream, or the request phase: the reader takes the bytes; in the
  // response phases the next request waits in the socket.
  post(s->reader, kPGExtTcpCanRead);
  // The worker stops watching for reading until httpRead finds that it needs more bytes and asks
  // again through want().
  s->poll &= ~kPGExtTcpWantRead;
  return true;
}

// Parses what `in` holds and sets up the request phase, or answers locally. An incomplete head
// leaves both the buffer and the Wait state as they are, so the next call parses again from the
// start with more bytes. True with the state still Wait means that there is nothing to tell the
// owner.
bool CPGExtTcp::httpRequestHead(Sock *s) {
  PGHttpRequestHead h;
  switch (pgHttpParseRequest(s->in, kHeadLimit, &h)) {
    case PGHttpParse::NeedMore:
      s->poll |= kPGExtTcpWantRead;
      return true;
    case PGHttpParse::Raw:
      s->state = PGHttpState::Raw;
      return true;
    case PGHttpParse::TooLong:
      pgLogPrint(1, "ExtTcp::SockRequestHead, http request too long.");
      sockDisconnect(s, kPGExtTcpEndClosed);
      return false;
    case PGHttpParse::Bad:
      pgLogPrint(1, "ExtTcp::SockRequestHead, bad request head, AddrSock=%s", s->name.c_str());
      sockDisconnect(s, kPGExtTcpEndClosed);
      return false;
    case PGHttpParse::Done:
      break;
  }
  if (h.method == PGHttpMethod::Options) {
    const std::string reply = pgHttpReplyOptions(h.acrHeaders, h.origin);
    if (reply.size() >= 512 || !httpSendLocal(s, reply)) {
      if (sockAlive(s->id)) sockDisconnect(s, kPGExtTcpEndClosed);
      return false;
    }
    s->in.erase(0, h.headLen);
    httpReset(s);
    return true;
  }
  if (h.method == PGHttpMethod::Connect) {
    std::string target;
    if (!pgHttpConnectTarget(s->in, &target)) {
      sockDisconnect(s, kPGExtTcpEndClosed);
      return false;
    }
    // The client gets its answer before the owner is asked in httpAfterHead, so a refusal by the
    // owner shows as a closed connection after a successful CONNECT.
    if (!httpSendLocal(s, std::string(kPGHttpConnectReply))) return false;
    s->in.erase(0, h.headLen);
    // Keeping the CONNECT target as the current host means that a request head read inside the
    // tunnel starts a new carriage only when it names another host.
    s->host = target;
    s->state = PGHttpState::Connect;
    return true;
  }
  s->target = h.target;
  if (m_cacheOn && (h.method == PGHttpMethod::Get || h.method == PGHttpMethod::Post)) {
    PGHttpCacheTarget ct;
    if (pgHttpCacheAddressed(h.target, m_config.sCachePrefix, &ct)) {
      // The name comes from the client: one plain file name or nothing.
      if (!pgHttpCacheNameValid(ct.name)) {
        pgLogPrint(1, "ExtTcp::SockRequestHead, bad cache name, AddrSock=%s", s->name.c_str());
        sockDisconnect(s, kPGExtTcpEndClosed);
        return false;
      }
      s->in.erase(0, h.headLen);
      // Mode 2 is a request the client addressed to the cache itself; mode 1 is a slow POST that
      // httpCacheSecond takes over. In mode 2 the head is dropped here and httpCacheStep consumes
      // the body, so neither handle sees the request.
      s->cacheMode = 2;
      s->cacheName = ct.name;
      s->cachePath = m_config.sCacheFolder + "/" + ct.name;
      s->query = ct.query;
      s->origin = h.origin;
      s->contentType = h.contentType;
      s->cntLen = h.contentLength;
      s->chunked = h.chunked;
      s->bodyPos = 0;
      s->phase = PGHttpPhase::Request;
      s->state = stateOf(h.method);
      s->method = h.method;
      return true;
    }
  }
  // Another host needs another carriage. Both handles lose their socket and the socket forgets
  // them, so data still coming for the old host cannot reach this client as an answer to the new
  // request. A head without a host keeps the current one.
  if (h.hasHost && h.host != s->host) {
    pgLogPrint(2, "CPGExtTcp::SockRequestHead, HostOld=%s, HostNew=%s", s->host.c_str(), h.host.c_str());
    s->host = h.host;
    // httpReset does not clear this. If the filter below answers the request locally, the next
    // request that passes still makes httpAfterHead ask the owner, even when it names the same
    // host.
    s->hostChanged = true;
    if (s->writer) s->writer->sock = nullptr;
    if (s->reader) s->reader->sock = nullptr;
    s->writer = s->reader = nullptr;
  }
  s->contentType = h.contentType;
  s->origin = h.origin;
  s->cntLen = h.contentLength;
  s->chunked = h.chunked;
  s->chunks.Reset();
  size_t headLen = h.headLen;
  if (s->mode & kPGExtTcpModeProxy) {
    if (pgProxyFilterMatch(m_config.filters, h.target.empty() ? std::string_view() : h.target)) {
      const std::string reply = pgHttpReplyFiltered(h.origin);
      if (send(s->fd, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
        pgLogPrint(1, "CPGExtTcp::SockModifyPxyFilter: Send response failed.");
      s->in.erase(0, h.headLen);
      httpReset(s);
      return true;
    }
    bool proxyConnection = false;
    const std::string head =
        pgHttpProxyRewriteRequest(std::string_view(s->in).substr(0, h.headLen), &proxyConnection);
    s->in.replace(0, h.headLen, head);
    // The rewritten head can differ in length, and httpRead splits head from body by this count.
    // If a head of 200 bytes became 180 and 200 were kept, the first 20 body bytes would pass as
    // head and be missing from the body count.
    headLen = head.size();
    s->proxyConnection = proxyConnection;
  }
  s->bodyPos = 0;
  s->headLeft = unsigned(headLen);
  s->phase = PGHttpPhase::Request;
  s->state = stateOf(h.method);
  s->method = h.method;
  // The body goes through httpRead once and cannot be read again, so recording starts with the
  // request, before it is known whether the answer will be slow.
  if (m_cacheOn && h.method == PGHttpMethod::Post) {
    char name[32];
    std::snprintf(name, sizeof(name), "%08X%08X.cache", pgRand32(), nowMs32());
    s->cacheName = name;
    s->cachePath = m_config.sCacheFolder + "/" + name;
    // An empty path switches recording off for this request; it is then carried as usual and does
    // not join the pending list.
    if (s->cachePath.size() > 1023) s->cachePath.clear();
    // The record's head keeps the request's type and length, which the
    // request phase forgets once the body has passed.
    if (!s->cachePath.empty() && !h.chunked) {
      const std::string record = pgHttpCacheHeadEncode(h.contentType, h.contentLength);
      unsigned int n = unsigned(record.size());
      // This write truncates the file, so it has to come before the body bytes that httpRead
      // stores behind the head. The flag keeps httpCacheStep from writing the head again and
      // losing those bytes.
      s->cacheHeadWritten =
          pgFileWrite(s->cachePath.c_str(), record.data(), &n, kPgFileTruncate) && n == record.size();
    }
    if (!s->cachePath.empty() && s->worker < m_workers.size() && !s->pending) {
      s->pending = true;
      s->wait = 0;
      m_workers[s->worker]->pending.push_back(s);
    }
  }
  return true;
}

bool CPGExtTcp::httpAfterHead(Sock *s) {
  // The serial is copied first because the socket may be gone once OnAccept returns; s is used
  // again only if that serial is still registered.
  auto accept = [&](const std::string &host) {
    const uint64_t id = s->id;
    if (OnAccept(s->name, host, s->tunnel)) return true;
    if (sockAlive(id)) sockFree(s);
    return false;
  };
  switch (s->state) {
    case PGHttpState::Wait:
      return true;
    case PGHttpState::Connect:
      // For CONNECT and raw streams the owner is asked once per socket. Tracked requests set the
      // same flag further down but ask again whenever the host changed.
      if (!(s->flags & kPGExtTcpFlagTold)) {
        s->flags |= kPGExtTcpFlagTold;
        if (!accept(s->host)) return false;
      }
      // In server mode the content of the tunnel is HTTP again, so the socket goes back to waiting
      // for a head. Bytes that came right behind the CONNECT head are parsed from the buffer
      // without a new receive.
      if (s->mode & kPGExtTcpModeHttp) {
        s->state = PGHttpState::Wait;
        s->parsePending = !s->in.empty();
        s->poll |= kPGExtTcpWantRead;
        return true;
      }
      s->state = PGHttpState::Raw;
      post(s->reader, kPGExtTcpCanRead);
      return true;
    case PGHttpState::Raw:
      if (!(s->flags & kPGExtTcpFlagTold)) {
        s->flags |= kPGExtTcpFlagTold;
        if (!accept(std::string())) return false;
      }
      post(s->reader, kPGExtTcpCanRead);
      s->poll &= ~kPGExtTcpWantRead;
      return true;
    default:
      break;
  }
  if (s->cacheMode == 2) return httpCacheStep(s);
  s->flags |= kPGExtTcpFlagTold;
  if (s->hostChanged) {
    s->hostChanged = false;
    if (!accept(s->host)) return false;
  }
  post(s->reader, kPGExtTcpCanRead);
  s->poll &= ~kPGExtTcpWantRead;
  return true;
}

// ---- The request phase ----

int CPGExtTcp::httpRead(Sock *s, char *data, unsigned int *len) {
  if (s->state == PGHttpState::Raw || s->state == PGHttpState::Connect) return rawRead(s, data, len);
  if (!tracked(s->state) || s->cacheMode || s->phase != PGHttpPhase::Request) {
    *len = 0;
    return 1;
  }
  if (s->in.empty()) {
    char buf[kPGExtTcpBufSize];
    const ssize_t r = recv(s->fd, buf, sizeof(buf), 0);
    if (r < 0 && wouldBlock(errno)) {
      *len = 0;
      want(s, kPGExtTcpWantRead);
      return 1;
    }
    if (r <= 0) {
      *len = 0;
      sockDisconnect(s, recvEndKind(r));
      return 0;
    }
    s->in.append(buf, size_t(r));
    if (s->worker < m_workers.size()) s->lastRead = m_workers[s->worker]->tick;
  }
  // For example, with room for 1000 bytes, 1500 in the buffer, 300 of head left and a body of 500,
  // head is 300, body is min(700, 500) = 500 and n is 800. The other 700 bytes stay in `in` for
  // the next request.
  size_t n = std::min<size_t>(*len, s->in.size());
  const size_t head = std::min<size_t>(n, s->headLeft);
  size_t body = n - head;
  if (s->chunked) {
    body = s->chunks.Feed(s->in.data() + head, body);
    if (s->chunks.Bad()) {
      pgLogPrint(1, "ExtTcp::OnRead, bad chunked request body, AddrSock=%s", s->name.c_str());
      *len = 0;
      // The request is cut: the far server must not take it for whole.
      sockDisconnect(s, kPGExtTcpEndReset);
      return 0;
    }
  } else {
    body = std::min<uint64_t>(body, s->cntLen - s->bodyPos);
  }
  n = head + body;
  std::memcpy(data, s->in.data(), n);
  // The record is written at the body's offset behind the fixed-size head, so this must run before
  // bodyPos moves on.
  if (!s->cachePath.empty() && body && s->method == PGHttpMethod::Post) {
    unsigned int w = unsigned(body);
    pgFileWrite(s->cachePath.c_str(), s->in.data() + head, &w, kPGHttpCacheHeadSize + s->bodyPos);
  }
  s->in.erase(0, n);
  s->headLeft -= unsigned(head);
  s->bodyPos += body;
  // A request without a body has cntLen 0 and is done as soon as its head is out.
  const bool done = s->headLeft == 0 && (s->chunked ? s->chunks.Done() : s->bodyPos >= s->cntLen);
  if (done) {
    // From here the length, position, chunk and type fields describe the response, so the
    // request's values must go. Reading is not asked for again: a next request waits in the socket
    // until httpReset.
    s->phase = PGHttpPhase::ResponseHead;
    s->cntLen = 0;
    s->bodyPos = 0;
    s->chunked = false;
    s->chunks.Reset();
    s->headDone = false;
    s->contentType.clear();
    s->out.clear();
    s->outSent = 0;
    // httpWrite turned the writer away with 1 during the request phase, so it has to be told that
    // it may write now.
    post(s->writer, kPGExtTcpCanWrite);
  } else {
    want(s, kPGExtTcpWantRead);
  }
  *len = unsigned(n);
  return n ? 3 : 1;
}

// ---- The response phases ----

int CPGExtTcp::httpWrite(Sock *s, const char *data, unsigned int *len) {
  // A local answer is on its way out, and bytes from the peer would land in the middle of it.
  if (s->outLocal) {
    *len = 0;
    return 1;
  }
  if (!tracked(s->state) || s->cacheMode == 2) {
    // Between requests the peer's bytes go through unchanged. This carries what follows an answer
    // whose body was counted as 0, since httpReset has by then put the socket back to Wait.
    if (s->state == PGHttpState::Wait && s->phase == PGHttpPhase::None) return rawWrite(s, data, len);
    if (!tracked(s->state)) return rawWrite(s, data, len);
  }
  // Bytes the peer writes while the request is still read wait for its end.
  if (s->phase == PGHttpPhase::Request || s->cacheMode) {
    *len = 0;
    return 1;
  }
  // Counts the bytes of this call that went into the head; the body starts right behind them.
  unsigned int taken = 0;
  if (s->phase == PGHttpPhase::ResponseHead) {
    if (!s->headDone) {
      unsigned int part = *len;
      if (!httpResponseHead(s, data, &part)) {
        *len = 0;
        return 0;
      }
      taken = part;
      if (!s->headDone) {
        *len = taken;
        return 3;
      }
    }
    // Send what is left of the head.
    const int sent = httpHeadSend(s);
    if (sent < 0) {
      *len = 0;
      return 0;
    }
    // The head's rest is kept in `out`, so its bytes are reported as taken and the peer does not
    // send them twice. Body bytes behind it are not taken and come again later.
    if (sent == 0) {
      *len = taken;
      return taken ? 3 : 1;
    }
    if (s->phase != PGHttpPhase::ResponseBody) {
      // The answer has no body: it ended with its head.
      *len = taken;
      return 3;
    }
  }
  // The body: at most what is left of it.
  const char *p = data + taken;
  unsigned int left = *len - taken;
  size_t allow = left;
  if (s->chunked) {
    // The socket may take fewer bytes than the chunk parser allows, so a copy does the measuring.
    // If 500 bytes are allowed and 200 are sent, the real tracker is fed only those 200 and the
    // other 300 are offered again.
    PGHttpChunkTracker trial = s->chunks;
    allow = trial.Feed(p, left);
    if (trial.Bad()) {
      pgLogPrint(1, "ExtTcp::OnWrite, bad chunked response, AddrSock=%s", s->name.c_str());
      *len = 0;
      sockDisconnect(s, kPGExtTcpEndReset);
      return 0;
    }
  } else {
    allow = std::min<uint64_t>(left, uint64_t(s->cntLen) - s->bodyPos);
  }
  unsigned int sent = unsigned(allow);
  if (allow) {
    const int r = rawWrite(s, p, &sent);
    // Nothing of the body went out, but head bytes used in this call must still be reported, or
    // the peer would repeat them.
    if (r != 3) {
      *len = taken;
      return taken ? 3 : r;
    }
  }
  if (s->chunked) s->chunks.Feed(p, sent);
  s->bodyPos += sent;
  *len = taken + sent;
  const bool done = s->chunked ? s->chunks.Done() : s->bodyPos >= s->cntLen;
  if (done) {
    // A close asked for during the response waited for its last byte; with the answer whole, the
    // socket goes instead of waiting for another request.
    if (s->flags & kPGExtTcpFlagClosing) {
      sockFree(s);
      return 3;
    }
    httpReset(s);
  }
  return 3;
}

// outLocal is excluded because the cache keeps its answer in the same `out` and the same phase,
// but sends it through httpCacheAnswer.
bool CPGExtTcp::httpHeadHeld(const Sock *s) {
  return httpTracked(s) && s->phase == PGHttpPhase::ResponseHead && s->headDone && !s->outLocal &&
         s->outSent < s->out.size();
}

int CPGExtTcp::httpHeadSend(Sock *s) {
  while (s->outSent < s->out.size()) {
    const ssize_t r = send(s->fd, s->out.data() + s->outSent, s->out.size() - s->outSent, MSG_NOSIGNAL);
    if (r < 0 && wouldBlock(errno)) {
      // The unsent rest stays in `out` behind outSent, and a later writable event goes on from
      // there.
      want(s, kPGExtTcpWantWrite);
      return 0;
    }
    if (r <= 0) {
      sockDisconnect(s, kPGExtTcpEndReset);
      return -1;
    }
    s->outSent += size_t(r);
  }
  s->out.clear();
  s->outSent = 0;
  s->phase = PGHttpPhase::ResponseBody;
  // With no body to follow, no further write would end this response, so it ends here. httpWrite
  // recognises this by the phase no longer being ResponseBody.
  if (s->cntLen == 0 && !s->chunked) httpReset(s);
  return 1;
}

// An empty-bodied answer (204, 304, an answer to HEAD) has nothing after
// its head: no later write of the peer's would carry its rest.
void CPGExtTcp::httpHeldHeadSend(Sock *s) {
  // Any result but 1 means that the rest still waits or that the socket was freed, so s must not
  // be used.
  if (httpHeadSend(s) != 1) return;
  s->heldFor = 0;
  // Shutting the writing side any earlier would have cut off the held part of the head. It also
  // comes before the close below, which may free the socket.
  if (s->flags & kPGExtTcpFlagShutHeld) {
    s->flags &= ~kPGExtTcpFlagShutHeld;
    sockShutWrite(s);
  }
  if ((s->flags & kPGExtTcpFlagClosing) && (!s->writer || !s->reader)) sockFree(s);
}

bool CPGExtTcp::httpResponseHead(Sock *s, const char *data, unsigned int *len) {
  if (s->out.size() >= kHeadLimit) {
    pgLogPrint(1, "ExtTcp::SockResponseHead, http response too long.");
    sockDisconnect(s, kPGExtTcpEndReset);
    return false;
  }
  const size_t before = s->out.size();
  const size_t take = std::min<size_t>(*len, kHeadLimit - before);
  s->out.append(data, take);
  PGHttpResponseHead h;
  switch (pgHttpParseResponse(s->out, kHeadLimit, &h)) {
    case PGHttpParse::NeedMore:
      *len = unsigned(take);
      return true;
    case PGHttpParse::Done:
      break;
    default:
      pgLogPrint(1, "ExtTcp::SockResponseHead, bad or too long response head, AddrSock=%s", s->name.c_str());
      sockDisconnect(s, kPGExtTcpEndReset);
      return false;
  }
  *len = unsigned(h.headLen - before);
  // Only the head is kept and only its share of this write is reported. With 100 bytes held
  // before, a write of 400 and a head of 350, *len is 250 and the last 150 bytes are left for the
  // body step in httpWrite.
  s->out.resize(h.headLen);
  // The request's method counts here, since an answer to HEAD may state a length but carries no
  // body.
  const uint32_t body = pgHttpResponseBodyLength(h, s->method);
  s->chunked = body == kPGHttpChunked;
  s->cntLen = s->chunked ? 0 : body;
  s->chunks.Reset();
  if (s->chunked) pgLogPrint(3, "CPGExtTcp::SockResponseHead, chunked encode");
  if (!h.chunked && !h.hasLength && body == 0 && s->method != PGHttpMethod::Head && h.status >= 200 &&
      h.status != 204 && h.status != 304)
    pgLogPrint(1, "ExtTcp::SockResponseHead, Not content length, Host=%s, AddrSock=%s", s->host.c_str(),
               s->name.c_str());
  s->contentType = h.contentType;
  // The rewrite changes only what is sent to the client. The count of bytes taken from the peer
  // was fixed above and must not follow the new length.
  if ((s->mode & kPGExtTcpModeProxy) && s->proxyConnection) {
    s->out = pgHttpProxyRewriteResponse(s->out);
    s->proxyConnection = false;
  }
  // The real answer came in time, so the record is dropped and the socket leaves the pending list
  // before the timer can answer in the peer's place.
  if (!s->cachePath.empty()) {
    pgFileDelete(s->cachePath.c_str());
    s->cachePath.clear();
    if (s->pending && s->worker < m_workers.size()) pgexttcp::eraseOne(m_workers[s->worker]->pending, s);
    s->pending = false;
  }
  s->headDone = true;
  s->outSent = 0;
  return true;
}

// ---- Response cache ----

// Stores the body of a request answered by the cache (cache mode 1 or 2),
// then prepares the local answer. False after the socket was freed.
bool CPGExtTcp::httpCacheStep(Sock *s) {
  if (s->phase == PGHttpPhase::Request) {
    if (s->method == PGHttpMethod::Get) {
      if (s->cntLen || s->chunked) {
        sockDisconnect(s, kPGExtTcpEndClosed);
        return false;
      }
    } else {
      if (s->chunked) {
        // The cache stores counted bodies only.
        sockDisconnect(s, kPGExtTcpEndClosed);
        return false;
      }
      if (!s->cacheHeadWritten) {
        const std::string head = pgHttpCacheHeadEncode(s->contentType, s->cntLen);
        unsigned int n = unsigned(head.size());
        if (!pgFileWrite(s->cachePath.c_str(), head.data(), &n, kPgFileTruncate) || n != head.size()) {
          sockDisconnect(s, kPGExtTcpEndReset);
          return false;
        }
        s->cacheHeadWritten = true;
      }
      // In mode 1 this continues where httpRead stopped: with a body of 1000 bytes of which 600
      // were handed on and recorded, the loop stores the remaining 400 at offset 600 behind the
      // head.
      while (s->bodyPos < s->cntLen) {
        if (s->in.empty()) {
          char buf[kPGExtTcpBufSize];
          const ssize_t r = recv(s->fd, buf, sizeof(buf), 0);
          if (r < 0 && wouldBlock(errno)) {
            want(s, kPGExtTcpWantRead);
            return true;
          }
          if (r <= 0) {
            sockDisconnect(s, recvEndKind(r));
            return false;
          }
          s->in.append(buf, size_t(r));
        }
        // A receive may bring more than this body; the surplus stays in `in` for the next request.
        const size_t n = std::min<uint64_t>(s->in.size(), s->cntLen - s->bodyPos);
        unsigned int w = unsigned(n);
        if (!pgFileWrite(s->cachePath.c_str(), s->in.data(), &w, kPGHttpCacheHeadSize + s->bodyPos) ||
            w != n) {
          sockDisconnect(s, kPGExtTcpEndReset);
          return false;
        }
        s->in.erase(0, n);
        s->bodyPos += n;
      }
    }
    s->phase = PGHttpPhase::ResponseHead;
    s->bodyPos = 0;
    s->poll &= ~kPGExtTcpWantRead;
    if (s->cacheMode == 1) {
      s->out = pgHttpReplySlowPost(s->target, m_config.sCachePrefix, s->cacheName, s->origin);
      s->cacheLen = 0;
    } else if (s->method == PGHttpMethod::Post) {
      s->out = pgHttpReplyCacheStored(s->origin);
      s->cacheLen = 0;
    } else {
      std::string act = pgHttpQueryValue(s->query, "act");
      if (act.empty()) act = "query";
      // The resolved action replaces the query string because httpCacheAnswer needs it after
      // sending, to decide whether the file goes.
      s->query = act;
      std::string type;
      uint32_t length = 0;
      if (act != "delete") {
        char head[kPGHttpCacheHeadSize];
        unsigned int n = sizeof(head);
        // A missing, short or undecodable record is answered with an empty type and length 0, so
        // no body is read from it.
        if (!pgFileRead(s->cachePath.c_str(), head, &n, 0) ||
            !pgHttpCacheHeadDecode(std::string_view(head, n), &type, &length)) {
          type.clear();
          length = 0;
        }
      }
      s->out = pgHttpReplyCacheGet(type, length, s->origin);
      s->cacheLen = length;
    }
    s->outSent = 0;
    s->cacheSent = 0;
    s->outLocal = true;
    want(s, kPGExtTcpWantWrite);
  }
  return true;
}

// Sends the cache's answer and body while the socket takes them.
bool CPGExtTcp::httpCacheAnswer(Sock *s) {
  char buf[kPGExtTcpBufSize];
  while (true) {
    // `out` is a sliding window: first the answer's head, then pieces of the file. cacheSent
    // counts bytes loaded, not sent, so the loop ends only when the last piece has also left. A
    // body of 70000 bytes goes as 32768, 32768 and 4464.
    if (s->outSent == s->out.size()) {
      if (s->cacheSent >= s->cacheLen) break;
      unsigned int n = unsigned(std::min<uint64_t>(sizeof(buf), s->cacheLen - s->cacheSent));
      // The head already promised cacheLen bytes, so a file that ends early is told as a reset and
      // the client does not take the short body for a whole one.
      if (!pgFileRead(s->cachePath.c_str(), buf, &n, kPGHttpCacheHeadSize + s->cacheSent) || n == 0) {
        sockDisconnect(s, kPGExtTcpEndReset);
        return false;
      }
      s->out.assign(buf, n);
      s->outSent = 0;
      s->cacheSent += n;
    }
    const ssize_t r = send(s->fd, s->out.data() + s->outSent, s->out.size() - s->outSent, MSG_NOSIGNAL);
    if (r < 0 && wouldBlock(errno)) {
      s->poll |= kPGExtTcpWantWrite;
      return true;
    }
    if (r <= 0) {
      sockDisconnect(s, kPGExtTcpEndReset);
      return false;
    }
    s->outSent += size_t(r);
  }
  // The file is removed only after the last byte was sent, so a "pop" whose transfer fails leaves
  // the record in place.
  if (s->cacheMode == 2 && s->method == PGHttpMethod::Get && (s->query == "delete" || s->query == "pop"))
    pgFileDelete(s->cachePath.c_str());
  s->poll &= ~kPGExtTcpWantWrite;
  httpReset(s);
  return true;
}

// A POST waiting on the pending list: after 5 seconds without a response
// head it is answered from the cache.
void CPGExtTcp::httpCacheSecond(Worker &w, Sock *s) {
  // A hand-on reported by the reader restarts the count, so a long upload that keeps moving is not
  // taken for a slow answer.
  takeHandedOn(s);
  if (++s->wait < 5) return;
  s->pending = false;
  // The list shrinks during this call, so a caller walking w.pending must allow for that.
  pgexttcp::eraseOne(w.pending, s);
  // An empty path means that the response head has arrived or that nothing was recorded, so the
  // peer's answer stands.
  if (s->cacheMode != 0 || s->cachePath.empty()) return;
  s->cacheMode = 1;
  // The record holds only the body, so head bytes the reader has not fetched are thrown away. With
  // 120 bytes of head left and 500 in the buffer, 380 bytes of body remain to be stored.
  const size_t drop = std::min<size_t>(s->headLeft, s->in.size());
  s->in.erase(0, drop);
  s->headLeft = 0;
  if (s->phase != PGHttpPhase::Request) {
    // The request went to the peer whole: answer now.
    s->phase = PGHttpPhase::Request;
    // httpRead has already stored the body and set cntLen to 0; equal values make the store loop
    // in httpCacheStep end at once.
    s->bodyPos = s->cntLen;
  }
  httpCacheStep(s);
}

void CPGExtTcp::Redirect(const std::string &name, const std::string &host) {
  std::lock_guard lock(m_mutex);
  Sock *s = sockFind(name);
  if (!s) return;
  // Only a GET is redirected. In any other state, between requests included, the connection is
  // closed instead.
  if (s->state != PGHttpState::Get) {
    sockDisconnect(s, kPGExtTcpEndClosed);
    return;
  }
  // The request is answered here, so the bytes the reader has not fetched must go, or httpReset
  // would have them parsed as a new request.
  s->in.clear();
  std::string location = "http://" + host + s->target;
  if (location.size() > 1023) location.resize(1023);
  if (!httpSendLocal(s, pgHttpReplyRedirect(location, s->contentType, s->origin))) return;
  httpReset(s);
}
