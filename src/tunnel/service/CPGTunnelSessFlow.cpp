// The road of a TCP session: accept and request, connect and answer, the
// file objects and their transfers, disconnects, keep-alives and sweeps.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "PGLog.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/IPGTunnelNode.h"
#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

constexpr unsigned kTimerProgress = 3, kTimerQuiet = 16;
constexpr size_t kEventMax = 255;

bool plainValue(const std::string &v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F || c == '&' || c == '=' || c == '?') return false;
  }
  return true;
}

bool readSess(const std::string &text, unsigned &out) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = unsigned(v);
  return v <= 0xFFFFFFFFull;
}

std::string lowerHost(const std::string &host) {
  std::string key = host.substr(0, 127);
  for (char &c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

// ---- Accepting side ----

void CPGTunnelSess::MsgTcpAccept(const std::string &sockName, const std::string &host, unsigned tunnel) {
  IPGTunnelPort *port = m_host->SessPort();
  if (!m_host->SessStarted()) {
    if (port) port->SockClose(sockName, 0);
    pgTunnelLog("Tunnel: MsgTcpAccept, Service not start.");
    return;
  }
  const bool forward = m_host->SessCfg().mode == PGTunnelMode::Forward;
  if (forward) {
    const size_t colon = host.find(':');
    tunnel = colon == std::string::npos ? 0 : m_host->SessTunnelOut(lowerHost(host.substr(0, colon)));
    if (!tunnel) tunnel = m_host->SessTunnelOut(lowerHost(host));
  }
  PGTunnelSessTunnel t;
  if (!m_host->SessTunnel(tunnel, t)) {
    if (port) port->SockClose(sockName, 0);
    pgTunnelLog("Tunnel: MsgTcpAccept, Tunnel handle invalid. lpszHost=%s", host.c_str());
    return;
  }
  unsigned peer = 0;
  if (const unsigned err = m_host->SessTunnelCheck(tunnel, peer); err != 0) {
    pgTunnelLog("Tunnel: MsgTcpAccept, Tunnel has not synced, lpszHost=%s, iErr=%d", host.c_str(), int(err));
  }
  if (const unsigned old = FindByName(sockName)) {
    pgTunnelLog("Tunnel::MsgTcpAccept, Free old session, lpszAddrSock=%s", sockName.c_str());
    Free(old, 2);
  }
  const unsigned h = Alloc(kAccepting, sockName, tunnel, (t.options & 3) << 18);
  if (!h) {
    if (port) port->SockClose(sockName, 0);
    pgTunnelLog("Tunnel: MsgTcpAccept, Alloc Tcp session failed");
    return;
  }
  m_table.Get(h)->peer = peer;
  if (!RequestBuild(h, t, host)) {
    pgTunnelLog("Tunnel: MsgTcpAccept, request refused, lpszHost=%s", host.c_str());
    Free(h, 0);
    return;
  }
  m_table.Get(h)->time = m_host->SessNow();
  if (!RequestSend(h)) PendingSet(h, true);
}

bool CPGTunnelSess::RequestBuild(unsigned h, const PGTunnelSessTunnel &t, const std::string &host) {
  Sess &s = *m_table.Get(h);
  const PGTunnelCfg &cfg = m_host->SessCfg();
  const bool forward = cfg.mode == PGTunnelMode::Forward;
  std::string name = t.name, target = t.addrSvr;
  if (forward && !host.empty()) {
    name = t.fwdName;
  } else if (!host.empty()) {
    target = host;
  }
  // Over-long texts and values that would add parameters of their own are
  // refused rather than cut.
  if (!plainValue(name) || !plainValue(target)) return false;
  std::string text = "TcpSess?Tunnel=" + name + "&Sess=" + std::to_string(h) + "&Host=" + target;
  if (t.direct || (forward && cfg.directTunnelEnable)) text += "&Direct=1&Mask=" + std::to_string(t.options);
  if (cfg.syncTcpAddr) {
    const size_t slash = s.sockName.find('/');
    if (slash != std::string::npos) text += "&TcpAddr=" + s.sockName.substr(slash + 1);
  }
  if (!m_oneStop) text += std::string("&") + kHalfPair;
  if (text.size() > kRequestMax) return false;
  s.text = text;
  return true;
}

bool CPGTunnelSess::RequestSend(unsigned h) {
  Sess *s = m_table.Get(h);
  IPGTunnelNode *node = Node();
  if (!s || !node || !node->HasNode()) return false;
  if (const unsigned err = node->PeerCall(s->peer, s->text, kReplyKindTcpSess, h); err != 0) {
    pgTunnelLog("TunnelNode: PeerCall: iErr=%d", int(err));
    return false;
  }
  s->time = m_host->SessNow();
  return true;
}

void CPGTunnelSess::CallReply(const std::string &params, unsigned code, unsigned h, unsigned peer) {
  if (code == 0) {
    ReplyFiles(h, params);
  } else {
    if (code == 12) m_host->SessPeerRecover(peer);
    if (m_table.IsValid(h)) {
      FailEvent(h, code);
      Free(h, 0);
    }
    pgTunnelLog("Tunnel: PeerCallReplyTcpSess, uErr=%u", code);
  }
  m_host->SessPeerOutReply(peer, code == 12);
}

void CPGTunnelSess::ReplyFiles(unsigned h, const std::string &params) {
  Sess *s = m_table.Get(h);
  if (!s) return;
  if (s->putObject || s->getObject) {
    pgTunnelLog("Tunnel: TcpSessReply, file object has create, uSess=%u, data=%s", h, params.c_str());
    return;
  }
  const std::string put = ParamValueGet(params, "FilePut"), get = ParamValueGet(params, "FileGet");
  // The names must be the two objects of this session: "FilePut:<peer's>:<ours>".
  const std::string own = ":" + std::to_string(h);
  auto ours = [&](const std::string &n, const char *prefix) {
    return n.rfind(prefix, 0) == 0 && n.size() <= 127 && n.size() > own.size() &&
           n.compare(n.size() - own.size(), own.size(), own) == 0;
  };
  if (!ours(put, "FilePut:") || !ours(get, "FileGet:") || !Node()) {
    Free(h, 0);
    return;
  }
  const unsigned blocked = m_host->SessCfg().blockedTimeout;
  s->putObject = Node()->FileAdd(put, s->peer, s->objFlags, blocked);
  if (s->putObject) s->getObject = Node()->FileAdd(get, s->peer, s->objFlags, blocked);
  if (!s->putObject || !s->getObject) return Free(h, 0);
  if (!CarriesHalves(params)) HoldEnd(*s);
}

// The peer ends both directions at the first end it hears: a half-close
// of the local end, sent at once, would end the answer too (short, and
// told as whole when nothing of it was unconfirmed). The end waits for the
// incoming direction's end.
void CPGTunnelSess::HoldEnd(Sess &s) {
  if (m_oneStop || s.endHeld) return;
  s.endHeld = s.peerOneStop = true;
  if (IPGTunnelPort *port = m_host->SessPort()) port->SockHoldEnd(s.sockName, true);
}

// A held end that saw nothing move for its bound goes as the peer
// understands it: the outgoing transfer reads the end and stops, and the
// peer then ends both directions. The incoming direction did not end, so
// once the outgoing one is over (or at the closing sweep's bound) the local
// end is reset (FileClose): what it has of the incoming stream may be
// short.
void CPGTunnelSess::LetGoEnd(unsigned h) {
  Sess &s = *m_table.Get(h);
  pgTunnelLog("Tunnel: TcpSessHeldSweep, nothing moved for %u s, the held end goes, uSess=%u",
              m_host->SessCfg().heldEndTimeout, h);
  s.endHeld = false;
  s.heldQuiet.Clear();
  s.endLetGo = true;
  if (IPGTunnelPort *port = m_host->SessPort()) port->SockHoldEnd(s.sockName, false);
  s.closeTime.Clear();
  ClosingSet(h, true);
}

void CPGTunnelSess::FailEvent(unsigned h, unsigned code) {
  const Sess *s = m_table.Get(h);
  if (!s) return;
  std::string tcp, client;
  AddrTexts(h, tcp, client);
  const std::string params = s->text.substr(std::min(s->text.size(), s->text.find('?') + 1));
  const std::string text = "{\"tcpaddr\":\"" + tcp + "\",\"errcode\":" + std::to_string(code) +
                           ",\"clientaddr\":\"" + client + "\",\"hostaddr\":\"" +
                           pgTunnelJsonEscape(ParamValueGet(params, "Host")) + "\"}";
  if (text.size() <= kEventMax) m_host->SessEvent(18, text);
}

// ---- Requested side ----

void CPGTunnelSess::Refuse(unsigned callHandle, unsigned code, const char *what) {
  if (Node() && Node()->PeerCallReply("", code, callHandle)) return;
  pgTunnelLog("TunnelNode: PeerCallReply: uRet=%d", 0);
  pgLogPrint(1, "Tunnel: TcpSessRequest, send reply failed. %s", what);
}

unsigned CPGTunnelSess::RequestTarget(const std::string &params, unsigned peer, std::string &target,
                                      unsigned &mask, unsigned &tunnel) {
  const std::string host = ParamValueGet(params, "Host");
  if (ParamValueGet(params, "Direct") == "1") {
    const std::string domain = m_host->SessDirectDomain();
    const std::string name = Node() ? Node()->ObjectGetName(peer) : std::string();
    const size_t at = name.rfind('@');
    if (domain.empty()) return 13;
    if (at == std::string::npos || name.substr(at + 1) != domain) return 14;
    // A client serves no direct request that its server filter does not
    // name: without items, every such request is refused.
    if (m_host->SessCfg().mode == PGTunnelMode::Client && m_filter.empty()) return 13;
    target = host;
    mask = unsigned(std::strtoul(ParamValueGet(params, "Mask").c_str(), nullptr, 10));
    tunnel = 0;
    return 0;
  }
  tunnel = m_host->SessTunnelServed(ParamValueGet(params, "Tunnel"));
  PGTunnelSessTunnel t;
  if (!tunnel || !m_host->SessTunnel(tunnel, t)) return 18;
  mask = t.options;
  if (t.type == 1)
    target = host;
  else
    target = t.addrSvr;
  return 0;
}

void CPGTunnelSess::Request(const std::string &params, unsigned peer, unsigned callHandle) {
  std::string target;
  unsigned mask = 0, tunnel = 0, remote = 0;
  if (const unsigned code = RequestTarget(params, peer, target, mask, tunnel); code != 0) {
    const std::string what = code == 18   ? "bad tunnel=" + ParamValueGet(params, "Tunnel")
                             : code == 14 ? std::string("bad domain reject")
                                          : std::string("Direct tunnel reject");
    return Refuse(callHandle, code == 14 ? 13 : code, what.c_str());
  }
  if (target.empty() || !readSess(ParamValueGet(params, "Sess"), remote)) {
    pgTunnelLog("Tunnel: TcpSessRequest, Invalid session info.");
    return Refuse(callHandle, 2, "ErrCode=2");
  }
  PGAddr addr{}, local{};
  if (const unsigned code = ParseSvrAddr(target, addr); code != 0) {
    return Refuse(callHandle, code, ("ErrCode=" + std::to_string(code)).c_str());
  }
  if (const std::string tcp = ParamValueGet(params, "TcpAddr");
      !tcp.empty() && !pgAddrFromHex(tcp.c_str(), &local))
    local = PGAddr{};
  std::string name;
  IPGTunnelPort *port = m_host->SessPort();
  if (!port || !port->Connect(addr, local, &name) || name.size() > 127) {
    if (port && !name.empty()) port->SockClose(name, 0);
    pgTunnelLog("Tunnel: TcpSessRequest, Connect tcp server failed.");
    return Refuse(callHandle, 11, "ErrCode=11");
  }
  if (const unsigned old = FindByName(name)) Free(old, 2);
  const unsigned h = Alloc(kRequested, name, tunnel, (mask & 3) << 18);
  if (!h) {
    pgTunnelLog("Tunnel: TcpSessRequest, Alloc session ctrl failed.");
    port->SockClose(name, 0);
    return Refuse(callHandle, 19, "ErrCode=19");
  }
  Sess &s = *m_table.Get(h);
  s.peer = peer;
  s.remoteSess = remote;
  s.callHandle = callHandle;
  if (!CarriesHalves(params)) HoldEnd(s);
  pgTunnelLog("Tunnel: TcpSessRequest, uSess=%u, success.", h);
  Node()->PeerMessage(peer, "TcpSess", "Sess=" + std::to_string(remote) + "&SessOut=" + std::to_string(h));
}

bool CPGTunnelSess::ReplySend(unsigned h) {
  Sess *s = m_table.Get(h);
  if (!s || !Node()) return false;
  const std::string data = s->replyCode == 0 || s->replyCode == 11 ? s->text : std::string();
  if (!Node()->PeerCallReply(data, s->replyCode, s->callHandle)) return false;
  s->text.clear();
  return true;
}

void CPGTunnelSess::MsgTcpConnect(const std::string &sockName, bool connected) {
  IPGTunnelPort *port = m_host->SessPort();
  const unsigned h = m_host->SessStarted() ? FindByName(sockName) : 0;
  if (!h) {
    if (port && (!connected || !m_host->SessStarted())) port->SockClose(sockName, 0);
    return;
  }
  Sess &s = *m_table.Get(h);
  if (!connected) {
    pgTunnelLog("Tunnel: MsgTcpConnect, Connect failed. szAddrSock=%s", sockName.c_str());
    s.text = "TcpSess?";
    s.replyCode = 11;
    s.time = m_host->SessNow();
    if (!ReplySend(h)) {
      pgTunnelLog("Tunnel: MsgTcpConnect, send reply failed.");
      Free(h, 0);
    }
    return;
  }
  ConnectedFiles(h);
}

void CPGTunnelSess::ConnectedFiles(unsigned h) {
  Sess &s = *m_table.Get(h);
  const std::string tail = ":" + std::to_string(h) + ":" + std::to_string(s.remoteSess);
  const unsigned blocked = m_host->SessCfg().blockedTimeout;
  s.putObject = Node() ? Node()->FileAdd("FilePut" + tail, s.peer, s.objFlags, blocked) : 0;
  if (s.putObject) s.getObject = Node()->FileAdd("FileGet" + tail, s.peer, s.objFlags, blocked);
  if (!s.putObject || !s.getObject) {
    s.replyCode = 19;
    ReplySend(h);
    Free(h, 0);
    return;
  }
  s.text = "TcpSess?FilePut=FilePut" + tail + "&FileGet=FileGet" + tail;
  if (!m_oneStop) s.text += std::string("&") + kHalfPair;
  s.replyCode = 0;
  s.time = m_host->SessNow();
  if (!ReplySend(h)) {
    pgTunnelLog("Tunnel: MsgTcpConnect, send reply failed.");
    Free(h, 0);
  }
}

// ---- File objects ----

void CPGTunnelSess::ObjectGone(Sess &s, unsigned object) {
  if (Node()) Node()->ObjectDelete(object);
  if (s.putObject == object) s.putObject = 0, s.putState = kNone;
  if (s.getObject == object) s.getObject = 0, s.getState = kNone;
}

void CPGTunnelSess::FileSync(unsigned object, unsigned action) {
  const unsigned h = FromObject(object);
  Sess *s = m_table.Get(h);
  if (!s) return;
  if (action != 0) {
    if (s->kind != kAccepting) return;
    const bool put = object == s->putObject;
    Xfer &state = put ? s->putState : s->getState;
    if (state != kNone) return;
    const unsigned timer = m_host->SessCfg().progressReport ? kTimerProgress : kTimerQuiet;
    if (!Node() || !Node()->FileOpen(object, put, (put ? "Put/" : "Get/") + s->sockName, timer, h)) {
      pgTunnelLog("TunnelNode: FileOpen: iErr=%d", 1);
      Free(h, 0);
      return;
    }
    state = kAsked;
    return;
  }
  const Xfer state = object == s->putObject ? s->putState : s->getState;
  // The peer's half went while a transfer still ran (the tunnel was lost,
  // or the peer dropped the session): what came may be short of the
  // stream, and what is sent has nobody to take it, so the local end gets
  // a reset, not an end. The peer takes its end of the outgoing transfer
  // once that transfer ended and its last byte was written.
  const unsigned inObject = s->kind == kRequested ? s->putObject : s->getObject;
  const bool running = object == inObject ? !s->inEnded : !s->outEnded;
  // An incoming stream whose sender stopped in order holds every byte of
  // it: it writes them as its local end reads, and ends the local stream in
  // order then (its close ends the session once the other direction ended
  // too), though the peer's half is gone. The peer frees its half once its
  // sender was confirmed, while our local end may not read yet.
  if (state != kNone && running && object == inObject && Node() && Node()->FileEndHeld(object)) {
    pgTunnelLog("Tunnel: TcpSessFileSync, peer gone, the stream's end is held, uSess=%u, strAddrSock=%s", h,
                s->sockName.c_str());
    return;
  }
  if (state != kNone && running) {
    pgTunnelLog("Tunnel: TcpSessFileSync, peer lost mid-stream, uSess=%u, strAddrSock=%s", h,
                s->sockName.c_str());
    CutByPeer(h, object);
    return;
  }
  if (s->kind == kAccepting || state != kNone) ObjectGone(*s, object);
  if (!s->putObject && !s->getObject) Free(h, 1);
}

void CPGTunnelSess::FileOpen(unsigned object, bool, unsigned handle) {
  const unsigned h = FromObject(object);
  Sess *s = m_table.Get(h);
  std::string path;
  if (s) {
    const bool put = object == s->putObject;
    path = (put ? "Put/" : "Get/") + s->sockName;
    (put ? s->putState : s->getState) = kOpened;
  }
  const unsigned code = s ? 0 : 1;
  pgTunnelLog("Tunnel::TcpSessFileOpen, uSess=%u, FileTcp=%s, uErrCode=%u", h, path.c_str(), code);
  const unsigned timer = m_host->SessCfg().progressReport ? kTimerProgress : kTimerQuiet;
  if (Node() && Node()->FileReply(object, code, path, timer, handle)) return;
  pgTunnelLog("TunnelNode: FileReply: uRet=%d", 0);
  if (s && m_host->SessPort()) m_host->SessPort()->SockClose(s->sockName, 0);
  pgTunnelLog("Tunnel: TcpSessFileOpen, reply failed. FileTcp=%s, uErrCode=%u", path.c_str(), code);
}

void CPGTunnelSess::FileReply(unsigned object, unsigned code) {
  const unsigned h = FromObject(object);
  Sess *s = m_table.Get(h);
  if (!s) return;
  pgTunnelLog("Tunnel::TcpSessFileReply, uSess=%u, uErrCode=%u", h, code);
  if (code != 0) return Free(h, 0);
  (object == s->putObject ? s->putState : s->getState) = kRunning;
}

// A transfer ended. The incoming one ended in order (a cut one is told
// first, as a cancel or a failed socket, and frees the session): every
// byte it brought was written, so the local end's writing side is shut and
// its object goes (the peer learns that its sender's end was taken). The
// outgoing one's object stays until the peer takes it. Each direction ends
// on its own; the session goes once both did.
void CPGTunnelSess::FileClose(unsigned object, const std::string &bytes) {
  const unsigned h = FromObject(object);
  Sess *s = m_table.Get(h);
  if (!s) return;
  const bool isPut = object == s->putObject;
  const bool incoming = s->kind == kRequested ? isPut : !isPut;
  if ((incoming && m_oneStop) || (!incoming && m_oneStopOwn)) {
    // A peer that ends both directions at the first end it hears.
    pgTunnelLog("Tunnel: TcpSessFileClose, uSess=%u, %s ended, both end", h,
                incoming ? "incoming" : "outgoing");
    return Free(h, 1);
  }
  if (incoming) {
    ObjectGone(*s, object);
    s->inEnded = true;
    IPGTunnelPort *port = m_host->SessPort();
    if (port) port->SockClose(s->sockName, 3);
    // The answer ended: the local end's held half-close goes now, and the
    // session ends in order as a whole.
    if (s->endHeld && port) port->SockHoldEnd(s->sockName, false);
    s->endHeld = false;
    s->heldQuiet.Clear();
    if (s->outCut) {
      pgTunnelLog("Tunnel: TcpSessFileClose, uSess=%u, incoming ended, the outgoing one was cut", h);
      return Free(h, 4);
    }
  } else {
    s->outEnded = true;
    // Without its local connection nothing else would end the session: it
    // stays in the closing list, from now on timed by the sweep.
    if (!s->localGone)
      ClosingSet(h, false);
    else if (!s->closeTime)
      s->closeTime.Set(m_host->SessNow());
    if (s->endLetGo && !s->inEnded) {
      pgTunnelLog("Tunnel: TcpSessFileClose, uSess=%u, the held end went, the incoming stream is cut", h);
      return Free(h, 0);
    }
  }
  pgTunnelLog("Tunnel: TcpSessFileClose, uSess=%u, uIsPut=%u, uCurSize=%s, Addr=%s", h, isPut ? 1u : 0u,
              bytes.c_str(), s->sockName.c_str());
  if (!s->inEnded || !s->outEnded) return;
  if (s->peerOneStop && !s->localEnded && !s->localGone) {
    // The outgoing transfer ended though the local end never ended its
    // stream: the peer stopped it (as one that ends both directions at the
    // first end does). A close now would reset a socket whose local end
    // still sends, dropping the answer it has yet to read.
    pgTunnelLog("Tunnel: TcpSessFileClose, uSess=%u, the outgoing stream was stopped by the peer", h);
    return Free(h, 4);
  }
  // A session whose local connection went whole has no socket to wait on.
  if ((!s->putObject && !s->getObject) || s->localGone) return Free(h, 1);
  // Both ended: the socket closes now; the session waits for the peer to
  // take its end of the outgoing transfer (its last bytes may still be on
  // their way to its local end), at most the disconnect delay.
  if (IPGTunnelPort *port = m_host->SessPort()) port->SockClose(s->sockName, 1);
  s->closeTime.Set(m_host->SessNow());
  ClosingSet(h, true);
}

void CPGTunnelSess::FileDrop(unsigned object, bool cancelled) {
  const unsigned h = FromObject(object);
  const Sess *s = m_table.Get(h);
  if (!s) return;
  // The peer cut a stream: the one that brings this session's bytes, or
  // (its receiver cancelling) the one this side sends, which nobody will
  // write any more.
  if (cancelled)
    pgTunnelLog("Tunnel: TcpSessFileDrop, the peer cut the stream, uSess=%u, strAddrSock=%s", h,
                s->sockName.c_str());
  CutByPeer(h, object);
}

// An incoming direction that ended whole (its end shut our writing side),
// or whose sender stopped in order and whose last bytes wait for the local
// end, is read to that end before the local socket is reset: the reset
// cuts only what the local end still sends. Else the session goes now.
void CPGTunnelSess::CutByPeer(unsigned h, unsigned object) {
  Sess &s = *m_table.Get(h);
  const unsigned inObject = s.kind == kRequested ? s.putObject : s.getObject;
  if (s.inEnded) return Free(h, 4);
  if (object != inObject && inObject && Node() && Node()->FileEndHeld(inObject)) {
    pgTunnelLog("Tunnel: TcpSessCut, the outgoing stream is cut, the incoming one's end is held, uSess=%u",
                h);
    ObjectGone(s, object);
    s.outEnded = s.outCut = true;
    // Its drain is over: the incoming direction alone decides from now on.
    ClosingSet(h, false);
    return;
  }
  Free(h, 0);
}

void CPGTunnelSess::FileProgress(unsigned object, bool sending, unsigned speed) {
  const unsigned h = FromObject(object);
  Sess *s = m_table.Get(h);
  // Bytes the local end sent before its held end still on their way to the
  // peer are moving too.
  if (s && sending && speed != 0 && s->heldQuiet) s->heldQuiet.Set(m_host->SessNow());
  if (!s || !sending || !s->closing || s->outEnded) return;
  // The clock counts from when the drain stopped moving: every report of
  // a stall that goes on would otherwise start it again.
  if (speed != 0)
    s->closeTime.Clear();
  else if (!s->closeTime)
    s->closeTime.Set(m_host->SessNow());
}

void CPGTunnelSess::FileHeld(unsigned object) {
  Sess *s = m_table.Get(FromObject(object));
  const unsigned outObject = s ? (s->kind == kRequested ? s->getObject : s->putObject) : 0;
  if (s && s->closing && !s->outEnded && object == outObject) s->closeTime.Clear();
}

void CPGTunnelSess::MsgTcpDisconnect(const std::string &sockName, unsigned how) {
  const unsigned h = FindByName(sockName);
  Sess *s = m_table.Get(h);
  if (!s) {
    pgTunnelLog("Tunnel: MsgTcpDisconnect, no exist. lpszAddrSock=%s", sockName.c_str());
    return;
  }
  if (how == kEndHalf) s->localEnded = true;
  if (how == kEndHalf && s->endHeld) {
    // Held back until the incoming direction ended (HoldEnd): the outgoing
    // transfer waits with nothing to read, and the session's life is that
    // of the incoming direction.
    pgTunnelLog("Tunnel: MsgTcpDisconnect, half-closed, held until the peer's end, uSess=%u", h);
    if (!s->heldQuiet) {
      IPGTunnelPort *port = m_host->SessPort();
      s->heldMoved = port ? port->SockMoved(s->sockName) : 0;
      s->heldQuiet.Set(m_host->SessNow());
    }
    return;
  }
  if (how == kEndHalf) {
    // The outgoing transfer read the end and ends once its last bytes are
    // confirmed; the other direction goes on. Only the drain is watched.
    const Xfer outState = s->kind == kRequested ? s->getState : s->putState;
    if (!s->outEnded && outState != kNone) {
      s->closeTime.Clear();
      ClosingSet(h, true);
    }
    pgTunnelLog("Tunnel: MsgTcpDisconnect, half-closed, uSess=%u", h);
    return;
  }
  if (s->callHandle && !(s->putObject && s->getObject)) {
    s->text = "TcpSess?";
    s->replyCode = 11;
    s->time = m_host->SessNow();
    ReplySend(h);
    Free(h, 0);
    pgTunnelLog("Tunnel: MsgTcpDisconnect, send reply.");
    return;
  }
  if ((s->putObject && s->putState == kNone) || (s->getObject && s->getState == kNone)) {
    Free(h, 0);
    pgTunnelLog("Tunnel: MsgTcpDisconnect, Not opened.");
    return;
  }
  if (how == kEndReset) {
    // The local socket failed: both streams are cut at once.
    pgTunnelLog("Tunnel: MsgTcpDisconnect, reset, uSess=%u", h);
    Free(h, 0);
    return;
  }
  unsigned &outObject = s->kind == kRequested ? s->getObject : s->putObject;
  Xfer &outState = s->kind == kRequested ? s->getState : s->putState;
  if (outState != kNone && outObject && Node()) Node()->FileCancel(outObject);
  outState = kNone;
  s->localGone = true;
  s->closeTime.Clear();
  ClosingSet(h, true);
}
